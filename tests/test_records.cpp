// The status records: reply decoding and the texts the pages, the log and
// the mails print.
#include <gtest/gtest.h>

#include <cstring>

#include "device/records.h"

using namespace zz;

namespace {

// One member block as StatusReply lays it out: the state byte at the block's start, a 40-byte ATA
// model, a 20-byte ATA serial and a six-byte big-endian capacity.
struct Member {
  uint8_t state;
  const char* model;
  const char* serial;
  uint64_t capacity;
};

// Builds a 512-byte status reply with only the mode byte and the two member blocks filled in. All
// other bytes stay zero, so the "EX" signature at reply::kExt is absent unless a test writes it.
std::array<uint8_t, 512> StatusReply(uint8_t mode, Member blockA, Member blockB) {
  std::array<uint8_t, 512> r{};
  r[reply::kMode] = mode;
  for (auto [off, m] : {std::pair{reply::kBlockA, blockA}, std::pair{reply::kBlockB, blockB}}) {
    r[off] = m.state;
    ToAta(r.data() + off + reply::kBlockModel, 40, m.model);
    ToAta(r.data() + off + reply::kBlockSerial, 20, m.serial);
    PutBe(r.data() + off + reply::kBlockCapacity, 6, m.capacity);
  }
  return r;
}

// Byte 49 of the controller info is 0x10 or zero. The port-swap test shows that with 0x10, HDD1 is
// read from block A, and with zero, from block B.
ControllerInfo InfoWithPortSwap(bool swap) {
  ControllerInfo info;
  info.bytes[49] = swap ? 0x10 : 0x00;
  return info;
}

}  // namespace

// The reply byte and the record's mode code differ. Raw 2 decodes to the mirroring name, while
// ModeName(2) on its own gives "NRAID", so the decode translates the byte rather than copying it.
TEST(Records, ModeNamesFromReplyByte80) {
  struct Case { uint8_t raw; const char* name; };
  for (const Case& c : {Case{0, "JBOD"}, Case{1, "Striping(RAID0)"}, Case{2, "Mirroring(RAID1)"},
                        Case{3, "Bypass"}, Case{7, "Bypass"}}) {
    EnclosureStatus st;
    const auto r = StatusReply(c.raw, {0, "A", "1", 1}, {0, "B", "2", 1});
    DecodeStatusReply(r.data(), st, ControllerInfo{}, 0, false, true);
    EXPECT_EQ(ModeName(st.arrayMode()), c.name) << int(c.raw);
  }
  EXPECT_EQ(ModeName(2), "NRAID");
  EXPECT_EQ(ModeName(4), "Undefine");
  EXPECT_EQ(ModeName(63), "Bypass");
}

// Block A holds "AT 84" with 100 sectors and block B holds "AT 160" with 200, so each check shows
// which block each HDD came from. ModelText pads the five-character model to six, which gives "AT
// 84 ".
TEST(Records, PortSwapChoosesTheHdd1Block) {
  const auto r = StatusReply(2, {0, "AT 84", "S84", 100}, {0, "AT 160", "S160", 200});
  for (bool swap : {true, false}) {
    EnclosureStatus st;
    DecodeStatusReply(r.data(), st, InfoWithPortSwap(swap), 0, false);
    EXPECT_EQ(ModelText(st.hdd1Model()), swap ? "AT 84 " : "AT 160");
    EXPECT_EQ(st.hdd1Capacity(), swap ? 100u : 200u);
    EXPECT_EQ(ModelText(st.hdd2Model()), swap ? "AT 160" : "AT 84 ");
  }
}

// With the swap bit clear, HDD1 is block B. HDD2, block A, stays at state 0 while every expected
// flag carries 0x20 on top of HDD1's flag. States 0 and 1 share 0x02, but only 1 sets busy bit
// 0x01.
TEST(Records, MemberStateTable) {
  struct Case { uint8_t state; uint8_t hdd1Flag; uint8_t busy; bool copied; };
  for (const Case& c : {Case{0, 0x02, 0, true}, Case{1, 0x02, 0x01, true}, Case{6, 0x01, 0, true},
                        Case{9, 0x08, 0, true}, Case{5, 0x04, 0, false}, Case{255, 0x04, 0, false}}) {
    EnclosureStatus st;
    // Seen before with an old disk.
    DecodeStatusReply(StatusReply(2, {0, "x", "x", 1}, {0, "OLD", "OLDSERIAL", 7}).data(), st,
                      InfoWithPortSwap(false), 0, false);
    // Only HDD1's block changes between the two decodes: from OLD with 7 sectors to NEW with the
    // case's state.
    const auto r = StatusReply(2, {0, "H2", "S2", 5}, {c.state, "NEW", "NEWSERIAL", 9});
    DecodeStatusReply(r.data(), st, InfoWithPortSwap(false), 0, false);
    EXPECT_EQ(st.memberFlags(), c.hdd1Flag | 0x20) << int(c.state);
    EXPECT_EQ(st.busyFlags(), c.busy) << int(c.state);
    EXPECT_EQ(st.hdd1State(), c.state);
    // The identity is replaced for states 0, 1, 6 and 9, but states 5 and 255 leave OLD in place.
    EXPECT_EQ(ModelText(st.hdd1Model()), c.copied ? "NEW   " : "OLD   ") << int(c.state);
    EXPECT_EQ(SerialText(st.hdd1Serial()).substr(0, 3), c.copied ? "NEW" : "OLD");
  }
}

// Block A is HDD2 here and has state 5. Bytes 78..97 are filled with 'Q' and read back through
// hdd2Serial, which shows whether the decode blanked that serial.
TEST(Records, DiscoveryBlanksAbsentMembersOfANewSlotOnly) {
  const auto r = StatusReply(2, {5, "GONE", "GONE", 1}, {0, "H1", "S1", 3});
  EnclosureStatus fresh;
  std::memset(fresh.bytes.data() + 78, 'Q', 20);
  // With drive 4 and the fifth argument true, the decode stamps the drive number and the 0xA0
  // valid mark, and it blanks the absent HDD2's serial and capacity.
  DecodeStatusReply(r.data(), fresh, InfoWithPortSwap(false), 4, true);
  EXPECT_EQ(fresh.driveNumber(), 4);
  EXPECT_EQ(fresh.validMark(), 0xA0);
  EXPECT_EQ(SerialText(fresh.hdd2Serial()), std::string(20, ' '));
  EXPECT_EQ(fresh.hdd2Capacity(), 0u);

  // The same drive seen again keeps what it had.
  EnclosureStatus known = fresh;
  // The copy already carries the 0xA0 mark from the first decode, and its refilled 'Q' bytes
  // survive the second one.
  std::memset(known.bytes.data() + 78, 'Q', 20);
  DecodeStatusReply(r.data(), known, InfoWithPortSwap(false), 4, true);
  EXPECT_EQ(SerialText(known.hdd2Serial()), std::string(20, 'Q'));
}

// The total is six big-endian bytes and the current value five. 425 * 100 / 1000 gives 42 with the
// fraction dropped. While the running byte is zero, the call returns false and the old 7 % stays.
TEST(Records, ProgressReply) {
  std::array<uint8_t, 512> r{};
  PutBe(r.data() + reply::kProgressTotal, 6, 1000);
  PutBe(r.data() + reply::kProgressCurrent, 5, 425);
  EnclosureStatus st;
  st.setProgressPercent(7);
  EXPECT_FALSE(DecodeProgressReply(r.data(), st));  // not running: unchanged
  EXPECT_EQ(st.progressPercent(), 7);
  r[reply::kProgressRunning] = 2;
  EXPECT_TRUE(DecodeProgressReply(r.data(), st));
  EXPECT_EQ(st.progressPercent(), 42);
  // A controller reporting a zero total gives 0 %, not a crash.
  PutBe(r.data() + reply::kProgressTotal, 6, 0);
  EXPECT_TRUE(DecodeProgressReply(r.data(), st));
  EXPECT_EQ(st.progressPercent(), 0);
}

// Sectors are 512 bytes. 2097151 sectors is 1073741312 bytes, just under 1 GiB, so it prints in MB
// as 1023. 2097152 is exactly 1 GiB and prints 1 GB. 1953525168 sectors is about 931.5 GiB and
// truncates to 931.
TEST(Records, CapacityTexts) {
  struct Case { uint64_t sectors; const char* text; };
  for (const Case& c : {Case{1953525168, "931 GB"}, Case{2097151, "1023 MB"}, Case{2097152, "1 GB"},
                        Case{0, "0 MB"}}) {
    EXPECT_EQ(CapacityText(c.sectors), c.text);
  }
  // The GB figure uses the whole count, while the sector figure keeps only the low 40 bits. (2^40
  // + 5) * 512 bytes is 524288 GiB, yet the sectors print as 5.
  EXPECT_EQ(CapacityWithSectors(1953525168), "931 GB(1953525168 Sectors)");
  // Log lines print the low 40 bits of the count.
  EXPECT_EQ(CapacityWithSectors((1ull << 40) + 5), "524288 GB(5 Sectors)");
}

// The first three bytes at offset 46 print as two hex digits each, and the fourth prints as one
// character after the dot: 0x01 gives 1 and 0x1A gives A. Scan reporting is on for the 100126 and
// 100125 cases. The environment display is on only for 100126 unless the second argument forces
// it.
TEST(Records, FirmwareRevisionTextAndDerivedSettings) {
  struct Case {
    std::array<uint8_t, 4> head;
    const char* text;
    bool scan, env;
  };
  for (const Case& c : {Case{{0x10, 0x01, 0x26, 0x01}, "100126.1", true, true},
                        Case{{0x09, 0x06, 0x18, 0x01}, "090618.1", false, false},
                        Case{{0x01, 0x02, 0x03, 0x04}, "010203.4", false, false},
                        Case{{0x10, 0x01, 0x25, 0x03}, "100125.3", true, false},
                        Case{{0x10, 0x01, 0x26, 0x1A}, "100126.A", true, true}}) {
    ControllerInfo info;
    std::memcpy(info.bytes.data() + 46, c.head.data(), 4);
    const std::string t = FirmwareRevisionText(info);
    EXPECT_EQ(t, c.text);
    EXPECT_EQ(ScanReportingFor(t), c.scan) << t;
    EXPECT_EQ(EnvDisplayFor(t, false), c.env) << t;
    EXPECT_TRUE(EnvDisplayFor(t, true)) << t;
  }
  // Printable text in the same eight bytes is returned as it stands, and FirmwareDate finds no
  // value in it.
  ControllerInfo printable;
  ToAta(printable.bytes.data() + 46, 8, "V1.02.AB");
  EXPECT_EQ(FirmwareRevisionText(printable), "V1.02.AB");
  EXPECT_FALSE(FirmwareDate("V1.02.AB").has_value());
}

// ModelText drops trailing padding but keeps six characters at least. With '\0' padding and the
// second argument true, only "AB" remains. SerialText keeps leading spaces and the full 20 bytes.
TEST(Records, ModelAndSerialTexts) {
  uint8_t field[40];
  ToAta(field, 40, "");
  EXPECT_EQ(ModelText(field), "      ");  // at least six characters are kept
  ToAta(field, 40, "WDC WD20EZRZ");
  EXPECT_EQ(ModelText(field), "WDC WD20EZRZ");
  ToAta(field, 40, "AB", '\0');
  EXPECT_EQ(ModelText(field, true), "AB");
  uint8_t serial[20];
  ToAta(serial, 20, "  SER 1");
  EXPECT_EQ(SerialText(serial), "  SER 1" + std::string(13, ' '));
  EXPECT_EQ(SataSpeedName(0), "1.5G");
  EXPECT_EQ(SataSpeedName(1), "3G");
  EXPECT_EQ(SataSpeedName(2), "6G");
}

// With the last argument false, the capacity is the sum of the six-byte little-endian values at
// record bytes 296 and 342 (500 + 300 = 600). With it true, the capacity comes from info byte 200.
TEST(Records, ConfiguredCapacityAtDiscovery) {
  EnclosureStatus st;
  PutLe(st.bytes.data() + 296, 6, 500);
  PutLe(st.bytes.data() + 342, 6, 300);
  ControllerInfo info;
  PutLe(info.bytes.data() + 200, 6, 123456);
  ConfiguredCapacityAtDiscovery(st, info, false);
  EXPECT_EQ(st.arrayCapacity(), 600u);
  ConfiguredCapacityAtDiscovery(st, info, true);
  EXPECT_EQ(st.arrayCapacity(), 123456u);

  // With record byte 105 at 0x02, the capacity becomes the reply's total, and 976762584 * 100 /
  // 1953525168 is exactly 50. With the byte at zero, the percent is 0.
  std::array<uint8_t, 512> progress{};
  PutBe(progress.data() + reply::kProgressTotal, 6, 1953525168);
  PutBe(progress.data() + reply::kProgressCurrent, 5, 976762584);
  st.bytes[105] = 0x02;
  DecodeProgressAtDiscovery(progress.data(), st);
  EXPECT_EQ(st.arrayCapacity(), 1953525168u);
  EXPECT_EQ(st.progressPercent(), 50);
  st.bytes[105] = 0;
  DecodeProgressAtDiscovery(progress.data(), st);
  EXPECT_EQ(st.progressPercent(), 0);
}

// The fan speed is two big-endian bytes: 0x0834 is 2100. With the first flag false, the
// environment flags are 0xFF and the temperature stays 0.
TEST(Records, Environment) {
  std::array<uint8_t, 512> info{};
  info[reply::kInfoTemperature] = 41;
  info[reply::kInfoFan] = 0x08;
  info[reply::kInfoFan + 1] = 0x34;
  EnclosureStatus st;
  DecodeEnvironment(info.data(), st, true, true);
  EXPECT_EQ(st.temperature(), 41);
  EXPECT_EQ(st.fanRpm(), 0x0834);
  EXPECT_EQ(st.envFlags(), 0xA0);
  EnclosureStatus none;
  DecodeEnvironment(info.data(), none, false, true);
  EXPECT_EQ(none.envFlags(), 0xFF);
  EXPECT_EQ(none.temperature(), 0);
}

TEST(Records, ExtensionAreaFillsTheFieldsNoOtherReplyCarries) {
  auto r = StatusReply(2, {1, "A", "1", 1}, {0, "B", "2", 1});
  EnclosureStatus st;
  st.setEnvFlags(0xA0);
  // Without the signature nothing is taken.
  r[reply::kExtOptionFlags] = 0x03;
  DecodeStatusReply(r.data(), st, ControllerInfo{}, 0, false, true);
  EXPECT_EQ(st.optionFlags(), 0);

  r[reply::kExt] = 'E';
  r[reply::kExt + 1] = 'X';
  r[reply::kExtBusyFlags] = 0x80 | 0x04 | 0x03;  // bits 0..1 come from the states
  r[reply::kExtAlarmSource] = 0x11;
  r[reply::kExtEnvFlags] = 0xA1;
  // One speed per nibble: the low nibble is member 0 (1) and the high nibble is member 1 (2).
  r[reply::kExtSataSpeeds] = 0x21;
  r[reply::kExtBadCount] = 12;
  // Ten little-endian LBAs, 1000..1009, while the count says 12. They form a ring, so index 11
  // lands on slot 1 and gives 1001.
  for (int k = 0; k < 10; ++k) PutLe(r.data() + reply::kExtBadLbas + 4 * k, 4, 1000 + k);
  r[reply::kExtBackupPeriod] = 30;
  DecodeStatusReply(r.data(), st, ControllerInfo{}, 0, false, true);
  // Busy bits 2 and 7 come from the raw 0x87, but bits 0..1 are rebuilt from the states. HDD2 in
  // block A is at state 1, so bit 1 (0x02) is set and bit 0 is clear.
  EXPECT_EQ(st.optionFlags(), 0x03);
  // HDD1 is the block at 160 with the swap bit clear: state 0 there, HDD2 busy.
  EXPECT_EQ(st.busyFlags(), 0x80 | 0x04 | 0x02);
  EXPECT_EQ(st.alarmSource(), 0x11);
  EXPECT_EQ(st.envFlags(), 0xA1);
  EXPECT_EQ(st.memberSataSpeed(0), 1);
  EXPECT_EQ(st.memberSataSpeed(1), 2);
  EXPECT_EQ(st.badSectorCount(), 12);
  EXPECT_EQ(st.badSectorLba(11), 1001u);  // a ring of ten
  EXPECT_EQ(st.backupPeriod(), 30);

  // An enclosure without sensors keeps 0xFF.
  EnclosureStatus noSensors;
  noSensors.setEnvFlags(0xFF);
  DecodeStatusReply(r.data(), noSensors, ControllerInfo{}, 0, false, true);
  EXPECT_EQ(noSensors.envFlags(), 0xFF);
}

// Bytes 236..495 of a real controller's reply are undefined: "EX" there by
// chance must not turn noise into alarms, switches and bad sectors.
TEST(Records, ExtensionAreaIsIgnoredUnlessTheTransportVouchesForIt) {
  // Both block states are 0, so zero busy flags mean nothing was taken from the extension. The
  // bytes after the signature up to 495 are filled with a changing pattern.
  auto r = StatusReply(2, {0, "A", "1", 1}, {0, "B", "2", 1});
  r[reply::kExt] = 'E';
  r[reply::kExt + 1] = 'X';
  for (size_t i = reply::kExt + 2; i < 496; ++i) r[i] = static_cast<uint8_t>(0xA5 + i);
  EnclosureStatus st;
  st.setEnvFlags(0xA0);
  // Without the last argument, the signature is not enough. The same reply decoded with true does
  // take the extension.
  DecodeStatusReply(r.data(), st, ControllerInfo{}, 0, false);
  EXPECT_EQ(st.optionFlags(), 0);
  EXPECT_EQ(st.alarmSource(), 0);
  EXPECT_EQ(st.envFlags(), 0xA0);
  EXPECT_EQ(st.badSectorCount(), 0);
  EXPECT_EQ(st.busyFlags(), 0);
  EXPECT_EQ(st.backupPeriod(), 0);
  DecodeStatusReply(r.data(), st, ControllerInfo{}, 0, false, true);
  EXPECT_NE(st.optionFlags(), 0);
}
