// A whole application core on a simulated bus, with a manual clock: every
// 200 ms pause and 4 s reply wait takes no time.
#pragma once


#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/core.h"
#include "controller_emulator.h"
#include "sim_bus.h"

namespace zz::testing {

inline std::chrono::system_clock::time_point Noon() {
  // 2026-12-12 12:00:00 local time.
  std::tm tm{};
  tm.tm_year = 126;
  tm.tm_mon = 11;
  tm.tm_mday = 12;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

struct CoreRig {
  QTemporaryDir dir;
  sim::SimBus bus;
  ManualClock clock{Noon()};
  SystemClock idle;
  std::unique_ptr<Core> core;
  std::vector<std::shared_ptr<sim::ControllerEmulator>> emus;

  std::shared_ptr<sim::ControllerEmulator> AddEnclosure(uint8_t drive, sim::ControllerModel m = {}) {
    for (int n = 0; n < 2; ++n) {
      m.members[n].model = "DISK MODEL " + std::to_string(drive) + std::to_string(n);
      m.members[n].serial = "SER" + std::to_string(drive) + std::to_string(n);
    }
    auto e = std::make_shared<sim::ControllerEmulator>(m);
    bus.Plug(drive, e, false);
    emus.push_back(e);
    return e;
  }

  std::string dataDir;  // empty: the temporary folder

  void Create() {
    core = std::make_unique<Core>(bus, clock, idle, dataDir.empty() ? dir.path().toStdString() : dataDir);
    core->SetMessagePumpEnabled(false);
    bus.SetDeviceChangeListener([this] { core->DeviceChangeNotice(); });
  }

  // Start-up without threads: one detection pass, publication, and the
  // start-up cycle that writes the header and draws the status page.
  void Boot() {
    if (!core) Create();
    core->Start(false);
    core->RunDetectionNow();
    core->DetectDebounceTick();
    Serve();
  }

  // Serves every pending request, the way the request thread would.
  void Serve() {
    for (int i = 0; i < 8 && (core->state.pendingRequests & 0x2F); ++i) core->ServeRequest();
  }

  void Cycle() {
    core->state.pendingRequests |= kReqPoll;
    Serve();
  }

  // A device change followed by the debounce, a pass and publication.
  void Redetect(bool serve = true) {
    for (int i = 0; i < 12; ++i) core->DetectDebounceTick();
    if (core->state.detectRequest) core->RunDetectionNow();
    core->DetectDebounceTick();
    if (serve) Serve();
  }

  std::vector<std::string> Lines() const { return core->log.Lines(); }
  // Lines that start with `prefix`.
  std::vector<std::string> LinesStarting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : core->log.Lines())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
};

}  // namespace zz::testing
