// The SMART service end to end against the controller emulator: fetching
// with its preconditions, port rule and retries, the page's showings, the
// countdown and the dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "controller_emulator.h"
#include "device/knock.h"
#include "sim_bus.h"
#include "smart/service.h"

using namespace zz;
using sim::ControllerEmulator;
using sim::FaultKind;
namespace fs = std::filesystem;

namespace {

struct FakeHost final : SmartHost {
  std::map<int, std::string> panels;
  std::array<bool, 2> selectors{true, true};
  bool switching = false;
  bool smartPageCurrent = false;
  int pageShown = 0;
  std::array<std::string, 2> models{"MODEL ONE", "MODEL TWO"};
  int viewChanges = 0, countdownChanges = 0, pumps = 0;
  std::vector<std::pair<std::string, std::string>> errors;

  void SetPanel(int panel, const std::string& text) override { panels[panel] = text; }
  void ProcessMessages() override { ++pumps; }
  // Only bit 0 of the position picks a selector.
  bool SelectorChecked(int position) override { return selectors[static_cast<size_t>(position & 1)]; }
  bool EnclosureSwitchInProgress() override { return switching; }
  bool SmartPageCurrent() override { return smartPageCurrent; }
  // Showing the page also makes it current, so later value fetches notify a view change.
  void ShowSmartPage() override {
    ++pageShown;
    smartPageCurrent = true;
  }
  // The disk index is used without a range check.
  std::string MemberModelText(int disk) override { return models[static_cast<size_t>(disk)]; }
  void SmartViewChanged() override { ++viewChanges; }
  void SmartCountdownChanged() override { ++countdownChanges; }
  void ShowError(const std::string& caption, const std::string& text) override {
    errors.emplace_back(caption, text);
  }
};

// Builds a member from (id, value, worst, raw) attributes and (id, threshold) pairs.
sim::MemberDisk Disk(std::vector<sim::SmartAttribute> attrs, std::vector<std::pair<uint8_t, uint8_t>> thr) {
  sim::MemberDisk d;
  d.attributes = std::move(attrs);
  d.thresholds = std::move(thr);
  return d;
}

// Two enclosures on drives 2 and 3, both members present.
struct Rig {
  // Declaration order matters: channel is built from bus and clock, and smart last from state,
  // channel and host, so those members must stay declared above them.
  sim::SimBus bus;
  ManualClock clock;
  std::array<std::shared_ptr<ControllerEmulator>, 2> emu;
  KnockChannel channel{bus, clock};
  DeviceState state;
  FakeHost host;
  fs::path dir;
  std::unique_ptr<SmartService> smart;

  Rig() {
    for (int i = 0; i < 2; ++i) {
      sim::ControllerModel m;
      m.members[0] = Disk({{0x01, 100, 100, 0}, {0xC2, 40, 45, 0x2D}, {uint8_t(0x10 + i), 1, 1, 0}},
                          {{0x01, 6}, {0xC2, 0}});
      m.members[1] = Disk({{0x09, 90, 90, 1234}, {0x05, 100, 100, 0}}, {{0x09, 0}, {0x05, 36}});
      emu[static_cast<size_t>(i)] = std::make_shared<ControllerEmulator>(m);
      bus.Plug(static_cast<uint8_t>(2 + i), emu[static_cast<size_t>(i)], false);
      // List position i names drive 2 + i as identified.
      state.entries[static_cast<size_t>(i)] = kIdentifiedBit | static_cast<uint32_t>(2 + i);
      state.status[static_cast<size_t>(2 + i)].bytes[104] = 0x22;  // both members present
      state.traits[static_cast<size_t>(i)].hdd1OnPort1 = true;      // the emulator's port-swap bit is clear
    }
    state.probing = 0;
    state.detecting = 0;
    state.EnclosureCount = 2;
    state.startupPending = false;
    // The channel gets its target drive from the state through this callback.
    channel.SetTargetDrive([this] { return state.TargetDrive(); });
    // The random seed and the test name keep runs and tests from sharing dump files; remove_all
    // first clears whatever an earlier run left behind.
    dir = fs::temp_directory_path() /
          ("zz_smart_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    smart = std::make_unique<SmartService>(state, channel, host, dir.string());
  }
  ~Rig() {
    std::error_code ec;
    // The error_code overload keeps a failing cleanup from throwing out of the destructor.
    fs::remove_all(dir, ec);
  }
  // Commands executed on both emulators together, used to count the steps a fetch takes.
  uint64_t Commands() const { return emu[0]->CommandsExecuted() + emu[1]->CommandsExecuted(); }
  // Reads attribute k's id from a stored page: entries are 12 bytes and start at byte 2, so entry
  // 1's id is byte 14.
  uint8_t Id(int position, int slot, int k) const {
    return smart->data[size_t(position)][size_t(slot)][2 + 12 * size_t(k)];
  }
};

}  // namespace

TEST(SmartFetch, BothFeaturesFillBothTablesAndRestoreTheTarget) {
  Rig r;
  // With SelectedEnclosure 1, the target is 1 after each fetch, even when the test set it to 0
  // just before.
  r.state.SelectedEnclosure = 1;
  ASSERT_TRUE(r.smart->FetchSmart(kSmartReadThresholds));
  EXPECT_TRUE(r.smart->thresholdsComplete);
  EXPECT_EQ(r.state.TargetEnclosure, 1);
  r.state.TargetEnclosure = 0;
  ASSERT_TRUE(r.smart->FetchSmart(kSmartReadData));
  EXPECT_EQ(r.state.TargetEnclosure, 1);
  // 2 enclosures x 2 members x (command + 4 chunks) per feature.
  EXPECT_EQ(r.Commands(), 40u);

  // Each enclosure's own pages, the whole 512 bytes (the page checksum).
  for (int i = 0; i < 2; ++i) {
    // Entry 2 of HDD1 is 0x10 + i, which shows that each position holds its own enclosure's page.
    EXPECT_EQ(r.Id(i, 0, 0), 0x01);
    EXPECT_EQ(r.Id(i, 0, 2), 0x10 + i);
    EXPECT_EQ(r.Id(i, 1, 0), 0x09);
    for (int d = 0; d < 2; ++d) {
      uint8_t sum = 0;
      // The 512 bytes, summed modulo 256, come to 0 only if the whole page arrived, checksum byte
      // included.
      for (uint8_t b : r.smart->data[size_t(i)][size_t(d)]) sum = uint8_t(sum + b);
      EXPECT_EQ(sum, 0) << i << d;
    }
  }
  // Thresholds by position: HDD2's second entry (05) has 36.
  EXPECT_EQ(r.smart->thresholds[0][1][2 + 12 + 1], 36);
  // Data page entry: C2 raw 2D in bytes 5..10.
  EXPECT_EQ(r.smart->data[0][0][2 + 12 + 5], 0x2D);
}

TEST(SmartFetch, PortRule) {
  // With the port-swap bit clear HDD1 sits on port 1 (hdd1OnPort1).
  for (const bool swapBit : {false, true}) {
    // Each pass builds a fresh rig and makes the emulator's bit and the stored trait agree.
    Rig r;
    for (int i = 0; i < 2; ++i) {
      r.emu[size_t(i)]->Update([&](sim::ControllerModel& m) {
        m.firmware[3] = static_cast<uint8_t>(swapBit ? m.firmware[3] | 0x10 : m.firmware[3] & ~0x10);
      });
      r.state.traits[size_t(i)].hdd1OnPort1 = !swapBit;
    }
    // Only position 0 is fetched, so the first matching knock sequence belongs to HDD1.
    r.state.EnclosureCount = 1;
    ASSERT_TRUE(r.smart->FetchSmart(kSmartReadData));
    EXPECT_EQ(r.Id(0, 0, 0), 0x01) << "HDD1 slot, swap " << swapBit;
    EXPECT_EQ(r.Id(0, 1, 0), 0x09) << "HDD2 slot, swap " << swapBit;

    // The first command (B1 D0 port 00) went to port 1 for HDD1 when the
    // bit is clear: command knocks 0x2B1, 0x2D0, 0x200 + port, 0x200.
    std::vector<uint32_t> lbas;
    // The knock values are taken from READ(10) commands (opcode 0x28), as CDB bytes 4 and 5.
    for (const auto& s : r.bus.Sent())
      if (s.command.cdb[0] == 0x28)
        lbas.push_back((uint32_t(s.command.cdb[4]) << 8) | s.command.cdb[5]);
    const auto at = std::find(lbas.begin(), lbas.end(), 0x2B1u);
    ASSERT_NE(at, lbas.end());
    ASSERT_GE(lbas.end() - at, 3);
    EXPECT_EQ(at[1], 0x2D0u);
    // With the bit clear HDD1 is on port 1, giving 0x201; with the bit set it is on port 0, giving
    // 0x200.
    EXPECT_EQ(at[2], swapBit ? 0x200u : 0x201u);
  }
}

TEST(SmartFetch, PreconditionsDoNothing) {
  // Each case breaks one precondition on an otherwise ready rig. For both features the fetch then
  // sends no command and leaves thresholdsComplete, the view and TargetEnclosure as they were.
  const struct {
    const char* what;
    void (*arrange)(Rig&);
  } cases[] = {
      {"locked", [](Rig& r) { r.state.LockedEnclosure = 1; }},
      {"status page switching", [](Rig& r) { r.host.switching = true; }},
      {"no enclosure", [](Rig& r) { r.state.EnclosureCount = 0; }},
      {"no selector", [](Rig& r) { r.host.selectors = {false, false}; }},
  };
  for (const auto& c : cases) {
    for (uint8_t feature : {kSmartReadData, kSmartReadThresholds}) {
      Rig r;
      // These values are set beforehand so that any change made by a refused fetch would show.
      r.smart->thresholdsComplete = true;
      r.host.smartPageCurrent = true;
      r.state.TargetEnclosure = 1;
      c.arrange(r);
      EXPECT_FALSE(r.smart->FetchSmart(feature)) << c.what;
      EXPECT_EQ(r.Commands(), 0u) << c.what;
      EXPECT_TRUE(r.smart->thresholdsComplete) << c.what;
      EXPECT_EQ(r.host.viewChanges, 0) << c.what;
      EXPECT_EQ(r.state.TargetEnclosure, 1) << c.what;
    }
  }
  // One selector is enough.
  Rig r;
  // Either selector being checked lets the fetch run.
  r.host.selectors = {false, true};
  EXPECT_TRUE(r.smart->FetchSmart(kSmartReadData));
}

TEST(SmartFetch, OnlyListPositionsZeroAndOne) {
  Rig r;
  auto third = std::make_shared<ControllerEmulator>();
  r.bus.Plug(4, third, false);
  // A third enclosure at list position 2 on drive 4 is listed but never asked: the count stays 20,
  // that is two positions x two members x five commands.
  r.state.entries[2] = kIdentifiedBit | 4;
  r.state.status[4].bytes[104] = 0x22;
  r.state.EnclosureCount = 3;
  ASSERT_TRUE(r.smart->FetchSmart(kSmartReadData));
  EXPECT_EQ(third->CommandsExecuted(), 0u);
  EXPECT_EQ(r.Commands(), 20u);
}

TEST(SmartFetch, AbsentMemberIsZeroedWithoutACommand) {
  Rig r;
  r.state.EnclosureCount = 1;
  // Filled with 0xEE so the test can see the absent member's page being cleared.
  r.smart->data[0][1].fill(0xEE);
  r.state.status[2].bytes[104] = 0x42;  // HDD1 present, HDD2 absent
  ASSERT_TRUE(r.smart->FetchSmart(kSmartReadData));
  EXPECT_EQ(r.smart->data[0][1], SmartPage{});
  EXPECT_EQ(r.Id(0, 0, 0), 0x01);
  // Five commands: only HDD1 is asked.
  EXPECT_EQ(r.Commands(), 5u);
  ASSERT_TRUE(r.smart->FetchSmart(kSmartReadThresholds));
  EXPECT_TRUE(r.smart->thresholdsComplete);  // nothing to read is no failure
}

TEST(SmartFetch, RetriesUpToFourAttemptsPerStep) {
  {  // Three failures, then the step works: complete.
    Rig r;
    r.state.EnclosureCount = 1;
    // Three status failures hit the first command, and the fourth attempt works: 10 normal
    // commands + 3 failed = 13.
    r.emu[0]->ArmFault(FaultKind::Status, 3, 0x10);
    ASSERT_TRUE(r.smart->FetchSmart(kSmartReadThresholds));
    EXPECT_TRUE(r.smart->thresholdsComplete);
    EXPECT_EQ(r.emu[0]->CommandsExecuted(), 13u);
  }
  {  // A chunk that fails four times is skipped; its bytes stay, the rest
     // of the page arrives, the next step starts counting afresh.
    Rig r;
    r.state.EnclosureCount = 1;
    r.smart->data[0][0].fill(0xEE);
    bool armed = false;
    // The pump runs while the channel waits. Arming the fault only after the first command makes
    // the first chunk fail instead of the command.
    r.channel.SetMessagePump([&] {
      if (!armed && r.emu[0]->CommandsExecuted() == 1) {
        armed = true;
        r.emu[0]->ArmFault(FaultKind::Status, 4, 0x10);
      }
    });
    ASSERT_TRUE(r.smart->FetchSmart(kSmartReadData));
    // 1 command, 4 failed tries of chunk 1, the 3 remaining chunks, then HDD2's command and 4
    // chunks.
    EXPECT_EQ(r.emu[0]->CommandsExecuted(), 1u + 4u + 3u + 5u);
    // Chunk 1 is the first 128 bytes, a quarter of the page, and keeps its 0xEE filler.
    for (size_t b = 0; b < 128; ++b) ASSERT_EQ(r.smart->data[0][0][b], 0xEE) << b;
    EXPECT_NE(r.smart->data[0][0][128], 0xEE);
    EXPECT_EQ(r.Id(0, 1, 0), 0x09);
    // The same for thresholds: incomplete.
    armed = false;
    r.channel.SetMessagePump([&] {
      // At 14 commands the thresholds fetch has sent its first command, so the fault again hits
      // its first chunk.
      if (!armed && r.emu[0]->CommandsExecuted() == 14) {
        armed = true;
        r.emu[0]->ArmFault(FaultKind::Status, 4, 0x10);
      }
    });
    ASSERT_TRUE(r.smart->FetchSmart(kSmartReadThresholds));
    EXPECT_FALSE(r.smart->thresholdsComplete);
  }
}

TEST(SmartFetch, AMemberThatStopsAnsweringKeepsItsValuesAndThresholdsAreAskedAgain) {
  Rig r;
  r.state.EnclosureCount = 1;
  ASSERT_TRUE(r.smart->FetchSmart(kSmartReadThresholds));
  ASSERT_TRUE(r.smart->FetchSmart(kSmartReadData));
  ASSERT_TRUE(r.smart->thresholdsComplete);
  const SmartPage values = r.smart->data[0][0];
  const SmartPage limits = r.smart->thresholds[0][0];

  // HDD1 (asked first) stops answering: its command fails four times.
  r.emu[0]->Update([](sim::ControllerModel& m) { m.members[0].attributes = {{0x05, 1, 1, 1}}; });
  r.emu[0]->ArmFault(FaultKind::NoReply, 4);
  ASSERT_TRUE(r.smart->FetchSmart(kSmartReadThresholds));
  EXPECT_FALSE(r.smart->thresholdsComplete);
  EXPECT_EQ(r.smart->thresholds[0][0], limits);
  r.emu[0]->ArmFault(FaultKind::NoReply, 4);
  ASSERT_TRUE(r.smart->FetchSmart(kSmartReadData));
  EXPECT_EQ(r.smart->data[0][0], values);
  EXPECT_EQ(r.Id(0, 1, 0), 0x09);  // HDD2 still read

  // The next refresh request includes the thresholds.
  r.state.pendingRequests = 0;
  // With thresholds incomplete, the tick that ends the countdown requests thresholds as well as
  // values.
  r.smart->countdown = 1;
  r.smart->CountdownTick();
  EXPECT_EQ(r.state.pendingRequests, kReqSmartValues | kReqSmartThresholds);

  // Once it answers again the thresholds are complete and later requests
  // ask for values only.
  ASSERT_TRUE(r.smart->FetchSmart(kSmartReadThresholds));
  EXPECT_TRUE(r.smart->thresholdsComplete);
  r.state.pendingRequests = 0;
  r.smart->countdown = 1;
  r.smart->CountdownTick();
  EXPECT_EQ(r.state.pendingRequests, kReqSmartValues);
}

TEST(SmartFetch, ValuesRefreshTheShownPage) {
  Rig r;
  ASSERT_TRUE(r.smart->FetchSmart(kSmartReadData));
  // A values fetch notifies the host only while the SMART page is current; a thresholds fetch does
  // not notify it.
  EXPECT_EQ(r.host.viewChanges, 0);
  r.host.smartPageCurrent = true;
  ASSERT_TRUE(r.smart->FetchSmart(kSmartReadData));
  EXPECT_EQ(r.host.viewChanges, 1);
  ASSERT_TRUE(r.smart->FetchSmart(kSmartReadThresholds));
  EXPECT_EQ(r.host.viewChanges, 1);
  EXPECT_EQ(r.smart->view.title, " SMART - HDD1 : MODEL ONE");
  // The title takes the host's model text, and the three rows match HDD1's three attributes.
  EXPECT_EQ(r.smart->view.rows.size(), 3u);
}

TEST(SmartPage, ShowingsAgainstTheEmulator) {
  Rig r;
  // HDD1 now has 05 with raw 8 (Alert), C2, an unnamed AA and B4, with thresholds set only for 01
  // and 05.
  r.emu[0]->Update([](sim::ControllerModel& m) {
    m.members[0] = Disk({{0x01, 100, 100, 0}, {0x05, 100, 100, 8}, {0xC2, 38, 45, 0x2D}, {0xAA, 7, 7, 0},
                         {0xB4, 100, 100, 0}},
                        {{0x01, 6}, {0x05, 36}});
  });
  ASSERT_TRUE(r.smart->FetchSmart(kSmartReadThresholds));
  ASSERT_TRUE(r.smart->FetchSmart(kSmartReadData));
  ASSERT_TRUE(r.smart->OpenPage());
  EXPECT_EQ(r.host.pageShown, 1);
  const SmartViewState& v = r.smart->view;
  EXPECT_TRUE(v.gridVisible);
  EXPECT_TRUE(v.selectFirstCell);
  EXPECT_EQ(v.tabHighlighted, (std::array<bool, 2>{true, false}));
  ASSERT_EQ(v.rows.size(), 5u);
  EXPECT_EQ(v.rows[2].Cells()[0], "C2-Temperature");
  EXPECT_EQ(v.rows[2].Cells()[4], "00000000002D");
  EXPECT_EQ(v.rows[3].Cells()[0], "AAh-UnKnown");
  EXPECT_EQ(v.rows[3].Cells()[5], "Good");
  EXPECT_EQ(v.rows[4].Cells()[0], "B4-Unused Reserved Block Count Total");
  EXPECT_EQ(v.rows[1].Cells()[3], "36");
  EXPECT_EQ(v.rows[1].Cells()[5], "Alert");

  // 05 with a non-zero raw value is the only alert: Good, then Warning
  // from the 2nd to the 15th showing, Error from the 16th on.
  EXPECT_EQ(v.verdictText, " Good ");
  // Each SelectDisk(0) counts as another showing of the same disk, and selectFirstCell is set only
  // on a first showing.
  for (int showing = 2; showing <= 17; ++showing) {
    ASSERT_TRUE(r.smart->SelectDisk(0));
    EXPECT_FALSE(v.selectFirstCell);
    const char* want = showing < 16 ? " Warning " : " Error ";
    EXPECT_EQ(v.verdictText, want) << "showing " << showing;
  }
  EXPECT_EQ(v.verdictColor, (Rgb{255, 0, 0}));
  // The stored verdict for position 0's HDD1 holds the escalated state; the test fixes its value.
  EXPECT_EQ(r.smart->verdicts[0][0], 0x10);

  // HDD2 has its own stored verdict.
  ASSERT_TRUE(r.smart->SelectDisk(1));
  EXPECT_EQ(v.title, " SMART - HDD2 : MODEL TWO");
  EXPECT_EQ(v.tabHighlighted, (std::array<bool, 2>{false, true}));
  EXPECT_EQ(v.verdictText, " Good ");

  // A first id of 0 hides the grid and empties the verdict; the stored
  // value goes back to 0 and the next non-empty showing is a first one.
  r.emu[0]->Update([](sim::ControllerModel& m) { m.members[0].attributes.clear(); });
  // The emptied list is seen only at the next data fetch, and because the page is current that
  // fetch redraws it.
  ASSERT_TRUE(r.smart->SelectDisk(0));
  const int changes = r.host.viewChanges;
  ASSERT_TRUE(r.smart->FetchSmart(kSmartReadData));  // the page is current: shown again
  EXPECT_EQ(r.host.viewChanges, changes + 1);
  EXPECT_FALSE(v.gridVisible);
  EXPECT_TRUE(v.rows.empty());
  EXPECT_EQ(v.verdictText, "");
  EXPECT_EQ(r.smart->verdicts[0][0], 0);
  // Once attributes return the showing counts as a first one again: grid shown, first cell
  // selected, verdict back to Good.
  r.emu[0]->Update([](sim::ControllerModel& m) { m.members[0].attributes = {{0x05, 100, 100, 8}}; });
  ASSERT_TRUE(r.smart->FetchSmart(kSmartReadData));
  EXPECT_TRUE(v.gridVisible);
  EXPECT_TRUE(v.selectFirstCell);
  EXPECT_EQ(v.verdictText, " Good ");
}

TEST(SmartPage, ShowsTheSelectedEnclosure) {
  Rig r;
  ASSERT_TRUE(r.smart->FetchSmart(kSmartReadData));
  r.state.SelectedEnclosure = 1;
  r.smart->ShowSmartView();
  ASSERT_EQ(r.smart->view.rows.size(), 3u);
  // Position 1's third entry is 0x11, because the rig built that emulator with 0x10 + 1.
  EXPECT_EQ(r.smart->view.rows[2].entry.id, 0x11);
  // A position the tables do not hold shows an empty page.
  r.state.SelectedEnclosure = 2;
  // Position 2 lies beyond the two positions the tables hold.
  r.smart->ShowSmartView();
  EXPECT_FALSE(r.smart->view.gridVisible);
}

TEST(SmartPage, ButtonAndTabsAreInertWhileLocked) {
  Rig r;
  // A lock on position 0 refuses the page button and the tabs, and nothing reaches the host.
  r.state.LockedEnclosure = 0;
  EXPECT_FALSE(r.smart->OpenPage());
  EXPECT_FALSE(r.smart->SelectDisk(1));
  EXPECT_EQ(r.smart->disk, 0);
  EXPECT_EQ(r.host.pageShown, 0);
  EXPECT_EQ(r.host.viewChanges, 0);
  r.state.LockedEnclosure = kNoLock;
  // startupPending holds back only the page button; the tabs still work.
  r.state.startupPending = true;
  EXPECT_FALSE(r.smart->OpenPage());
  EXPECT_TRUE(r.smart->SelectDisk(1));  // the tabs do not wait for the first draw
  r.state.startupPending = false;
  EXPECT_TRUE(r.smart->OpenPage());
  EXPECT_EQ(r.host.pageShown, 1);
  // Only disks 0 and 1 exist.
  EXPECT_FALSE(r.smart->SelectDisk(2));
}

TEST(SmartPage, CellSelectionSetsTheMessagePanel) {
  Rig r;
  ASSERT_TRUE(r.smart->FetchSmart(kSmartReadData));
  r.smart->ShowSmartView();
  // CellSelected returns the text it puts into panel 4. Other columns return empty and leave the
  // panel alone.
  EXPECT_EQ(r.smart->CellSelected(1, 0), "C2-Temperature");
  EXPECT_EQ(r.host.panels[4], "C2-Temperature");
  EXPECT_EQ(r.smart->CellSelected(1, 4), "00000000002D");
  EXPECT_EQ(r.host.panels[4], "00000000002D");
  EXPECT_EQ(r.smart->CellSelected(1, 2), "");
  EXPECT_EQ(r.host.panels[4], "00000000002D");
}

TEST(SmartCountdown, SixtySecondsThenTheRequests) {
  Rig r;
  auto& req = r.state.pendingRequests;
  req = 0;
  r.smart->thresholdsComplete = true;
  // Ticks 1 to 59 only count down; tick 60 raises the request.
  for (int tick = 1; tick <= 59; ++tick) {
    r.smart->CountdownTick();
    ASSERT_EQ(req, 0) << tick;
  }
  EXPECT_EQ(r.smart->view.refreshLabel, "Updates after 1 second.");
  r.smart->CountdownTick();
  EXPECT_EQ(req, kReqSmartValues);
  // The countdown goes back to 60 when the request is raised.
  EXPECT_EQ(r.smart->countdown, 60);
  EXPECT_EQ(r.smart->view.refreshLabel, "Updating...");
  // Nothing moves while the values request is pending.
  for (int tick = 0; tick < 5; ++tick) r.smart->CountdownTick();
  EXPECT_EQ(r.smart->countdown, 60);
  EXPECT_EQ(r.smart->view.refreshLabel, "Updating...");
  req = 0;
  // Once the request is cleared, the next tick resumes counting from 60, leaving 59.
  r.smart->CountdownTick();
  EXPECT_EQ(r.smart->view.refreshLabel, "Updates after 59 seconds.");
  r.smart->countdown = 3;
  r.smart->CountdownTick();
  EXPECT_EQ(r.smart->view.refreshLabel, "Updates after 2 seconds.");
  // Every tick notifies, the stalled ones included: 59 + 1 + 5 + 1 + 1 = 67.
  EXPECT_EQ(r.host.countdownChanges, 67);
  // Other pending bits are kept.
  req = kReqPoll;
  r.smart->thresholdsComplete = false;
  r.smart->countdown = 1;
  r.smart->CountdownTick();
  EXPECT_EQ(req, kReqPoll | kReqSmartValues | kReqSmartThresholds);
}

TEST(SmartDump, NamesAdvanceAndTheTablesAreWritten) {
  Rig r;
  ASSERT_TRUE(r.smart->FetchSmart(kSmartReadThresholds));
  ASSERT_TRUE(r.smart->FetchSmart(kSmartReadData));
  // dSMART00 to dSMART08 are taken, each with a 3-byte body, so the first dump must pick 09.
  for (char c = '0'; c <= '8'; ++c) std::ofstream(r.dir / (std::string("dSMART0") + c + ".bin")) << "old";

  r.smart->Dump();
  const fs::path d09 = r.dir / "dSMART09.bin", s00 = r.dir / "sSMART00.bin";
  ASSERT_TRUE(fs::exists(d09));
  ASSERT_TRUE(fs::exists(s00));
  // The panel shows the thresholds file's path, the last file written.
  EXPECT_EQ(r.host.panels[4], "Svae File OK :" + s00.string());
  auto contents = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  };
  // The values file is position 0's HDD1 page followed by its HDD2 page, 1024 bytes in all.
  std::vector<uint8_t> want(r.smart->data[0][0].begin(), r.smart->data[0][0].end());
  want.insert(want.end(), r.smart->data[0][1].begin(), r.smart->data[0][1].end());
  EXPECT_EQ(contents(d09), want);
  const std::vector<uint8_t> limits = contents(s00);
  ASSERT_EQ(limits.size(), 1024u);
  // The first 512 bytes of the thresholds file are HDD1's threshold page.
  EXPECT_EQ(std::vector<uint8_t>(limits.begin(), limits.begin() + 512),
            std::vector<uint8_t>(r.smart->thresholds[0][0].begin(), r.smart->thresholds[0][0].end()));
  EXPECT_EQ(contents(r.dir / "dSMART08.bin").size(), 3u);  // untouched

  // A second dump moves the values name past 9 to A and the thresholds name to 01; the message
  // pump ran during the dumps.
  r.smart->Dump();
  EXPECT_TRUE(fs::exists(r.dir / "dSMART0A.bin"));
  EXPECT_TRUE(fs::exists(r.dir / "sSMART01.bin"));
  EXPECT_GT(r.host.pumps, 0);
}

TEST(SmartDump, AllNamesTakenAndCreateFailures) {
  Rig r;
  // The last character of a name runs through these 36 characters, 0-9 and then A-Z.
  std::string digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (char c : digits) std::ofstream(r.dir / (std::string("dSMART0") + c + ".bin")) << "x";
  r.smart->Dump();
  // The values have no free name; the thresholds still get theirs.
  EXPECT_TRUE(fs::exists(r.dir / "sSMART00.bin"));
  for (char c : digits) std::ofstream(r.dir / (std::string("sSMART0") + c + ".bin")) << "x";
  r.smart->Dump();
  // With every threshold name taken, the panel shows "Create File Error" and the last candidate
  // name, and no dialog is raised.
  EXPECT_EQ(r.host.panels[4], "Create File Error" + (r.dir / "sSMART0Z.bin").string());
  EXPECT_TRUE(r.host.errors.empty());

  // SaveDumpFile reports AllNamesTaken along with the last candidate path; null data of length 0
  // is enough here because every name is already taken.
  const DumpResult taken = SaveDumpFile(r.dir.string(), kDataDumpName, nullptr, 0);
  EXPECT_EQ(taken.kind, DumpResult::Kind::AllNamesTaken);
  EXPECT_EQ(taken.path, (r.dir / "dSMART0Z.bin").string());

  // A folder that cannot take files.
  SmartService lost(r.state, r.channel, r.host, (r.dir / "missing").string());
  lost.Dump();
  ASSERT_EQ(r.host.errors.size(), 2u);
  EXPECT_EQ(r.host.errors[0], (std::pair<std::string, std::string>{"GetSPIFWInfo:", "Fail to create file"}));
  EXPECT_FALSE(fs::exists(r.dir / "missing"));
}
