#include "monitor/event_log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "device/local_time.h"
#include "monitor/file_ops.h"

namespace zz {

namespace fs = std::filesystem;

namespace {

std::tm LocalTm(WallTime t) { return LocalTime(std::chrono::system_clock::to_time_t(t)); }

std::string DefaultTimestamp(WallTime t) {
  const std::tm tm = LocalTm(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The raw member state as at least two upper-case hexadecimal digits.
std::string Hex2(uint8_t v) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X", v);
  return buf;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// A device's own text (model, serial number) in a log line: a control
// character it carries, a line break above all, becomes a blank, so the
// device can never split a line or make one up.
std::string LineText(std::string s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return s;
}

// Member texts: "HDD1" / "HDD2" and the rebuild direction towards member n.
std::string Hdd(int member) { return member == 0 ? "HDD1" : "HDD2"; }
std::string RebuildDirection(int rebuiltMember) {
  return rebuiltMember == 0 ? " HDD2 --> HDD1 " : " HDD1 --> HDD2 ";
}

// The first line of an append journal: the day's file's size before the
// append and the length of the lines that follow.
constexpr char kJournalTag[] = "zavizar-append ";

std::string JournalHeader(int64_t before, size_t length) {
  return kJournalTag + std::to_string(before) + " " + std::to_string(length) + "\n";
}

bool IsDayLogName(const std::string& name) {
  return name.size() == 10 && name.compare(6, 4, ".log") == 0 &&
         std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

EventLog::EventLog(std::string folder, Clock& clock)
    : folder_(std::move(folder)), clock_(clock), format_(DefaultTimestamp), reader_(&EventLog::ReadLines) {}

int EventLog::RemoveStaleTemps() {
  std::error_code ec;
  const fs::path folder = folder_.empty() ? fs::path(".") : fs::path(folder_);
  int removed = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Exactly the names SaveDayLog uses: yymmdd.log.tmp.
    if (name.size() != 14 || name.compare(10, 4, ".tmp") != 0 || !IsDayLogName(name.substr(0, 10)))
      continue;
    // An append's journal puts its day's file back whole first; anything
    // else there is half a rewrite, and the day's file beside it is whole.
    ReplayJournal(it->path().string(), (folder / name.substr(0, 10)).string());
    std::error_code rm;
    if (fs::remove(it->path(), rm)) ++removed;
  }
  return removed;
}

bool EventLog::FolderWritable(std::string* why) const { return fileops::CanCreateIn(folder_, why); }

bool EventLog::ReplayJournal(const std::string& journalPath, const std::string& dayPath) {
  fileops::File journal;
  int64_t journalSize = 0;
  if (!journal.Open(journalPath, fileops::File::Mode::Read) || !journal.Size(journalSize)) return false;
  char head[64] = {};
  const bool headRead =
      journal.ReadAt(0, head, std::min<size_t>(sizeof head - 1, static_cast<size_t>(journalSize)));
  long long before = -1;
  unsigned long long length = 0;
  int used = 0;
  bool ok = headRead && std::strncmp(head, kJournalTag, sizeof kJournalTag - 1) == 0 &&
            std::sscanf(head + sizeof kJournalTag - 1, "%lld %llu\n%n", &before, &length, &used) == 2 &&
            used > 0 && before >= 0 &&
            JournalHeader(before, static_cast<size_t>(length)) ==
                std::string(head, sizeof kJournalTag - 1 + static_cast<size_t>(used));
  const size_t headerSize = ok ? sizeof kJournalTag - 1 + static_cast<size_t>(used) : 0;
  // Complete: exactly the header and the lines it announces.
  ok = ok && static_cast<unsigned long long>(journalSize) == headerSize + length;
  std::string lines;
  if (ok) {
    lines.resize(static_cast<size_t>(length));
    ok = journal.ReadAt(static_cast<int64_t>(headerSize), lines.data(), lines.size());
  }
  journal.Close();
  if (!ok) return false;

  fileops::File day;
  int64_t daySize = 0;
  if (!day.Open(dayPath, fileops::File::Mode::ReadWrite) || !day.Size(daySize) || daySize < before)
    return false;
  // Already there whole (the journal outlived a finished append): done.
  std::string there(lines.size(), '\0');
  const bool whole = static_cast<unsigned long long>(daySize) >= before + length &&
                     day.ReadAt(before, there.data(), there.size()) && there == lines;
  if (!whole) ok = day.Truncate(before) && day.Append(lines) && day.SyncData();
  return day.Close() && ok;
}

std::string EventLog::Timestamp(WallTime t) const {
  return format_ ? format_(t) : DefaultTimestamp(t);
}

std::string EventLog::DayPath(WallTime t) const {
  const std::tm tm = LocalTm(t);
  char name[16];
  std::strftime(name, sizeof name, "%y%m%d.log", &tm);
  if (folder_.empty()) return name;
  return (fs::path(folder_) / name).string();
}

std::string EventLog::TempPathFor(const std::string& dayPath) { return dayPath + ".tmp"; }

std::string EventLog::Separator() { return std::string(83, '-'); }

bool EventLog::ReadLines(const std::string& path, std::vector<std::string>& out) {
  out.clear();
  std::string data;
  if (!fileops::ReadWhole(path, data)) return false;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    start = end + 1;
  }
  return true;
}

void EventLog::NoteLoaded(const std::string& path, const std::vector<std::string>& loaded) {
  // Appending continues the file only when it holds exactly these lines,
  // each ended by "\n"; "\r\n" ends or a last line without its end are
  // written anew by the first save.
  savedLines_ = 0;
  savedBytes_ = -1;
  int64_t expected = 0;
  for (const std::string& l : loaded) expected += static_cast<int64_t>(l.size()) + 1;
  fileops::File file;
  int64_t size = 0;
  char last = '\n';
  if (file.Open(path, fileops::File::Mode::Read) && file.Size(size) && size == expected &&
      (expected == 0 || (file.ReadAt(expected - 1, &last, 1) && last == '\n'))) {
    savedLines_ = loaded.size();
    savedBytes_ = expected;
  }
}

void EventLog::RetryUnreadableDay() {
  if (!unreadable_) return;
  std::vector<std::string> loaded;
  if (!reader_(day_, loaded)) return;
  unreadable_ = false;
  NoteLoaded(day_, loaded);
  loaded.insert(loaded.end(), lines_.begin(), lines_.end());
  lines_ = std::move(loaded);
  ++generation_;
}

bool EventLog::OpenDayLog(WallTime now, bool startupPending, const std::string& title,
                          bool& listChanged, std::vector<std::string>& pendingDeviceLines) {
  const std::string path = DayPath(now);
  bool headerDue = false;

  // The list belongs to one day.  While that day lasts the list is the
  // record, whether or not its file could be written so far; a missing file
  // then does not start a new day's log (a folder that refuses writes would
  // otherwise clear the list and repeat the header on every pass).
  if (path != day_) {
    day_ = path;
    ++generation_;
    unreadable_ = false;
    savedLines_ = 0;
    savedBytes_ = -1;
    std::error_code ec;
    if (fs::exists(path, ec)) {
      // Restart on the same day (or the clock moved back): continue the
      // file as it stands.  One that cannot be read whole is kept as it is
      // (see RetryUnreadableDay); the list starts empty meanwhile.
      std::vector<std::string> loaded;
      unreadable_ = !reader_(path, loaded);
      if (!unreadable_) NoteLoaded(path, loaded);
      lines_ = unreadable_ ? std::vector<std::string>{} : std::move(loaded);
    } else {
      lines_.clear();
      if (!startupPending) Append(Separator());
      headerDue = true;
    }
  } else {
    RetryUnreadableDay();
  }

  const std::string ts = Timestamp(now);
  if (startupPending) {
    Append(Separator());
    Append(title + " has started from " + ts);
    headerDue = true;
  } else if (listChanged) {
    Append(Separator());
    for (const std::string& l : pendingDeviceLines) Append(l + ts);
    pendingDeviceLines.clear();
    listChanged = false;
    headerDue = true;
  }
  return headerDue;
}

void EventLog::AppendMemberBlock(int member, const EnclosureStatus& st) {
  const uint8_t flags = st.memberFlags();
  const MemberBits& bits = kMemberBits[member];
  const std::string hdd = Hdd(member);
  const std::string hex = Hex2(st.memberState(member));
  const std::string model = LineText(ModelText(st.memberModel(member)));
  const std::string serial = LineText(SerialText(st.memberSerial(member)));
  const std::string capacity = CapacityWithSectors(st.memberCapacity(member));

  auto details = [&](const char* modelLead) {
    Append(modelLead + model);
    Append("    Serial no.: " + Quoted(serial));
    Append("    Capacity : " + capacity);
  };

  if (flags & bits.absent) {
    Append("  " + hdd + " is absent. " + hex);
    // HDD1's model line has no blank after the colon.
    if (!SerialIsEmpty(serial)) details(member == 0 ? "    Model no.:" : "    Model no.: ");
  } else if (flags & bits.present) {
    Append("  " + hdd + " is present.(SATA" + SataSpeedName(st.memberSataSpeed(member)) +
                     ")" + hex);
    details("    Model no.: ");
  } else if (flags & bits.failed) {
    const uint8_t busy = st.busyFlags();
    const char* reason = (busy & 0x10)   ? " was failed, Matched SSD, Reboot."
                         : (busy & 0x80) ? " was failed, Capacity too small."
                                         : " was failed, Unmatched SSD.";
    Append("  " + hdd + reason + hex);
    details("    Model no.: ");
  } else if (flags & bits.inserted) {
    Append(hdd + " was inserted." + hex);
  }
}

void EventLog::WriteDeviceBlock(int position, const EnclosureStatus& st,
                                const ControllerInfo& info) {
  Append("Device" + std::to_string(position + 1) + " information :");
  Append("Model# " + LineText(ModelText(info.modelName())));
  Append(ModeName(st.arrayMode()) + ", F/W Rev. " + LineText(FirmwareRevisionText(info)));
  Append("Configured Capacity : " + CapacityWithSectors(st.arrayCapacity()));
  AppendMemberBlock(0, st);
  AppendMemberBlock(1, st);
}

void EventLog::AddEventLine(LogEvent e, int position, int member, const EnclosureStatus& st,
                            const std::string& ts) {
  const std::string d = "D" + std::to_string(position + 1);
  const std::string hdd = " " + Hdd(member);
  const std::string hex = Hex2(st.memberState(member));
  const std::string pct = std::to_string(st.progressPercent());

  auto details = [&] {
    Append("  Model no.: " + LineText(ModelText(st.memberModel(member))));
    Append("  Serial no.: " + Quoted(LineText(SerialText(st.memberSerial(member)))));
    Append("  Capacity : " + CapacityWithSectors(st.memberCapacity(member)));
  };

  switch (e) {
    case LogEvent::MemberRemoved:
      Append(d + hdd + " was removed, " + hex + ts);
      break;
    case LogEvent::MemberInitialized: {
      // HDD2's line has a comma before the parenthesis, HDD1's after it.
      const std::string speed = SataSpeedName(st.memberSataSpeed(member));
      if (member == 0)
        Append(d + hdd + " was initialized (SATA" + speed + "), " + hex + ts);
      else
        Append(d + hdd + " was initialized, (SATA" + speed + "), " + hex + ts);
      details();
      break;
    }
    case LogEvent::MemberFailed:
      Append(d + hdd + " was failed, Capacity too small." + hex + ts);
      details();
      break;
    case LogEvent::MemberInserted:
      Append(d + hdd + " was inserted, " + hex + ts);
      break;
    case LogEvent::ProgressScan:
      Append(d + hdd + " Scan " + pct + "%, " + ts);
      break;
    case LogEvent::ProgressRebuild:
      Append(d + RebuildDirection(member) + pct + "%, " + ts);
      break;
    case LogEvent::ScanAborted:
      Append(d + hdd + " Scan " + "User Abort, " + ts);
      break;
    case LogEvent::TaskDoneScan:
      Append(d + hdd + " Scan " + "Done, " + ts);
      break;
    case LogEvent::TaskDoneRebuild:
      Append(d + RebuildDirection(member) + "Done, " + ts);
      break;
    case LogEvent::BothMembersOk:
      Append(d + " HDD1 OK, HDD2 OK, " + ts);
      break;
    case LogEvent::BadSectorsFound:
      Append(d + hdd + " Bad Sector was found. " + ts);
      break;
  }
}

void EventLog::AddLbaLine(uint32_t lba) { Append("  LBA: " + std::to_string(lba)); }

void EventLog::AddSeparator() { Append(Separator()); }

std::string EventLog::DeviceFoundLine(int position) {
  return "D" + std::to_string(position + 1) + " New Device was found.";
}

std::string EventLog::DeviceRemovedLine(int position) {
  return "D" + std::to_string(position + 1) + " Device was removed.";
}

std::string EventLog::DeviceChangedLine() { return "    Device had changed."; }

bool EventLog::SaveDayLog(WallTime now) {
  // The list is written to the file of the day it belongs to.
  const std::string path = day_.empty() ? DayPath(now) : day_;
  RetryUnreadableDay();
  if (unreadable_) {
    saveError_ = "it exists but cannot be read";
    return false;
  }
  if (!day_.empty() && savedBytes_ >= 0 && savedLines_ <= lines_.size()) {
    bool fallBack = false;
    if (AppendNewLines(path, fallBack)) return true;
    if (!fallBack) return false;
  }
  if (!WriteWholeList(path)) return false;
  if (!day_.empty()) {
    savedLines_ = lines_.size();
    savedBytes_ = 0;
    for (const std::string& l : lines_) savedBytes_ += static_cast<int64_t>(l.size()) + 1;
  }
  return true;
}

bool EventLog::AppendNewLines(const std::string& path, bool& fallBack) {
  if (savedLines_ == lines_.size()) {
    saveError_.clear();
    return true;
  }
  std::string data;
  for (size_t i = savedLines_; i < lines_.size(); ++i) {
    data += lines_[i];
    data += '\n';
  }
  fileops::File day;
  int64_t size = 0;
  if (!day.Open(path, fileops::File::Mode::ReadWrite) || !day.Size(size) || size != savedBytes_) {
    // Gone or changed behind our back: the list is the record.
    fallBack = true;
    return false;
  }

  // The journal first, so that a crash during the append can be undone.
  const std::string journalPath = TempPathFor(path);
  fileops::File journal;
  if (!journal.Open(journalPath, fileops::File::Mode::Create, &saveError_)) return false;
  const bool journalWritten = journal.Append(JournalHeader(savedBytes_, data.size()) + data, &saveError_) &&
                              journal.SyncData(&saveError_);
  if (!journal.Close(journalWritten ? &saveError_ : nullptr) || !journalWritten) {
    fileops::RemoveFile(journalPath);
    return false;
  }
  fileops::SyncFolderOf(path);

  bool ok = day.Append(data, &saveError_) && day.SyncData(&saveError_);
  if (!ok) {
    // Cut off what did get written; the lines go again with the next save.
    if (day.Truncate(savedBytes_) && day.SyncData())
      fileops::RemoveFile(journalPath);
    else
      savedBytes_ = -1;  // the journal stays for the next start; the next save rewrites
  }
  if (!day.Close(ok ? &saveError_ : nullptr) && ok) {
    ok = false;
    savedBytes_ = -1;
  }
  if (!ok) return false;
  fileops::RemoveFile(journalPath);
  savedBytes_ += static_cast<int64_t>(data.size());
  savedLines_ = lines_.size();
  saveError_.clear();
  return true;
}

bool EventLog::WriteWholeList(const std::string& path) {
  const std::string temp = TempPathFor(path);
  std::string data;
  for (const std::string& l : lines_) {
    data += l;
    data += '\n';
  }

  if (!fileops::Replace(path, temp, data, nullptr, &saveError_)) return false;
  saveError_.clear();
  return true;
}

void EventLog::Append(std::string line) {
  lines_.push_back(std::move(line));
  if (lineAdded) lineAdded(lines_.back());
}

}  // namespace zz
