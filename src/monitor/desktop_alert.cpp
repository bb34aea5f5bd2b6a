/*
 * Turns monitor events into desktop alerts and folds enclosure reports into the tray's overall
 * state and tooltip lines. DesktopAlertFor starts every alert as critical, with the event's line
 * as its body, and lowers the urgency only when a task ends. OverallStateOf keeps the
 * highest-ranked state across enclosures.
 */
#include "monitor/desktop_alert.h"

namespace zz {

namespace {

std::string Device(const MonitorEvent& e) { return "Device" + EnclosureNumber(e); }

// With no member name the text follows the colon directly; with one it reads as "Device1: HDD2
// removed".
std::string WithMember(const MonitorEvent& e, const std::string& what) {
  const std::string member = MemberName(e);
  return Device(e) + ": " + (member.empty() ? what : member + " " + what);
}

}  // namespace

std::optional<DesktopAlert> DesktopAlertFor(const MonitorEvent& e) {
  DesktopAlert a;
  a.body = e.line;
  a.urgency = AlertUrgency::Critical;
  switch (e.kind) {
    case MonitorEventKind::MemberRemoved: a.title = WithMember(e, "removed"); break;
    case MonitorEventKind::MemberFailed: a.title = WithMember(e, "failed"); break;
    case MonitorEventKind::DeviceRemoved: a.title = Device(e) + " removed"; break;
    case MonitorEventKind::OverHeat: a.title = Device(e) + ": over heat"; break;
    case MonitorEventKind::FanFail: a.title = Device(e) + ": fan failure"; break;
    case MonitorEventKind::TaskDone:
      // A member named: its rebuild or scan is done; none: both members
      // came back OK before the task reached its end.
      a.urgency = AlertUrgency::Normal;
      // Both finished scans and finished rebuilds arrive as TaskDone, so the event line is
      // searched for " Scan Done" to tell them apart.
      a.title = e.member < 0 ? Device(e) + ": both disks OK"
                : e.line.find(" Scan Done") != std::string::npos ? WithMember(e, "scan done")
                                                                 : WithMember(e, "rebuild done");
      break;
    case MonitorEventKind::ScanAborted:
      a.urgency = AlertUrgency::Normal;
      a.title = WithMember(e, "scan aborted");
      break;
    case MonitorEventKind::MemberInitialized:
    case MonitorEventKind::MemberInserted:
    case MonitorEventKind::RebuildProgress:
    case MonitorEventKind::ScanProgress:
    case MonitorEventKind::BadSectors:
    case MonitorEventKind::DeviceFound:
      // Returning here bypasses the shared return, so these kinds give no alert.
      return std::nullopt;
  }
  return a;
}

const char* OverallStateName(OverallState s) {
  switch (s) {
    case OverallState::NoEnclosure: return "no-enclosure";
    case OverallState::Normal: return "normal";
    case OverallState::Rebuilding: return "rebuilding";
    case OverallState::Trouble: return "trouble";
  }
  // Reached only for a value outside the four enumerators.
  return "trouble";
}

OverallState OverallStateOf(const std::vector<EnclosureReport>& reports) {
  if (reports.empty()) return OverallState::NoEnclosure;
  OverallState worst = OverallState::Normal;
  for (const EnclosureReport& r : reports) {
    OverallState s = OverallState::Normal;
    switch (ArrayStateOf(r)) {
      case ArrayState::Normal: s = OverallState::Normal; break;
      case ArrayState::Rebuilding: s = OverallState::Rebuilding; break;
      case ArrayState::Degraded:
      case ArrayState::Failed: s = OverallState::Trouble; break;
    }
    // This ranks by declaration order. For example, reports Normal, Rebuilding, Normal give
    // Rebuilding, and one Degraded among them gives Trouble.
    if (static_cast<int>(s) > static_cast<int>(worst)) worst = s;
  }
  return worst;
}

std::vector<std::string> SummaryLines(const std::vector<EnclosureReport>& reports) {
  if (reports.empty()) return {"No enclosure found"};
  std::vector<std::string> lines;
  for (const EnclosureReport& r : reports) {
    // Positions count from zero, so position 0 shows as Device1.
    std::string line = "Device" + std::to_string(r.position + 1) + ": " + ArrayStateName(ArrayStateOf(r));
    // For example, a scan of member 1 at 42% adds ", scan HDD2 42%", while a rebuild adds " HDD2
    // 42%". Any member other than 0 prints as HDD2.
    if (auto task = ProgressOf(r.status, ScanReportingOf(r)))
      line += std::string(task->scan ? ", scan " : " ") + (task->member == 0 ? "HDD1 " : "HDD2 ") +
              std::to_string(task->percent) + "%";
    if (auto env = EnvironmentOf(r.status)) {
      line += ", " + std::to_string(env->celsius) + " \u00B0C";
      if (env->temperatureAlarm) line += " (over heat)";
      line += ", fan " + std::to_string(env->fanRpm) + " rpm";
      if (env->fanAlarm) line += " (fan failure)";
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace zz
