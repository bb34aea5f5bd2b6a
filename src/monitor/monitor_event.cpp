/*
 * Turns monitor happenings into MonitorEvent values for hooks, from three sources: a LogEvent the
 * detector has just logged (EventFromLog), a log line already written (ClassifyLogLine), and mail
 * kinds 3 and 4, which write no line (AlarmEvent). ClassifyLogLine recognises a line only by fixed
 * text right after its "D<number>" prefix, so it has to follow the wording the event log writes.
 * EventKindName, EnclosureNumber and MemberName turn kind, position and member into the strings
 * scripts see.
 */
#include "monitor/monitor_event.h"

#include <cctype>

namespace zz {

const char* EventKindName(MonitorEventKind kind) {
  switch (kind) {
    case MonitorEventKind::MemberRemoved: return "member-removed";
    case MonitorEventKind::MemberInitialized: return "member-initialized";
    case MonitorEventKind::MemberFailed: return "member-failed";
    case MonitorEventKind::MemberInserted: return "member-inserted";
    case MonitorEventKind::RebuildProgress: return "rebuild-progress";
    case MonitorEventKind::ScanProgress: return "scan-progress";
    case MonitorEventKind::ScanAborted: return "scan-aborted";
    case MonitorEventKind::TaskDone: return "task-done";
    case MonitorEventKind::BadSectors: return "bad-sectors";
    case MonitorEventKind::DeviceFound: return "device-found";
    case MonitorEventKind::DeviceRemoved: return "device-removed";
    case MonitorEventKind::OverHeat: return "over-heat";
    case MonitorEventKind::FanFail: return "fan-fail";
  }
  // Reached only for a value outside the enumerators, since each listed kind returns inside the
  // switch.
  return "unknown";
}

MonitorEvent EventFromLog(LogEvent e, int position, int member, const std::string& line) {
  MonitorEvent ev;
  ev.position = position;
  ev.member = member;
  ev.line = line;
  switch (e) {
    case LogEvent::MemberRemoved: ev.kind = MonitorEventKind::MemberRemoved; break;
    case LogEvent::MemberInitialized: ev.kind = MonitorEventKind::MemberInitialized; break;
    case LogEvent::MemberFailed: ev.kind = MonitorEventKind::MemberFailed; break;
    case LogEvent::MemberInserted: ev.kind = MonitorEventKind::MemberInserted; break;
    case LogEvent::ProgressScan: ev.kind = MonitorEventKind::ScanProgress; break;
    case LogEvent::ProgressRebuild: ev.kind = MonitorEventKind::RebuildProgress; break;
    case LogEvent::ScanAborted: ev.kind = MonitorEventKind::ScanAborted; break;
    // Scan and rebuild completions both become TaskDone. The member passed in is what still tells
    // them apart for the hook.
    case LogEvent::TaskDoneScan:
    case LogEvent::TaskDoneRebuild: ev.kind = MonitorEventKind::TaskDone; break;
    // This case concerns the whole array, so the member is cleared to -1 whatever the caller
    // passed.
    case LogEvent::BothMembersOk:
      ev.kind = MonitorEventKind::TaskDone;
      ev.member = -1;
      break;
    case LogEvent::BadSectorsFound: ev.kind = MonitorEventKind::BadSectors; break;
  }
  return ev;
}

namespace {

// compare clips at the string end, so a prefix running past the end simply does not match. Callers
// only pass offsets just past a prefix that already matched, so `at` never exceeds size().
bool StartsWith(const std::string& s, size_t at, const char* prefix) {
  return s.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

std::optional<MonitorEvent> ClassifyLogLine(const std::string& line) {
  // Every event line starts "D" + position (1-based) and a blank.
  if (line.size() < 3 || line[0] != 'D' || !std::isdigit(static_cast<unsigned char>(line[1])))
    return std::nullopt;
  // Digits are gathered while the value is below 1000. For example, "D12 ..." yields pos 12 and
  // leaves i on the blank, so position 11 is stored.
  size_t i = 1;
  int pos = 0;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && pos < 1000)
    pos = pos * 10 + (line[i++] - '0');
  // Rejects "D0", and rejects a number not followed by a blank, such as one with a digit left over
  // after the cap.
  if (pos < 1 || i >= line.size() || line[i] != ' ') return std::nullopt;

  MonitorEvent ev;
  ev.position = pos - 1;
  ev.line = line;
  // Every pattern is matched at i, the blank after the number, so each pattern text starts with a
  // blank.
  auto is = [&](const char* text) { return StartsWith(line, i, text); };
  auto kind = [&](MonitorEventKind k, int member) {
    ev.kind = k;
    ev.member = member;
    return std::optional<MonitorEvent>(ev);
  };

  if (is(" New Device was found.")) return kind(MonitorEventKind::DeviceFound, -1);
  if (is(" Device was removed.")) return kind(MonitorEventKind::DeviceRemoved, -1);
  // Checked before the per-member loop, whose " HDD1" prefix would otherwise take this line, find
  // no suffix and return nullopt.
  if (is(" HDD1 OK, HDD2 OK, ")) return kind(MonitorEventKind::TaskDone, -1);
  for (int rebuilt = 0; rebuilt < 2; ++rebuilt) {
    // The member is the one being rebuilt: "HDD2 --> HDD1" gives 0 and "HDD1 --> HDD2" gives 1.
    const char* dir = rebuilt == 0 ? " HDD2 --> HDD1 " : " HDD1 --> HDD2 ";
    if (!is(dir)) continue;
    // 15 is the length of either direction text, so rest points just past it.
    const size_t rest = i + 15;
    if (StartsWith(line, rest, "Done, ")) return kind(MonitorEventKind::TaskDone, rebuilt);
    return kind(MonitorEventKind::RebuildProgress, rebuilt);
  }
  for (int n = 0; n < 2; ++n) {
    const std::string hdd = n == 0 ? " HDD1" : " HDD2";
    if (!is(hdd.c_str())) continue;
    const size_t at = i + hdd.size();
    if (StartsWith(line, at, " was removed, ")) return kind(MonitorEventKind::MemberRemoved, n);
    if (StartsWith(line, at, " was initialized")) return kind(MonitorEventKind::MemberInitialized, n);
    if (StartsWith(line, at, " was failed,")) return kind(MonitorEventKind::MemberFailed, n);
    if (StartsWith(line, at, " was inserted, ")) return kind(MonitorEventKind::MemberInserted, n);
    if (StartsWith(line, at, " Bad Sector was found. ")) return kind(MonitorEventKind::BadSectors, n);
    if (StartsWith(line, at, " Scan User Abort, ")) return kind(MonitorEventKind::ScanAborted, n);
    if (StartsWith(line, at, " Scan Done, ")) return kind(MonitorEventKind::TaskDone, n);
    // Tested last because " Scan " is a prefix of the Done and User Abort texts above, which would
    // otherwise be taken as progress.
    if (StartsWith(line, at, " Scan ")) return kind(MonitorEventKind::ScanProgress, n);
  }
  return std::nullopt;
}

std::optional<MonitorEvent> AlarmEvent(int mailKind, int position, const std::string& ts) {
  MonitorEvent ev;
  ev.position = position;
  const std::string d = "D" + std::to_string(position + 1);
  // Member stays at its default of -1 for both alarms. The "D" number is 1-based, the form
  // ClassifyLogLine parses back to a position.
  if (mailKind == 3) {
    ev.kind = MonitorEventKind::OverHeat;
    ev.line = d + " Over heat, " + ts;
  } else if (mailKind == 4) {
    ev.kind = MonitorEventKind::FanFail;
    ev.line = d + " Fan fail, " + ts;
  } else {
    return std::nullopt;
  }
  return ev;
}

// Example: position 0 gives "1".
std::string EnclosureNumber(const MonitorEvent& e) { return std::to_string(e.position + 1); }

std::string MemberName(const MonitorEvent& e) {
  // Any other member value, including -1, gives the empty string.
  return e.member == 0 ? "HDD1" : e.member == 1 ? "HDD2" : "";
}

}  // namespace zz
