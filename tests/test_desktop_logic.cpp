// What the desktop is told (notification alerts, the tray's overall state
// and tooltip lines) and the history file: its records, the seven days it
// keeps (on a manual clock), torn and foreign files, and a writer killed
// with SIGKILL.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "monitor/desktop_alert.h"
#include "monitor/history.h"

namespace zz {
namespace {

// The timestamp that ends every log line and alarm body below.
constexpr char kTs[] = "2026-12-12 12:00:00";

// Every line must classify into an event. Only some events yield an alert, and an alert's body is
// the log line unchanged.
TEST(DesktopAlert, EventsToldWithTitleAndUrgency) {
  struct Case {
    std::string line;
    std::optional<std::string> title;
    AlertUrgency urgency;
  };
  const std::string ts = kTs;
  const Case cases[] = {
      {"D1 HDD2 was removed, " + ts, "Device1: HDD2 removed", AlertUrgency::Critical},
      {"D2 HDD1 was failed, " + ts, "Device2: HDD1 failed", AlertUrgency::Critical},
      {"D2 Device was removed. " + ts, "Device2 removed", AlertUrgency::Critical},
      {"D1 HDD2 --> HDD1 Done, " + ts, "Device1: HDD1 rebuild done", AlertUrgency::Normal},
      {"D1 HDD1 --> HDD2 Done, " + ts, "Device1: HDD2 rebuild done", AlertUrgency::Normal},
      {"D1 HDD2 Scan Done, " + ts, "Device1: HDD2 scan done", AlertUrgency::Normal},
      {"D1 HDD1 OK, HDD2 OK, " + ts, "Device1: both disks OK", AlertUrgency::Normal},
      {"D1 HDD1 Scan User Abort, " + ts, "Device1: HDD1 scan aborted", AlertUrgency::Normal},
      // Kept in the log only.
      {"D1 HDD2 --> HDD1 42%, " + ts, std::nullopt, AlertUrgency::Normal},
      {"D1 HDD1 Scan 10%, " + ts, std::nullopt, AlertUrgency::Normal},
      {"D1 HDD2 was inserted, " + ts, std::nullopt, AlertUrgency::Normal},
      {"D1 HDD2 was initialized, " + ts, std::nullopt, AlertUrgency::Normal},
      {"D1 HDD1 Bad Sector was found. " + ts, std::nullopt, AlertUrgency::Normal},
      {"D1 New Device was found. " + ts, std::nullopt, AlertUrgency::Normal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto event = ClassifyLogLine(c.line);
    ASSERT_TRUE(event.has_value());
    const auto alert = DesktopAlertFor(*event);
    // An alert must exist exactly when the case expects a title.
    ASSERT_EQ(alert.has_value(), c.title.has_value());
    if (!alert) continue;
    EXPECT_EQ(alert->title, *c.title);
    EXPECT_EQ(alert->body, c.line);
    EXPECT_EQ(alert->urgency, c.urgency);
  }
  // The alarms have no log line of their own.
  const auto heat = DesktopAlertFor(*AlarmEvent(3, 0, kTs));
  ASSERT_TRUE(heat);
  EXPECT_EQ(heat->title, "Device1: over heat");
  EXPECT_EQ(heat->body, std::string("D1 Over heat, ") + kTs);
  EXPECT_EQ(heat->urgency, AlertUrgency::Critical);
  const auto fan = DesktopAlertFor(*AlarmEvent(4, 1, kTs));
  ASSERT_TRUE(fan);
  EXPECT_EQ(fan->title, "Device2: fan failure");
  EXPECT_EQ(fan->urgency, AlertUrgency::Critical);
}

// A report whose records say: members (memberFlags), busy, mode, sensors.
EnclosureReport Report(int position, uint8_t members, uint8_t busy = 0, uint8_t mode = 1, int celsius = -1,
                       int rpm = 0, uint8_t alarms = 0) {
  // Byte 106 = 42 is the percentage that appears as "rebuilding HDD2 42%". The sensor bytes are
  // written only when celsius >= 0, so the default of -1 leaves them zero and that summary line
  // has no temperature or fan. The rpm is split low byte first: 2100 = 0x0834 stores 0x34 in byte
  // 349 and 0x08 in byte 350.
  EnclosureReport r;
  r.position = position;
  r.status.bytes[104] = members;
  r.status.bytes[105] = busy;
  r.status.bytes[106] = 42;
  r.status.bytes[57] = mode;
  if (celsius >= 0) {
    r.status.bytes[348] = static_cast<uint8_t>(0xA0 | alarms);
    r.status.bytes[349] = static_cast<uint8_t>(rpm & 0xFF);
    r.status.bytes[350] = static_cast<uint8_t>(rpm >> 8);
    r.status.bytes[351] = static_cast<uint8_t>(celsius);
  }
  return r;
}

// The worst state wins across enclosures: Trouble beats Rebuilding, which beats Normal. An empty
// list gives NoEnclosure.
TEST(DesktopAlert, OverallStateIsTheWorstOfAllEnclosures) {
  const EnclosureReport normal = Report(0, 0x22);
  const EnclosureReport rebuilding = Report(1, 0x22 | 0x10, 0x02);
  const EnclosureReport degraded = Report(1, 0x02 | 0x40, 0, 1);
  const EnclosureReport stripedLost = Report(1, 0x02 | 0x40, 0, 0);  // striping keeps no copy
  const EnclosureReport bothGone = Report(0, 0x44);
  struct Case {
    std::vector<EnclosureReport> reports;
    OverallState state;
  };
  const Case cases[] = {
      {{}, OverallState::NoEnclosure},
      {{normal}, OverallState::Normal},
      {{rebuilding}, OverallState::Rebuilding},
      {{normal, rebuilding}, OverallState::Rebuilding},
      {{degraded}, OverallState::Trouble},
      {{rebuilding, degraded}, OverallState::Trouble},
      {{normal, stripedLost}, OverallState::Trouble},
      {{bothGone, normal}, OverallState::Trouble},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reports.size());
    // The state's name is printed with any failure to make it readable.
    EXPECT_EQ(OverallStateOf(c.reports), c.state) << OverallStateName(OverallStateOf(c.reports));
  }
}

TEST(DesktopAlert, SummaryHasOneLinePerEnclosure) {
  // Even with no enclosures, the summary still has one line.
  EXPECT_EQ(SummaryLines({}), std::vector<std::string>{"No enclosure found"});
  const auto lines = SummaryLines({Report(0, 0x22, 0, 1, 38, 2100), Report(1, 0x22 | 0x10, 0x02, 1),
                                   Report(2, 0x02 | 0x40, 0, 1, 61, 0, 0x05)});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Device1: normal, 38 \u00B0C, fan 2100 rpm");
  EXPECT_EQ(lines[1], "Device2: rebuilding HDD2 42%");
  EXPECT_EQ(lines[2], "Device3: degraded, 61 \u00B0C (over heat), fan 0 rpm (fan failure)");
}

// History ---------------------------------------------------------------------

struct HistoryRig {
  // Each rig gets a fresh directory from mkdtemp, which fills in the X's of the template in place,
  // and the destructor removes it. The manual clock lets tests move time without waiting.
  std::filesystem::path dir;
  ManualClock clock{std::chrono::system_clock::from_time_t(1797076800)};  // 2026-12-12 12:00 UTC
  HistoryRig() {
    char tmpl[] = "/tmp/zz-history-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~HistoryRig() { std::filesystem::remove_all(dir); }
  std::string Path() const { return History::PathIn(dir.string()); }
  // Moves the wall clock forward by the given number of seconds.
  void Advance(int64_t seconds) { clock.SetWall(clock.WallNow() + std::chrono::seconds(seconds)); }
  int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.WallNow().time_since_epoch()).count();
  }
  uintmax_t Size() const { return std::filesystem::file_size(Path()); }
};

// Environment takes its fields in a different order from Env's parameters: rpm, fan alarm,
// celsius, heat.
Environment Env(int celsius, int rpm, bool fanAlarm = false, bool heat = false) {
  return Environment{rpm, fanAlarm, celsius, heat};
}

TEST(History, RecordsSurviveAReloadAndDamageIsSkipped) {
  HistoryRig rig;
  {
    History h(rig.Path(), rig.clock);
    ASSERT_TRUE(h.Load());
    h.AddSample(0, 1, Env(38, 2100));
    rig.Advance(5);
    h.AddSample(1, 2, Env(61, 0, true, true));
    rig.Advance(5);
    EXPECT_TRUE(h.AddEvent(0, 1, MonitorEventKind::MemberRemoved, 1));
    // A progress event is refused. AddEvent returns false and the record count stays at 3.
    EXPECT_FALSE(h.AddEvent(0, 1, MonitorEventKind::RebuildProgress, 1));  // not kept
    EXPECT_EQ(h.Records().size(), 3u);
  }
  // The file is a header followed by fixed-size records, one per kept record.
  EXPECT_EQ(rig.Size(), History::kHeaderSize + 3 * History::kRecordSize);

  History again(rig.Path(), rig.clock);
  ASSERT_TRUE(again.Load());
  ASSERT_EQ(again.Records().size(), 3u);
  const HistoryRecord& hot = again.Records()[1];
  EXPECT_EQ(hot.type, HistoryRecord::Type::Sample);
  EXPECT_EQ(hot.enclosure, 1);
  EXPECT_EQ(hot.drive, 2);
  EXPECT_EQ(hot.celsius, 61);
  EXPECT_TRUE(hot.fanAlarm && hot.temperatureAlarm);
  const HistoryRecord& removed = again.Records()[2];
  EXPECT_EQ(removed.type, HistoryRecord::Type::Event);
  EXPECT_EQ(removed.event, MonitorEventKind::MemberRemoved);
  EXPECT_EQ(removed.member, 1);
  // The event's time is the clock after two 5-second advances.
  EXPECT_EQ(removed.time, rig.Now());

  // A flipped byte in the middle record and a torn record at the end: both
  // skipped, and the file rewritten so the next record lands in step.
  {
    std::fstream f(rig.Path(), std::ios::in | std::ios::out | std::ios::binary);
    // The offset lands 10 bytes into the second record, which damages it. The 5 bytes added at the
    // end are shorter than a record, so they count as a torn record. That makes damaged = 2.
    f.seekp(History::kHeaderSize + History::kRecordSize + 10);
    f.put('\x7f');
    f.seekp(0, std::ios::end);
    f.write("\x01\x02\x03\x04\x05", 5);
  }
  std::vector<HistoryRecord> read;
  size_t damaged = 0;
  ASSERT_TRUE(History::ReadFile(rig.Path(), read, nullptr, &damaged));
  EXPECT_EQ(read.size(), 2u);
  EXPECT_EQ(damaged, 2u);
  // Load rewrites the file without the damaged parts, bringing it back to the header plus 2
  // records. The next sample is then appended on a record boundary and reads back with nothing
  // damaged.
  History repaired(rig.Path(), rig.clock);
  ASSERT_TRUE(repaired.Load());
  EXPECT_EQ(repaired.Records().size(), 2u);
  EXPECT_EQ(rig.Size(), History::kHeaderSize + 2 * History::kRecordSize);
  repaired.AddSample(0, 1, Env(40, 2000));
  ASSERT_TRUE(History::ReadFile(rig.Path(), read, nullptr, &damaged));
  EXPECT_EQ(read.size(), 3u);
  EXPECT_EQ(damaged, 0u);
  EXPECT_EQ(read.back().celsius, 40);
}

// 9 days of 288 samples is 2592 samples, plus 9 events.
TEST(History, KeepsSevenDaysAndAgesOutTheRest) {
  HistoryRig rig;
  History h(rig.Path(), rig.clock);
  ASSERT_TRUE(h.Load());
  const int64_t start = rig.Now();
  // Nine days of one sample every 5 minutes, a member event a day.
  const int perDay = 24 * 12;
  for (int i = 0; i < 9 * perDay; ++i) {
    h.AddSample(0, 1, Env(30 + i % 10, 2000 + i % 100));
    if (i % perDay == 0) h.AddEvent(0, 1, MonitorEventKind::MemberInserted, 0);
    rig.Advance(300);
  }
  const int64_t now = rig.Now();
  ASSERT_FALSE(h.Records().empty());
  // Nothing older than 7 days plus the hour between age-outs.
  EXPECT_GE(h.Records().front().time, now - History::kKeepSeconds - History::kAgeOutEverySeconds - 300);
  EXPECT_GT(h.Records().front().time, start + 24 * 3600);
  // The bound is 7 days of samples (2016), plus 12 for the hour between age-outs (one hour at
  // 5-minute steps), plus room for the daily events and a small margin.
  EXPECT_LE(h.Records().size(), static_cast<size_t>(7 * perDay + 12 + 8 + 2));
  // The file holds exactly what is in memory.
  std::vector<HistoryRecord> onDisk;
  ASSERT_TRUE(History::ReadFile(rig.Path(), onDisk, nullptr));
  EXPECT_EQ(onDisk, h.Records());
  EXPECT_EQ(rig.Size(), History::kHeaderSize + h.Records().size() * History::kRecordSize);
  // No temporary file is left behind after the rewrites.
  EXPECT_FALSE(std::filesystem::exists(rig.Path() + ".tmp"));

  // Two days later, without a single sample: the load drops what aged out.
  rig.Advance(2 * 24 * 3600);
  History later(rig.Path(), rig.clock);
  ASSERT_TRUE(later.Load());
  EXPECT_LT(later.Records().size(), h.Records().size());
  for (const HistoryRecord& r : later.Records()) EXPECT_GE(r.time, rig.Now() - History::kKeepSeconds);
  ASSERT_TRUE(History::ReadFile(rig.Path(), onDisk, nullptr));
  EXPECT_EQ(onDisk, later.Records());
}

// A file without the history header makes Load fail with a reason. Samples are then kept in memory
// only, and the file's bytes stay unchanged.
TEST(History, AForeignOrUnreadableFileIsNeverReplaced) {
  HistoryRig rig;
  {
    std::ofstream f(rig.Path(), std::ios::binary);
    f << "not a history file at all\n";
  }
  History h(rig.Path(), rig.clock);
  std::string why;
  EXPECT_FALSE(h.Load(&why));
  EXPECT_NE(why.find("is not a history file"), std::string::npos) << why;
  h.AddSample(0, 1, Env(38, 2100));  // kept in memory only
  EXPECT_EQ(h.Records().size(), 1u);
  std::ifstream in(rig.Path(), std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "not a history file at all\n");

  // Root can read a file even with no permissions, so this part runs only for other users.
  if (geteuid() != 0) {
    HistoryRig locked;
    { std::ofstream(locked.Path(), std::ios::binary) << History::kMagic; }
    std::filesystem::permissions(locked.Path(), std::filesystem::perms::none);
    History l(locked.Path(), locked.clock);
    EXPECT_FALSE(l.Load(&why));
    EXPECT_NE(why.find("cannot be read"), std::string::npos);
  }
}

TEST(History, AWriterKilledWithSigkillLosesAtMostTheLastSample) {
  HistoryRig rig;
  // The child writes one byte to the pipe after each AddSample returns. The parent's count is
  // therefore a lower bound on the samples handed to the file.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child loops until it is killed, or exits if the pipe write fails.
  if (child == 0) {
    close(ready[0]);
    SystemClock clock;
    History h(rig.Path(), clock);
    h.Load();
    for (int i = 0;; ++i) {
      h.AddSample(0, 1, Env(30 + i % 40, 1000 + i));
      // Tells the parent how many samples were handed to the file.
      if (write(ready[1], "s", 1) != 1) _exit(1);
    }
  }
  close(ready[1]);
  char c;
  int reported = 0;
  while (reported < 2000 && read(ready[0], &c, 1) == 1) ++reported;
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(ready[0]);
  ASSERT_TRUE(WIFSIGNALED(status));

  std::vector<HistoryRecord> records;
  size_t damaged = 0;
  ASSERT_TRUE(History::ReadFile(rig.Path(), records, nullptr, &damaged));
  EXPECT_LE(damaged, 1u);  // only a record torn by the kill
  // The file can hold more records than were reported, because the child may have written more
  // samples before the kill landed.
  EXPECT_GE(static_cast<int>(records.size()), reported);
  // fanRpm runs 1000 + i in file order, which proves no record was lost or reordered.
  for (size_t i = 0; i < records.size(); ++i) ASSERT_EQ(records[i].fanRpm, 1000 + static_cast<int>(i));
  // And the next run carries on from there.
  History next(rig.Path(), rig.clock);
  ASSERT_TRUE(next.Load());
  EXPECT_EQ(next.Records().size(), records.size());
}

TEST(History, CsvAndJsonForScripts) {
  // Default-constructed records are samples; only records[1] is made an event.
  std::vector<HistoryRecord> records(2);
  records[0].time = 1797076800;
  records[0].enclosure = 0;
  records[0].drive = 1;
  records[0].celsius = 38;
  records[0].fanRpm = 2100;
  records[0].temperatureAlarm = true;
  records[1].type = HistoryRecord::Type::Event;
  records[1].time = 1797076805;
  records[1].enclosure = 1;
  records[1].drive = 2;
  records[1].event = MonitorEventKind::MemberFailed;
  records[1].member = 1;
  // Enclosures and members are shown 1-based: enclosure 0 becomes 1 and member 1 becomes HDD2.
  // Sample rows leave the event columns empty, and event rows leave the sensor columns empty.
  EXPECT_EQ(HistoryCsv(records),
            "time,enclosure,drive,temperature_c,fan_rpm,fan_alarm,temperature_alarm,event,member\n"
            "2026-12-12T12:00:00Z,1,1,38,2100,0,1,,\n"
            "2026-12-12T12:00:05Z,2,2,,,,,member-failed,HDD2\n");
  EXPECT_EQ(HistoryJson(records),
            "{\n  \"samples\": [\n    {\"time\": \"2026-12-12T12:00:00Z\", \"enclosure\": 1, \"drive\": 1, "
            "\"temperature_c\": 38, \"fan_rpm\": 2100, \"fan_alarm\": false, \"temperature_alarm\": true}\n  ],\n"
            "  \"events\": [\n    {\"time\": \"2026-12-12T12:00:05Z\", \"enclosure\": 2, \"drive\": 2, "
            "\"event\": \"member-failed\", \"member\": \"HDD2\"}\n  ]\n}\n");
  // An empty list still writes both arrays.
  EXPECT_EQ(HistoryJson({}), "{\n  \"samples\": [],\n  \"events\": []\n}\n");
}

}  // namespace
}  // namespace zz
