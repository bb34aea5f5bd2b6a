// The events the headless monitor hands to `--exec` hooks: a kind with a
// stable name for scripts, the enclosure and member it concerns and the log
// line it wrote.  Standard C++ only.
#pragma once

#include <optional>
#include <string>

#include "monitor/event_log.h"

namespace zz {

enum class MonitorEventKind {
  MemberRemoved,
  MemberInitialized,  // a member is present again (a disk put in and taken into the array)
  MemberFailed,
  MemberInserted,
  RebuildProgress,
  ScanProgress,
  ScanAborted,
  TaskDone,  // a rebuild or scan ended (its "Done" line, or both members OK)
  BadSectors,
  DeviceFound,
  DeviceRemoved,
  OverHeat,  // mail only: no log line of its own
  FanFail,   // mail only: no log line of its own
};

// "member-removed", "member-initialized", "member-failed",
// "member-inserted", "rebuild-progress", "scan-progress", "scan-aborted",
// "task-done", "bad-sectors", "device-found", "device-removed", "over-heat",
// "fan-fail".
const char* EventKindName(MonitorEventKind kind);

// What the monitor hands over per event, beside the line it logged.
struct MonitorEvent {
  MonitorEventKind kind = MonitorEventKind::TaskDone;
  int position = 0;    // list position, 0-based (the old list for a removal)
  int member = -1;     // 0 HDD1, 1 HDD2, -1 none
  std::string line;    // the event's log line as written, timestamp included
};

// The event of a line the detector wrote through EventLog::AddEventLine.
MonitorEvent EventFromLog(LogEvent e, int position, int member, const std::string& line);

// The event a written log line stands for, recognised by its fixed text;
// nullopt for every line that is not an event (separators, start lines,
// device blocks, detail and LBA lines, "Device had changed.").  Lets a
// caller turn the lines one event pass added into events.
std::optional<MonitorEvent> ClassifyLogLine(const std::string& line);

// Over-heat (mail kind 3) and fan failure (mail kind 4) have no log line;
// their events carry "D<pos> Over heat, <ts>" / "D<pos> Fan fail, <ts>".
// nullopt for the other mail kinds (their events come with log lines).
std::optional<MonitorEvent> AlarmEvent(int mailKind, int position, const std::string& timestamp);

// ZAVIZAR_ENCLOSURE: the number the user sees ("1" for Device1 / D1).
std::string EnclosureNumber(const MonitorEvent& e);
// ZAVIZAR_MEMBER: "HDD1", "HDD2" or empty.
std::string MemberName(const MonitorEvent& e);

}  // namespace zz
