#include "device/mailbox.h"

namespace zz {

uint16_t MailboxChecksum(const uint8_t* s) {
  uint32_t sum = 0;
  for (int i = 7; i <= 509; ++i) sum += s[i];
  return static_cast<uint16_t>(sum);
}

bool MailboxValid(const uint8_t* s) {
  return s[0] == '3' && s[1] == 'X' &&
         (s[510] | (s[511] << 8)) == MailboxChecksum(s);
}

Mailbox::Result Mailbox::Send(uint8_t drive, uint8_t opcode, const std::array<uint8_t, 4>& params,
                              uint8_t setMask) {
  return Write(drive, opcode, params, setMask, nullptr);
}

Mailbox::Result Mailbox::Write(uint8_t drive, uint8_t opcode, const std::array<uint8_t, 4>& params,
                               uint8_t setMask, const std::function<void(uint8_t*)>& payload) {
  std::lock_guard lock(mutex_);
  // The one handle that writes, so the one opened read-write: its close is
  // what makes udev probe the disk, and the application leaves the change
  // events of that probe out of its device-change notices.  A drive that
  // does not open leaves the sector as the previous command left it.
  ScopedDrive d(transport_, drive, OpenMode::ReadWrite);
  if (!d.ok()) return Result::InvalidDrive;
  if (payload) payload(sector_.data());
  sector_[0] = '3';
  sector_[1] = 'X';
  sector_[2] = opcode;
  for (int i = 0; i < 4; ++i)
    if (setMask & (1u << i)) sector_[3 + i] = params[i];
  const uint16_t sum = MailboxChecksum(sector_.data());
  sector_[510] = static_cast<uint8_t>(sum);
  sector_[511] = static_cast<uint8_t>(sum >> 8);
  return WriteSectors(transport_, d.get(), kMailboxLba, 1, sector_.data()) ? Result::Ok
                                                                            : Result::WriteFailed;
}

Mailbox::Result Mailbox::ScheduleBackup(uint8_t drive, bool on, uint8_t period) {
  return Send(drive, MB_SCHEDULE_BACKUP,
              {0, 0, static_cast<uint8_t>(on ? 1 : 0), static_cast<uint8_t>(on ? period : 0)});
}

Mailbox::Result Mailbox::HybridSetup(uint8_t drive, uint8_t sub, uint8_t value) {
  const bool identify = sub == kSetupIdentifyHdd1 || sub == kSetupIdentifyHdd2;
  return Send(drive, MB_HYBRID_SETUP, {sub, value, 0, 0}, identify ? 0x01 : 0x03);
}

Mailbox::Result Mailbox::MediaScan(uint8_t drive, bool stop, uint8_t member, uint64_t first,
                                   uint64_t last) {
  return Write(drive, MB_MEDIA_SCAN, {static_cast<uint8_t>(stop ? 1 : 0), member, 0, 0}, 0x03,
               [first, last](uint8_t* s) {
                 for (int i = 0; i < 6; ++i) {
                   s[7 + i] = static_cast<uint8_t>(first >> (8 * i));
                   s[13 + i] = static_cast<uint8_t>(last >> (8 * i));
                 }
               });
}

}  // namespace zz
