// Pass-through command transport: the lowest layer.  It opens a disk or a
// volume, issues single READ(10), WRITE(10) and INQUIRY commands and asks a
// volume which disk it lives on.  It knows nothing of the enclosure's command
// language nor of which disks are enclosures.
//
// One contract, several backends (one file each): the Linux SG_IO backend in
// sg_transport.cpp and the simulated bus in sim/.  A backend executes a fully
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

class Transport {
 public:
  virtual ~Transport() = default;

  // Returns kInvalidHandle when the device cannot be opened.
  virtual DriveHandle OpenDrive(uint8_t selector) = 0;
  virtual void CloseDrive(DriveHandle handle) = 0;

  // Runs one command synchronously.  True exactly when the pass-through call
  // itself succeeded: SCSI status and sense are not examined (a command that
  // ends in CHECK CONDITION still counts as done).
  virtual bool Execute(DriveHandle handle, const ScsiCommand& command, uint8_t* data) = 0;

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
  ScopedDrive(Transport& t, uint8_t selector) : t_(t), h_(t.OpenDrive(selector)) {}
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
