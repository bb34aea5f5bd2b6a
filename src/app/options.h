// Command-line options.  Without options the program works on the machine's
// real disks through SG_IO.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zz {

struct Options {
  bool demo = false;              // --demo: the built-in simulated enclosures
  std::string scenario;           // --simulate FILE
  std::string dataDir;            // --data-dir DIR: logs, SMART dumps, settings
  bool help = false;
};

// Returns nullopt and sets *error for an unknown option or a missing value.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error);
std::string UsageText();

}  // namespace zz
