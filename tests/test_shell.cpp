// The shell: one instance at a time, the main window's pages, panels and
// timers, and closing while an exclusive operation runs.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <csignal>

#include "app/options.h"
#include "app/single_instance.h"
#include "core_fixture.h"
#include "ui/main_window.h"

using namespace zz;
using zz::testing::CoreRig;

// The lock file is ZI_ZER inside the given folder. While the first holder lives, a second is
// refused and sees the lock as held elsewhere; destroying the first through reset frees it for a
// third.
TEST(SingleInstance, SecondLockIsRefusedUntilTheFirstGoes) {
  QTemporaryDir dir;
  auto first = std::make_unique<SingleInstance>(dir.path().toStdString());
  ASSERT_TRUE(first->Acquired());
  EXPECT_EQ(first->Path(), dir.path().toStdString() + "/ZI_ZER");
  SingleInstance second(dir.path().toStdString());
  EXPECT_FALSE(second.Acquired());
  EXPECT_TRUE(second.HeldElsewhere());
  first.reset();
  SingleInstance third(dir.path().toStdString());
  EXPECT_TRUE(third.Acquired());
  // A folder where no lock file can be made is not taken for a running
  // instance.
  SingleInstance nowhere(dir.filePath("missing").toStdString());
  EXPECT_FALSE(nowhere.Acquired());
  // Acquired and HeldElsewhere both false is how an unusable folder is told apart from a busy one.
  EXPECT_FALSE(nowhere.HeldElsewhere());
}

namespace {

// Each launched program runs on Qt's offscreen platform, so no display is needed. ZAVIZAR_LOCK_DIR
// points its machine-wide lock at the test's temporary folder.
QProcessEnvironment ProgramEnvironment(const QTemporaryDir& dir) {
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("ZAVIZAR_LOCK_DIR", dir.path());
  return env;
}

// The first instance is up once it has written the day's log (probing the
// lock itself would race with the program taking it).
bool WaitForFirstLog(const QTemporaryDir& dir, int ms) {
  // Checks every 50 ms for any .log file, so 10000 ms allows at most 200 checks before giving up.
  for (int waited = 0; waited < ms; waited += 50) {
    if (!QDir(dir.path()).entryList({"*.log"}, QDir::Files).isEmpty()) return true;
    QThread::msleep(50);
  }
  return false;
}

}  // namespace

// Both instances share one lock folder and one data folder. The second must leave with code 0 and
// print nothing. The first, stopped by SIGTERM, must end normally without Qt's warning about a
// thread destroyed while running.
TEST(Program, SecondInstanceExitsAtOnceSilentlyAndTheFirstClosesCleanlyOnSigterm) {
  QTemporaryDir dir;
  QProcess first;
  first.setProcessEnvironment(ProgramEnvironment(dir));
  first.start(ZAVIZAR_BINARY, {"--demo", "--data-dir", dir.path()});
  ASSERT_TRUE(first.waitForStarted(5000));
  ASSERT_TRUE(WaitForFirstLog(dir, 10000));

  QProcess second;
  second.setProcessEnvironment(ProgramEnvironment(dir));
  second.start(ZAVIZAR_BINARY, {"--demo", "--data-dir", dir.path()});
  // Finishing within 5 s is itself the check that the second instance does not stay up.
  ASSERT_TRUE(second.waitForFinished(5000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(second.readAllStandardOutput().isEmpty());
  EXPECT_TRUE(second.readAllStandardError().isEmpty());

  // Let the first detection pass get going, then stop it.
  QThread::msleep(700);
  ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
  ASSERT_TRUE(first.waitForFinished(10000));
  EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first.exitCode(), 0);
  const QByteArray err = first.readAllStandardError();
  EXPECT_FALSE(err.contains("QThread: Destroyed while thread is still running")) << err.constData();
  // The kernel let go of the lock.
  SingleInstance after(dir.path().toStdString());
  // A fresh lock taken in the same folder after the first has exited shows the lock did not
  // outlive the process.
  EXPECT_TRUE(after.Acquired());
}

// Every reply of the scenario's only enclosure is delayed by 1000 polls, so detection sits inside
// a command when SIGTERM arrives. The timer t starts just before the signal, and the program must
// be gone within 5 s of it.
TEST(Program, ClosesAtOnceWhileTheDetectionThreadIsInsideALongCommand) {
  QTemporaryDir dir;
  // A controller so slow that every command waits out its whole limit.
  QFile slow(dir.filePath("slow.json"));
  ASSERT_TRUE(slow.open(QIODevice::WriteOnly));
  slow.write(R"({"enclosures": [{"drive": 0, "replyDelayPolls": 1000}]})");
  slow.close();
  QProcess p;
  p.setProcessEnvironment(ProgramEnvironment(dir));
  p.start(ZAVIZAR_BINARY, {"--simulate", dir.filePath("slow.json"), "--data-dir", dir.path()});
  ASSERT_TRUE(p.waitForStarted(5000));
  // 1500 ms gives the program time to start detecting before the signal. The running check makes
  // sure it did not quit on its own first.
  QThread::msleep(1500);
  ASSERT_EQ(p.state(), QProcess::Running);
  QElapsedTimer t;
  t.start();
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(10000));
  EXPECT_LT(t.elapsed(), 5000);
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
  const QByteArray err = p.readAllStandardError();
  EXPECT_FALSE(err.contains("Destroyed while thread")) << err.constData();
  SingleInstance after(dir.path().toStdString());
  EXPECT_TRUE(after.Acquired());
}

// The machine-wide lock guards the real disks; simulated runs lock their data
// folder and never meet a real run.
TEST(Program, SimulatedRunsNeitherBlockNorAreBlockedByARealRun) {
  // lockDir is where ZAVIZAR_LOCK_DIR points the machine-wide lock; dataDir holds the simulated
  // run's log and its own lock.
  QTemporaryDir lockDir, dataDir;
  {
    // With the test process holding the machine-wide lock, a demo started against that lock folder
    // must still write its log.
    SingleInstance realRun(lockDir.path().toStdString());  // as a real run holds it
    ASSERT_TRUE(realRun.Acquired());
    QProcess demo;
    demo.setProcessEnvironment(ProgramEnvironment(lockDir));
    demo.start(ZAVIZAR_BINARY, {"--demo", "--data-dir", dataDir.path()});
    ASSERT_TRUE(demo.waitForStarted(5000));
    EXPECT_TRUE(WaitForFirstLog(dataDir, 10000)) << "the demo was blocked by the real run's lock";
    ASSERT_EQ(demo.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(demo.processId()), SIGTERM);
    ASSERT_TRUE(demo.waitForFinished(10000));
  }
  // The reverse case: the demo starts with the machine-wide lock free and must leave it free.
  QProcess demo;
  demo.setProcessEnvironment(ProgramEnvironment(lockDir));
  demo.start(ZAVIZAR_BINARY, {"--demo", "--data-dir", dataDir.path()});
  ASSERT_TRUE(demo.waitForStarted(5000));
  QThread::msleep(1500);
  ASSERT_EQ(demo.state(), QProcess::Running);
  {
    // While the demo runs, the test can still take the machine-wide lock, and the data folder's
    // simulation lock shows as held by the demo.
    SingleInstance realRun(lockDir.path().toStdString());
    EXPECT_TRUE(realRun.Acquired()) << "a real run would be blocked by the demo";
    // Two simulated runs on one data folder would share its log: one only.
    SingleInstance sameFolder(dataDir.path().toStdString(), kSimulationLockName);
    EXPECT_TRUE(sameFolder.HeldElsewhere());
  }
  ::kill(static_cast<pid_t>(demo.processId()), SIGTERM);
  ASSERT_TRUE(demo.waitForFinished(10000));
  EXPECT_EQ(demo.exitCode(), 0);
}

// Each case must exit with code 2 and put the given text on standard error. bad.json names drive
// 12, which must be refused, and /dev/zero, an endless file, must be stopped by the 1024 KiB size
// limit.
TEST(Program, RefusesBadOptionsAndBadScenarioFiles) {
  QTemporaryDir dir;
  struct Case { QStringList args; int code; const char* message; };
  QFile bad(dir.filePath("bad.json"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write(R"({"enclosures": [{"drive": 12}]})");
  bad.close();
  for (const Case& c : {Case{{"--bogus"}, 2, "unknown option: --bogus"},
                        Case{{"--simulate"}, 2, "--simulate needs a value"},
                        Case{{"--simulate", dir.filePath("bad.json")}, 2, "bad.json"},
                        Case{{"--simulate", dir.filePath("missing.json")}, 2, "missing.json"},
                        Case{{"--simulate", "/dev/zero"}, 2, "/dev/zero: larger than 1024 KiB"}}) {
    QProcess p;
    p.setProcessEnvironment(ProgramEnvironment(dir));
    p.start(ZAVIZAR_BINARY, c.args);
    ASSERT_TRUE(p.waitForFinished(5000));
    EXPECT_EQ(p.exitCode(), c.code) << c.args.join(' ').toStdString();
    EXPECT_TRUE(p.readAllStandardError().contains(c.message)) << c.args.join(' ').toStdString();
  }
}

// ParseOptions gives an empty result for --demo together with --simulate, and for --data-dir
// without a value.
TEST(Options, Parsing) {
  std::string error;
  auto o = ParseOptions({"--demo", "--data-dir", "/tmp/x"}, &error);
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->demo);
  EXPECT_EQ(o->dataDir, "/tmp/x");
  o = ParseOptions({"--simulate", "a.json"}, &error);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->scenario, "a.json");
  EXPECT_FALSE(ParseOptions({"--demo", "--simulate", "a.json"}, &error));
  EXPECT_FALSE(ParseOptions({"--data-dir"}, &error));
}

// Create must run before MainWindow is built, since the window takes *rig.core. showMessage is
// replaced so that captions and texts are recorded in messages instead of shown, and the core
// starts before the window appears.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.Create();
    form = std::make_unique<MainWindow>(*rig.core);
    form->showMessage = [this](const QString& caption, const QString& text) {
      messages.push_back({caption, text});
    };
    rig.core->Start(false);
    form->show();
  }
  CoreRig rig;
  std::unique_ptr<MainWindow> form;
  std::vector<std::pair<QString, QString>> messages;
};

// Checks the object names the window and core expose. There are six notebook pages, and the page
// buttons stay disabled until enclosures are published. The five status panels have fixed widths,
// and of the five timers only Timer4 at 500 ms and Timer5 at 1000 ms run after Start.
TEST_F(MainWindowTest, PagesPanelsAndTimersAsTheProgramKnowsThem) {
  auto* notebook = form->findChild<QStackedWidget*>("Notebook1");
  ASSERT_NE(notebook, nullptr);
  EXPECT_EQ(notebook->count(), 6);
  for (const char* name : {"Image_Sts", "Image_Setup", "Image_FWUpg", "Image_Email", "Image_About",
                           "Image_SMART"}) {
    auto* b = form->findChild<QLabel*>(name);
    ASSERT_NE(b, nullptr) << name;
    EXPECT_FALSE(b->isEnabled()) << name;  // until enclosures are published
  }
  // The RAID variant offers no Setup button.
  EXPECT_FALSE(form->findChild<QLabel*>("Image_Setup")->isVisible());
  EXPECT_TRUE(form->findChild<QLabel*>("Image_About")->isVisible());

  const int widths[5] = {100, 80, 80, 100, 250};
  for (int i = 0; i < 5; ++i) {
    auto* panel = form->statusBar()->findChild<QLabel*>(QString("StatusPanel%1").arg(i));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->width(), widths[i]);
  }
  struct TimerCase { const char* name; int interval; bool active; };
  for (const TimerCase& t : {TimerCase{"Timer1", 1000, false}, TimerCase{"Timer2", 5000, false},
                             TimerCase{"Timer3", 1000, false}, TimerCase{"Timer4", 500, true},
                             TimerCase{"Timer5", 1000, true}}) {
    auto* timer = rig.core->findChild<QTimer*>(t.name);
    ASSERT_NE(timer, nullptr) << t.name;
    EXPECT_EQ(timer->interval(), t.interval) << t.name;
    EXPECT_EQ(timer->isActive(), t.active) << t.name;
  }
  EXPECT_EQ(form->findChild<QLabel*>("StaticText1")->text(), "Drive detecting");
  EXPECT_EQ(form->findChild<QLabel*>("LabelVersion")->text(), "v0.50.11-2");
  EXPECT_EQ(form->findChild<QLabel*>("Label63")->text(), "RAID Management Sofeware");
  EXPECT_EQ(form->windowTitle(), "ZAVI ZAR v0.50.11-2");
  EXPECT_FALSE(form->findChild<QCheckBox*>("CheckBox1")->isVisible());
}

// BeginExclusiveOperation(0) makes close() fail, posts exactly one message and leaves
// state.closing false. After EndExclusiveOperation the close goes through, sets closing and stops
// detectDebounceTimer.
TEST_F(MainWindowTest, ClosingIsRefusedWhileAnExclusiveOperationRuns) {
  rig.core->BeginExclusiveOperation(0);
  EXPECT_FALSE(form->close());
  EXPECT_TRUE(form->isVisible());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first, "Message");
  EXPECT_EQ(messages[0].second, "Firmware is upgrading, please wait a moment.");
  EXPECT_FALSE(rig.core->state.closing);
  rig.core->EndExclusiveOperation();
  EXPECT_TRUE(form->close());
  EXPECT_TRUE(rig.core->state.closing);
  EXPECT_FALSE(rig.core->detectDebounceTimer->isActive());
}

// Enclosures on drives 1 and 2 appear as CheckBox1 and CheckBox3.
TEST_F(MainWindowTest, WidgetsMirrorThePublishedEnclosures) {
  rig.AddEnclosure(1);
  rig.AddEnclosure(2);
  rig.core->Start(false);
  // A detection pass, a debounce tick and then serving the request queue is the same order the
  // scenario runner's loop uses; only after it are the widgets filled.
  rig.core->RunDetectionNow();
  rig.core->DetectDebounceTick();
  rig.Serve();
  auto* d1 = form->findChild<QCheckBox*>("CheckBox1");
  auto* d2 = form->findChild<QCheckBox*>("CheckBox3");
  EXPECT_TRUE(d1->isVisible() && d1->isChecked());
  EXPECT_TRUE(d2->isVisible() && d2->isChecked());
  EXPECT_EQ(form->findChild<QLabel*>("Label18")->text(), "Normal");
  EXPECT_EQ(form->findChild<QLabel*>("Label17")->text(), "Mirroring(RAID1)");
  EXPECT_TRUE(form->findChild<QLabel*>("Image_Sts")->isEnabled());
  // Unchecking Device1 by a click moves the selection to Device2.
  d1->click();
  // SelectedEnclosure counts from zero, so moving to Device2 gives 1, and Device1's image is
  // hidden.
  EXPECT_EQ(rig.core->state.SelectedEnclosure, 1);
  EXPECT_FALSE(form->findChild<QLabel*>("Image0_D1")->isVisible());
  // A page button switches the notebook.
  rig.core->ShowPage(5);
  EXPECT_EQ(form->findChild<QStackedWidget*>("Notebook1")->currentIndex(), 5);
}
