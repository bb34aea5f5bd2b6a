// The scenario reader: any text is either refused with a message or builds a
// bus whose timeline can be run to its end.
#include <cstdint>
#include <string>

#include "scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string json(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto scenario = zz::sim::Scenario::LoadText(json, "fuzz.json", &error);
  if (!scenario) {
    if (error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  zz::sim::SimBus bus;
  scenario->Install(bus);
  scenario->Apply(bus, 0);
  scenario->Apply(bus, UINT64_MAX / 2);
  if (scenario->PendingEntries() != 0) __builtin_trap();
  return 0;
}
