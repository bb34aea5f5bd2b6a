// The main window while the core polls: the event log window opened by a
// click that arrives in the middle of a cycle, the waits of the cycle that
// let the window run, and what the status page shows when disks and
// enclosures come and go.  Offscreen, against the controller emulator.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTimer>

#include "core_fixture.h"
#include "ui/art.h"
#include "ui/event_log_window.h"
#include "ui/main_window.h"

namespace zz::testing {
namespace {

std::vector<std::string> ViewLines(const QPlainTextEdit* memo) {
  std::vector<std::string> out;
  const QString text = memo->toPlainText();
  if (text.isEmpty()) return out;
  for (const QString& l : text.split(QLatin1Char('\n'))) out.push_back(l.toStdString());
  return out;
}

void Click(QWidget* w) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(w, &press);
}

// Runs the event loop until `done` or `ms` of real time passed.
template <class F>
bool WaitFor(F done, int ms = 2000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

class LiveWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.Create();
    // The program's own set-up: the commands let the window run.
    rig.core->SetMessagePumpEnabled(true);
    form = std::make_unique<MainWindow>(*rig.core);
    form->showMessage = [this](const QString& caption, const QString& text) {
      messages.push_back({caption, text});
    };
  }
  void Boot() {
    rig.Boot();
    form->show();
    QApplication::processEvents();
  }
  template <class T>
  T* Find(const char* name) {
    T* w = form->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QString Text(const char* name) { return Find<QLabel>(name)->text(); }

  CoreRig rig;
  std::unique_ptr<MainWindow> form;
  std::vector<std::pair<QString, QString>> messages;
};

// A click on the log button delivered while a polling cycle lets the window
// handle its events: the cycle is not held up by the window, the window
// opens with the day's lines as soon as the cycle is over, and polling goes
// on while it is open.
TEST_F(LiveWindowTest, EventLogOpenedInTheMiddleOfACycle) {
  rig.AddEnclosure(2);
  Boot();
  auto* logWindow = new EventLogWindow(
      rig.core->log, [this] { return (rig.core->state.pendingRequests & kReqPollArmed) != 0; },
      [this] { return rig.core->monitor.pollRunning; }, form.get());
  form->openEventLog = [logWindow] { logWindow->Open(); };
  auto* logButton = Find<QLabel>("Image0_Log");
  ASSERT_TRUE(logButton->isVisible());

  bool clickedInCycle = false;
  bool heldUp = false;
  QTimer::singleShot(0, form.get(), [&] {
    clickedInCycle = rig.core->monitor.pollRunning;
    Click(logButton);
  });
  // A nested event loop would keep the cycle waiting until the window
  // closed; this closes it after a while so such a fault ends the test.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    if (rig.core->monitor.pollRunning && logWindow->isVisible()) {
      heldUp = true;
      logWindow->reject();
    }
  });
  guard.start(3000);
  const uint32_t cycles = rig.core->monitor.pollCount;
  rig.Cycle();
  guard.stop();
  EXPECT_TRUE(clickedInCycle);
  EXPECT_FALSE(heldUp);
  EXPECT_EQ(rig.core->monitor.pollCount, cycles + 1);

  // The window shows the day's lines within a second of the cycle's end.
  QElapsedTimer since;
  since.start();
  ASSERT_TRUE(WaitFor([&] { return logWindow->isVisible(); }, 1000));
  auto* memo = logWindow->findChild<QPlainTextEdit*>("Memo1");
  EXPECT_TRUE(WaitFor([&] { return ViewLines(memo) == rig.core->log.Lines(); }, 1000));
  EXPECT_LT(since.elapsed(), 1000);
  EXPECT_FALSE(rig.core->log.Lines().empty());
  EXPECT_EQ(logWindow->windowModality(), Qt::WindowModal);

  // Polling goes on while the window is open, and a new line reaches it.
  rig.emus[0]->Update([](sim::ControllerModel& m) { m.members[1].state = 3; });
  rig.Cycle();
  rig.Cycle();
  EXPECT_EQ(rig.core->monitor.pollCount, cycles + 3);
  EXPECT_TRUE(logWindow->isVisible());
  logWindow->Tick();
  EXPECT_EQ(ViewLines(memo), rig.core->log.Lines());

  // A second click while it is open opens nothing new.
  Click(logButton);
  EXPECT_TRUE(logWindow->isVisible());
  EXPECT_FALSE(logWindow->OpenPending());
}

// The waits of the polling cycle (200 ms between commands) let the window
// handle its events: measured on the core's clock, the event loop never
// waits longer than a slice of a wait.
TEST_F(LiveWindowTest, WaitsOfTheCycleLetTheWindowRun) {
  rig.AddEnclosure(2);
  rig.AddEnclosure(3);
  Boot();
  uint64_t last = 0, longest = 0;
  bool counting = false;
  QTimer probe;
  probe.setInterval(0);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const uint64_t now = rig.clock.NowMs();
    if (counting) longest = std::max(longest, now - last);
    last = now;
  });
  probe.start();
  const uint64_t start = rig.clock.NowMs();
  for (int i = 0; i < 3; ++i) {
    last = rig.clock.NowMs();
    counting = true;
    rig.Cycle();
    counting = false;
  }
  // Two enclosures with sensors: at least two 200 ms waits each per cycle.
  EXPECT_GE(rig.clock.NowMs() - start, 3u * 4u * 200u);
  EXPECT_LE(longest, 20u);
}

// An absent member's capacity is drawn greyed like its model, not in the
// colour it had while present.
TEST_F(LiveWindowTest, AbsentDiskCapacityGreyedLikeItsModel) {
  rig.AddEnclosure(2);
  Boot();
  auto* capacity = Find<QLabel>("Label26");
  auto* model = Find<QLabel>("Label52");
  ASSERT_TRUE(capacity->isEnabled());
  rig.emus[0]->Update([](sim::ControllerModel& m) { m.members[1].state = 3; });
  rig.Cycle();
  QApplication::processEvents();
  ASSERT_FALSE(capacity->text().isEmpty());  // the departed disk's values stay, greyed
  EXPECT_FALSE(capacity->isEnabled());
  EXPECT_FALSE(model->isEnabled());

  // The darkest pixel of each label is its text colour.
  auto inkOf = [](QLabel* l) {
    const QImage img = l->grab().toImage();
    QColor ink = Qt::white;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        if (c.lightness() < ink.lightness()) ink = c;
      }
    return ink;
  };
  const QColor capInk = inkOf(capacity), modelInk = inkOf(model);
  ASSERT_NE(modelInk, QColor(Qt::white));
  EXPECT_EQ(capInk.name(), modelInk.name());
  // Back again: the capacity takes its colour again.
  rig.emus[0]->Update([](sim::ControllerModel& m) { m.members[1].state = 0; });
  rig.Cycle();
  QApplication::processEvents();
  EXPECT_TRUE(capacity->isEnabled());
  EXPECT_NE(inkOf(capacity).name(), modelInk.name());
}

// The enclosure shown leaves: nothing of it stays on the page.
TEST_F(LiveWindowTest, DepartedEnclosureLeavesNothingBehind) {
  sim::ControllerModel hot;
  hot.envFlags = 0xA1;  // reported fan failure: red fan value
  rig.AddEnclosure(2, hot);
  Boot();
  ASSERT_EQ(Text("Label18"), "Normal");
  ASSERT_FALSE(Text("Label17").isEmpty());
  ASSERT_FALSE(Text("Label48").isEmpty());
  ASSERT_FALSE(Text("Label5").isEmpty());

  rig.bus.Unplug(2);
  rig.Redetect();
  QApplication::processEvents();
  ASSERT_EQ(rig.core->state.EnclosureCount, 0);
  for (const char* name : {"Label18", "Label17", "Label27", "Label25", "Label26", "Label51", "Label52",
                           "Label48", "Label5", "Label7"})
    EXPECT_TRUE(Text(name).isEmpty()) << name << ": " << Text(name).toStdString();
  EXPECT_FALSE(Find<QFrame>("Panel11")->isVisible());
  EXPECT_EQ(Text("StaticText1"), "No Drive found! ");

  // It comes back: the page is drawn anew.
  rig.bus.Plug(2, rig.emus[0]);
  rig.Redetect();
  rig.Cycle();
  QApplication::processEvents();
  EXPECT_EQ(Text("Label18"), "Normal");
  EXPECT_EQ(Text("Label51"), "DISK MODEL 20");
  EXPECT_FALSE(Text("Label48").isEmpty());
}

// The enclosure shown leaves and the other one moves up into its place in
// the list: the page shows the one that stayed, members included, even when
// both have the same member flags.
TEST_F(LiveWindowTest, EnclosureThatTookThePlaceOfTheDepartedOneIsDrawn) {
  rig.AddEnclosure(2);
  rig.AddEnclosure(3);
  Boot();
  ASSERT_EQ(rig.core->state.SelectedEnclosure, 0);
  ASSERT_EQ(Text("Label51"), "DISK MODEL 20");
  rig.bus.Unplug(2);
  rig.Redetect();
  QApplication::processEvents();
  ASSERT_EQ(rig.core->state.EnclosureCount, 1);
  EXPECT_EQ(Text("Label51"), "DISK MODEL 30");
  EXPECT_EQ(Text("Label52"), "DISK MODEL 31");
}

// The background is one picture of the window's size, whatever the size.
TEST_F(LiveWindowTest, BackgroundFollowsTheWindowSize) {
  Boot();
  QWidget* central = form->centralWidget();
  for (const QSize size : {QSize(860, 600), QSize(1400, 1000), QSize(1900, 1200), QSize(900, 640)}) {
    form->resize(size);
    QApplication::processEvents();
    const QPixmap bg = central->palette().brush(QPalette::Window).texture();
    EXPECT_EQ(bg.size(), central->size()) << size.width() << "x" << size.height();
  }
}

// With no enclosure the page buttons are disabled, and the Status button,
// the current page's, keeps its highlighted (yellow) picture; the others
// are greyed.
TEST_F(LiveWindowTest, StatusButtonKeepsItsHighlightWithoutEnclosures) {
  Boot();
  ASSERT_EQ(Text("StaticText1"), "No Drive found! ");
  auto yellowPixels = [](QWidget* w) {
    const QImage img = w->grab().toImage();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        if (c.red() > 200 && c.green() > 170 && c.blue() < 140) ++n;
      }
    return n;
  };
  auto* status = Find<QLabel>("Image_Sts");
  auto* smart = Find<QLabel>("Image_SMART");
  ASSERT_FALSE(status->isEnabled());
  ASSERT_FALSE(smart->isEnabled());
  const QImage highlighted = art::PageButton(0, true).toImage();
  int inPicture = 0;
  for (int y = 0; y < highlighted.height(); ++y)
    for (int x = 0; x < highlighted.width(); ++x) {
      const QColor c = highlighted.pixelColor(x, y);
      if (c.red() > 200 && c.green() > 170 && c.blue() < 140) ++inPicture;
    }
  ASSERT_GT(inPicture, 100);
  EXPECT_GT(yellowPixels(status), inPicture / 2);
  EXPECT_EQ(yellowPixels(smart), 0);
}

}  // namespace
}  // namespace zz::testing
