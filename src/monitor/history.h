// The enclosures' recent history: temperature and fan speed once a polling
// cycle, and the member events, for the last seven days.  Kept in memory
// and in one compact file in the data folder ("history.zzh"): an 8-byte
// header, then 16-byte records, each appended with one write as it is
// made, so a crash loses at most the record being written.  A torn or
// damaged record is skipped on reading.  Records older than seven days age
// out: at load and then at most once an hour the file is rewritten without
// them through a temporary file.  A file that exists but cannot be read, or
// is not a history file, is never replaced: the run then keeps its history
// in memory only.  Times come from the clock seam.  Standard C++ only.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "device/clock.h"
#include "monitor/monitor_event.h"
#include "monitor/status_report.h"

namespace zz {

struct HistoryRecord {
  enum class Type : uint8_t { Sample = 'S', Event = 'E' };
  Type type = Type::Sample;
  int64_t time = 0;   // seconds since the Unix epoch (UTC)
  int enclosure = 0;  // list position, 0 for Device1
  int drive = 0;      // physical drive number of the enclosure
  // A sample:
  int celsius = 0;
  int fanRpm = 0;
  bool fanAlarm = false;
  bool temperatureAlarm = false;
  // An event:
  MonitorEventKind event = MonitorEventKind::TaskDone;
  int member = -1;  // 0 HDD1, 1 HDD2, -1 none
  bool operator==(const HistoryRecord&) const = default;
};

class History {
 public:
  static constexpr int64_t kKeepSeconds = 7 * 24 * 3600;
  static constexpr int64_t kAgeOutEverySeconds = 3600;
  static constexpr size_t kHeaderSize = 8;
  static constexpr size_t kRecordSize = 16;
  static const char kMagic[9];  // "ZZHIST1\n"

  // The file in the data folder `folder`.
  static std::string PathIn(const std::string& folder);

  History(std::string path, Clock& clock);
  ~History();

  // Reads the file (a missing one is an empty history; the first Add loads
  // it when this was not called), drops what aged out and rewrites the
  // file when anything was dropped or damaged.  False
  // when the file exists but cannot be used; *why says why and the file is
  // left alone for the whole run.
  bool Load(std::string* why = nullptr);

  void AddSample(int enclosure, int drive, const Environment& env);
  // Only member events and task ends are worth keeping; other kinds are
  // ignored (returns false).
  bool AddEvent(int enclosure, int drive, MonitorEventKind kind, int member);
  static bool Keeps(MonitorEventKind kind);

  const std::vector<HistoryRecord>& Records() const { return records_; }
  const std::string& Path() const { return path_; }
  // A write failed (said once per reason by the owner through `failed`).
  std::function<void(const std::string& why)> failed;

  // Decoding and encoding, for the file and the sub-command.
  static std::string Encode(const HistoryRecord& r);
  // False for a damaged record (checksum, type or range).
  static bool Decode(const uint8_t* bytes, HistoryRecord& out);
  // Reads a history file whole.  A missing file is empty; false (with *why)
  // when it cannot be read or is not a history file.  *damaged counts the
  // records skipped.
  static bool ReadFile(const std::string& path, std::vector<HistoryRecord>& out, std::string* why,
                       size_t* damaged = nullptr);

 private:
  void Append(const HistoryRecord& r);
  void AgeOut(int64_t now, bool force);
  bool Rewrite();
  int64_t Now();

  std::string path_;
  Clock& clock_;
  std::vector<HistoryRecord> records_;
  std::ofstream out_;
  bool loaded_ = false;
  bool unusable_ = false;
  int64_t lastAgeOut_ = 0;
};

// `zavizar status --history`: one line per record, with a header line:
//   time,enclosure,drive,temperature_c,fan_rpm,fan_alarm,temperature_alarm,event,member
// a sample leaves event and member empty, an event the sensor fields.
std::string HistoryCsv(const std::vector<HistoryRecord>& records);
// {"samples": [...], "events": [...]} with ISO 8601 UTC times; ends with a
// newline.
std::string HistoryJson(const std::vector<HistoryRecord>& records);
// "2026-12-12T11:00:00Z".
std::string IsoUtc(int64_t seconds);

}  // namespace zz
