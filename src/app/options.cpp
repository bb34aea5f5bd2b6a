#include "app/options.h"

namespace zz {

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* name) -> std::optional<std::string> {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        if (error) *error = std::string(name) + " needs a value";
        return std::nullopt;
      }
      return args[++i];
    };
    if (a == "--demo") {
      o.demo = true;
    } else if (a == "--simulate") {
      auto v = value("--simulate");
      if (!v) return std::nullopt;
      o.scenario = *v;
    } else if (a == "--data-dir") {
      auto v = value("--data-dir");
      if (!v) return std::nullopt;
      o.dataDir = *v;
    } else if (a == "-h" || a == "--help") {
      o.help = true;
    } else {
      if (error) *error = "unknown option: " + a;
      return std::nullopt;
    }
  }
  if (o.demo && !o.scenario.empty()) {
    if (error) *error = "--demo and --simulate cannot be used together";
    return std::nullopt;
  }
  return o;
}

std::string UsageText() {
  return "Usage: zavizar [--demo | --simulate FILE] [--data-dir DIR]\n"
         "  (no option)       manage the enclosures attached to this machine (needs the right\n"
         "                    to open /dev/sd*, e.g. run as root)\n"
         "  --demo            run on two built-in simulated enclosures\n"
         "  --simulate FILE   run on the simulated enclosures of a scenario file\n"
         "  --data-dir DIR    keep event logs, SMART dumps and settings in DIR\n"
         "                    (default: the program's folder)\n";
}

}  // namespace zz
