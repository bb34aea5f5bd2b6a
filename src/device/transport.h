// Pass-through command transport: the lowest layer.  It opens a disk or a
// volume, issues single READ(10), WRITE(10) and INQUIRY commands and asks a
// volume which disk it lives on.  It knows nothing of the enclosure's command
// language nor of which disks are enclosures.
//
// One contract, several backends (one file each): the Linux SG_IO backend in
// sg_transport.cpp, the Windows pass-through backend in win_transport.cpp
// (the build picks one) and the simulated bus in sim/.  A backend executes a fully
// built command descriptor block; the CDBs are built here, once, so every
// backend sends exactly the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zz {

// A handle is passed explicitly from open to close; there is no shared
// handle slot.  Each operation above this layer opens, works and closes.
using DriveHandle = int;
inline constexpr DriveHandle kInvalidHandle = -1;

// Selectors: 0..0x42 ('B') is a physical drive number, anything larger a
// volume letter ('C' and above).
inline bool SelectorIsPhysicalDrive(uint8_t selector) { return selector <= 0x42; }

enum class DataDirection : uint8_t { Out = 0, In = 1 };

// How a device is opened.  Every handle that only reads or asks INQUIRY is
// opened read-only; only a handle that writes (the mailbox sector) is opened
// read-write.  On Linux this matters beyond rights: udev watches whole disks
// for a close that follows a write-open and then probes the disk (partition
// table, signatures), and such a probe landing inside a knock sequence breaks
// it.  So only a real write may cause that probe.
enum class OpenMode : uint8_t { ReadOnly, ReadWrite };

// What the operating system reports of one pass-through command (the fields
// of Linux's sg_io_hdr that tell whether it completed).
struct PassThroughOutcome {
  int ioctlResult = 0;        // the pass-through call itself: 0 or -1
  uint8_t status = 0;         // SCSI status byte
  uint16_t hostStatus = 0;    // host adapter (DID_*)
  uint16_t driverStatus = 0;  // mid-level driver (DRIVER_* | SUGGEST_*)
  uint8_t senseLength = 0;    // sense bytes actually written
};

// SCSI status and the host and driver codes the mapping knows by name.
inline constexpr uint8_t kScsiGood = 0x00;
inline constexpr uint8_t kScsiCheckCondition = 0x02;
inline constexpr uint8_t kScsiConditionMet = 0x04;
inline constexpr uint16_t kHostOk = 0x00;        // DID_OK
inline constexpr uint16_t kHostNoConnect = 0x01; // DID_NO_CONNECT
inline constexpr uint16_t kHostTimeOut = 0x03;   // DID_TIME_OUT
inline constexpr uint16_t kHostError = 0x07;     // DID_ERROR
inline constexpr uint16_t kHostReset = 0x08;     // DID_RESET
inline constexpr uint16_t kDriverOk = 0x00;
inline constexpr uint16_t kDriverSense = 0x08;   // sense data is valid

// Whether a command completed, i.e. reached the device and was answered:
// the call went through, neither the host adapter nor the driver failed it,
// and the device answered GOOD (or CONDITION MET) or CHECK CONDITION with
// sense data.  A device error (CHECK CONDITION, say MEDIUM ERROR) counts as
// done: the controller saw the command's LBA whatever the disk answered, and
// the layer above judges the reply by its identity strings.  A host or driver
// failure (time-out, lost connection, reset, transport error) is a failed
// command: no data moved and the buffer may still hold the previous
// command's bytes.
bool PassThroughDone(const PassThroughOutcome& outcome);

// What the pass-through request carries besides the data buffer.
struct ScsiCommand {
  std::array<uint8_t, 16> cdb{};
  uint8_t cdbLength = 10;        // 10 for all three commands, INQUIRY included
  DataDirection direction = DataDirection::In;
  uint32_t transferLength = 0;   // bytes
  uint32_t timeoutSeconds = 0;
  uint8_t senseLength = 24;
};

// READ(10): 28 00 <LBA, MSB first> 00 00 <count> 00; 3000 s time-out.
ScsiCommand MakeRead10(int32_t lba, uint8_t count);
// WRITE(10): 2A 00 <LBA, MSB first> 00 00 <count> 00; 1000 s time-out.
ScsiCommand MakeWrite10(int32_t lba, uint8_t count);
// INQUIRY: 12 00 00 00 24 00 00 00 00 00, 36 bytes in, CDB length 10, 200 s.
ScsiCommand MakeInquiry();

// What a volume reports of its first extent.
struct VolumeExtent {
  uint8_t diskNumber = 0;
  uint64_t startingOffset = 0;
  uint64_t extentLength = 0;
};

// Drive type of a volume's root, with the values of the original platform
// (3 = fixed disk).
enum : uint8_t {
  kDriveUnknown = 0,
  kDriveRemovable = 2,
  kDriveFixed = 3,
  kDriveRemote = 4,
  kDriveCdrom = 5,
  kDriveUnopenable = 0xFF
};

// A device that exists but could not be opened, and why.
struct OpenFailure {
  std::string device;          // e.g. "/dev/sdb"
  std::string reason;          // e.g. "Permission denied"
  bool permission = false;     // a matter of rights (root or the disk group)
  std::string remedy;          // what the user can do, e.g. "run as administrator";
                               // empty: the Linux words (root or the disk group)
  bool operator==(const OpenFailure&) const = default;
};

class Transport {
 public:
  virtual ~Transport() = default;

  // Returns kInvalidHandle when the device cannot be opened.  Read-only
  // unless the handle is going to write (see OpenMode).
  DriveHandle OpenDrive(uint8_t selector, OpenMode mode = OpenMode::ReadOnly) {
    return OpenDevice(selector, mode);
  }
  virtual void CloseDrive(DriveHandle handle) = 0;

  // Runs one command synchronously.  True exactly when the command
  // completed (PassThroughDone): a command that ends in CHECK CONDITION with
  // sense still counts as done, a host or driver failure does not.
  virtual bool Execute(DriveHandle handle, const ScsiCommand& command, uint8_t* data) = 0;

  // Whether QueryStatus replies on this transport carry the extension area
  // (bytes 236..495 marked "EX").  Only the simulated bus's controller
  // writes it; on a real controller those bytes are undefined and may read
  // "EX" by chance, so they must never be taken from one.
  virtual bool StatusExtensionTrusted() const { return false; }

  // Devices that exist but whose last open failed (cleared once one opens).
  virtual std::vector<OpenFailure> OpenFailures() { return {}; }

  // False leaves `extent` untouched.
  virtual bool QueryVolumeExtents(DriveHandle handle, VolumeExtent& extent) = 0;

  // The volume letters present, 'C' upward in letter order.
  virtual std::vector<char> LogicalDrives() = 0;

  // Takes a fresh look at which devices the drive numbers and volume
  // letters stand for.  Between two rescans a number keeps addressing the
  // same device (or none, once it is gone), never the next one in line.
  // The application rescans when it counts the drives.
  virtual void Rescan() {}
  virtual uint8_t DriveType(char letter) = 0;

  // A device-change notice (drive arrival or removal) the backend itself
  // sees.  The Linux backend leaves this to the udev watcher (src/app).
  void SetDeviceChangeListener(std::function<void()> listener) { deviceChange_ = std::move(listener); }

 protected:
  virtual DriveHandle OpenDevice(uint8_t selector, OpenMode mode) = 0;
  void NotifyDeviceChange() {
    if (deviceChange_) deviceChange_();
  }

 private:
  std::function<void()> deviceChange_;
};

// The four operations of the layer, in terms of a backend.
bool ReadSectors(Transport& t, DriveHandle h, int32_t lba, uint8_t count, uint8_t* buffer);
bool WriteSectors(Transport& t, DriveHandle h, int32_t lba, uint8_t count, const uint8_t* buffer);
bool InquiryDevice(Transport& t, DriveHandle h, uint8_t* buffer36);

// Opens on construction, closes on destruction.
class ScopedDrive {
 public:
  ScopedDrive(Transport& t, uint8_t selector, OpenMode mode = OpenMode::ReadOnly)
      : t_(t), h_(t.OpenDrive(selector, mode)) {}
  ~ScopedDrive() {
    if (h_ != kInvalidHandle) t_.CloseDrive(h_);
  }
  ScopedDrive(const ScopedDrive&) = delete;
  ScopedDrive& operator=(const ScopedDrive&) = delete;
  bool ok() const { return h_ != kInvalidHandle; }
  DriveHandle get() const { return h_; }

 private:
  Transport& t_;
  DriveHandle h_;
};

}  // namespace zz
