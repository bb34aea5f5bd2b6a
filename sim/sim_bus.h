// The simulated bus: up to ten drives selected by the same drive numbers as
// real ones, behind the ordinary transport contract.  A drive sees only the
// stream of commands a real disk would see.  Reads, writes and inquiries are
// counted so tests can tell exactly what was sent.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/transport.h"

namespace zz::sim {

// How a drive answers one sector of a command.
struct SimAnswer {
  enum Kind {
    Good,
    Failed,          // the call fails outright (the drive is gone)
    CheckCondition,  // the device answers CHECK CONDITION with sense; no data
    HostTimeout,     // the host adapter times the command out; nothing moves
  } kind = Good;
  uint8_t senseKey = 0;  // with CheckCondition: 0x03 MEDIUM ERROR, 0x0B ABORTED COMMAND
};

// One device on the bus.
class SimDrive {
 public:
  virtual ~SimDrive() = default;
  // One-sector operations; false when the device fails the command.
  virtual bool ReadSector(uint32_t lba, uint8_t* out512) = 0;
  virtual bool WriteSector(uint32_t lba, const uint8_t* in512) = 0;
  // The same with the whole answer; the bus calls these.
  virtual SimAnswer Read(uint32_t lba, uint8_t* out512) {
    return {ReadSector(lba, out512) ? SimAnswer::Good : SimAnswer::Failed};
  }
  virtual SimAnswer Write(uint32_t lba, const uint8_t* in512) {
    return {WriteSector(lba, in512) ? SimAnswer::Good : SimAnswer::Failed};
  }
  virtual bool Inquiry(uint8_t* out36) = 0;
  // Sector count of the medium.
  virtual uint64_t Sectors() const { return 1ull << 31; }
};

// A plain disk that keeps what is written and returns it (zeros elsewhere).
class PlainDisk : public SimDrive {
 public:
  explicit PlainDisk(std::string vendor = "ATA", std::string product = "Plain Disk");
  bool ReadSector(uint32_t lba, uint8_t* out) override;
  bool WriteSector(uint32_t lba, const uint8_t* in) override;
  bool Inquiry(uint8_t* out36) override;

 protected:
  std::mutex mutex_;
  std::map<uint32_t, std::array<uint8_t, 512>> sectors_;
  std::string vendor_, product_;
};

struct SimVolume {
  char letter;
  uint8_t drive;
  uint8_t driveType = kDriveFixed;
  uint64_t startingOffset = 1048576;
  uint64_t extentLength = 0;
};

struct SentCommand {
  uint8_t drive;
  ScsiCommand command;
};

class SimBus final : public Transport {
 public:
  static constexpr int kDrives = 10;

  // Putting a drive on the bus or taking it off raises the device-change
  // notice, as a real arrival or removal does.
  void Plug(uint8_t number, std::shared_ptr<SimDrive> drive, bool notify = true);
  void Unplug(uint8_t number, bool notify = true);
  std::shared_ptr<SimDrive> Drive(uint8_t number);
  void AddVolume(const SimVolume& v);
  void RemoveVolumesOf(uint8_t drive);

  void CloseDrive(DriveHandle handle) override;
  bool Execute(DriveHandle handle, const ScsiCommand& command, uint8_t* data) override;
  bool QueryVolumeExtents(DriveHandle handle, VolumeExtent& extent) override;
  std::vector<char> LogicalDrives() override;
  uint8_t DriveType(char letter) override;
  // The emulated controllers fill the status reply's extension area.
  bool StatusExtensionTrusted() const override { return true; }
  // A drive that is on the bus but refuses to be opened, as a disk the
  // user has no rights to does; `reason` empty lets it open again.
  void DenyOpen(uint8_t number, std::string reason, bool permission = true);
  std::vector<OpenFailure> OpenFailures() override;
  static std::string DeviceName(uint8_t number);  // "simulated drive <n>"
  // Slots never move on the simulated bus; rescans are only counted.
  void Rescan() override { ++rescans_; }
  int Rescans() const { return rescans_; }

  // Counters and the command log (the log keeps the last 4096 commands).
  uint64_t Reads() const;
  uint64_t Writes() const;
  uint64_t Inquiries() const;
  int OpenHandles() const;
  // Opens for writing so far, and write commands refused on read-only
  // handles (the kernel refuses them the same way).
  int WriteOpens() const;
  int RefusedWrites() const;
  // Commands answered with CHECK CONDITION, and host time-outs.
  uint64_t CheckConditions() const;
  uint64_t HostTimeouts() const;
  std::vector<SentCommand> Sent() const;
  void ClearCounters();

 protected:
  DriveHandle OpenDevice(uint8_t selector, OpenMode mode) override;

 private:
  struct Open {
    bool volume;
    uint8_t selector;
    std::weak_ptr<SimDrive> drive;
    OpenMode mode = OpenMode::ReadOnly;
  };
  mutable std::mutex mutex_;
  std::array<std::shared_ptr<SimDrive>, kDrives> drives_{};
  std::vector<SimVolume> volumes_;
  std::map<DriveHandle, Open> open_;
  DriveHandle next_ = 100;
  uint64_t reads_ = 0, writes_ = 0, inquiries_ = 0;
  uint64_t checkConditions_ = 0, hostTimeouts_ = 0;
  int writeOpens_ = 0, refusedWrites_ = 0;
  std::map<uint8_t, OpenFailure> denied_;
  std::atomic<int> rescans_{0};
  std::vector<SentCommand> sent_;
};

}  // namespace zz::sim
