// How long the main thread goes without handling its events while the
// window polls the built-in demo: the program's own set-up (core, worker
// threads, timers, main window) on the simulated bus with the real clock,
// and a 5 ms timer on the main thread whose late firings are the stalls.
//
//   zz_stall_probe [seconds=30] [poll interval ms=1000]
//
// Prints the longest stall, the 99th percentile and the number of polling
// cycles seen.  Message boxes are recorded, not shown (a box the user must
// answer is not a stall).  Runs offscreen unless QT_QPA_PLATFORM, DISPLAY or
// WAYLAND_DISPLAY says otherwise (under xvfb-run it draws on the X server).
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/core.h"
#include "scenario.h"
#include "sim_bus.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
  bool display = false;
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    display = display || (v && *v);
  }
  if (!display) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const int pollMs = argc > 2 ? std::max(100, std::atoi(argv[2])) : 1000;
  QApplication app(argc, argv);

  std::string error;
  auto scenario = zz::sim::Scenario::LoadText(zz::sim::Scenario::DemoJson(), "built-in demo", &error);
  if (!scenario) {
    std::fprintf(stderr, "demo: %s\n", error.c_str());
    return 1;
  }
  QTemporaryDir dir;
  zz::SystemClock clock;
  zz::sim::SimBus bus;
  scenario->Install(bus);
  auto core = std::make_unique<zz::Core>(bus, clock, clock, dir.path().toStdString());
  core->InstallFeatureServices(dir.filePath("settings.ini").toStdString());
  zz::MainWindow window(*core);
  int boxes = 0;
  window.showMessage = [&boxes](const QString&, const QString&) { ++boxes; };
  bus.SetDeviceChangeListener([&core] { core->DeviceChangeNotice(); });
  QTimer timeline;
  const uint64_t start = clock.NowMs();
  QObject::connect(&timeline, &QTimer::timeout, [&] { scenario->Apply(bus, clock.NowMs() - start); });
  timeline.start(250);

  core->Start();
  core->pollTimer->setInterval(pollMs);
  window.show();

  // Gaps until the start-up cycle's draw of the enclosures is over (the
  // detection's publication and the page's first full draw, which ends
  // after the start-up cycle counts itself) and gaps while polling after it.
  std::vector<qint64> startGaps, pollGaps;
  QElapsedTimer sinceLast;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(5);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (sinceLast.isValid()) {
      const bool started = !core->state.startupPending && core->monitor.pollCount > 1;
      (started ? pollGaps : startGaps).push_back(sinceLast.elapsed());
    }
    sinceLast.start();
  });
  probe.start();
  QTimer::singleShot(seconds * 1000, &app, [&] { app.quit(); });
  app.exec();

  const uint32_t cycles = core->monitor.pollCount;
  core->RequestClose();
  for (int i = 0; i < 50 && !core->ThreadsFinished(); ++i) QThread::msleep(20);
  std::printf("polling cycles: %u  enclosures: %d  probe firings: %zu  boxes: %d\n", cycles,
              core->state.EnclosureCount, startGaps.size() + pollGaps.size(), boxes);
  for (auto* part : {&startGaps, &pollGaps}) {
    std::vector<qint64>& gaps = *part;
    std::sort(gaps.begin(), gaps.end());
    const qint64 longest = gaps.empty() ? 0 : gaps.back();
    const qint64 p99 = gaps.empty() ? 0 : gaps[gaps.size() * 99 / 100];
    std::printf("longest main-thread stall %s: %lld ms (5 ms probe; 99th percentile %lld ms)\n",
                part == &startGaps ? "until the enclosures are drawn" : "while polling",
                static_cast<long long>(longest), static_cast<long long>(p99));
  }
  std::fflush(stdout);
  // Threads still inside a command are not waited for, as in the program.
  if (!core->ThreadsFinished()) _exit(0);
  return 0;
}
