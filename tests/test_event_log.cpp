// The day's event log: file naming, the start and header sequence, the
// midnight change of file, the device block and event lines, and the
// all-or-nothing rewrite of the file, appends and their journal.
// The append that a full disk stops part way is in test_event_log_posix.cpp
// (it needs POSIX's file size limit).
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "event_log_fixture.h"
#include "monitor/event_log.h"

namespace zz {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

using testing::EventLogFile;
using testing::ReadRaw;
using testing::WriteRaw;
const std::string& kTitle = testing::kLogTitle;
constexpr auto LocalTime = testing::LocalWallTime;

// Reads the whole file in binary mode and splits it on '\n' only. A '\r' before a line end
// therefore stays in that line, and a missing file yields an empty list. The tests compare the
// result with the log's own list.
Lines ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  Lines out;
  std::string line;
  while (std::getline(ss, line)) out.push_back(line);
  return out;
}

// Takes the first list by value so the caller's copy is untouched, appends the second and returns
// the joined list. It is used to build expected line sequences.
Lines Concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// --- records -------------------------------------------------------------

struct MemberData {
  std::string model;
  std::string serial;  // empty: the field is left as discovery leaves it (blanks)
  // Sector count, which MakeStatus writes as six little-endian bytes.
  uint64_t capacity;
  // Raw state byte, printed in hex as the two digits at the end of a member line; for example 0x1C
  // shows as 1C.
  uint8_t state;
};

// Sample members used throughout. The first serial has 19 characters and prints in its 20-byte
// field with one trailing blank; the second has 8 and prints with twelve.
const MemberData kDisk1{"WDC WD10EZEX-08WN4A0", "WD-WCC6Y0KXT7ZA1234", 1953525168, 0};
const MemberData kDisk2{"ST2000DM008-2FR102", "ZFL0ABCD", 3907029168, 0};

// Builds a raw enclosure status record by writing each field at the offset the tests rely on. The
// defaults, speeds 0x21 and 42 percent, are what the event line cases expect.
EnclosureStatus MakeStatus(const MemberData& m1, const MemberData& m2, uint8_t memberFlags,
                           uint8_t busyFlags = 0, uint8_t sataSpeeds = 0x21, uint8_t percent = 42) {
  EnclosureStatus st;
  uint8_t* b = st.bytes.data();
  b[30] = m1.state;
  b[31] = m2.state;
  b[57] = 1;  // mirroring
  ToAta(b + 58, 20, m1.serial);
  ToAta(b + 78, 20, m2.serial);
  // The array capacity is fixed at the first disk's 1953525168 sectors, which the device block
  // header prints as 931 GB.
  st.setArrayCapacity(1953525168);
  // In the cases below, 0x02/0x20 mark HDD1/HDD2 present, 0x04/0x40 absent, 0x08/0x80 failed and
  // 0x01/0x10 inserted. So 0x22 means both present.
  b[104] = memberFlags;
  // In the cases below, busy 0x80 gives "Capacity too small" and 0x90 gives "Matched SSD, Reboot"
  // for a failed HDD1.
  b[105] = busyFlags;
  st.setProgressPercent(percent);
  ToAta(b + 256, 40, m1.model);
  PutLe(b + 296, 6, m1.capacity);
  ToAta(b + 302, 40, m2.model);
  PutLe(b + 342, 6, m2.capacity);
  // In the cases below, 0x21 gives SATA3G for HDD1 and SATA6G for HDD2, 0x01 gives SATA3G for
  // HDD1, and 0x00 gives SATA1.5G.
  b[357] = sataSpeeds;
  return st;
}

// Controller info with only the firmware revision (8 bytes at 46) and model (40 bytes at 54) set.
// The device block header prints them as "F/W Rev. 160707.1" and "Model# ZAVI RAID-2BAY", the
// model without its padding.
ControllerInfo MakeInfo() {
  ControllerInfo info;
  ToAta(info.bytes.data() + 46, 8, "160707.1");
  ToAta(info.bytes.data() + 54, 40, "ZAVI RAID-2BAY");
  return info;
}

// --- names, timestamps -----------------------------------------------------

TEST_F(EventLogFile, DayFileIsNamedAfterTheLocalDate) {
  EventLog log(dir_.string(), clock_);
  // Day files are named YYMMDD.log after the local date, so 7 July 2016 gives 160707.log.
  EXPECT_EQ(log.DayPath(LocalTime(2016, 7, 7, 12, 0, 0)), (dir_ / "160707.log").string());
  // One second before and after midnight fall on different files.
  EXPECT_EQ(log.DayPath(LocalTime(2016, 12, 31, 23, 59, 59)), (dir_ / "161231.log").string());
  EXPECT_EQ(log.DayPath(LocalTime(2017, 1, 1, 0, 0, 0)), (dir_ / "170101.log").string());
}

TEST_F(EventLogFile, DefaultTimestampAndSeparator) {
  EventLog log(dir_.string(), clock_);
  // The default stamp is YYYY-MM-DD HH:MM:SS with zero-padded fields, so 9:05:03 becomes 09:05:03.
  // A formatter set later replaces it wholesale.
  EXPECT_EQ(log.Timestamp(LocalTime(2016, 7, 7, 9, 5, 3)), "2016-07-07 09:05:03");
  log.SetTimestampFormatter([](WallTime) { return std::string("TS"); });
  EXPECT_EQ(log.Timestamp(LocalTime(2016, 7, 7, 9, 5, 3)), "TS");

  // The separator is exactly 83 characters, all dashes.
  EXPECT_EQ(EventLog::Separator().size(), 83u);
  EXPECT_EQ(EventLog::Separator().find_first_not_of('-'), std::string::npos);
}

// --- opening the day's log -------------------------------------------------

TEST_F(EventLogFile, StartOnANewDayBeginsWithSeparatorAndStartLine) {
  EventLog log(dir_.string(), clock_);
  bool listChanged = false;
  Lines pending;
  const WallTime t = LocalTime(2016, 7, 7, 8, 30, 0);
  // Returns true because it put header lines into the list: the day's file is missing and this is
  // start-up.
  EXPECT_TRUE(log.OpenDayLog(t, true, kTitle, listChanged, pending));
  // No second separator for the missing file at start-up.
  EXPECT_EQ(log.Lines(), (Lines{EventLog::Separator(),
                                "ZAVI ZAR v0.50.11-2 has started from 2016-07-07 08:30:00"}));
}

TEST_F(EventLogFile, SecondStartOnTheSameDayAppendsAfterTheFirst) {
  bool listChanged = false;
  Lines pending;
  const EnclosureStatus st = MakeStatus(kDisk1, kDisk2, 0x22);
  const ControllerInfo info = MakeInfo();

  const WallTime first = LocalTime(2016, 7, 7, 8, 30, 0);
  Lines firstRun;
  {
    // The first run saves a file holding its separator, start line, device block and closing
    // separator. This log goes out of scope before the second run starts.
    EventLog log(dir_.string(), clock_);
    ASSERT_TRUE(log.OpenDayLog(first, true, kTitle, listChanged, pending));
    log.WriteDeviceBlock(0, st, info);
    log.AddSeparator();
    ASSERT_TRUE(log.SaveDayLog(first));
    firstRun = log.Lines();
  }

  const WallTime second = LocalTime(2016, 7, 7, 14, 0, 0);
  EventLog log(dir_.string(), clock_);
  // A later start on the same day loads the saved file and adds a fresh separator and start line
  // after it, instead of beginning a new file.
  EXPECT_TRUE(log.OpenDayLog(second, true, kTitle, listChanged, pending));
  const Lines expected =
      Concat(firstRun,
             {EventLog::Separator(), "ZAVI ZAR v0.50.11-2 has started from 2016-07-07 14:00:00"});
  EXPECT_EQ(log.Lines(), expected);
  ASSERT_TRUE(log.SaveDayLog(second));
  // After saving, the file matches the list line for line.
  EXPECT_EQ(ReadFile(dir_ / "160707.log"), expected);
}

TEST_F(EventLogFile, MidnightStartsANewFileAndLeavesTheOldOne) {
  EventLog log(dir_.string(), clock_);
  bool listChanged = false;
  Lines pending;
  const EnclosureStatus st = MakeStatus(kDisk1, kDisk2, 0x22);
  const ControllerInfo info = MakeInfo();

  // Starts one minute before midnight so that a two-minute advance crosses into the next day.
  clock_.SetWall(LocalTime(2016, 7, 7, 23, 59, 0));
  WallTime now = clock_.WallNow();
  ASSERT_TRUE(log.OpenDayLog(now, true, kTitle, listChanged, pending));
  log.WriteDeviceBlock(0, st, info);
  log.AddSeparator();
  log.AddEventLine(LogEvent::BothMembersOk, 0, 0, st, log.Timestamp(now));
  ASSERT_TRUE(log.SaveDayLog(now));
  const Lines beforeMidnight = log.Lines();

  clock_.Advance(2 * 60 * 1000);  // 00:01 the next day
  now = clock_.WallNow();
  // With start-up false and nothing pending, the new day's missing file still gets a header, but
  // only a separator and no start line.
  EXPECT_TRUE(log.OpenDayLog(now, false, kTitle, listChanged, pending));
  EXPECT_EQ(log.Lines(), Lines{EventLog::Separator()});
  log.WriteDeviceBlock(0, st, info);
  log.AddSeparator();
  ASSERT_TRUE(log.SaveDayLog(now));

  // Builds the expected new-day file independently: a separator, the same device block written by
  // a log that never touches disk, then the closing separator.
  Lines header{EventLog::Separator()};
  {
    EventLog blockOnly(dir_.string(), clock_);
    blockOnly.WriteDeviceBlock(0, st, info);
    header = Concat(header, blockOnly.Lines());
  }
  header.push_back(EventLog::Separator());
  EXPECT_EQ(ReadFile(dir_ / "160708.log"), header);
  // The old day's file stays exactly as it was saved before midnight.
  EXPECT_EQ(ReadFile(dir_ / "160707.log"), beforeMidnight);

  // The next pass of the new day finds its file: no second header.
  clock_.Advance(5000);
  // Five seconds later the day's file exists and is loaded, so nothing is added and the call
  // returns false.
  EXPECT_FALSE(log.OpenDayLog(clock_.WallNow(), false, kTitle, listChanged, pending));
  EXPECT_EQ(log.Lines(), header);
}

TEST_F(EventLogFile, ExistingFileIsLoadedWithEitherLineEnd) {
  // CRLF, LF, a blank CRLF line and an unterminated last line all load as separate lines with
  // their line ends stripped.
  WriteRaw(dir_ / "160707.log", "first\r\nsecond\n\r\nlast without end");
  EventLog log(dir_.string(), clock_);
  bool listChanged = false;
  Lines pending;
  EXPECT_FALSE(
      log.OpenDayLog(LocalTime(2016, 7, 7, 10, 0, 0), false, kTitle, listChanged, pending));
  EXPECT_EQ(log.Lines(), (Lines{"first", "second", "", "last without end"}));
}

TEST_F(EventLogFile, ReadingAMissingFileFailsQuietly) {
  Lines out{"stale"};
  // A failed read clears the output list rather than leaving stale lines in it.
  EXPECT_FALSE(EventLog::ReadLines((dir_ / "nothing.log").string(), out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(EventLog::ReadLines(dir_.string(), out));  // a folder is no log file
}

TEST_F(EventLogFile, PendingDeviceNoticesGetTheTimestamp) {
  WriteRaw(dir_ / "160707.log", "earlier\n");
  EventLog log(dir_.string(), clock_);
  bool listChanged = true;
  // Notices queued since the last pass. Opening the day's log must stamp each one with the pass's
  // time.
  Lines pending{EventLog::DeviceRemovedLine(1), EventLog::DeviceFoundLine(0),
                EventLog::DeviceChangedLine()};
  EXPECT_TRUE(log.OpenDayLog(LocalTime(2016, 7, 7, 10, 0, 0), false, kTitle, listChanged, pending));
  // One separator follows the loaded file, then each notice with the timestamp joined directly to
  // its text, with no blank between.
  EXPECT_EQ(log.Lines(),
            (Lines{"earlier", EventLog::Separator(), "D2 Device was removed.2016-07-07 10:00:00",
                   "D1 New Device was found.2016-07-07 10:00:00",
                   "    Device had changed.2016-07-07 10:00:00"}));
  // The queue is consumed and the list-changed flag cleared, so the next pass adds nothing for
  // them.
  EXPECT_TRUE(pending.empty());
  EXPECT_FALSE(listChanged);

  // Nothing pending and no start-up: no header.
  EXPECT_FALSE(
      log.OpenDayLog(LocalTime(2016, 7, 7, 10, 0, 5), false, kTitle, listChanged, pending));
  // Still the five lines from before.
  EXPECT_EQ(log.Lines().size(), 5u);
}

// --- saving ----------------------------------------------------------------

TEST_F(EventLogFile, SaveReplacesTheWholeFile) {
  const fs::path day = dir_ / "160707.log";
  // Four lines are already on disk. The save must keep them byte for byte and add only the
  // separator.
  WriteRaw(day, "one\ntwo\nthree\nfour\n");
  EventLog log(dir_.string(), clock_);
  bool listChanged = false;
  Lines pending;
  const WallTime t = LocalTime(2016, 7, 7, 10, 0, 0);
  ASSERT_FALSE(log.OpenDayLog(t, false, kTitle, listChanged, pending));
  log.AddSeparator();
  ASSERT_TRUE(log.SaveDayLog(t));
  EXPECT_EQ(ReadRaw(day), "one\ntwo\nthree\nfour\n" + EventLog::Separator() + "\n");
  // A successful save leaves no temporary file behind.
  EXPECT_FALSE(fs::exists(EventLog::TempPathFor(day.string())));
}

TEST_F(EventLogFile, FailedSaveLeavesTheOldFileWhole) {
  const fs::path day = dir_ / "160707.log";
  const std::string before = "Device1 information :\nModel# ZAVI RAID-2BAY\n";
  WriteRaw(day, before);
  EventLog log(dir_.string(), clock_);
  bool listChanged = false;
  Lines pending;
  const WallTime t = LocalTime(2016, 7, 7, 10, 0, 0);
  ASSERT_FALSE(log.OpenDayLog(t, false, kTitle, listChanged, pending));
  log.AddSeparator();

  // Something that is not ours sits where the temporary file would go.
  const fs::path temp = EventLog::TempPathFor(day.string());
  // A non-empty directory at the temporary path makes it impossible to create the save's temporary
  // file.
  fs::create_directory(temp);
  WriteRaw(temp / "keep", "x");
  EXPECT_FALSE(log.SaveDayLog(t));
  EXPECT_EQ(ReadRaw(day), before);
  // The failed save neither replaces the day's file nor deletes the blocking directory.
  EXPECT_TRUE(fs::exists(temp / "keep"));
  EXPECT_EQ(log.Lines().size(), 3u);  // the list keeps the day's record

  // Once the way is clear the next save writes everything.
  fs::remove_all(temp);
  // The retry writes the separator that the failed save could not.
  EXPECT_TRUE(log.SaveDayLog(t));
  EXPECT_EQ(ReadRaw(day), before + EventLog::Separator() + "\n");
}

TEST_F(EventLogFile, UnwritableFolderKeepsTheDayInMemory) {
  // The log folder does not exist, yet the start still builds its header in memory.
  EventLog log((dir_ / "missing").string(), clock_);
  bool listChanged = false;
  Lines pending;
  const WallTime t = LocalTime(2016, 7, 7, 10, 0, 0);
  ASSERT_TRUE(log.OpenDayLog(t, true, kTitle, listChanged, pending));
  log.AddSeparator();
  EXPECT_FALSE(log.SaveDayLog(t));
  // A failing save does not create the missing folder.
  EXPECT_FALSE(fs::exists(dir_ / "missing"));

  // The next pass the same day neither clears the list nor repeats the header.
  const Lines kept = log.Lines();
  // Same day, five seconds later and not start-up: the call returns false and leaves the unsaved
  // lines in place.
  EXPECT_FALSE(log.OpenDayLog(t + std::chrono::seconds(5), false, kTitle, listChanged, pending));
  EXPECT_EQ(log.Lines(), kept);
}

TEST_F(EventLogFile, ADayFileThatCannotBeReadIsNeverReplacedAndIsContinuedOnceItReads) {
  const fs::path day = dir_ / "160707.log";
  const std::string before = "-----\nZAVI ZAR v0.50.11-2 has started from earlier\nD1 HDD1 OK, HDD2 OK, x\n";
  WriteRaw(day, before);
  EventLog log(dir_.string(), clock_);
  bool readable = false;
  // Reading fails part way, as an I/O error or missing rights make it.
  log.SetReader([&](const std::string& path, Lines& out) {
    // Until the flag is set, the reader hands back a partial list and reports failure, as a
    // truncated read would.
    if (!readable) {
      out = {"-----"};
      return false;
    }
    return EventLog::ReadLines(path, out);
  });
  bool listChanged = false;
  Lines pending;
  const WallTime t = LocalTime(2016, 7, 7, 10, 0, 0);
  // At start the unreadable file gets a header as a missing one would, but the log records that it
  // could not read the file.
  EXPECT_TRUE(log.OpenDayLog(t, true, kTitle, listChanged, pending));
  EXPECT_TRUE(log.DayFileUnreadable());
  log.AddSeparator();
  // Saving is refused while the file could not be read, so the file is never overwritten with only
  // this run's lines. An error text is kept.
  EXPECT_FALSE(log.SaveDayLog(t));
  EXPECT_FALSE(log.LastSaveError().empty());
  EXPECT_EQ(ReadRaw(day), before);
  EXPECT_FALSE(fs::exists(EventLog::TempPathFor(day.string())));
  const Lines ours = log.Lines();
  ASSERT_EQ(ours.size(), 3u);  // separator, start line, separator

  // Later passes keep trying; once the file reads, this run's lines follow
  // the file's and the save appends.
  EXPECT_FALSE(log.OpenDayLog(t + std::chrono::seconds(5), false, kTitle, listChanged, pending));
  // While the file stays unreadable, further saves keep failing and the file stays untouched.
  EXPECT_FALSE(log.SaveDayLog(t));
  EXPECT_EQ(ReadRaw(day), before);
  readable = true;
  const uint64_t generation = log.Generation();
  // Once the reader succeeds, this pass loads the file and places this run's three lines after its
  // lines. It also changes the generation counter.
  EXPECT_FALSE(log.OpenDayLog(t + std::chrono::seconds(10), false, kTitle, listChanged, pending));
  EXPECT_FALSE(log.DayFileUnreadable());
  EXPECT_NE(log.Generation(), generation);  // a viewer refills
  // The save then appends this run's lines after the file's original bytes.
  EXPECT_TRUE(log.SaveDayLog(t));
  std::string after = before;
  for (const auto& l : ours) after += l + "\n";
  EXPECT_EQ(ReadRaw(day), after);
}

TEST_F(EventLogFile, ReadingStopsAtNothingButTheEndOfTheFile) {
  // A folder where a file is expected reads as an error, not as empty.
  fs::create_directory(dir_ / "160707.log");
  Lines out{"stale"};
  EXPECT_FALSE(EventLog::ReadLines((dir_ / "160707.log").string(), out));
  WriteRaw(dir_ / "a.log", "one\r\ntwo\nthree");
  // An unterminated last line and CRLF line ends are both accepted.
  ASSERT_TRUE(EventLog::ReadLines((dir_ / "a.log").string(), out));
  EXPECT_EQ(out, (Lines{"one", "two", "three"}));
}

// --- appending -------------------------------------------------------------

// A second name for the file `p` as it is now.  While the file is written
// in place the second name reads the same as the first; a file renamed over
// `p` leaves the old one behind it.
fs::path SecondName(const fs::path& p) {
  // Any link left by an earlier loop pass is removed first, because create_hard_link throws when
  // the target already exists.
  const fs::path second = p.string() + ".second";
  std::error_code ec;
  fs::remove(second, ec);
  fs::create_hard_link(p, second);
  return second;
}

TEST_F(EventLogFile, PassesAppendTheirLinesToTheSameFile) {
  const fs::path day = dir_ / "160707.log";
  WriteRaw(day, "one\ntwo\n");
  const fs::path second = SecondName(day);
  EventLog log(dir_.string(), clock_);
  bool listChanged = false;
  Lines pending;
  const WallTime t = LocalTime(2016, 7, 7, 10, 0, 0);
  ASSERT_FALSE(log.OpenDayLog(t, false, kTitle, listChanged, pending));
  log.AddSeparator();
  // The first save appends the separator after the two existing lines.
  ASSERT_TRUE(log.SaveDayLog(t));
  log.AddLbaLine(7);
  log.AddLbaLine(8);
  ASSERT_TRUE(log.SaveDayLog(t));
  ASSERT_TRUE(log.SaveDayLog(t));  // nothing new: nothing written
  EXPECT_EQ(ReadRaw(day), "one\ntwo\n" + EventLog::Separator() + "\n  LBA: 7\n  LBA: 8\n");
  EXPECT_EQ(ReadRaw(second), ReadRaw(day));  // appended in place, never renamed over
  // Appends go straight to the day's file, so no temporary file is left.
  EXPECT_FALSE(fs::exists(EventLog::TempPathFor(day.string())));
}

// A file that is not exactly "\n"-ended lines, or that changed behind the
// log's back, is written whole from the list once; appends follow.
TEST_F(EventLogFile, AFileNotInTheListsFormIsRewrittenWholeOnce) {
  // For each case the file is loaded, optionally changed or removed, then saved twice. The first
  // save must write the whole list and the second must only append.
  const struct {
    const char* name;
    std::string before;  // the file as found
    std::string change;  // written over it after the load; "" none
    std::string saved;   // the file after the first save
  } cases[] = {
      {"crlf", "one\r\ntwo\r\n", "", "one\ntwo\n"},
      {"no last line end", "one\ntwo", "", "one\ntwo\n"},
      {"changed after loading", "one\n", "someone else's\n", "one\n"},
      {"removed after loading", "one\n", "-", "one\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path day = dir_ / "160707.log";
    WriteRaw(day, c.before);
    EventLog log(dir_.string(), clock_);
    bool listChanged = false;
    Lines pending;
    const WallTime t = LocalTime(2016, 7, 7, 10, 0, 0);
    ASSERT_FALSE(log.OpenDayLog(t, false, kTitle, listChanged, pending));
    // "-" removes the file after loading. Any other non-empty change overwrites it, so the file no
    // longer matches what was loaded.
    if (c.change == "-")
      fs::remove(day);
    else if (!c.change.empty())
      WriteRaw(day, c.change);
    log.AddLbaLine(1);
    // The first save writes the whole list: CRLF becomes LF, the last line gains its end, another
    // writer's text is replaced by the loaded lines, and a removed file is recreated.
    ASSERT_TRUE(log.SaveDayLog(t));
    EXPECT_EQ(ReadRaw(day), c.saved + "  LBA: 1\n");
    // The second name is taken after the first save, so that the next save can be checked to
    // append in place.
    const fs::path second = SecondName(day);
    log.AddLbaLine(2);
    ASSERT_TRUE(log.SaveDayLog(t));
    EXPECT_EQ(ReadRaw(day), c.saved + "  LBA: 1\n  LBA: 2\n");
    // The link still matches, so the second save appended rather than renaming a new file over the
    // old one.
    EXPECT_EQ(ReadRaw(second), ReadRaw(day));
    // Both names are removed so the next case starts from its own file.
    fs::remove(day);
    fs::remove(second);
  }
}

// A crash during an append leaves its journal; the next start puts the
// day's file back whole from it, and leaves alone what it cannot vouch for.
TEST_F(EventLogFile, TheJournalOfAnAppendKilledPartWayRepairsTheDayAtStart) {
  const std::string kept = "a\nb\n";
  // A header, then the lines being appended. Its two numbers match the 4 bytes of "a\nb\n" already
  // kept and the 4 bytes of "c\nd\n".
  const std::string journal = "zavizar-append 4 4\nc\nd\n";
  const std::string whole = "a\nb\nc\nd\n";
  // Each case stops at a different point. A good journal restores kept plus its lines over a torn
  // or zero-filled tail and leaves a longer file alone. A torn journal, a bad or negative header,
  // a file shorter than the kept length, or a journal with no header leaves the day's file as
  // found. The zeros case passes length 7 because its literal holds nulls.
  const struct {
    const char* name;
    std::string day;      // the day's file after the crash
    std::string journal;  // the journal beside it
    std::string after;    // the day's file after the start
  } cases[] = {
      {"torn in a line", "a\nb\nc", journal, whole},
      {"torn after a line", "a\nb\nc\n", journal, whole},
      {"zeros where the lines were to be", std::string("a\nb\n\0\0\0", 7), journal, whole},
      {"nothing appended yet", kept, journal, whole},
      {"append finished, later ones too", whole + "e\n", journal, whole + "e\n"},
      {"journal torn: the append never began", kept, "zavizar-append 4 4\nc", kept},
      {"journal with a bad header", kept, "zavizar-append 4 x\nc\nd\n", kept},
      {"journal with a negative length", kept, "zavizar-append 4 -4\nc\nd\n", kept},
      {"day's file shorter than the journal says", "a\n", journal, "a\n"},
      {"half a rewrite", kept, "a\nb\nc\n", kept},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRaw(dir_ / "160707.log", c.day);
    WriteRaw(dir_ / "160707.log.tmp", c.journal);
    EventLog log(dir_.string(), clock_);
    // The journal is always counted and removed, whether it was applied or not.
    EXPECT_EQ(log.RemoveStaleTemps(), 1);
    EXPECT_EQ(ReadRaw(dir_ / "160707.log"), c.after);
    EXPECT_FALSE(fs::exists(dir_ / "160707.log.tmp"));
  }
  // A journal without its day's file is removed as well.
  fs::remove(dir_ / "160707.log");
  // With no day's file to repair, the journal is still removed and no day's file is made from it.
  WriteRaw(dir_ / "160707.log.tmp", journal);
  EventLog log(dir_.string(), clock_);
  EXPECT_EQ(log.RemoveStaleTemps(), 1);
  EXPECT_FALSE(fs::exists(dir_ / "160707.log"));
}

TEST_F(EventLogFile, TemporaryFilesOfKilledSavesAreRemovedAtStart) {
  // Only names of six digits plus .log.tmp count as the log's temporary files, so two are removed
  // here. The notes and 16070a files are left.
  WriteRaw(dir_ / "160706.log.tmp", "half a day");
  WriteRaw(dir_ / "160707.log.tmp", "half");
  WriteRaw(dir_ / "160707.log", "kept\n");
  WriteRaw(dir_ / "notes.log.tmp", "not ours");
  WriteRaw(dir_ / "16070a.log.tmp", "not ours");
  EventLog log(dir_.string(), clock_);
  EXPECT_EQ(log.RemoveStaleTemps(), 2);
  EXPECT_FALSE(fs::exists(dir_ / "160706.log.tmp"));
  EXPECT_FALSE(fs::exists(dir_ / "160707.log.tmp"));
  // Removing a temporary file without a journal header does not touch the day's file beside it.
  EXPECT_EQ(ReadRaw(dir_ / "160707.log"), "kept\n");
  EXPECT_TRUE(fs::exists(dir_ / "notes.log.tmp"));
  EXPECT_TRUE(fs::exists(dir_ / "16070a.log.tmp"));
}

TEST_F(EventLogFile, FolderWritableTellsWhyNot) {
  std::string why;
  // The probe of a writable folder passes and leaves the folder empty.
  EXPECT_TRUE(EventLog(dir_.string(), clock_).FolderWritable(&why));
  EXPECT_TRUE(fs::is_empty(dir_));  // the probe leaves nothing behind
  EXPECT_FALSE(EventLog((dir_ / "missing").string(), clock_).FolderWritable(&why));
  // For a missing folder the reason given is the system's error text.
  EXPECT_EQ(why, "No such file or directory");
}

// --- the device block ------------------------------------------------------

TEST_F(EventLogFile, DeviceBlockHeaderAndMembersInOrder) {
  EventLog log(dir_.string(), clock_);
  MemberData d1 = kDisk1;
  d1.state = 0x01;  // busy, still present
  // The 01 at the end of HDD1's status line is its raw state in hex. HDD2 keeps state 00.
  const EnclosureStatus st = MakeStatus(d1, kDisk2, 0x22, 0x01, 0x21);
  log.WriteDeviceBlock(1, st, MakeInfo());
  // The four header lines come before the members. Capacity in GB: 1953525168 sectors divided by
  // 2097152 is 931.5, shown as 931, and 3907029168 likewise gives 1863.
  EXPECT_EQ(log.Lines(), (Lines{
                             "Device2 information :",
                             "Model# ZAVI RAID-2BAY",
                             "Mirroring(RAID1), F/W Rev. 160707.1",
                             "Configured Capacity : 931 GB(1953525168 Sectors)",
                             "  HDD1 is present.(SATA3G)01",
                             "    Model no.: WDC WD10EZEX-08WN4A0",
                             "    Serial no.: \"WD-WCC6Y0KXT7ZA1234 \"",
                             "    Capacity : 931 GB(1953525168 Sectors)",
                             "  HDD2 is present.(SATA6G)00",
                             "    Model no.: ST2000DM008-2FR102",
                             "    Serial no.: \"ZFL0ABCD            \"",
                             "    Capacity : 1863 GB(3907029168 Sectors)",
                         }));
}

struct MemberCase {
  const char* name;
  int member;      // the member under test; the other is left out (flags 0)
  uint8_t flags;   // memberFlags
  uint8_t state;   // its raw state
  uint8_t busy;    // busyFlags
  uint8_t speeds;  // sataSpeeds
  bool heldData;   // the record carries model, serial and capacity
  Lines expected;
};

// Member detail lines in the device block are indented four blanks; the event-line details below
// use two.
const std::string kD1Serial = "    Serial no.: \"WD-WCC6Y0KXT7ZA1234 \"";
const std::string kD1Capacity = "    Capacity : 931 GB(1953525168 Sectors)";
const std::string kD2Serial = "    Serial no.: \"ZFL0ABCD            \"";
const std::string kD2Capacity = "    Capacity : 1863 GB(3907029168 Sectors)";

// Parameterized over MemberCase; each case's name becomes the test name.
class DeviceBlockMember : public ::testing::TestWithParam<MemberCase> {};

TEST_P(DeviceBlockMember, Lines) {
  const MemberCase& c = GetParam();
  MemberData d1 = kDisk1, d2 = kDisk2;
  // Only the member under test is changed. The other keeps its sample data but gets no lines,
  // because its flag bits are 0 in every case.
  MemberData& m = c.member == 0 ? d1 : d2;
  m.state = c.state;
  // A member never seen is blanked entirely, so only its status line is expected.
  if (!c.heldData) m = MemberData{"", "", 0, c.state};
  const EnclosureStatus st = MakeStatus(d1, d2, c.flags, c.busy, c.speeds);

  ManualClock clock;
  // These logs only build lines in memory and never save, so no folder is given.
  EventLog log("", clock);
  log.WriteDeviceBlock(0, st, MakeInfo());
  ASSERT_GE(log.Lines().size(), 4u);
  // The first four lines are the header, as in DeviceBlockHeaderAndMembersInOrder; the rest belong
  // to the members.
  const Lines members(log.Lines().begin() + 4, log.Lines().end());
  EXPECT_EQ(members, c.expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    EventLog, DeviceBlockMember,
    ::testing::Values(
        //         name                   member flags state busy speeds heldData expected
        MemberCase{"Hdd1PresentAt3G",      0, 0x02, 0x00, 0x00, 0x01, true,
                   {"  HDD1 is present.(SATA3G)00", "    Model no.: WDC WD10EZEX-08WN4A0",
                    kD1Serial, kD1Capacity}},
        MemberCase{"Hdd2PresentAt1_5G",    1, 0x20, 0x00, 0x00, 0x00, true,
                   {"  HDD2 is present.(SATA1.5G)00", "    Model no.: ST2000DM008-2FR102",
                    kD2Serial, kD2Capacity}},
        MemberCase{"Hdd1AbsentNeverSeen",  0, 0x04, 0x05, 0x00, 0x21, false,
                   {"  HDD1 is absent. 05"}},
        MemberCase{"Hdd2AbsentNeverSeen",  1, 0x40, 0x07, 0x00, 0x21, false,
                   {"  HDD2 is absent. 07"}},
        MemberCase{"Hdd1AbsentSeenBefore", 0, 0x04, 0xAB, 0x00, 0x21, true,
                   {"  HDD1 is absent. AB", "    Model no.:WDC WD10EZEX-08WN4A0",
                    kD1Serial, kD1Capacity}},
        MemberCase{"Hdd2AbsentSeenBefore", 1, 0x40, 0x05, 0x00, 0x21, true,
                   {"  HDD2 is absent. 05", "    Model no.: ST2000DM008-2FR102",
                    kD2Serial, kD2Capacity}},
        MemberCase{"Hdd1FailedMatchedSsd", 0, 0x08, 0x09, 0x90, 0x21, true,
                   {"  HDD1 was failed, Matched SSD, Reboot.09",
                    "    Model no.: WDC WD10EZEX-08WN4A0", kD1Serial, kD1Capacity}},
        MemberCase{"Hdd1FailedTooSmall",   0, 0x08, 0x09, 0x80, 0x21, true,
                   {"  HDD1 was failed, Capacity too small.09",
                    "    Model no.: WDC WD10EZEX-08WN4A0", kD1Serial, kD1Capacity}},
        MemberCase{"Hdd2FailedUnmatched",  1, 0x80, 0x09, 0x00, 0x21, true,
                   {"  HDD2 was failed, Unmatched SSD.09",
                    "    Model no.: ST2000DM008-2FR102", kD2Serial, kD2Capacity}},
        MemberCase{"Hdd2FailedTooSmall",   1, 0x80, 0x09, 0x80, 0x21, true,
                   {"  HDD2 was failed, Capacity too small.09",
                    "    Model no.: ST2000DM008-2FR102", kD2Serial, kD2Capacity}},
        MemberCase{"Hdd1Inserted",         0, 0x01, 0x06, 0x00, 0x21, true,
                   {"HDD1 was inserted.06"}},
        MemberCase{"Hdd2Inserted",         1, 0x10, 0x06, 0x00, 0x21, true,
                   {"HDD2 was inserted.06"}},
        MemberCase{"AbsentWinsOverPresent", 0, 0x06, 0x05, 0x00, 0x21, false,
                   {"  HDD1 is absent. 05"}},
        MemberCase{"NoFlagsNoLines",       1, 0x00, 0x00, 0x00, 0x21, true, {}}),
    [](const ::testing::TestParamInfo<MemberCase>& i) { return std::string(i.param.name); });
// clang-format on

TEST(EventLogRecords, ZeroFilledSerialCountsAsNeverSeen) {
  // 0x04 marks HDD1 absent and state 0x05 gives the "05" at the line's end.
  EnclosureStatus st = MakeStatus(kDisk1, kDisk2, 0x04);
  st.bytes[30] = 0x05;
  std::fill(st.bytes.begin() + 58, st.bytes.begin() + 78, 0);  // the record as at program start
  ManualClock clock;
  EventLog log("", clock);
  log.WriteDeviceBlock(0, st, MakeInfo());
  // With the serial zeroed, the absent member prints no detail lines, even though its model and
  // capacity are still set.
  EXPECT_EQ(Lines(log.Lines().begin() + 4, log.Lines().end()), Lines{"  HDD1 is absent. 05"});
}

// --- event lines -------------------------------------------------------------

struct EventCase {
  const char* name;
  LogEvent event;
  int position;
  int member;
  Lines expected;  // "TS" is the pass's timestamp
};

class EventLines : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventLines, Lines) {
  const EventCase& c = GetParam();
  MemberData d1 = kDisk1, d2 = kDisk2;
  // Raw states 00 and 1C are what the expected lines end with before the timestamp.
  d1.state = 0x00;
  d2.state = 0x1C;
  // 0x22 makes both members present, and percent 42 feeds the progress cases.
  const EnclosureStatus st = MakeStatus(d1, d2, 0x22, 0, 0x21, 42);
  ManualClock clock;
  EventLog log("", clock);
  // Position sets the D1/D2 prefix and member sets the HDD number; the cases vary them
  // independently.
  log.AddEventLine(c.event, c.position, c.member, st, "TS");
  EXPECT_EQ(log.Lines(), c.expected);
}

// Event details are indented two blanks, not the device block's four.
const Lines kD1Detail{"  Model no.: WDC WD10EZEX-08WN4A0", "  Serial no.: \"WD-WCC6Y0KXT7ZA1234 \"",
                      "  Capacity : 931 GB(1953525168 Sectors)"};
const Lines kD2Detail{"  Model no.: ST2000DM008-2FR102", "  Serial no.: \"ZFL0ABCD            \"",
                      "  Capacity : 1863 GB(3907029168 Sectors)"};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    EventLog, EventLines,
    ::testing::Values(
        EventCase{"Hdd1Removed", LogEvent::MemberRemoved, 0, 0, {"D1 HDD1 was removed, 00TS"}},
        EventCase{"Hdd2Removed", LogEvent::MemberRemoved, 1, 1, {"D2 HDD2 was removed, 1CTS"}},
        EventCase{"Hdd1Initialized", LogEvent::MemberInitialized, 0, 0,
                  Concat({"D1 HDD1 was initialized (SATA3G), 00TS"}, kD1Detail)},
        EventCase{"Hdd2Initialized", LogEvent::MemberInitialized, 0, 1,
                  Concat({"D1 HDD2 was initialized, (SATA6G), 1CTS"}, kD2Detail)},
        EventCase{"Hdd1Failed", LogEvent::MemberFailed, 1, 0,
                  Concat({"D2 HDD1 was failed, Capacity too small.00TS"}, kD1Detail)},
        EventCase{"Hdd2Failed", LogEvent::MemberFailed, 0, 1,
                  Concat({"D1 HDD2 was failed, Capacity too small.1CTS"}, kD2Detail)},
        EventCase{"Hdd1Inserted", LogEvent::MemberInserted, 0, 0, {"D1 HDD1 was inserted, 00TS"}},
        EventCase{"Hdd2Inserted", LogEvent::MemberInserted, 0, 1, {"D1 HDD2 was inserted, 1CTS"}},
        EventCase{"Hdd1ScanStep", LogEvent::ProgressScan, 0, 0, {"D1 HDD1 Scan 42%, TS"}},
        EventCase{"Hdd2ScanStep", LogEvent::ProgressScan, 1, 1, {"D2 HDD2 Scan 42%, TS"}},
        EventCase{"Hdd1RebuildStep", LogEvent::ProgressRebuild, 0, 0, {"D1 HDD2 --> HDD1 42%, TS"}},
        EventCase{"Hdd2RebuildStep", LogEvent::ProgressRebuild, 0, 1, {"D1 HDD1 --> HDD2 42%, TS"}},
        EventCase{"Hdd1ScanAborted", LogEvent::ScanAborted, 0, 0, {"D1 HDD1 Scan User Abort, TS"}},
        EventCase{"Hdd2ScanAborted", LogEvent::ScanAborted, 0, 1, {"D1 HDD2 Scan User Abort, TS"}},
        EventCase{"Hdd1ScanDone", LogEvent::TaskDoneScan, 0, 0, {"D1 HDD1 Scan Done, TS"}},
        EventCase{"Hdd2ScanDone", LogEvent::TaskDoneScan, 1, 1, {"D2 HDD2 Scan Done, TS"}},
        EventCase{"Hdd1RebuildDone", LogEvent::TaskDoneRebuild, 0, 0,
                  {"D1 HDD2 --> HDD1 Done, TS"}},
        EventCase{"Hdd2RebuildDone", LogEvent::TaskDoneRebuild, 0, 1,
                  {"D1 HDD1 --> HDD2 Done, TS"}},
        EventCase{"BothOk", LogEvent::BothMembersOk, 1, 0, {"D2 HDD1 OK, HDD2 OK, TS"}},
        EventCase{"Hdd1BadSector", LogEvent::BadSectorsFound, 0, 0,
                  {"D1 HDD1 Bad Sector was found. TS"}},
        EventCase{"Hdd2BadSector", LogEvent::BadSectorsFound, 0, 1,
                  {"D1 HDD2 Bad Sector was found. TS"}}),
    [](const ::testing::TestParamInfo<EventCase>& i) { return std::string(i.param.name); });
// clang-format on

TEST(EventLogLines, LbaLinesAndDeviceNotices) {
  ManualClock clock;
  EventLog log("", clock);
  log.AddLbaLine(0);
  // The largest 32-bit value prints in full, without sign or wrap.
  log.AddLbaLine(4294967295u);
  EXPECT_EQ(log.Lines(), (Lines{"  LBA: 0", "  LBA: 4294967295"}));
  EXPECT_EQ(EventLog::DeviceFoundLine(0), "D1 New Device was found.");
  EXPECT_EQ(EventLog::DeviceRemovedLine(1), "D2 Device was removed.");
  EXPECT_EQ(EventLog::DeviceChangedLine(), "    Device had changed.");
}

// A line break or other control character in a device's model or serial
// number never splits a log line or makes one up: it is written as a blank.
TEST(EventLogLines, ControlCharactersFromTheDeviceBecomeBlanks) {
  ManualClock clock;
  EventLog log("", clock);
  // Both members share these fields, so the initialized event for HDD2 also carries them.
  const MemberData odd{"WDC\r\nD1 HDD1 OK,\t", "S\nN\x7f", 1953525168, 0};
  const EnclosureStatus st = MakeStatus(odd, odd, 0x22);
  ControllerInfo info = MakeInfo();
  ToAta(info.bytes.data() + 54, 40, "ZAVI\nRAID");
  log.WriteDeviceBlock(0, st, info);
  log.AddEventLine(LogEvent::MemberInitialized, 0, 1, st, "ts");
  // All lines are joined with "|" so a check can see exactly where a line ends.
  const std::string all = [&] {
    std::string s;
    for (const auto& l : log.Lines()) s += l + "|";
    return s;
  }();
  for (const auto& l : log.Lines())
    EXPECT_EQ(l.find_first_of("\r\n\t\x7f"), std::string::npos) << l;
  EXPECT_NE(all.find("Model# ZAVI RAID|"), std::string::npos) << all;
  // "\r\n" becomes two blanks, and the trailing tab survives as one blank at the end of the line.
  EXPECT_NE(all.find("  Model no.: WDC  D1 HDD1 OK, |"), std::string::npos) << all;
  // 'S', a blank, 'N', a blank for the DEL, then 16 padding blanks fill the 20-byte serial.
  EXPECT_NE(all.find("  Serial no.: \"S N " + std::string(16, ' ') + "\"|"), std::string::npos) << all;
}

TEST(EventLogLines, PercentIsPrintedInDecimal) {
  ManualClock clock;
  EventLog log("", clock);
  // Percent values, including 0 and 100, print in decimal without padding. The empty timestamp
  // leaves each line ending after ", ".
  for (uint8_t pct : {0, 7, 99, 100}) {
    const EnclosureStatus st = MakeStatus(kDisk1, kDisk2, 0x22, 0x01, 0x21, pct);
    log.AddEventLine(LogEvent::ProgressRebuild, 0, 0, st, "");
  }
  EXPECT_EQ(log.Lines(), (Lines{"D1 HDD2 --> HDD1 0%, ", "D1 HDD2 --> HDD1 7%, ",
                                "D1 HDD2 --> HDD1 99%, ", "D1 HDD2 --> HDD1 100%, "}));
}

}  // namespace
}  // namespace zz
