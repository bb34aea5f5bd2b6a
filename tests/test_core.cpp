// Discovery, publication, the request thread, polling and event detection,
// through the real channel against the controller emulator.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <QElapsedTimer>
#include <QThread>
#include <thread>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "device/sg_transport.h"

#include "core_fixture.h"
#include "loopback_smtp.h"

using namespace zz;
using zz::testing::CoreRig;

namespace {

// Drives the monitoring core through CoreRig, a fixture with a simulated bus, controller emulators
// and a clock. The tests cover enclosure discovery, publication of the list into UI state,
// selectors and tabs, poll cycles, event detection and logging, feature services, the worker
// threads, mail and failure handling. Most tests call Boot and then Cycle once per poll, then
// check core state, UI fields and log lines. The thread tests Start the core instead and pump the
// Qt event loop until a flag flips or a timeout passes. Mirror yields a model whose modeRaw of 2
// shows as Mirroring(RAID1). SetMember changes one member's state on a live emulator.
sim::ControllerModel Mirror() {
  sim::ControllerModel m;
  m.modeRaw = 2;
  return m;
}

// The change alters what the emulator answers from now on. Tests follow it with Cycle so the core
// polls the new state.
void SetMember(sim::ControllerEmulator& e, int member, uint8_t state) {
  e.Update([&](sim::ControllerModel& m) { m.members[member].state = state; });
}

// A feature service that records what the core hands it.
class RecordingService final : public FeatureService {
 public:
  // `bits` is the request mask the service reports. The core hands a pending bit only to a service
  // whose mask holds it.
  explicit RecordingService(uint8_t bits) : bits_(bits) {}
  uint8_t ServedRequests() const override { return bits_; }
  void ServeRequest(uint8_t bit) override { served.push_back(bit); }
  void TimerTick(FeatureTimer timer) override { ticks.push_back(timer); }
  // Every event is recorded as kind, enclosure and disk, in that order, matching the MailRequest
  // fields.
  void EventRaised(int kind, int enclosure, int disk) override {
    events.push_back({kind, enclosure, disk});
  }
  std::vector<uint8_t> served;
  std::vector<FeatureTimer> ticks;
  std::vector<MailRequest> events;

 private:
  uint8_t bits_;
};

}  // namespace

TEST(FeatureServices, CoreHandsRequestsTimersAndEventsToTheirService) {
  CoreRig rig;
  rig.AddEnclosure(1, Mirror());
  rig.Boot();
  // The two services have disjoint masks, so each pending bit has exactly one owner.
  auto owned = std::make_unique<RecordingService>(kReqScheduleBackup | kReqMediaScan);
  RecordingService* hybrid = owned.get();
  rig.core->AddService(std::move(owned));
  auto other = std::make_unique<RecordingService>(kReqSmartThresholds | kReqSmartValues);
  RecordingService* smart = other.get();
  rig.core->AddService(std::move(other));
  // When several services share a type, Service<T> returns the first one added.
  EXPECT_EQ(rig.core->Service<RecordingService>(), hybrid);  // the first of its type

  // One bit per request, in the request thread's order; each only to the
  // service that serves it, and cleared once served.
  rig.core->state.pendingRequests = kReqMediaScan | kReqScheduleBackup | kReqSmartValues;
  // Three bits are pending, and each ServeRequest call takes one of them.
  for (int i = 0; i < 3; ++i) rig.core->ServeRequest();
  // ScheduleBackup comes before MediaScan here, so the core takes bits in its own order, not the
  // order they were set.
  EXPECT_EQ(hybrid->served, (std::vector<uint8_t>{kReqScheduleBackup, kReqMediaScan}));
  EXPECT_EQ(smart->served, std::vector<uint8_t>{kReqSmartValues});
  EXPECT_EQ(rig.core->state.pendingRequests & (kReqMediaScan | kReqScheduleBackup | kReqSmartValues), 0);

  rig.core->FeatureTimerTick(FeatureTimer::Hybrid);
  rig.core->FeatureTimerTick(FeatureTimer::SmartCountdown);
  EXPECT_EQ(smart->ticks, (std::vector<FeatureTimer>{FeatureTimer::Hybrid, FeatureTimer::SmartCountdown}));

  // The event reaches both services, so both event lists end up equal.
  rig.core->SendEventMail(2, 0, 0);
  EXPECT_EQ(hybrid->events, std::vector<MailRequest>{(MailRequest{2, 0, 0})});
  EXPECT_EQ(smart->events, hybrid->events);
}

TEST(Discovery, ControllerKindRejectionRule) {
  // The firmware bytes 4 and 5 decide whether an enclosure is listed. In these four cases, the two
  // with byte 5 at zero are rejected and the two with it nonzero are listed.
  struct Case { uint8_t b50, b51; bool listed; };
  for (const Case& c : {Case{0x50, 0, false}, Case{0x05, 0, false}, Case{0x50, 1, true},
                        Case{0x27, 0x70, true}}) {
    // Each case gets a fresh rig, so a listed enclosure never carries over into the next case.
    CoreRig rig;
    sim::ControllerModel m;
    m.firmware[4] = c.b50;
    m.firmware[5] = c.b51;
    rig.AddEnclosure(0, m);
    rig.Boot();
    EXPECT_EQ(rig.core->state.EnclosureCount, c.listed ? 1 : 0) << int(c.b50) << "/" << int(c.b51);
  }
}

TEST(Discovery, PlainDisksAndGapsAreSkippedAndEntriesCarryTheDriveNumber) {
  CoreRig rig;
  rig.bus.Plug(0, std::make_shared<sim::PlainDisk>(), false);
  rig.AddEnclosure(3);
  sim::ControllerModel none;
  // This emulator does not identify as a controller, so drive 5 is skipped just like the plain
  // disk at drive 0.
  none.identity = sim::ControllerModel::Identity::None;
  rig.AddEnclosure(5, none);
  rig.AddEnclosure(7);
  rig.Boot();
  ASSERT_EQ(rig.core->state.EnclosureCount, 2);
  // Each entry is the drive number with bit 0x40 set: drive 3 gives 0x43 and drive 7 gives 0x47.
  EXPECT_EQ(rig.core->state.entries[0], 3u | 0x40);
  EXPECT_EQ(rig.core->state.entries[1], 7u | 0x40);
  // StatusAt takes a position in the list, not a drive number, so position 1 reports drive 7.
  EXPECT_EQ(rig.core->state.StatusAt(1).driveNumber(), 7);
  EXPECT_EQ(rig.core->state.StatusAt(1).validMark(), 0xA0);
  // When enclosures are found, the detect text is a single space and is hidden.
  EXPECT_EQ(rig.core->ui.detectText, " ");
  EXPECT_FALSE(rig.core->ui.detectTextVisible);
}

TEST(Discovery, ModelFromInquiryWithThePairsSwapped) {
  CoreRig rig;
  sim::ControllerModel m;
  // With an empty controller model, the core builds the model name from the INQUIRY vendor and
  // product.
  m.model = "";
  m.inquiryVendor = "ABCDEFGH";
  m.inquiryProduct = "IJKLMNOPQRSTUVWX";
  rig.AddEnclosure(1, m);
  rig.Boot();
  ASSERT_EQ(rig.core->state.EnclosureCount, 1);
  const uint8_t* model = rig.core->state.InfoAt(0).modelName();
  // Only the first 16 of the 24 vendor and product characters are used. Each byte pair is swapped
  // ("AB" becomes "BA") and the rest of the 40 bytes is padded with spaces.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(model), 40),
            "BADCFEHGJILKNMPO" + std::string(24, ' '));
  // The flag stays false when the name came from INQUIRY, and is true when the controller supplied
  // its own.
  EXPECT_FALSE(rig.core->state.traits[0].hasControllerModel);
  // A controller with its own model text.
  CoreRig rig2;
  rig2.AddEnclosure(1);
  rig2.Boot();
  EXPECT_EQ(ModelText(rig2.core->state.InfoAt(0).modelName()), "Dual Bay RAID");
  EXPECT_TRUE(rig2.core->state.traits[0].hasControllerModel);
}

TEST(Discovery, TraitsAndFirstStatusRecord) {
  CoreRig rig;
  sim::ControllerModel m = Mirror();
  m.firmware[3] = 0x11;  // port swap set
  m.sensors = true;
  m.members[1].state = 1;
  m.task = {true, 1, false, 42};
  rig.AddEnclosure(2, m);
  rig.Boot();
  auto& s = rig.core->state;
  EXPECT_FALSE(s.traits[0].hdd1OnPort1);
  EXPECT_TRUE(s.traits[0].hasEnvSensors);
  // `status` is indexed by drive number, here 2, while StatusAt takes a list position.
  const EnclosureStatus& st = s.status[2];
  EXPECT_EQ(st.arrayMode(), 1);
  EXPECT_EQ(st.arrayCapacity(), m.capacity);
  EXPECT_EQ(st.progressPercent(), 42);
  EXPECT_EQ(st.envFlags(), 0xA0);
  EXPECT_EQ(st.temperature(), 38);
  // A member busy at discovery: the first poll asks for the progress.
  EXPECT_EQ(rig.core->monitor.book[0].progressPending, 1);
  EXPECT_EQ(st.fanRpm(), 2100);
  EXPECT_EQ(FirmwareRevisionText(s.InfoAt(0)), "100126.1");
}

TEST(Discovery, NoEnclosureFound) {
  CoreRig rig;
  rig.bus.Plug(0, std::make_shared<sim::PlainDisk>(), false);
  rig.Boot();
  EXPECT_EQ(rig.core->state.EnclosureCount, 0);
  // With nothing found, the detect text says so, the page buttons stay disabled and polling never
  // starts.
  EXPECT_EQ(rig.core->ui.detectText, "No Drive found! ");
  EXPECT_FALSE(rig.core->ui.pageButtonsEnabled);
  EXPECT_FALSE(rig.core->pollTimer->isActive());
}

TEST(Publication, SelectorsFollowTheEnclosureCount) {
  CoreRig one;
  one.AddEnclosure(1);
  one.Boot();
  EXPECT_TRUE(one.core->ui.selectorVisible[0]);
  EXPECT_TRUE(one.core->ui.selectorChecked[0]);
  EXPECT_FALSE(one.core->ui.selectorVisible[1]);
  EXPECT_FALSE(one.core->ui.selectorChecked[1]);
  // One enclosure is enough to start both the poll timer and the SMART countdown timer.
  EXPECT_TRUE(one.core->pollTimer->isActive());
  EXPECT_TRUE(one.core->smartCountdownTimer->isActive());

  CoreRig two;
  two.AddEnclosure(1);
  two.AddEnclosure(4);
  two.Boot();
  EXPECT_TRUE(two.core->ui.selectorVisible[1]);
  EXPECT_TRUE(two.core->ui.selectorChecked[1]);
}

TEST(Publication, DeviceChangeThatChangesNoCountStartsNoDetection) {
  CoreRig rig;
  rig.AddEnclosure(1);
  rig.Boot();
  rig.core->DeviceChangeNotice();
  // A notice sets the countdown to 16 and each tick adds one, so ten ticks reach 26. The eleventh
  // tick recounts and resets it to 0.
  EXPECT_EQ(rig.core->state.deviceChangeCountdown, 16);
  for (int i = 0; i < 10; ++i) rig.core->DetectDebounceTick();
  EXPECT_EQ(rig.core->state.deviceChangeCountdown, 26);
  const int rescans = rig.bus.Rescans();
  rig.core->DetectDebounceTick();
  EXPECT_EQ(rig.core->state.deviceChangeCountdown, 0);
  // The recount takes a fresh look at the devices first.
  EXPECT_EQ(rig.bus.Rescans(), rescans + 1);
  // The recount equals the stored drive count, so no detection pass is requested or run.
  EXPECT_FALSE(rig.core->state.detectRequest);
  EXPECT_FALSE(rig.core->state.probing);

  // A drive that arrives changes the count: a pass is asked for.
  rig.bus.Plug(6, std::make_shared<sim::PlainDisk>());
  // This Plug call raises a notice, so the countdown restarts at 16. Eleven ticks take it through
  // 26 to a recount, which now differs and asks for detection.
  for (int i = 0; i < 11; ++i) rig.core->DetectDebounceTick();
  EXPECT_TRUE(rig.core->state.detectRequest);
  EXPECT_TRUE(rig.core->state.detecting);
}

TEST(Publication, NoticeRestartsTheDebounce) {
  CoreRig rig;
  rig.AddEnclosure(1);
  rig.Boot();
  rig.core->DeviceChangeNotice();
  for (int i = 0; i < 5; ++i) rig.core->DetectDebounceTick();
  // Five ticks from 16 give 21. A second notice sets it back to 16 rather than adding to it.
  EXPECT_EQ(rig.core->state.deviceChangeCountdown, 21);
  rig.core->DeviceChangeNotice();
  EXPECT_EQ(rig.core->state.deviceChangeCountdown, 16);
}

TEST(Publication, DetectionWaitsForARunningCycleAndForAnExclusiveOperation) {
  CoreRig rig;
  rig.AddEnclosure(1);
  rig.Boot();
  rig.core->DeviceChangeNotice();
  for (int i = 0; i < 10; ++i) rig.core->DetectDebounceTick();
  rig.core->monitor.pollRunning = true;
  rig.core->DetectDebounceTick();
  // While a poll is running, the recount is held back: the countdown stays at 26 and is not
  // dropped.
  EXPECT_EQ(rig.core->state.deviceChangeCountdown, 26);
  rig.core->monitor.pollRunning = false;
  rig.core->BeginExclusiveOperation(0);
  rig.core->DetectDebounceTick();
  // An exclusive operation also holds the recount back.
  EXPECT_EQ(rig.core->state.deviceChangeCountdown, 26);
  EXPECT_TRUE(rig.core->ui.upgradeButtonEnabled);
  rig.core->EndExclusiveOperation();
  rig.core->DetectDebounceTick();
  // Once both the poll flag and the exclusive operation clear, the very next tick recounts.
  EXPECT_EQ(rig.core->state.deviceChangeCountdown, 0);
}

TEST(Publication, SelectionFallsBackWhenTheSecondEnclosureGoes) {
  CoreRig rig;
  rig.AddEnclosure(1);
  rig.AddEnclosure(4);
  rig.Boot();
  rig.core->EnclosureTabClicked(1);
  EXPECT_EQ(rig.core->state.SelectedEnclosure, 1);
  rig.bus.Unplug(4);
  // Redetection finds one enclosure, so both the selection and the target fall back to position 0.
  rig.Redetect();
  EXPECT_EQ(rig.core->state.EnclosureCount, 1);
  EXPECT_EQ(rig.core->state.SelectedEnclosure, 0);
  EXPECT_EQ(rig.core->state.TargetEnclosure, 0);
  EXPECT_FALSE(rig.core->ui.selectorVisible[1]);
  EXPECT_EQ(rig.core->ui.tabHighlighted, (std::array<bool, 2>{true, false}));
  // The page shows the first enclosure's disks, not the ones that left.
  EXPECT_EQ(rig.core->page.view.hdd1Model.text, "DISK MODEL 10");
}

TEST(Selectors, TabSwitchIsMarkedWhileTheSwitchesFollowTheOtherEnclosure) {
  CoreRig rig;
  sim::ControllerModel loud, quiet;
  loud.optionFlags = 0x00;   // buzzer muted, auto scan off
  quiet.optionFlags = 0x03;  // buzzer sounds, auto scan on
  rig.AddEnclosure(1, loud);
  rig.AddEnclosure(4, quiet);
  rig.Boot();
  // This first cycle makes the page hold the first enclosure's switch states before the tab
  // change.
  rig.Cycle();
  std::vector<std::pair<int, bool>> clicks;
  // The hook records each switch box the core clicks, and whether the switch-in-progress flag was
  // set at that moment.
  rig.core->page.prompts.switchClicked = [&](int box, bool) {
    clicks.push_back({box, rig.core->enclosureSwitchInProgress});
  };
  rig.core->EnclosureTabClicked(1);
  EXPECT_TRUE(rig.core->page.view.autoScanEnabled);
  // The two enclosures differ in two options, so boxes 6 and 7 are clicked, both with the flag
  // raised. The flag is cleared once the switch is done.
  EXPECT_EQ(clicks, (std::vector<std::pair<int, bool>>{{6, true}, {7, true}}));
  EXPECT_FALSE(rig.core->enclosureSwitchInProgress);
  EXPECT_FALSE(rig.core->page.view.buzzerMute);
  EXPECT_TRUE(rig.core->page.view.autoScan);
}

TEST(Selectors, UncheckingMovesTheSelectionToTheOther) {
  CoreRig rig;
  rig.AddEnclosure(1);
  rig.AddEnclosure(4);
  rig.Boot();
  // Unchecking the selected enclosure moves the selection to the other one.
  rig.core->SelectorClicked(0, false);
  EXPECT_EQ(rig.core->state.SelectedEnclosure, 1);
  rig.core->SelectorClicked(1, false);
  EXPECT_EQ(rig.core->state.SelectedEnclosure, 1);  // neither checked: nothing moves
  // Checking an enclosure again selects it.
  rig.core->SelectorClicked(0, true);
  EXPECT_EQ(rig.core->state.SelectedEnclosure, 0);
  rig.core->BeginExclusiveOperation(0);
  // The selectors are disabled for as long as an exclusive operation runs.
  EXPECT_FALSE(rig.core->ui.selectorsEnabled);
  rig.core->EndExclusiveOperation();
  EXPECT_TRUE(rig.core->ui.selectorsEnabled);
}

TEST(Polling, StartupCycleWritesTheHeaderAndClearsStartupPending) {
  CoreRig rig;
  rig.AddEnclosure(1, Mirror());
  rig.Boot();
  // The first cycle after boot writes a header block to the log and clears startupPending. The
  // block is framed by lines of 83 dashes, with the start line and the device information inside.
  EXPECT_FALSE(rig.core->state.startupPending);
  const auto lines = rig.Lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], std::string(83, '-'));
  EXPECT_EQ(lines[1].rfind("ZAVI ZAR v0.50.11-2 has started from ", 0), 0u);
  EXPECT_EQ(lines[2], "Device1 information :");
  EXPECT_EQ(lines.back(), std::string(83, '-'));
  EXPECT_EQ(rig.core->page.view.centreText.text, "Normal");
  EXPECT_EQ(rig.core->page.view.mode.text, "Mirroring(RAID1)");
}

TEST(Polling, TimerArmsThenRequests) {
  CoreRig rig;
  rig.AddEnclosure(1);
  rig.Boot();
  rig.core->state.pendingRequests = kReqSmartValues;
  // The first tick only arms the poll and clears every other pending bit, so SmartValues is lost.
  rig.core->PollTick();
  EXPECT_EQ(rig.core->state.pendingRequests, kReqPollArmed);  // arming clears the others
  // The second tick, already armed, adds the poll request itself.
  rig.core->PollTick();
  EXPECT_EQ(rig.core->state.pendingRequests, kReqPollArmed | kReqPoll);
  rig.core->BeginExclusiveOperation(0);
  rig.core->PollTick();
  // During an exclusive operation, a tick drops the arm bit.
  EXPECT_EQ(rig.core->state.pendingRequests & kReqPollArmed, 0);
  rig.core->EndExclusiveOperation();
}

TEST(Polling, TraceTexts) {
  CoreRig rig;
  rig.AddEnclosure(1);
  rig.Boot();
  rig.Cycle();
  const auto& p = rig.core->ui.panels;
  // Each trace text ends with Hex2 of the current poll count.
  const std::string n = Hex2(rig.core->monitor.pollCount);
  EXPECT_EQ(p[3], "G = 2x, " + n);
  EXPECT_EQ(p[2], "SC = 1x01" + n);
  EXPECT_EQ(p[0], "5x," + n);
  EXPECT_EQ(p[1], "y3,01");

  // A status query that fails still ends its turn with the ",yz," text
  // (an enclosure without sensors: the status query is its first command).
  CoreRig bare;
  sim::ControllerModel noSensors;
  noSensors.sensors = false;
  bare.AddEnclosure(1, noSensors);
  bare.Boot();
  bare.Cycle();
  std::vector<std::string> zero;
  // Every text set on panel 0 during the cycle is collected, because the panel itself keeps only
  // the last one.
  QObject::connect(bare.core.get(), &Core::panelSet, [&](int panel, const QString& text) {
    if (panel == 0) zero.push_back(text.toStdString());
  });
  // A single NoReply fault fails the next command, which for this enclosure is the status query.
  bare.emus[0]->ArmFault(sim::FaultKind::NoReply, 1);
  bare.Cycle();
  const std::string m = Hex2(bare.core->monitor.pollCount);
  const std::vector<std::string> turn = {"2x," + m, "01,yy," + m, "01,yz," + m, "0x," + m, "3x," + m};
  // std::search requires the five texts to appear as one consecutive run, not merely all somewhere
  // in the list.
  EXPECT_NE(std::search(zero.begin(), zero.end(), turn.begin(), turn.end()), zero.end())
      << ::testing::PrintToString(zero);
}

TEST(Events, Hdd2PulledFromAMirror) {
  CoreRig rig;
  auto e = rig.AddEnclosure(1, Mirror());
  rig.Boot();
  // Mail requests from boot are cleared, so only the event's request remains to count.
  rig.core->mailRequests.clear();
  const size_t before = rig.Lines().size();
  SetMember(*e, 1, 0xFF);
  rig.Cycle();
  const auto removed = rig.LinesStarting("D1 HDD2 was removed, FF");
  ASSERT_EQ(removed.size(), 1u);
  // The removal adds exactly one log line.
  EXPECT_EQ(rig.Lines().size(), before + 1);
  ASSERT_EQ(rig.core->mailRequests.size(), 1u);
  // The request reads kind 1, enclosure 0, disk 1, since HDD2 is disk index 1.
  EXPECT_EQ(rig.core->mailRequests[0], (MailRequest{1, 0, 1}));
  // Three more cycles with the member still absent add no line and no mail, so only a change of
  // state is reported.
  for (int i = 0; i < 3; ++i) rig.Cycle();
  EXPECT_EQ(rig.Lines().size(), before + 1);
  EXPECT_EQ(rig.core->mailRequests.size(), 1u);
  EXPECT_EQ(rig.core->page.view.centreText.text, "Single HDD\nPresent");
  // The day's file has the line too.
  std::vector<std::string> file;
  // The day's file, at the path from DayPath, holds exactly the lines kept in memory.
  ASSERT_TRUE(EventLog::ReadLines(rig.core->log.DayPath(rig.clock.WallNow()), file));
  EXPECT_EQ(file, rig.Lines());
}

TEST(Events, AbsentToFailedAndBackIn) {
  CoreRig rig;
  auto e = rig.AddEnclosure(1, Mirror());
  rig.Boot();
  SetMember(*e, 1, 0xFF);
  rig.Cycle();
  rig.core->mailRequests.clear();
  // Going from absent to state 9 logs a failure with its reason, followed by three detail lines.
  SetMember(*e, 1, 9);
  rig.Cycle();
  const auto failed = rig.LinesStarting("D1 HDD2 was failed, Capacity too small.09");
  ASSERT_EQ(failed.size(), 1u);
  const auto lines = rig.Lines();
  auto it = std::find(lines.begin(), lines.end(), failed[0]);
  ASSERT_LT(it + 3, lines.end());
  EXPECT_EQ(it[1], "  Model no.: DISK MODEL 11");
  EXPECT_EQ(it[2].rfind("  Serial no.: \"SER11", 0), 0u);
  // 1953525168 sectors × 512 bytes = 1000204886016 bytes, which is about 931.5 × 2^30, shown as
  // 931 GB.
  EXPECT_EQ(it[3], "  Capacity : 931 GB(1953525168 Sectors)");
  // No mail is requested for this change.
  EXPECT_TRUE(rig.core->mailRequests.empty());

  SetMember(*e, 1, 6);
  rig.Cycle();
  EXPECT_EQ(rig.LinesStarting("D1 HDD2 was inserted, 06").size(), 1u);
  auto smart = std::make_unique<RecordingService>(kReqSmartThresholds | kReqSmartValues);
  // The reference is taken before the move. The core then owns the object, so `served` stays
  // readable through the reference.
  const std::vector<uint8_t>& smartRequests = smart->served;
  rig.core->AddService(std::move(smart));
  SetMember(*e, 1, 0);
  rig.Cycle();
  // Going from inserted to state 0 logs the initialization.
  EXPECT_EQ(rig.LinesStarting("D1 HDD2 was initialized, (SATA6G), 00").size(), 1u);
  // A new member asks for its SMART thresholds.
  EXPECT_EQ(smartRequests, std::vector<uint8_t>{kReqSmartThresholds});
}

TEST(Events, RebuildEnds) {
  struct Case { uint8_t last; bool memberMissing; const char* want; };
  // Three endings are tested. A rebuild last seen at 99 percent logs "Done", one last seen at 97
  // logs both members OK, and one at 99 where HDD1 then disappears logs only the removal.
  for (const Case& c : {Case{99, false, "D1 HDD1 --> HDD2 Done, "},
                        Case{97, false, "D1 HDD1 OK, HDD2 OK, "},
                        Case{99, true, nullptr}}) {
    CoreRig rig;
    auto e = rig.AddEnclosure(1, Mirror());
    rig.Boot();
    e->Update([&](sim::ControllerModel& m) {
      m.members[1].state = 1;
      m.task = {true, 1, false, 40};
    });
    rig.Cycle();
    EXPECT_EQ(rig.LinesStarting("D1 HDD1 --> HDD2 40%, ").size(), 1u);
    rig.Cycle();  // same percentage: nothing
    EXPECT_EQ(rig.LinesStarting("D1 HDD1 --> HDD2 ").size(), 1u);
    // The last percentage seen before the task ends is what decides the message.
    e->Update([&](sim::ControllerModel& m) { m.task.percent = c.last; });
    rig.Cycle();
    e->Update([&](sim::ControllerModel& m) {
      m.task = {};
      m.members[1].state = 0;
      if (c.memberMissing) m.members[0].state = 0xFF;
    });
    const size_t before = rig.Lines().size();
    // Two cycles after the task ends must still give a single end line.
    rig.Cycle();
    rig.Cycle();
    if (c.want) {
      EXPECT_EQ(rig.LinesStarting(c.want).size(), 1u) << int(c.last);
      EXPECT_EQ(rig.Lines().size(), before + 1);
    } else {
      EXPECT_TRUE(rig.LinesStarting("D1 HDD1 --> HDD2 Done").empty());
      EXPECT_TRUE(rig.LinesStarting("D1 HDD1 OK").empty());
      EXPECT_EQ(rig.LinesStarting("D1 HDD1 was removed").size(), 1u);
    }
  }
}

TEST(Events, ScanProgressAbortAndBadSectors) {
  CoreRig rig;
  auto e = rig.AddEnclosure(1, Mirror());
  rig.Boot();
  ASSERT_TRUE(rig.core->monitor.scanReporting);  // firmware 100126.1
  e->Update([](sim::ControllerModel& m) {
    m.members[0].state = 1;
    // HDD1 runs a scan at 5 percent, which shows in both the log and the centre text.
    m.task = {true, 0, true, 5};
  });
  rig.Cycle();
  EXPECT_EQ(rig.LinesStarting("D1 HDD1 Scan 5%, ").size(), 1u);
  EXPECT_EQ(rig.core->page.view.centreText.text, "5%\nHDD1 Scan");
  // While a member is busy only the progress is read; the bad sectors the
  // scan found show once the status is read again, at the end of the task.
  e->Update([](sim::ControllerModel& m) {
    m.busyExtra = 0x04;
    m.badSectors = {1234, 5678};
    m.task = {};
    m.members[0].state = 0;
  });
  // With userAbort set in the book, the end of the scan is logged as a user abort.
  rig.core->monitor.book[0].userAbort = 1;
  rig.Cycle();
  // The end-of-task status read succeeds, so no poll error is counted.
  EXPECT_EQ(rig.core->monitor.book[0].pollErrorCount, 0);
  EXPECT_EQ(rig.LinesStarting("D1 HDD1 Scan User Abort, ").size(), 1u);
  EXPECT_EQ(rig.LinesStarting("D1 HDD1 Bad Sector was found. ").size(), 1u);
  EXPECT_EQ(rig.LinesStarting("  LBA: 1234").size(), 1u);
  EXPECT_EQ(rig.LinesStarting("  LBA: 5678").size(), 1u);
  rig.Cycle();
  // Another cycle does not report the bad-sector LBAs a second time.
  EXPECT_EQ(rig.LinesStarting("  LBA: ").size(), 2u);  // reported once
  EXPECT_EQ(rig.core->page.view.centreText.text, "Normal");
}

TEST(Events, FanAlarmPresentAtStartIsMailedOnce) {
  CoreRig rig;
  sim::ControllerModel m = Mirror();
  m.alarmSource = 0x11;
  m.envFlags = 0xA1;
  auto e = rig.AddEnclosure(1, m);
  rig.Boot();
  // Discovery already took the controller's alarm bits: the first draw is red.
  EXPECT_EQ(rig.core->page.view.fanRpm.color, TextColor::Red);
  // The alarm stays on for three cycles but is mailed only once.
  for (int i = 0; i < 3; ++i) rig.Cycle();
  auto fanMails = [&] {
    return std::count_if(rig.core->mailRequests.begin(), rig.core->mailRequests.end(),
                         [](const MailRequest& r) { return r.kind == 4; });
  };
  EXPECT_EQ(fanMails(), 1);
  e->Update([](sim::ControllerModel& m) { m.envFlags = 0xA0; });
  rig.Cycle();
  // After the alarm clears, a new alarm gives a second fan mail, and one mail of kind 3 is
  // requested as well.
  e->Update([](sim::ControllerModel& m) { m.envFlags = 0xA5; });
  rig.Cycle();
  EXPECT_EQ(fanMails(), 2);
  EXPECT_EQ(std::count_if(rig.core->mailRequests.begin(), rig.core->mailRequests.end(),
                          [](const MailRequest& r) { return r.kind == 3; }),
            1);
  // Redrawing the page keeps both the fan and temperature texts red.
  rig.core->ShowPage(0);
  EXPECT_EQ(rig.core->page.view.fanRpm.color, TextColor::Red);
  EXPECT_EQ(rig.core->page.view.temperature.color, TextColor::Red);
}

TEST(Polling, SilentEnclosureIsSkippedEverySecondCycleAndUncheckedOnItsSixthFailure) {
  CoreRig rig;
  auto e = rig.AddEnclosure(1);
  rig.Boot();
  // 1000 faults keep the enclosure silent for the whole test.
  e->ArmFault(sim::FaultKind::NoReply, 1000);
  std::vector<uint64_t> executedPerCycle;
  for (int cycle = 1; cycle <= 11; ++cycle) {
    const uint64_t before = e->CommandsExecuted();
    rig.Cycle();
    executedPerCycle.push_back(e->CommandsExecuted() - before);
    // Reads fall on the odd cycles, so by cycle 10 there are five failures and the enclosure is
    // still checked. Cycle 11 is the sixth failure and unchecks it.
    if (cycle == 10) {
      EXPECT_TRUE(rig.core->ui.selectorChecked[0]);
    }
  }
  // Read on cycles 1, 3, 5, 7, 9, 11; skipped in between.
  for (size_t i = 0; i < executedPerCycle.size(); ++i)
    EXPECT_EQ(executedPerCycle[i] > 0, i % 2 == 0) << "cycle " << i + 1;
  EXPECT_FALSE(rig.core->ui.selectorChecked[0]);
  // When the enclosure is unchecked, its poll error count ends at 0.
  EXPECT_EQ(rig.core->monitor.book[0].pollErrorCount, 0);
}

TEST(Polling, BusyMemberWithNothingRunningIsBoundedAndCountedAsAFailure) {
  CoreRig rig;
  auto e = rig.AddEnclosure(1, Mirror());
  rig.Boot();
  // The status says HDD2 is busy; the progress says nothing runs.
  SetMember(*e, 1, 1);
  const uint64_t before = e->CommandsExecuted();
  rig.Cycle();
  // A busy member with no running task ends the cycle as one counted failure, and the poll flag is
  // cleared.
  EXPECT_EQ(rig.core->monitor.book[0].pollErrorCount, 1);
  EXPECT_FALSE(rig.core->monitor.pollRunning);
  // Info (sensors) plus at most two commands a turn.
  EXPECT_LE(e->CommandsExecuted() - before, 1u + 2u * Monitor::kMaxTurns);
}

TEST(ListChange, SecondOfTwoEnclosuresUnplugged) {
  CoreRig rig;
  rig.AddEnclosure(1);
  rig.AddEnclosure(4);
  rig.Boot();
  rig.core->mailRequests.clear();
  rig.bus.Unplug(4);
  // These ticks carry the debounce past its recount, so detection is requested. RunDetectionNow
  // then runs the pass in this thread.
  for (int i = 0; i < 12; ++i) rig.core->DetectDebounceTick();
  rig.core->RunDetectionNow();
  rig.core->DetectDebounceTick();  // publication reports the change
  EXPECT_EQ(rig.core->monitor.pendingDeviceLines,
            (std::vector<std::string>{"D2 Device was removed.", "    Device had changed."}));
  ASSERT_EQ(rig.core->mailRequests.size(), 1u);
  // The mail is kind 2, enclosure 1 (the second, counted from 0), disk 0.
  EXPECT_EQ(rig.core->mailRequests[0], (MailRequest{2, 1, 0}));
  const size_t before = rig.Lines().size();
  // Serving writes a dash line, then the pending lines with text appended after them, then the
  // device information.
  rig.Serve();
  const auto lines = rig.Lines();
  ASSERT_GE(lines.size(), before + 4);
  EXPECT_EQ(lines[before], std::string(83, '-'));
  EXPECT_EQ(lines[before + 1].rfind("D2 Device was removed.", 0), 0u);
  EXPECT_GT(lines[before + 1].size(), std::string("D2 Device was removed.").size());
  EXPECT_EQ(lines[before + 2].rfind("    Device had changed.", 0), 0u);
  EXPECT_EQ(lines[before + 3], "Device1 information :");
  EXPECT_TRUE(rig.core->monitor.pendingDeviceLines.empty());
  // Both the pending lines and the change flag are cleared once the lines are written.
  EXPECT_FALSE(rig.core->monitor.listChanged);
}

TEST(ListChange, SwappingOneEnclosureForAnotherIsNoNotice) {
  CoreRig rig;
  rig.AddEnclosure(1);
  rig.Boot();
  rig.bus.Unplug(1, false);
  sim::ControllerModel other;
  other.model = "Another Box";
  rig.AddEnclosure(1, other);
  rig.bus.Plug(1, rig.emus.back());
  // A count of -1 forces the recount to differ, so detection runs even though the drive count is
  // unchanged.
  rig.core->state.logicalDriveCount = -1;  // make the recount differ
  rig.core->DeviceChangeNotice();
  rig.Redetect(false);
  EXPECT_EQ(ModelText(rig.core->state.InfoAt(0).modelName()), "Another Box");
  // The slot is refilled at the same drive, so the model text updates but no removal or found line
  // is produced.
  EXPECT_TRUE(rig.core->monitor.pendingDeviceLines.empty());
  EXPECT_FALSE(rig.core->monitor.listChanged);
}

TEST(ListChange, WalksBothLists) {
  // Published A B C, fresh A C D: B removed, D found.
  CoreRig rig;
  sim::ControllerModel a, b, c, d;
  a.model = "A";
  b.model = "B";
  c.model = "C";
  d.model = "D";
  rig.AddEnclosure(1, a);
  rig.AddEnclosure(2, b);
  rig.AddEnclosure(3, c);
  rig.Boot();
  rig.bus.Unplug(2, false);
  rig.AddEnclosure(5, d);
  rig.AddEnclosure(6, d);
  rig.core->DeviceChangeNotice();
  rig.Redetect(false);
  // A removal names its position in the published list (B was 2nd). A found device names its
  // position in the fresh list A C D D (3rd and 4th).
  EXPECT_EQ(rig.core->monitor.pendingDeviceLines,
            (std::vector<std::string>{"D2 Device was removed.", "D3 New Device was found.",
                                      "D4 New Device was found.", "    Device had changed."}));
}

TEST(Threads, DetectionAndRequestsRunThroughTheWorkerThreadsAndStopAtClose) {
  CoreRig rig;
  rig.AddEnclosure(1, Mirror());
  rig.Create();
  rig.core->Start(true);
  QElapsedTimer t;
  t.start();
  while (!rig.core->state.detectDone && t.elapsed() < 10000) QCoreApplication::processEvents();
  ASSERT_TRUE(rig.core->state.detectDone);
  // A debounce tick publishes the finished detection into the enclosure count.
  rig.core->DetectDebounceTick();
  ASSERT_EQ(rig.core->state.EnclosureCount, 1);
  // The request thread forwards the first poll and the SMART requests.
  while ((rig.core->state.pendingRequests & 0x2F) && t.elapsed() < 10000)
    QCoreApplication::processEvents();
  EXPECT_EQ(rig.core->state.pendingRequests & 0x2F, 0);
  EXPECT_FALSE(rig.core->state.startupPending);
  // Closing must be accepted, and all worker threads must then finish within the time limit.
  EXPECT_TRUE(rig.core->RequestClose());
  while (!rig.core->ThreadsFinished() && t.elapsed() < 10000) QCoreApplication::processEvents();
  EXPECT_TRUE(rig.core->ThreadsFinished());
}

// A member leaves while the three worker threads run: the request thread
// forwards the poll, the detector raises the event and the mail thread has
// the event mail sent to a server on loopback (in this process, so that the
// ThreadSanitizer run can take this test).
TEST(Threads, AnEventMailGoesOutThroughTheMailThread) {
  test::LoopbackSmtp smtp;
  ASSERT_GT(smtp.port(), 0);
  CoreRig rig;
  auto e = rig.AddEnclosure(1, Mirror());
  rig.Create();
  const std::string settings = rig.dir.filePath("settings.ini").toStdString();
  // The settings point mail at the loopback server's port with a single recipient, before the
  // services are installed and the core starts.
  std::ofstream(settings) << "[ZQ_ZAVI_ZAR]\nPort=" << smtp.port()
                          << "\nSMTP=127.0.0.1\nUserName=Rack Monitor\nAddr=alerts@example.test\n"
                             "TimeOut=5\nToAddrCount=dword:00000001\nToAddr_00=ops@example.test\n";
  rig.core->InstallFeatureServices(settings);
  rig.core->Start(true);
  QElapsedTimer t;
  t.start();
  auto waitFor = [&](const std::function<bool()>& done) {
    while (!done() && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
  };
  ASSERT_TRUE(waitFor([&] { return rig.core->state.detectDone.load() != 0; }));
  rig.core->DetectDebounceTick();
  ASSERT_EQ(rig.core->state.EnclosureCount, 1);
  ASSERT_TRUE(waitFor([&] { return (rig.core->state.pendingRequests & 0x2F) == 0; }));

  SetMember(*e, 1, 0xFF);
  // Setting kReqPoll directly makes the request thread run a poll without waiting for the timer.
  rig.core->state.pendingRequests |= kReqPoll;
  ASSERT_TRUE(waitFor([&] { return !smtp.Messages().empty(); })) << "no mail within 20 s";
  EXPECT_EQ(rig.LinesStarting("D1 HDD2 was removed, FF").size(), 1u);
  const std::string mail = smtp.Messages().front();
  EXPECT_NE(mail.find("To: ops@example.test"), std::string::npos) << mail;
  EXPECT_NE(mail.find("From: \"Rack Monitor\" <alerts@example.test>"), std::string::npos) << mail;

  EXPECT_TRUE(rig.core->RequestClose());
  EXPECT_TRUE(waitFor([&] { return rig.core->ThreadsFinished(); }));
  // Exactly one message arrives for the one event, and closing sends nothing more.
  EXPECT_EQ(smtp.Messages().size(), 1u);
}

TEST(Mailbox, ResultsBecomeTheTextsTheUserSees) {
  CoreRig rig;
  auto e = rig.AddEnclosure(1);
  rig.Boot();
  std::vector<std::pair<QString, QString>> boxes;
  QObject::connect(rig.core.get(), &Core::message,
                   [&](const QString& c, const QString& t) { boxes.push_back({c, t}); });
  // A valid drive applies the backup period to the emulator and shows no box.
  EXPECT_TRUE(rig.core->ReportMailbox(rig.core->mailbox.ScheduleBackup(1, true, 30)));
  EXPECT_EQ(e->Snapshot().backupPeriod, 30);
  // For an unknown drive, ReportMailbox returns false and shows one box with an empty caption and
  // the text "Invalid Drive".
  EXPECT_FALSE(rig.core->ReportMailbox(rig.core->mailbox.ScheduleBackup(7, true, 30)));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, "");
  EXPECT_EQ(boxes[0].second, "Invalid Drive");
  e->ArmFault(sim::FaultKind::Vanish, 1);
  e->SetVanishAfterReads(0);
  // A drive that is gone fails the write itself.
  std::array<uint8_t, 512> buf{};
  ScopedDrive d(rig.bus, 1);
  // The read is made with the vanish fault armed. Its result is not checked; only the later
  // mailbox write is expected to fail.
  ReadSectors(rig.bus, d.get(), 0x43, 1, buf.data());
  EXPECT_FALSE(rig.core->ReportMailbox(rig.core->mailbox.ScheduleBackup(1, false, 0)));
  // The failure shows its error code on panel 4.
  EXPECT_EQ(rig.core->ui.panels[4], "Error code 201");
}

TEST(KnockChannelThreads, ACommandFromTheOtherThreadWaitsInsteadOfFailing) {
  CoreRig rig;
  auto e = rig.AddEnclosure(1);
  rig.Boot();
  // The main thread's command lets another thread try one in the middle.
  uint8_t otherResult = 0xEE;
  bool started = false;
  std::thread other;
  // The pump runs while the main thread's command waits. On its first call it starts a second
  // thread with its own query, then sleeps 50 ms so that thread is already blocked on the channel.
  rig.core->channel.SetMessagePump([&] {
    if (!started) {
      started = true;
      other = std::thread([&] {
        uint8_t reply[512];
        otherResult = rig.core->channel.QueryStatus(reply);
      });
      QThread::msleep(50);  // the other thread is now waiting for the channel
    }
  });
  uint8_t reply[512];
  EXPECT_EQ(rig.core->channel.QueryProgress(reply), kKnockOk);
  // The other thread is joined before its result is read. Both commands succeed, and the emulator
  // rejected no sequence, so the two knocks did not interleave.
  other.join();
  EXPECT_EQ(otherResult, kKnockOk);
  EXPECT_EQ(e->SequencesRejected(), 0u);
}

// A disk that is there but cannot be opened is named once with the reason,
// not taken for a machine without enclosures in silence.
TEST(OpenFailures, AreNamedOnceInThePanelAndOnStandardError) {
  CoreRig rig;
  rig.bus.Plug(0, std::make_shared<sim::PlainDisk>(), false);
  // Drive 0 is present but refuses to open, with this reason.
  rig.bus.DenyOpen(0, "Permission denied");
  rig.Create();
  std::vector<std::string> said;
  // The hook is installed before Boot, so the message from the first pass is captured.
  rig.core->errorOutput = [&](const std::string& l) { said.push_back(l); };
  rig.Boot();
  const std::string text =
      "cannot open simulated drive 0: Permission denied \u2014 run as root or as a member of the disk group, or start it with zavizar-launcher (pkexec)";
  EXPECT_EQ(rig.core->ui.detectText, "No Drive found! ");
  EXPECT_EQ(rig.core->ui.panels[4], text);
  ASSERT_EQ(said.size(), 1u);
  // Standard error gets the same text, prefixed with the program name.
  EXPECT_EQ(said[0], "zavizar: " + text);

  // Later passes do not repeat it; another disk with another reason is new.
  auto e = rig.AddEnclosure(1);
  rig.bus.Plug(2, std::make_shared<sim::PlainDisk>(), false);
  rig.bus.DenyOpen(2, "Input/output error", false);
  rig.core->DeviceChangeNotice();
  rig.Redetect();
  rig.core->DeviceChangeNotice();
  // Two more passes repeat nothing for drive 0. Only drive 2's new reason is added, so two
  // messages in total.
  rig.Redetect();
  EXPECT_EQ(rig.core->state.EnclosureCount, 1);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[1], "zavizar: cannot open simulated drive 2: Input/output error");
}

// The day's log that exists but cannot be read survives a whole run byte for
// byte; polling goes on, the user hears of it once, and the run's lines are
// appended when the file reads again.
TEST(EventLogFailures, AnUnreadableDayLogSurvivesARunByteForByte) {
  CoreRig rig;
  auto e = rig.AddEnclosure(1, Mirror());
  rig.Create();
  const std::string day = rig.core->log.DayPath(rig.clock.WallNow());
  const std::string before = "-----\nearlier start\nD1 HDD2 was removed, FF at nine\n";
  { std::ofstream(day, std::ios::binary) << before; }
  bool readable = false;
  // While `readable` is false, reading the existing day log fails, so the log cannot merge its
  // lines with the file.
  rig.core->log.SetReader([&](const std::string& path, std::vector<std::string>& out) {
    return readable && EventLog::ReadLines(path, out);
  });
  std::vector<std::string> said;
  rig.core->errorOutput = [&](const std::string& l) { said.push_back(l); };
  rig.Boot();
  SetMember(*e, 1, 0xFF);
  rig.Cycle();
  SetMember(*e, 1, 0x00);
  rig.Cycle();
  rig.Cycle();
  auto fileText = [&] {
    std::ifstream in(day, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The whole run leaves the existing file unchanged, byte for byte.
  EXPECT_EQ(fileText(), before);
  EXPECT_EQ(rig.LinesStarting("D1 HDD2 was removed").size(), 1u);  // polling went on
  EXPECT_EQ(rig.core->ui.panels[4], "Event log could not be saved");
  ASSERT_EQ(said.size(), 1u);
  // The failure is reported once, both on the panel and on standard error.
  EXPECT_NE(said[0].find("event log cannot be written"), std::string::npos) << said[0];

  readable = true;
  SetMember(*e, 1, 0xFF);
  // Once the file reads again, the next event saves it: the old content is kept first and the
  // run's lines, including the start header, follow.
  rig.Cycle();
  const std::string now = fileText();
  ASSERT_EQ(now.rfind(before, 0), 0u) << now;
  EXPECT_NE(now.find("has started from"), std::string::npos);
  // The lines in memory now start with the file's earlier content.
  EXPECT_EQ(rig.Lines().front(), "-----");
  // Recovering produces no further message.
  EXPECT_EQ(said.size(), 1u);
}

TEST(EventLogFailures, AnUnwritableDataFolderIsSaidOnceAtStart) {
  CoreRig rig;
  auto e = rig.AddEnclosure(1, Mirror());
  // The data folder does not exist and is set before Create, so the core is built with it.
  rig.dataDir = rig.dir.filePath("missing").toStdString();
  rig.Create();
  std::vector<std::string> said;
  rig.core->errorOutput = [&](const std::string& l) { said.push_back(l); };
  rig.core->Start(false);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("the data folder " + rig.dataDir + " cannot be written"), std::string::npos) << said[0];
  EXPECT_EQ(rig.core->ui.panels[4], "Event log cannot be written");
  // Detection, publication and serving are run by hand after Start(false).
  rig.core->RunDetectionNow();
  rig.core->DetectDebounceTick();
  rig.Serve();
  SetMember(*e, 1, 0xFF);
  rig.Cycle();
  // A later event is still detected and logged in memory, and no second message is given.
  EXPECT_EQ(said.size(), 1u);
  EXPECT_EQ(rig.LinesStarting("D1 HDD2 was removed").size(), 1u);
}

TEST(EventLogFailures, ATemporaryFileOfAKilledSaveIsRemovedAtStart) {
  CoreRig rig;
  rig.AddEnclosure(1);
  rig.Create();
  // A temporary file from an interrupted save of the day log is left in place before Start.
  const std::string temp = EventLog::TempPathFor(rig.core->log.DayPath(rig.clock.WallNow()));
  { std::ofstream(temp) << "half a save"; }
  rig.core->Start(false);
  // Start removes that leftover temporary file.
  EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST(StatusExtension, IsAPropertyOfTheTransport) {
  ManualClock clock;
  // The SG transport does not trust the status extension, while the simulated bus does.
  EXPECT_FALSE(SgTransport(clock).StatusExtensionTrusted());
  sim::SimBus bus;
  EXPECT_TRUE(bus.StatusExtensionTrusted());
}
