// Scenario files: a JSON description of a simulated bus (the enclosures on
// it, their disks, sensors and volumes) and a timeline of changes applied
// while the program runs.  `zavizar --simulate FILE` loads one, `zavizar
// --demo` the built-in one.  The format is described in docs/scenario.md.
//
// A scenario is read completely and checked before anything is built: any
// unknown key, wrong type or out-of-range value refuses the whole file with
// one message naming the file, the key (with its path) and the problem.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller_emulator.h"
#include "sim_bus.h"

namespace zz::sim {

class Scenario {
 public:
  Scenario() = default;  // an empty bus, no timeline

  // Parses and checks `json`.  On bad input returns nullopt and sets *error
  // to "<name>: <key path>: <problem>", e.g.
  // "lab.json: enclosures[0].members[1].state: expected a number, not text".
  static std::optional<Scenario> LoadText(const std::string& json, const std::string& name,
                                          std::string* error);
  // The largest scenario file read; a larger (or endless) one is refused.
  static constexpr size_t kMaxFileBytes = 1024 * 1024;
  // As LoadText, with the file's path as its name; an unreadable or too
  // large file is refused with a message naming it.
  static std::optional<Scenario> LoadFile(const std::string& path, std::string* error);
  // The built-in demo scenario (a rebuilding mirror and a striped pair).
  static const char* DemoJson();

  // Puts every enclosure that starts plugged on the bus at its drive number,
  // with its volumes.  No device-change notice is raised: the program counts
  // the drives itself when it starts.
  void Install(SimBus& bus);

  // Applies, in file order, every timeline entry whose "at" (seconds) is at
  // most elapsedMs / 1000 and that has not been applied yet.  Returns how
  // many were applied.  Plugging and unplugging raise the bus's
  // device-change notice.  Call from one thread.
  int Apply(SimBus& bus, uint64_t elapsedMs);

  // The emulator the scenario built for `drive`, plugged or not; null when
  // the scenario has no enclosure there.  Copies of a Scenario share their
  // emulators.
  std::shared_ptr<ControllerEmulator> Enclosure(int drive) const;
  // Drive numbers of the scenario's enclosures, in file order.
  std::vector<int> Drives() const;
  // Timeline entries not applied yet.
  size_t PendingEntries() const;

 private:
  friend class ScenarioReader;

  struct Slot {
    int drive = 0;
    bool plugged = true;  // at start
    std::vector<char> volumes;
    std::shared_ptr<ControllerEmulator> emulator;
  };
  struct Entry {
    double at = 0;
    int drive = 0;
    std::function<void(SimBus&, const Slot&)> apply;
    bool done = false;
  };

  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
};

}  // namespace zz::sim
