// The HyBrid variant in the window: the variant read from settings.ini, the
// skin, the Setup page (schedule and initialize sub-pages, the shared Set,
// the progress panel) and the Status page's scan buttons and switches,
// clicked as a user would, against the controller emulator; the effects come
// back through status reads on the Status page and in the event log.  With
// ZZ_SHOT_DIR set, pictures of the pages are saved there.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <algorithm>
#include <deque>

#include "hybrid/service.h"
#include "page_fixture.h"
#include "scenario.h"

namespace zz::testing {
namespace {

constexpr char kHybridSettings[] = "[ZQ_ZAVI_ZAR]\nHybridVariant=dword:00000001\n";

void WriteSettings(const QString& path, const QByteArray& content) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(content);
}

struct HybridWindowRig : WindowRig {
  std::vector<std::shared_ptr<sim::ControllerEmulator>> enclosures;
  std::vector<Box> questions;
  std::deque<bool> answers;

  // `settings` is written to settings.ini before the window opens.
  void OpenWith(const QByteArray& settings) {
    if (!settings.isEmpty()) WriteSettings(dir.filePath("settings.ini"), settings);
    Open();
    core->askQuestion = [this](const QString& caption, const QString& text) {
      questions.push_back({caption.toStdString(), text.toStdString(), MessageKind::Question});
      if (answers.empty()) {
        ADD_FAILURE() << "unexpected question: " << text.toStdString();
        return false;
      }
      const bool yes = answers.front();
      answers.pop_front();
      return yes;
    };
    BootAll();
  }

  std::vector<std::array<uint8_t, 5>> Commands(size_t k = 0) { return enclosures[k]->Snapshot().mailboxLog; }
  std::string Text(const char* label) { return Find<QLabel>(label)->text().toStdString(); }
  void Tick() { core->FeatureTimerTick(FeatureTimer::Hybrid); }
  // The Status page shown again: its redraw runs.
  void ShowStatus() { ShowPage("Image_Sts"); }
};

sim::ControllerModel HybridModel(uint8_t optionFlags = 0x01, uint8_t period = 0, uint64_t capacity = 2000) {
  sim::ControllerModel m;
  m.modeRaw = 2;
  m.optionFlags = optionFlags;
  m.backupPeriod = period;
  m.capacity = capacity;
  return m;
}

// The page buttons the window shows, from the top.
std::vector<std::string> VisiblePageButtons(WindowRig& rig) {
  std::vector<QWidget*> shown;
  for (const char* name : {"Image_Sts", "Image_Setup", "Image_FWUpg", "Image_Email", "Image_About", "Image_SMART"}) {
    QWidget* b = rig.Find<QWidget>(name);
    if (b->isVisible()) shown.push_back(b);
  }
  std::sort(shown.begin(), shown.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
  std::vector<std::string> names;
  for (QWidget* b : shown) names.push_back(b->objectName().toStdString());
  return names;
}

TEST(HybridVariantSetting, OnlyADwordOfOneInSettingsIniTurnsItOn) {
  struct Case { const char* content; bool hybrid; };
  for (const Case& c : {Case{nullptr, false}, Case{kHybridSettings, true},
                        Case{"[ZQ_ZAVI_ZAR]\nhybridvariant=dword:00000001\n", true},
                        Case{"[ZQ_ZAVI_ZAR]\nHybridVariant=dword:00000002\n", false},
                        Case{"[ZQ_ZAVI_ZAR]\nHybridVariant=1\n", false},
                        Case{"[OTHER]\nHybridVariant=dword:00000001\n", false}}) {
    CoreRig rig;
    rig.AddEnclosure(1, HybridModel());
    const QString path = rig.dir.filePath("settings.ini");
    if (c.content) WriteSettings(path, c.content);
    rig.Create();
    rig.core->InstallFeatureServices(path.toStdString());
    ASSERT_NE(rig.core->hybrid(), nullptr);
    const std::string what = c.content ? c.content : "(no file)";
    EXPECT_EQ(rig.core->hybridVariant(), c.hybrid) << what;
    EXPECT_EQ(rig.core->hybrid()->hybridVariant(), c.hybrid) << what;
    rig.Boot();
    // The title is the log's start line too.
    const std::string title = c.hybrid ? "RuZuru DIR v0.50.11-2" : "ZAVI ZAR v0.50.11-2";
    EXPECT_EQ(rig.LinesStarting(title + " has started from ").size(), 1u) << what;
    EXPECT_EQ(rig.core->page.view.mode.text, c.hybrid ? "Real time Sync" : "Mirroring(RAID1)") << what;
  }
}

TEST(HybridWindow, SkinOfEachVariant) {
  struct Case {
    QByteArray settings;
    const char* title;
    const char* product;
    std::vector<std::string> buttons;
  };
  for (const Case& c :
       {Case{"", "ZAVI ZAR v0.50.11-2", "RAID Management Sofeware",
             {"Image_Sts", "Image_FWUpg", "Image_Email", "Image_SMART", "Image_About"}},
        Case{kHybridSettings, "RuZuru DIR v0.50.11-2", "Hybrid Management Sofeware",
             {"Image_Sts", "Image_Setup", "Image_FWUpg", "Image_Email", "Image_SMART"}}}) {
    HybridWindowRig rig;
    rig.enclosures.push_back(rig.AddEnclosure(1, HybridModel(0x05, 30)));
    rig.OpenWith(c.settings);
    EXPECT_EQ(rig.form->windowTitle().toStdString().rfind(std::string(c.title) + " - ", 0), 0u)
        << rig.form->windowTitle().toStdString();
    EXPECT_EQ(rig.Text("Label63"), c.product);
    EXPECT_EQ(VisiblePageButtons(rig), c.buttons);
    const bool hybrid = !c.settings.isEmpty();
    EXPECT_EQ(rig.Text("Label17"), hybrid ? "Scheduling Sync" : "Mirroring(RAID1)");
    // The switches and scan buttons are offered in the HyBrid variant only.
    for (const char* name : {"CheckBox6", "CheckBox7", "Button3", "Button4"})
      EXPECT_EQ(rig.Find<QWidget>(name)->isVisible(), hybrid) << name;
    // The Setup page opens only in the HyBrid variant.
    rig.ShowPage("Image_Setup");
    EXPECT_EQ(rig.core->ui.currentPage, hybrid ? 1 : 0);
    EXPECT_EQ(rig.Find<QStackedWidget>("Notebook1")->currentWidget()->objectName().toStdString(),
              hybrid ? "TabSheet_Setup" : "TabSheet_Status");
  }
}

TEST(HybridWindow, TheRaidVariantNeverSendsAHybridCommand) {
  // The enclosure's buzzer and auto-scan settings change: the redraw changes
  // the switches, whose handler asks for the schedule command.  Only the
  // HyBrid variant sends it.
  for (bool hybrid : {false, true}) {
    HybridWindowRig rig;
    rig.enclosures.push_back(rig.AddEnclosure(1, HybridModel()));
    rig.OpenWith(hybrid ? QByteArray(kHybridSettings) : QByteArray());
    rig.enclosures[0]->Update([](sim::ControllerModel& m) { m.optionFlags = 0x02; });
    rig.Cycle();
    rig.Serve();
    EXPECT_TRUE(rig.Find<QCheckBox>("CheckBox6")->isChecked()) << hybrid;
    EXPECT_TRUE(rig.Find<QCheckBox>("CheckBox7")->isChecked()) << hybrid;
    using Commands = std::vector<std::array<uint8_t, 5>>;
    const Commands expected = hybrid ? Commands{{0x20, 0, 0, 0, 0}} : Commands{};
    EXPECT_EQ(rig.Commands(), expected) << hybrid;
    // Nor does a scan button, which the RAID variant does not even show
    // (the cool-down of the command above is over after five ticks).
    for (int t = 0; t < 5; ++t) rig.Tick();
    rig.Find<QPushButton>("Button3")->click();
    rig.Serve();
    EXPECT_EQ(rig.Commands().size(), hybrid ? 2u : 0u) << hybrid;
  }
}

TEST(HybridSetupPage, ScheduleSubPageSetsThePeriodAndTheStatusPageReadsItBack) {
  HybridWindowRig rig;
  rig.enclosures.push_back(rig.AddEnclosure(1, HybridModel(0x05, 45)));
  rig.OpenWith(kHybridSettings);
  ASSERT_EQ(rig.Text("Label17"), "Scheduling Sync");

  rig.ShowPage("Image_Setup");
  ASSERT_EQ(rig.core->ui.currentPage, 1);
  auto* box = rig.Find<QCheckBox>("ScheduleBackupEnable");
  auto* subPages = rig.Find<QTabWidget>("SetupNotebook");
  auto* set = rig.Find<QPushButton>("SetupSet");
  auto* label = rig.Find<QLabel>("BackupPeriodLabel");
  const std::array<QRadioButton*, 4> periods = {
      rig.Find<QRadioButton>("RadioButton_10min"), rig.Find<QRadioButton>("RadioButton_30min"),
      rig.Find<QRadioButton>("RadioButton_1hour"), rig.Find<QRadioButton>("RadioButton_3hours")};
  auto ticked = [&periods] {
    std::array<bool, 4> t{};
    for (size_t i = 0; i < 4; ++i) t[i] = periods[i]->isChecked();
    return t;
  };
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(periods[i]->text().toStdString(), kBackupPeriodNames[i]);
  EXPECT_EQ(box->text().toStdString(), "Schedule Backup enable");
  // The page opens on the Initialize sub-page with its Set button; the box
  // was filled from the enclosure: 45 minutes shows as "10 minutes".
  EXPECT_EQ(subPages->currentIndex(), 0);
  EXPECT_TRUE(set->isVisible());
  EXPECT_TRUE(box->isChecked());
  EXPECT_TRUE(box->isEnabled());
  EXPECT_EQ(ticked(), (std::array<bool, 4>{true, false, false, false}));

  subPages->setCurrentIndex(1);
  EXPECT_EQ(rig.core->hybrid()->setupPage().subPage, SetupSubPage::Schedule);
  EXPECT_EQ(label->text().toStdString(), "Backup period: 45 minutes");
  EXPECT_TRUE(label->isVisible());
  EXPECT_TRUE(set->isVisible());
  rig.Shot("setup-schedule");

  // Set sends the period the enclosure reported unless one is picked.
  set->click();
  rig.Serve();
  EXPECT_EQ(rig.Commands().back(), (std::array<uint8_t, 5>{0x20, 0, 0, 1, 45}));
  periods[2]->click();
  EXPECT_EQ(ticked(), (std::array<bool, 4>{false, false, true, false}));
  periods[2]->click();  // a second click on the ticked one keeps it ticked
  EXPECT_EQ(ticked(), (std::array<bool, 4>{false, false, true, false}));
  set->click();
  rig.Serve();
  EXPECT_EQ(rig.Commands().back(), (std::array<uint8_t, 5>{0x20, 0, 0, 1, 60}));
  EXPECT_EQ(label->text().toStdString(), "Backup period: 60 min");
  rig.Cycle();
  EXPECT_EQ(rig.enclosures[0]->Snapshot().backupPeriod, 60);

  // Unticking tells the enclosure at once and hides the label and Set.
  box->click();
  EXPECT_FALSE(label->isVisible());
  EXPECT_FALSE(set->isVisible());
  rig.Serve();
  EXPECT_EQ(rig.Commands().back(), (std::array<uint8_t, 5>{0x20, 0, 0, 0, 0}));
  EXPECT_EQ(rig.Commands().size(), 3u);
  rig.Cycle();
  rig.ShowStatus();
  EXPECT_EQ(rig.Text("Label17"), "Real time Sync");

  // Ticked again with a period and Set: the Status page follows.
  rig.ShowPage("Image_Setup");
  box->click();
  EXPECT_EQ(label->text().toStdString(), "Schedule Backup Disable");
  EXPECT_TRUE(set->isVisible());
  periods[3]->click();
  set->click();
  rig.Serve();
  EXPECT_EQ(rig.Commands().back(), (std::array<uint8_t, 5>{0x20, 0, 0, 1, 180}));
  rig.Cycle();
  rig.ShowStatus();
  EXPECT_EQ(rig.Text("Label17"), "Scheduling Sync");
}

TEST(HybridSetupPage, InitializeShowsItsStepsOnTheProgressPanel) {
  struct Case { bool failStep3; std::vector<std::string> captions; int bar; Box box; size_t commands; };
  const std::string done = kAutoPartitionDoneText;
  for (const Case& c :
       {Case{false,
             {"Process 1 / 8", "Process 2 / 8", "Process 3 / 8", "Process 4 / 8", "Process 5 / 8",
              "Process 6 / 8", "Process 7 / 8", "Process 8 / 8"},
             100, {"Auto Partition Message", done, MessageKind::Warning}, 7},
        Case{true, {"Process 1 / 8", "Process 2 / 8", "Process 3 / 8"}, 35,
             {"Auto Partition Message", "Error code 201", MessageKind::None}, 2}}) {
    HybridWindowRig rig;
    rig.enclosures.push_back(rig.AddEnclosure(1, HybridModel(0x05, 30)));
    rig.OpenWith(kHybridSettings);
    if (c.failStep3) rig.enclosures[0]->FailMailbox(0x22, 4, 1);
    rig.ShowPage("Image_Setup");
    auto* panel = rig.Find<QWidget>("SetupProgressPanel");
    auto* caption = rig.Find<QLabel>("SetupProgressCaption");
    auto* bar = rig.Find<QProgressBar>("SetupProgressBar");
    EXPECT_FALSE(panel->isVisible());

    // What the page shows while the sequence runs.
    std::vector<std::string> captions;
    bool lockedMeanwhile = true, closeRefused = false;
    QMetaObject::Connection watch = QObject::connect(rig.core.get(), &Core::changed, [&] {
      if (!panel->isVisible()) return;
      EXPECT_EQ(rig.Text("SetupProgressLabel"), "Auto Partition...");
      const std::string text = caption->text().toStdString();
      if (!text.empty() && (captions.empty() || captions.back() != text)) {
        captions.push_back(text);
        if (text == "Process 5 / 8") {
          rig.Shot("setup-initialize");
          // The progress timer shows the sequence's counter, never the
          // flash's (the firmware upgrade shares the panel).
          std::vector<unsigned> shown;
          auto tick = QObject::connect(rig.core.get(), &Core::progressChanged,
                                       [&] { shown.push_back(rig.core->ui.progress.position); });
          rig.core->FeatureTimerTick(FeatureTimer::Progress);
          QObject::disconnect(tick);
          EXPECT_EQ(shown, std::vector<unsigned>{50});
          EXPECT_EQ(bar->value(), 50);
        }
        if (text == "Process 2 / 8") closeRefused = !rig.core->RequestClose();
      }
      lockedMeanwhile = lockedMeanwhile && !rig.Find<QWidget>("Image_Sts")->isEnabled() &&
                        !rig.Find<QWidget>("CheckBox1")->isEnabled();
    });
    rig.Find<QPushButton>("SetupSet")->click();
    QObject::disconnect(watch);

    EXPECT_EQ(captions, c.captions) << c.failStep3;
    EXPECT_TRUE(lockedMeanwhile);
    EXPECT_TRUE(closeRefused) << "closing is refused while the sequence runs";
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(bar->value(), c.bar);
    ASSERT_FALSE(rig.boxes.empty());
    EXPECT_EQ(rig.boxes.front().text, "Firmware is upgrading, please wait a moment.");
    EXPECT_EQ(rig.boxes.back().caption, c.box.caption);
    EXPECT_EQ(rig.boxes.back().text, c.box.text);
    EXPECT_EQ(rig.boxes.back().kind, c.box.kind);
    EXPECT_EQ(rig.Commands().size(), c.commands);
    EXPECT_TRUE(rig.Find<QWidget>("Image_Sts")->isEnabled());
    EXPECT_FALSE(rig.core->state.exclusiveBusy);
    if (c.failStep3) {
      EXPECT_EQ(rig.Panel(4), "Error code 201");
    } else {
      // The partitioned pair synchronises in real time.
      rig.ShowStatus();
      rig.Cycle();
      EXPECT_EQ(rig.Text("Label17"), "Real time Sync");
    }
  }
}

TEST(HybridScanButtons, StartTerminateQuestionAndStopAsTheStatusPageShowsThem) {
  HybridWindowRig rig;
  rig.enclosures.push_back(rig.AddEnclosure(1, HybridModel(0x01, 0, 2000)));
  rig.OpenWith(kHybridSettings);
  auto* p0 = rig.Find<QPushButton>("Button3");
  auto* p1 = rig.Find<QPushButton>("Button4");
  auto* mute = rig.Find<QCheckBox>("CheckBox6");
  EXPECT_EQ(p0->text().toStdString(), "Start P0 Scan");
  EXPECT_EQ(p1->text().toStdString(), "Start P1 Scan");
  EXPECT_FALSE(p0->isEnabled()) << "the control timer has not run yet";
  rig.Tick();
  ASSERT_TRUE(p0->isEnabled());

  p0->click();
  EXPECT_EQ(p0->text().toStdString(), "Stop HDD1 Scan");
  rig.Serve();
  ASSERT_EQ(rig.Commands().size(), 1u);
  EXPECT_EQ(rig.Commands()[0], (std::array<uint8_t, 5>{0x24, 0, 0, 0, 0}));
  const auto sector = rig.enclosures[0]->Snapshot().mailboxSectors.back();
  EXPECT_EQ(std::vector<uint8_t>(sector.begin() + 7, sector.begin() + 19),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xCF, 0x07, 0, 0, 0, 0}));  // 0 .. 1,999
  EXPECT_FALSE(mute->isEnabled());
  // Disabled on the next four ticks, enabled on the fifth.
  for (int t = 1; t <= 5; ++t) {
    rig.Tick();
    EXPECT_EQ(p0->isEnabled(), t == 5) << t;
    EXPECT_EQ(mute->isEnabled(), t == 5) << t;
  }

  // The scan comes back on the Status page and in the log.
  rig.Cycle();
  rig.Cycle();
  const std::string centre = rig.Text("Label18");
  EXPECT_NE(centre.find("%\nHDD1 Scan"), std::string::npos) << centre;
  EXPECT_FALSE(rig.LinesStarting("D1 HDD1 Scan ").empty());
  EXPECT_EQ(p0->text().toStdString(), "Stop HDD1 Scan");

  // "No" to the terminate question sends nothing and keeps the caption.
  rig.answers = {false};
  p0->click();
  rig.Serve();
  ASSERT_EQ(rig.questions.size(), 1u);
  EXPECT_EQ(rig.questions[0].caption, "Message");
  EXPECT_EQ(rig.questions[0].text, "Do You Want to terminate the scan process?");
  EXPECT_EQ(rig.Commands().size(), 1u);
  EXPECT_EQ(p0->text().toStdString(), "Stop HDD1 Scan");

  rig.answers = {true};
  p0->click();
  EXPECT_EQ(p0->text().toStdString(), "Start HDD1 Scan");
  rig.Serve();
  ASSERT_EQ(rig.Commands().size(), 2u);
  EXPECT_EQ(rig.Commands()[1], (std::array<uint8_t, 5>{0x24, 1, 0, 0, 0}));
  rig.Cycle();
  rig.Cycle();
  EXPECT_EQ(rig.LinesStarting("D1 HDD1 Scan User Abort, ").size(), 1u);
  EXPECT_EQ(rig.Text("Label18"), "Normal");

  // "Buzzer Mute" and "Auto Scan" clicks resend the schedule command with
  // the enable box's state; the boxes' own state is not carried.
  for (int t = 0; t < 5; ++t) rig.Tick();
  for (QCheckBox* box : {mute, rig.Find<QCheckBox>("CheckBox7")}) {
    ASSERT_TRUE(box->isEnabled());
    const size_t before = rig.Commands().size();
    box->click();
    rig.Serve();
    ASSERT_EQ(rig.Commands().size(), before + 1) << box->objectName().toStdString();
    EXPECT_EQ(rig.Commands().back(), (std::array<uint8_t, 5>{0x20, 0, 0, 0, 0}));
    for (int t = 0; t < 5; ++t) rig.Tick();
  }
}

// The built-in demo with the HyBrid variant on, on its second enclosure
// (the first one is rebuilding, and a busy enclosure reports only its
// progress): a backup period, the initialize sequence and a media scan, each
// seen on the Status page, the scan also in the event log.
TEST(HybridDemo, PeriodInitializeAndScanComeBackOnTheStatusPageAndInTheLog) {
  std::string error;
  auto demo = sim::Scenario::LoadText(sim::Scenario::DemoJson(), "built-in demo", &error);
  ASSERT_TRUE(demo) << error;
  HybridWindowRig rig;
  demo->Install(rig.bus);
  rig.enclosures = {demo->Enclosure(1), demo->Enclosure(2)};
  rig.OpenWith(kHybridSettings);
  ASSERT_EQ(rig.core->state.EnclosureCount, 2);
  WindowRig::Press(rig.Find<QWidget>("Image0_D2"));
  ASSERT_EQ(rig.core->state.SelectedEnclosure, 1);
  ASSERT_EQ(rig.Text("Label17"), "Real time Sync");
  auto* subPages = rig.Find<QTabWidget>("SetupNotebook");
  auto* set = rig.Find<QPushButton>("SetupSet");

  // A backup period of 30 minutes.
  rig.ShowPage("Image_Setup");
  subPages->setCurrentIndex(1);
  rig.Find<QCheckBox>("ScheduleBackupEnable")->click();
  rig.Find<QRadioButton>("RadioButton_30min")->click();
  set->click();
  rig.Serve();
  EXPECT_EQ(rig.Text("BackupPeriodLabel"), "Backup period: 30 min");
  EXPECT_EQ(rig.Commands(1), (std::vector<std::array<uint8_t, 5>>{{0x20, 0, 0, 1, 30}}));
  rig.ShowStatus();
  rig.Cycle();
  EXPECT_EQ(rig.Text("Label17"), "Scheduling Sync");
  rig.ShowPage("Image_Setup");
  subPages->setCurrentIndex(0);
  subPages->setCurrentIndex(1);
  EXPECT_EQ(rig.Text("BackupPeriodLabel"), "Backup period: 30 minutes");
  rig.Shot("demo-setup-schedule");

  // The initialize sequence.
  subPages->setCurrentIndex(0);
  set->click();
  ASSERT_FALSE(rig.boxes.empty());
  EXPECT_EQ(rig.boxes.back().text, kAutoPartitionDoneText);
  EXPECT_TRUE(rig.enclosures[1]->Snapshot().setup.partitioned);
  EXPECT_EQ(rig.Commands(1).size(), 8u);
  rig.ShowStatus();
  rig.Cycle();
  EXPECT_EQ(rig.Text("Label17"), "Real time Sync");

  // A media scan of HDD2, started and stopped.
  for (int t = 0; t < 5; ++t) rig.Tick();
  auto* p1 = rig.Find<QPushButton>("Button4");
  ASSERT_TRUE(p1->isVisible());
  ASSERT_TRUE(p1->isEnabled());
  p1->click();
  rig.Serve();
  ASSERT_EQ(rig.Commands(1).size(), 9u);
  // Bytes 5 and 6 keep what the schedule command left.
  EXPECT_EQ(rig.Commands(1).back(), (std::array<uint8_t, 5>{0x24, 0, 1, 1, 30}));
  rig.Cycle();
  rig.Cycle();
  EXPECT_EQ(rig.Text("Label18"), "25%\nHDD2 Scan");
  EXPECT_EQ(p1->text().toStdString(), "Stop HDD2 Scan");
  EXPECT_EQ(rig.LinesStarting("D2 HDD2 Scan 0%, ").size(), 1u);
  EXPECT_EQ(rig.LinesStarting("D2 HDD2 Scan 25%, ").size(), 1u);
  rig.Shot("demo-status-scan");

  rig.answers = {true};
  p1->click();
  rig.Serve();
  ASSERT_FALSE(rig.questions.empty());
  EXPECT_EQ(rig.questions.back().text, "Do You want to terminate the scan process?");
  ASSERT_EQ(rig.Commands(1).size(), 10u);
  EXPECT_EQ(rig.Commands(1).back(), (std::array<uint8_t, 5>{0x24, 1, 1, 1, 30}));
  rig.Cycle();
  EXPECT_EQ(rig.LinesStarting("D2 HDD2 Scan User Abort, ").size(), 1u);
  EXPECT_EQ(rig.Text("Label18"), "Normal");
  EXPECT_EQ(p1->text().toStdString(), "Start HDD2 Scan");
  // The first enclosure was told nothing.
  EXPECT_TRUE(rig.Commands(0).empty());
}

}  // namespace
}  // namespace zz::testing
