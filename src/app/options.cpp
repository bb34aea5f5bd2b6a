/*
 * Parses the command line in one left-to-right pass into an Options record. Global options are
 * recognised wherever they stand. The first known command word becomes the command, and every
 * later argument that is not a global option goes unchecked into commandArgs for the sub-command
 * to parse. Conflicting or incomplete combinations are rejected after the pass, and every failure
 * is returned as a single message through fail.
 */
#include "app/options.h"

#include <algorithm>

namespace zz {

const std::vector<std::string>& CommandNames() {
  // A function-local static, built on the first call and shared by ParseOptions and the callers
  // that list the commands.
  static const std::vector<std::string> names = {"status", "monitor", "firmware", "smart", "mail"};
  return names;
}

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error) {
  Options o;
  auto fail = [&](const std::string& text) -> std::optional<Options> {
    if (error) *error = text;
    return std::nullopt;
  };
  const auto& names = CommandNames();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the value and moves i past it; a missing or empty next argument
    // counts as no value. Example: "--data-dir /srv/z status" sets dataDir to /srv/z, then reads
    // status as the command.
    auto value = [&](const char* name) -> std::optional<std::string> {
      if (i + 1 >= args.size() || args[i + 1].empty()) return std::nullopt;
      (void)name;
      return args[++i];
    };
    std::string* target = nullptr;
    if (a == "--simulate") target = &o.scenario;
    else if (a == "--data-dir") target = &o.dataDir;
    else if (a == "--trace-io") target = &o.traceIo;
    else if (a == "--simulate-save") target = &o.simulateSave;
    // The global options are matched before the command check, so they stay global even after the
    // command word: "smart --help" sets help instead of adding to commandArgs.
    if (target) {
      auto v = value(a.c_str());
      if (!v) return fail(a + " needs a value");
      *target = *v;
    } else if (a == "--demo") {
      o.demo = true;
    } else if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (!o.command.empty()) {
      // Once a command is set, every remaining argument that is not global goes here, dashed or
      // not: "smart --enclosure 2" gives commandArgs {"--enclosure", "2"}.
      o.commandArgs.push_back(a);
    } else if (std::find(names.begin(), names.end(), a) != names.end()) {
      // Only the first matching word becomes the command; a later one would already have gone to
      // commandArgs.
      o.command = a;
    } else if (!a.empty() && a[0] == '-') {
      return fail("unknown option: " + a);
    } else {
      return fail("unknown command: " + a);
    }
  }
  // These checks need the whole command line, so they follow the loop; --simulate-save needs a
  // simulated bus, from --demo or --simulate, to save.
  if (o.demo && !o.scenario.empty()) return fail("--demo and --simulate cannot be used together");
  if (!o.simulateSave.empty() && !o.demo && o.scenario.empty())
    return fail("--simulate-save needs --demo or --simulate FILE");
  return o;
}

std::string UsageText() {
  return "Usage: zavizar [COMMAND] [--demo | --simulate FILE] [--data-dir DIR] [--trace-io FILE]\n"
         "  (no command)      open the window on the enclosures attached to this machine (needs\n"
         "                    the right to open /dev/sd*, e.g. run as root)\n"
         "Commands (no display needed; `zavizar COMMAND --help` for each):\n"
         "  status [--json]   report every enclosure once and exit (0 normal, 1 not normal,\n"
         "                    3 none found or a read failed)\n"
         "  monitor           poll, log and mail events until SIGTERM/SIGINT\n"
         "                    [--exec PROGRAM] [--metrics FILE]\n"
         "  firmware check|upgrade|backup   check an image, upgrade or back up the flash\n"
         "  smart [--enclosure N] [--json]  the SMART attributes of one enclosure's disks\n"
         "  mail test|password              send the test mail, store the SMTP password\n"
         "Options:\n"
         "  --demo            run on two built-in simulated enclosures\n"
         "  --simulate FILE   run on the simulated enclosures of a scenario file\n"
         "  --simulate-save DIR  at the end, save each emulated flash as DIR/flash-drive<N>.bin\n"
         "  --data-dir DIR    keep event logs, SMART dumps and settings.ini in DIR (default:\n"
         "                    logs beside the program, settings in /etc/zavizar/settings.ini)\n"
         "  --trace-io FILE   append one line per pass-through command to FILE\n"
         "  -h, --help        this text\n";
}

}  // namespace zz
