// Finding the enclosures among physical drives 0..9.
#pragma once

#include <functional>
#include <vector>

#include "device/clock.h"
#include "device/enclosure.h"
#include "device/knock.h"
#include "device/transport.h"

namespace zz {

// Reads `length` bytes of the controller's SPI flash from address 0 into
// `out` on `drive`; the firmware layer provides it.
using SpiReader = std::function<bool(uint8_t drive, uint32_t address, uint32_t length, uint8_t* out)>;

struct ProbeContext {
  Transport& transport;
  KnockChannel& channel;
  Clock& clock;
  DeviceState& state;
  std::function<void()> pump;               // may be empty (detection thread)
  SpiReader readSpi;                        // may be empty: spiTypeByte stays 0
  std::function<void()> tooManyVolumes;     // "Drive Count Must less than 20."
};

int PhysicalDriveCount(Transport& t);
std::vector<char> LogicalDriveList(Transport& t);
std::vector<VolumeRecord> BuildVolumeMap(ProbeContext& ctx);
// Probes drives 0..9 into `out`; returns the number of enclosures found.
int ProbeEnclosures(ProbeContext& ctx, DetectionResult& out);
// Volume map, then a probe; a second probe when the first finds nothing.
int RunDetectionPass(ProbeContext& ctx, DetectionResult& out);

}  // namespace zz
