#include "monitor/event_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace zz {

namespace fs = std::filesystem;

namespace {

std::tm LocalTm(WallTime t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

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

// Member texts: "HDD1" / "HDD2" and the rebuild direction towards member n.
std::string Hdd(int member) { return member == 0 ? "HDD1" : "HDD2"; }
std::string RebuildDirection(int rebuiltMember) {
  return rebuiltMember == 0 ? " HDD2 --> HDD1 " : " HDD1 --> HDD2 ";
}

bool WriteAll(int fd, const std::string& data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Makes a finished rename survive a power cut: the directory entry itself is
// flushed.  A folder that cannot be opened for this is not an error; the file
// is already in place.
void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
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
    if (name.size() != 14 || name.compare(6, 8, ".log.tmp") != 0) continue;
    if (!std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::error_code rm;
    if (fs::remove(it->path(), rm)) ++removed;
  }
  return removed;
}

bool EventLog::FolderWritable(std::string* why) const {
  const std::string probe = (fs::path(folder_.empty() ? "." : folder_) / ".zavizar-write-test-XXXXXX").string();
  std::vector<char> name(probe.begin(), probe.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    if (why) *why = std::strerror(errno);
    return false;
  }
  ::close(fd);
  ::unlink(name.data());
  return true;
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
  // Plain read(2): a stream would take an I/O error part way for the end of
  // the file, and a half-read log must never count as the whole.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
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

void EventLog::RetryUnreadableDay() {
  if (!unreadable_) return;
  std::vector<std::string> loaded;
  if (!reader_(day_, loaded)) return;
  unreadable_ = false;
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
    std::error_code ec;
    if (fs::exists(path, ec)) {
      // Restart on the same day (or the clock moved back): continue the
      // file as it stands.  One that cannot be read whole is kept as it is
      // (see RetryUnreadableDay); the list starts empty meanwhile.
      std::vector<std::string> loaded;
      unreadable_ = !reader_(path, loaded);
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
  const std::string model = ModelText(st.memberModel(member));
  const std::string serial = SerialText(st.memberSerial(member));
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
  Append("Model# " + ModelText(info.modelName()));
  Append(ModeName(st.arrayMode()) + ", F/W Rev. " + FirmwareRevisionText(info));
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
    Append("  Model no.: " + ModelText(st.memberModel(member)));
    Append("  Serial no.: " + Quoted(SerialText(st.memberSerial(member))));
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
  const std::string temp = TempPathFor(path);
  RetryUnreadableDay();
  if (unreadable_) {
    saveError_ = "it exists but cannot be read";
    return false;
  }

  std::string data;
  for (const std::string& l : lines_) {
    data += l;
    data += '\n';
  }

  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    saveError_ = std::strerror(errno);
    return false;
  }
  bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
  if (!ok) saveError_ = std::strerror(errno);
  if (::close(fd) != 0 && ok) {
    saveError_ = std::strerror(errno);
    ok = false;
  }
  if (ok) {
    std::error_code ec;
    fs::rename(temp, path, ec);
    ok = !ec;
    if (ec) saveError_ = ec.message();
  }
  if (!ok) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return false;
  }
  saveError_.clear();
  SyncFolder(fs::path(path).parent_path());
  return true;
}

void EventLog::Append(std::string line) {
  lines_.push_back(std::move(line));
  if (lineAdded) lineAdded(lines_.back());
}

}  // namespace zz
