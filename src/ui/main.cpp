// Process entry: the single-instance rule, the transport chosen at run time
// (the machine's disks, or the simulated bus with the demo or a scenario),
// the windows in their order, the message loop and a clean stop.
#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/core.h"
#include "app/options.h"
#include "app/single_instance.h"
#include "device/sg_transport.h"
#include "notify/settings_store.h"
#include "app/udev_watcher.h"
#include "ui/event_log_window.h"
#include "scenario.h"
#include "sim_bus.h"
#include "ui/main_window.h"

namespace {

// SIGTERM and SIGINT ask the main window to close, as the window's own close
// button does (and are refused the same way while an exclusive operation
// runs).  The handler only writes a byte; the main thread does the rest.
int signalPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const char c = 1;
  (void)!write(signalPipe[1], &c, 1);
}

bool HaveDisplay() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform) return true;
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto options = zz::ParseOptions(args, &error);
  if (!options) {
    std::cerr << "zavizar: " << error << "\n" << zz::UsageText();
    return 2;
  }
  if (options->help) {
    std::cout << zz::UsageText();
    return 0;
  }

  // A second instance ends at once, silently.  The machine-wide lock guards
  // the real disks; simulated runs lock their data folder instead (below).
  const bool simulated = options->demo || !options->scenario.empty();
  std::optional<zz::SingleInstance> instance;
  if (!simulated) {
    instance.emplace();
    if (instance->HeldElsewhere()) return 0;
    if (!instance->Acquired()) {
      std::cerr << "zavizar: cannot create the instance lock \"ZI_ZER\" in any of /run/lock, "
                   "$XDG_RUNTIME_DIR, /tmp (or $ZAVIZAR_LOCK_DIR)\n";
      return 1;
    }
  }

  // Scenario files are checked before any window opens.
  std::unique_ptr<zz::sim::Scenario> scenario;
  if (options->demo || !options->scenario.empty()) {
    std::optional<zz::sim::Scenario> loaded =
        options->demo ? zz::sim::Scenario::LoadText(zz::sim::Scenario::DemoJson(), "built-in demo", &error)
                      : zz::sim::Scenario::LoadFile(options->scenario, &error);
    if (!loaded) {
      std::cerr << "zavizar: " << error << "\n";
      return 2;
    }
    scenario = std::make_unique<zz::sim::Scenario>(std::move(*loaded));
  }

  // The data folder is known before the application object exists: the
  // simulation lock lives there and a second instance must end silently.
  std::string dataDir = options->dataDir;
  if (dataDir.empty()) {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    dataDir = ec ? std::filesystem::absolute(argv[0], ec).parent_path().string() : exe.parent_path().string();
  }
  QDir().mkpath(QString::fromStdString(dataDir));
  if (simulated) {
    instance.emplace(dataDir, zz::kSimulationLockName);
    // A data folder where no lock file can be made cannot take a log
    // either (that is said at start): there is nothing to keep apart.
    if (instance->HeldElsewhere()) return 0;
  }

  if (!HaveDisplay()) {
    std::cerr << "zavizar: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                 "Run it under a virtual X server, for example:\n"
                 "  xvfb-run -a build/zavizar --demo\n";
    return 1;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QString());

  zz::SystemClock clock;
  std::unique_ptr<zz::Transport> transport;
  zz::sim::SimBus* bus = nullptr;
  if (scenario) {
    auto simBus = std::make_unique<zz::sim::SimBus>();
    bus = simBus.get();
    scenario->Install(*bus);
    transport = std::move(simBus);
  } else {
    transport = std::make_unique<zz::SgTransport>(clock);
  }

  // Owned for the whole run and deliberately not destroyed while a worker
  // thread may still be inside a device command (see the end of main).
  auto* core = new zz::Core(*transport, clock, clock, dataDir);
  core->log.SetTimestampFormatter(&zz::LocaleTimestamp);
  core->InstallFeatureServices(zz::IniSettingsStore::PathFor(options->dataDir));

  auto* mainWindow = new zz::MainWindow(*core);
  // The engineering windows ("Make Bin" and "GoTo") are created and never
  // shown.
  auto* makeBinWindow = new QDialog(mainWindow);
  makeBinWindow->setObjectName("TForm2");
  makeBinWindow->setWindowTitle("Make Bin");
  auto* goToWindow = new QDialog(mainWindow);
  goToWindow->setObjectName("TForm3");
  goToWindow->setWindowTitle("GoTo");
  auto* eventLogWindow = new zz::EventLogWindow(
      core->log, [core] { return (core->state.pendingRequests & zz::kReqPollArmed) != 0; },
      [core] { return core->monitor.pollRunning; }, mainWindow);
  auto* mailSetupWindow = new QDialog(mainWindow);
  mailSetupWindow->setObjectName("TForm7");
  mailSetupWindow->setWindowTitle("E-Mail Setup");
  mainWindow->openEventLog = [eventLogWindow] {
    if (!eventLogWindow->isVisible()) eventLogWindow->exec();
  };

  std::unique_ptr<zz::UdevWatcher> udev;
  if (bus) {
    transport->SetDeviceChangeListener([core] { core->DeviceChangeNotice(); });
    auto* timeline = new QTimer(core);
    timeline->setObjectName("ScenarioTimer");
    const uint64_t start = clock.NowMs();
    QObject::connect(timeline, &QTimer::timeout, core,
                     [&, start] { scenario->Apply(*bus, clock.NowMs() - start); });
    timeline->start(250);
  } else {
    auto* sg = static_cast<zz::SgTransport*>(transport.get());
    udev = std::make_unique<zz::UdevWatcher>(
        [core] { core->DeviceChangeNotice(); },
        [sg, &clock](const std::string& action, const std::string& devnode) {
          return zz::CountsAsDeviceChange(action, devnode, sg->OwnWrites(), clock.NowMs());
        });
  }

  QSocketNotifier* stopNotifier = nullptr;
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    stopNotifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, mainWindow);
    QObject::connect(stopNotifier, &QSocketNotifier::activated, mainWindow, [mainWindow] {
      char buf[16];
      while (read(signalPipe[0], buf, sizeof buf) > 0) {
      }
      mainWindow->close();
    });
    std::signal(SIGTERM, OnStopSignal);
    std::signal(SIGINT, OnStopSignal);
  }

  core->Start();
  mainWindow->show();
  const int rc = app.exec();

  // Stopping: the window did not wait for the worker threads.  Give them a
  // moment to see `closing`; one that is still inside a device command
  // (whose time-out can be long) is not waited for: the process ends here,
  // the kernel closes its handles and releases the instance lock.
  core->RequestClose();
  for (int i = 0; i < 25 && !core->ThreadsFinished(); ++i) usleep(20000);
  if (!core->ThreadsFinished()) {
    std::fflush(nullptr);
    _exit(rc);
  }
  udev.reset();
  delete mainWindow;
  delete core;
  return rc;
}
