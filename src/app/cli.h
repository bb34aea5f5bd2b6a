// The sub-commands (`zavizar status`, `monitor`, `firmware`, `smart`,
// `mail`): thin handlers that parse their own arguments, drive the core and
// its services and print.  The program's entry builds the transport and the
// core as for the window, on QCoreApplication, and calls RunCommand.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "app/options.h"

namespace zz {

class Core;

struct CommandContext {
  Core& core;
  const Options& options;
  std::ostream& out;
  std::ostream& err;
  // Standard error is a terminal: progress is drawn in place.
  bool errIsTerminal = false;
  // One line of the user's answer (firmware upgrade without --yes); empty
  // at the end of input.
  std::function<std::string()> readLine;
};

// Exit code of usage errors, for every sub-command.
inline constexpr int kExitUsage = 2;

// Runs options.command; returns the process's exit code.
int RunCommand(CommandContext& ctx);
// The help text of one sub-command (`zavizar COMMAND --help`).
std::string CommandUsage(const std::string& command);
// Whether the sub-command drives the enclosures (and so takes the
// single-instance lock and needs a transport).
bool CommandUsesEnclosures(const Options& options);
// The exit code when the enclosures are held by another instance.
int LockRefusedCode(const std::string& command);

// Shared by the handlers ------------------------------------------------------

// Sub-command arguments: `--name VALUE`, `--flag` and positionals.
class CommandArgs {
 public:
  CommandArgs(std::string command, std::vector<std::string> args)
      : command_(std::move(command)), args_(std::move(args)) {}
  // Fails with a usage error unless every argument was taken.  Call the
  // takers first, then Finish().
  bool Flag(const std::string& name);
  // Takes "--name VALUE"; false with an error when the value is missing.
  bool Value(const std::string& name, std::string& out);
  // A non-negative integer value; false with an error when malformed.
  bool Number(const std::string& name, long long& out, long long max);
  // The remaining positionals (after the options were taken).
  std::vector<std::string> Positionals();
  bool Finish(size_t maxPositionals);
  const std::string& error() const { return error_; }
  bool ok() const { return error_.empty(); }
  void Fail(const std::string& text) {
    if (error_.empty()) error_ = text;
  }

 private:
  std::string command_;
  std::vector<std::string> args_;
  std::string error_;
};

// Discovery as at start-up, without threads: counts the drives, runs one
// detection pass and publishes it.  The timers stay stopped.
void DiscoverOnce(Core& core);
// Prints every message box of the core on `out` as "caption: text" (an
// empty caption is "Error").
void PrintMessagesTo(Core& core, std::ostream& out);

int RunStatus(CommandContext& ctx);
int RunMonitor(CommandContext& ctx);

}  // namespace zz
