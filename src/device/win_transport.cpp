/*
 * Implements the Windows transport on top of a replaceable Win32Storage, where Kernel32Storage
 * calls kernel32 directly. Each successful open gets a small DriveHandle number, kept with its raw
 * handle in a table that mutex_ guards. Execute builds a SCSI_PASS_THROUGH_DIRECT request and its
 * sense area with BuildPassThroughRequest, sends that buffer as both input and output through
 * Control, and reads the result back with WinOutcome. Open failures worth reporting are remembered
 * per path until a later open of that path succeeds or finds the device gone, and OpenFailures
 * hands out a copy of them.
 */
#include "device/win_transport.h"

#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>

#include <cstring>
#include <vector>

namespace zz {

namespace {

// The request as the port driver sees it: the structure, then the sense
// area at SenseInfoOffset.
struct Request {
  SCSI_PASS_THROUGH_DIRECT sptd;
  // Its 32 bytes cap SenseInfoLength in BuildPassThroughRequest, so a command that asks for more
  // sense gets 32 bytes.
  UCHAR sense[32];
};

// Ties the header's Windows-free constants to the SDK values, so a mismatch fails the build
// instead of sending a wrong code or misreading an error.
static_assert(kIoctlScsiPassThroughDirect == IOCTL_SCSI_PASS_THROUGH_DIRECT);
static_assert(kIoctlVolumeGetVolumeDiskExtents == IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS);
static_assert(kGenericRead == GENERIC_READ && kGenericWrite == GENERIC_WRITE);
static_assert(kErrorFileNotFound == ERROR_FILE_NOT_FOUND && kErrorPathNotFound == ERROR_PATH_NOT_FOUND);
static_assert(kErrorAccessDenied == ERROR_ACCESS_DENIED && kErrorSharingViolation == ERROR_SHARING_VIOLATION);
static_assert(kErrorNotSupported == ERROR_NOT_SUPPORTED && kErrorMoreData == ERROR_MORE_DATA);
static_assert(kErrorNotReady == ERROR_NOT_READY);  // 433 (no such device) is newer than MinGW's headers

class Kernel32Storage final : public Win32Storage {
 public:
  // Maps INVALID_HANDLE_VALUE to nullptr, as Win32Storage requires, and reads GetLastError at
  // once, before any later call can overwrite it. Shared read and write let other openers keep the
  // drive.
  Handle Open(const std::string& path, uint32_t access, uint32_t& error) override {
    HANDLE h = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      error = GetLastError();
      return nullptr;
    }
    return h;
  }
  bool Control(Handle h, uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
               uint32_t& returned, uint32_t& error) override {
    DWORD n = 0;
    // Synchronous, because no overlapped structure is passed. The same buffer may be both in and
    // out, and n is the count the driver wrote to out. error is 0 on success, so callers may read
    // it without checking ok.
    const BOOL ok = DeviceIoControl(static_cast<HANDLE>(h), code, in, inSize, out, outSize, &n, nullptr);
    returned = n;
    error = ok ? 0 : GetLastError();
    return ok != FALSE;
  }
  void Close(Handle h) override { CloseHandle(static_cast<HANDLE>(h)); }
  uint32_t LogicalDriveMask() override { return GetLogicalDrives(); }
  uint32_t DriveTypeOf(const std::string& root) override { return GetDriveTypeA(root.c_str()); }
};

}  // namespace

// One process-wide instance, built on first use. Kernel32Storage keeps no state of its own between
// calls.
Win32Storage& SystemStorage() {
  static Kernel32Storage storage;
  return storage;
}

// Gives the platform's sizeof and offsetof values to code without Windows headers, so it can place
// and read fields in the request bytes.
PassThroughLayout PassThroughRequestLayout() {
  return {sizeof(Request),
          sizeof(SCSI_PASS_THROUGH_DIRECT),
          offsetof(Request, sense),
          offsetof(SCSI_PASS_THROUGH_DIRECT, ScsiStatus),
          offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoLength),
          offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer),
          offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb)};
}

// Builds into a local Request and copies it out whole, so `request` needs no alignment but must
// hold requestSize bytes. Example: a 512-byte transfer with direction In gives SCSI_IOCTL_DATA_IN
// and a length of 512. A transferLength of 0 gives DATA_UNSPECIFIED, whatever the direction.
void BuildPassThroughRequest(const ScsiCommand& command, void* data, uint8_t* request) {
  Request r;
  // Zeroing first leaves every field not set below, and any padding, at 0 in the bytes copied out.
  std::memset(&r, 0, sizeof r);
  r.sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
  r.sptd.PathId = 0;
  r.sptd.TargetId = 1;
  r.sptd.Lun = 0;
  r.sptd.CdbLength = command.cdbLength;
  // Example: a senseLength of 96 becomes 32, the size of the sense area, while 18 stays 18.
  r.sptd.SenseInfoLength = command.senseLength <= sizeof r.sense ? command.senseLength : sizeof r.sense;
  r.sptd.DataIn = command.transferLength == 0
                      ? SCSI_IOCTL_DATA_UNSPECIFIED
                      : (command.direction == DataDirection::In ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT);
  r.sptd.DataTransferLength = command.transferLength;
  r.sptd.TimeOutValue = command.timeoutSeconds;
  r.sptd.DataBuffer = data;
  r.sptd.SenseInfoOffset = offsetof(Request, sense);
  static_assert(sizeof r.sptd.Cdb == 16);
  // All 16 CDB bytes are copied whatever CdbLength says, so command.cdb must provide at least 16.
  std::memcpy(r.sptd.Cdb, command.cdb.data(), sizeof r.sptd.Cdb);
  std::memcpy(request, &r, sizeof r);
}

// The status and the returned sense length are read straight from the request bytes, where the
// driver wrote them back. ioctlResult is only 0 or -1. The other outcome fields keep their default
// values.
PassThroughOutcome WinOutcome(bool controlSucceeded, const uint8_t* request) {
  const PassThroughLayout l = PassThroughRequestLayout();
  PassThroughOutcome o;
  o.ioctlResult = controlSucceeded ? 0 : -1;
  o.status = request[l.scsiStatusOffset];
  o.senseLength = request[l.senseLengthOffset];
  return o;
}

size_t VolumeDiskExtentsReplySize() { return sizeof(VOLUME_DISK_EXTENTS); }

bool ParseVolumeDiskExtents(const uint8_t* reply, size_t returned, VolumeExtent& extent) {
  // A reply needs the header and one whole extent; anything shorter counts as no extent and leaves
  // `extent` untouched.
  if (returned < offsetof(VOLUME_DISK_EXTENTS, Extents) + sizeof(DISK_EXTENT)) return false;
  VOLUME_DISK_EXTENTS v;
  std::memset(&v, 0, sizeof v);
  // At most one structure's worth is copied, so only the first extent is ever read. The earlier
  // zeroing keeps any bytes past a short reply at 0.
  std::memcpy(&v, reply, returned < sizeof v ? returned : sizeof v);
  if (v.NumberOfDiskExtents < 1) return false;
  // Only the low 8 bits of DiskNumber are kept: disk 258 reads as 2.
  extent.diskNumber = static_cast<uint8_t>(v.Extents[0].DiskNumber & 0xFF);
  extent.startingOffset = static_cast<uint64_t>(v.Extents[0].StartingOffset.QuadPart);
  extent.extentLength = static_cast<uint64_t>(v.Extents[0].ExtentLength.QuadPart);
  return true;
}

bool DescribeOpenError(uint32_t error, std::string& reason, bool& permission) {
  permission = false;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case kErrorNoSuchDevice:
    case ERROR_DEV_NOT_EXIST:
      return false;  // the device is not there: nothing to report
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      reason = "Permission denied";
      permission = true;
      return true;
    case ERROR_WRITE_PROTECT:
      reason = "Read-only file system";
      permission = true;
      return true;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
      reason = "Device or resource busy";
      return true;
    case ERROR_NOT_READY:
      reason = "No medium found";
      return true;
    default:
      // Any other code is reported by its number and still counts as worth reporting. For example,
      // 1117 gives "Windows error 1117".
      reason = "Windows error " + std::to_string(error);
      return true;
  }
}

// When SelectorIsPhysicalDrive holds, the selector is the drive number, so 0 gives
// \\.\PhysicalDrive0. Otherwise it is taken as a letter, so 'E' gives \\.\E:.
std::string DevicePath(uint8_t selector) {
  if (SelectorIsPhysicalDrive(selector)) return "\\\\.\\PhysicalDrive" + std::to_string(selector);
  return std::string("\\\\.\\") + static_cast<char>(selector) + ":";
}

DriveHandle WinTransport::OpenDevice(uint8_t selector, OpenMode) {
  const std::string path = DevicePath(selector);
  // Both modes open for reading and writing: IOCTL_SCSI_PASS_THROUGH_DIRECT
  // demands both access rights, even for a READ(10) or an INQUIRY.  (The
  // read-only opens exist for Linux, where closing a write handle makes udev
  // probe the disk; Windows has no such probe.)
  uint32_t error = 0;
  // The open runs before the lock is taken, so a slow CreateFile does not hold up Find, CloseDrive
  // or OpenFailures on other threads.
  Win32Storage::Handle h = api_.Open(path, kGenericRead | kGenericWrite, error);
  std::lock_guard lock(mutex_);
  if (!h) {
    // failures_ keeps one entry per path, and each new failure replaces the last. A remedy is set
    // only when the failure was refused for want of rights.
    OpenFailure failure{path, {}, false, {}};
    if (DescribeOpenError(error, failure.reason, failure.permission)) {
      if (failure.permission) failure.remedy = "run as administrator";
      failures_[path] = failure;
    } else {
      failures_.erase(path);  // gone meanwhile: not "unopenable"
    }
    return kInvalidHandle;
  }
  // A successful open clears any earlier failure for this path. The loop below skips
  // kInvalidHandle and any number still in open_, so a counter that wraps never hands out a live
  // handle twice.
  failures_.erase(path);
  while (next_ == kInvalidHandle || open_.count(next_)) ++next_;
  const DriveHandle handle = next_++;
  open_[handle] = h;
  return handle;
}

// Returns nullptr for an unknown or already closed handle. The raw handle is used after the lock
// is released.
Win32Storage::Handle WinTransport::Find(DriveHandle handle) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(handle);
  return it == open_.end() ? nullptr : it->second;
}

// Takes the entry out under the lock and closes the handle outside it. A second close of the same
// handle finds nothing and does nothing.
void WinTransport::CloseDrive(DriveHandle handle) {
  Win32Storage::Handle h = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = open_.find(handle);
    if (it == open_.end()) return;
    h = it->second;
    open_.erase(it);
  }
  api_.Close(h);
}

// Returns a copy, ordered by path, so callers can use it without holding mutex_.
std::vector<OpenFailure> WinTransport::OpenFailures() {
  std::lock_guard lock(mutex_);
  std::vector<OpenFailure> out;
  for (const auto& [path, failure] : failures_) out.push_back(failure);
  return out;
}

// Returns PassThroughDone of the outcome, or false for an unknown handle. The bounce buffer is
// used only when data is misaligned and there is something to transfer.
bool WinTransport::Execute(DriveHandle handle, const ScsiCommand& command, uint8_t* data) {
  Win32Storage::Handle h = Find(handle);
  if (!h) return false;
  // The adapter may want the data buffer aligned; a bounce buffer of 8-byte
  // alignment serves every caller's buffer.
  const bool aligned = (reinterpret_cast<uintptr_t>(data) & 7u) == 0;
  std::vector<uint64_t> bounce;
  uint8_t* buffer = data;
  if (!aligned && command.transferLength > 0) {
    // Example: with a transferLength of 10, (10 + 7) / 8 gives 2 words, or 16 bytes. For Out, the
    // 10 bytes are copied in before the call.
    bounce.resize((command.transferLength + 7) / 8);
    buffer = reinterpret_cast<uint8_t*>(bounce.data());
    if (command.direction == DataDirection::Out) std::memcpy(buffer, data, command.transferLength);
  }
  Request request;
  auto* bytes = reinterpret_cast<uint8_t*>(&request);
  BuildPassThroughRequest(command, buffer, bytes);
  uint32_t returned = 0, error = 0;
  const bool ok = api_.Control(h, kIoctlScsiPassThroughDirect, bytes, sizeof request, bytes, sizeof request,
                               returned, error);
  const bool done = PassThroughDone(WinOutcome(ok, bytes));
  // A command that did not complete leaves the caller's buffer as it was.
  if (done && buffer != data && command.direction == DataDirection::In)
    std::memcpy(data, buffer, command.transferLength);
  return done;
}

bool WinTransport::QueryVolumeExtents(DriveHandle handle, VolumeExtent& extent) {
  Win32Storage::Handle h = Find(handle);
  if (!h) return false;
  VOLUME_DISK_EXTENTS reply;
  std::memset(&reply, 0, sizeof reply);
  uint32_t returned = 0, error = 0;
  // A volume on more than one disk does not fit (ERROR_MORE_DATA): false.
  if (!api_.Control(h, kIoctlVolumeGetVolumeDiskExtents, nullptr, 0, &reply, sizeof reply, returned, error))
    return false;
  // The parse is bounded by `returned`, so a short reply gives false rather than a zeroed extent.
  return ParseVolumeDiskExtents(reinterpret_cast<const uint8_t*>(&reply), returned, extent);
}

std::vector<char> WinTransport::LogicalDrives() {
  // Scanning starts at bit 2 (C), so A and B are never listed, even when the mask has them.
  const uint32_t mask = api_.LogicalDriveMask();
  std::vector<char> letters;
  for (int i = 'C' - 'A'; i < 26; ++i)
    if (mask & (1u << i)) letters.push_back(static_cast<char>('A' + i));
  return letters;
}

uint8_t WinTransport::DriveType(char letter) {
  // Example: 'D' gives the root "D:\". The drive type from the call is narrowed to 8 bits.
  const std::string root = std::string(1, letter) + ":\\";
  return static_cast<uint8_t>(api_.DriveTypeOf(root));
}

}  // namespace zz
