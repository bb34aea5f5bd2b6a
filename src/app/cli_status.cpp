// `zavizar status [--json]`: the detection pass, one reading of every
// enclosure through the monitor's own reading path, the report.
#include <ostream>

#include "app/cli.h"
#include "app/core.h"
#include "monitor/status_report.h"

namespace zz {

int RunStatus(CommandContext& ctx) {
  CommandArgs args("status", ctx.options.commandArgs);
  const bool json = args.Flag("--json");
  if (!args.Finish(0)) {
    ctx.err << "zavizar status: " << args.error() << std::endl;
    return kExitUsage;
  }
  Core& core = ctx.core;
  PrintMessagesTo(core, ctx.err);
  DiscoverOnce(core);
  std::vector<uint8_t> results;
  for (int i = 0; i < core.state.EnclosureCount; ++i) results.push_back(core.monitor.ReadOnce(i));
  const std::vector<EnclosureReport> reports = ReportsOf(core.state, results);
  ctx.out << (json ? StatusJson(reports) : StatusText(reports));
  ctx.out.flush();
  return StatusExitCode(reports);
}

}  // namespace zz
