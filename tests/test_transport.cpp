// The pass-through layer: the exact command blocks, the selector rule and
// the simulated bus that stands in for real disks.
#include <gtest/gtest.h>

#include <array>

#include "device/sg_transport.h"
#include "device/transport.h"
#include "sim_bus.h"

using namespace zz;

TEST(Cdb, Read10AtSeparatorLba) {
  const ScsiCommand c = MakeRead10(0x5FFF, 1);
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
  const std::array<uint8_t, 10> want = {0x2A, 0, 0x01, 0x02, 0x03, 0x14, 0, 0, 0xFF, 0};
  EXPECT_TRUE(std::equal(want.begin(), want.end(), c.cdb.begin()));
  EXPECT_EQ(c.direction, DataDirection::Out);
  EXPECT_EQ(c.transferLength, 255u * 512u);
  EXPECT_EQ(c.timeoutSeconds, 1000u);
}

TEST(Cdb, InquiryIsSentWithCdbLengthTen) {
  const ScsiCommand c = MakeInquiry();
  const std::array<uint8_t, 10> want = {0x12, 0, 0, 0, 36, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(want.begin(), want.end(), c.cdb.begin()));
  EXPECT_EQ(c.cdbLength, 10);
  EXPECT_EQ(c.transferLength, 36u);
  EXPECT_EQ(c.timeoutSeconds, 200u);
}

TEST(Cdb, NegativeLbaTravelsAsItsTwosComplement) {
  const ScsiCommand c = MakeRead10(-1, 1);
  EXPECT_EQ(c.cdb[2], 0xFF);
  EXPECT_EQ(c.cdb[5], 0xFF);
}

TEST(Selector, DriveNumbersAndVolumeLetters) {
  struct Case { uint8_t selector; bool physical; };
  for (const Case& c : {Case{0, true}, Case{9, true}, Case{0x42, true}, Case{'C', false},
                        Case{'Z', false}}) {
    EXPECT_EQ(SelectorIsPhysicalDrive(c.selector), c.physical) << int(c.selector);
  }
}

TEST(SimBus, OpensDrivesAndVolumesBySelector) {
  sim::SimBus bus;
  bus.Plug(3, std::make_shared<sim::PlainDisk>(), false);
  bus.AddVolume({'E', 3, kDriveFixed, 1048576, 4096});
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
  EXPECT_EQ(bus.OpenHandles(), 0);
}

TEST(SimBus, PlainDiskKeepsWhatIsWrittenAndCountsCommands) {
  sim::SimBus bus;
  bus.Plug(0, std::make_shared<sim::PlainDisk>("ABCDEFGH", "IJKLMNOPQRSTUVWX"), false);
  ScopedDrive d(bus, 0);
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
  const auto sent = bus.Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].command.cdb[0], 0x2A);
  EXPECT_EQ(sent[1].command.cdb[0], 0x28);
}

TEST(SimBus, UnpluggedDriveFailsCommandsOnAnOpenHandleAndRaisesNotice) {
  sim::SimBus bus;
  int notices = 0;
  bus.SetDeviceChangeListener([&] { ++notices; });
  bus.Plug(1, std::make_shared<sim::PlainDisk>());
  DriveHandle h = bus.OpenDrive(1);
  bus.Unplug(1);
  uint8_t buf[512];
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
  EXPECT_EQ(bus.Sent().size(), 0u);
}

TEST(SgTransport, PhysicalDriveNumbersFollowDiskNameOrder) {
  const auto order = SgTransport::DriveOrder({"sdaa", "sdb", "nvme0n1", "sda1", "sdz", "sda", "loop0", "sr0"});
  EXPECT_EQ(order, (std::vector<std::string>{"sda", "sdb", "sdz", "sdaa"}));
}
