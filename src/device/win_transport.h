// Windows backend of the transport: SCSI pass-through on whole disks and
// volumes through kernel32.
//
// Physical drive i is "\\.\PhysicalDriveI", volume X is "\\.\X:", both opened
// with CreateFile.  Commands go through DeviceIoControl with
// IOCTL_SCSI_PASS_THROUGH_DIRECT; a volume's disk comes from
// IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS; the letters present from
// GetLogicalDrives and their kind from GetDriveType.
//
// The request layout and the outcome rules are pure functions (below) so
// they can be checked byte by byte; every Win32 call goes through
// Win32Storage, which a test replaces: Wine answers pass-through with
// ERROR_NOT_SUPPORTED and runs every process as an administrator, so neither
// a completed command nor a refusal for want of rights can be seen there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "device/transport.h"

namespace zz {

// The Win32 calls the backend makes.  Handles are HANDLEs; nullptr stands for
// INVALID_HANDLE_VALUE.  `error` receives GetLastError() of a failed call.
class Win32Storage {
 public:
  using Handle = void*;
  virtual ~Win32Storage() = default;
  // CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, no
  // security attributes, OPEN_EXISTING, no flags, no template).
  virtual Handle Open(const std::string& path, uint32_t access, uint32_t& error) = 0;
  // DeviceIoControl without an overlapped structure.
  virtual bool Control(Handle h, uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                       uint32_t& returned, uint32_t& error) = 0;
  virtual void Close(Handle h) = 0;
  virtual uint32_t LogicalDriveMask() = 0;               // GetLogicalDrives
  virtual uint32_t DriveTypeOf(const std::string& root) = 0;  // GetDriveTypeA("X:\")
};

// The system's kernel32.
Win32Storage& SystemStorage();

// Win32 values the backend uses (from winioctl.h and ntddscsi.h, kept here so
// callers and tests need no Windows header).
inline constexpr uint32_t kIoctlScsiPassThroughDirect = 0x4D014;
inline constexpr uint32_t kIoctlVolumeGetVolumeDiskExtents = 0x560000;
inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorNotReady = 21;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorNotSupported = 50;
inline constexpr uint32_t kErrorMoreData = 234;
inline constexpr uint32_t kErrorNoSuchDevice = 433;

// The bytes of one pass-through request: a SCSI_PASS_THROUGH_DIRECT followed
// by the sense area.  Sizes and offsets are those of the platform the
// program is built for (sizeof and offsetof, never the 32-bit 44/48/80).
struct PassThroughLayout {
  size_t requestSize;       // the whole buffer: structure and sense area
  size_t structureSize;     // sizeof(SCSI_PASS_THROUGH_DIRECT), the Length field
  size_t senseOffset;       // SenseInfoOffset
  size_t scsiStatusOffset;  // where the port driver writes the status byte
  size_t senseLengthOffset; // where it writes the sense length it returned
  size_t dataBufferOffset;  // the data pointer
  size_t cdbOffset;
};
PassThroughLayout PassThroughRequestLayout();

// Fills `request` (PassThroughRequestLayout().requestSize bytes) for
// `command` with its data in `data`: all bytes zero but Length, TargetId 1,
// CdbLength, SenseInfoLength, DataIn (1 in, 0 out, 2 no data),
// DataTransferLength, TimeOutValue (seconds), DataBuffer, SenseInfoOffset
// and the CDB.
void BuildPassThroughRequest(const ScsiCommand& command, void* data, uint8_t* request);

// The outcome of one DeviceIoControl on a request BuildPassThroughRequest
// made: the call's verdict, then the status byte and the sense length the
// port driver wrote back.  Windows reports adapter and transport failures by
// failing the call, so the host and driver codes stay clear.
PassThroughOutcome WinOutcome(bool controlSucceeded, const uint8_t* request);

// The first extent of an IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS reply of
// `returned` bytes.  False (and `extent` untouched) when the reply holds no
// extent: a volume without one is not "disk 0 at offset 0".
bool ParseVolumeDiskExtents(const uint8_t* reply, size_t returned, VolumeExtent& extent);
// Bytes of a reply with room for exactly one extent.
size_t VolumeDiskExtentsReplySize();

// What an open error tells the user, in the words of the Linux backend
// (strerror's), with `permission` set for a refusal for want of rights.
// False for errors that mean the device is not there.
bool DescribeOpenError(uint32_t error, std::string& reason, bool& permission);

// The device path of a selector: "\\.\PhysicalDriveN" or "\\.\X:".
std::string DevicePath(uint8_t selector);

class WinTransport final : public Transport {
 public:
  explicit WinTransport(Win32Storage& api = SystemStorage()) : api_(api) {}

  void CloseDrive(DriveHandle handle) override;
  bool Execute(DriveHandle handle, const ScsiCommand& command, uint8_t* data) override;
  bool QueryVolumeExtents(DriveHandle handle, VolumeExtent& extent) override;
  std::vector<char> LogicalDrives() override;
  uint8_t DriveType(char letter) override;
  std::vector<OpenFailure> OpenFailures() override;

 protected:
  DriveHandle OpenDevice(uint8_t selector, OpenMode mode) override;

 private:
  Win32Storage::Handle Find(DriveHandle handle);

  Win32Storage& api_;
  std::mutex mutex_;
  DriveHandle next_ = 1;
  std::map<DriveHandle, Win32Storage::Handle> open_;
  std::map<std::string, OpenFailure> failures_;
};

}  // namespace zz
