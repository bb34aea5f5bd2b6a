/*
 * Keeps the enclosure history in memory and in an append-only file of 16-byte records behind an
 * 8-byte header. Encode and Decode convert a HistoryRecord to and from little-endian bytes ending
 * in a checksum; ReadFile reads a whole file through fileops::ReadWhole and skips damaged records.
 * Load, or the first AddSample or AddEvent, fills records_ sorted by time; Append then adds each
 * record in memory and writes it through out_, while AgeOut drops old records and Rewrite replaces
 * the file via fileops::Replace. After Load finds the file unusable, records stay in memory only.
 */
#include "monitor/history.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "monitor/file_ops.h"

namespace zz {

const char History::kMagic[9] = "ZZHIST1\n";

namespace {

// FNV-1a over 32 bits: each byte is XORed into the hash, which is then multiplied, wrapping modulo
// 2^32.
uint32_t Fnv1a(const uint8_t* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

// Little-endian: Put(p, 0x0102, 2) stores 0x02 then 0x01, and Get(p, 2) reads back 0x0102.
void Put(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t Get(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

std::string History::PathIn(const std::string& folder) {
  return folder.empty() ? std::string("history.zzh") : folder + "/history.zzh";
}

History::History(std::string path, Clock& clock) : path_(std::move(path)), clock_(clock) {}

History::~History() = default;

int64_t History::Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(clock_.WallNow().time_since_epoch()).count();
}

std::string History::Encode(const HistoryRecord& r) {
  uint8_t b[kRecordSize] = {};
  // Bytes: time 0-3, type 4, enclosure 5, drive 6, flags or member 7, rpm or event 8-9, celsius
  // 10, byte 11 zero, checksum of 0-11 in 12-15. Values are clamped, not wrapped: 70000 rpm is
  // stored as 65535.
  Put(b, static_cast<uint64_t>(std::clamp<int64_t>(r.time, 0, 0xFFFFFFFFll)), 4);
  b[4] = static_cast<uint8_t>(r.type);
  b[5] = static_cast<uint8_t>(std::clamp(r.enclosure, 0, 255));
  b[6] = static_cast<uint8_t>(std::clamp(r.drive, 0, 255));
  if (r.type == HistoryRecord::Type::Sample) {
    b[7] = static_cast<uint8_t>((r.fanAlarm ? 1 : 0) | (r.temperatureAlarm ? 2 : 0));
    Put(b + 8, static_cast<uint64_t>(std::clamp(r.fanRpm, 0, 0xFFFF)), 2);
    b[10] = static_cast<uint8_t>(std::clamp(r.celsius, 0, 255));
  } else {
    // Member is shifted by one so none fits unsigned: -1 becomes 0, 0 becomes 1, 1 becomes 2,
    // anything else 0; Decode subtracts the one again.
    b[7] = static_cast<uint8_t>(r.member < 0 || r.member > 1 ? 0 : r.member + 1);
    Put(b + 8, static_cast<uint64_t>(r.event), 2);
  }
  Put(b + 12, Fnv1a(b, 12), 4);
  return std::string(reinterpret_cast<const char*>(b), kRecordSize);
}

bool History::Decode(const uint8_t* b, HistoryRecord& r) {
  // Checksum and the zero byte 11 are checked first; type, flags, member and event kind ranges
  // after.
  if (Get(b + 12, 4) != Fnv1a(b, 12) || b[11] != 0) return false;
  r = HistoryRecord{};
  r.time = static_cast<int64_t>(Get(b, 4));
  r.enclosure = b[5];
  r.drive = b[6];
  if (b[4] == 'S') {
    r.type = HistoryRecord::Type::Sample;
    if (b[7] & ~3u) return false;
    r.fanAlarm = b[7] & 1;
    r.temperatureAlarm = b[7] & 2;
    r.fanRpm = static_cast<int>(Get(b + 8, 2));
    r.celsius = b[10];
    return true;
  }
  if (b[4] == 'E') {
    r.type = HistoryRecord::Type::Event;
    const uint64_t kind = Get(b + 8, 2);
    if (b[7] > 2 || b[10] != 0 || kind > static_cast<uint64_t>(MonitorEventKind::FanFail)) return false;
    r.member = b[7] - 1;
    r.event = static_cast<MonitorEventKind>(kind);
    return true;
  }
  return false;
}

bool History::ReadFile(const std::string& path, std::vector<HistoryRecord>& out, std::string* why,
                       size_t* damaged) {
  out.clear();
  if (damaged) *damaged = 0;
  std::error_code ec;
  // A missing file is an empty history; an error from exists falls through to the unreadable case.
  if (!std::filesystem::exists(path, ec) && !ec) return true;
  std::string data;
  if (ec || !fileops::ReadWhole(path, data)) {
    if (why) *why = path + " cannot be read";
    return false;
  }
  if (data.empty()) return true;  // created, killed before the header was written
  if (data.size() < kHeaderSize || data.compare(0, kHeaderSize, kMagic) != 0) {
    if (why) *why = path + " is not a history file";
    return false;
  }
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  size_t at = kHeaderSize;
  // Records start at offset 8 in 16-byte steps; a 61-byte file holds three records (8 + 48 = 56)
  // and 5 leftover bytes, counted as one torn record.
  for (; at + kRecordSize <= data.size(); at += kRecordSize) {
    HistoryRecord r;
    if (Decode(p + at, r))
      out.push_back(r);
    else if (damaged)
      ++*damaged;
  }
  if (at != data.size() && damaged) ++*damaged;  // a torn last record
  return true;
}

bool History::Load(std::string* why) {
  // Set before reading, so a failed Load is not retried by each Append.
  loaded_ = true;
  records_.clear();
  // Closing out_ makes the next Append reopen the file instead of using a stream opened earlier.
  out_.close();
  size_t damaged = 0;
  std::string reason;
  if (!ReadFile(path_, records_, &reason, &damaged)) {
    unusable_ = true;
    records_.clear();
    if (why) *why = reason;
    return false;
  }
  unusable_ = false;
  // The stable sort puts records in time order, keeping equal times in file order; AgeOut's prefix
  // erase depends on it.
  std::stable_sort(records_.begin(), records_.end(),
                   [](const HistoryRecord& a, const HistoryRecord& b) { return a.time < b.time; });
  const size_t before = records_.size();
  AgeOut(Now(), true);
  // Nothing aged out, but a damaged or torn record must go before
  // anything is appended behind it.
  if (records_.size() == before && damaged) Rewrite();
  return true;
}

void History::AgeOut(int64_t now, bool force) {
  // Unforced calls run at most once per kAgeOutEverySeconds since the last run.
  if (!force && now - lastAgeOut_ < kAgeOutEverySeconds) return;
  lastAgeOut_ = now;
  const int64_t limit = now - kKeepSeconds;
  // With now = 1000000 and 604800 kept seconds, limit is 395200, and every record before the first
  // at or after it is erased.
  const auto keep = std::find_if(records_.begin(), records_.end(),
                                 [&](const HistoryRecord& r) { return r.time >= limit; });
  if (keep == records_.begin()) return;
  records_.erase(records_.begin(), keep);
  Rewrite();
}

bool History::Rewrite() {
  if (unusable_) return false;
  // Closed first, so later appends reopen the replaced file rather than the old one.
  out_.close();
  std::string data(kMagic, kHeaderSize);
  data.reserve(kHeaderSize + records_.size() * kRecordSize);
  for (const HistoryRecord& r : records_) data += Encode(r);
  fileops::ReplaceStep step = fileops::ReplaceStep::None;
  std::string why;
  if (!fileops::Replace(path_, path_ + ".tmp", data, &step, &why)) {
    if (failed) failed(path_ + ": " + why);
    return false;
  }
  return true;
}

void History::Append(const HistoryRecord& r) {
  if (!loaded_) Load();
  // Ageing uses the new record's time; while the file is unusable the record is still kept in
  // memory.
  if (!unusable_) AgeOut(r.time, false);
  records_.push_back(r);
  if (unusable_) return;
  if (!out_.is_open()) {
    std::error_code ec;
    const bool fresh = !std::filesystem::exists(path_, ec) || std::filesystem::file_size(path_, ec) == 0;
    out_.open(path_, std::ios::binary | std::ios::app);
    // The header is written only into a missing or empty file, so reopening after existing records
    // adds no second header.
    if (out_ && fresh) out_.write(kMagic, kHeaderSize);
  }
  const std::string bytes = Encode(r);
  // One write per record: a crash can tear only this one.
  out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushed per record; on failure the stream is closed and its state cleared so the next Append
  // tries to reopen.
  out_.flush();
  if (!out_) {
    out_.close();
    out_.clear();
    if (failed) failed(path_ + " cannot be written");
  }
}

void History::AddSample(int enclosure, int drive, const Environment& env) {
  HistoryRecord r;
  r.type = HistoryRecord::Type::Sample;
  r.time = Now();
  r.enclosure = enclosure;
  r.drive = drive;
  r.celsius = env.celsius;
  r.fanRpm = env.fanRpm;
  r.fanAlarm = env.fanAlarm;
  r.temperatureAlarm = env.temperatureAlarm;
  Append(r);
}

bool History::Keeps(MonitorEventKind kind) {
  switch (kind) {
    case MonitorEventKind::MemberRemoved:
    case MonitorEventKind::MemberInitialized:
    case MonitorEventKind::MemberFailed:
    case MonitorEventKind::MemberInserted:
    case MonitorEventKind::ScanAborted:
    case MonitorEventKind::TaskDone:
    case MonitorEventKind::DeviceFound:
    case MonitorEventKind::DeviceRemoved:
    case MonitorEventKind::OverHeat:
    case MonitorEventKind::FanFail:
      return true;
    case MonitorEventKind::RebuildProgress:
    case MonitorEventKind::ScanProgress:
    case MonitorEventKind::BadSectors:
      return false;
  }
  // Reached only for a value outside the listed kinds.
  return false;
}

bool History::AddEvent(int enclosure, int drive, MonitorEventKind kind, int member) {
  if (!Keeps(kind)) return false;
  HistoryRecord r;
  r.type = HistoryRecord::Type::Event;
  r.time = Now();
  r.enclosure = enclosure;
  r.drive = drive;
  r.event = kind;
  r.member = member;
  Append(r);
  return true;
}

std::string IsoUtc(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
#ifdef _WIN32
  // gmtime_s and gmtime_r take their arguments in opposite order; both fill tm in UTC.
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

namespace {

std::string Member(int m) { return m == 0 ? "HDD1" : m == 1 ? "HDD2" : ""; }

}  // namespace

std::string HistoryCsv(const std::vector<HistoryRecord>& records) {
  std::string o = "time,enclosure,drive,temperature_c,fan_rpm,fan_alarm,temperature_alarm,event,member\n";
  for (const HistoryRecord& r : records) {
    // The enclosure is printed from 1, so list position 0 appears as 1; the drive is printed as
    // stored.
    o += IsoUtc(r.time) + "," + std::to_string(r.enclosure + 1) + "," + std::to_string(r.drive) + ",";
    // A sample leaves the last two columns empty, an event the four sensor columns, so each row
    // has nine fields.
    if (r.type == HistoryRecord::Type::Sample)
      o += std::to_string(r.celsius) + "," + std::to_string(r.fanRpm) + "," + (r.fanAlarm ? "1" : "0") + "," +
           (r.temperatureAlarm ? "1" : "0") + ",,\n";
    else
      o += std::string(",,,,") + EventKindName(r.event) + "," + Member(r.member) + "\n";
  }
  return o;
}

std::string HistoryJson(const std::vector<HistoryRecord>& records) {
  std::string samples, events;
  for (const HistoryRecord& r : records) {
    const std::string head = "{\"time\": \"" + IsoUtc(r.time) + "\", \"enclosure\": " + std::to_string(r.enclosure + 1) +
                             ", \"drive\": " + std::to_string(r.drive);
    if (r.type == HistoryRecord::Type::Sample) {
      // The first element gets only a newline and indent, later ones a leading comma; an empty
      // list prints as [].
      samples += std::string(samples.empty() ? "\n    " : ",\n    ") + head +
                 ", \"temperature_c\": " + std::to_string(r.celsius) + ", \"fan_rpm\": " + std::to_string(r.fanRpm) +
                 ", \"fan_alarm\": " + (r.fanAlarm ? "true" : "false") +
                 ", \"temperature_alarm\": " + (r.temperatureAlarm ? "true" : "false") + "}";
    } else {
      // Member is empty for -1 or any other value, printed as JSON null.
      const std::string member = Member(r.member);
      events += std::string(events.empty() ? "\n    " : ",\n    ") + head + ", \"event\": \"" +
                EventKindName(r.event) + "\", \"member\": " + (member.empty() ? "null" : "\"" + member + "\"") + "}";
    }
  }
  return "{\n  \"samples\": [" + samples + (samples.empty() ? "" : "\n  ") + "],\n  \"events\": [" + events +
         (events.empty() ? "" : "\n  ") + "]\n}\n";
}

}  // namespace zz
