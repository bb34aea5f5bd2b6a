// CPU time the program spends per knock command, and the device reads it
// issues, against the controller emulator on the simulated bus.
#include <benchmark/benchmark.h>

#include <cstring>

#include "controller_emulator.h"
#include "device/knock.h"
#include "sim_bus.h"

using namespace zz;

namespace {

struct Rig {
  sim::SimBus bus;
  ManualClock clock;
  std::shared_ptr<sim::ControllerEmulator> emu = std::make_shared<sim::ControllerEmulator>();
  KnockChannel channel{bus, clock};
  Rig() {
    bus.Plug(0, emu, false);
    channel.SetTargetDrive([] { return uint8_t{0}; });
  }
};

void Report(benchmark::State& state, Rig& r) {
  state.counters["reads/command"] =
      benchmark::Counter(static_cast<double>(r.bus.Reads()), benchmark::Counter::kAvgIterations);
}

void BM_QueryStatus(benchmark::State& state) {
  Rig r;
  uint8_t reply[512];
  for (auto _ : state) benchmark::DoNotOptimize(r.channel.QueryStatus(reply));
  Report(state, r);
}
BENCHMARK(BM_QueryStatus);

void BM_WriteSpiBlock(benchmark::State& state) {
  Rig r;
  uint8_t data[128];
  for (int i = 0; i < 128; ++i) data[i] = static_cast<uint8_t>(i);
  DriveHandle h = r.bus.OpenDrive(0);
  for (auto _ : state) benchmark::DoNotOptimize(r.channel.WriteSpiBlock(h, 0, data));
  Report(state, r);
  r.bus.CloseDrive(h);
}
BENCHMARK(BM_WriteSpiBlock);

void BM_DiskAtaSmartPage(benchmark::State& state) {
  Rig r;
  uint8_t reply[512];
  for (auto _ : state) {
    r.channel.DiskAtaCommand(0xD0, 0, reply);
    for (uint8_t c = 1; c <= 4; ++c) benchmark::DoNotOptimize(r.channel.DiskAtaChunk(0xD0, 0, c, reply));
  }
  Report(state, r);
}
BENCHMARK(BM_DiskAtaSmartPage);

}  // namespace

BENCHMARK_MAIN();
