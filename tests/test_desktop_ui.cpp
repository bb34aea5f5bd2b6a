// The desktop pieces of the window: the tray's state-to-picture table, the
// tray following the core (picture, tooltip, menu), the Status page's
// history plot fed from a history (with a screenshot in $ZZ_SHOT_DIR when
// set), and the feature recording samples and events through the core.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <cmath>
#include <set>

#include "app/desktop_feature.h"
#include "core_fixture.h"
#include "ui/history_plot.h"
#include "ui/main_window.h"
#include "ui/tray.h"

namespace zz {
namespace {

using testing::CoreRig;

// Builds the controller model for the enclosure these tests use. It differs from a default-built
// model only in `modeRaw`.
sim::ControllerModel Mirror() {
  sim::ControllerModel m;
  m.modeRaw = 2;
  return m;
}

// Changes one member's state inside the emulator through `Update`, so the next `rig.Cycle()` reads
// the new value. The tests write 0xFF where a drive is pulled.
void SetMember(sim::ControllerEmulator& e, int member, uint8_t state) {
  e.Update([&](sim::ControllerModel& m) { m.members[member].state = state; });
}

// Writes the image as PNG only when `ZZ_SHOT_DIR` is set and not empty, creating the folder first.
// The result of `save` is ignored, so a failed screenshot never fails a test.
void SaveShot(const QImage& img, const QString& name) {
  const QByteArray dir = qgetenv("ZZ_SHOT_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(QString::fromLocal8Bit(dir));
  img.save(QString::fromLocal8Bit(dir) + "/" + name, "PNG");
}

// Each of the four overall states must map to its own table entry, with a matching state, a
// matching name and a colour no other state shares. Its drawn 32x32 icon must show that colour on
// the disc.
TEST(TrayPictures, OneDistinctPicturePerState) {
  struct Case {
    OverallState state;
    const char* name;
    int hue;  // -1: grey
  };
  const Case cases[] = {
      {OverallState::NoEnclosure, "tray-none", -1},
      {OverallState::Normal, "tray-normal", 120},
      {OverallState::Rebuilding, "tray-rebuilding", 40},
      {OverallState::Trouble, "tray-trouble", 0},
  };
  // Collects each state's RGB value; the final check wants four distinct entries, one per state.
  std::set<QRgb> colours;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrayPicture& pic = TrayPictureFor(c.state);
    EXPECT_EQ(pic.state, c.state);
    EXPECT_STREQ(pic.name, c.name);
    colours.insert(pic.colour.rgb());
    // The drawn icon: the disc's colour beside the glyph.
    const QImage img = TrayIconFor(c.state).pixmap(32, 32).toImage();
    ASSERT_EQ(img.width(), 32);
    // Pixel (6,16) lies left of centre on the icon's middle row, where the disc's colour shows
    // beside the glyph.
    const QColor px = img.pixelColor(6, 16);
    // For the grey picture, red and blue may differ by less than 30, so the pixel carries no
    // strong tint.
    if (c.hue < 0) {
      EXPECT_LT(std::abs(px.red() - px.blue()), 30);
    } else {
      // Hue distance is taken around the colour circle. For example, a pixel hue of 350 against an
      // expected 0 gives d = 350, and min(350, 10) = 10, which passes the limit of 25.
      const int d = std::abs(px.hslHue() - c.hue);
      EXPECT_LT(std::min(d, 360 - d), 25) << px.name().toStdString();
      // A saturation above 100 (of 255) keeps a greyish pixel that happens to have a near hue from
      // passing.
      EXPECT_GT(px.hslSaturation(), 100);
    }
    EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0);  // round, on a clear ground
  }
  EXPECT_EQ(colours.size(), 4u);
}

// One enclosure (id 1, `Mirror` model) on a core, the desktop feature installed on it, and a main
// window and tray over the same core. `messages` records what the window would show in a box.
class DesktopWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.AddEnclosure(1, Mirror());
    rig.Create();
    feature = DesktopFeature::Install(*rig.core, {true, false});
    form = std::make_unique<MainWindow>(*rig.core);
    // Replaces the window's box with a recorder that joins caption and text with ": ".
    form->showMessage = [this](const QString& caption, const QString& text) {
      messages.push_back(caption + ": " + text);
    };
    tray = std::make_unique<Tray>(*rig.core, *form);
  }
  void TearDown() override {
    // The tray was built with a reference to `form`, so it is destroyed first, while that window
    // still exists.
    tray.reset();
    form.reset();
  }

  CoreRig rig;
  DesktopFeature* feature = nullptr;
  std::unique_ptr<MainWindow> form;
  std::unique_ptr<Tray> tray;
  std::vector<QString> messages;
};

// Before boot there is no enclosure, so the tray shows `NoEnclosure`. After one boot and cycle the
// tooltip is built from the enclosure's name, state, temperature and fan speed.
TEST_F(DesktopWindowTest, TrayFollowsTheEnclosuresAndItsMenuKeepsTheCloseRules) {
  EXPECT_EQ(tray->state(), OverallState::NoEnclosure);
  EXPECT_EQ(tray->toolTip(), "No enclosure found");
  rig.Boot();
  rig.Cycle();
  EXPECT_EQ(tray->state(), OverallState::Normal);
  EXPECT_EQ(tray->toolTip(), "Device1: normal, 38 \u00B0C, fan 2100 rpm");

  SetMember(*rig.emus[0], 1, 0xFF);  // HDD2 pulled
  rig.Cycle();
  EXPECT_EQ(tray->state(), OverallState::Trouble);
  EXPECT_TRUE(tray->toolTip().startsWith("Device1: degraded")) << tray->toolTip().toStdString();

  // Lists the menu's entry texts, leaving separators out, so the check sees only the three
  // actions.
  const QStringList entries = [&] {
    QStringList t;
    for (QAction* a : tray->menu()->actions())
      if (!a->isSeparator()) t << a->text();
    return t;
  }();
  EXPECT_EQ(entries, (QStringList{"Show window", "Event Log", "Quit"}));

  // Replaces the window's event-log hook with a counter. Triggering the tray's Event Log action
  // must call it once and also bring the hidden window back.
  int logOpened = 0;
  form->openEventLog = [&] { ++logOpened; };
  form->hide();
  tray->eventLogAction()->trigger();
  EXPECT_EQ(logOpened, 1);
  EXPECT_TRUE(form->isVisible());
  form->hide();
  tray->showAction()->trigger();
  EXPECT_TRUE(form->isVisible());

  // Quit is the window's close: refused while the firmware is written.
  rig.core->state.exclusiveBusy = true;
  // While `exclusiveBusy` is set, Quit must leave the window shown and produce exactly one
  // recorded box.
  tray->quitAction()->trigger();
  EXPECT_TRUE(form->isVisible());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Message: Firmware is upgrading, please wait a moment.");
  rig.core->state.exclusiveBusy = false;
  // With the flag cleared, the same action hides the window and sets the core's `closing` flag.
  tray->quitAction()->trigger();
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(rig.core->state.closing);
}

// Four polling cycles, each after the clock moves 61 s: three with every member present, then one
// after member 1 is pulled. Each cycle must add one sample, and the pull one `MemberRemoved`
// event.
TEST_F(DesktopWindowTest, SamplesAndMemberEventsReachTheHistoryAndThePlot) {
  rig.Boot();
  for (int i = 0; i < 3; ++i) {
    rig.clock.Advance(61000);
    rig.Cycle();
  }
  SetMember(*rig.emus[0], 1, 0xFF);
  rig.clock.Advance(61000);
  rig.Cycle();
  History* history = feature->history();
  ASSERT_NE(history, nullptr);
  int samples = 0;
  std::vector<MonitorEventKind> events;
  for (const HistoryRecord& r : history->Records()) {
    if (r.type == HistoryRecord::Type::Sample) {
      ++samples;
      EXPECT_EQ(r.drive, 1);
      EXPECT_EQ(r.celsius, 38);
      EXPECT_EQ(r.fanRpm, 2100);
    } else {
      events.push_back(r.event);
      EXPECT_EQ(r.member, 1);
    }
  }
  EXPECT_EQ(samples, 4);  // one a polling cycle
  EXPECT_EQ(events, std::vector<MonitorEventKind>{MonitorEventKind::MemberRemoved});
  // The history is also written to a file under the rig's folder. Reading it back must give
  // exactly the records held in memory.
  std::vector<HistoryRecord> onDisk;
  ASSERT_TRUE(History::ReadFile(History::PathIn(rig.dir.path().toStdString()), onDisk, nullptr));
  EXPECT_EQ(onDisk, history->Records());

  // The window's plot, found by object name, must match the history: four points, one event mark
  // and no alarm period.
  auto* plot = form->findChild<HistoryPlot*>("HistoryPlot");
  ASSERT_NE(plot, nullptr);
  EXPECT_EQ(plot->plottedPoints(), 4);
  EXPECT_EQ(plot->eventMarks(), 1);
  EXPECT_EQ(plot->alarmPeriods(), 0);
  form->show();
  // Lets the shown window lay itself out before the plot's visibility and height are checked.
  QApplication::processEvents();
  EXPECT_TRUE(plot->isVisible());
  EXPECT_GE(plot->height(), plot->minimumHeight());
  SaveShot(form->grab().toImage(), "status-page.png");
}

// A day of one enclosure: warm afternoon with an over-heat hour, HDD2 pulled,
// put back and rebuilt; another enclosure's records and older ones stay out.
std::vector<HistoryRecord> ADay(int64_t now) {
  // Records every 30 s for drive 1 and a drive 2 copy at 70 °C. Drive 1 follows 40 +
  // 5·sin(hours/24·2π) °C and 2000 + 300·sin(…) rpm, so at hour 6 it reads 45 °C and 2300 rpm.
  std::vector<HistoryRecord> out;
  const int64_t start = now - 24 * 3600;
  // Starts three hours before the 24-hour window, so the plot must drop the older records itself.
  for (int64_t t = start - 3 * 3600; t <= now; t += 30) {
    const double hours = static_cast<double>(t - start) / 3600.0;
    HistoryRecord r;
    r.time = t;
    r.drive = 1;
    r.celsius = static_cast<int>(std::lround(40 + 5 * std::sin(hours / 24 * 2 * M_PI)));
    r.fanRpm = 2000 + static_cast<int>(std::lround(300 * std::sin(hours / 24 * 2 * M_PI)));
    // From hour 14 to 15.5 the reading is 58 °C at 2900 rpm with the alarm set, giving one
    // continuous alarm period.
    if (hours >= 14 && hours < 15.5) {
      r.celsius = 58;
      r.fanRpm = 2900;
      r.temperatureAlarm = true;
    }
    // `continue` comes before either push, so both drives lack this half hour.
    if (hours >= 9 && hours < 9.5) continue;  // the program was not running
    out.push_back(r);
    HistoryRecord other = r;
    other.drive = 2;
    other.celsius = 70;
    out.push_back(other);
  }
  auto event = [&](double hours, MonitorEventKind kind) {
    HistoryRecord e;
    e.type = HistoryRecord::Type::Event;
    e.time = start + static_cast<int64_t>(hours * 3600);
    e.drive = 1;
    e.member = 1;
    e.event = kind;
    out.push_back(e);
  };
  event(17, MonitorEventKind::MemberRemoved);
  event(17.6, MonitorEventKind::MemberInserted);
  event(19, MonitorEventKind::TaskDone);
  event(-2, MonitorEventKind::MemberFailed);  // older than the day
  // A stable sort keeps insertion order among equal times: drive 1 before drive 2, and samples
  // before an event at the same second.
  std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.time < b.time; });
  return out;
}

TEST(HistoryPlotTest, DrawsADayFromAHistory) {
  const int64_t now = 1797076800;  // 2026-12-12 12:00 UTC
  HistoryPlot plot;
  plot.resize(720, 280);
  plot.Show(ADay(now), 1, now);
  // One point a minute over the inclusive 24 hours, less the 30 missing minutes: 1440 − 30 + 1 =
  // 1411. The two 30 s records of each minute therefore make one point.
  EXPECT_EQ(plot.plottedPoints(), 24 * 60 - 30 + 1);  // per minute, less the half hour not running
  EXPECT_EQ(plot.alarmPeriods(), 1);
  // Three events fall inside the day; the one at hour −2 is older and stays out.
  EXPECT_EQ(plot.eventMarks(), 3);
  plot.show();
  QApplication::processEvents();
  const QImage shot = plot.grab().toImage();
  SaveShot(shot, "history-plot.png");
  // The temperature line (red), the fan line (blue) and the alarm shading.
  int red = 0, blue = 0, shade = 0;
  // Counts pixels in three colour bands across the whole grab. The thresholds only show that each
  // line and the shading are drawn, not their shape.
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      if (c.red() > 170 && c.green() < 80 && c.blue() < 80) ++red;
      if (c.blue() > 150 && c.red() < 60 && c.green() < 130) ++blue;
      if (c.red() > 230 && c.green() > 190 && c.green() < 235 && std::abs(c.green() - c.blue()) < 12) ++shade;
    }
  EXPECT_GT(red, 300);
  EXPECT_GT(blue, 300);
  EXPECT_GT(shade, 500);

  // Another enclosure, and nothing at all.
  plot.Show(ADay(now), 7, now);
  // Drive 7 has no records, so nothing is plotted and the empty-state label is shown instead.
  EXPECT_EQ(plot.plottedPoints(), 0);
  EXPECT_EQ(plot.eventMarks(), 0);
  auto* empty = plot.findChild<QLabel*>("HistoryPlotEmpty");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->isVisible());
  EXPECT_EQ(empty->text(), "No readings in the last 24 hours");
}

}  // namespace
}  // namespace zz
