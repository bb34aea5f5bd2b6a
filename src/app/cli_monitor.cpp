// `zavizar monitor`: the window's run without the window.  The core starts
// exactly as for the window (threads, timers, services, the day's log and
// the event mails); event lines are echoed on standard error and handed to
// the --exec program; --metrics writes the textfile after every cycle.
#include <QCoreApplication>
#include <memory>
#include <ostream>

#include "app/cli.h"
#include "app/core.h"
#include "app/event_runner.h"
#include "app/stop_signals.h"
#include "monitor/metrics.h"
#include "monitor/monitor_event.h"
#include "smart/metrics.h"
#include "smart/service.h"

namespace zz {
namespace {

// Over-heat and fan-failure events have no log line: they come to the
// services as mail events.
class AlarmEcho final : public FeatureService {
 public:
  explicit AlarmEcho(std::function<void(int kind, int enclosure)> on) : on_(std::move(on)) {}
  void EventRaised(int kind, int enclosure, int) override {
    if (kind == 3 || kind == 4) on_(kind, enclosure);
  }

 private:
  std::function<void(int, int)> on_;
};

}  // namespace

int RunMonitor(CommandContext& ctx) {
  CommandArgs args("monitor", ctx.options.commandArgs);
  std::string program, metricsPath;
  args.Value("--exec", program);
  args.Value("--metrics", metricsPath);
  if (!args.Finish(0)) {
    ctx.err << "zavizar monitor: " << args.error() << std::endl;
    return kExitUsage;
  }
  Core& core = ctx.core;
  std::ostream& err = ctx.err;
  PrintMessagesTo(core, err);

  std::unique_ptr<EventRunner> runner;
  if (!program.empty()) runner = std::make_unique<EventRunner>(QString::fromStdString(program));
  auto onEvent = [&](const MonitorEvent& e) {
    err << e.line << std::endl;
    if (runner) runner->Run(e);
  };
  core.log.lineAdded = [&](const std::string& line) {
    if (auto e = ClassifyLogLine(line)) onEvent(*e);
  };
  core.AddService(std::make_unique<AlarmEcho>([&](int kind, int enclosure) {
    if (auto e = AlarmEvent(kind, enclosure, core.log.Timestamp(core.clock.WallNow()))) onEvent(*e);
  }));

  ReadBook reads;
  if (!metricsPath.empty()) {
    core.monitor.readOutcome = [&](int position, bool ok) {
      if (position < 0 || position >= core.state.EnclosureCount) return;
      reads.Record(DriveOf(core.state.entries[static_cast<size_t>(position)]), ok, core.clock.WallNow());
    };
    core.monitor.cycleDone = [&] {
      std::string why;
      std::string text = MetricsText(ReportsOf(core.state), reads);
      if (const SmartService* smart = core.smart())
        text += SmartMetricsText(smart->data, smart->thresholds, core.state);
      if (!WriteFileAtomically(metricsPath, text, &why))
        core.SayOnce("metrics:" + why, "Metrics file cannot be written", "zavizar: " + why);
    };
  }

  StopSignals stop([&] {
    if (core.RequestClose()) QCoreApplication::quit();
  });
  core.Start(true);
  const int rc = QCoreApplication::exec();
  core.log.lineAdded = nullptr;
  if (runner) runner->KillAll();
  return rc;
}

}  // namespace zz
