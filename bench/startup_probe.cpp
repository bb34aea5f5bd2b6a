// Start-up to the first draws of the Status page: the program's own window
// start-up on the built-in demo (simulated bus, real clock, worker threads,
// timers, tray, the windows created in the program's order), timed from the
// top of main and from the process's start to
//   (a) the first paint of the Status page, and
//   (b) its first paint once the enclosures are detected and the start-up
//       cycle has drawn them,
// and, between the two, when the detection's result was published (the
// enclosures listed, before the start-up cycle reads them).
//
//   zz_startup_probe [time limit s = 30]
//
// Prints one line of milliseconds; run it several times.  The process's
// start comes from /proc/self/stat (clock ticks since boot, so 10 ms steps
// at the usual 100 Hz).  Runs offscreen unless QT_QPA_PLATFORM, DISPLAY or
// WAYLAND_DISPLAY says otherwise (under xvfb-run it draws on the X server).
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <time.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/core.h"
#include "app/desktop_feature.h"
#include "app/stop_signals.h"
#include "notify/settings_store.h"
#include "scenario.h"
#include "sim_bus.h"
#include "ui/event_log_window.h"
#include "ui/main_window.h"
#include "ui/tray.h"

namespace {

using Steady = std::chrono::steady_clock;

double MsSince(Steady::time_point t) {
  return std::chrono::duration<double, std::milli>(Steady::now() - t).count();
}

// How long ago the process started, in ms, from its start time in
// /proc/self/stat (field 22, clock ticks since boot); negative when it
// cannot be read.
double ProcessAgeMs() {
  std::ifstream in("/proc/self/stat");
  std::string stat;
  std::getline(in, stat);
  // The command name (field 2) may hold spaces; the fields after it follow
  // its closing parenthesis.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  unsigned long long startTicks = 0;
  for (int n = 3; n <= 22 && rest >> field; ++n)
    if (n == 22) startTicks = std::strtoull(field.c_str(), nullptr, 10);
  timespec now{};
  if (startTicks == 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1;
  const double nowMs = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
  return nowMs - startTicks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool HaveDisplay() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

// Notes the first paint, and the first paint once `shown` holds.
class PaintWatch : public QObject {
 public:
  PaintWatch(std::function<bool()> shown, std::function<void()> done)
      : shown_(std::move(shown)), done_(std::move(done)) {}
  double firstMs = -1, shownMs = -1;
  Steady::time_point origin;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      if (firstMs < 0) firstMs = MsSince(origin);
      if (shownMs < 0 && shown_()) {
        shownMs = MsSince(origin);
        done_();
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<bool()> shown_;
  std::function<void()> done_;
};

}  // namespace

int main(int argc, char** argv) {
  const auto mainStart = Steady::now();
  const double execToMain = ProcessAgeMs();
  if (!HaveDisplay()) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const int limitSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;

  // As the program: the scenario first, then the application object.
  std::string error;
  auto scenario = zz::sim::Scenario::LoadText(zz::sim::Scenario::DemoJson(), "built-in demo", &error);
  if (!scenario) {
    std::fprintf(stderr, "demo: %s\n", error.c_str());
    return 1;
  }
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QString());
  QTemporaryDir dir;
  const std::string dataDir = dir.path().toStdString();

  zz::SystemClock clock;
  zz::sim::SimBus bus;
  scenario->Install(bus);
  auto* core = new zz::Core(bus, clock, clock, dataDir);
  core->log.SetTimestampFormatter(&zz::LocaleTimestamp);
  core->InstallFeatureServices(zz::IniSettingsStore::PathFor(dataDir));
  bus.SetDeviceChangeListener([core] { core->DeviceChangeNotice(); });
  auto* timeline = new QTimer(core);
  const uint64_t start = clock.NowMs();
  QObject::connect(timeline, &QTimer::timeout, core, [&, start] { scenario->Apply(bus, clock.NowMs() - start); });
  timeline->start(250);

  // The window's part, in the program's order.
  zz::DesktopFeature::Install(*core, {});
  auto* window = new zz::MainWindow(*core);
  int boxes = 0;
  window->showMessage = [&boxes](const QString&, const QString&) { ++boxes; };
  auto* makeBinWindow = new QDialog(window);
  makeBinWindow->setObjectName("TForm2");
  auto* goToWindow = new QDialog(window);
  goToWindow->setObjectName("TForm3");
  auto* eventLogWindow = new zz::EventLogWindow(
      core->log, [core] { return (core->state.pendingRequests & zz::kReqPollArmed) != 0; },
      [core] { return core->monitor.pollRunning; }, window);
  window->openEventLog = [eventLogWindow] { eventLogWindow->Open(); };
  new zz::Tray(*core, *window, window);
  zz::StopSignals stop([window] { window->close(); });

  QWidget* status = window->findChild<QWidget*>("TabSheet_Status");
  if (!status) {
    std::fprintf(stderr, "no Status page (TabSheet_Status)\n");
    return 1;
  }
  const int expected = static_cast<int>(scenario->Drives().size());
  PaintWatch watch(
      [core, expected] {
        return core->state.EnclosureCount == expected && !core->state.startupPending &&
               !core->page.view.hdd1Model.text.empty();
      },
      [] { QTimer::singleShot(0, qApp, [] { qApp->quit(); }); });
  watch.origin = mainStart;
  status->installEventFilter(&watch);
  // When the detection's result is published (the enclosures are listed,
  // the start-up cycle not yet run).
  double publishedMs = -1;
  QObject::connect(core, &zz::Core::changed, core, [&] {
    if (publishedMs < 0 && core->state.EnclosureCount == expected) publishedMs = MsSince(mainStart);
  });

  core->Start();
  window->show();
  QTimer::singleShot(limitSeconds * 1000, &app, [] { qApp->quit(); });
  app.exec();

  const double toMainMs = execToMain;
  std::printf("platform %s  exec->main %.0f  main->first paint %.1f  main->listed %.1f"
              "  main->enclosures drawn %.1f  exec->first paint %.0f  exec->enclosures drawn %.0f"
              "  (ms; enclosures %d, boxes %d)\n",
              qPrintable(QGuiApplication::platformName()), toMainMs, watch.firstMs, publishedMs,
              watch.shownMs, toMainMs + watch.firstMs, toMainMs + watch.shownMs,
              core->state.EnclosureCount, boxes);
  std::fflush(stdout);
  const bool drawn = watch.shownMs >= 0;
  core->RequestClose();
  for (int i = 0; i < 25 && !core->ThreadsFinished(); ++i) QThread::msleep(20);
  // Threads still inside a command are not waited for, as in the program.
  _exit(drawn ? 0 : 1);
}
