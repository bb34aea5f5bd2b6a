// Enclosures on the simulated bus, found by the real detection pass and
// published into a DeviceState as the application does, for the headless
// sub-commands' tests.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "controller_emulator.h"
#include "device/discovery.h"
#include "device/knock.h"
#include "monitor/status_report.h"
#include "sim_bus.h"

namespace zz::test {

struct CliRig {
  sim::SimBus bus;
  ManualClock clock{std::chrono::system_clock::time_point{std::chrono::seconds(1700000000)}};
  KnockChannel channel{bus, clock};
  DeviceState state;
  std::map<int, std::shared_ptr<sim::ControllerEmulator>> emus;

  CliRig() { channel.SetTargetDrive([this] { return state.TargetDrive(); }); }

  std::shared_ptr<sim::ControllerEmulator> Add(int drive, sim::ControllerModel m = {}) {
    auto emu = std::make_shared<sim::ControllerEmulator>(std::move(m));
    bus.Plug(static_cast<uint8_t>(drive), emu, false);
    emus[drive] = emu;
    return emu;
  }

  void Discover() {
    state.physicalDriveCount = PhysicalDriveCount(bus);
    ProbeContext ctx{bus, channel, clock, state, {}, {}, {}};
    DetectionResult pass;
    RunDetectionPass(ctx, pass);
    state.probing = 0;
    state.detecting = 0;
    state.entries = pass.found;
    state.EnclosureCount = pass.count;
    state.info = pass.info;
    state.status = pass.status;
    state.traits = pass.traits;
    state.startupPending = false;
  }

  std::vector<uint8_t> ReadAll() {
    std::vector<uint8_t> results;
    for (int i = 0; i < state.EnclosureCount; ++i)
      results.push_back(ReadEnclosureOnce(state, channel, clock, i));
    return results;
  }

  // What `status` does: detection, one read each, the reports.
  std::vector<EnclosureReport> Status() {
    Discover();
    return ReportsOf(state, ReadAll());
  }
};

// A mirror of two present 1 TB disks with sensors.
inline sim::ControllerModel Mirror() {
  sim::ControllerModel m;
  m.members[0].model = "ZD1000LM-2CA101";
  m.members[0].serial = "ZA1K7Q3M";
  m.members[1].model = "ZD1000LM-2CA101";
  m.members[1].serial = "ZA1K9R0T";
  m.members[1].sataSpeed = 1;
  return m;
}

}  // namespace zz::test
