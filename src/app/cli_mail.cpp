// `zavizar mail test` and `zavizar mail password [--no-login]`: the e-mail
// page's Test button and the authentication box's OK, through the core's
// mail service and settings.ini (DIR/settings.ini with --data-dir DIR, else
// /etc/zavizar/settings.ini).  They touch no enclosure.
#include <termios.h>
#include <unistd.h>

#include <QObject>
#include <iostream>
#include <ostream>

#include "app/cli.h"
#include "app/core.h"
#include "notify/mail_service.h"
#include "notify/settings_store.h"

namespace zz {
namespace {

// One line from standard input; without echo when it is a terminal.
bool ReadSecretLine(std::ostream& err, std::string& line) {
  const bool terminal = isatty(0) == 1;
  termios old{};
  if (terminal) {
    err << "SMTP password: " << std::flush;
    tcgetattr(0, &old);
    termios quiet = old;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    tcsetattr(0, TCSANOW, &quiet);
  }
  const bool ok = static_cast<bool>(std::getline(std::cin, line));
  if (terminal) {
    tcsetattr(0, TCSANOW, &old);
    err << std::endl;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return ok;
}

std::string SettingsPath(Core& core) {
  auto* ini = dynamic_cast<IniSettingsStore*>(core.settingsStore());
  return ini ? ini->path() : std::string();
}

}  // namespace

int RunMail(CommandContext& ctx) {
  std::vector<std::string> rest = ctx.options.commandArgs;
  if (rest.empty() || (rest[0] != "test" && rest[0] != "password")) {
    ctx.err << "zavizar mail: needs test or password" << std::endl;
    return kExitUsage;
  }
  const std::string action = rest[0];
  rest.erase(rest.begin());
  CommandArgs args("mail " + action, rest);
  const bool noLogin = action == "password" && args.Flag("--no-login");
  if (!args.Finish(0)) {
    ctx.err << "zavizar mail " << action << ": " << args.error() << std::endl;
    return kExitUsage;
  }
  Core& core = ctx.core;
  MailService* mail = core.mail();
  if (!mail) return 1;

  if (action == "test") {
    // Boxes: the success on standard output, the rest on standard error.
    QObject::connect(&core, &Core::message, &core,
                     [&ctx](const QString&, const QString& text, MessageKind kind) {
                       (kind == MessageKind::Error ? ctx.err : ctx.out) << text.toStdString() << std::endl;
                     });
    if (core.settingsStore() && !core.settingsStore()->KeyExists()) {
      ctx.err << "zavizar mail test: " << SettingsPath(core) << " has no [" << kSettingsSection
              << "] section: " << kSettingsNotReadyText << std::endl;
      return 1;
    }
    mail->LoadNow();
    return mail->SendTestMail(0) ? 0 : 1;
  }

  std::string password;
  if (!ReadSecretLine(ctx.err, password) && password.empty()) {
    ctx.err << "zavizar mail password: no password on standard input" << std::endl;
    return 1;
  }
  if (password.size() > kMaxPasswordLength) {
    ctx.err << "zavizar mail password: the password is longer than " << kMaxPasswordLength
            << " characters; nothing was stored" << std::endl;
    return 1;
  }
  const std::string error = mail->StorePassword(password, !noLogin);
  if (!error.empty()) {
    ctx.err << "zavizar mail password: " << error << std::endl;
    return 1;
  }
  ctx.out << "The SMTP password was stored in " << SettingsPath(core)
          << (noLogin ? " (login off)" : " (login on)") << std::endl;
  return 0;
}

}  // namespace zz
