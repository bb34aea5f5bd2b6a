// `--trace-io FILE`: one line per pass-through command, written by a
// decorator around the transport, here over the simulated bus.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <regex>

#include "controller_emulator.h"
#include "device/knock.h"
#include "device/trace_transport.h"
#include "sim_bus.h"

using namespace zz;

namespace {

// Tests a decorator that wraps a transport and writes one text line per command passed through,
// each with a timestamp, command kind, drive, LBA and outcome. TraceRig chains the bus, the
// TraceTransport and a KnockChannel, so every command the channel issues lands in `lines`. A
// controller emulator sits at drive 3, which is the channel's target. The tests check the knock
// reads in order, write and inquiry lines, failure lines, pass-through of device-change notices,
// and that TraceFile appends across openings. Members are declared in dependency order: `trace`
// uses `bus` and `clock`, and `channel` uses `trace`.
struct TraceRig {
  sim::SimBus bus;
  // A fixed wall clock keeps every timestamp the same, so a full line can be rebuilt with
  // FormatTime.
  ManualClock clock{std::chrono::system_clock::time_point{std::chrono::seconds(1700000000)}};
  std::vector<std::string> lines;
  // The sink captures `this`, so the rig must stay where it was built. A copy would keep appending
  // to the original object's vector.
  TraceTransport trace{bus, clock, [this](const std::string& l) { lines.push_back(l); }};
  std::shared_ptr<sim::ControllerEmulator> emu = std::make_shared<sim::ControllerEmulator>();
  KnockChannel channel{trace, clock};

  TraceRig() {
    bus.Plug(3, emu, false);
    channel.SetTargetDrive([] { return uint8_t{3}; });
  }
};

}  // namespace

TEST(CliTraceIo, QueryStatusShowsTheKnockSequenceThenTheReplyPolls) {
  TraceRig rig;
  uint8_t reply[512];
  ASSERT_EQ(rig.channel.QueryStatus(reply), kKnockOk);

  // This is the packet the status query is expected to send. KnockSequence turns it into the 16
  // LBAs that are read one after another.
  const auto packet = BuildKnockPacket({0x00, 0x04, 0xEF, 0xFF}, {kOpStatus, 0xCF, 0xDF, 0xEF}, nullptr);
  std::vector<uint32_t> want = KnockSequence(packet);
  ASSERT_EQ(want.size(), 16u);
  want.push_back(kSeparatorLba);  // the reply wait: 0x5FFF, then 17
  want.push_back(kReplyLba);

  // Each line must be a millisecond timestamp, READ, drive 3, a decimal LBA and ok. Any other line
  // fails the match and is printed.
  const std::regex read(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) READ drive=3 lba=(\d+) ok)");
  std::vector<uint32_t> got;
  for (const std::string& l : rig.lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, read)) << l;
    got.push_back(static_cast<uint32_t>(std::stoul(m[2])));
  }
  ASSERT_GE(got.size(), want.size());
  // Only the first 18 reads are compared: 16 knock reads plus the separator and the reply LBA. Any
  // later reads are further reply polls, and the last of them must be LBA 17.
  EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.begin() + 18), want);
  EXPECT_EQ(got.back(), 17u);
  // The first knock LBA in decimal: 0x43.
  EXPECT_NE(rig.lines[0].find(" READ drive=3 lba=67 ok"), std::string::npos);
  // Every command the bus saw has its line.
  EXPECT_EQ(rig.lines.size(), rig.bus.Sent().size());
}

TEST(CliTraceIo, WriteDataInquiryAndFailures) {
  TraceRig rig;
  {
    ScopedDrive d(rig.trace, 3, OpenMode::ReadWrite);
    ASSERT_TRUE(d.ok());
    uint8_t sector[512];
    for (int i = 0; i < 512; ++i) sector[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(WriteSectors(rig.trace, d.get(), 1000, 1, sector));
    uint8_t inq[36];
    ASSERT_TRUE(InquiryDevice(rig.trace, d.get(), inq));
  }
  // Opening and closing the drive write no line, so only the write and the inquiry appear.
  ASSERT_EQ(rig.lines.size(), 2u);
  std::string hex;
  for (int i = 0; i < 512; ++i) {
    char b[3];
    // `i & 0xFF` matches the uint8_t cast used to fill the sector: for example, 256 gives 00 in
    // both.
    std::snprintf(b, sizeof b, "%02x", i & 0xFF);
    hex += b;
  }
  EXPECT_EQ(rig.lines[0], TraceTransport::FormatTime(rig.clock.WallNow()) + " WRITE drive=3 lba=1000 ok data=" + hex);
  // Offset 23 skips the timestamp, which has the form YYYY-MM-DD HH:MM:SS.mmm (10+1+8+1+3
  // characters), so the compared text starts at the space.
  EXPECT_EQ(rig.lines[1].substr(23), " INQUIRY drive=3 lba=- ok");

  // The drive vanishes: the command fails on the open handle.
  const DriveHandle h = rig.trace.OpenDrive(3);
  ASSERT_NE(h, kInvalidHandle);
  // The drive is unplugged while its handle is still open, so the next read fails on a valid
  // handle.
  rig.bus.Unplug(3, false);
  uint8_t buf[512];
  EXPECT_FALSE(ReadSectors(rig.trace, h, 17, 1, buf));
  rig.trace.CloseDrive(h);
  EXPECT_EQ(rig.lines.back().substr(23), " READ drive=3 lba=17 failed");
  // A handle never opened through the trace.
  EXPECT_FALSE(rig.trace.Execute(12345, MakeRead10(5, 1), buf));
  EXPECT_EQ(rig.lines.back().substr(23), " READ drive=? lba=5 failed (no handle)");
  // An unopenable drive is not a command: no line.
  const size_t n = rig.lines.size();
  // Nothing is plugged at drive 7.
  EXPECT_EQ(rig.trace.OpenDrive(7), kInvalidHandle);
  EXPECT_EQ(rig.lines.size(), n);
}

TEST(CliTraceIo, DeviceChangeNoticesAndQueriesPassThrough) {
  TraceRig rig;
  int notices = 0;
  // This Plug call has no false argument and raises one notice through the trace. The trace
  // forwards both the notice and LogicalDrives unchanged.
  rig.trace.SetDeviceChangeListener([&] { ++notices; });
  rig.bus.Plug(5, std::make_shared<sim::PlainDisk>());
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(rig.trace.LogicalDrives(), rig.bus.LogicalDrives());
}

TEST(CliTraceIo, TraceFileAppendsLines) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("trace.log").toStdString();
  std::string error;
  {
    // The inner scope closes the file, so the second Open must append rather than truncate.
    auto f = TraceFile::Open(path, &error);
    ASSERT_TRUE(f) << error;
    f->Write("one");
  }
  {
    auto f = TraceFile::Open(path, &error);
    ASSERT_TRUE(f);
    TraceRig rig;
    TraceTransport t(rig.bus, rig.clock, f->AsSink());
    ScopedDrive d(t, 3);
    uint8_t buf[512];
    ASSERT_TRUE(ReadSectors(t, d.get(), 42, 1, buf));
  }
  std::ifstream in(path);
  std::string a, b, c;
  std::getline(in, a);
  std::getline(in, b);
  EXPECT_EQ(a, "one");
  EXPECT_NE(b.find(" READ drive=3 lba=42 ok"), std::string::npos);
  // Exactly two lines are expected: the earlier "one" and the single read. Opening and closing the
  // ScopedDrive add nothing.
  EXPECT_FALSE(std::getline(in, c));

  // With the parent folder missing, Open fails, and the error text carries the system's reason.
  EXPECT_FALSE(TraceFile::Open(dir.filePath("no/such/trace.log").toStdString(), &error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}
