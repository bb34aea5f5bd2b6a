// The desktop side of the monitor's events: the enclosures' history
// (temperature and fan speed once a polling cycle, member events) and the
// desktop notifications.  One feature service that taps the core's event
// stream: the log lines it adds (classified into events) and the over-heat
// and fan alarms (mail events without a log line).  It chains its hooks
// behind whatever the log and the monitor already had, so the headless
// monitor's echo and --exec keep working.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "monitor/feature_service.h"
#include "monitor/history.h"
#include "monitor/monitor_event.h"

namespace zz {

class Core;
class DesktopNotifier;

class DesktopFeature final : public FeatureService {
 public:
  struct Options {
    bool history = true;  // record the history in the data folder
    bool notify = true;   // send desktop notifications
  };
  DesktopFeature(Core& core, Options options);
  ~DesktopFeature() override;

  // Creates the feature, adds it to the core and hooks it in; returns it.
  // The history lives in the core's data folder (History::PathIn).
  static DesktopFeature* Install(Core& core, Options options);

  // FeatureService: over heat (3) and fan failure (4).
  void EventRaised(int kind, int enclosure, int disk) override;

  // Null when not recorded.
  History* history() { return history_.get(); }
  DesktopNotifier* notifier() { return notifier_; }
  // Every event this feature saw, after it was handled (tests, the tray).
  std::function<void(const MonitorEvent&)> eventSeen;

 private:
  void Hook();
  void OnEvent(const MonitorEvent& e);
  void OnRead(int position, bool ok);

  Core& core_;
  std::unique_ptr<History> history_;
  DesktopNotifier* notifier_ = nullptr;  // child of the core
};

}  // namespace zz
