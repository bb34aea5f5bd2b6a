// What the desktop is told of the monitor: which events become a desktop
// notification (with a short title and an urgency), and the one state the
// tray shows for all enclosures together, with a line per enclosure for its
// tooltip.  Standard C++ only; the D-Bus sender and the tray widget are thin
// layers over this.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "monitor/monitor_event.h"
#include "monitor/status_report.h"

namespace zz {

// The freedesktop notification urgency levels (the "urgency" hint's byte).
enum class AlertUrgency { Low = 0, Normal = 1, Critical = 2 };

struct DesktopAlert {
  std::string title;  // short: "Device1: HDD2 removed"
  std::string body;   // the event's log line, timestamp included
  AlertUrgency urgency = AlertUrgency::Normal;
  bool operator==(const DesktopAlert&) const = default;
};

// The alert of an event, or nullopt for the events that are not told: every
// event that is mailed (a member failed or removed, a device removed, over
// heat, fan failure) is critical; the end of a rebuild or scan (done, both
// members OK, or aborted) is normal.  Progress, inserted and initialized
// members, bad sectors and found devices stay in the log.
std::optional<DesktopAlert> DesktopAlertFor(const MonitorEvent& event);

// The state of all enclosures together, worst first in this order:
// Trouble (an array degraded or failed), Rebuilding, Normal; NoEnclosure
// when none is listed.
enum class OverallState { NoEnclosure, Normal, Rebuilding, Trouble };

// "no-enclosure", "normal", "rebuilding", "trouble".
const char* OverallStateName(OverallState s);
OverallState OverallStateOf(const std::vector<EnclosureReport>& reports);

// One line per enclosure: "Device1 Dual Bay RAID: rebuilding HDD2 42%, 38 °C,
// fan 2100 rpm"; "No enclosure found" alone when there is none.
std::vector<std::string> SummaryLines(const std::vector<EnclosureReport>& reports);

}  // namespace zz
