// The HyBrid setup sequences (initialize, restore) as exclusive operations,
// Set while a firmware upgrade holds the enclosure, the sub-commands'
// entry points and the product variant.
#include <gtest/gtest.h>

#include <fstream>

#include "firmware_fixture.h"
#include "hybrid/skin.h"
#include "hybrid_fixture.h"
#include "notify/settings_store.h"

using namespace zz;
using zz::testing::HybridRig;
using zz::testing::ShownBox;

namespace {

// The caption the host records for each of the eight initialize steps, in order; a run that stops
// early is compared against a leading slice of this list.
const std::vector<std::string> kAllCaptions = {"Process 1 / 8", "Process 2 / 8", "Process 3 / 8",
                                               "Process 4 / 8", "Process 5 / 8", "Process 6 / 8",
                                               "Process 7 / 8", "Process 8 / 8"};

// Checks that an exclusive operation gave back everything it took, whether it ended in success or
// failure: the busy flag, the enclosure lock (back to kNoLock), the selectors, a matching end for
// every begin, the hidden progress panel and the stopped initialize counter.
void ExpectReleased(HybridRig& rig) {
  EXPECT_FALSE(rig.core->state.exclusiveBusy);
  EXPECT_EQ(rig.core->state.LockedEnclosure, kNoLock);
  EXPECT_TRUE(rig.core->ui.selectorsEnabled);
  EXPECT_EQ(rig.host->begins, rig.host->ends);
  EXPECT_FALSE(rig.host->progressShown);
  EXPECT_FALSE(rig.hybrid->initializeProgress().running);
}

}  // namespace

TEST(HybridInitialize, EightStepsInOrderThenTheCompletedBox) {
  sim::ControllerModel m = HybridRig::Model();
  // With this flag bit and a 30-minute period the first cycle reports "Scheduling Sync", which the
  // assertion below relies on as the starting mode.
  m.optionFlags |= 0x04;
  m.backupPeriod = 30;
  HybridRig rig(m);
  rig.Cycle();
  ASSERT_EQ(rig.core->page.view.mode.text, "Scheduling Sync");

  bool lockedWhileRunning = false;
  // Runs on every pump during the sequence, but it assigns rather than accumulates, so only the
  // state seen at the last pump survives: busy, enclosure 0 locked and selectors disabled.
  rig.host->onPump = [&] {
    lockedWhileRunning = rig.core->state.exclusiveBusy && rig.core->state.LockedEnclosure == 0 &&
                         !rig.core->ui.selectorsEnabled;
  };
  // Set runs the initialize sequence because that sub-page is current; the same button serves the
  // schedule sub-page.
  rig.hybrid->ShowInitializeSubPage();
  EXPECT_TRUE(rig.hybrid->setupPage().setVisible);
  rig.hybrid->SetPressed();

  EXPECT_TRUE(lockedWhileRunning);
  EXPECT_EQ(rig.host->progressLabel, "Auto Partition...");
  EXPECT_EQ(rig.host->progressMaximum, 100u);
  EXPECT_EQ(rig.host->captions, kAllCaptions);
  // Eight positions for seven commands: the failure case below shows that the first partition
  // command (byte 4 = 0x00) goes out during step 3. That is why a failure there leaves the bar at
  // 35.
  EXPECT_EQ(rig.host->positions, (std::vector<unsigned>{10, 20, 35, 50, 65, 80, 90, 100}));
  EXPECT_EQ(rig.host->boxes, (std::vector<ShownBox>{{"Auto Partition Message",
                                                      "Auto Partition 8/8 completed!\n"
                                                      "\nPlease power off this device or the system,"
                                                      "\nand power on it to start data synchronize!",
                                                      HybridHost::Icon::Exclamation}}));
  // Byte 4 of the identify steps is the schedule command's byte 4 (0).
  EXPECT_EQ(rig.Commands(), (std::vector<std::array<uint8_t, 5>>{{0x22, 2, 0, 0, 0},
                                                                 {0x22, 1, 0, 0, 0},
                                                                 {0x22, 4, 0x00, 0, 0},
                                                                 {0x22, 4, 0x10, 0, 0},
                                                                 {0x22, 4, 0x20, 0, 0},
                                                                 {0x22, 4, 0x30, 0, 0},
                                                                 {0x22, 3, 0x01, 0, 0}}));
  // The emulator's own record confirms the effect: both members identified, the four partition
  // steps received in order, and the pair marked partitioned.
  ExpectReleased(rig);
  const auto setup = rig.emu->Snapshot().setup;
  EXPECT_EQ(setup.identified, (std::array<bool, 2>{true, true}));
  EXPECT_EQ(setup.partitionSteps, (std::vector<uint8_t>{0x00, 0x10, 0x20, 0x30}));
  EXPECT_TRUE(setup.partitioned);

  // The partitioned pair comes back in real-time synchronisation.
  rig.Cycle();
  EXPECT_EQ(rig.core->page.view.mode.text, "Real time Sync");
}

TEST(HybridInitialize, AFailureInStepThreeLeavesTheBarAt35AndShowsErrorCode201) {
  HybridRig rig;
  // Makes the emulator fail the 0x22 command whose byte 3 is 4, which is the first partition step.
  rig.emu->FailMailbox(0x22, 4, 1);
  const HybridOutcome out = rig.hybrid->RunInitialize();
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.message, "Error code 201");
  EXPECT_EQ(rig.host->captions, std::vector<std::string>(kAllCaptions.begin(), kAllCaptions.begin() + 3));
  EXPECT_EQ(rig.host->position, 35u);
  EXPECT_EQ(rig.hybrid->initializeProgress().counter, 35u);
  EXPECT_EQ(rig.core->ui.panels[4], "Error code 201");
  EXPECT_EQ(rig.host->boxes,
            (std::vector<ShownBox>{{"Auto Partition Message", "Error code 201", HybridHost::Icon::None}}));
  // The failed partition command does not show up in the log; only the two earlier commands do.
  EXPECT_EQ(rig.Commands().size(), 2u) << "the two identify steps went out; nothing after the failure";
  ExpectReleased(rig);
}

// With neither member ticked, step 1 gives up before sending anything. The box then repeats
// whatever panel 4 holds, which is why the panel is seeded with "Detected OK" first.
TEST(HybridInitialize, BothSelectorsUntickedStopsAfterStepOneWithThePanelsText) {
  HybridRig rig;
  rig.Untick(0);
  rig.Untick(1);
  rig.core->SetPanel(4, "Detected OK");
  const HybridOutcome out = rig.hybrid->RunInitialize();
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(rig.host->captions, std::vector<std::string>{"Process 1 / 8"});
  EXPECT_EQ(rig.host->position, 10u);
  EXPECT_EQ(rig.host->boxes,
            (std::vector<ShownBox>{{"Auto Partition Message", "Detected OK", HybridHost::Icon::None}}));
  EXPECT_TRUE(rig.Commands().empty());
  ExpectReleased(rig);
}

// Each pump ticks the progress timer and counts the tick only if it appended exactly one position
// equal to the sequence's counter. Eight hits means one per step; the tick after the run must
// append nothing.
TEST(HybridInitialize, ProgressTimerCopiesTheCounterOnlyWhileRunning) {
  HybridRig rig;
  int ticksDuring = 0;
  rig.host->onPump = [&] {
    const size_t before = rig.host->positions.size();
    rig.core->FeatureTimerTick(FeatureTimer::Progress);
    if (rig.host->positions.size() == before + 1 &&
        rig.host->positions.back() == rig.hybrid->initializeProgress().counter)
      ++ticksDuring;
  };
  rig.hybrid->RunInitialize();
  EXPECT_EQ(ticksDuring, 8);
  const size_t after = rig.host->positions.size();
  rig.core->FeatureTimerTick(FeatureTimer::Progress);
  EXPECT_EQ(rig.host->positions.size(), after);
}

TEST(HybridRestore, PanelTextsForEachCommandAndTheFirstFailureStops) {
  // sub: byte 3 of the command that fails (0: none), passFirst: how many of
  // its kind go through first (the copy and the rebuild share byte 3).
  struct Case { int sub, passFirst; std::string panel; size_t sent; };
  // The expected counts give the restore order: HDD2 identify (byte 3 = 2, 0 sent), HDD1 identify
  // (1, 1 sent), LBA0 copy (6, 2 sent), then the rebuild (6 again, passed once, 3 sent).
  for (const Case& c : {Case{0, 0, "Start Rebuilding HDD2 to HDD1 OK", 4}, Case{2, 0, "HDD2 ID Fail.", 0},
                        Case{1, 0, "HDD1 ID Fail.", 1}, Case{6, 0, "Copy HDD2 LBA0 To HDD1 Fail.", 2},
                        Case{6, 1, "Start Rebuilding HDD2 to HDD1 Fail.", 3}}) {
    HybridRig rig;
    if (c.sub) rig.emu->FailMailbox(0x22, static_cast<uint8_t>(c.sub), 1, c.passFirst);
    const HybridOutcome out = rig.hybrid->RestoreHddToSsd();
    EXPECT_EQ(out.ok, c.sub == 0) << c.panel;
    EXPECT_EQ(out.message, c.panel);
    // Panel 4 starts out as "Error code 201" in this rig, so a match proves that restore overwrote
    // it on every path.
    EXPECT_EQ(rig.core->ui.panels[4], c.panel) << "replaces \"Error code 201\"";
    EXPECT_EQ(rig.Commands().size(), c.sent) << c.panel;
    // Unlike initialize, restore reports only through its outcome and panel 4; it never shows a
    // message box.
    EXPECT_TRUE(rig.host->boxes.empty());
    ExpectReleased(rig);
  }
}

TEST(HybridRestore, TheStatusPagesQuestionStartsItAndTheRebuildShows) {
  HybridRig rig;
  // An unmatched SSD in the HDD1 slot: the failed member's prompts.
  rig.emu->Update([](sim::ControllerModel& m) { m.members[0].state = 9; });
  rig.host->answers = {true};
  // Routes the core's question through the host, so the scripted answer is consumed and the
  // question text is recorded.
  rig.core->askQuestion = [&](const QString&, const QString& text) {
    return rig.host->AskYesNo("Message", text.toStdString());
  };
  // One status cycle is enough: it asks the question and, on "yes", runs the whole four-command
  // restore.
  rig.Cycle();
  ASSERT_EQ(rig.host->questions.size(), 1u);
  EXPECT_EQ(rig.host->questions[0].text, "Do you want to restore data from HDD to SSD?");
  EXPECT_EQ(rig.Commands().size(), 4u);
  EXPECT_EQ(rig.core->ui.panels[4], "Start Rebuilding HDD2 to HDD1 OK");
  ExpectReleased(rig);
  const auto m = rig.emu->Snapshot();
  EXPECT_TRUE(m.setup.lbaZeroCopied);
  // A running task on member 0 that is not a scan is the rebuild that the status page reports
  // below.
  EXPECT_TRUE(m.task.running);
  EXPECT_EQ(m.task.member, 0);
  EXPECT_FALSE(m.task.scan);
  // The next cycles read the rebuild of HDD1 from HDD2.
  rig.Cycle();
  rig.Cycle();
  EXPECT_EQ(rig.core->page.view.centreText.text, "25%\n<<<<\nRebuilding");
}

TEST(HybridExclusive, SetDuringAFirmwareUpgradeDoesNothing) {
  HybridRig rig;
  rig.core->state.traits[0].spiTypeByte = 0x41;
  zz::test::TempDir dir;
  zz::test::RecordingHost fwHost(&rig.core->state);
  FirmwareService firmware(rig.bus, rig.core->channel, rig.core->state, rig.clock, fwHost);
  zz::test::ImageSpec small;
  small.length = 0x2000;
  ASSERT_TRUE(firmware.LoadImage(dir.Write("fw.bin", zz::test::MakeImage(small))));

  int presses = 0;
  // Acts only on the first pump, while the upgrade holds the exclusive operation. Every HyBrid
  // entry point must refuse, and the two that return an outcome return the upgrade message.
  fwHost.onPump = [&] {
    if (presses++ > 0) return;
    ASSERT_TRUE(rig.core->state.exclusiveBusy);
    rig.hybrid->ShowInitializeSubPage();
    EXPECT_EQ(rig.hybrid->RunInitialize().message, "Firmware is upgrading, please wait a moment.");
    rig.hybrid->SetPressed();
    rig.hybrid->ShowScheduleSubPage();
    rig.hybrid->EnableBoxClicked(true);
    // A schedule request already pending is served to nothing ...
    rig.core->state.pendingRequests |= kReqScheduleBackup;
    rig.Serve();
    // ... and Set leaves none behind for after the upgrade.
    rig.hybrid->SetPressed();
    EXPECT_EQ(rig.core->state.pendingRequests & kReqScheduleBackup, 0);
    EXPECT_EQ(rig.hybrid->RestoreHddToSsd().message, "Firmware is upgrading, please wait a moment.");
  };
  ASSERT_EQ(firmware.UpgradeFirmware(), UpgradeOutcome::Succeeded);
  EXPECT_GT(presses, 0);
  // Serving after the upgrade sends nothing, so no HyBrid request outlived the exclusive hold.
  rig.Serve();
  EXPECT_TRUE(rig.Commands().empty());
  EXPECT_TRUE(rig.host->boxes.empty());
  EXPECT_TRUE(rig.host->captions.empty());
  EXPECT_EQ(rig.host->begins, 0);
  EXPECT_FALSE(rig.core->state.exclusiveBusy);
}

TEST(HybridCommandLine, ScheduleScanAndInitializeReturnSuccessOrTheMessage) {
  HybridRig rig(HybridRig::Model());
  HybridOutcome out = rig.hybrid->ScheduleFromCommandLine(60);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.message, "Backup period: 60 min");
  out = rig.hybrid->ScheduleFromCommandLine(std::nullopt);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.message, "Schedule Backup Disable");
  // Byte 5 carries enable (1 or 0) and byte 6 the minutes; disabling zeroes both.
  EXPECT_EQ(rig.Commands(), (std::vector<std::array<uint8_t, 5>>{{0x20, 0, 0, 1, 60}, {0x20, 0, 0, 0, 0}}));

  // Member 1 is HDD2, as the log line's "HDD2" shows.
  EXPECT_TRUE(rig.hybrid->StartScanFromCommandLine(1).ok);
  rig.Cycle();
  EXPECT_EQ(rig.LinesStarting("D1 HDD2 Scan 0%, ").size(), 1u);
  EXPECT_TRUE(rig.hybrid->StopScanFromCommandLine().ok);
  // Byte 3 = 1 means stop and byte 4 = 1 selects HDD2; the window test sends {0x24, 0, 0, ...} to
  // start HDD1.
  EXPECT_EQ(rig.Commands().back(), (std::array<uint8_t, 5>{0x24, 1, 1, 0, 0})) << "stops HDD2's scan";
  rig.Cycle();
  rig.Cycle();
  EXPECT_EQ(rig.LinesStarting("D1 HDD2 Scan User Abort, ").size(), 1u);

  // The argument 2 is rejected; arguments 0 and 1 are accepted, 0 further below.
  EXPECT_EQ(rig.hybrid->StartScanFromCommandLine(2).message, "The member must be 1 or 2");

  out = rig.hybrid->RunInitialize();
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(rig.host->captions, kAllCaptions);

  // Fails the scan-start command (byte 3 = 0), so starting HDD1 returns the generic error text.
  rig.emu->FailMailbox(0x24, 0, 1);
  out = rig.hybrid->StartScanFromCommandLine(0);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.message, "Error code 201");

  // Any exclusive hold, not only a firmware upgrade, makes these entry points return the upgrade
  // message.
  rig.core->BeginExclusiveOperation(0);
  EXPECT_EQ(rig.hybrid->ScheduleFromCommandLine(10).message, "Firmware is upgrading, please wait a moment.");
  EXPECT_EQ(rig.hybrid->StopScanFromCommandLine().message, "Firmware is upgrading, please wait a moment.");
  rig.core->EndExclusiveOperation();
}

TEST(HybridCommandLine, PeriodArgument) {
  struct Case { const char* text; bool valid; std::optional<uint8_t> minutes; };
  // Only "off" and the four menu periods parse, and matching is exact: 45 is refused even though
  // an enclosure can report it, and "OFF" and "10m" fail too. Every refusal carries a non-empty
  // error.
  for (const Case& c : {Case{"off", true, std::nullopt}, Case{"10", true, 10}, Case{"30", true, 30},
                        Case{"60", true, 60}, Case{"180", true, 180}, Case{"45", false, std::nullopt},
                        Case{"0", false, std::nullopt}, Case{"", false, std::nullopt},
                        Case{"-10", false, std::nullopt}, Case{"1800000000000", false, std::nullopt},
                        Case{"OFF", false, std::nullopt}, Case{"10m", false, std::nullopt}}) {
    const PeriodArgument a = ParsePeriodArgument(c.text);
    EXPECT_EQ(a.valid, c.valid) << c.text;
    EXPECT_EQ(a.minutes, c.minutes) << c.text;
    EXPECT_EQ(a.error.empty(), c.valid) << c.text;
  }
}

TEST(HybridVariant, OnlyADwordOfOneTurnsItOn) {
  struct Case { std::optional<uint32_t> value; bool on; };
  // Absent, 0, 2 and all-ones all stay off; only exactly 1 counts.
  for (const Case& c : {Case{std::nullopt, false}, Case{0u, false}, Case{1u, true}, Case{2u, false},
                        Case{0xFFFFFFFFu, false}})
    EXPECT_EQ(HybridVariantFromSetting(c.value), c.on);

  zz::test::TempDir dir;
  const std::string path = dir.File("settings.ini");
  std::ofstream(path) << "[ZQ_ZAVI_ZAR]\nHybridVariant=dword:00000001\n";
  IniSettingsStore store(path);
  EXPECT_TRUE(HybridVariantFromSetting(store.ReadDword(kHybridVariantValueName)));
  // The same store object sees the rewritten file, so ReadDword reads the file at call time rather
  // than at construction. A plain "1" is not taken as a DWORD of 1.
  std::ofstream(path) << "[ZQ_ZAVI_ZAR]\nHybridVariant=1\n";  // a string, not a DWORD
  EXPECT_FALSE(HybridVariantFromSetting(store.ReadDword(kHybridVariantValueName)));
}

TEST(HybridVariant, SkinTextsAndPageButtons) {
  const ProductSkin hybrid = SkinFor(true);
  EXPECT_EQ(hybrid.titlePrefix, "RuZuru DIR ");
  EXPECT_EQ(hybrid.title, "RuZuru DIR v0.50.11-2");
  EXPECT_EQ(hybrid.productLine, "Hybrid Management Sofeware");
  EXPECT_EQ(hybrid.scheduledSyncText, "Scheduling Sync");
  EXPECT_EQ(hybrid.realTimeSyncText, "Real time Sync");
  EXPECT_TRUE(hybrid.setupPageOffered);
  // The HyBrid skin puts Setup second and drops About; the RAID list keeps About last.
  EXPECT_EQ(hybrid.pageButtons, (std::vector<MainPage>{MainPage::Status, MainPage::Setup, MainPage::FirmwareUpgrade,
                                                        MainPage::Email, MainPage::Smart}));
  const ProductSkin raid = SkinFor(false);
  EXPECT_EQ(raid.title, "ZAVI ZAR v0.50.11-2");
  EXPECT_EQ(raid.productLine, "RAID Management Sofeware");
  EXPECT_FALSE(raid.setupPageOffered);
  EXPECT_EQ(raid.pageButtons, (std::vector<MainPage>{MainPage::Status, MainPage::FirmwareUpgrade, MainPage::Email,
                                                      MainPage::Smart, MainPage::About}));
  EXPECT_TRUE(raid.scheduledSyncText.empty());

  // The service's switch carries the title into the status page and the log.
  HybridRig rig;
  EXPECT_EQ(rig.core->page.Title(), hybrid.title);
  EXPECT_EQ(rig.core->monitor.title, hybrid.title);
  EXPECT_EQ(rig.core->page.view.mode.text, "Real time Sync");
  // Switching the variant updates the monitor title at once, but the mode text changes only on the
  // next status cycle.
  rig.hybrid->SetHybridVariant(false);
  EXPECT_EQ(rig.core->monitor.title, raid.title);
  rig.Cycle();
  EXPECT_EQ(rig.core->page.view.mode.text, "Mirroring(RAID1)");
}

TEST(HybridSetupPage, OpensOnlyWithThePageBarActiveAndAfterTheFirstFill) {
  HybridRig rig;
  // The setup page refuses to open while any exclusive operation runs, and again while
  // startupPending marks the first fill.
  rig.core->BeginExclusiveOperation(0);
  EXPECT_FALSE(rig.hybrid->OpenSetupPage());
  rig.core->EndExclusiveOperation();
  rig.core->state.startupPending = true;
  EXPECT_FALSE(rig.hybrid->OpenSetupPage());
  // The box's handler is ignored during the first fill: nothing is sent.
  rig.hybrid->EnableBoxClicked(false);
  EXPECT_EQ(rig.core->state.pendingRequests & kReqScheduleBackup, 0);
  rig.core->state.startupPending = false;
  EXPECT_TRUE(rig.hybrid->OpenSetupPage());
  // Once startupPending is cleared the page opens and its enable box is usable.
  EXPECT_TRUE(rig.hybrid->setupPage().enableEnabled);
}
