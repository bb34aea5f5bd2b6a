// CPU time per knock command and the device reads it issues, against the
// controller emulator on the simulated bus.
//
// The program and the emulator run in the same thread, so the time of a
// command (BM_<command>) is theirs together.  To tell them apart, the exact
// transport calls one command makes are recorded once and then replayed
// with nothing of the program in front:
//   BM_<command>_ReplayBus:      through a simulated bus into a fresh
//                                emulator (everything below the transport
//                                contract),
//   BM_<command>_ReplayEmulator: straight into a fresh emulator.
// The program's own share is BM_<command> minus BM_<command>_ReplayBus.
// Before timing, a replay is checked to reproduce every answer the
// recording saw, byte for byte; a replay that does not is reported as an
// error instead of a time.
//
// Counters: reads/command as sent, and floor/command, the fewest reads the
// knock protocol allows for the same command bytes: every LBA of the knock
// sequence, a separator read before each LBA equal to the one before it
// (the first compared with 0), and one reply poll (a separator read and the
// reply sector) answered at once.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controller_emulator.h"
#include "device/knock.h"
#include "sim_bus.h"
#include "transport_decorators.h"

using namespace zz;
using zz::bench::RecordingTransport;
using zz::bench::TransportCall;

namespace {

constexpr std::array<uint8_t, 4> kQueryHeader = {0x00, 0x04, 0xEF, 0xFF};
constexpr std::array<uint8_t, 4> kDataHeader = {0x01, 0x05, 0xEF, 0xFF};

// The fewest reads one command can cost on the wire (see the top).
uint64_t FloorReads(const std::array<uint8_t, 4>& header, const std::array<uint8_t, 4>& command,
                    const uint8_t* payload) {
  const auto lbas = KnockSequence(BuildKnockPacket(header, command, payload));
  uint64_t reads = lbas.size();
  uint32_t previous = 0;
  for (uint32_t lba : lbas) {
    if (lba == previous) ++reads;
    previous = lba;
  }
  return reads + 2;
}

// A channel on a simulated bus with one emulated controller at drive 0,
// optionally with a recorder between them.
struct Rig {
  sim::SimBus bus;
  ManualClock clock;
  std::shared_ptr<sim::ControllerEmulator> emu = std::make_shared<sim::ControllerEmulator>();
  RecordingTransport recorder{bus};
  KnockChannel channel;
  DriveHandle handle = kInvalidHandle;  // for the commands that take one
  explicit Rig(bool record = false) : channel(record ? static_cast<Transport&>(recorder) : bus, clock) {
    bus.Plug(0, emu, false);
    channel.SetTargetDrive([] { return uint8_t{0}; });
    handle = bus.OpenDrive(0);
  }
  ~Rig() { bus.CloseDrive(handle); }
};

struct CommandCase {
  std::string name;
  std::function<void(Rig&)> run;  // one iteration: the command(s)
  uint64_t floor;                 // fewest reads of one iteration
  int commands;                   // knock commands per iteration
};

std::vector<CommandCase> Cases() {
  static uint8_t spiData[128];
  for (int i = 0; i < 128; ++i) spiData[i] = static_cast<uint8_t>(i);
  uint8_t ataPayload[kBlockSize] = {};
  const auto frame = AtaCommandFrame(0xD0);
  std::memcpy(ataPayload, frame.data(), frame.size());
  uint64_t smartFloor = FloorReads(kDataHeader, {kOpDiskAta, 0xD0, 0, 0}, ataPayload);
  for (uint8_t c = 1; c <= 4; ++c) smartFloor += FloorReads(kQueryHeader, {kOpDiskAtaChunk, 0xD0, 0, c}, nullptr);

  return {
      {"QueryStatus",
       [](Rig& r) {
         uint8_t reply[512];
         benchmark::DoNotOptimize(r.channel.QueryStatus(reply));
       },
       FloorReads(kQueryHeader, {kOpStatus, 0xCF, 0xDF, 0xEF}, nullptr), 1},
      {"WriteSpiBlock",
       [](Rig& r) { benchmark::DoNotOptimize(r.channel.WriteSpiBlock(r.handle, 0, spiData)); },
       FloorReads(kDataHeader, {kOpWriteSpi, 0x01, 0x00, 0x00}, spiData), 1},
      // One SMART page: the ATA command and its four chunks.
      {"DiskAtaSmartPage",
       [](Rig& r) {
         uint8_t reply[512];
         r.channel.DiskAtaCommand(0xD0, 0, reply);
         for (uint8_t c = 1; c <= 4; ++c) benchmark::DoNotOptimize(r.channel.DiskAtaChunk(0xD0, 0, c, reply));
       },
       smartFloor, 5},
  };
}

void ReadCounters(benchmark::State& state, uint64_t reads, uint64_t floor, int commands) {
  state.counters["reads/command"] = benchmark::Counter(static_cast<double>(reads) / commands,
                                                       benchmark::Counter::kAvgIterations);
  state.counters["floor/command"] = static_cast<double>(floor) / commands;
}

// The program and the emulator together.
void RunTotal(benchmark::State& state, const CommandCase& c) {
  Rig r;
  r.bus.ClearCounters();
  for (auto _ : state) c.run(r);
  ReadCounters(state, r.bus.Reads(), c.floor, c.commands);
}

// The calls of one iteration, recorded after one unrecorded iteration (so
// the recording starts from the state the timed iterations see).
std::vector<TransportCall> Record(const CommandCase& c, uint64_t* emulatorCommands) {
  Rig r(true);
  c.run(r);
  const uint64_t before = r.emu->CommandsExecuted();
  r.recorder.recording = true;
  c.run(r);
  r.recorder.recording = false;
  *emulatorCommands = r.emu->CommandsExecuted() - before;
  return r.recorder.calls;
}

// What a timed replay walks through: the calls without their data (a
// write's sector is kept apart), so the replay touches no more memory than
// the program's own commands do.
struct ReplayStep {
  TransportCall::Kind kind;
  uint8_t selector;
  OpenMode mode;
  ScsiCommand command;
  const uint8_t* out;  // a write's sector, else null
};

std::vector<ReplayStep> Steps(const std::vector<TransportCall>& calls) {
  std::vector<ReplayStep> steps;
  for (const auto& c : calls)
    steps.push_back({c.kind, c.selector, c.mode, c.command,
                     c.command.direction == DataDirection::Out ? c.data.data() : nullptr});
  return steps;
}

// Replays the calls on a fresh bus.  With `recorded`, counts the answers
// that differ from the recording (the check before timing).
int ReplayBus(sim::SimBus& bus, DriveHandle standing, const std::vector<ReplayStep>& steps,
              const std::vector<TransportCall>* recorded = nullptr) {
  int differ = 0;
  DriveHandle h = standing;
  alignas(16) uint8_t buf[512];
  for (size_t i = 0; i < steps.size(); ++i) {
    const ReplayStep& step = steps[i];
    switch (step.kind) {
      case TransportCall::Open:
        h = bus.OpenDrive(step.selector, step.mode);
        break;
      case TransportCall::Close:
        bus.CloseDrive(h);
        h = standing;
        break;
      case TransportCall::Execute: {
        if (step.out) std::memcpy(buf, step.out, 512);
        const bool ok = bus.Execute(h, step.command, buf);
        if (recorded) {
          const TransportCall& call = (*recorded)[i];
          if (ok != call.ok ||
              (call.command.direction == DataDirection::In && std::memcmp(buf, call.data.data(), 512) != 0))
            ++differ;
        }
        break;
      }
    }
  }
  return differ;
}

// Replays the commands straight into the emulator (opens and closes are the
// bus's business and are left out).
int ReplayEmulator(sim::ControllerEmulator& emu, const std::vector<ReplayStep>& steps,
                   const std::vector<TransportCall>* recorded = nullptr) {
  int differ = 0;
  alignas(16) uint8_t buf[512];
  for (size_t i = 0; i < steps.size(); ++i) {
    const ReplayStep& step = steps[i];
    if (step.kind != TransportCall::Execute) continue;
    const uint32_t lba = zz::bench::CdbLba(step.command);
    sim::SimAnswer answer;
    if (step.command.cdb[0] == 0x28) {
      answer = emu.Read(lba, buf);
      if (recorded && (answer.kind != sim::SimAnswer::Good ||
                       std::memcmp(buf, (*recorded)[i].data.data(), 512) != 0))
        ++differ;
    } else if (step.command.cdb[0] == 0x2A) {
      std::memcpy(buf, step.out, 512);
      answer = emu.Write(lba, buf);
      if (recorded && answer.kind != sim::SimAnswer::Good) ++differ;
    }
  }
  return differ;
}

uint64_t ReadsIn(const std::vector<TransportCall>& calls) {
  uint64_t n = 0;
  for (const auto& c : calls) n += c.kind == TransportCall::Execute && c.command.cdb[0] == 0x28;
  return n;
}

void RunReplayBus(benchmark::State& state, const CommandCase& c) {
  uint64_t commands = 0;
  const auto calls = Record(c, &commands);
  Rig r;  // nothing of it but the bus and the emulator is used
  // The first replay stands in for the unrecorded iteration; the second
  // must reproduce the recording exactly.
  const auto steps = Steps(calls);
  ReplayBus(r.bus, r.handle, steps);
  const uint64_t before = r.emu->CommandsExecuted();
  if (ReplayBus(r.bus, r.handle, steps, &calls) != 0 || r.emu->CommandsExecuted() - before != commands) {
    state.SkipWithError("the replay does not reproduce the recorded answers");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(ReplayBus(r.bus, r.handle, steps));
  ReadCounters(state, ReadsIn(calls) * state.iterations(), c.floor, c.commands);
}

void RunReplayEmulator(benchmark::State& state, const CommandCase& c) {
  uint64_t commands = 0;
  const auto calls = Record(c, &commands);
  sim::ControllerEmulator emu;
  const auto steps = Steps(calls);
  ReplayEmulator(emu, steps);
  const uint64_t before = emu.CommandsExecuted();
  if (ReplayEmulator(emu, steps, &calls) != 0 || emu.CommandsExecuted() - before != commands) {
    state.SkipWithError("the replay does not reproduce the recorded answers");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(ReplayEmulator(emu, steps));
  ReadCounters(state, ReadsIn(calls) * state.iterations(), c.floor, c.commands);
}

}  // namespace

int main(int argc, char** argv) {
  static const auto cases = Cases();
  for (const auto& c : cases) {
    benchmark::RegisterBenchmark(("BM_" + c.name).c_str(), [&c](benchmark::State& s) { RunTotal(s, c); });
    benchmark::RegisterBenchmark(("BM_" + c.name + "_ReplayBus").c_str(),
                                 [&c](benchmark::State& s) { RunReplayBus(s, c); });
    benchmark::RegisterBenchmark(("BM_" + c.name + "_ReplayEmulator").c_str(),
                                 [&c](benchmark::State& s) { RunReplayEmulator(s, c); });
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
