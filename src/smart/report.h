// What `zavizar smart [--enclosure N] [--json]` prints: the SMART page of
// both members of one enclosure as a first showing would fill it, as text
// or JSON, and the exit code.  Pure functions over the fetched pages.
//
// Text: per disk the title, a header line, one line per attribute (name
// cell, value, worst, threshold, 12-digit raw value, status) and
// "Verdict: Good|Warning|Error|none".
// JSON, one line:
//   {"enclosure": N, "disks": [{"slot": "HDD1", "model": "...",
//    "verdict": "Good"|"Warning"|"Error"|null, "attributes": [{"id": 194,
//    "name": "C2-Temperature", "value": V, "worst": W, "threshold": T,
//    "raw": "00000000002D", "status": "Good"|"Alert"|"Error"}, ...]}, ...]}
// Exit code: 0 when every verdict is Good or absent, 1 otherwise (also when
// a present disk could not be read completely), 3 when nothing could be
// read: no enclosure at the position, or members present but none of them
// read completely.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "device/enclosure.h"
#include "device/knock.h"
#include "smart/attributes.h"
#include "smart/view.h"

namespace zz {

struct SmartDiskInput {
  bool present = false;
  bool complete = false;  // both pages read without a step given up
  std::string model;
  SmartPage data{};
  SmartPage thresholds{};
};

struct SmartDiskReport {
  std::string slot;   // "HDD1", "HDD2"
  std::string title;  // " SMART - HDD1 : " + model
  std::string model;
  bool present = false;
  bool complete = false;
  SmartShowing showing;  // a first showing: rows and verdict
};

struct SmartReport {
  int enclosure = 0;
  bool reachable = false;  // an enclosure is listed at that position
  std::vector<SmartDiskReport> disks;
};

SmartReport MakeSmartReport(int enclosure, const std::array<SmartDiskInput, 2>& disks);
// No enclosure at `enclosure`: prints no disks, exits 3.
SmartReport UnreachableSmartReport(int enclosure);

// Fetches the threshold and value pages of both members of list position
// `position` as the refresh does (any position of the list, not only the
// two the tables hold) and builds the report; the model texts come from
// the enclosure's status record.  TargetEnclosure returns to
// SelectedEnclosure.
SmartReport FetchSmartReport(DeviceState& state, KnockChannel& channel, int position);

std::string SmartReportText(const SmartReport& report);
std::string SmartReportJson(const SmartReport& report);
int SmartExitCode(const SmartReport& report);

}  // namespace zz
