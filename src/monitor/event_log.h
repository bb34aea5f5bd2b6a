// The day's event log: an in-memory list of lines and the file
// "<folder>/yymmdd.log" it is saved to after every event pass that added a
// line.  A pass appends only the lines it added: they go first, with the
// file's size before them, into the journal "yymmdd.log.tmp" beside it
// (synced), then onto the end of the day's file (synced), and the journal is
// removed.  A crash part way leaves the journal, from which the next start
// puts the day's file back whole (RemoveStaleTemps); an append that fails
// (a full disk) is cut off again at once.  When the file is not known to hold
// exactly the list's first lines (a new day, a file with "\r\n" line ends,
// one changed by someone else) the whole list is written to the temporary
// file and renamed into place instead.  Either way a crash or a full disk
// never leaves half a day's log behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/clock.h"
#include "device/records.h"

namespace zz {

enum class LogEvent {
  MemberRemoved,
  MemberInitialized,
  MemberFailed,
  MemberInserted,
  ProgressScan,      // member = the member being scanned
  ProgressRebuild,   // member = the member being rebuilt
  ScanAborted,       // member = the member that was scanned
  TaskDoneScan,      // member = the member that was scanned
  TaskDoneRebuild,   // member = the member that was rebuilt
  BothMembersOk,
  BadSectorsFound,   // member = the member named in the line
};

using WallTime = std::chrono::system_clock::time_point;

class EventLog {
 public:
  // `folder` ends without a separator; the day's file is folder + "/yymmdd.log".
  EventLog(std::string folder, Clock& clock);

  // The "c" timestamp: the system's short date, a blank, the system's long
  // time.  The application installs a locale-aware formatter; the default
  // is "yyyy-MM-dd HH:mm:ss" in local time.
  void SetTimestampFormatter(std::function<std::string(WallTime)> f) { format_ = std::move(f); }
  std::string Timestamp(WallTime t) const;
  std::string DayPath(WallTime t) const;
  // The file a save writes before renaming it over the day's file, and the
  // journal of an append.
  static std::string TempPathFor(const std::string& dayPath);
  static std::string Separator();  // 83 hyphens
  // Reads a log file into `out`, one entry a line ("\r\n" tolerated).
  // False when the file cannot be read whole (no rights, an I/O error part
  // way); never throws.
  static bool ReadLines(const std::string& path, std::vector<std::string>& out);
  // Replaces the file reader (tests stand in for a disk that fails reads).
  using Reader = std::function<bool(const std::string& path, std::vector<std::string>& out)>;
  void SetReader(Reader reader) { reader_ = std::move(reader); }

  // Start-up housekeeping: removes the temporary files ("yymmdd.log.tmp")
  // that saves killed part way left in the folder.  Returns how many.  The
  // journal of an append killed part way first puts its day's file back
  // whole: a torn end is cut off and the journal's lines written again.
  int RemoveStaleTemps();
  // Replays one append journal onto its day's file (see above); false when
  // `journalPath` is no complete journal or the day's file does not fit it,
  // which is then left alone.
  static bool ReplayJournal(const std::string& journalPath, const std::string& dayPath);
  // Whether a file can be created in the folder; otherwise *why says why.
  bool FolderWritable(std::string* why) const;

  // Called at the start of every event pass; returns whether a header is due.
  // On the first pass and whenever the date has changed:
  //   - the day's file exists: the list is loaded from it;
  //   - it does not: the list is cleared and, unless at start-up, a
  //     separator added; a header is due.
  // Later passes of the same day keep the list as it is, even when its file
  // could not be written.  A day's file that exists but cannot be read whole
  // is never replaced: the list then holds this run's lines only, saves
  // leave the file alone, and every later pass tries again; once it reads,
  // its lines go before this run's and saving appends to it as usual.  Then, on every pass:
  //   - at start-up: a separator and "<title> has started from <ts>"; due
  //     (`title` includes the version: "ZAVI ZAR v0.50.11-2");
  //   - else when listChanged: a separator, each pending line + ts; the
  //     pending lines are emptied, listChanged cleared; due.
  bool OpenDayLog(WallTime now, bool startupPending, const std::string& title, bool& listChanged,
                  std::vector<std::string>& pendingDeviceLines);

  // The device block of the enclosure at list position `position` (0-based).
  void WriteDeviceBlock(int position, const EnclosureStatus& st, const ControllerInfo& info);
  // One event line (with its detail lines) for enclosure `position` and
  // member `member` (0 HDD1, 1 HDD2); `ts` is the pass's timestamp.
  void AddEventLine(LogEvent e, int position, int member, const EnclosureStatus& st,
                    const std::string& ts);
  // "  LBA: <lba>" under a bad-sector line.
  void AddLbaLine(uint32_t lba);
  void AddSeparator();

  // Notices kept for the next pass (no timestamp yet).
  static std::string DeviceFoundLine(int position);    // 0-based position in the new list
  static std::string DeviceRemovedLine(int position);  // 0-based position in the old list
  static std::string DeviceChangedLine();

  // Saves the list to the file of the day it belongs to (the day of the last
  // OpenDayLog, else that of `now`): appends the lines added since the last
  // save, or writes the whole list when the file's content is not known.
  // False when it could not be written; the old file is then left as it was
  // and the next save writes the lines again.  The folder is not created.
  bool SaveDayLog(WallTime now);
  // Why the last save failed ("" after a successful one).
  const std::string& LastSaveError() const { return saveError_; }
  // The day's file exists but could not be read whole (so it is not saved).
  bool DayFileUnreadable() const { return unreadable_; }

  const std::vector<std::string>& Lines() const { return lines_; }
  // Called with every line this run adds to the list (never with lines
  // loaded from the day's file): the headless monitor echoes event lines
  // and runs its hooks from here.
  std::function<void(const std::string& line)> lineAdded;
  // Changes whenever the list is started anew (a new day, or loaded from its
  // file), so a viewer can tell a new day's list from more lines of the old.
  uint64_t Generation() const { return generation_; }
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
  Clock& clock_;
  std::function<std::string(WallTime)> format_;
  std::vector<std::string> lines_;
  uint64_t generation_ = 0;
  std::string day_;  // path of the day's file the list belongs to; empty before the first pass
  Reader reader_;
  bool unreadable_ = false;
  std::string saveError_;
  // The day's file as the last load or save left it: it holds exactly the
  // first savedLines_ lines of the list, "\n"-ended, savedBytes_ bytes.
  // savedBytes_ < 0: not known, the next save writes the whole list.
  size_t savedLines_ = 0;
  int64_t savedBytes_ = -1;

  // Sets the two above after `loaded` was read from `path`.
  void NoteLoaded(const std::string& path, const std::vector<std::string>& loaded);
  bool AppendNewLines(const std::string& path, bool& fallBack);
  bool WriteWholeList(const std::string& path);

  // While the day's file is unreadable: tries to read it again and, when it
  // reads, puts its lines before the list's.
  void RetryUnreadableDay();

  void AppendMemberBlock(int member, const EnclosureStatus& st);
  void Append(std::string line);
};

}  // namespace zz
