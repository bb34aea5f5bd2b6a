// Process entry: the single-instance rule, the transport chosen at run time
// (the machine's disks, or the simulated bus with the demo or a scenario),
// the windows in their order, the message loop and a clean stop.
#include <unistd.h>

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

#include "app/cli.h"
#include "app/core.h"
#include "app/stop_signals.h"
#include "device/trace_transport.h"
#include "flash_file.h"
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

bool HaveDisplay() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform) return true;
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

// The window's run: the windows in their order, the stop signals and the
// message loop.  `mainWindow` is handed back for deletion after the threads.
int RunWindow(zz::Core& core, zz::MainWindow*& mainWindow) {
  mainWindow = new zz::MainWindow(core);
  zz::MainWindow* window = mainWindow;
  // The engineering windows ("Make Bin" and "GoTo") are created and never
  // shown.
  auto* makeBinWindow = new QDialog(window);
  makeBinWindow->setObjectName("TForm2");
  makeBinWindow->setWindowTitle("Make Bin");
  auto* goToWindow = new QDialog(window);
  goToWindow->setObjectName("TForm3");
  goToWindow->setWindowTitle("GoTo");
  zz::Core* c = &core;
  auto* eventLogWindow = new zz::EventLogWindow(
      core.log, [c] { return (c->state.pendingRequests & zz::kReqPollArmed) != 0; },
      [c] { return c->monitor.pollRunning; }, window);
  auto* mailSetupWindow = new QDialog(window);
  mailSetupWindow->setObjectName("TForm7");
  mailSetupWindow->setWindowTitle("E-Mail Setup");
  window->openEventLog = [eventLogWindow] {
    if (!eventLogWindow->isVisible()) eventLogWindow->exec();
  };

  // SIGTERM and SIGINT ask the main window to close, as the window's own
  // close button does (and are refused the same way while an exclusive
  // operation runs).
  zz::StopSignals stop([window] { window->close(); });

  core.Start();
  window->show();
  return QCoreApplication::exec();
}

constexpr char kHeldText[] =
    "zavizar: another instance (the window or `zavizar monitor`) is driving the enclosures\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto options = zz::ParseOptions(args, &error);
  if (!options) {
    std::cerr << "zavizar: " << error << " (see zavizar --help)\n";
    return 2;
  }
  if (options->help) {
    std::cout << (options->command.empty() ? zz::UsageText() : zz::CommandUsage(options->command));
    return 0;
  }
  // A sub-command runs without a window, on QCoreApplication.
  const bool headless = !options->command.empty();
  const bool usesEnclosures = !headless || zz::CommandUsesEnclosures(*options);

  // A second instance ends at once, silently (a sub-command says why).  The
  // machine-wide lock guards the real disks; simulated runs lock their data
  // folder instead (below).
  const bool simulated = options->demo || !options->scenario.empty();
  std::optional<zz::SingleInstance> instance;
  if (!simulated && usesEnclosures) {
    instance.emplace();
    if (instance->HeldElsewhere()) {
      if (!headless) return 0;
      std::cerr << kHeldText;
      return zz::LockRefusedCode(options->command);
    }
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
  if (simulated && usesEnclosures) {
    instance.emplace(dataDir, zz::kSimulationLockName);
    // A data folder where no lock file can be made cannot take a log
    // either (that is said at start): there is nothing to keep apart.
    if (instance->HeldElsewhere()) {
      if (!headless) return 0;
      std::cerr << kHeldText;
      return zz::LockRefusedCode(options->command);
    }
  }

  if (!headless && !HaveDisplay()) {
    std::cerr << "zavizar: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                 "Run it under a virtual X server, for example:\n"
                 "  xvfb-run -a build/zavizar --demo\n"
                 "or use a sub-command that needs none (zavizar --help).\n";
    return 1;
  }

  // The I/O trace file opens before anything is sent.
  std::unique_ptr<zz::TraceFile> traceFile;
  if (!options->traceIo.empty()) {
    traceFile = zz::TraceFile::Open(options->traceIo, &error);
    if (!traceFile) {
      std::cerr << "zavizar: --trace-io: " << error << "\n";
      return 2;
    }
  }

  std::unique_ptr<QCoreApplication> application;
  if (headless)
    application = std::make_unique<QCoreApplication>(argc, argv);
  else
    application = std::make_unique<QApplication>(argc, argv);
  QCoreApplication::setApplicationName(QString());

  zz::SystemClock clock;
  std::unique_ptr<zz::Transport> transport;
  zz::sim::SimBus* bus = nullptr;
  zz::SgTransport* sg = nullptr;
  if (scenario) {
    auto simBus = std::make_unique<zz::sim::SimBus>();
    bus = simBus.get();
    scenario->Install(*bus);
    transport = std::move(simBus);
  } else {
    auto sgTransport = std::make_unique<zz::SgTransport>(clock);
    sg = sgTransport.get();
    transport = std::move(sgTransport);
  }
  // The trace wraps the real transport; device-change listeners are set on
  // the wrapper, the udev echo filter keeps the SG transport itself.
  std::unique_ptr<zz::TraceTransport> traced;
  if (traceFile) traced = std::make_unique<zz::TraceTransport>(*transport, clock, traceFile->AsSink());
  zz::Transport& active = traced ? static_cast<zz::Transport&>(*traced) : *transport;

  // Owned for the whole run and deliberately not destroyed while a worker
  // thread may still be inside a device command (see the end of main).
  auto* core = new zz::Core(active, clock, clock, dataDir);
  core->log.SetTimestampFormatter(&zz::LocaleTimestamp);
  core->InstallFeatureServices(zz::IniSettingsStore::PathFor(options->dataDir));

  std::unique_ptr<zz::UdevWatcher> udev;
  if (bus) {
    active.SetDeviceChangeListener([core] { core->DeviceChangeNotice(); });
    auto* timeline = new QTimer(core);
    timeline->setObjectName("ScenarioTimer");
    const uint64_t start = clock.NowMs();
    QObject::connect(timeline, &QTimer::timeout, core,
                     [&, start] { scenario->Apply(*bus, clock.NowMs() - start); });
    timeline->start(250);
  } else if (sg && (!headless || options->command == "monitor")) {
    udev = std::make_unique<zz::UdevWatcher>(
        [core] { core->DeviceChangeNotice(); },
        [sg, &clock](const std::string& action, const std::string& devnode) {
          return zz::CountsAsDeviceChange(action, devnode, sg->OwnWrites(), clock.NowMs());
        });
  }

  int rc = 0;
  zz::MainWindow* mainWindow = nullptr;
  if (headless) {
    zz::CommandContext ctx{*core, *options, std::cout, std::cerr, isatty(2) == 1, [] {
                             std::string line;
                             if (!std::getline(std::cin, line)) return std::string();
                             return line;
                           }};
    rc = zz::RunCommand(ctx);
  } else {
    rc = RunWindow(*core, mainWindow);
  }
  std::cout.flush();

  if (!options->simulateSave.empty() && scenario) {
    std::string why;
    QDir().mkpath(QString::fromStdString(options->simulateSave));
    if (!zz::sim::SaveScenarioFlashes(*scenario, options->simulateSave, &why)) {
      std::cerr << "zavizar: --simulate-save: " << why << "\n";
      if (rc == 0) rc = 1;
    }
  }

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
