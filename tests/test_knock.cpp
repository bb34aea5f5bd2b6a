// The two command channels, end to end against the controller emulator on
// the simulated bus: wire format, every command's round trip and every
// result code.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "controller_emulator.h"
#include "device/knock.h"
#include "device/mailbox.h"
#include "device/records.h"
#include "sim_bus.h"

using namespace zz;
using sim::ControllerEmulator;
using sim::FaultKind;

namespace {

// Each test builds its own Rig, so armed faults, flash contents and bus counters never carry from
// one test or loop iteration to the next. The emulator sits on bus slot 2, which is the drive the
// channel targets.
struct Rig {
  sim::SimBus bus;
  ManualClock clock;
  // Held as a shared_ptr so the bus can hold the emulator while the test keeps its own handle to
  // arm faults, update the model and read snapshots.
  std::shared_ptr<ControllerEmulator> emu = std::make_shared<ControllerEmulator>();
  KnockChannel channel{bus, clock};
  uint8_t target = 2;

  Rig() {
    bus.Plug(2, emu, false);
    // The lambda reads the member on every call, so changing target later redirects the channel
    // without rebuilding it.
    channel.SetTargetDrive([this] { return target; });
  }
  // Decodes the LBA of every READ(10) CDB (opcode 0x28) the bus has seen, big-endian from bytes
  // 2..5. For example, bytes 00 00 5F FF give 0x5FFF. Any other command, writes included, is
  // skipped, so the result is the knock-and-poll read trail in send order.
  std::vector<uint32_t> ReadLbas() const {
    std::vector<uint32_t> lbas;
    for (const auto& s : bus.Sent())
      if (s.command.cdb[0] == 0x28)
        lbas.push_back((uint32_t(s.command.cdb[2]) << 24) | (s.command.cdb[3] << 16) |
                       (s.command.cdb[4] << 8) | s.command.cdb[5]);
    return lbas;
  }
};

}  // namespace

TEST(Crc, Ieee8023OfAbc) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  // The standard check value of the reflected IEEE 802.3 CRC-32 for "abc". Knock packets end in
  // this CRC, so the emulator only accepts sequences if both sides agree on it.
  EXPECT_EQ(Crc32(abc, 3), 0x352441C2u);
}

TEST(KnockWire, QueryStatusSequence) {
  Rig r;
  uint8_t reply[512];
  ASSERT_EQ(r.channel.QueryStatus(reply), kKnockOk);
  const auto lbas = r.ReadLbas();
  // The same packet QueryStatus builds, rebuilt here so the test can compute the CRC the channel
  // must have sent.
  const auto packet = BuildKnockPacket({0x00, 0x04, 0xEF, 0xFF}, {0x17, 0xCF, 0xDF, 0xEF}, nullptr);
  const uint32_t crc = Crc32(packet.data(), 16);
  // Sixteen knocks: four fixed leading LBAs, the two 4-byte arguments added to bases 0x100 and
  // 0x200, then the CRC of the packet's first 16 bytes, most significant byte first, added to
  // 0x400. A CRC of 0x352441C2 would give 0x435, 0x424, 0x441, 0x4C2.
  const std::vector<uint32_t> want = {0x043, 0x071, 0x0A7, 0x0DF, 0x100, 0x104, 0x1EF, 0x1FF,
                                      0x217, 0x2CF, 0x2DF, 0x2EF,
                                      0x400 + (crc >> 24), 0x400 + ((crc >> 16) & 0xFF),
                                      0x400 + ((crc >> 8) & 0xFF), 0x400 + (crc & 0xFF)};
  // Needs 16 knocks plus the 0x5FFF and the first poll of LBA 17 that follow them.
  ASSERT_GE(lbas.size(), 18u);
  EXPECT_EQ(std::vector<uint32_t>(lbas.begin(), lbas.begin() + 16), want);
  // Then the reply wait: 0x5FFF, 17.
  EXPECT_EQ(lbas[16], 0x5FFFu);
  EXPECT_EQ(lbas[17], 17u);
}

TEST(KnockWire, EqualNeighboursAreSeparatedAndTheControllerStillAccepts) {
  Rig r;
  uint8_t data[128];
  // A run of 128 equal bytes is the worst case for adjacent duplicates: 127 of them.
  std::memset(data, 0xAA, sizeof data);
  ASSERT_EQ(r.channel.WriteSpiBlock(r.bus.OpenDrive(2), 0x1000, data), kKnockOk);
  const auto lbas = r.ReadLbas();
  // 144 knocks, and a separator before each of the 127 repeated payload bytes.
  size_t knocks = 0, separators = 0;
  // The scan stops at the first poll read of 17, or at a 0x5FFF directly followed by 17, which is
  // the reply wait rather than a separator.
  for (size_t i = 0; i < lbas.size() && lbas[i] != 17; ++i) {
    if (lbas[i] == 0x5FFF && i + 1 < lbas.size() && lbas[i + 1] == 17) break;  // reply wait
    if (lbas[i] == 0x5FFF) {
      ++separators;
      ASSERT_GT(i, 0u);
      ASSERT_LT(i + 1, lbas.size());
      // A separator is only inserted between two equal knocks, so the reads on either side of it
      // must match.
      EXPECT_EQ(lbas[i - 1], lbas[i + 1]);
    } else {
      ++knocks;
    }
  }
  // 144 is 16 header knocks plus one knock per payload byte.
  EXPECT_EQ(knocks, 144u);
  // At least, because equal neighbours in the header would add more separators.
  EXPECT_GE(separators, 127u);  // at least the repeated payload bytes
  // The write landed, so the controller accepted the sequence despite the separators.
  EXPECT_EQ(r.emu->Snapshot().flash[0x1000], 0xAA);
}

TEST(KnockWire, FirstLbaIsComparedWithZero) {
  // A packet whose first knock were 0 would need a separator first; the
  // magic never is, so a sequence never starts with 0x5FFF.
  Rig r;
  uint8_t reply[512];
  r.channel.Identify(reply);
  // The channel compares the first knock with 0. Identify's leading knock is 0x043, so no
  // separator comes before it.
  EXPECT_EQ(r.ReadLbas().front(), 0x043u);
}

TEST(KnockWire, StatusMapping) {
  struct Case { uint8_t in, out; };
  // Known codes pass through unchanged. Any other value, such as 0x37 or 0x01, collapses to 0xF4.
  // Turning 0x20 into success is done by the channel, not by this mapping.
  for (const Case& c : {Case{0x00, 0x00}, Case{0x10, 0x10}, Case{0x20, 0x20}, Case{0xC0, 0xC0},
                        Case{0xD0, 0xD0}, Case{0xE0, 0xE0}, Case{0xF0, 0xF0}, Case{0xFF, 0xFF},
                        Case{0x37, 0xF4}, Case{0x01, 0xF4}}) {
    EXPECT_EQ(MapDeviceStatus(c.in), c.out) << int(c.in);
  }
}

TEST(KnockWire, AtaFrames) {
  // For IDENTIFY (0xEC), the ATA command goes straight into byte 2. Bytes 5 and 6 hold the
  // 0x4F/0xC2 pair that ATA SMART commands require.
  const auto id = AtaCommandFrame(0xEC);
  const std::array<uint8_t, 20> wantId = {0x27, 0x80, 0xEC, 0x00, 0x01, 0x4F, 0xC2, 0xE0, 0, 0,
                                          0,    0,    0x01, 0,    0,    0,    0,    0,    0, 0};
  EXPECT_EQ(id, wantId);
  const auto smart = AtaCommandFrame(0xD1);
  // SMART subcommands such as 0xD1 become command 0xB0, with the subcommand moved to byte 3.
  EXPECT_EQ(smart[2], 0xB0);
  EXPECT_EQ(smart[3], 0xD1);
}

// Every result code, each produced by an injected fault.
TEST(KnockResults, EveryCodeFromAFault) {
  struct Case {
    const char* name;
    FaultKind fault;
    uint8_t status;
    bool unplug;
    uint8_t want;
  };
  // 0xFF stands both for a failed knock read and for a device status of 0xFF that passed through,
  // so callers cannot tell them apart by the code alone.
  const Case cases[] = {
      {"ok", FaultKind::None, 0, false, 0x00},
      {"open fails", FaultKind::None, 0, true, 0xF0},
      {"reply read fails", FaultKind::ReplyReadFails, 0, false, 0xF1},
      {"never valid", FaultKind::NoReply, 0, false, 0xF2},
      {"half-valid identity", FaultKind::BadIdentity, 0, false, 0xF2},
      {"unknown status", FaultKind::Status, 0x37, false, 0xF4},
      {"knock read fails", FaultKind::KnockReadFails, 0, false, 0xFF},
      {"drive vanishes mid-command", FaultKind::Vanish, 0, false, 0xFF},
      {"status 0x10", FaultKind::Status, 0x10, false, 0x10},
      {"status 0xC0", FaultKind::Status, 0xC0, false, 0xC0},
      {"status 0xD0", FaultKind::Status, 0xD0, false, 0xD0},
      {"status 0xE0", FaultKind::Status, 0xE0, false, 0xE0},
      {"status 0xFF", FaultKind::Status, 0xFF, false, 0xFF},
      {"status 0x20 is success", FaultKind::Status, 0x20, false, 0x00},
  };
  for (const Case& c : cases) {
    Rig r;
    // Unplugging before the command makes the channel's open fail, which gives 0xF0.
    if (c.unplug) r.bus.Unplug(2, false);
    r.emu->ArmFault(c.fault, 1, c.status);
    uint8_t reply[512];
    EXPECT_EQ(r.channel.QueryStatus(reply), c.want) << c.name;
    // A fault armed for one command leaves the next one working (except
    // for the drive that is gone).
    if (!c.unplug && c.fault != FaultKind::Vanish) {
      EXPECT_EQ(r.channel.QueryStatus(reply), kKnockOk) << c.name;
    }
  }
}

TEST(KnockResults, HalfValidIdentityKeepsPolling) {
  Rig r;
  // The identity in the reply only half matches. As the next lines show, the channel keeps polling
  // instead of accepting it or stopping early.
  r.emu->ArmFault(FaultKind::BadIdentity, 1);
  uint8_t reply[512];
  ASSERT_EQ(r.channel.QueryStatus(reply), kKnockNoReply);
  const auto lbas = r.ReadLbas();
  // More than 100 polls of LBA 17 show that polling ran until the time limit.
  EXPECT_GT(std::count(lbas.begin(), lbas.end(), 17u), 100);
  // Even on NoReply, the last polled reply is copied to the caller's buffer.
  EXPECT_EQ(std::memcmp(reply, kRaidIdentity0, 16), 0);  // copied out anyway
  EXPECT_EQ(r.channel.LastStatus(), kKnockNoReply);
}

TEST(KnockResults, WaitLimits) {
  struct Case {
    const char* name;
    int command;  // 0 Identify, 1 QueryStatus, 2 DiskAtaCommand
    uint64_t minMs, maxMs;
    // A value of -1 turns off the poll-count check for that case.
    long polls;   // -1: not checked
  };
  for (const Case& c : {Case{"1000 gives up after 2 s", 0, 2000, 2100, -1},
                        Case{"3000 gives up after 4 s", 1, 4000, 4100, -1},
                        Case{"3 polls allow 4", 2, 0, 100, 4}}) {
    Rig r;
    r.emu->ArmFault(FaultKind::NoReply, 1);
    uint8_t reply[512];
    // Elapsed time is read from the rig's clock, the one the channel was built with, not from wall
    // time.
    const uint64_t t0 = r.clock.NowMs();
    uint8_t rc = 0;
    if (c.command == 0) rc = r.channel.Identify(reply);
    if (c.command == 1) rc = r.channel.QueryStatus(reply);
    if (c.command == 2) rc = r.channel.DiskAtaCommand(0xD0, 0, reply);
    EXPECT_EQ(rc, kKnockNoReply) << c.name;
    const uint64_t elapsed = r.clock.NowMs() - t0;
    EXPECT_GE(elapsed, c.minMs) << c.name;
    EXPECT_LE(elapsed, c.maxMs) << c.name;
    if (c.polls >= 0) {
      const auto lbas = r.ReadLbas();
      EXPECT_EQ(std::count(lbas.begin(), lbas.end(), 17u), c.polls) << c.name;
    }
  }
}

TEST(KnockResults, SlowControllerAnswersWithinTheLimit) {
  Rig r;
  // The controller answers only after 50 polls.
  r.emu->Update([](sim::ControllerModel& m) { m.replyDelayPolls = 50; });
  uint8_t reply[512];
  EXPECT_EQ(r.channel.QueryStatus(reply), kKnockOk);
  // 50 polls covering at least 500 ms means the channel spends at least 10 ms per poll on average.
  EXPECT_GE(r.clock.NowMs(), 500u);
}

TEST(KnockResults, ReplyCopyRules) {
  Rig r;
  uint8_t reply[512];
  // Knock failed: the caller's buffer is left alone.
  std::memset(reply, 0x5A, sizeof reply);
  // The failure happens while knocking, before any reply exists, so nothing is written over the
  // 0x5A pattern.
  r.emu->ArmFault(FaultKind::KnockReadFails, 1);
  ASSERT_EQ(r.channel.QueryStatus(reply), kKnockReadFailed);
  EXPECT_EQ(reply[0], 0x5A);
  // Status not success: copied out all the same.
  r.emu->ArmFault(FaultKind::Status, 1, 0xC0);
  ASSERT_EQ(r.channel.QueryStatus(reply), 0xC0);
  // The status byte sits at offset 48 of the reply, and the second identity block fills the last
  // 16 bytes (496..511).
  EXPECT_EQ(reply[48], 0xC0);
  EXPECT_EQ(std::memcmp(reply + 496, kRaidIdentity1, 16), 0);
  // ReadSpiBlock hands data out only on success.
  uint8_t block[128];
  std::memset(block, 0x5A, sizeof block);
  // Fails the next read of flash block 0 once. The read after that succeeds, and erased flash
  // reads back as 0xFF.
  r.emu->FailFlashBlock(0, 1);
  DriveHandle h = r.bus.OpenDrive(2);
  EXPECT_EQ(r.channel.ReadSpiBlock(h, 0, block), 0x10);
  EXPECT_EQ(block[0], 0x5A);
  EXPECT_EQ(r.channel.ReadSpiBlock(h, 0, block), kKnockOk);
  EXPECT_EQ(block[0], 0xFF);
  r.bus.CloseDrive(h);
}

TEST(KnockCommands, QueriesRoundTrip) {
  Rig r;
  r.emu->Update([](sim::ControllerModel& m) {
    m.members[1].state = 1;
    // Sets the task fields that the progress query reports below; its last field, 42, comes back
    // as the percentage.
    m.task = {true, 1, false, 42};
  });
  uint8_t reply[512];
  ASSERT_EQ(r.channel.Identify(reply), kKnockOk);
  EXPECT_EQ(r.channel.LastChipKind(), ChipKind::RaidController);

  ASSERT_EQ(r.channel.QueryControllerInfo(reply), kKnockOk);
  const uint8_t fw[8] = {0x10, 0x01, 0x26, 0x01, 0x27, 0x70, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(reply + 88, fw, 8), 0);
  // The name is stored ATA-style, byte-swapped within each 16-bit word; FromAta undoes that for 13
  // characters.
  EXPECT_EQ(FromAta(reply + 160, 13), "Dual Bay RAID");
  EXPECT_EQ(reply[127], 38);
  // Bytes 128..129 form a big-endian 16-bit value: 0x08 and 0x34 give 2100.
  EXPECT_EQ(reply[128] * 256 + reply[129], 2100);

  ASSERT_EQ(r.channel.QueryProgress(reply), kKnockOk);
  EXPECT_EQ(reply[84], 2);
  EnclosureStatus st;
  ASSERT_TRUE(DecodeProgressReply(reply, st));
  EXPECT_EQ(st.progressPercent(), 42);

  ASSERT_EQ(r.channel.QueryStatus(reply), kKnockOk);
  EXPECT_EQ(reply[80], 2);
}

TEST(KnockCommands, PortMultiplierIdentity) {
  Rig r;
  r.emu->Update([](sim::ControllerModel& m) { m.identity = sim::ControllerModel::Identity::PortMultiplier; });
  uint8_t reply[512];
  ASSERT_EQ(r.channel.Identify(reply), kKnockOk);
  EXPECT_EQ(r.channel.LastChipKind(), ChipKind::PortMultiplier);
}

TEST(KnockCommands, PlainDiskNeverAnswers) {
  Rig r;
  r.emu->Update([](sim::ControllerModel& m) { m.identity = sim::ControllerModel::Identity::None; });
  uint8_t reply[512];
  // A disk with no controller identity never produces a valid reply, so Identify runs out its
  // wait.
  EXPECT_EQ(r.channel.Identify(reply), kKnockNoReply);
}

TEST(KnockCommands, SpiFlashEraseWriteReadBehavesAsNor) {
  Rig r;
  DriveHandle h = r.bus.OpenDrive(2);
  uint8_t a[128], b[128], out[128];
  std::memset(a, 0xF0, sizeof a);
  std::memset(b, 0x3C, sizeof b);
  ASSERT_EQ(r.channel.WriteSpiBlock(h, 0x2080, a), kKnockOk);
  // NOR flash programming can only clear bits: 0xF0 AND 0x3C leaves 0x30, which the read checks.
  ASSERT_EQ(r.channel.WriteSpiBlock(h, 0x2080, b), kKnockOk);  // bits only clear
  ASSERT_EQ(r.channel.ReadSpiBlock(h, 0x2080, out), kKnockOk);
  EXPECT_EQ(out[0], 0x30);
  // Erasing at 0x2000 clears the whole 4 KB sector, including the block at 0x2080 written above.
  ASSERT_EQ(r.channel.EraseSpiBlock(h, 0x2000), kKnockOk);  // the whole 4 KB sector
  ASSERT_EQ(r.channel.ReadSpiBlock(h, 0x2080, out), kKnockOk);
  EXPECT_EQ(out[127], 0xFF);
  // Beyond the flash: the controller refuses.
  r.emu->Update([](sim::ControllerModel& m) { m.SetFlashSize(4096); });
  // With the flash shrunk to 4096 bytes, offset 4096 is one past the end.
  EXPECT_NE(r.channel.ReadSpiBlock(h, 4096, out), kKnockOk);
  r.bus.CloseDrive(h);
}

TEST(KnockCommands, SpiBlockNumberTravelsMsbFirst) {
  Rig r;
  DriveHandle h = r.bus.OpenDrive(2);
  uint8_t out[128];
  r.emu->Update([](sim::ControllerModel& m) { m.SetFlashSize(8u << 20); });
  // Counters are cleared here so that the LBA indexes below count from this read's first knock.
  r.bus.ClearCounters();
  // The block number is the offset divided by 128: 0x123480 >> 7 = 0x2469.
  ASSERT_EQ(r.channel.ReadSpiBlock(h, 0x123480, out), kKnockOk);  // block 0x2469
  const auto lbas = r.ReadLbas();
  EXPECT_EQ(lbas[8], 0x220u);
  EXPECT_EQ(lbas[9], 0x201u);
  // The last two knocks of the second group carry 0x24 and then 0x69, base 0x200 plus each byte,
  // most significant first.
  EXPECT_EQ(lbas[10], 0x224u);
  EXPECT_EQ(lbas[11], 0x269u);
  r.bus.CloseDrive(h);
}

TEST(KnockCommands, DiskIdentifyAndSmartPagesInFourChunks) {
  Rig r;
  r.emu->Update([](sim::ControllerModel& m) {
    m.members[0].model = "HDD ONE MODEL";
    m.members[0].attributes = {{5, 100, 100, 0}, {194, 38, 45, 38}};
    m.members[0].thresholds = {{5, 36}};
  });
  // Port swap clear: HDD1 sits on port 1.
  for (uint8_t feature : {uint8_t(0xEC), uint8_t(0xD0), uint8_t(0xD1)}) {
    uint8_t reply[512], page[512];
    ASSERT_EQ(r.channel.DiskAtaCommand(feature, 1, reply), kKnockOk) << int(feature);
    // Each page comes back as four 128-byte chunks, taken from reply offset 80 and numbered from
    // 1, then stitched into 512 bytes.
    for (uint8_t chunk = 1; chunk <= 4; ++chunk) {
      ASSERT_EQ(r.channel.DiskAtaChunk(feature, 1, chunk, reply), kKnockOk);
      std::memcpy(page + (chunk - 1) * 128, reply + 80, 128);
    }
    if (feature == 0xEC) {
      // IDENTIFY data keeps the model string at byte 54 (word 27), as in the ATA layout.
      EXPECT_EQ(ModelText(page + 54), "HDD ONE MODEL");
    }
    if (feature == 0xD0) {
      EXPECT_EQ(page[2], 5);
      // SMART attribute entries start at byte 2 and are 12 bytes each. Byte 3 of an entry is the
      // current value, so the second entry's value is 38.
      EXPECT_EQ(page[2 + 12 + 0], 194);
      EXPECT_EQ(page[2 + 12 + 3], 38);
    }
    if (feature == 0xD1) {
      // Threshold entries are an id byte followed by the threshold byte, so attribute 5's
      // threshold is at byte 3.
      EXPECT_EQ(page[2 + 1], 36);
    }
  }
  // A chunk without its command is refused.
  uint8_t reply[512];
  // Port 0 never had a 0xD0 command issued, so asking for its chunk is refused.
  EXPECT_NE(r.channel.DiskAtaChunk(0xD0, 0, 1, reply), kKnockOk);
}

TEST(KnockChannelGuard, ACommandStartedInsideAnotherIsRefusedNotInterleaved) {
  Rig r;
  int nested = 0;
  uint8_t nestedResult = 0;
  // The pump runs while the channel waits. Post-increment makes the nested call fire on the fourth
  // invocation, in the middle of QueryStatus.
  r.channel.SetMessagePump([&] {
    if (nested++ == 3) {
      uint8_t inner[512];
      nestedResult = r.channel.QueryProgress(inner);
    }
  });
  uint8_t reply[512];
  EXPECT_EQ(r.channel.QueryStatus(reply), kKnockOk);
  EXPECT_EQ(nestedResult, kKnockChannelBusy);
  // The nested call never knocked, because the emulator rejected no sequences.
  EXPECT_EQ(r.emu->SequencesRejected(), 0u);  // the controller saw one clean sequence
  EXPECT_EQ(reply[80], 2);                     // and the reply is the status reply
}

TEST(Emulator, IgnoresBrokenSequences) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint32_t>&)> spoil;
  };
  const Case cases[] = {
      {"wrong CRC", [](std::vector<uint32_t>& l) { l.back() ^= 1; }},
      {"groups out of order", [](std::vector<uint32_t>& l) { std::swap(l[5], l[9]); }},
      {"missing knock", [](std::vector<uint32_t>& l) { l.erase(l.begin() + 6); }},
  };
  for (const Case& c : cases) {
    Rig r;
    const auto packet = BuildKnockPacket({0x00, 0x04, 0xEF, 0xFF}, {0x17, 0xCF, 0xDF, 0xEF}, nullptr);
    // Replays the packet by hand. The separator rule is copied from the channel: 0x5FFF goes
    // before any knock equal to the previous one, starting with prev = 0.
    auto lbas = KnockSequence(packet);
    c.spoil(lbas);
    DriveHandle h = r.bus.OpenDrive(2);
    uint8_t buf[512];
    uint32_t prev = 0;
    for (uint32_t lba : lbas) {
      if (lba == prev) ReadSectors(r.bus, h, 0x5FFF, 1, buf);
      ReadSectors(r.bus, h, static_cast<int32_t>(lba), 1, buf);
      prev = lba;
    }
    // A single poll of LBA 17 is enough here, because a rejected sequence never produces a reply.
    ReadSectors(r.bus, h, 17, 1, buf);
    EXPECT_FALSE(ValidIdentity(buf)) << c.name;
    // Each broken form (a flipped CRC bit, knocks 5 and 9 swapped across groups, knock 6 dropped)
    // runs no command at all.
    EXPECT_EQ(r.emu->CommandsExecuted(), 0u) << c.name;
    r.bus.CloseDrive(h);
  }
}

TEST(Mailbox, ZeroPayloadSumsToZero) {
  uint8_t sector[512] = {};
  sector[0] = '3';
  sector[1] = 'X';
  sector[2] = 0x24;
  // Bytes 0..3 (signature, opcode and parameter) are outside the sum. An all-zero payload
  // therefore sums to 0, which matches the zeroed sum field, so the sector is valid.
  sector[3] = 0xFF;  // opcode and parameters are not summed
  EXPECT_EQ(MailboxChecksum(sector), 0);
  EXPECT_TRUE(MailboxValid(sector));
}

TEST(Mailbox, CommandsReachTheController) {
  Rig r;
  Mailbox mb(r.bus);
  ASSERT_EQ(mb.ScheduleBackup(2, true, 30), Mailbox::Result::Ok);
  // Byte 5 carries the enable flag and byte 6 the period, which the controller stores as
  // backupPeriod.
  EXPECT_EQ(mb.Sector()[5], 1);
  EXPECT_EQ(mb.Sector()[6], 30);
  auto m = r.emu->Snapshot();
  EXPECT_EQ(m.backupPeriod, 30);
  EXPECT_TRUE(m.optionFlags & 0x04);

  ASSERT_EQ(mb.MediaScan(2, false, 1, 0, 0x0000123456789ABCull), Mailbox::Result::Ok);
  // Payload bytes 7..18 hold the range, and the sum covers them.
  EXPECT_EQ(mb.Sector()[13], 0xBC);
  // The 48-bit end of the range is stored little-endian in bytes 13..18: 0x123456789ABC becomes BC
  // 9A 78 56 34 12.
  EXPECT_EQ(mb.Sector()[18], 0x12);
  EXPECT_TRUE(MailboxValid(mb.Sector().data()));
  m = r.emu->Snapshot();
  EXPECT_TRUE(m.task.running && m.task.scan);
  EXPECT_EQ(m.members[1].state, 1);

  // The next command keeps the payload the previous one left.
  ASSERT_EQ(mb.HybridSetup(2, kSetupPartitionStep, 7), Mailbox::Result::Ok);
  // HybridSetup does not clear the payload bytes it leaves unused, so byte 13 still holds
  // MediaScan's value. The checksum still covers it.
  EXPECT_EQ(mb.Sector()[13], 0xBC);
  EXPECT_EQ(r.emu->Snapshot().mailboxLog.back()[0], MB_HYBRID_SETUP);
  // Only drive 2 is plugged in this rig.
  EXPECT_EQ(mb.MediaScan(5, true, 0, 0, 0), Mailbox::Result::InvalidDrive);
}

TEST(Mailbox, InvalidSectorIsIgnoredByTheController) {
  Rig r;
  uint8_t sector[512] = {'3', 'X', MB_SCHEDULE_BACKUP, 0, 0, 1, 60};
  // The stored sum is left at 0 while the payload now adds up to 1, so the controller must drop
  // the sector.
  sector[100] = 1;  // the sum in 510..511 stays 0: wrong
  // Opened for writing directly, bypassing Mailbox, so the raw sector reaches kMailboxLba as
  // built.
  DriveHandle h = r.bus.OpenDrive(2, OpenMode::ReadWrite);
  ASSERT_TRUE(WriteSectors(r.bus, h, kMailboxLba, 1, sector));
  EXPECT_EQ(r.emu->Snapshot().backupPeriod, 0);
  EXPECT_TRUE(r.emu->Snapshot().mailboxLog.empty());
  r.bus.CloseDrive(h);
}

// Disk-level answers travel through the kernel's outcome, not the reply:
// CHECK CONDITION is a completed command (the controller saw the knock), a
// host time-out a failed one.
TEST(KnockDiskErrors, CheckConditionOnKnockReadsStillDeliversTheCommand) {
  for (uint8_t key : {sim::kSenseMediumError, sim::kSenseAbortedCommand}) {
    Rig r;
    uint8_t reply[512];
    // Every read of the command, its reply polls included, answers CHECK
    // CONDITION with no data: the command went out, but the reply never
    // shows through the zero-filled buffer.
    r.emu->ArmFault(FaultKind::CheckCondition, 1, key);
    // The reply polls also get CHECK CONDITION with no data, so no valid reply is ever seen, even
    // though the command ran once.
    EXPECT_EQ(r.channel.QueryStatus(reply), kKnockNoReply);
    EXPECT_EQ(r.emu->CommandsExecuted(), 1u);
    // At least the 16 knock reads of the command each ended in CHECK CONDITION.
    EXPECT_GE(r.bus.CheckConditions(), 16u);
    // The fault covered that command only.
    EXPECT_EQ(r.channel.QueryStatus(reply), kKnockOk);
    EXPECT_EQ(r.emu->CommandsExecuted(), 2u);
    EXPECT_TRUE(ValidIdentity(reply, nullptr));
  }
}

TEST(KnockDiskErrors, AHostTimeOutFailsTheCommandAndNothingReachesTheController) {
  Rig r;
  uint8_t reply[512];
  // One successful command first, so that CommandsExecuted has a known baseline of 1.
  ASSERT_EQ(r.channel.QueryStatus(reply), kKnockOk);
  r.emu->ArmFault(FaultKind::HostTimeout, 1);
  EXPECT_EQ(r.channel.QueryStatus(reply), kKnockReadFailed);
  EXPECT_EQ(r.bus.HostTimeouts(), 1u);
  // The timed-out knock read never reached the controller, so the count stays at 1.
  EXPECT_EQ(r.emu->CommandsExecuted(), 1u);
  EXPECT_EQ(r.channel.QueryStatus(reply), kKnockOk);
}

TEST(KnockDiskErrors, MailboxWriteUnderCheckConditionIsTakenUnderTimeOutFails) {
  Rig r;
  Mailbox mb(r.bus);
  r.emu->ArmFault(FaultKind::CheckCondition, 1, sim::kSenseMediumError);
  // A CHECK CONDITION on the mailbox write still counts as delivered, and the controller applies
  // the period.
  EXPECT_EQ(mb.ScheduleBackup(2, true, 30), Mailbox::Result::Ok);
  EXPECT_EQ(r.emu->Snapshot().backupPeriod, 30);
  EXPECT_EQ(r.bus.CheckConditions(), 1u);
  r.emu->ArmFault(FaultKind::HostTimeout, 1);
  // A host time-out fails the write, and the earlier period of 30 stays in force.
  EXPECT_EQ(mb.ScheduleBackup(2, true, 45), Mailbox::Result::WriteFailed);
  EXPECT_EQ(r.emu->Snapshot().backupPeriod, 30);
}

// Only the mailbox write opens a disk for writing: the close of such a
// handle is what makes udev probe the disk.
TEST(OpenModes, OnlyTheMailboxWriteOpensForWriting) {
  Rig r;
  uint8_t reply[512];
  ASSERT_EQ(r.channel.Identify(reply), kKnockOk);
  ASSERT_EQ(r.channel.QueryControllerInfo(reply), kKnockOk);
  ASSERT_EQ(r.channel.QueryStatus(reply), kKnockOk);
  ASSERT_EQ(r.channel.DiskAtaCommand(0xD0, 0, reply), kKnockOk);
  EXPECT_EQ(r.bus.WriteOpens(), 0);
  Mailbox mb(r.bus);
  ASSERT_EQ(mb.MediaScan(2, false, 0, 0, 100), Mailbox::Result::Ok);
  // Exactly one write-open, and it comes from the mailbox command.
  EXPECT_EQ(r.bus.WriteOpens(), 1);
  EXPECT_EQ(r.bus.RefusedWrites(), 0);
}
