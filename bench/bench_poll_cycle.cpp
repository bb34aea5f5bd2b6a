// One polling cycle of two enclosures: a whole application core on the
// simulated bus with two emulated controllers, started without its worker
// threads, the cycle served the way the request thread serves it.
//
//   BM_PollCycleTwoEnclosures:          manual clock (every pause instant):
//                                       CPU per cycle, device reads and knock
//                                       commands per cycle;
//   BM_PollCycleTwoEnclosuresRealClock: the real clock, so the cycle's own
//                                       pauses count: its wall time;
//   BM_PollCycleDemo(RealClock):        the same on the built-in demo's two
//                                       enclosures (a mirror rebuilding, so
//                                       its progress is read too), its
//                                       timeline held still.
//
// The program and the emulators share the thread: the CPU is theirs
// together (see zz_bench for the split per command).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "app/core.h"
#include "controller_emulator.h"
#include "scenario.h"
#include "sim_bus.h"

using namespace zz;

namespace {

struct CoreRig {
  QTemporaryDir dir;
  sim::SimBus bus;
  std::unique_ptr<Clock> clock;
  SystemClock idle;
  std::unique_ptr<Core> core;
  std::vector<std::shared_ptr<sim::ControllerEmulator>> emus;

  // Two quiet enclosures at drives 1 and 2, or the demo's.
  CoreRig(std::unique_ptr<Clock> c, bool demo) : clock(std::move(c)) {
    if (demo) {
      std::string error;
      auto scenario = sim::Scenario::LoadText(sim::Scenario::DemoJson(), "built-in demo", &error);
      if (scenario) {
        scenario->Install(bus);
        for (int drive : scenario->Drives()) emus.push_back(scenario->Enclosure(drive));
      }
    } else {
      for (uint8_t drive : {uint8_t{1}, uint8_t{2}}) {
        sim::ControllerModel m;
        for (int n = 0; n < 2; ++n) {
          m.members[n].model = "DISK MODEL " + std::to_string(drive) + std::to_string(n);
          m.members[n].serial = "SER" + std::to_string(drive) + std::to_string(n);
        }
        emus.push_back(std::make_shared<sim::ControllerEmulator>(m));
        bus.Plug(drive, emus.back(), false);
      }
    }
    core = std::make_unique<Core>(bus, *clock, idle, dir.path().toStdString());
    core->SetMessagePumpEnabled(false);
    // Start-up without threads: a detection pass, its publication and the
    // start-up cycle.
    core->Start(false);
    core->RunDetectionNow();
    core->DetectDebounceTick();
    Serve();
  }
  void Serve() {
    for (int i = 0; i < 8 && (core->state.pendingRequests & 0x2F); ++i) core->ServeRequest();
  }
  void Cycle() {
    core->state.pendingRequests |= kReqPoll;
    Serve();
  }
  uint64_t Commands() const {
    uint64_t n = 0;
    for (const auto& e : emus) n += e->CommandsExecuted();
    return n;
  }
};

void RunCycles(benchmark::State& state, std::unique_ptr<Clock> clock, bool demo = false) {
  CoreRig r(std::move(clock), demo);
  if (r.core->state.EnclosureCount != 2) {
    state.SkipWithError("the two enclosures were not detected");
    return;
  }
  r.Cycle();  // the first ordinary cycle after start-up
  const uint32_t pollsBefore = r.core->monitor.pollCount;
  const uint64_t commandsBefore = r.Commands();
  r.bus.ClearCounters();
  for (auto _ : state) r.Cycle();
  if (r.core->monitor.pollCount - pollsBefore != state.iterations()) {
    state.SkipWithError("a request did not run one polling cycle");
    return;
  }
  state.counters["reads/cycle"] =
      benchmark::Counter(static_cast<double>(r.bus.Reads()), benchmark::Counter::kAvgIterations);
  state.counters["commands/cycle"] =
      benchmark::Counter(static_cast<double>(r.Commands() - commandsBefore), benchmark::Counter::kAvgIterations);
}

void BM_PollCycleTwoEnclosures(benchmark::State& state) {
  RunCycles(state, std::make_unique<ManualClock>());
}
BENCHMARK(BM_PollCycleTwoEnclosures)->Unit(benchmark::kMicrosecond);

void BM_PollCycleTwoEnclosuresRealClock(benchmark::State& state) {
  RunCycles(state, std::make_unique<SystemClock>());
}
BENCHMARK(BM_PollCycleTwoEnclosuresRealClock)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_PollCycleDemo(benchmark::State& state) {
  RunCycles(state, std::make_unique<ManualClock>(), true);
}
BENCHMARK(BM_PollCycleDemo)->Unit(benchmark::kMicrosecond);

void BM_PollCycleDemoRealClock(benchmark::State& state) {
  RunCycles(state, std::make_unique<SystemClock>(), true);
}
BENCHMARK(BM_PollCycleDemoRealClock)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
