// Command-line options.  Without options the program works on the machine's
// real disks through SG_IO and opens the window; a sub-command word
// (status, monitor, firmware, smart, mail) runs it without a window.
//
// The global options may stand before or after the sub-command word; what
// follows the word and is not a global option belongs to the sub-command,
// which parses it itself (src/app/cli*.cpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zz {

struct Options {
  bool demo = false;              // --demo: the built-in simulated enclosures
  std::string scenario;           // --simulate FILE
  std::string dataDir;            // --data-dir DIR: logs, SMART dumps, settings
  std::string traceIo;            // --trace-io FILE: one line per pass-through command
  std::string simulateSave;       // --simulate-save DIR: emulated flashes at the end
  bool help = false;              // --help / -h (the sub-command's help after its word)
  std::string command;            // empty: the window
  std::vector<std::string> commandArgs;
};

// The sub-command words.
const std::vector<std::string>& CommandNames();

// Returns nullopt and sets *error (one line, without the program name) for
// an unknown option or command or a missing value.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error);
std::string UsageText();

}  // namespace zz
