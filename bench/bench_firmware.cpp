// A whole firmware upgrade of a 512 KB image against the controller
// emulator on the simulated bus: time per upgrade, device reads and knock
// commands it takes, and CPU time per knock command (the emulator's share
// included: it runs in the same process).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "controller_emulator.h"
#include "device/knock.h"
#include "firmware/upgrade.h"
#include "sim_bus.h"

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

void BM_Upgrade512K(benchmark::State& state) {
  sim::SimBus bus;
  ManualClock clock;
  sim::ControllerModel model;
  model.SetSpiType(0x41);
  auto emu = std::make_shared<sim::ControllerEmulator>(std::move(model));
  bus.Plug(0, emu, false);
  KnockChannel channel(bus, clock);
  DeviceState ds;
  ds.probing = 0;
  ds.entries[0] = kIdentifiedBit;
  ds.EnclosureCount = 1;
  ds.traits[0].spiTypeByte = 0x41;
  channel.SetTargetDrive([&] { return ds.TargetDrive(); });
  QuietHost host(ds);
  FirmwareService service(bus, channel, ds, clock, host);

  const std::string path = (std::filesystem::temp_directory_path() / "zz_bench_fw_512k.bin").string();
  {
    const auto image = Image512K();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  }
  if (!service.LoadImage(path)) {
    state.SkipWithError("image refused");
    return;
  }
  std::filesystem::remove(path);

  bus.ClearCounters();
  const uint64_t commandsBefore = emu->CommandsExecuted();
  for (auto _ : state) {
    if (service.UpgradeFirmware() != UpgradeOutcome::Succeeded) {
      state.SkipWithError("upgrade failed");
      break;
    }
  }
  const auto commands = static_cast<double>(emu->CommandsExecuted() - commandsBefore);
  state.counters["reads/upgrade"] =
      benchmark::Counter(static_cast<double>(bus.Reads()), benchmark::Counter::kAvgIterations);
  state.counters["commands/upgrade"] = benchmark::Counter(commands, benchmark::Counter::kAvgIterations);
  // CPU seconds per knock command.
  state.counters["cpu/command"] =
      benchmark::Counter(commands, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Upgrade512K)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
