// The pass-through layer: the exact command blocks, the selector rule and
// the simulated bus that stands in for real disks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "device/own_writes.h"
#include "device/transport.h"
#include "controller_emulator.h"
#include "sim_bus.h"

using namespace zz;

TEST(Cdb, Read10AtSeparatorLba) {
  const ScsiCommand c = MakeRead10(0x5FFF, 1);
  // The command block is opcode 0x28, then the LBA big-endian in bytes 2 to 5, then the count in
  // byte 8. One sector gives a 512-byte transfer.
  const std::array<uint8_t, 10> want = {0x28, 0, 0, 0, 0x5F, 0xFF, 0, 0, 0x01, 0};
  EXPECT_TRUE(std::equal(want.begin(), want.end(), c.cdb.begin()));
  EXPECT_EQ(c.cdbLength, 10);
  EXPECT_EQ(c.direction, DataDirection::In);
  EXPECT_EQ(c.transferLength, 512u);
  EXPECT_EQ(c.timeoutSeconds, 3000u);
  EXPECT_EQ(c.senseLength, 24);
}

TEST(Cdb, Write10CarriesLbaMsbFirstAndCountInByte8Only) {
  const ScsiCommand c = MakeWrite10(0x01020314, 255);
  // The LBA 0x01020314 is laid out as 01 02 03 14. Byte 7 stays zero, so 255 sectors is written to
  // byte 8 only, and the transfer is 255 × 512 = 130560 bytes.
  const std::array<uint8_t, 10> want = {0x2A, 0, 0x01, 0x02, 0x03, 0x14, 0, 0, 0xFF, 0};
  EXPECT_TRUE(std::equal(want.begin(), want.end(), c.cdb.begin()));
  EXPECT_EQ(c.direction, DataDirection::Out);
  EXPECT_EQ(c.transferLength, 255u * 512u);
  EXPECT_EQ(c.timeoutSeconds, 1000u);
}

TEST(Cdb, InquiryIsSentWithCdbLengthTen) {
  const ScsiCommand c = MakeInquiry();
  // INQUIRY has a 6-byte block in the SCSI standard, but here it is sent in a 10-byte block. The
  // allocation length of 36 is in byte 4.
  const std::array<uint8_t, 10> want = {0x12, 0, 0, 0, 36, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(want.begin(), want.end(), c.cdb.begin()));
  EXPECT_EQ(c.cdbLength, 10);
  EXPECT_EQ(c.transferLength, 36u);
  EXPECT_EQ(c.timeoutSeconds, 200u);
}

TEST(Cdb, NegativeLbaTravelsAsItsTwosComplement) {
  const ScsiCommand c = MakeRead10(-1, 1);
  // -1 becomes 0xFFFFFFFF, so the LBA bytes 2 through 5 are all 0xFF.
  EXPECT_EQ(c.cdb[2], 0xFF);
  EXPECT_EQ(c.cdb[5], 0xFF);
}

TEST(Selector, DriveNumbersAndVolumeLetters) {
  struct Case { uint8_t selector; bool physical; };
  // 0x42 is the code of 'B' yet counts as a physical drive, while 'C' does not. So these cases put
  // the boundary between 0x42 and 0x43.
  for (const Case& c : {Case{0, true}, Case{9, true}, Case{0x42, true}, Case{'C', false},
                        Case{'Z', false}}) {
    EXPECT_EQ(SelectorIsPhysicalDrive(c.selector), c.physical) << int(c.selector);
  }
}

TEST(SimBus, OpensDrivesAndVolumesBySelector) {
  sim::SimBus bus;
  bus.Plug(3, std::make_shared<sim::PlainDisk>(), false);
  bus.AddVolume({'E', 3, kDriveFixed, 1048576, 4096});
  // Nothing is plugged at drive 0, so opening it fails. The same goes for 'F', which has no
  // volume.
  EXPECT_EQ(bus.OpenDrive(0), kInvalidHandle);
  DriveHandle d = bus.OpenDrive(3);
  ASSERT_NE(d, kInvalidHandle);
  DriveHandle v = bus.OpenDrive('E');
  ASSERT_NE(v, kInvalidHandle);
  EXPECT_EQ(bus.OpenDrive('F'), kInvalidHandle);

  VolumeExtent e;
  EXPECT_FALSE(bus.QueryVolumeExtents(d, e));  // a whole disk has no extent
  ASSERT_TRUE(bus.QueryVolumeExtents(v, e));
  EXPECT_EQ(e.diskNumber, 3);
  EXPECT_EQ(e.startingOffset, 1048576u);
  EXPECT_EQ(e.extentLength, 4096u);
  bus.CloseDrive(d);
  bus.CloseDrive(v);
  // Closing both handles must bring the open count back to zero.
  EXPECT_EQ(bus.OpenHandles(), 0);
}

TEST(SimBus, PlainDiskKeepsWhatIsWrittenAndCountsCommands) {
  sim::SimBus bus;
  bus.Plug(0, std::make_shared<sim::PlainDisk>("ABCDEFGH", "IJKLMNOPQRSTUVWX"), false);
  ScopedDrive d(bus, 0, OpenMode::ReadWrite);
  ASSERT_TRUE(d.ok());
  std::array<uint8_t, 512> out{}, in{};
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(WriteSectors(bus, d.get(), 1234, 1, in.data()));
  ASSERT_TRUE(ReadSectors(bus, d.get(), 1234, 1, out.data()));
  EXPECT_EQ(in, out);
  uint8_t inq[36];
  ASSERT_TRUE(InquiryDevice(bus, d.get(), inq));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(inq + 8), 8), "ABCDEFGH");
  EXPECT_EQ(bus.Reads(), 1u);
  EXPECT_EQ(bus.Writes(), 1u);
  EXPECT_EQ(bus.Inquiries(), 1u);
  // Sent keeps the commands in the order they were issued: the write, then the read, then the
  // inquiry.
  const auto sent = bus.Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].command.cdb[0], 0x2A);
  EXPECT_EQ(sent[1].command.cdb[0], 0x28);
}

TEST(SimBus, UnpluggedDriveFailsCommandsOnAnOpenHandleAndRaisesNotice) {
  sim::SimBus bus;
  int notices = 0;
  // The listener is set before Plug, so the plug raises one notice and the unplug raises the
  // other.
  bus.SetDeviceChangeListener([&] { ++notices; });
  bus.Plug(1, std::make_shared<sim::PlainDisk>());
  DriveHandle h = bus.OpenDrive(1);
  bus.Unplug(1);
  uint8_t buf[512];
  // The handle opened before the unplug stays open, but commands on it fail.
  EXPECT_FALSE(ReadSectors(bus, h, 0, 1, buf));
  EXPECT_EQ(bus.OpenDrive(1), kInvalidHandle);
  EXPECT_EQ(notices, 2);
  bus.CloseDrive(h);
}

TEST(Transport, InvalidHandleNeverReachesTheBackend) {
  sim::SimBus bus;
  uint8_t buf[512];
  EXPECT_FALSE(ReadSectors(bus, kInvalidHandle, 0, 1, buf));
  EXPECT_FALSE(WriteSectors(bus, kInvalidHandle, 0, 1, buf));
  EXPECT_FALSE(InquiryDevice(bus, kInvalidHandle, buf));
  // An invalid handle is refused before anything is recorded, so Sent stays empty.
  EXPECT_EQ(bus.Sent().size(), 0u);
}

namespace {
// A disk that answers every command the way it is told to.
struct AnsweringDisk : sim::PlainDisk {
  sim::SimAnswer answer;
  sim::SimAnswer Read(uint32_t lba, uint8_t* out) override {
    // A host timeout returns before the sector is touched. Any other answer first does the
    // transfer and then reports.
    if (answer.kind == sim::SimAnswer::HostTimeout) return answer;
    PlainDisk::ReadSector(lba, out);
    return answer;
  }
  sim::SimAnswer Write(uint32_t lba, const uint8_t* in) override {
    if (answer.kind == sim::SimAnswer::HostTimeout) return answer;
    PlainDisk::WriteSector(lba, in);
    return answer;
  }
};
}  // namespace

TEST(SimBus, DeviceErrorsAreDoneWithZeroedDataHostTimeOutsFailAndLeaveTheBuffer) {
  sim::SimBus bus;
  auto disk = std::make_shared<AnsweringDisk>();
  bus.Plug(0, disk, false);
  ScopedDrive d(bus, 0, OpenMode::ReadWrite);
  std::array<uint8_t, 512> data{};
  data.fill(0x5A);
  ASSERT_TRUE(WriteSectors(bus, d.get(), 7, 1, data.data()));

  std::array<uint8_t, 512> buf{};
  for (uint8_t key : {sim::kSenseMediumError, sim::kSenseAbortedCommand}) {
    disk->answer = {sim::SimAnswer::CheckCondition, key};
    buf.fill(0xEE);
    // A check condition with either sense key counts as done, but the read buffer comes back
    // zeroed rather than holding the stored 0x5A. Two keys, each with one read and one write, give
    // 4 check conditions.
    EXPECT_TRUE(ReadSectors(bus, d.get(), 7, 1, buf.data()));
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(WriteSectors(bus, d.get(), 8, 1, data.data()));
  }
  EXPECT_EQ(bus.CheckConditions(), 4u);

  disk->answer = {sim::SimAnswer::HostTimeout};
  buf.fill(0xEE);
  // A host timeout fails and leaves the 0xEE fill in the buffer untouched. The read and the write
  // together count 2 timeouts.
  EXPECT_FALSE(ReadSectors(bus, d.get(), 7, 1, buf.data()));
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0xEE; }));
  EXPECT_FALSE(WriteSectors(bus, d.get(), 9, 1, data.data()));
  EXPECT_EQ(bus.HostTimeouts(), 2u);
}

TEST(SimBus, AHandleOpenedReadOnlyReadsButCannotWrite) {
  sim::SimBus bus;
  bus.Plug(0, std::make_shared<sim::PlainDisk>(), false);
  std::array<uint8_t, 512> buf{};
  {
    // ScopedDrive without a mode opens the drive for reading only. The refused write is counted
    // and no write-mode open is recorded.
    ScopedDrive reader(bus, 0);
    EXPECT_TRUE(ReadSectors(bus, reader.get(), 0, 1, buf.data()));
    EXPECT_TRUE(InquiryDevice(bus, reader.get(), buf.data()));
    EXPECT_FALSE(WriteSectors(bus, reader.get(), 0, 1, buf.data()));
  }
  EXPECT_EQ(bus.RefusedWrites(), 1);
  EXPECT_EQ(bus.WriteOpens(), 0);
  ScopedDrive writer(bus, 0, OpenMode::ReadWrite);
  EXPECT_TRUE(WriteSectors(bus, writer.get(), 0, 1, buf.data()));
  EXPECT_EQ(bus.WriteOpens(), 1);
}

TEST(DeviceChangeFilter, ChangesCountExceptTheEchoOfOurOwnWrite) {
  OwnWriteCloses own;
  // Closing /dev/sdb at time 10000 starts its echo window. The rows with 10300 need that window to
  // be longer than 300.
  own.Closed("/dev/sdb", 10000);
  struct Row {
    const char* action;
    const char* node;
    uint64_t at;
    bool counts;
  };
  const Row rows[] = {
      {"add", "/dev/sdc", 10001, true},
      {"remove", "/dev/sdb", 10001, true},  // a removal is never an echo
      {"change", "/dev/sdb", 10200, false},
      {"change", "/dev/sdb1", 10300, false},  // its partitions echo too
      {"change", "/dev/sdc", 10300, true},    // another disk's change is real
      {"change", "/dev/sdba", 10300, true},
      {"change", "/dev/sdb", 10000 + OwnWriteCloses::kEchoWindowMs + 1, true},  // too late
      {"bind", "/dev/sdc", 10001, false},
      {"unbind", "/dev/sdc", 10001, false},
  };
  // Add and remove always count, and bind and unbind never do. A change on sdb or one of its
  // partitions within the window is an echo. sdba is a different disk even though its name begins
  // with "sdb".
  for (const Row& r : rows)
    EXPECT_EQ(CountsAsDeviceChange(r.action, r.node, own, r.at), r.counts) << r.action << " " << r.node << " " << r.at;
  // DiskOf drops the /dev/ prefix and the trailing partition digits, so sdab12 becomes sdab.
  EXPECT_EQ(OwnWriteCloses::DiskOf("/dev/sdab12"), "sdab");
  EXPECT_EQ(OwnWriteCloses::DiskOf("sdc"), "sdc");
}
