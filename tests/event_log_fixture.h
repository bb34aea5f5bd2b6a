// A folder of the test's own for the event log's file tests, and the small
// helpers to write and read its files.  Shared by test_event_log.cpp and the
// POSIX-only test_event_log_posix.cpp.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>

#include "device/clock.h"
#include "monitor/event_log.h"

namespace zz::testing {

inline const std::string kLogTitle = "ZAVI ZAR v0.50.11-2";

// A wall time given in local time, the way the log reads it.
inline WallTime LocalWallTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

inline std::string ReadRaw(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteRaw(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

class EventLogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh folder of the test's own: create_directory refuses one that
    // exists.  (No mkdtemp: the suite also runs on Windows.)
    std::random_device random;
    for (int i = 0; i < 100 && dir_.empty(); ++i) {
      const std::filesystem::path p =
          std::filesystem::temp_directory_path() / ("zz_event_log_" + std::to_string(random()));
      std::error_code ec;
      if (std::filesystem::create_directory(p, ec)) dir_ = p;
    }
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
  ManualClock clock_;
};

}  // namespace zz::testing
