/*
 * Builds node exporter text for the SMART attributes held in the refreshed tables. A first pass
 * walks positions, member slots and leading entries, appending one sample per family per entry
 * with a shared label set. A second pass emits each non-empty family with its HELP and TYPE lines
 * and then its samples. DeviceState supplies the enclosure count and the drive label.
 */
#include "smart/metrics.h"

#include <algorithm>
#include <vector>

#include "monitor/metrics.h"

namespace zz {

std::string SmartMetricsText(const SmartTable& data, const SmartTable& thresholds, DeviceState& state) {
  struct Family {
    const char* name;
    const char* help;
    std::vector<std::string> samples;
  };
  Family value{"zavizar_smart_attribute_value", "Normalised value of a member disk's SMART attribute.", {}};
  Family worst{"zavizar_smart_attribute_worst", "Worst normalised value of a SMART attribute.", {}};
  Family threshold{"zavizar_smart_attribute_threshold", "Failure threshold of a SMART attribute.", {}};
  Family raw{"zavizar_smart_attribute_raw", "Raw 48-bit value of a SMART attribute.", {}};
  Family alert{"zavizar_smart_attribute_alert", "1 when the SMART page marks the attribute (alert or error).", {}};
  // With one enclosure listed, only position 0 is walked; with a count of zero or less, nothing
  // is.
  const int positions = std::min({state.EnclosureCount, kSmartPositions, kSlotCount});
  for (int p = 0; p < positions; ++p) {
    const int drive = DriveOf(state.entries[static_cast<size_t>(p)]);
    for (int slot = 0; slot < 2; ++slot) {
      const SmartPage& d = data[static_cast<size_t>(p)][static_cast<size_t>(slot)];
      const SmartPage& t = thresholds[static_cast<size_t>(p)][static_cast<size_t>(slot)];
      // Only entries before the first empty one become samples, and an absent member's zeroed page
      // gives none.
      const int n = LeadingEntryCount(d);
      for (int k = 0; k < n; ++k) {
        const SmartEntry e = EntryAt(d, t, k);
        // The same label set is used across all five families, so samples match up by labels.
        const std::string labels = "{position=\"" + std::to_string(p) + "\",drive=\"" + std::to_string(drive) +
                                   "\",slot=\"" + (slot == 0 ? "HDD1" : "HDD2") + "\",id=\"" +
                                   std::to_string(e.id) + "\",name=\"" +
                                   MetricLabelValue(AttributeCellName(e.id)) + "\"}";
        value.samples.push_back(labels + " " + std::to_string(e.value));
        worst.samples.push_back(labels + " " + std::to_string(e.worst));
        threshold.samples.push_back(labels + " " + std::to_string(e.threshold));
        raw.samples.push_back(labels + " " + std::to_string(e.raw));
        // Any non-zero status, whether an alert of 1, 2 or 4 or the error 0x10, gives 1.
        const bool marked = AttributeStatus(e.id, e.worst, e.threshold, e.raw) != 0;
        alert.samples.push_back(labels + " " + (marked ? "1" : "0"));
      }
    }
  }
  std::string out;
  for (const Family* f : {&value, &worst, &threshold, &raw, &alert}) {
    // Families without samples are left out, so empty tables yield an empty string.
    if (f->samples.empty()) continue;
    out += std::string("# HELP ") + f->name + " " + f->help + "\n";
    out += std::string("# TYPE ") + f->name + " gauge\n";
    // The labels follow the metric name directly, then a space and the value.
    for (const std::string& s : f->samples) out += std::string(f->name) + s + "\n";
  }
  return out;
}

}  // namespace zz
