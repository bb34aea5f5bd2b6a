#include "device/transport.h"

namespace zz {

namespace {

ScsiCommand MakeRw10(uint8_t opcode, int32_t lba, uint8_t count, DataDirection dir,
                     uint32_t timeout) {
  ScsiCommand c;
  const auto u = static_cast<uint32_t>(lba);
  c.cdb[0] = opcode;
  c.cdb[1] = 0;
  c.cdb[2] = static_cast<uint8_t>(u >> 24);
  c.cdb[3] = static_cast<uint8_t>(u >> 16);
  c.cdb[4] = static_cast<uint8_t>(u >> 8);
  c.cdb[5] = static_cast<uint8_t>(u);
  c.cdb[6] = 0;
  c.cdb[7] = 0;      // transfer length MSB stays 0: at most 255 sectors
  c.cdb[8] = count;
  c.cdb[9] = 0;
  c.direction = dir;
  c.transferLength = static_cast<uint32_t>(count) * 512u;
  c.timeoutSeconds = timeout;
  return c;
}

}  // namespace

ScsiCommand MakeRead10(int32_t lba, uint8_t count) {
  return MakeRw10(0x28, lba, count, DataDirection::In, 3000);
}

ScsiCommand MakeWrite10(int32_t lba, uint8_t count) {
  return MakeRw10(0x2A, lba, count, DataDirection::Out, 1000);
}

ScsiCommand MakeInquiry() {
  ScsiCommand c;
  c.cdb[0] = 0x12;
  c.cdb[4] = 36;  // allocation length
  c.cdbLength = 10;
  c.direction = DataDirection::In;
  c.transferLength = 36;
  c.timeoutSeconds = 200;
  return c;
}

bool PassThroughDone(const PassThroughOutcome& o) {
  if (o.ioctlResult != 0) return false;
  if (o.hostStatus != kHostOk) return false;
  // The low nibble is the driver's verdict; SUGGEST_* bits above it only
  // advise.  DRIVER_SENSE merely says sense data came back.
  const uint16_t driver = o.driverStatus & 0x0F;
  if (driver != kDriverOk && driver != kDriverSense) return false;
  // The status byte (bit 0 is reserved).
  const uint8_t status = o.status & 0xFE;
  if (status == kScsiGood || status == kScsiConditionMet) return true;
  if (status == kScsiCheckCondition)
    return o.senseLength > 0 || driver == kDriverSense;
  return false;  // BUSY, RESERVATION CONFLICT, TASK SET FULL, TASK ABORTED...
}

bool ReadSectors(Transport& t, DriveHandle h, int32_t lba, uint8_t count, uint8_t* buffer) {
  if (h == kInvalidHandle) return false;
  return t.Execute(h, MakeRead10(lba, count), buffer);
}

bool WriteSectors(Transport& t, DriveHandle h, int32_t lba, uint8_t count, const uint8_t* buffer) {
  if (h == kInvalidHandle) return false;
  // The pass-through data buffer is not const; the backend only reads it for
  // a data-out command.
  return t.Execute(h, MakeWrite10(lba, count), const_cast<uint8_t*>(buffer));
}

bool InquiryDevice(Transport& t, DriveHandle h, uint8_t* buffer36) {
  if (h == kInvalidHandle) return false;
  return t.Execute(h, MakeInquiry(), buffer36);
}

}  // namespace zz
