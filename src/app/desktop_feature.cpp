/*
 * Turns the core's events into a history file and desktop alerts. Hook chains two handlers onto
 * the core: one on each event-log line, one on each enclosure read. Classified log lines and
 * raised alarm events both go through OnEvent, which adds them to the history, notifies, and calls
 * eventSeen. Successful reads add environment samples to the history. Install builds the feature,
 * hooks it, then hands ownership to the core's service list.
 */
#include "app/desktop_feature.h"

#include "app/core.h"
#include "app/desktop_notifier.h"
#include "monitor/desktop_alert.h"
#include "monitor/status_report.h"

namespace zz {

namespace {

// Calls what the hook called before, then `added`.
template <class... A, class F>
void Chain(std::function<void(A...)>& hook, F added) {
  // The previous hook moves into the new lambda and runs first, so chaining twice keeps all three
  // handlers in order.
  hook = [before = std::move(hook), added = std::move(added)](A... a) {
    if (before) before(a...);
    added(a...);
  };
}

}  // namespace

DesktopFeature::DesktopFeature(Core& core, Options options) : core_(core) {
  if (options.history) {
    // The history file sits in the event log's folder; a load failure is said once per reason and
    // the history stays in memory.
    history_ = std::make_unique<History>(History::PathIn(core.log.Folder()), core.clock);
    history_->failed = [this](const std::string& why) {
      core_.SayOnce("history:" + why, "History cannot be written", "zavizar: " + why);
    };
    std::string why;
    if (!history_->Load(&why))
      core_.SayOnce("history:" + why, "History cannot be written",
                    "zavizar: " + why + ": the history is kept in memory only");
  }
  if (options.notify) notifier_ = new DesktopNotifier(&core);
}

DesktopFeature::~DesktopFeature() = default;

DesktopFeature* DesktopFeature::Install(Core& core, Options options) {
  auto feature = std::make_unique<DesktopFeature>(core, options);
  DesktopFeature* f = feature.get();
  // The pointer f stays valid after the move because the core's service list owns the object from
  // then on.
  f->Hook();
  core.AddService(std::move(feature));
  return f;
}

void DesktopFeature::Hook() {
  Chain(core_.log.lineAdded, [this](const std::string& line) {
    if (auto e = ClassifyLogLine(line)) OnEvent(*e);
  });
  Chain(core_.monitor.readOutcome, [this](int position, bool ok) { OnRead(position, ok); });
}

void DesktopFeature::EventRaised(int kind, int enclosure, int) {
  if (auto e = AlarmEvent(kind, enclosure, core_.log.Timestamp(core_.clock.WallNow()))) OnEvent(*e);
}

void DesktopFeature::OnEvent(const MonitorEvent& e) {
  if (history_) {
    // An event whose position lies outside the current list, e.g. -1, is recorded against drive 0.
    const int drive = e.position >= 0 && e.position < core_.state.EnclosureCount
                          ? DriveOf(core_.state.entries[static_cast<size_t>(e.position)])
                          : 0;
    history_->AddEvent(e.position, drive, e.kind, e.member);
  }
  if (notifier_)
    if (auto alert = DesktopAlertFor(e)) notifier_->Notify(*alert);
  if (eventSeen) eventSeen(e);
}

void DesktopFeature::OnRead(int position, bool ok) {
  // Only a successful read of a listed enclosure yields a sample.
  if (!ok || !history_ || position < 0 || position >= core_.state.EnclosureCount) return;
  if (auto env = EnvironmentOf(core_.state.StatusAt(position)))
    history_->AddSample(position, DriveOf(core_.state.entries[static_cast<size_t>(position)]), *env);
}

}  // namespace zz
