// The mailbox channel used by the HyBrid operations: one command sector
// written to LBA 20.
//
//   0       '3'
//   1       'X'
//   2       opcode
//   3..6    parameters
//   7..509  payload; bytes the current command does not set keep what the
//           previous command left (zero at start)
//   510..511 16-bit sum of bytes 7..509, little-endian (2..6 not summed)
//
// No reply sector is read: the effects show in later QueryStatus replies.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

#include "device/transport.h"

namespace zz {

inline constexpr int32_t kMailboxLba = 20;

enum MailboxOpcode : uint8_t {
  MB_SCHEDULE_BACKUP = 0x20,
  MB_HYBRID_SETUP = 0x22,
  MB_MEDIA_SCAN = 0x24,
};

// Sub-operations of MB_HYBRID_SETUP (parameter byte 3).
enum HybridSetupStep : uint8_t {
  kSetupIdentifyHdd1 = 1,
  kSetupIdentifyHdd2 = 2,
  kSetupFinalPartition = 3,
  kSetupPartitionStep = 4,
  kSetupCopyOrRebuild = 6,
};

uint16_t MailboxChecksum(const uint8_t* sector512);
// Checks signature and sum, as the controller does.
bool MailboxValid(const uint8_t* sector512);

// The process-wide mailbox sector.
class Mailbox {
 public:
  enum class Result { Ok, InvalidDrive, WriteFailed };

  explicit Mailbox(Transport& transport) : transport_(transport) {}

  // Opens `drive`, fills the sector, computes the sum and writes it to LBA
  // 20.  A drive that does not open leaves the sector untouched.
  // Parameter byte 3 + i is written only when bit i of `setMask` is set;
  // the others keep what the previous command left.
  Result Send(uint8_t drive, uint8_t opcode, const std::array<uint8_t, 4>& params,
              uint8_t setMask = 0x0F);

  // Bytes 3..6: 0, 0, enable, period (0 when disabling).
  Result ScheduleBackup(uint8_t drive, bool on, uint8_t periodMinutes);
  // Byte 3 the sub-operation, byte 4 `value` except for the two identify
  // steps, which leave it (and bytes 5..6) as they were.
  Result HybridSetup(uint8_t drive, uint8_t subOperation, uint8_t value);
  // stop = false starts a scan of `member` (0 HDD1, 1 HDD2) over the range
  // (bytes 7..12 and 13..18, 48-bit little-endian); bytes 5..6 are left.
  Result MediaScan(uint8_t drive, bool stop, uint8_t member, uint64_t firstLba, uint64_t lastLba);

  const std::array<uint8_t, 512>& Sector() const { return sector_; }

 private:
  // `payload`, when given, fills bytes 7..509 before the sum is taken.
  Result Write(uint8_t drive, uint8_t opcode, const std::array<uint8_t, 4>& params, uint8_t setMask,
               const std::function<void(uint8_t*)>& payload);

  Transport& transport_;
  std::mutex mutex_;
  std::array<uint8_t, 512> sector_{};
};

}  // namespace zz
