// `monitor --metrics FILE`: the enclosures' state in the text format of the
// node exporter's textfile collector, written after every polling cycle to
// a temporary file beside FILE and renamed over it, so the collector never
// reads half a file.  Standard C++ only.
//
// Families (labels position = list position from 0, drive = physical drive
// number; slot = HDD1/HDD2):
//   zavizar_enclosures                            gauge, enclosures listed
//   zavizar_enclosure_info{chip,model,firmware,mode}        gauge, 1
//   zavizar_array_state{state}                    gauge, 1 for the current of
//                                                 normal/degraded/rebuilding/failed
//   zavizar_array_capacity_bytes                  gauge
//   zavizar_member_state{slot,state}              gauge, 1 for the current of
//                                                 present/absent/failed/inserted
//   zavizar_member_capacity_bytes{slot}           gauge
//   zavizar_task_progress_ratio{slot,task}        gauge 0..1 while a rebuild or
//                                                 scan runs (slot: the member
//                                                 rebuilt or scanned)
//   zavizar_fan_speed_rpm, zavizar_fan_alarm,
//   zavizar_temperature_celsius, zavizar_temperature_alarm
//                                                 gauges, enclosures with sensors
//   zavizar_last_read_success_timestamp_seconds   gauge, Unix time
//   zavizar_read_failures_total                   counter since start
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "monitor/status_report.h"

namespace zz {

// Read outcomes per physical drive number, for the last two families.
class ReadBook {
 public:
  void Record(uint8_t drive, bool ok, std::chrono::system_clock::time_point now);
  // Unix seconds of the last successful read; 0 when there was none.
  double LastSuccessSeconds(uint8_t drive) const;
  uint64_t Failures(uint8_t drive) const;

 private:
  std::array<double, kSlotCount> lastSuccess_{};
  std::array<uint64_t, kSlotCount> failures_{};
};

std::string MetricsText(const std::vector<EnclosureReport>& reports, const ReadBook& reads);

// Writes `content` to path + ".tmp" (flushed to disk) and renames it over
// `path`.  On failure the old file is left as it was, the temporary file is
// removed and *error (when given) names the file and the reason.
bool WriteFileAtomically(const std::string& path, const std::string& content,
                         std::string* error = nullptr);

// Label value escaping of the text format (backslash, double quote, newline),
// with invalid UTF-8 replaced.
std::string MetricLabelValue(const std::string& text);

}  // namespace zz
