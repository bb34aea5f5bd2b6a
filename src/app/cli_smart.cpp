// `zavizar smart [--enclosure N] [--json]`: the SMART pages of both members
// of one enclosure, fetched as the refresh does, printed as the page's first
// showing would fill it (src/smart/report.h).
#include <ostream>

#include "app/cli.h"
#include "app/core.h"
#include "smart/report.h"

namespace zz {

int RunSmart(CommandContext& ctx) {
  CommandArgs args("smart", ctx.options.commandArgs);
  const bool json = args.Flag("--json");
  long long enclosure = 0;
  args.Number("--enclosure", enclosure, 255);
  if (!args.Finish(0)) {
    ctx.err << "zavizar smart: " << args.error() << std::endl;
    return kExitUsage;
  }
  Core& core = ctx.core;
  PrintMessagesTo(core, ctx.err);
  DiscoverOnce(core);
  const int position = static_cast<int>(enclosure);
  const SmartReport report = position < core.state.EnclosureCount
                                 ? FetchSmartReport(core.state, core.channel, position)
                                 : UnreachableSmartReport(position);
  if (!report.reachable)
    ctx.err << "zavizar smart: no enclosure at position " << position << " (" << core.state.EnclosureCount
            << " found)" << std::endl;
  ctx.out << (json ? SmartReportJson(report) : SmartReportText(report));
  ctx.out.flush();
  return SmartExitCode(report);
}

}  // namespace zz
