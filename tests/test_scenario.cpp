// Scenario files: loading, installing on the simulated bus, the timeline,
// refusal of malformed files and the built-in demo.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "device/clock.h"
#include "device/knock.h"
#include "device/records.h"
#include "scenario.h"

using zz::sim::ControllerModel;
using zz::sim::Scenario;
using zz::sim::SimBus;

namespace {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary directory, removed afterwards.
class TempDir {
 public:
  // mkdtemp replaces the XXXXXX in place, so the pattern is passed as writable data and becomes
  // the folder's path. A failure throws, so no test runs without its folder.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zz_scenario_XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // The error_code overload keeps remove_all from throwing out of the destructor.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // Writes the text byte for byte in binary mode, truncating any earlier file of that name, and
  // returns the full path for loading and for matching messages.
  std::string Write(const std::string& name, const std::string& text) const {
    const fs::path p = path_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Reads a whole file as bytes through the stream buffer, for comparing files with built-in texts.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sends real controller commands over the bus, as the program does.
struct Channel {
  // clock is declared before knock, so it is constructed first and is ready when knock's
  // constructor receives it. Swapping the two members would hand knock an unbuilt clock.
  explicit Channel(SimBus& bus) : knock(bus, clock) {}
  // Each query first points the channel at one drive through a callback returning the captured
  // number. It then returns the channel's status code, kKnockOk on success.
  uint8_t Status(uint8_t drive, uint8_t* reply) {
    knock.SetTargetDrive([drive] { return drive; });
    return knock.QueryStatus(reply);
  }
  uint8_t Info(uint8_t drive, uint8_t* reply) {
    knock.SetTargetDrive([drive] { return drive; });
    return knock.QueryControllerInfo(reply);
  }
  uint8_t Progress(uint8_t drive, uint8_t* reply) {
    knock.SetTargetDrive([drive] { return drive; });
    return knock.QueryProgress(reply);
  }
  zz::ManualClock clock;
  zz::KnockChannel knock;
};

// Truncated percent from a raw progress reply: 425 of 1000 gives 42. A zero total gives -1, so a
// check can tell it apart from a real 0 %.
int ProgressPercent(const uint8_t* reply) {
  const uint64_t total = zz::GetBe(reply + zz::reply::kProgressTotal, 6);
  const uint64_t current = zz::GetBe(reply + zz::reply::kProgressCurrent, 5);
  return total ? static_cast<int>(current * 100 / total) : -1;
}

// Members with an attribute at or below its threshold.
int AttributesOnAlert(const zz::sim::MemberDisk& d) {
  int n = 0;
  for (const auto& a : d.attributes)
    for (const auto& [id, thr] : d.thresholds)
      if (id == a.id && thr > 0 && a.value <= thr) ++n;
  return n;
}

// Three enclosures: drive 1 with identity raid, drive 3 a port multiplier, and drive 0 a plain
// disk that starts unplugged. "at" is in seconds, so 5.5 falls due at 5500 ms, and the last entry
// is the first one due. Members are numbered 1 and 2 here but are indices 0 and 1 in the model, so
// progress member 1 becomes task.member 0.
constexpr const char kRoundTrip[] = R"({
  "description": "every key once",
  "enclosures": [
    {"drive": 1, "identity": "raid", "firmware": "1001260127700000", "model": "Lab Bay",
     "inquiryVendor": "LABVEND", "inquiryProduct": "LAB PRODUCT 16CH",
     "sensors": {"temperature": 41, "fan": 1850}, "spiType": 66, "flashSize": 524288,
     "mode": 2, "capacity": 976773168, "optionFlags": 3, "alarmSource": 17, "envFlags": 160,
     "backupPeriod": 30, "replyDelayPolls": 2, "volumes": ["E", "H"], "comment": "the mirror",
     "members": [
       {"state": 0, "model": "LAB DISK ONE", "serial": "S1", "capacity": 976773168, "sataSpeed": 1,
        "smart": {"attributes": [[5, 30, 28, 1488], [194, 40, 50, 40]],
                  "thresholds": [[5, 36], [194, 0]]}},
       {"state": 9, "model": "LAB DISK TWO", "serial": "S2", "capacity": 976773100, "sataSpeed": 2}
     ]},
    {"drive": 3, "identity": "portmultiplier", "firmware": "0906180aBCdef012", "model": null,
     "sensors": null, "volumes": ["F"], "badSectors": [7], "badMember": 2,
     "progress": {"member": 1, "scan": true, "percent": 5}},
    {"drive": 0, "identity": "none", "plugged": false, "inquiryVendor": "ATA",
     "inquiryProduct": "Plain", "volumes": ["D"]}
  ],
  "timeline": [
    {"at": 25, "drive": 1, "member": 2, "state": 255},
    {"at": 40, "drive": 1, "progress": {"member": 2, "scan": true, "percent": 10}},
    {"at": 55, "drive": 1, "progress": null},
    {"at": 60, "drive": 1, "envFlags": 161, "alarmSource": 16},
    {"at": 62, "drive": 1, "badSectors": [1234, 5678], "badMember": 1},
    {"at": 63, "drive": 1, "temperature": 55, "fan": 900},
    {"at": 64, "drive": 1, "mode": 1, "optionFlags": 0, "backupPeriod": 10},
    {"at": 70, "drive": 1, "unplug": true},
    {"at": 80, "drive": 1, "plug": true},
    {"at": 85, "drive": 1, "fault": {"kind": "noReply", "commands": 1}},
    {"at": 90, "drive": 0, "plug": true, "comment": "a plain disk arrives"},
    {"at": 5.5, "drive": 3, "member": 1, "serial": "NEWSERIAL",
     "smart": {"attributes": [[9, 99, 99, 12]]}}
  ]
})";

// Loads kRoundTrip through a real file, so the file path of LoadFile is exercised as well as
// parsing.
class ScenarioRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    const std::string path = dir.Write("lab.json", kRoundTrip);
    auto loaded = Scenario::LoadFile(path, &error);
    ASSERT_TRUE(loaded) << error;
    scenario = std::move(*loaded);
    // The counter is attached before Install so that any notice Install raised would be counted;
    // the first test expects none.
    bus.SetDeviceChangeListener([this] { ++notices; });
    scenario.Install(bus);
  }
  // Snapshot returns a ControllerModel by value, so each check sees the state as of the call.
  ControllerModel Model(int drive) { return scenario.Enclosure(drive)->Snapshot(); }

  TempDir dir;
  Scenario scenario;
  SimBus bus;
  int notices = 0;
};

// Drives come back in file order and logical drives sorted by letter: E and H from drive 1, F from
// drive 3, and no D while drive 0 is unplugged.
TEST_F(ScenarioRoundTrip, InstallBuildsTheEnclosuresAsWritten) {
  EXPECT_EQ(scenario.Drives(), (std::vector<int>{1, 3, 0}));
  EXPECT_EQ(scenario.Enclosure(2), nullptr);
  EXPECT_EQ(notices, 0) << "installing must not raise a device-change notice";
  EXPECT_EQ(bus.Drive(1), scenario.Enclosure(1));
  EXPECT_EQ(bus.Drive(3), scenario.Enclosure(3));
  EXPECT_EQ(bus.Drive(0), nullptr) << "\"plugged\": false keeps the drive off the bus";
  ASSERT_NE(scenario.Enclosure(0), nullptr);
  EXPECT_EQ(bus.LogicalDrives(), (std::vector<char>{'E', 'F', 'H'}));

  const ControllerModel a = Model(1);
  EXPECT_EQ(a.identity, ControllerModel::Identity::Raid);
  // The 16 hex digits become eight bytes, two digits each, in order; upper and lower case are both
  // accepted, as drive 3's text shows.
  EXPECT_EQ(a.firmware, (std::array<uint8_t, 8>{0x10, 0x01, 0x26, 0x01, 0x27, 0x70, 0x00, 0x00}));
  EXPECT_EQ(a.model, "Lab Bay");
  EXPECT_EQ(a.inquiryVendor, "LABVEND");
  EXPECT_EQ(a.inquiryProduct, "LAB PRODUCT 16CH");
  EXPECT_TRUE(a.sensors);
  EXPECT_EQ(a.temperature, 41);
  EXPECT_EQ(a.fanRpm, 1850);
  EXPECT_EQ(a.flash.size(), 524288u);
  // spiType is stored in the flash image at offset 0x95.
  EXPECT_EQ(a.flash[0x95], 66);
  EXPECT_EQ(a.modeRaw, 2);
  EXPECT_EQ(a.capacity, 976773168u);
  EXPECT_EQ(a.optionFlags, 3);
  EXPECT_EQ(a.alarmSource, 17);
  EXPECT_EQ(a.envFlags, 160);
  EXPECT_EQ(a.backupPeriod, 30);
  EXPECT_EQ(a.replyDelayPolls, 2);
  // Drive 1 has no progress key, so no task runs there.
  EXPECT_FALSE(a.task.running);
  EXPECT_EQ(a.members[0].state, 0);
  EXPECT_EQ(a.members[0].model, "LAB DISK ONE");
  EXPECT_EQ(a.members[0].serial, "S1");
  EXPECT_EQ(a.members[0].capacity, 976773168u);
  EXPECT_EQ(a.members[0].sataSpeed, 1);
  ASSERT_EQ(a.members[0].attributes.size(), 2u);
  EXPECT_EQ(a.members[0].attributes[0].id, 5);
  EXPECT_EQ(a.members[0].attributes[0].value, 30);
  EXPECT_EQ(a.members[0].attributes[0].worst, 28);
  EXPECT_EQ(a.members[0].attributes[0].raw, 1488u);
  EXPECT_EQ(a.members[0].thresholds, (std::vector<std::pair<uint8_t, uint8_t>>{{5, 36}, {194, 0}}));
  EXPECT_EQ(a.members[1].state, 9);
  EXPECT_EQ(a.members[1].model, "LAB DISK TWO");
  EXPECT_EQ(a.members[1].serial, "S2");
  EXPECT_EQ(a.members[1].capacity, 976773100u);
  EXPECT_EQ(a.members[1].sataSpeed, 2);
  EXPECT_TRUE(a.members[1].attributes.empty());

  const ControllerModel b = Model(3);
  EXPECT_EQ(b.identity, ControllerModel::Identity::PortMultiplier);
  EXPECT_EQ(b.firmware, (std::array<uint8_t, 8>{0x09, 0x06, 0x18, 0x0A, 0xBC, 0xDE, 0xF0, 0x12}));
  EXPECT_TRUE(b.model.empty()) << "a null model leaves the controller without one";
  EXPECT_FALSE(b.sensors);
  EXPECT_EQ(b.badSectors, std::vector<uint32_t>{7});
  // badMember 2 sets bit 0x08 of busyExtra; the timeline's badMember 1 later gives 0x04 instead.
  EXPECT_EQ(b.busyExtra & 0x0C, 0x08);
  EXPECT_TRUE(b.task.running);
  EXPECT_EQ(b.task.member, 0);
  EXPECT_TRUE(b.task.scan);
  EXPECT_EQ(b.task.percent, 5);
  EXPECT_EQ(b.members[0].state, 1) << "a running task makes its member busy";

  EXPECT_EQ(Model(0).identity, ControllerModel::Identity::None);
}

// The info reply's capacity is six little-endian bytes, unlike the big-endian progress fields
// ProgressPercent reads. The status reply carries the extension, whose speed byte packs member
// speeds 1 and 2 into 0x21.
TEST_F(ScenarioRoundTrip, InstalledEnclosuresAnswerOnTheBus) {
  Channel ch(bus);
  std::array<uint8_t, 512> r{};
  ASSERT_EQ(ch.Info(1, r.data()), zz::kKnockOk);
  EXPECT_EQ(zz::FromAta(r.data() + zz::reply::kInfoModel, 7), "Lab Bay");
  EXPECT_EQ(r[zz::reply::kInfoTemperature], 41);
  EXPECT_EQ(zz::GetLe(r.data() + zz::reply::kInfoCapacity, 6), 976773168u);

  ASSERT_EQ(ch.Status(1, r.data()), zz::kKnockOk);
  EXPECT_EQ(r[zz::reply::kMode], 2);
  EXPECT_EQ(r[zz::reply::kExtOptionFlags], 3);
  EXPECT_EQ(r[zz::reply::kExtSataSpeeds], 0x21);

  // Drive 3's starting progress shows in the reply as running byte 2 and 5 % of the total.
  ASSERT_EQ(ch.Progress(3, r.data()), zz::kKnockOk);
  EXPECT_EQ(r[zz::reply::kProgressRunning], 2);
  EXPECT_EQ(ProgressPercent(r.data()), 5);

  // The plain disk is off the bus until the timeline plugs it.
  EXPECT_NE(ch.Status(0, r.data()), zz::kKnockOk);
}

// Times are absolute milliseconds from the start, and Apply returns how many entries fell due
// since earlier calls. Each entry applies once, so a second call at 25000 finds nothing, and an
// entry is due at exactly its time, as 24999 against 25000 shows. The applied counts add up to all
// 12 entries.
TEST_F(ScenarioRoundTrip, TimelineAppliesEachEntryOnceAtItsTime) {
  Channel ch(bus);
  std::array<uint8_t, 512> r{};
  struct Step {
    uint64_t ms;
    int applied;
    std::function<void()> check;
  };
  const std::vector<Step> steps = {
      {0, 0, [&] { EXPECT_EQ(Model(1).members[1].state, 9); }},
      {5499, 0, [&] { EXPECT_EQ(Model(3).members[0].serial, zz::sim::MemberDisk{}.serial); }},
      // The last entry of the file is the first one due.
      {5500, 1, [&] {
         const auto m = Model(3);
         EXPECT_EQ(m.members[0].serial, "NEWSERIAL");
         ASSERT_EQ(m.members[0].attributes.size(), 1u);
         EXPECT_EQ(m.members[0].attributes[0].id, 9);
         EXPECT_EQ(m.members[0].state, 1) << "keys not given stay as they were";
       }},
      {24999, 0, [&] { EXPECT_EQ(Model(1).members[1].state, 9); }},
      {25000, 1, [&] { EXPECT_EQ(Model(1).members[1].state, 255); }},
      {25000, 0, [&] { EXPECT_EQ(Model(1).members[1].state, 255); }},
      {40000, 1, [&] {
         // Progress for member 2 starts a scan at index 1 and makes that member busy, and the
         // progress reply reports 10 %.
         const auto m = Model(1);
         EXPECT_TRUE(m.task.running);
         EXPECT_EQ(m.task.member, 1);
         EXPECT_TRUE(m.task.scan);
         EXPECT_EQ(m.members[1].state, 1);
         ASSERT_EQ(ch.Progress(1, r.data()), zz::kKnockOk);
         EXPECT_EQ(ProgressPercent(r.data()), 10);
       }},
      {55000, 1, [&] {
         // Ending the task returns member 2 to state 0, even though the 25 s entry had set it to
         // 255.
         const auto m = Model(1);
         EXPECT_FALSE(m.task.running);
         EXPECT_EQ(m.members[1].state, 0) << "the busy member is present again";
         ASSERT_EQ(ch.Progress(1, r.data()), zz::kKnockOk);
         EXPECT_EQ(r[zz::reply::kProgressRunning], 0);
       }},
      // Four entries fall due at once.
      {64000, 4, [&] {
         // These are the entries at 60, 62, 63 and 64 s. In the status reply, the bad sectors
         // appear as a count and as little-endian LBAs, the second one at byte 4.
         const auto m = Model(1);
         EXPECT_EQ(m.envFlags, 161);
         EXPECT_EQ(m.alarmSource, 16);
         EXPECT_EQ(m.badSectors, (std::vector<uint32_t>{1234, 5678}));
         EXPECT_EQ(m.busyExtra & 0x0C, 0x04);
         EXPECT_EQ(m.temperature, 55);
         EXPECT_EQ(m.fanRpm, 900);
         EXPECT_EQ(m.modeRaw, 1);
         EXPECT_EQ(m.optionFlags, 0);
         EXPECT_EQ(m.backupPeriod, 10);
         ASSERT_EQ(ch.Status(1, r.data()), zz::kKnockOk);
         EXPECT_EQ(r[zz::reply::kExtBadCount], 2);
         EXPECT_EQ(zz::GetLe(r.data() + zz::reply::kExtBadLbas + 4, 4), 5678u);
       }},
      {70000, 1, [&] {
         // Unplugging raises one notice and takes drive 1's volumes E and H off the bus, and the
         // drive can no longer be opened.
         EXPECT_EQ(bus.Drive(1), nullptr);
         EXPECT_EQ(notices, 1);
         EXPECT_EQ(bus.LogicalDrives(), std::vector<char>{'F'});
         EXPECT_EQ(bus.DriveType('E'), zz::kDriveUnknown) << "its volumes leave with it";
         EXPECT_EQ(bus.OpenDrive(1), zz::kInvalidHandle);
       }},
      {80000, 1, [&] {
         EXPECT_EQ(bus.Drive(1), scenario.Enclosure(1)) << "the same enclosure comes back";
         EXPECT_EQ(notices, 2);
         EXPECT_EQ(bus.LogicalDrives(), (std::vector<char>{'E', 'F', 'H'}));
         EXPECT_EQ(Model(1).temperature, 55) << "it keeps its state while unplugged";
       }},
      {85000, 1, [&] {
         EXPECT_EQ(ch.Status(1, r.data()), zz::kKnockNoReply);
         EXPECT_EQ(ch.Status(1, r.data()), zz::kKnockOk) << "the fault covers one command";
       }},
      {90000, 1, [&] {
         // Drive 0 was installed unplugged and arrives here for the first time, adding D and the
         // third notice.
         EXPECT_EQ(bus.Drive(0), scenario.Enclosure(0));
         EXPECT_EQ(notices, 3);
         EXPECT_EQ(bus.LogicalDrives(), (std::vector<char>{'D', 'E', 'F', 'H'}));
       }},
      {1000000000, 0, [&] { EXPECT_EQ(notices, 3); }},
  };
  // Every timeline entry in kRoundTrip is pending before the first Apply.
  size_t pending = scenario.PendingEntries();
  EXPECT_EQ(pending, 12u);
  for (const Step& s : steps) {
    SCOPED_TRACE("at " + std::to_string(s.ms) + " ms");
    EXPECT_EQ(scenario.Apply(bus, s.ms), s.applied);
    pending -= s.applied;
    EXPECT_EQ(scenario.PendingEntries(), pending);
    s.check();
  }
  EXPECT_EQ(pending, 0u);
}

TEST(ScenarioTimeline, EntriesDueTogetherApplyInFileOrder) {
  // Both entries are due at 20 s; the later one in the file wins.
  const char* json = R"({"enclosures": [{"drive": 4}], "timeline": [
      {"at": 20, "drive": 4, "member": 1, "state": 6},
      {"at": 10, "drive": 4, "member": 1, "state": 9}]})";
  std::string error;
  auto s = Scenario::LoadText(json, "order.json", &error);
  ASSERT_TRUE(s) << error;
  SimBus bus;
  s->Install(bus);
  // The 10 s entry is written second. By 20 s both are due and apply in file order, so its state 9
  // is left, not the 20 s entry's 6.
  EXPECT_EQ(s->Apply(bus, 20000), 2);
  EXPECT_EQ(s->Enclosure(4)->Snapshot().members[0].state, 9);
}

TEST(ScenarioTimeline, ProgressMovesBetweenMembersAndFaultsReachTheChannel) {
  const char* json = R"({"enclosures": [{"drive": 2, "progress": {"member": 1, "percent": 30}}],
    "timeline": [
      {"at": 1, "drive": 2, "progress": {"member": 2, "percent": 60}},
      {"at": 2, "drive": 2, "fault": {"kind": "status", "status": 16, "commands": 2}},
      {"at": 3, "drive": 2, "fault": {"kind": "readError"}},
      {"at": 4, "drive": 2, "fault": {"kind": "replyReadError"}},
      {"at": 5, "drive": 2, "fault": {"kind": "badIdentity"}}]})";
  std::string error;
  auto s = Scenario::LoadText(json, "moves.json", &error);
  ASSERT_TRUE(s) << error;
  SimBus bus;
  s->Install(bus);
  // Enclosure hands out a shared pointer to the live emulator, so snapshots taken after Apply show
  // the changes.
  auto emu = s->Enclosure(2);
  EXPECT_EQ(emu->Snapshot().members[0].state, 1);

  // Moving the task to member 2 frees member 1 and makes member 2 busy. scan, not given, is false.
  ASSERT_EQ(s->Apply(bus, 1000), 1);
  auto m = emu->Snapshot();
  EXPECT_EQ(m.members[0].state, 0) << "the member that was busy before is present again";
  EXPECT_EQ(m.members[1].state, 1);
  EXPECT_EQ(m.task.member, 1);
  EXPECT_FALSE(m.task.scan);

  Channel ch(bus);
  std::array<uint8_t, 512> r{};
  struct Case {
    uint64_t ms;
    uint8_t expected;
    int times;  // commands the fault covers
  };
  // Each fault kind maps to one channel status. status gives MapDeviceStatus(16) for two commands,
  // readError and replyReadError give their own read failures, and badIdentity looks like a
  // missing reply. A fault without commands covers one.
  const Case cases[] = {
      {2000, zz::MapDeviceStatus(16), 2},
      {3000, zz::kKnockReadFailed, 1},
      {4000, zz::kKnockReplyReadFailed, 1},
      {5000, zz::kKnockNoReply, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    ASSERT_EQ(s->Apply(bus, c.ms), 1);
    // Every covered command fails the same way and the next one succeeds, so the fault counts down
    // per command.
    for (int i = 0; i < c.times; ++i) EXPECT_EQ(ch.Status(2, r.data()), c.expected);
    EXPECT_EQ(ch.Status(2, r.data()), zz::kKnockOk);
  }
}

// Disk-level faults: CHECK CONDITION counts as done (the knock reaches the
// controller, the zero-filled reply polls never show a reply), a host
// time-out as failed.
TEST(ScenarioTimeline, DiskErrorsAndHostTimeOutsReachTheChannel) {
  const char* json = R"({"enclosures": [{"drive": 3}],
    "timeline": [
      {"at": 1, "drive": 3, "fault": {"kind": "checkCondition", "commands": 2}},
      {"at": 2, "drive": 3, "fault": {"kind": "checkCondition", "sense": "abortedCommand"}},
      {"at": 3, "drive": 3, "fault": {"kind": "hostTimeout", "commands": 2}}]})";
  std::string error;
  auto s = Scenario::LoadText(json, "disk.json", &error);
  ASSERT_TRUE(s) << error;
  SimBus bus;
  s->Install(bus);
  auto emu = s->Enclosure(3);
  Channel ch(bus);
  std::array<uint8_t, 512> r{};
  struct Case {
    uint64_t ms;
    uint8_t expected;
    int times;
    bool executed;  // the controller ran the command
  };
  const Case cases[] = {
      {1000, zz::kKnockNoReply, 2, true},
      {2000, zz::kKnockNoReply, 1, true},
      {3000, zz::kKnockReadFailed, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    ASSERT_EQ(s->Apply(bus, c.ms), 1);
    for (int i = 0; i < c.times; ++i) {
      // Comparing CommandsExecuted before and after each query shows whether the controller ran
      // it: it does under checkCondition but not under hostTimeout.
      const uint64_t before = emu->CommandsExecuted();
      EXPECT_EQ(ch.Status(3, r.data()), c.expected);
      EXPECT_EQ(emu->CommandsExecuted(), before + (c.executed ? 1 : 0));
    }
    EXPECT_EQ(ch.Status(3, r.data()), zz::kKnockOk);
  }
  // Exactly the two injected time-outs are counted; check conditions need only be counted at all.
  EXPECT_GT(bus.CheckConditions(), 0u);
  EXPECT_EQ(bus.HostTimeouts(), 2u);
}

// ----- Refusal -------------------------------------------------------------

struct Malformed {
  // One refused file: a readable name that also becomes the test name, the JSON text, and what the
  // message must contain.
  const char* what;
  const char* json;
  const char* key;      // the key path the message names ("" for syntax errors)
  const char* problem;  // a fragment of the problem
};

// Each entry breaks one rule. Keys are named by their path with list indices, such as
// enclosures[0].members[1].state, and times that cannot be reached are refused as well as negative
// ones.
const Malformed kMalformed[] = {
    {"truncated", R"({"enclosures": [{"drive": 1})", "", "not valid JSON"},
    {"not an object", R"([1, 2])", "top level", "expected an object"},
    {"no enclosures", R"({"timeline": []})", "enclosures", "required key missing"},
    {"unknown top key", R"({"enclosures": [], "enclosure": []})", "enclosure", "unknown key"},
    {"enclosures not a list", R"({"enclosures": {"drive": 1}})", "enclosures", "expected a list"},
    {"drive too large", R"({"enclosures": [{"drive": 10}]})", "enclosures[0].drive", "out of range 0..9"},
    {"drive negative", R"({"enclosures": [{"drive": -1}]})", "enclosures[0].drive", "out of range 0..9"},
    {"drive as text", R"({"enclosures": [{"drive": "1"}]})", "enclosures[0].drive", "expected a number"},
    {"drive fractional", R"({"enclosures": [{"drive": 1.5}]})", "enclosures[0].drive", "whole number"},
    {"drive missing", R"({"enclosures": [{"mode": 1}]})", "enclosures[0].drive", "required key missing"},
    {"drive twice", R"({"enclosures": [{"drive": 1}, {"drive": 1}]})", "enclosures[1].drive", "already used"},
    {"unknown enclosure key", R"({"enclosures": [{"drive": 1, "colour": "red"}]})", "enclosures[0].colour",
     "unknown key"},
    {"identity", R"({"enclosures": [{"drive": 1, "identity": "scsi"}]})", "enclosures[0].identity",
     "not an identity"},
    {"firmware short", R"({"enclosures": [{"drive": 1, "firmware": "10012601"}]})", "enclosures[0].firmware",
     "16 hexadecimal digits"},
    {"firmware not hex", R"({"enclosures": [{"drive": 1, "firmware": "100126012770000G"}]})",
     "enclosures[0].firmware", "16 hexadecimal digits"},
    {"model too long", R"({"enclosures": [{"drive": 1, "model": "12345678901234567890123456789012345678901"}]})",
     "enclosures[0].model", "longer than 40"},
    {"model a number", R"({"enclosures": [{"drive": 1, "model": 5}]})", "enclosures[0].model", "expected text"},
    {"vendor too long", R"({"enclosures": [{"drive": 1, "inquiryVendor": "ABCDEFGHI"}]})",
     "enclosures[0].inquiryVendor", "longer than 8"},
    {"control character", R"({"enclosures": [{"drive": 1, "inquiryProduct": "a\tb"}]})",
     "enclosures[0].inquiryProduct", "printable ASCII"},
    {"sensors a number", R"({"enclosures": [{"drive": 1, "sensors": 38}]})", "enclosures[0].sensors",
     "expected an object"},
    {"temperature too high", R"({"enclosures": [{"drive": 1, "sensors": {"temperature": 300}}]})",
     "enclosures[0].sensors.temperature", "out of range 0..255"},
    {"sensors unknown key", R"({"enclosures": [{"drive": 1, "sensors": {"rpm": 3}}]})",
     "enclosures[0].sensors.rpm", "unknown key"},
    {"flash size", R"({"enclosures": [{"drive": 1, "flashSize": 5000}]})", "enclosures[0].flashSize",
     "multiple of 4096"},
    {"capacity too large", R"({"enclosures": [{"drive": 1, "capacity": 281474976710656}]})",
     "enclosures[0].capacity", "out of range"},
    {"one member", R"({"enclosures": [{"drive": 1, "members": [{}]}]})", "enclosures[0].members",
     "exactly 2 members"},
    {"member state as text", R"({"enclosures": [{"drive": 1, "members": [{}, {"state": "busy"}]}]})",
     "enclosures[0].members[1].state", "expected a number, not text"},
    {"member serial too long", R"({"enclosures": [{"drive": 1, "members": [{"serial": "123456789012345678901"}, {}]}]})",
     "enclosures[0].members[0].serial", "longer than 20"},
    {"member unknown key", R"({"enclosures": [{"drive": 1, "members": [{}, {"speed": 2}]}]})",
     "enclosures[0].members[1].speed", "unknown key"},
    {"attribute shape", R"({"enclosures": [{"drive": 1, "members": [{"smart": {"attributes": [[5, 100, 100]]}}, {}]}]})",
     "enclosures[0].members[0].smart.attributes[0]", "[id, value, worst, raw]"},
    {"attribute id zero", R"({"enclosures": [{"drive": 1, "members": [{"smart": {"attributes": [[0, 1, 1, 0]]}}, {}]}]})",
     "enclosures[0].members[0].smart.attributes[0][0]", "out of range 1..255"},
    {"attribute twice", R"({"enclosures": [{"drive": 1, "members": [{}, {"smart": {"attributes": [[5, 1, 1, 0], [5, 2, 2, 0]]}}]}]})",
     "enclosures[0].members[1].smart.attributes[1][0]", "given twice"},
    {"threshold too large", R"({"enclosures": [{"drive": 1, "members": [{"smart": {"thresholds": [[5, 256]]}}, {}]}]})",
     "enclosures[0].members[0].smart.thresholds[0][1]", "out of range 0..255"},
    {"volume letter B", R"({"enclosures": [{"drive": 1, "volumes": ["B"]}]})", "enclosures[0].volumes[0]",
     "not a volume letter"},
    {"volume two letters", R"({"enclosures": [{"drive": 1, "volumes": ["E", "FG"]}]})",
     "enclosures[0].volumes[1]", "not a volume letter"},
    {"volume shared", R"({"enclosures": [{"drive": 1, "volumes": ["E"]}, {"drive": 2, "volumes": ["E"]}]})",
     "enclosures[1].volumes[0]", "already on drive 1"},
    {"bad member without sectors", R"({"enclosures": [{"drive": 1, "badMember": 1}]})",
     "enclosures[0].badMember", "badSectors"},
    {"start progress percent", R"({"enclosures": [{"drive": 1, "progress": {"member": 2, "percent": 101}}]})",
     "enclosures[0].progress.percent", "out of range 0..100"},
    {"timeline not a list", R"({"enclosures": [], "timeline": 5})", "timeline", "expected a list"},
    {"entry not an object", R"({"enclosures": [{"drive": 1}], "timeline": [[25, 1]]})", "timeline[0]",
     "expected an object"},
    {"at negative", R"({"enclosures": [{"drive": 1}], "timeline": [{"at": -1, "drive": 1, "unplug": true}]})",
     "timeline[0].at", ">= 0"},
    {"at never reached",
     R"({"enclosures": [{"drive": 1}], "timeline": [{"at": 2e70, "drive": 1, "unplug": true}]})",
     "timeline[0].at", "at most 4294967295 seconds"},
    {"at missing", R"({"enclosures": [{"drive": 1}], "timeline": [{"drive": 1, "unplug": true}]})",
     "timeline[0].at", "required key missing"},
    {"entry drive empty", R"({"enclosures": [{"drive": 1}], "timeline": [{"at": 1, "drive": 2, "plug": true}]})",
     "timeline[0].drive", "no enclosure on drive 2"},
    {"entry unknown key", R"({"enclosures": [{"drive": 1}], "timeline": [{"at": 1, "drive": 1, "explode": true}]})",
     "timeline[0].explode", "unknown key"},
    {"two changes", R"({"enclosures": [{"drive": 1}], "timeline": [{"at": 1, "drive": 1, "envFlags": 1, "unplug": true}]})",
     "timeline[0].unplug", "one change"},
    {"member with another change", R"({"enclosures": [{"drive": 1}], "timeline": [{"at": 1, "drive": 1, "member": 1, "state": 0, "fan": 5}]})",
     "timeline[0].fan", "one change"},
    {"no change", R"({"enclosures": [{"drive": 1}], "timeline": [{"at": 1, "drive": 1}]})", "timeline[0]",
     "no change given"},
    {"state without member", R"({"enclosures": [{"drive": 1}], "timeline": [{"at": 1, "drive": 1, "state": 9}]})",
     "timeline[0].member", "required key missing"},
    {"member without change", R"({"enclosures": [{"drive": 1}], "timeline": [{"at": 1, "drive": 1, "member": 1}]})",
     "timeline[0].member", "not what"},
    {"member three", R"({"enclosures": [{"drive": 1}], "timeline": [{"at": 1, "drive": 1, "member": 3, "state": 0}]})",
     "timeline[0].member", "out of range 1..2"},
    {"progress percent", R"({"enclosures": [{"drive": 1}], "timeline": [{"at": 1, "drive": 1, "progress": {"member": 2, "percent": 101}}]})",
     "timeline[0].progress.percent", "out of range 0..100"},
    {"progress scan as number", R"({"enclosures": [{"drive": 1}], "timeline": [{"at": 1, "drive": 1, "progress": {"member": 2, "scan": 1}}]})",
     "timeline[0].progress.scan", "expected true or false"},
    {"progress without member", R"({"enclosures": [{"drive": 1}], "timeline": [{"at": 1, "drive": 1, "progress": {"percent": 5}}]})",
     "timeline[0].progress.member", "required key missing"},
    {"bad sectors without member", R"({"enclosures": [{"drive": 1}], "timeline": [{"at": 1, "drive": 1, "badSectors": [1]}]})",
     "timeline[0].badMember", "required key missing"},
    {"bad sector lba", R"({"enclosures": [{"drive": 1}], "timeline": [{"at": 1, "drive": 1, "badSectors": [1, 4294967296], "badMember": 1}]})",
     "timeline[0].badSectors[1]", "out of range"},
    {"unplug false", R"({"enclosures": [{"drive": 1}], "timeline": [{"at": 1, "drive": 1, "unplug": false}]})",
     "timeline[0].unplug", "only true"},
    {"fault kind", R"({"enclosures": [{"drive": 1}], "timeline": [{"at": 1, "drive": 1, "fault": {"kind": "smoke"}}]})",
     "timeline[0].fault.kind", "not a fault kind"},
    {"fault status missing", R"({"enclosures": [{"drive": 1}], "timeline": [{"at": 1, "drive": 1, "fault": {"kind": "status"}}]})",
     "timeline[0].fault.status", "required key missing"},
    {"fault status on another kind", R"({"enclosures": [{"drive": 1}], "timeline": [{"at": 1, "drive": 1, "fault": {"kind": "noReply", "status": 3}}]})",
     "timeline[0].fault.status", "only a fault of kind \"status\""},
    {"fault commands zero", R"({"enclosures": [{"drive": 1}], "timeline": [{"at": 1, "drive": 1, "fault": {"kind": "noReply", "commands": 0}}]})",
     "timeline[0].fault.commands", "out of range"},
    {"fault sense unknown", R"({"enclosures": [{"drive": 1}], "timeline": [{"at": 1, "drive": 1, "fault": {"kind": "checkCondition", "sense": "smoke"}}]})",
     "timeline[0].fault.sense", "not a sense (mediumError, abortedCommand)"},
    {"fault sense on another kind", R"({"enclosures": [{"drive": 1}], "timeline": [{"at": 1, "drive": 1, "fault": {"kind": "hostTimeout", "sense": "mediumError"}}]})",
     "timeline[0].fault.sense", "only a fault of kind \"checkCondition\""},
};

class ScenarioRefusal : public ::testing::TestWithParam<Malformed> {};

// Loads through a real file, and the message must start with the path and ": ". The key must
// appear between ": " and ": ", and the problem fragment anywhere; an empty key skips the key
// check.
TEST_P(ScenarioRefusal, NamesTheFileTheKeyAndTheProblem) {
  const Malformed& c = GetParam();
  TempDir dir;
  const std::string path = dir.Write("broken.json", c.json);
  std::string error;
  EXPECT_FALSE(Scenario::LoadFile(path, &error));
  EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
  if (*c.key) {
    EXPECT_NE(error.find(std::string(": ") + c.key + ": "), std::string::npos) << error;
  }
  EXPECT_NE(error.find(c.problem), std::string::npos) << error;
}

// Test names may hold only letters, digits and underscores, so every other character becomes '_':
// "drive too large" runs as drive_too_large.
INSTANTIATE_TEST_SUITE_P(Malformed, ScenarioRefusal, ::testing::ValuesIn(kMalformed),
                         [](const ::testing::TestParamInfo<Malformed>& info) {
                           std::string n = info.param.what;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// A missing file and a folder both fail at reading, and the message still starts with the path.
TEST(ScenarioFile, UnreadableFilesAreRefusedByName) {
  TempDir dir;
  const std::string missing = (dir.path() / "missing.json").string();
  const std::string folder = (dir.path() / "a_folder").string();
  fs::create_directory(folder);
  for (const std::string& path : {missing, folder}) {
    std::string error;
    EXPECT_FALSE(Scenario::LoadFile(path, &error));
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
  }
}

// /dev/zero never ends, so the size limit has to stop the read itself; a loader that read to end
// of file first would never return. The other file is one byte over kMaxFileBytes.
TEST(ScenarioFile, EndlessAndHugeFilesAreRefusedBySize) {
  TempDir dir;
  const std::string big = dir.Write("big.json", std::string(Scenario::kMaxFileBytes + 1, ' '));
  for (const std::string& path : {std::string("/dev/zero"), big}) {
    std::string error;
    EXPECT_FALSE(Scenario::LoadFile(path, &error));
    // The whole message is compared, not a fragment.
    EXPECT_EQ(error, path + ": larger than 1024 KiB; a scenario file is a short JSON text");
  }
}

// The trailing comma after "drive": 1 sits on the third line of the text.
TEST(ScenarioFile, SyntaxErrorsGiveTheLine) {
  std::string error;
  EXPECT_FALSE(Scenario::LoadText("{\n  \"enclosures\": [\n    {\"drive\": 1,}\n  ]\n}\n", "x.json", &error));
  EXPECT_NE(error.find("x.json: not valid JSON at line 3"), std::string::npos) << error;
}

// Odd and damaged input never crashes: it loads or is refused with a message.
TEST(ScenarioFile, OddInputIsRefusedWithoutCrashing) {
  // The cases include an empty text, a number too large for a double, non-ASCII and NUL characters
  // in a model, and wrong shapes for members, smart and fault. They also include a time given as
  // true, 5000 levels of nesting, and leading bytes that are not JSON.
  const std::vector<std::string> odd = {
      "",
      "null",
      "{}",
      "{\"enclosures\": [null]}",
      "{\"enclosures\": [{\"drive\": 1e400}]}",
      "{\"enclosures\": [{\"drive\": 1, \"model\": \"\\u00e9t\\u00e9\"}]}",
      "{\"enclosures\": [{\"drive\": 1, \"model\": \"a\\u0000b\"}]}",
      "{\"enclosures\": [{\"drive\": 1, \"members\": [[], []]}]}",
      "{\"enclosures\": [{\"drive\": 1, \"members\": [{\"smart\": []}, {}]}]}",
      "{\"enclosures\": [{\"drive\": 1, \"members\": [{\"smart\": {\"attributes\": [\"x\"]}}, {}]}]}",
      "{\"enclosures\": [{\"drive\": 1}], \"timeline\": [{\"at\": 1, \"drive\": 1, \"fault\": null}]}",
      "{\"enclosures\": [{\"drive\": 1}], \"timeline\": [{\"at\": true, \"drive\": 1, \"plug\": true}]}",
      std::string(5000, '[') + std::string(5000, ']'),
      "\xff\xfe{}",
  };
  for (const std::string& text : odd) {
    std::string error;
    EXPECT_FALSE(Scenario::LoadText(text, "odd.json", &error)) << text.substr(0, 80);
    EXPECT_EQ(error.rfind("odd.json: ", 0), 0u) << error;
  }

  // Every truncation of the demo, and random damage to it.
  const std::string demo = Scenario::DemoJson();
  // end stops before trailing blanks, so every prefix shorter than end lacks at least the last
  // non-blank character and must be refused. A prefix holding the whole text plus some blanks
  // could still load.
  const size_t end = demo.find_last_not_of(" \n") + 1;
  for (size_t n = 0; n < end; ++n) {
    std::string error;
    ASSERT_FALSE(Scenario::LoadText(demo.substr(0, n), "cut.json", &error)) << n;
    ASSERT_EQ(error.rfind("cut.json: ", 0), 0u) << error;
  }
  // The fixed seed makes the damage the same on every run. Each copy gets one to three edits:
  // replace a character from the alphabet, erase one to eight characters, or insert one. Damage
  // can still leave a valid file, so only refusals are checked, and their message must say more
  // than the name.
  std::mt19937 rng(20240601);
  const std::string alphabet = "{}[]\":,-.0123456789eE truenullfalsX\\";
  int refused = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string damaged = demo;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < edits; ++k) {
      const size_t at = rng() % damaged.size();
      switch (rng() % 3) {
        case 0: damaged[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: damaged.erase(at, 1 + rng() % 8); break;
        default: damaged.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
      }
    }
    std::string error;
    if (!Scenario::LoadText(damaged, "damaged.json", &error)) {
      ++refused;
      ASSERT_EQ(error.rfind("damaged.json: ", 0), 0u) << error;
      ASSERT_GT(error.size(), std::string("damaged.json: ").size());
    }
  }
  EXPECT_GT(refused, 0);
}

// ----- The demo ------------------------------------------------------------

TEST(DemoScenario, ShowsARebuildingMirrorAndAStripedPair) {
  std::string error;
  auto demo = Scenario::LoadText(Scenario::DemoJson(), "demo", &error);
  ASSERT_TRUE(demo) << error;
  // The demo has two enclosures; the one with mode byte 2 is taken as the mirror and the other as
  // the stripe.
  ASSERT_EQ(demo->Drives().size(), 2u);
  std::shared_ptr<zz::sim::ControllerEmulator> mirror, stripe;
  for (int d : demo->Drives()) {
    const auto m = demo->Enclosure(d)->Snapshot();
    (m.modeRaw == 2 ? mirror : stripe) = demo->Enclosure(d);
  }
  ASSERT_TRUE(mirror && stripe);

  // The mirror is rebuilding member 2 (index 1) at a percent strictly between 0 and 100, with the
  // other member present.
  const auto m = mirror->Snapshot();
  EXPECT_EQ(m.identity, ControllerModel::Identity::Raid);
  EXPECT_TRUE(m.sensors);
  EXPECT_FALSE(m.model.empty());
  EXPECT_TRUE(m.task.running);
  EXPECT_FALSE(m.task.scan) << "a rebuild, not a media scan";
  EXPECT_EQ(m.task.member, 1) << "HDD2 is the disk being rebuilt";
  EXPECT_EQ(m.members[1].state, 1);
  EXPECT_EQ(m.members[0].state, 0);
  EXPECT_GT(m.task.percent, 0);
  EXPECT_LT(m.task.percent, 100);

  // The stripe uses mode byte 1 and a different model text, with both members present.
  const auto s = stripe->Snapshot();
  EXPECT_EQ(s.modeRaw, 1);
  EXPECT_NE(s.model, m.model);
  EXPECT_EQ(s.members[0].state, 0);
  EXPECT_EQ(s.members[1].state, 0);

  // Each of the four members carries at least ten attributes, and across all of them exactly one
  // pair is on alert as AttributesOnAlert counts it.
  int alerts = 0;
  for (const auto& model : {m, s})
    for (const auto& d : model.members) {
      EXPECT_GE(d.attributes.size(), 10u);
      alerts += AttributesOnAlert(d);
    }
  EXPECT_EQ(alerts, 1) << "exactly one SMART attribute is on alert";

  // Installing the demo raises no notice and puts three volumes on the bus. Each drive then
  // answers a status query with the mode its model holds.
  SimBus bus;
  int notices = 0;
  bus.SetDeviceChangeListener([&] { ++notices; });
  demo->Install(bus);
  EXPECT_EQ(notices, 0);
  EXPECT_EQ(bus.LogicalDrives().size(), 3u);
  Channel ch(bus);
  std::array<uint8_t, 512> r{};
  for (int d : demo->Drives()) {
    ASSERT_EQ(ch.Status(static_cast<uint8_t>(d), r.data()), zz::kKnockOk) << d;
    EXPECT_EQ(r[zz::reply::kMode], demo->Enclosure(d)->Snapshot().modeRaw);
  }
}

TEST(DemoScenario, TheRebuildAdvancesAndFinishes) {
  auto demo = Scenario::LoadText(Scenario::DemoJson(), "demo", nullptr);
  ASSERT_TRUE(demo);
  SimBus bus;
  demo->Install(bus);
  int mirrorDrive = -1;
  for (int d : demo->Drives())
    if (demo->Enclosure(d)->Snapshot().modeRaw == 2) mirrorDrive = d;
  // mirrorDrive stays -1, failing here, unless some drive has mode byte 2.
  ASSERT_GE(mirrorDrive, 0);
  auto mirror = demo->Enclosure(mirrorDrive);
  Channel ch(bus);
  std::array<uint8_t, 512> r{};

  int last = mirror->Snapshot().task.percent;
  int changes = 0;
  uint64_t finishedAt = 0;
  // Steps time by one second for up to ten minutes, stopping once no entries remain or the rebuild
  // ends. The percent must never fall, and at each change the progress reply must agree with the
  // model.
  for (uint64_t ms = 0; ms <= 10 * 60 * 1000 && demo->PendingEntries() > 0; ms += 1000) {
    demo->Apply(bus, ms);
    const auto m = mirror->Snapshot();
    // The end of the task frees member 2, and the last percent seen before it must be at least 95.
    if (!m.task.running) {
      finishedAt = ms;
      EXPECT_EQ(m.members[1].state, 0);
      EXPECT_GE(last, 95);
      break;
    }
    ASSERT_GE(m.task.percent, last) << "at " << ms;
    if (m.task.percent != last) {
      ++changes;
      ASSERT_EQ(ch.Progress(static_cast<uint8_t>(mirrorDrive), r.data()), zz::kKnockOk);
      EXPECT_EQ(ProgressPercent(r.data()), m.task.percent);
    }
    last = m.task.percent;
  }
  // At least five distinct steps are required, and the end must come after one minute and within
  // five. finishedAt stays 0, failing the check, if the timeline runs out first.
  EXPECT_GE(changes, 5);
  EXPECT_GT(finishedAt, 60000u);
  EXPECT_LE(finishedAt, 5 * 60000u);
}

TEST(DemoScenario, TheFileCopyMatchesTheBuiltInText) {
  // The path is built from this source file's location: two folders up holds sim/demo.json, which
  // must equal the built-in text byte for byte and load as a file.
  const fs::path file = fs::path(__FILE__).parent_path().parent_path() / "sim" / "demo.json";
  ASSERT_TRUE(fs::exists(file)) << file;
  EXPECT_EQ(ReadFile(file), std::string(Scenario::DemoJson()));
  std::string error;
  EXPECT_TRUE(Scenario::LoadFile(file.string(), &error)) << error;
}

TEST(ScenarioDocs, TheDocumentedExampleLoadsAndRuns) {
  const fs::path doc = fs::path(__FILE__).parent_path().parent_path() / "docs" / "scenario.md";
  const std::string text = ReadFile(doc);
  // Takes the first json block of docs/scenario.md; the offset 8 skips the opening fence and its
  // newline.
  const size_t start = text.find("```json\n");
  ASSERT_NE(start, std::string::npos) << doc;
  const size_t end = text.find("```", start + 8);
  ASSERT_NE(end, std::string::npos);
  std::string error;
  // Loading under the name scenario.md makes any message point at the document.
  auto s = Scenario::LoadText(text.substr(start + 8, end - start - 8), "scenario.md", &error);
  ASSERT_TRUE(s) << error;
  SimBus bus;
  int notices = 0;
  bus.SetDeviceChangeListener([&] { ++notices; });
  s->Install(bus);
  const size_t entries = s->PendingEntries();
  EXPECT_GT(entries, 0u);
  // One Apply at 24 hours applies every entry at once, and the example must plug or unplug
  // something, as the notice count shows.
  EXPECT_EQ(s->Apply(bus, 24 * 60 * 60 * 1000ull), static_cast<int>(entries));
  EXPECT_EQ(s->PendingEntries(), 0u);
  EXPECT_GT(notices, 0);
}

}  // namespace
