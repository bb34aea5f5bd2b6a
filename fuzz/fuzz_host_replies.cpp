// The host's side of the controller: knock commands whose reply sectors
// (LBA 17) come from the input, the identity check, the device status
// mapping, the reply decoders, and the mailbox sector.
//
// Input: a command byte, then per poll of the reply a control byte
//   bit 7: the read fails;  bit 6: the identity pair is stamped in (bit 5:
//   the port multiplier's pair);  else 512 bytes of reply follow.
#include <array>
#include <cstdint>
#include <cstring>

#include "device/clock.h"
#include "device/knock.h"
#include "device/mailbox.h"
#include "device/records.h"
#include "fuzz_input.h"

using namespace zz;

namespace {

// A transport driven only by the fuzz input, which it shares with the test function, so command
// choices and reply bytes come from one stream in call order. Writes take one byte each. Reads of
// the reply sector take a control byte and usually a sector of data. Every other read returns
// zeros.
class FuzzTransport final : public Transport {
 public:
  explicit FuzzTransport(fuzz::Input& in) : in_(in) {}
  void CloseDrive(DriveHandle) override {}
  bool Execute(DriveHandle, const ScsiCommand& c, uint8_t* data) override {
    // A data-out command uses one input byte: bit 7 set makes the write fail.
    if (c.direction == DataDirection::Out) return !(in_.Byte() & 0x80);
    // The LBA is read from CDB bytes 2 to 5, big-endian.
    const uint32_t lba = GetBe(c.cdb.data() + 2, 4);
    if (lba != static_cast<uint32_t>(kReplyLba)) {
      // Reads other than the reply sector, such as the knock separators, succeed with zeros and
      // use no input.
      std::memset(data, 0, c.transferLength);
      return true;
    }
    // When the input runs out, reply polls fail instead of returning zeros.
    if (in_.Done()) return false;
    const uint8_t control = in_.Byte();
    if (control & 0x80) return false;
    // Bit 6: the sector is read, then its first 16 bytes and bytes 496 to 511 are overwritten with
    // an identity pair so the identity check can pass. Bit 5 picks the port multiplier's pair over
    // the RAID controller's.
    if (control & 0x40) {
      const bool pm = control & 0x20;
      in_.Bytes(data, c.transferLength);
      std::memcpy(data, pm ? kPmIdentity0 : kRaidIdentity0, 16);
      std::memcpy(data + 496, pm ? kPmIdentity1 : kRaidIdentity1, 16);
      return true;
    }
    in_.Bytes(data, c.transferLength);
    return true;
  }
  bool QueryVolumeExtents(DriveHandle, VolumeExtent&) override { return false; }
  std::vector<char> LogicalDrives() override { return {}; }
  uint8_t DriveType(char) override { return kDriveUnknown; }

 protected:
  // Every open yields handle 1, and Execute never looks at the handle.
  DriveHandle OpenDevice(uint8_t, OpenMode) override { return 1; }

 private:
  fuzz::Input& in_;
};

}  // namespace

// Up to six rounds. Each round, command % 10 picks the operation, and the upper bits of the same
// byte feed the decoders' flags.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  ManualClock clock;
  FuzzTransport transport(in);
  KnockChannel channel(transport, clock);
  EnclosureStatus st;
  ControllerInfo info;
  for (int n = 0; n < 6 && !in.Done(); ++n) {
    // Cleared each round, so a command that fails or never writes `reply` leaves zeros for the
    // checks at the round's end.
    uint8_t reply[512] = {};
    uint8_t block[kBlockSize] = {};
    const uint8_t command = in.Byte();
    uint8_t rc = 0;
    switch (command % 10) {
      case 0: rc = channel.Identify(reply); break;
      case 1:
        rc = channel.QueryControllerInfo(info.bytes.data());
        DecodeEnvironment(info.bytes.data(), st, command & 0x10, command & 0x20);
        break;
      case 2:
        rc = channel.QueryProgress(reply);
        DecodeProgressReply(reply, st);
        DecodeProgressAtDiscovery(reply, st);
        break;
      case 3:
        rc = channel.QueryStatus(reply);
        // Here command >> 4 passes the upper nibble as a number, while bits 4 and 5 also serve as
        // the two boolean flags.
        DecodeStatusReply(reply, st, info, command >> 4, command & 0x10, command & 0x20);
        ApplyReportedEnvFlags(reply, st);
        break;
      case 4: rc = channel.ReadSpiBlock(1, in.Long(), block); break;
      case 5: rc = channel.EraseSpiBlock(1, in.Long()); break;
      case 6: rc = channel.WriteSpiBlock(1, in.Long(), block); break;
      case 7: rc = channel.DiskAtaCommand(in.Byte(), in.Byte(), reply); break;
      case 8: rc = channel.DiskAtaChunk(in.Byte(), in.Byte(), in.Byte(), reply); break;
      case 9: {
        // The mailbox: what it sends always passes the controller's check.
        Mailbox mailbox(transport);
        const uint8_t op = in.Byte();
        Mailbox::Result r;
        // op % 3 chooses the operation and bit 4 is a flag. MediaScan's 64-bit values are built
        // from two Longs, the first as the low half.
        if (op % 3 == 0) r = mailbox.ScheduleBackup(in.Byte(), op & 0x10, in.Byte());
        else if (op % 3 == 1) r = mailbox.HybridSetup(in.Byte(), in.Byte(), in.Byte());
        else r = mailbox.MediaScan(in.Byte(), op & 0x10, in.Byte(), in.Long() | uint64_t{in.Long()} << 32,
                                   in.Long() | uint64_t{in.Long()} << 32);
        // A mailbox operation reported Ok must leave a sector that MailboxValid accepts.
        if (r == Mailbox::Result::Ok && !MailboxValid(mailbox.Sector().data())) __builtin_trap();
        uint8_t sector[512];
        in.Bytes(sector, sizeof sector);
        // Any sector MailboxValid accepts must start with '3','X' and hold its checksum
        // little-endian in bytes 510 and 511. For example, a sum of 0x1234 needs 0x34 then 0x12.
        if (MailboxValid(sector) &&
            (sector[0] != '3' || sector[1] != 'X' ||
             MailboxChecksum(sector) != (sector[510] | sector[511] << 8)))
          __builtin_trap();
        break;
      }
    }
    // These run every round, whatever rc was, on whatever `reply` holds.
    ValidIdentity(reply);
    MapDeviceStatus(rc);
    MapDeviceStatus(reply[kReplyStatusByte]);
  }
  return 0;
}
