// `zavizar firmware check|upgrade|backup`: the Upgrade page's image checks,
// upgrade and backup through the core's firmware service.  Message panel
// texts and boxes are printed on standard output; the progress goes to
// standard error (drawn in place on a terminal, plain lines otherwise).
#include <QObject>
#include <algorithm>
#include <ostream>

#include "app/cli.h"
#include "app/core.h"
#include "app/stop_signals.h"
#include "firmware/upgrade.h"

namespace zz {
namespace {

// Shows the core's progress panel on standard error on each progressChanged: on a terminal one
// line redrawn in place, otherwise one plain line per phase and per tenth.
class ProgressPrinter {
 public:
  ProgressPrinter(Core& core, std::ostream& err, bool terminal) : core_(core), err_(err), terminal_(terminal) {
    QObject::connect(&core, &Core::progressChanged, &core, [this] { Draw(); });
  }
  ~ProgressPrinter() { EndLine(); }

  // open_ is true only after an in-place draw, so the newline is written only to close a
  // half-drawn bar and the next text starts on its own line.
  void EndLine() {
    if (open_) err_ << std::endl;
    open_ = false;
  }

 private:
  void Draw() {
    const ProgressPanel& p = core_.ui.progress;
    // A hidden panel closes the bar and forgets the caption and tenth, so the next phase prints
    // its first line even at the same percentage.
    if (!p.visible) {
      EndLine();
      lastCaption_.clear();
      lastTenth_ = -1;
      return;
    }
    // maximum is raised to at least 1 to avoid division by zero and position is capped at it,
    // keeping percent in 0..100; the 64-bit product keeps 100*pos from overflowing. Position 45 of
    // 60 gives 75.
    const unsigned max = std::max(1u, p.maximum);
    const unsigned pos = std::min(p.position, max);
    const int percent = static_cast<int>(100ull * pos / max);
    const std::string what = p.caption.empty() ? p.label : p.label + " " + p.caption;
    if (terminal_) {
      // 30-cell bar: 75% fills 75*30/100 = 22 cells with '#' and pads 8 spaces; "\r" returns to
      // the line start and "\x1b[K" erases what a longer earlier draw left.
      const int filled = percent * 30 / 100;
      err_ << "\r" << what << " [" << std::string(static_cast<size_t>(filled), '#')
           << std::string(static_cast<size_t>(30 - filled), ' ') << "] " << percent << "% "
           << p.timeLeft << "\x1b[K" << std::flush;
      open_ = true;
      return;
    }
    // Plain lines: one per phase and per tenth of the bar.
    const int tenth = percent / 10;
    // For example 0% to 9% print one line and 10% the next; a new caption prints at once.
    if (p.caption == lastCaption_ && tenth == lastTenth_) return;
    lastCaption_ = p.caption;
    lastTenth_ = tenth;
    err_ << what << " " << percent << "%" << (p.timeLeft.empty() ? "" : ", " + p.timeLeft) << std::endl;
  }

  Core& core_;
  std::ostream& err_;
  bool terminal_;
  bool open_ = false;
  std::string lastCaption_;
  int lastTenth_ = -1;
};

// One firmware command's state: the context and service it works through, the enclosure's list
// position, and the progress printer that the panel and box handlers close before writing.
struct FirmwareRun {
  CommandContext& ctx;
  Core& core;
  FirmwareService& fw;
  int position = 0;
  std::unique_ptr<ProgressPrinter> progress;

  // Message panel texts and boxes go to standard output as they come.
  void PrintPanelsAndBoxes() {
    std::ostream& out = ctx.out;
    ProgressPrinter* pp = nullptr;
    progress = std::make_unique<ProgressPrinter>(core, ctx.err, ctx.errIsTerminal);
    pp = progress.get();
    // Texts go to standard output and the bar to standard error, so each handler calls EndLine
    // first to finish an open bar line. rfind(prefix, 0) == 0 is a prefix test.
    QObject::connect(&core, &Core::panelSet, &core, [&out, pp](int panel, const QString& text) {
      const std::string t = text.toStdString();
      // Panel 0 carries the checksum; 2 and 3 the product check's F: and C:.
      const bool shown = panel == 4 || (panel == 0 && t.rfind("Chksum:", 0) == 0) ||
                         (panel == 2 && t.rfind("F:", 0) == 0) || (panel == 3 && t.rfind("C:", 0) == 0);
      if (!shown || t.empty()) return;
      pp->EndLine();
      out << t << std::endl;
    });
    QObject::connect(&core, &Core::message, &core,
                     [&out, pp](const QString& caption, const QString& text, MessageKind) {
                       pp->EndLine();
                       out << (caption.isEmpty() ? std::string("Error") : caption.toStdString()) << ": "
                           << text.toStdString() << std::endl;
                     });
  }

  // The enclosure the command works on; false (said) when there is none.
  bool Choose() {
    // Two refusals: a position past the discovered count, and one ChooseEnclosure rejects.
    if (position >= core.state.EnclosureCount) {
      ctx.err << "zavizar firmware: no enclosure at position " << position << " ("
              << core.state.EnclosureCount << " found)" << std::endl;
      return false;
    }
    if (!fw.ChooseEnclosure(position)) {
      ctx.err << "zavizar firmware: only the first two enclosures (0 and 1) can be upgraded" << std::endl;
      return false;
    }
    return true;
  }

  bool Load(const std::string& image) {
    // Clears panels 0 to 4 so no text from an earlier load stays in core.ui.panels.
    for (int p = 0; p < 5; ++p) core.ui.panels[static_cast<size_t>(p)].clear();
    return fw.LoadImage(image);
  }
};

int Usage(CommandContext& ctx, const std::string& text) {
  ctx.err << "zavizar firmware: " << text << std::endl;
  return kExitUsage;
}

}  // namespace

int RunFirmware(CommandContext& ctx) {
  std::vector<std::string> rest = ctx.options.commandArgs;
  // The action must be the first argument; a leading option such as "--yes check" is a usage
  // error.
  if (rest.empty() || rest[0].rfind("-", 0) == 0) return Usage(ctx, "needs check, upgrade or backup");
  const std::string action = rest[0];
  rest.erase(rest.begin());
  if (action != "check" && action != "upgrade" && action != "backup")
    return Usage(ctx, "unknown action: " + action + " (check, upgrade or backup)");
  CommandArgs args("firmware " + action, rest);
  long long enclosure = 0, length = kDefaultBackupLength;
  std::string backupPath;
  args.Number("--enclosure", enclosure, 255);
  bool yes = false;
  if (action == "upgrade") {
    yes = args.Flag("--yes");
    args.Value("--backup", backupPath);
  }
  // --length is read only for backup and capped at 2^32 here; the backup call then clamps it to
  // 0xFFFFFFFF, so 4294967296 becomes 4294967295.
  if (action == "backup") args.Number("--length", length, 1ll << 32);
  const std::vector<std::string> positionals = args.Positionals();
  // Positionals are read before Finish, which allows at most one; zero is refused separately with
  // the action's own message.
  if (!args.Finish(1)) return Usage(ctx, action + ": " + args.error());
  if (positionals.size() != 1)
    return Usage(ctx, action + (action == "backup" ? " needs the FILE to write" : " needs the IMAGE file"));
  const std::string& file = positionals[0];

  Core& core = ctx.core;
  FirmwareService* fw = core.firmware();
  if (!fw) return 1;
  FirmwareRun run{ctx, core, *fw, static_cast<int>(enclosure), nullptr};
  run.PrintPanelsAndBoxes();
  // A stop signal never interrupts the flash: while the exclusive operation
  // runs it is refused with the window's message; otherwise the command
  // stops before its next step.
  bool stopRequested = false;
  StopSignals stop([&] {
    if (core.state.exclusiveBusy) core.RequestClose();
    else stopRequested = true;
  });

  DiscoverOnce(core);
  if (stopRequested) return 1;

  auto backup = [&](const std::string& path, uint32_t bytes) {
    const BackupResult r = fw->Backup(run.position, bytes, path);
    run.progress->EndLine();
    if (!r.ok) {
      ctx.out << "Backup failed: " << r.error << std::endl;
      return false;
    }
    ctx.out << "Saved " << bytes << " bytes of flash of Device" << run.position + 1 << " to " << path
            << std::endl;
    return true;
  };

  if (action == "backup") {
    // backup checks only that the position exists and skips Choose, so it is not limited to the
    // positions an upgrade accepts.
    if (run.position >= core.state.EnclosureCount) {
      ctx.err << "zavizar firmware: no enclosure at position " << run.position << std::endl;
      return 1;
    }
    return backup(file, static_cast<uint32_t>(std::min<long long>(length, 0xFFFFFFFFll))) ? 0 : 1;
  }
  if (!run.Choose()) return 1;
  const bool kept = run.Load(file);
  // check ends here, 0 when the image was kept; upgrade also stops, with 1, when it was not.
  if (action == "check" || !kept) return kept ? 0 : 1;

  if (!yes) {
    ctx.err << "Upgrade the firmware of Device" << run.position + 1 << " (revision "
            << fw->ChosenRevisionText() << ") with " << file << "? [y/N] " << std::flush;
    // With no reader, or at end of input, the answer is empty and counts as no; only "y", "Y" and
    // "yes" go ahead.
    const std::string answer = ctx.readLine ? ctx.readLine() : std::string();
    if (answer != "y" && answer != "Y" && answer != "yes") {
      ctx.err << "Nothing was changed." << std::endl;
      return 1;
    }
  }
  if (stopRequested) return 1;
  // The backup before an upgrade always takes kDefaultBackupLength, as --length is parsed only for
  // backup; a failed backup returns before UpgradeFirmware runs.
  if (!backupPath.empty() && !backup(backupPath, kDefaultBackupLength)) {
    ctx.err << "zavizar firmware: the flash was not erased: the backup could not be saved" << std::endl;
    return 1;
  }
  if (stopRequested) return 1;
  // Only UpgradeOutcome::Succeeded exits 0; EndLine first closes the bar.
  const UpgradeOutcome outcome = fw->UpgradeFirmware();
  run.progress->EndLine();
  return outcome == UpgradeOutcome::Succeeded ? 0 : 1;
}

}  // namespace zz
