// `zavizar hybrid schedule|scan|initialize`: the Setup page's schedule and
// initialize and the Status page's scan buttons, through the core's HyBrid
// service.  Message panel texts, message boxes and the initialize steps are
// printed on standard output; why a command did nothing goes to standard
// error.  Only in the HyBrid variant (settings.ini: HybridVariant=1).
#include <QObject>
#include <ostream>
#include <set>

#include "app/cli.h"
#include "app/core.h"
#include "hybrid/service.h"

namespace zz {
namespace {

// Reports a usage error on standard error, pointing at the help, and returns exit status 2.
int Usage(CommandContext& ctx, const std::string& text) {
  ctx.err << "zavizar hybrid: " << text << " (see zavizar hybrid --help)" << std::endl;
  return kExitUsage;
}

// What one run printed on standard output, so a failure's message is not
// said twice.
struct HybridPrinter {
  std::ostream& out;
  // Every printed line plus each box's bare text, so a final outcome message equal to either is
  // not printed again.
  std::set<std::string> said;

  void Line(const std::string& text) {
    if (text.empty()) return;
    out << text << std::endl;
    said.insert(text);
  }
};

}  // namespace

int RunHybrid(CommandContext& ctx) {
  std::vector<std::string> rest = ctx.options.commandArgs;
  // The action must come first; a leading option is a usage error.
  if (rest.empty() || rest[0].rfind("-", 0) == 0) return Usage(ctx, "needs schedule, scan or initialize");
  const std::string action = rest[0];
  rest.erase(rest.begin());
  if (action != "schedule" && action != "scan" && action != "initialize")
    return Usage(ctx, "unknown action: " + action + " (schedule, scan or initialize)");
  CommandArgs args("hybrid " + action, rest);

  std::optional<uint8_t> period;
  int member = -1;  // 0 HDD1, 1 HDD2; -1 with --stop
  bool yes = false;
  if (action == "schedule") {
    std::string text;
    const bool given = args.Value("--period", text);
    // Finish(0) admits no positionals, so any extra word is a usage error; a missing --period is
    // checked only after that.
    if (!args.Finish(0)) return Usage(ctx, action + ": " + args.error());
    if (!given) return Usage(ctx, "schedule needs --period MINUTES (10, 30, 60, 180) or --period off");
    const PeriodArgument p = ParsePeriodArgument(text);
    if (!p.valid) return Usage(ctx, p.error);
    period = p.minutes;
  } else if (action == "scan") {
    const bool stop = args.Flag("--stop");
    std::string text;
    const bool given = args.Value("--member", text);
    if (!args.Finish(0)) return Usage(ctx, action + ": " + args.error());
    // Exactly one of --stop and --member is required: both or neither gives the same usage error.
    if (stop == given) return Usage(ctx, "scan needs either --member 1|2 or --stop");
    if (given) {
      if (text != "1" && text != "2") return Usage(ctx, "--member is 1 (HDD1) or 2 (HDD2), not \"" + text + "\"");
      // The 1-based member becomes the service's 0-based index: "2" gives 1.
      member = text == "1" ? 0 : 1;
    }
  } else {
    yes = args.Flag("--yes");
    if (!args.Finish(0)) return Usage(ctx, action + ": " + args.error());
  }

  Core& core = ctx.core;
  HybridService* hybrid = core.hybrid();
  if (!hybrid) return 1;
  if (!hybrid->hybridVariant()) {
    ctx.err << "zavizar hybrid: the HyBrid variant is off; it is turned on by HybridVariant=dword:00000001 "
               "in the [ZQ_ZAVI_ZAR] section of settings.ini"
            << std::endl;
    return 1;
  }
  // initialize without --yes returns before DiscoverOnce, so the enclosures are never contacted.
  if (action == "initialize" && !yes) {
    ctx.err << "zavizar hybrid initialize: this repartitions the array and formats the enclosed SSD and HDD; "
               "nothing was sent.  Run it again with --yes to go ahead."
            << std::endl;
    return 1;
  }

  HybridPrinter printer{ctx.out, {}};
  QObject::connect(&core, &Core::panelSet, &core, [&printer](int panel, const QString& text) {
    if (panel == 4) printer.Line(text.toStdString());
  });
  QObject::connect(&core, &Core::message, &core,
                   [&printer](const QString& caption, const QString& text, MessageKind) {
                     printer.Line((caption.isEmpty() ? std::string("Error") : caption.toStdString()) + ": " +
                                  text.toStdString());
                     // The bare text is recorded besides the "caption: text" line, since an
                     // outcome message may repeat just the box's text.
                     printer.said.insert(text.toStdString());
                   });
  // The initialize sequence's steps, one line each.
  std::string lastCaption;
  // Prints each new non-empty caption once while the panel is visible; a repeated caption is
  // skipped.
  QObject::connect(&core, &Core::progressChanged, &core, [&] {
    const ProgressPanel& p = core.ui.progress;
    if (!p.visible || p.caption.empty() || p.caption == lastCaption) return;
    lastCaption = p.caption;
    printer.Line(p.caption);
  });

  DiscoverOnce(core);
  // Clears the panels after discovery so no text left by the detection pass remains in
  // core.ui.panels.
  for (std::string& panel : core.ui.panels) panel.clear();

  HybridOutcome outcome;
  if (action == "schedule") {
    outcome = hybrid->ScheduleFromCommandLine(period);
  } else if (action == "scan") {
    outcome = member >= 0 ? hybrid->StartScanFromCommandLine(member) : hybrid->StopScanFromCommandLine();
    // A successful scan's message is replaced by a fixed one: member 0 gives "HDD1 scan started".
    if (outcome.ok)
      outcome.message = member >= 0 ? "HDD" + std::to_string(member + 1) + " scan started"
                                    : std::string("Media scan stop sent");
  } else {
    outcome = hybrid->RunInitialize();
  }

  if (outcome.ok) {
    if (!printer.said.count(outcome.message)) printer.Line(outcome.message);
    return 0;
  }
  // A failure always exits 1; an empty message becomes "nothing was sent", and it goes to standard
  // error only if standard output has not already shown it.
  if (outcome.message.empty()) outcome.message = "nothing was sent";
  if (!printer.said.count(outcome.message)) ctx.err << "zavizar hybrid: " << outcome.message << std::endl;
  return 1;
}

}  // namespace zz
