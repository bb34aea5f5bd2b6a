// A whole firmware upgrade of a 512 KB image against the controller
// emulator on the simulated bus: time per upgrade, device reads and knock
// commands it takes, and CPU time per knock command (the emulator's share
// included: it runs in the same process).
//
// With --slow-reads, also (and only) the same upgrade on a device whose
// every read takes 0.1 ms, on the real clock, once: its wall time against
// the floor its read count sets (reads x 0.1 ms).  It takes over a minute.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "controller_emulator.h"
#include "device/knock.h"
#include "firmware/upgrade.h"
#include "sim_bus.h"
#include "transport_decorators.h"

using namespace zz;

namespace {

class QuietHost final : public FirmwareHost {
 public:
  explicit QuietHost(DeviceState& s) : s_(s) {}
  void SetPanel(int, const std::string&) override {}
  void WidenMessagePanel() override {}
  void SetPathText(const std::string&) override {}
  void MessageBox(const std::string& caption, const std::string&, BoxIcon) override { lastCaption = caption; }
  void ProcessMessages() override {}
  void BeginExclusiveOperation() override { s_.exclusiveBusy = true; }
  void EndExclusiveOperation() override {
    s_.LockedEnclosure = kNoLock;
    s_.exclusiveBusy = false;
  }
  void ShowProgress(const std::string&, unsigned) override {}
  void SetProgressPhase(int, const std::string&) override {}
  void SetProgressPosition(unsigned) override {}
  void HideProgress() override {}
  std::string lastCaption;

 private:
  DeviceState& s_;
};

std::vector<uint8_t> Image512K() {
  std::vector<uint8_t> b(0x80000);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 128);
  const uint8_t sig[4] = {'V', 'E', 'Z', 'A'};
  std::copy(sig, sig + 4, b.begin() + kImageSignatureOffset);
  std::copy(kImageGuid.begin(), kImageGuid.end(), b.begin() + kImageGuidOffset);
  b[kImageTypeOffset] = 0x41;
  return b;
}

// An emulated controller with room for the image on drive 0 of `bus`, and
// the firmware service with the image loaded, talking through `transport`.
struct UpgradeRig {
  std::shared_ptr<sim::ControllerEmulator> emu;
  KnockChannel channel;
  DeviceState ds;
  QuietHost host{ds};
  FirmwareService service;
  bool loaded = false;

  static std::shared_ptr<sim::ControllerEmulator> MakeEmulator() {
    sim::ControllerModel model;
    model.SetSpiType(0x41);
    return std::make_shared<sim::ControllerEmulator>(std::move(model));
  }
  UpgradeRig(sim::SimBus& bus, Transport& transport, Clock& clock)
      : emu(MakeEmulator()), channel(transport, clock), service(transport, channel, ds, clock, host) {
    bus.Plug(0, emu, false);
    ds.probing = 0;
    ds.entries[0] = kIdentifiedBit;
    ds.EnclosureCount = 1;
    ds.traits[0].spiTypeByte = 0x41;
    channel.SetTargetDrive([this] { return ds.TargetDrive(); });
    const std::string path = (std::filesystem::temp_directory_path() / "zz_bench_fw_512k.bin").string();
    {
      const auto image = Image512K();
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    }
    loaded = service.LoadImage(path);
    std::filesystem::remove(path);
  }
};

void BM_Upgrade512K(benchmark::State& state) {
  sim::SimBus bus;
  ManualClock clock;
  UpgradeRig r(bus, bus, clock);
  if (!r.loaded) {
    state.SkipWithError("image refused");
    return;
  }

  bus.ClearCounters();
  const uint64_t commandsBefore = r.emu->CommandsExecuted();
  const uint64_t clockBefore = clock.NowMs();
  for (auto _ : state) {
    if (r.service.UpgradeFirmware() != UpgradeOutcome::Succeeded) {
      state.SkipWithError("upgrade failed");
      break;
    }
  }
  const auto commands = static_cast<double>(r.emu->CommandsExecuted() - commandsBefore);
  state.counters["reads/upgrade"] =
      benchmark::Counter(static_cast<double>(bus.Reads()), benchmark::Counter::kAvgIterations);
  state.counters["commands/upgrade"] = benchmark::Counter(commands, benchmark::Counter::kAvgIterations);
  // The upgrade's own waits (the manual clock only moves when it sleeps).
  state.counters["waits_ms/upgrade"] =
      benchmark::Counter(static_cast<double>(clock.NowMs() - clockBefore), benchmark::Counter::kAvgIterations);
  // CPU seconds per knock command.
  state.counters["cpu/command"] =
      benchmark::Counter(commands, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Upgrade512K)->Unit(benchmark::kMillisecond);

// The upgrade on a device whose reads take 0.1 ms each, on the real clock
// (so the upgrade's own waits count as they would).  Counters: the reads,
// the floor they set (reads x 0.1 ms, seconds), the wall time over that
// floor, how much of that the spinning's own overshoot makes, and the time
// spent spinning.
void BM_Upgrade512KSlowReads(benchmark::State& state) {
  constexpr auto kReadTime = std::chrono::microseconds(100);
  sim::SimBus bus;
  SystemClock clock;
  zz::bench::SlowReadTransport slow(bus, kReadTime);
  UpgradeRig r(bus, slow, clock);
  if (!r.loaded) {
    state.SkipWithError("image refused");
    return;
  }
  const uint64_t readsBefore = slow.Reads();
  const auto waitedBefore = slow.Waited();
  const auto overshootBefore = slow.Overshoot();
  double wall = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (r.service.UpgradeFirmware() != UpgradeOutcome::Succeeded) {
      state.SkipWithError("upgrade failed");
      break;
    }
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double n = static_cast<double>(state.iterations());
  const double reads = static_cast<double>(slow.Reads() - readsBefore) / n;
  const double floor = reads * std::chrono::duration<double>(kReadTime).count();
  state.counters["reads/upgrade"] = reads;
  state.counters["floor_s"] = floor;
  state.counters["over_floor_s"] = wall / n - floor;
  state.counters["overshoot_s"] =
      std::chrono::duration<double>(slow.Overshoot() - overshootBefore).count() / n;
  state.counters["spun_s"] = std::chrono::duration<double>(slow.Waited() - waitedBefore).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
  bool slowReads = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--slow-reads") == 0)
      slowReads = true;
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  if (slowReads) {
    benchmark::ClearRegisteredBenchmarks();
    benchmark::RegisterBenchmark("BM_Upgrade512KSlowReads", BM_Upgrade512KSlowReads)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
