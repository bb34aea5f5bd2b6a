// The cost of one event pass's save against the size of the day's log the
// pass adds to: the pass adds one event line with its three detail lines
// (about 200 bytes) to a day log of 1 KB, 1 MB, 10 MB and 50 MB.  Wall time
// is what counts (the save waits for the disk); the log lives in
// $ZZ_BENCH_DIR (default: the current folder), so run it on the disk the
// data folder is on.  Also: loading the day's log at start.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "monitor/event_log.h"

using namespace zz;
namespace fs = std::filesystem;

namespace {

// A folder for the day logs, removed when done.
struct Folder {
  fs::path path;
  Folder() {
    const char* base = std::getenv("ZZ_BENCH_DIR");
    std::string tmpl = (fs::path(base ? base : ".") / "zz_bench_log_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    path = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const WallTime kNoon = [] {
  std::tm tm{};
  tm.tm_year = 116;
  tm.tm_mon = 6;
  tm.tm_mday = 7;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}();

// A day log of about `bytes` bytes made of event lines as polling writes them.
void WriteDayLog(const fs::path& file, size_t bytes) {
  std::ofstream out(file, std::ios::binary);
  const std::string line = "D1 HDD2 was removed, FF2016-07-07 09:00:00\n";
  for (size_t n = 0; n < bytes; n += line.size()) out << line;
}

EnclosureStatus Status() {
  EnclosureStatus st;
  ToAta(st.bytes.data() + 58, 20, "WD-WCC6Y0KXT7ZA1234");
  ToAta(st.bytes.data() + 256, 40, "WDC WD10EZEX-08WN4A0");
  PutLe(st.bytes.data() + 296, 6, 1953525168);
  return st;
}

void BM_EventPassSave(benchmark::State& state) {
  Folder folder;
  ManualClock clock;
  EventLog log(folder.path.string(), clock);
  WriteDayLog(log.DayPath(kNoon), static_cast<size_t>(state.range(0)));
  bool listChanged = false;
  std::vector<std::string> pending;
  log.OpenDayLog(kNoon, false, "ZAVI ZAR", listChanged, pending);
  const EnclosureStatus st = Status();
  for (auto _ : state) {
    log.OpenDayLog(kNoon, false, "ZAVI ZAR", listChanged, pending);
    log.AddEventLine(LogEvent::MemberInitialized, 0, 0, st, log.Timestamp(kNoon));
    if (!log.SaveDayLog(kNoon)) state.SkipWithError(log.LastSaveError().c_str());
  }
  state.counters["log_bytes"] = static_cast<double>(fs::file_size(log.DayPath(kNoon)));
}
BENCHMARK(BM_EventPassSave)
    ->Arg(1 << 10)->Arg(1 << 20)->Arg(10 << 20)->Arg(50 << 20)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadDayLogAtStart(benchmark::State& state) {
  Folder folder;
  ManualClock clock;
  {
    EventLog log(folder.path.string(), clock);
    WriteDayLog(log.DayPath(kNoon), static_cast<size_t>(state.range(0)));
  }
  for (auto _ : state) {
    EventLog log(folder.path.string(), clock);
    bool listChanged = false;
    std::vector<std::string> pending;
    log.OpenDayLog(kNoon, true, "ZAVI ZAR", listChanged, pending);
    benchmark::DoNotOptimize(log.Lines().data());
  }
}
BENCHMARK(BM_LoadDayLogAtStart)
    ->Arg(1 << 10)->Arg(1 << 20)->Arg(10 << 20)->Arg(50 << 20)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
