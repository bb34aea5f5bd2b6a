// A model of the enclosure's bridge controller.  It sits on a drive of the
// simulated bus and sees only what a real one sees: the stream of one-sector
// reads and writes.  It recognises knock sequences among the reads, executes
// them and answers later reads of LBA 17 with a reply sector; it takes valid
// mailbox sectors written to LBA 20.  Every other sector is the disk's own.
//
// Faults can be armed for the next commands, so every result code of the
// channel can be produced on purpose.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim_bus.h"

namespace zz::sim {

struct SmartAttribute {
  uint8_t id, value, worst;
  uint64_t raw;
};

struct MemberDisk {
  uint8_t state = 0;  // raw state code: 0 present, 1 busy, 6 inserted, 9 failed, else absent
  std::string model = "SIM DISK";
  std::string serial = "SIM0000000";
  uint64_t capacity = 1953525168;
  uint8_t sataSpeed = 2;  // 0 1.5G, 1 3G, 2 6G
  std::vector<SmartAttribute> attributes;
  std::vector<std::pair<uint8_t, uint8_t>> thresholds;  // id, threshold
};

struct RunningTask {
  bool running = false;
  int member = 1;     // 0 HDD1, 1 HDD2
  bool scan = false;  // media scan rather than rebuild
  uint8_t percent = 0;
  // Percent the task moves on per progress query (0: it stays where it
  // is).  After a query that reported 99 % the next one finds it finished.
  uint8_t stepPerQuery = 0;
  bool finishNext = false;
};

// What the HyBrid setup commands have done to the enclosure.
struct HybridSetupState {
  std::array<bool, 2> identified{};     // HDD1, HDD2
  std::vector<uint8_t> partitionSteps;  // byte 4 of each partition step, in order
  bool partitioned = false;             // the final partition step came
  bool lbaZeroCopied = false;           // HDD2's LBA 0 copied to HDD1
};

enum class FaultKind {
  None,
  KnockReadFails,   // a knock read fails: 0xFF
  ReplyReadFails,   // reads of LBA 17 fail: 0xF1
  NoReply,          // the reply never becomes valid: 0xF2
  BadIdentity,      // right first identity string, wrong second one: 0xF2
  Status,           // the reply carries the chosen status byte
  Vanish,           // the drive disappears part way through the knock sequence
  // Disk-level answers (they reach the kernel's sg_io_hdr, not the reply):
  CheckCondition,   // every read of the sequence, its reply polls included,
                    // and a mailbox write are answered CHECK CONDITION with
                    // zero-filled data; the controller still sees them
  HostTimeout,      // the first read of the sequence (or a mailbox write)
                    // times out at the host: the controller sees nothing
};

inline constexpr uint8_t kSenseMediumError = 0x03;
inline constexpr uint8_t kSenseAbortedCommand = 0x0B;

struct ControllerModel {
  enum class Identity { Raid, PortMultiplier, None } identity = Identity::Raid;
  std::array<uint8_t, 8> firmware = {0x10, 0x01, 0x26, 0x01, 0x27, 0x70, 0x00, 0x00};
  std::string model = "Dual Bay RAID";  // empty: reply byte 160 is 0
  std::string inquiryVendor = "ZAVI";
  std::string inquiryProduct = "ZAR Dual Bay";
  bool sensors = true;
  uint8_t temperature = 38;
  uint16_t fanRpm = 2100;
  uint8_t statusByte = 0x00;  // device status of a successful reply
  uint8_t modeRaw = 2;        // QueryStatus byte 80
  uint64_t capacity = 1953525168;
  std::array<MemberDisk, 2> members;
  RunningTask task;
  // Extension area
  uint8_t optionFlags = 0x01;
  uint8_t busyExtra = 0;  // busyFlags bits 2..7 besides the scan bit
  uint8_t alarmSource = 0;
  uint8_t envFlags = 0;   // 0: not reported
  std::vector<uint32_t> badSectors;
  uint8_t backupPeriod = 0;
  // SPI flash
  std::vector<uint8_t> flash = std::vector<uint8_t>(1 << 20, 0xFF);
  // Mailbox commands taken, in order (opcode and parameter bytes 3..6).
  std::vector<std::array<uint8_t, 5>> mailboxLog;
  // The whole sector of each mailbox command taken, in order.
  std::vector<std::array<uint8_t, 512>> mailboxSectors;
  // A scan or rebuild started by a mailbox command moves on this many
  // percent per progress query.
  uint8_t mailboxTaskStep = 25;
  HybridSetupState setup;
  // Polls of LBA 17 that still see the previous reply before the new one.
  int replyDelayPolls = 0;

  void SetSpiType(uint8_t type) {
    if (flash.size() > 0x95) flash[0x95] = type;
  }
  void SetFlashSize(size_t bytes) { flash.assign(bytes, 0xFF); }
};

class ControllerEmulator : public PlainDisk {
 public:
  explicit ControllerEmulator(ControllerModel model = {});

  bool ReadSector(uint32_t lba, uint8_t* out) override;
  bool WriteSector(uint32_t lba, const uint8_t* in) override;
  SimAnswer Read(uint32_t lba, uint8_t* out) override;
  SimAnswer Write(uint32_t lba, const uint8_t* in) override;
  bool Inquiry(uint8_t* out36) override;

  // Changes the model under the emulator's lock.
  void Update(const std::function<void(ControllerModel&)>& change);
  ControllerModel Snapshot();

  // Arms a fault for the next `commands` commands.  `status` is the device
  // status byte of a Status fault, the sense key of a CheckCondition fault
  // (0 gives MEDIUM ERROR).
  void ArmFault(FaultKind kind, int commands, uint8_t status = 0);
  // A flash block (address / 128) that fails `times` commands before it works.
  void FailFlashBlock(uint32_t block, int times);
  // The flash command `opcode` (kOpReadSpi, kOpWriteSpi, kOpEraseSpi) on the
  // block or erase step at byte `address` fails its next `times` commands.
  void FailFlashOp(uint8_t opcode, uint32_t address, int times);
  // From now on bit `bit` (0..7) of the flash byte at `address` reads back
  // inverted; the flash itself keeps what was written.
  void FlipFlashBit(uint32_t address, int bit);
  // Power comes back (the enclosure is plugged in again): the controller
  // boots what its flash holds.  A flash with a firmware image header
  // ("VEZA" at 0x80) reports that image's revision code (big-endian at
  // 0x9C) as the first four bytes of its firmware revision; any other flash
  // leaves the revision as it was.
  void PowerOn();
  // Of the mailbox writes with this opcode and byte 3, the next `times`
  // after the first `after` fail at the disk (the host's write fails); the
  // controller never sees them.
  void FailMailbox(uint8_t opcode, uint8_t byte3, int times, int after = 0);
  // Knock reads the controller has let through until a Vanish fault fires.
  void SetVanishAfterReads(int reads) { vanishAfter_ = reads; }

  uint64_t CommandsExecuted() const { return executed_; }
  uint64_t SequencesRejected() const { return rejected_; }

 private:
  void ResetParser();
  bool Feed(uint32_t lba);  // true when the read belongs to a knock sequence
  void Execute(const std::vector<uint8_t>& packet);
  void BuildReply(uint8_t opcode, const uint8_t* cmd, const uint8_t* payload);
  void FillIdentity(uint8_t* r);
  uint8_t MemberOfPort(uint8_t port) const;
  std::array<uint8_t, 512> Page(uint8_t feature, uint8_t member) const;
  bool FlashFault(uint8_t opcode, uint32_t block);
  bool ConsumeFault(FaultKind kind);

  std::mutex m_;
  ControllerModel model_;
  // knock parser
  std::vector<uint32_t> knock_;
  bool separatorSeen_ = false;
  // reply
  bool replyReady_ = false;
  std::array<uint8_t, 512> reply_{};
  int pollsBeforeValid_ = 0;
  // DiskAtaCommand page waiting for its chunks: feature, port
  int ataFeature_ = -1, ataPort_ = -1;
  // faults
  FaultKind fault_ = FaultKind::None;
  int faultCommands_ = 0;
  uint8_t faultStatus_ = 0;
  bool gone_ = false;
  bool checkConditionActive_ = false;  // the current sequence is answered so
  int vanishAfter_ = 8;
  int knockReadsSinceStart_ = 0;
  std::map<uint32_t, int> flashFaults_;
  std::map<uint32_t, int> flashOpFaults_;  // (opcode << 16 | block) -> failures left
  std::map<uint32_t, uint8_t> flashFlips_;  // address -> bits read back inverted
  struct MailboxFault {
    int pass = 0, fail = 0;  // writes to let through, then writes to fail
  };
  std::map<uint16_t, MailboxFault> mailboxFaults_;  // by opcode << 8 | byte 3
  void TakeMailbox(const uint8_t* sector);
  void AdvanceTask();
  uint64_t executed_ = 0, rejected_ = 0;
};

}  // namespace zz::sim
