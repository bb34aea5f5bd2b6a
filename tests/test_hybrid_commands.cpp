// The HyBrid mailbox commands end to end: the Setup page's schedule, the
// scan buttons and the control timer, through the core and the mailbox to
// the controller emulator, and their effects back through status reads.
#include <gtest/gtest.h>

#include "hybrid_fixture.h"

using namespace zz;
using zz::testing::HybridRig;
using zz::testing::ShownBox;

namespace {

// The default model with only the array capacity changed, so scan ranges follow from the given
// sector count.
sim::ControllerModel SmallArray(uint64_t sectors) {
  sim::ControllerModel m = HybridRig::Model();
  m.capacity = sectors;
  return m;
}

// What the mailbox sector must hold after each command, kept by the rules
// each command follows: it writes its own bytes and leaves every other byte
// as the previous command left it.
struct ExpectedSector {
  // Starts all zero, as the mailbox sector is before the first command.
  std::array<uint8_t, 512> s{};

  // Bytes 0 and 1 are the fixed signature and byte 2 is the opcode; every command writes these
  // three.
  void Head(uint8_t opcode) {
    s[0] = '3';
    s[1] = 'X';
    s[2] = opcode;
  }
  // A 16-bit little-endian sum of bytes 7..509 goes in bytes 510..511, so bytes 0..6 are never
  // summed. A scan of a 2000-sector array sums 0xCF + 0x07 = 0xD6.
  void Sum() {
    uint32_t sum = 0;
    for (int i = 7; i <= 509; ++i) sum += s[i];
    s[510] = static_cast<uint8_t>(sum);
    s[511] = static_cast<uint8_t>(sum >> 8);
  }
  // Opcode 0x20 clears bytes 3 and 4 and writes the enable flag and period in bytes 5 and 6;
  // switching off sends period 0. Bytes from 7 on keep what earlier commands left.
  void Schedule(bool on, uint8_t period) {
    Head(0x20);
    s[3] = 0;
    s[4] = 0;
    s[5] = on ? 1 : 0;
    s[6] = on ? period : 0;
    Sum();
  }
  // Opcode 0x24 writes the stop flag in byte 3 and the disk in byte 4, then the first and last LBA
  // as 48-bit little-endian values in bytes 7..12 and 13..18; bytes 5 and 6 are left alone.
  void Scan(bool stop, uint8_t disk, uint64_t first, uint64_t last) {
    Head(0x24);
    s[3] = stop ? 1 : 0;
    s[4] = disk;
    for (int i = 0; i < 6; ++i) {
      s[7 + i] = static_cast<uint8_t>(first >> (8 * i));
      s[13 + i] = static_cast<uint8_t>(last >> (8 * i));
    }
    Sum();
  }
  // Opcode 0x22 writes the sub-command in byte 3; sub-commands 1 and 2 carry no value and leave
  // byte 4 as it was.
  void Setup(uint8_t sub, uint8_t value) {
    Head(0x22);
    s[3] = sub;
    if (sub != 1 && sub != 2) s[4] = value;
    Sum();
  }
};

void OpenSchedulePage(HybridRig& rig) {
  ASSERT_TRUE(rig.hybrid->OpenSetupPage());
  rig.hybrid->ShowScheduleSubPage();
}

}  // namespace

TEST(HybridMailbox, ScanOfA2000SectorArrayCarriesItsRangeAndSum) {
  HybridRig rig(SmallArray(2000));
  ASSERT_EQ(rig.core->state.StatusAt(0).arrayCapacity(), 2000u);
  rig.hybrid->ScanButtonClicked(0);
  // A click only queues the request and changes the caption; nothing goes out until Serve.
  EXPECT_EQ(rig.core->state.pendingRequests & kReqMediaScan, kReqMediaScan);
  EXPECT_EQ(rig.core->page.view.hdd1ScanText, "Stop HDD1 Scan");
  rig.Serve();
  const auto sectors = rig.Sectors();
  ASSERT_EQ(sectors.size(), 1u);
  const auto& s = sectors[0];
  // The last LBA is capacity - 1 = 1999 = 0x07CF, stored low byte first as CF 07.
  EXPECT_EQ(std::vector<uint8_t>(s.begin(), s.begin() + 19),
            (std::vector<uint8_t>{'3', 'X', 0x24, 0, 0, 0, 0,        // start, HDD1; 5..6 never set
                                  0, 0, 0, 0, 0, 0,                  // first LBA 0
                                  0xCF, 0x07, 0, 0, 0, 0}));         // last LBA 1,999
  EXPECT_EQ(s[510], 0xD6);  // 0xCF + 0x07
  EXPECT_EQ(s[511], 0x00);
  EXPECT_TRUE(std::all_of(s.begin() + 19, s.begin() + 510, [](uint8_t b) { return b == 0; }));
}

TEST(HybridMailbox, LastLbaTakesTheLow40BitsOfTheCapacity) {
  struct Case { uint64_t capacity, last; };
  // Capacity is cut to its low 40 bits before subtracting one: 2^40 + 10 gives 10 - 1 = 9.
  for (const Case& c : {Case{2000, 1999}, Case{1, 0}, Case{1953525168, 1953525167},
                        Case{(uint64_t{1} << 40) + 10, 9}, Case{0xFFFFFFFFFFull, 0xFFFFFFFFFEull}})
    EXPECT_EQ(ScanLastLba(c.capacity), c.last) << c.capacity;
}

TEST(HybridMailbox, EachCommandWritesItsBytesAndLeavesTheRest) {
  HybridRig rig(SmallArray(2000));
  ExpectedSector want;
  size_t seen = 0;
  // Each step checks how many new sectors appeared and that the newest one matches the model.
  auto check = [&](const char* what, size_t commands) {
    const auto sectors = rig.Sectors();
    ASSERT_EQ(sectors.size(), seen + commands) << what;
    seen = sectors.size();
    EXPECT_EQ(sectors.back(), want.s) << what;
  };

  OpenSchedulePage(rig);
  rig.hybrid->EnableBoxClicked(true);
  rig.hybrid->PeriodClicked(1);  // "30 minutes"
  rig.hybrid->SetPressed();
  rig.Serve();
  want.Schedule(true, 30);
  check("schedule on", 1);

  rig.hybrid->ScanButtonClicked(1);
  rig.Serve();
  want.Scan(false, 1, 0, 1999);
  // The scan does not touch bytes 5..6, so the schedule's 1 and 30 are still there.
  check("scan of HDD2: bytes 5..6 keep 1 and 30", 1);
  EXPECT_EQ(rig.Sectors().back()[5], 1);
  EXPECT_EQ(rig.Sectors().back()[6], 30);

  // The restore's first two commands leave byte 4 as the scan left it.
  ASSERT_TRUE(rig.hybrid->RestoreHddToSsd().ok);
  const auto sectors = rig.Sectors();
  ASSERT_EQ(sectors.size(), seen + 4);
  // The restore sends four setup commands: sub 2, sub 1, then sub 6 with values 1 and 2.
  const std::array<std::pair<uint8_t, uint8_t>, 4> steps = {{{2, 0}, {1, 0}, {6, 1}, {6, 2}}};
  for (size_t k = 0; k < steps.size(); ++k) {
    want.Setup(steps[k].first, steps[k].second);
    EXPECT_EQ(sectors[seen + k], want.s) << "restore command " << k + 1;
  }
  EXPECT_EQ(sectors[seen][4], 1) << "identify HDD2 keeps the scan's disk";
  seen = sectors.size();

  // Unticking sends at once; the LBAs stay in the payload and in the sum.
  rig.hybrid->EnableBoxClicked(false);
  rig.Serve();
  want.Schedule(false, 0);
  check("schedule off", 1);
  // Byte 13 still holds the scan's last-LBA byte, and the sum stays 0xD6 because bytes 3..6 are
  // outside it.
  EXPECT_EQ(rig.Sectors().back()[13], 0xCF);
  EXPECT_EQ(rig.Sectors().back()[510], 0xD6);
}

TEST(HybridSchedule, SetSendsTheBoxAndThePeriodAndTheStatusReadsThemBack) {
  struct Case { int button; uint8_t minutes; };
  // Period buttons 0..3 stand for 10, 30, 60 and 180 minutes.
  for (const Case& c : {Case{0, 10}, Case{1, 30}, Case{2, 60}, Case{3, 180}}) {
    HybridRig rig;
    OpenSchedulePage(rig);
    EXPECT_FALSE(rig.hybrid->setupPage().enableTicked);
    EXPECT_FALSE(rig.hybrid->setupPage().setVisible);
    rig.hybrid->EnableBoxClicked(true);
    EXPECT_TRUE(rig.Commands().empty()) << "ticking waits for Set";
    EXPECT_EQ(rig.hybrid->setupPage().label, "Schedule Backup Disable");
    EXPECT_TRUE(rig.hybrid->setupPage().labelVisible);
    EXPECT_TRUE(rig.hybrid->setupPage().setVisible);
    rig.hybrid->PeriodClicked(c.button);
    rig.hybrid->SetPressed();
    rig.Serve();
    ASSERT_EQ(rig.Commands().size(), 1u);
    // The five recorded bytes are the opcode and mailbox bytes 3..6.
    EXPECT_EQ(rig.Commands()[0], (std::array<uint8_t, 5>{0x20, 0, 0, 1, c.minutes}));
    EXPECT_EQ(rig.hybrid->setupPage().label, "Backup period: " + std::to_string(c.minutes) + " min");
    // A sent command starts a cool-down of 4 control-timer ticks.
    EXPECT_EQ(rig.hybrid->commandCooldown(0), 4);

    // The enclosure reports it in the next cycle: mode text, flags, period.
    rig.Cycle();
    const EnclosureStatus& st = rig.core->state.StatusAt(0);
    EXPECT_TRUE(st.optionFlags() & 0x04);
    EXPECT_EQ(st.backupPeriod(), c.minutes);
    EXPECT_EQ(rig.core->page.view.mode.text, "Scheduling Sync");
    rig.hybrid->ShowScheduleSubPage();
    // After Set the label says "min"; once the page is refilled from the status it says "minutes".
    EXPECT_EQ(rig.hybrid->setupPage().label,
              "Backup period: " + std::to_string(c.minutes) + " minutes");
    EXPECT_TRUE(rig.host->boxes.empty());
  }
}

TEST(HybridSchedule, UntickingSendsEnableZeroAndPeriodZeroWithoutSet) {
  sim::ControllerModel m = HybridRig::Model();
  m.optionFlags |= 0x04;
  m.backupPeriod = 60;
  HybridRig rig(m);
  OpenSchedulePage(rig);
  ASSERT_TRUE(rig.hybrid->setupPage().enableTicked);
  // A stored period of 60 ticks the third box, and filling the page sends nothing.
  EXPECT_EQ(rig.hybrid->setupPage().periodTicked, (std::array<bool, 4>{false, false, true, false}));
  EXPECT_TRUE(rig.Commands().empty()) << "the fill ticked the box; nothing is sent";

  // Unticking needs no Set; it hides the label and the Set button and queues the disable at once.
  rig.hybrid->EnableBoxClicked(false);
  EXPECT_EQ(rig.hybrid->setupPage().label, "Schedule Backup Disable");
  EXPECT_FALSE(rig.hybrid->setupPage().labelVisible);
  EXPECT_FALSE(rig.hybrid->setupPage().setVisible);
  rig.Serve();
  ASSERT_EQ(rig.Commands().size(), 1u);
  EXPECT_EQ(rig.Commands()[0], (std::array<uint8_t, 5>{0x20, 0, 0, 0, 0}));
  rig.Cycle();
  EXPECT_FALSE(rig.core->state.StatusAt(0).optionFlags() & 0x04);
  EXPECT_EQ(rig.core->state.StatusAt(0).backupPeriod(), 0);
  EXPECT_EQ(rig.core->page.view.mode.text, "Real time Sync");
}

TEST(HybridSchedule, AnOddPeriodShowsTenMinutesTickedAndIsSentBackAsItIs) {
  sim::ControllerModel m = HybridRig::Model();
  m.optionFlags |= 0x04;
  m.backupPeriod = 45;
  HybridRig rig(m);
  OpenSchedulePage(rig);
  EXPECT_TRUE(rig.hybrid->setupPage().enableTicked);
  // A period that matches no button ticks the 10-minute box, but the stored 45 is kept and Set
  // sends 45, not 10.
  EXPECT_EQ(rig.hybrid->setupPage().periodTicked, (std::array<bool, 4>{true, false, false, false}));
  EXPECT_EQ(rig.hybrid->setupPage().label, "Backup period: 45 minutes");
  EXPECT_EQ(rig.hybrid->backupPeriodChoice(), 45);
  rig.hybrid->SetPressed();
  rig.Serve();
  ASSERT_EQ(rig.Commands().size(), 1u);
  EXPECT_EQ(rig.Commands()[0][4], 45);
  EXPECT_EQ(rig.hybrid->setupPage().label, "Backup period: 45 min");
}

TEST(HybridSchedule, PageFillThatUnticksTheBoxTellsTheEnclosure) {
  HybridRig rig;
  OpenSchedulePage(rig);
  rig.hybrid->EnableBoxClicked(true);
  rig.hybrid->PeriodClicked(0);
  rig.hybrid->SetPressed();
  rig.Serve();
  rig.Cycle();
  // The schedule is switched off elsewhere; opening the page unticks the
  // box, whose handler sends the disable.
  rig.emu->Update([](sim::ControllerModel& m) { m.optionFlags &= ~0x04; });
  rig.Cycle();
  ASSERT_TRUE(rig.hybrid->OpenSetupPage());
  EXPECT_FALSE(rig.hybrid->setupPage().enableTicked);
  // Filling the page with the schedule off unticks the box, and the untick handler queues the
  // disable as if the user had clicked.
  EXPECT_EQ(rig.hybrid->setupPage().periodTicked, (std::array<bool, 4>{}));
  rig.Serve();
  ASSERT_EQ(rig.Commands().size(), 2u);
  EXPECT_EQ(rig.Commands()[1], (std::array<uint8_t, 5>{0x20, 0, 0, 0, 0}));
}

TEST(HybridSchedule, QuietRefusals) {
  // Both selectors unticked: Set does nothing and says nothing.
  {
    HybridRig rig;
    OpenSchedulePage(rig);
    rig.hybrid->EnableBoxClicked(true);
    rig.hybrid->PeriodClicked(1);
    // With neither selector ticked Set queues nothing, so no cool-down starts.
    rig.Untick(0);
    rig.Untick(1);
    rig.hybrid->SetPressed();
    rig.Serve();
    EXPECT_TRUE(rig.Commands().empty());
    EXPECT_TRUE(rig.host->boxes.empty());
    EXPECT_EQ(rig.hybrid->commandCooldown(0), 0);
  }
  // An enclosure switch in progress: the command waits for nothing.
  {
    HybridRig rig;
    rig.core->enclosureSwitchInProgress = true;
    // During an enclosure switch the send fails at once instead of waiting for the switch to end.
    EXPECT_FALSE(rig.hybrid->SendScheduleCommand().ok);
    rig.core->enclosureSwitchInProgress = false;
    EXPECT_TRUE(rig.Commands().empty());
  }
}

TEST(HybridSchedule, FailuresSayWhatHappened) {
  // The write fails at the disk: "Error code 201", and the cool-down runs.
  {
    HybridRig rig;
    // The mailbox write for opcode 0x20 fails once: nothing reaches the emulator's record, the
    // label already shows the new period, and the cool-down still starts.
    rig.emu->FailMailbox(0x20, 0, 1);
    const HybridOutcome out = rig.hybrid->ScheduleFromCommandLine(30);
    EXPECT_EQ(out.message, "Error code 201");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(rig.core->ui.panels[4], "Error code 201");
    EXPECT_EQ(rig.hybrid->setupPage().label, "Backup period: 30 min");
    EXPECT_EQ(rig.hybrid->commandCooldown(0), 4);
    EXPECT_TRUE(rig.Commands().empty());
  }
  // The drive does not open: "Invalid Drive" with the system's caption.
  {
    HybridRig rig;
    rig.bus.Unplug(1, false);
    const HybridOutcome out = rig.hybrid->ScheduleFromCommandLine(std::nullopt);
    EXPECT_EQ(out.message, "Invalid Drive");
    EXPECT_EQ(rig.host->boxes, (std::vector<ShownBox>{{"", "Invalid Drive", HybridHost::Icon::None}}));
    // With the drive gone no write was tried, so no cool-down starts.
    EXPECT_EQ(rig.hybrid->commandCooldown(0), 0);
  }
  // No enclosure at all.
  {
    HybridRig rig(SmallArray(2000));
    rig.core->state.EnclosureCount = 0;
    // A queued schedule request with no enclosure listed ends with the panel text and the "No
    // Device found !" box.
    rig.core->state.pendingRequests |= kReqScheduleBackup;
    rig.Serve();
    EXPECT_EQ(rig.core->ui.panels[4], "Device not found!!!");
    EXPECT_EQ(rig.host->boxes,
              (std::vector<ShownBox>{{"Message", "No Device found !", HybridHost::Icon::Information}}));
  }
}

TEST(HybridSchedule, SwitchClicksResendTheScheduleOutsideTheStartupAndTabSwitches) {
  sim::ControllerModel m = HybridRig::Model();
  m.optionFlags |= 0x04;  // scheduled every 3 hours; the page was never opened
  m.backupPeriod = 180;
  HybridRig rig(m);
  rig.Cycle();
  // The enclosure's buzzer goes quiet: the redraw ticks "Buzzer Mute", whose
  // handler resends the schedule; what goes out is the enclosure's own
  // schedule, not a box that was never filled.
  rig.emu->Update([](sim::ControllerModel& m) { m.optionFlags &= ~0x01; });
  rig.Cycle();
  // The redraw ticks "Buzzer Mute" and its handler resends the enclosure's stored schedule of 180
  // minutes.
  EXPECT_TRUE(rig.core->page.view.buzzerMute);
  rig.Serve();
  ASSERT_EQ(rig.Commands().size(), 1u);
  EXPECT_EQ(rig.Commands()[0], (std::array<uint8_t, 5>{0x20, 0, 0, 1, 180}));

  // A user click on "Auto Scan" sends the same.
  rig.hybrid->SwitchClicked(7, true);
  EXPECT_TRUE(rig.core->page.view.autoScan);
  rig.Serve();
  EXPECT_EQ(rig.Commands().size(), 2u);

  // During a tab switch the handler stays quiet.
  rig.core->enclosureSwitchInProgress = true;
  rig.hybrid->SwitchClicked(6, false);
  rig.core->enclosureSwitchInProgress = false;
  // A switch click during a tab switch queues no schedule request.
  EXPECT_EQ(rig.core->state.pendingRequests & kReqScheduleBackup, 0);
}

TEST(HybridScan, TerminateQuestionNoSendsNothingAndYesStopsTheScan) {
  struct Case { int member; const char* question; const char* stop; const char* start; };
  // The two members' question texts differ in capitalisation ("You" and "you"), and each is pinned
  // as it is.
  for (const Case& c : {Case{0, "Do You Want to terminate the scan process?", "Stop HDD1 Scan", "Start HDD1 Scan"},
                        Case{1, "Do You want to terminate the scan process?", "Stop HDD2 Scan", "Start HDD2 Scan"}}) {
    HybridRig rig(SmallArray(2000));
    std::string& caption = c.member == 0 ? rig.core->page.view.hdd1ScanText : rig.core->page.view.hdd2ScanText;
    rig.hybrid->ScanButtonClicked(c.member);
    rig.Serve();
    rig.Cycle();
    ASSERT_TRUE(rig.core->monitor.book[0].scanRunning);
    EXPECT_EQ(caption, c.stop);

    rig.host->answers = {false};
    rig.hybrid->ScanButtonClicked(c.member);
    EXPECT_EQ(rig.host->questions, (std::vector<ShownBox>{{"Message", c.question, HybridHost::Icon::None}}));
    EXPECT_EQ(rig.core->state.pendingRequests & kReqMediaScan, 0);
    rig.Serve();
    // Answering No queues nothing and the running scan's caption stays.
    EXPECT_EQ(rig.Commands().size(), 1u) << "No sends nothing";
    EXPECT_EQ(caption, c.stop) << "and keeps the caption";

    rig.host->answers = {true};
    rig.hybrid->ScanButtonClicked(c.member);
    EXPECT_EQ(caption, c.start);
    rig.Serve();
    ASSERT_EQ(rig.Commands().size(), 2u);
    // Yes sets the stop flag in byte 3 with the member in byte 4, and the caption goes back to
    // Start at once.
    EXPECT_EQ(rig.Commands()[1], (std::array<uint8_t, 5>{0x24, 1, static_cast<uint8_t>(c.member), 0, 0}));
    // The end of the scan comes back as the user's abort.
    rig.Cycle();
    rig.Cycle();
    const std::string hdd = c.member == 0 ? "HDD1" : "HDD2";
    // The stopped scan reaches the log once as a user abort, and the running flag clears.
    EXPECT_EQ(rig.LinesStarting("D1 " + hdd + " Scan User Abort, ").size(), 1u);
    EXPECT_FALSE(rig.core->monitor.book[0].scanRunning);
  }
}

TEST(HybridScan, ProgressOfTheChosenMemberComesBackThroughTheStatusReads) {
  HybridRig rig(SmallArray(2000));
  rig.hybrid->ScanButtonClicked(1);
  rig.Serve();
  // Seven status cycles carry HDD2's scan from 0 % to done; each step is logged once, and HDD1
  // logs nothing.
  for (int i = 0; i < 7; ++i) rig.Cycle();
  for (const char* pct : {"0", "25", "50", "75", "99"})
    EXPECT_EQ(rig.LinesStarting(std::string("D1 HDD2 Scan ") + pct + "%, ").size(), 1u) << pct;
  EXPECT_EQ(rig.LinesStarting("D1 HDD2 Scan Done, ").size(), 1u);
  EXPECT_TRUE(rig.LinesStarting("D1 HDD1 Scan").empty());
  EXPECT_EQ(rig.core->page.view.centreText.text, "Normal");
}

TEST(HybridScan, QuietCasesAndAnArrayWithoutCapacity) {
  {
    HybridRig rig;
    rig.Untick(0);
    rig.Untick(1);
    rig.hybrid->ScanButtonClicked(0);
    EXPECT_EQ(rig.core->state.pendingRequests & kReqMediaScan, 0);
    EXPECT_EQ(rig.core->page.view.hdd1ScanText, "Start HDD1 Scan");
  }
  {
    HybridRig rig(SmallArray(0));
    ASSERT_EQ(rig.core->state.StatusAt(0).arrayCapacity(), 0u);
    rig.hybrid->ScanButtonClicked(0);
    rig.Serve();
    // With capacity 0 no scan is sent; the panel says why and the caption stays Start.
    EXPECT_TRUE(rig.Commands().empty()) << "a range of 0 - 1 would be the whole LBA space";
    EXPECT_EQ(rig.core->ui.panels[4], "Array capacity unknown, scan not started");
    EXPECT_EQ(rig.core->page.view.hdd1ScanText, "Start HDD1 Scan");
  }
}

TEST(HybridControlTimer, ACommandKeepsTheControlsDisabledForFourTicks) {
  HybridRig rig(SmallArray(2000));
  const StatusPageState& v = rig.core->page.view;
  auto all = [&v] {
    return std::array<bool, 3>{v.buzzerMuteEnabled, v.autoScanEnabled, v.scanButtonsEnabled};
  };
  // With no command pending, a tick enables all three control groups.
  rig.Tick();
  EXPECT_EQ(all(), (std::array<bool, 3>{true, true, true}));

  for (int which = 0; which < 2; ++which) {
    if (which == 0) {
      rig.hybrid->ScanButtonClicked(0);
    } else {
      rig.hybrid->EnableBoxClicked(false);
    }
    rig.Serve();
    // The command sets the cool-down to 4 and turns the boxes off before any tick.
    EXPECT_EQ(rig.hybrid->commandCooldown(0), 4);
    EXPECT_FALSE(v.buzzerMuteEnabled) << "the command disables the boxes at once";
    EXPECT_FALSE(v.autoScanEnabled);
    for (int tick = 1; tick <= 4; ++tick) {
      rig.Tick();
      EXPECT_EQ(all(), (std::array<bool, 3>{false, false, false})) << "tick " << tick;
    }
    rig.Tick();
    // The four ticks count the cool-down from 4 to 0 with the controls off; the fifth tick finds
    // it at 0 and turns them back on.
    EXPECT_EQ(all(), (std::array<bool, 3>{true, true, true})) << "fifth tick";
    EXPECT_EQ(rig.hybrid->commandCooldown(0), 0);
  }
}

TEST(HybridControlTimer, StatesOfTheWindowDecideBeforeTheCooldown) {
  HybridRig rig;
  const StatusPageState& v = rig.core->page.view;
  // An exclusive operation (page bar inactive): all four off.
  rig.core->BeginExclusiveOperation(0);
  // An exclusive operation turns every control off, whatever the cool-down.
  rig.Tick();
  EXPECT_FALSE(v.buzzerMuteEnabled || v.autoScanEnabled || v.scanButtonsEnabled);
  rig.core->EndExclusiveOperation();
  // A tab switch: "Auto Scan" only.
  rig.core->enclosureSwitchInProgress = true;
  // During a tab switch only "Auto Scan" stays enabled.
  rig.Tick();
  rig.core->enclosureSwitchInProgress = false;
  EXPECT_TRUE(v.autoScanEnabled);
  EXPECT_FALSE(v.buzzerMuteEnabled || v.scanButtonsEnabled);
  // Cool-down with both selectors unticked: the controls are enabled, and
  // the counter still runs down.
  rig.hybrid->ScheduleFromCommandLine(10);
  rig.Untick(0);
  rig.Untick(1);
  rig.Tick();
  EXPECT_TRUE(v.buzzerMuteEnabled && v.autoScanEnabled && v.scanButtonsEnabled);
  // With both selectors unticked the controls are enabled during the cool-down, yet each tick
  // still counts it down: 4 to 3.
  EXPECT_EQ(rig.hybrid->commandCooldown(0), 3);
}
