/*
 * Parses sub-command arguments and holds helpers the sub-command handlers share. CommandArgs keeps
 * the unread arguments in args_: Flag, Value and Number each erase what they take, Positionals
 * lists what is left that is not option-like, and Finish then rejects any leftover option or
 * surplus positional. Fail keeps only the first error, so Finish returns false whenever an earlier
 * taker recorded one. RunCommand dispatches on the command name to the per-command handlers.
 */
#include "app/cli.h"

#include <QObject>
#include <algorithm>
#include <ostream>

#include "app/core.h"

namespace zz {

// Defined in their own source files; cli.h declares only RunStatus and RunMonitor, so these three
// are declared here for RunCommand.
int RunFirmware(CommandContext& ctx);
int RunSmart(CommandContext& ctx);
int RunMail(CommandContext& ctx);


// Removes every occurrence of name, so "--json --json" counts once and leaves nothing for Finish
// to reject.
bool CommandArgs::Flag(const std::string& name) {
  bool found = false;
  for (auto it = args_.begin(); it != args_.end();) {
    if (*it == name) {
      found = true;
      it = args_.erase(it);
    } else {
      ++it;
    }
  }
  return found;
}

// Takes only the first "--name VALUE" pair; a second occurrence stays in args_ and Finish later
// reports it as an unknown option. An absent name returns false with no error, so the caller keeps
// its default.
bool CommandArgs::Value(const std::string& name, std::string& out) {
  for (size_t i = 0; i < args_.size(); ++i) {
    if (args_[i] != name) continue;
    // A name that is last, or followed by an empty string, records an error, and only the name is
    // erased.
    if (i + 1 >= args_.size() || args_[i + 1].empty()) {
      Fail(name + " needs a value");
      args_.erase(args_.begin() + static_cast<long>(i));
      return false;
    }
    out = args_[i + 1];
    args_.erase(args_.begin() + static_cast<long>(i), args_.begin() + static_cast<long>(i) + 2);
    return true;
  }
  return false;
}

// Only plain decimal digits pass: a sign, a space or an empty value fails. The 12-digit cap keeps
// std::stoll well inside long long range before the max test; with max 255, "255" is taken and
// "300" fails. An absent name returns false with out unchanged.
bool CommandArgs::Number(const std::string& name, long long& out, long long max) {
  std::string text;
  if (!Value(name, text)) return false;
  const bool digits = !text.empty() && text.size() <= 12 &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || std::stoll(text) > max) {
    Fail(name + " takes a whole number from 0 to " + std::to_string(max) + ", not \"" + text + "\"");
    return false;
  }
  out = std::stoll(text);
  return true;
}

// Erases nothing; a lone "-" and an empty argument both count as positionals.
std::vector<std::string> CommandArgs::Positionals() {
  std::vector<std::string> out;
  for (const std::string& a : args_)
    if (a.empty() || a[0] != '-' || a == "-") out.push_back(a);
  return out;
}

bool CommandArgs::Finish(size_t maxPositionals) {
  if (!ok()) return false;
  size_t positionals = 0;
  for (const std::string& a : args_) {
    // Arguments are checked in order, so the first unknown option or the first positional past
    // maxPositionals becomes the error; with maxPositionals 0 any leftover word fails.
    if (!a.empty() && a[0] == '-' && a != "-") {
      Fail("unknown option: " + a);
      return false;
    }
    if (++positionals > maxPositionals) {
      Fail("unexpected argument: " + a);
      return false;
    }
  }
  return true;
}

void DiscoverOnce(Core& core) {
  core.Start(false);
  core.RunDetectionNow();
  core.DetectDebounceTick();  // publishes the pass
  // Stopping each timer after the pass leaves the core idle, so from here only the calling handler
  // drives it; pendingRequests is zeroed to match.
  core.pollTimer->stop();
  core.smartCountdownTimer->stop();
  core.detectDebounceTimer->stop();
  core.hybridTimer->stop();
  core.progressTimer->stop();
  core.state.pendingRequests = 0;
}

// The connection has core as its context, so the lambda, which holds out by reference, runs for
// every message while core exists; out must outlive it.
void PrintMessagesTo(Core& core, std::ostream& out) {
  QObject::connect(&core, &Core::message, &core,
                   [&out](const QString& caption, const QString& text, MessageKind) {
                     out << (caption.isEmpty() ? std::string("Error") : caption.toStdString()) << ": "
                         << text.toStdString() << std::endl;
                   });
}

// Only mail is exempt, so any other command name, known or not, counts as driving the enclosures.
bool CommandUsesEnclosures(const Options& o) { return o.command != "mail"; }

// status and smart report a held lock as 3, as their usage texts say; monitor and the rest give 1.
int LockRefusedCode(const std::string& command) {
  if (command == "status" || command == "smart") return 3;
  return 1;
}

std::string CommandUsage(const std::string& command) {
  if (command == "status")
    return "Usage: zavizar status [--json] [--demo | --simulate FILE] [--data-dir DIR] [--trace-io FILE]\n"
           "  Finds the enclosures, reads each once and prints them; --json prints one object\n"
           "  {\"enclosures\": [...]}.\n"
           "  Exit status: 0 every array normal, 1 an array not normal, 2 usage error,\n"
           "  3 no enclosure found, a read failed, or another instance holds the enclosures.\n";
  if (command == "monitor")
    return "Usage: zavizar monitor [--exec PROGRAM] [--metrics FILE] [--demo | --simulate FILE]\n"
           "                       [--data-dir DIR] [--trace-io FILE]\n"
           "  Polls the enclosures, writes the day's event log in the data folder, sends the\n"
           "  event mails of settings.ini and echoes each event line on standard error, until\n"
           "  SIGTERM or SIGINT.\n"
           "  --exec PROGRAM   run PROGRAM KIND ENCLOSURE MEMBER LINE for every event (also in\n"
           "                   ZAVIZAR_EVENT, ZAVIZAR_ENCLOSURE, ZAVIZAR_MEMBER, ZAVIZAR_LINE);\n"
           "                   killed after 30 s\n"
           "  --metrics FILE   after every cycle, write the node exporter's textfile format\n"
           "  Exit status: 0 stopped by a signal, 1 another instance holds the enclosures or it\n"
           "  could not start, 2 usage error.\n";
  if (command == "firmware")
    return "Usage: zavizar firmware check IMAGE [--enclosure N]\n"
           "       zavizar firmware upgrade IMAGE [--enclosure N] [--yes] [--backup FILE]\n"
           "       zavizar firmware backup FILE [--enclosure N] [--length BYTES]\n"
           "  (each also takes --demo | --simulate FILE, --data-dir DIR, --trace-io FILE,\n"
           "   --simulate-save DIR)\n"
           "  check    runs the image checks against enclosure N (list position, default 0)\n"
           "  upgrade  checks, asks (unless --yes), then erases, programs and verifies the flash;\n"
           "           --backup FILE first saves the flash and erases nothing unless it was saved\n"
           "  backup   reads BYTES of flash from address 0 (default 1048576, a multiple of 4096)\n"
           "  Exit status: 0 done (check: image kept), 1 refused or failed, 2 usage error.\n";
  if (command == "smart")
    return "Usage: zavizar smart [--enclosure N] [--json] [--demo | --simulate FILE] [--data-dir DIR]\n"
           "                     [--trace-io FILE]\n"
           "  Reads the SMART values and thresholds of both disks of enclosure N (list\n"
           "  position, default 0) and prints them.\n"
           "  Exit status: 0 every verdict Good, 1 a disk not Good or not read whole, 2 usage\n"
           "  error, 3 nothing could be read.\n";
  if (command == "mail")
    return "Usage: zavizar mail test [--data-dir DIR]\n"
           "       zavizar mail password [--no-login] [--data-dir DIR]\n"
           "  test      sends the test mail with the settings of settings.ini\n"
           "  password  reads the SMTP password from standard input (one line) and stores it;\n"
           "            --no-login stores it without turning the SMTP login on\n"
           "  settings.ini is DIR/settings.ini with --data-dir, else /etc/zavizar/settings.ini.\n"
           "  Exit status: 0 done, 1 failed, 2 usage error.\n";
  // Any command without its own text, an unknown one included, gets the general usage text.
  return UsageText();
}

int RunCommand(CommandContext& ctx) {
  const std::string& c = ctx.options.command;
  if (c == "status") return RunStatus(ctx);
  if (c == "monitor") return RunMonitor(ctx);
  if (c == "firmware") return RunFirmware(ctx);
  if (c == "smart") return RunSmart(ctx);
  if (c == "mail") return RunMail(ctx);
  ctx.err << "zavizar: unknown command: " << c << std::endl;
  return kExitUsage;
}

}  // namespace zz
