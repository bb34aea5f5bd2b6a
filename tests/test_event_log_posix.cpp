// The event log's tests that need POSIX: an append the file size limit
// (setrlimit, SIGXFSZ) stops part way.  Built on Linux only; the rest of
// the log's tests run on both platforms (test_event_log.cpp).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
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

// An append the disk refuses part way (here: the file size limit) is cut off
// again; the file stays as it was and the next save writes the lines.
TEST_F(EventLogFile, AnAppendThatFailsPartWayIsCutOff) {
  const fs::path day = dir_ / "160707.log";
  const std::string before(1000, 'x');
  WriteRaw(day, before.substr(0, 999) + "\n");
  EventLog log(dir_.string(), clock_);
  bool listChanged = false;
  Lines pending;
  const WallTime t = LocalTime(2016, 7, 7, 10, 0, 0);
  ASSERT_FALSE(log.OpenDayLog(t, false, kTitle, listChanged, pending));
  for (int i = 0; i < 10; ++i) log.AddLbaLine(1000000 + i);  // 150 bytes

  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 1100;  // room for the journal, not for the whole append
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved = log.SaveDayLog(t);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(saved);
  EXPECT_FALSE(log.LastSaveError().empty());
  EXPECT_EQ(ReadRaw(day), before.substr(0, 999) + "\n");
  EXPECT_FALSE(fs::exists(EventLog::TempPathFor(day.string())));

  ASSERT_TRUE(log.SaveDayLog(t));
  std::string after = before.substr(0, 999) + "\n";
  for (int i = 0; i < 10; ++i) after += "  LBA: " + std::to_string(1000000 + i) + "\n";
  EXPECT_EQ(ReadRaw(day), after);
}

}  // namespace
}  // namespace zz
