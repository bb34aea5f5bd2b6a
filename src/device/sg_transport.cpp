/*
 * Maps drive numbers and volume letters onto Linux block devices and runs pass-through commands on
 * them with the SG_IO ioctl. Rescan reads the whole SCSI disks from /sys/block and the mounted
 * partitions from /proc/self/mounts, and stores both lists under mutex_. Assigned hands out copies
 * of those lists, and runs a first scan itself when no Rescan has run yet. OpenDevice turns a
 * selector into a /dev path through those lists, records each open handle with its mode and each
 * open failure by path, and CloseDrive reports closes of read-write handles to ownWrites_. Execute
 * fills an sg_io_hdr from a prebuilt ScsiCommand and judges the kernel's answer with
 * PassThroughDone.
 */
#include "device/sg_transport.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>

namespace zz {

namespace {

// Orders by length first, then by text, so "sdz" (3 characters) comes before "sdaa" (4), where
// plain string order would put "sdaa" between "sda" and "sdb".
bool NameOrder(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// Accepts only "sd" followed by one or more lower-case letters: "sda" and "sdaa" pass, while
// partitions such as "sda1", the bare "sd" and the "." and ".." entries of a directory listing
// fail.
bool IsWholeScsiDisk(const std::string& name) {
  if (name.size() < 3 || name.compare(0, 2, "sd") != 0) return false;
  return std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Returns the first line of the file, or an empty string when it cannot be opened, which callers
// treat as absent.
std::string ReadSysfs(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

// The sysfs folder of a block device number, e.g. /sys/dev/block/8:1.
std::string SysfsOf(dev_t rdev) {
  return "/sys/dev/block/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
}

// The kernel name of the disk a partition belongs to.
std::string ParentDisk(const std::string& partition) {
  char buf[4096];
  const std::string link = "/sys/class/block/" + partition;
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = 0;
  std::string path(buf);
  // The sysfs link of a partition ends in ".../<disk>/<partition>", so the component before the
  // last one is the disk: ".../sda/sda1" gives "sda".
  auto last = path.rfind('/');
  if (last == std::string::npos) return {};
  auto prev = path.rfind('/', last - 1);
  if (prev == std::string::npos) return {};
  return path.substr(prev + 1, last - prev - 1);
}

}  // namespace

std::vector<std::string> SgTransport::DriveOrder(std::vector<std::string> names) {
  // Non-disk entries are dropped before sorting, so the index of a name in the result is its drive
  // number.
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& n) { return !IsWholeScsiDisk(n); }),
              names.end());
  std::sort(names.begin(), names.end(), NameOrder);
  return names;
}

std::vector<std::string> SgTransport::ScsiDisks() {
  std::vector<std::string> names;
  // If /sys/block cannot be opened the list stays empty and no drive number resolves.
  if (DIR* d = opendir("/sys/block")) {
    while (dirent* e = readdir(d)) names.push_back(e->d_name);
    closedir(d);
  }
  return DriveOrder(std::move(names));
}

std::vector<std::string> SgTransport::MountedPartitions() {
  std::set<std::string> parts;
  std::ifstream mounts("/proc/self/mounts");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string source;
    fields >> source;
    // Only sources under /dev/ can be block devices; pseudo filesystems such as proc are skipped
    // here.
    if (source.rfind("/dev/", 0) != 0) continue;
    struct stat st {};
    // stat follows symlinks such as /dev/disk/by-uuid names, and st_rdev gives the device number
    // whatever name the mount table used.
    if (stat(source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
    const std::string sys = SysfsOf(st.st_rdev);
    // Only partitions have a "partition" file in their sysfs folder, so whole-disk mounts are left
    // out.
    if (access((sys + "/partition").c_str(), F_OK) != 0) continue;
    char buf[4096];
    ssize_t n = readlink(sys.c_str(), buf, sizeof buf - 1);
    if (n <= 0) continue;
    buf[n] = 0;
    std::string path(buf);
    // The sysfs link ends in the kernel name, e.g. "sda1"; the set keeps one entry when a
    // partition is mounted more than once.
    parts.insert(path.substr(path.rfind('/') + 1));
  }
  std::vector<std::string> out(parts.begin(), parts.end());
  // The set iterates in plain string order, so the list is sorted again into the same length-first
  // order as the disks.
  std::sort(out.begin(), out.end(), NameOrder);
  return out;
}

void SgTransport::Rescan() {
  // Both scans run before the lock is taken, so slow filesystem reads do not block other callers,
  // and readers see either the old pair of lists or the new one, never a mix.
  auto disks = ScsiDisks();
  auto parts = MountedPartitions();
  std::lock_guard lock(mutex_);
  disks_ = std::move(disks);
  partitions_ = std::move(parts);
  scanned_ = true;
}

std::vector<std::string> SgTransport::Assigned(const std::vector<std::string> SgTransport::*list) {
  {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller's list stays valid across a later Rescan.
    if (scanned_) return this->*list;
  }
  // The lock is released before Rescan because Rescan takes mutex_ itself and std::mutex is not
  // recursive.
  Rescan();
  std::lock_guard lock(mutex_);
  return this->*list;
}

std::string SgTransport::VolumeDevice(char letter) {
  const auto parts = Assigned(&SgTransport::partitions_);
  // Letters count from 'C': 'C' is index 0 and 'E' index 2; a letter below 'C' or past the last
  // partition yields an empty name.
  const int index = letter - 'C';
  if (index < 0 || index >= static_cast<int>(parts.size())) return {};
  return parts[static_cast<size_t>(index)];
}

DriveHandle SgTransport::OpenDevice(uint8_t selector, OpenMode mode) {
  std::string name;
  if (SelectorIsPhysicalDrive(selector)) {
    const auto disks = Assigned(&SgTransport::disks_);
    // With three disks known, selector 5 is out of range and opens nothing.
    if (selector >= disks.size()) return kInvalidHandle;
    name = disks[selector];
  } else {
    name = VolumeDevice(static_cast<char>(selector));
    if (name.empty()) return kInvalidHandle;
  }
  const std::string path = "/dev/" + name;
  // Read-only unless the handle writes: READ(10) and INQUIRY pass SG_IO on a
  // read-only handle, and closing a read-only handle does not make udev
  // probe the disk (see OpenMode).
  const int flags = (mode == OpenMode::ReadWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
  const int fd = ::open(path.c_str(), flags);
  // errno is saved at once, before taking the lock, so nothing between the open and the record can
  // change it.
  const int error = errno;
  std::lock_guard lock(mutex_);
  if (fd < 0) {
    // A device that vanished meanwhile is not "unopenable".
    if (error != ENOENT && error != ENXIO && error != ENODEV)
      failures_[path] = {path, std::strerror(error), error == EACCES || error == EPERM || error == EROFS, {}};
    return kInvalidHandle;
  }
  // A successful open clears any earlier failure for the same path, so OpenFailures lists only
  // devices whose latest open failed.
  failures_.erase(path);
  // The path and mode are kept so CloseDrive knows whether this handle wrote.
  open_[fd] = {path, mode};
  return fd;
}

void SgTransport::CloseDrive(DriveHandle handle) {
  if (handle == kInvalidHandle) return;
  bool wrote = false;
  std::string path;
  {
    std::lock_guard lock(mutex_);
    // A handle absent from open_ is still closed below but reports no write.
    auto it = open_.find(handle);
    if (it != open_.end()) {
      wrote = it->second.second == OpenMode::ReadWrite;
      path = it->second.first;
      open_.erase(it);
    }
  }
  ::close(handle);
  // Only a read-write handle's close is reported, stamped with the time after close() returned, so
  // OwnWrites can match the udev event that close causes.
  if (wrote) ownWrites_.Closed(path, clock_.NowMs());
}

std::vector<OpenFailure> SgTransport::OpenFailures() {
  std::lock_guard lock(mutex_);
  std::vector<OpenFailure> out;
  for (const auto& [path, failure] : failures_) out.push_back(failure);
  return out;
}

PassThroughOutcome SgOutcome(int ioctlResult, uint8_t status, uint16_t hostStatus,
                             uint16_t driverStatus, uint8_t senseWritten) {
  PassThroughOutcome o;
  // Any non-zero ioctl return becomes -1, as PassThroughOutcome expects.
  o.ioctlResult = ioctlResult == 0 ? 0 : -1;
  o.status = status;
  o.hostStatus = hostStatus;
  o.driverStatus = driverStatus;
  o.senseLength = senseWritten;
  return o;
}

bool SgTransport::Execute(DriveHandle handle, const ScsiCommand& command, uint8_t* data) {
  if (handle == kInvalidHandle) return false;
  uint8_t cdb[16];
  // All 16 bytes are copied; cmd_len tells the kernel how many of them form the CDB.
  std::memcpy(cdb, command.cdb.data(), sizeof cdb);
  // The kernel writes at most mx_sb_len sense bytes here; the 24-byte default of ScsiCommand fits.
  uint8_t sense[32] = {};
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.cmd_len = command.cdbLength;
  io.cmdp = cdb;
  io.mx_sb_len = command.senseLength;
  io.sbp = sense;
  // A zero-length transfer is sent as SG_DXFER_NONE whatever the command's direction.
  io.dxfer_direction = command.transferLength == 0
                           ? SG_DXFER_NONE
                           : (command.direction == DataDirection::In ? SG_DXFER_FROM_DEV
                                                                     : SG_DXFER_TO_DEV);
  io.dxfer_len = command.transferLength;
  io.dxferp = data;
  const uint32_t overrideMs = timeoutOverrideMs_.load();
  // sg_io_hdr takes milliseconds: READ(10)'s 3000 s becomes 3,000,000 ms unless an override is
  // set.
  io.timeout = overrideMs ? overrideMs : command.timeoutSeconds * 1000u;  // milliseconds
  // ioctl() returns 0 also when the host adapter or the driver failed the
  // command (a time-out, a lost connection, a reset): then no data moved
  // and the buffer still holds the previous command's bytes.  The whole
  // outcome decides.
  const int rc = ioctl(handle, SG_IO, &io);
  const PassThroughOutcome outcome =
      SgOutcome(rc, io.status, io.host_status, io.driver_status, io.sb_len_wr);
  // The observer sees the raw outcome, before PassThroughDone maps it to true or false.
  if (observer_) observer_(command, outcome);
  return PassThroughDone(outcome);
}

bool SgTransport::QueryVolumeExtents(DriveHandle handle, VolumeExtent& extent) {
  struct stat st {};
  // Works from the handle's device number, so the result holds whatever name the device was opened
  // by.
  if (fstat(handle, &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  const std::string sys = SysfsOf(st.st_rdev);
  const std::string start = ReadSysfs(sys + "/start");
  const std::string size = ReadSysfs(sys + "/size");
  // Only partitions have start and size files; every false return comes before extent is written.
  if (start.empty() || size.empty()) return false;  // not a partition
  char buf[4096];
  ssize_t n = readlink(sys.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return false;
  buf[n] = 0;
  std::string path(buf);
  const std::string disk = ParentDisk(path.substr(path.rfind('/') + 1));
  const auto disks = Assigned(&SgTransport::disks_);
  auto it = std::find(disks.begin(), disks.end(), disk);
  if (it == disks.end()) return false;  // not on a SCSI disk: no drive number
  // The drive number is the disk's index in the current disk list, the same number OpenDevice
  // would resolve.
  extent.diskNumber = static_cast<uint8_t>(it - disks.begin());
  // sysfs gives start and size in 512-byte sectors: a start of 2048 becomes byte offset 1,048,576.
  extent.startingOffset = std::stoull(start) * 512ull;
  extent.extentLength = std::stoull(size) * 512ull;
  return true;
}

std::vector<char> SgTransport::LogicalDrives() {
  std::vector<char> letters;
  const auto parts = Assigned(&SgTransport::partitions_);
  // At most 24 letters, 'C' through 'Z'; partitions beyond the 24th get none.
  for (size_t i = 0; i < parts.size() && i < 24; ++i) letters.push_back(static_cast<char>('C' + i));
  return letters;
}

uint8_t SgTransport::DriveType(char letter) {
  const std::string part = VolumeDevice(letter);
  if (part.empty()) return kDriveUnknown;
  const std::string disk = ParentDisk(part);
  const std::string removable = ReadSysfs("/sys/block/" + disk + "/removable");
  // Anything other than "1", an unreadable file included, counts as a fixed disk.
  return removable == "1" ? kDriveRemovable : kDriveFixed;
}

}  // namespace zz
