// The SMART attributes of the monitor's refreshed tables in the node
// exporter's textfile format, appended to `monitor --metrics FILE`.
// Labels: position (list position), drive, slot (HDD1/HDD2), id (decimal),
// name (the SMART page's cell name, e.g. "C2-Temperature").
//   zavizar_smart_attribute_value       gauge, normalised value
//   zavizar_smart_attribute_worst       gauge
//   zavizar_smart_attribute_threshold   gauge
//   zavizar_smart_attribute_raw         gauge, the 48-bit raw value
//   zavizar_smart_attribute_alert       gauge, 1 when the page would mark it
#pragma once

#include <string>

#include "device/enclosure.h"
#include "smart/attributes.h"

namespace zz {

// Positions 0 and 1 (the ones the tables hold) of the published list.
std::string SmartMetricsText(const SmartTable& data, const SmartTable& thresholds, DeviceState& state);

}  // namespace zz
