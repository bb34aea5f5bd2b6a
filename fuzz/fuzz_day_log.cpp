// The day-log reader and the start-up repair of a killed append: any day file
// and any journal beside it load, the repair leaves no journal behind, and a
// save after a load reads back as the list.
//
// Input: a 16-bit length of the day file's part, the day file, the journal.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/clock.h"
#include "fuzz_input.h"
#include "monitor/event_log.h"

using namespace zz;
namespace fs = std::filesystem;

namespace {

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint16_t dayLength = in.Word();
  const std::string day = in.Text(dayLength);
  const std::string journal = in.Rest();

  const std::string folder = fuzz::ScratchFolder();
  ManualClock clock;
  EventLog log(folder, clock);
  const WallTime now = std::chrono::system_clock::from_time_t(1467900000);  // one fixed day
  const std::string path = log.DayPath(now);
  Write(path, day);
  if (!journal.empty()) Write(EventLog::TempPathFor(path), journal);

  std::vector<std::string> lines;
  if (!EventLog::ReadLines(path, lines)) __builtin_trap();
  log.RemoveStaleTemps();
  if (fs::exists(EventLog::TempPathFor(path))) __builtin_trap();

  bool listChanged = false;
  std::vector<std::string> pending;
  log.OpenDayLog(now, false, "fuzz", listChanged, pending);
  log.AddSeparator();
  if (!log.SaveDayLog(now)) __builtin_trap();
  log.AddLbaLine(1);
  if (!log.SaveDayLog(now)) __builtin_trap();
  std::vector<std::string> saved;
  if (!EventLog::ReadLines(path, saved) || saved.size() != log.Lines().size()) __builtin_trap();
  for (size_t i = 0; i < saved.size(); ++i) {
    // A line that ended in more than one CR reads back with one fewer.
    std::string l = log.Lines()[i];
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (saved[i] != l && saved[i] != log.Lines()[i]) __builtin_trap();
  }
  std::error_code ec;
  fs::remove(path, ec);
  return 0;
}
