/*
 * Builds what the smart command prints. FetchSmartReport reads the threshold and data pages of one
 * list position through FetchEnclosurePages and collects each member's presence, completeness and
 * model. MakeSmartReport then turns each member into rows and a verdict with ShowPages, starting
 * from verdict value 0 as a first showing does. SmartReportText and SmartReportJson render the
 * result, and SmartExitCode maps it to 0, 1 or 3.
 */
#include "smart/report.h"

#include <cstdio>

#include "device/records.h"
#include "monitor/status_report.h"
#include "smart/service.h"

namespace zz {

SmartReport MakeSmartReport(int enclosure, const std::array<SmartDiskInput, 2>& disks) {
  SmartReport report;
  report.enclosure = enclosure;
  // Only this path marks a report reachable; UnreachableSmartReport leaves it false with no disks.
  report.reachable = true;
  for (int d = 0; d < 2; ++d) {
    const SmartDiskInput& in = disks[static_cast<size_t>(d)];
    SmartDiskReport out;
    out.slot = d == 0 ? "HDD1" : "HDD2";
    out.model = in.model;
    out.title = SmartTitle(d, in.model);
    out.present = in.present;
    out.complete = in.complete;
    // An absent disk keeps an empty default showing.
    if (in.present) out.showing = ShowPages(in.data, in.thresholds, 0);
    report.disks.push_back(std::move(out));
  }
  return report;
}

SmartReport UnreachableSmartReport(int enclosure) {
  SmartReport report;
  report.enclosure = enclosure;
  return report;
}

SmartReport FetchSmartReport(DeviceState& state, KnockChannel& channel, int position) {
  // A position past the listed count or past kSlotCount yields the unreachable report, which exits
  // 3.
  if (position < 0 || position >= state.EnclosureCount || position >= kSlotCount)
    return UnreachableSmartReport(position);
  SmartPagePair thresholds{}, data{};
  // Thresholds are fetched before values. Each fetch moves TargetEnclosure, which is restored
  // right after.
  const PageFetch t = FetchEnclosurePages(state, channel, position, kSmartReadThresholds, thresholds);
  const PageFetch v = FetchEnclosurePages(state, channel, position, kSmartReadData, data);
  state.TargetEnclosure = state.SelectedEnclosure;

  const EnclosureStatus& st = state.StatusAt(position);
  std::array<SmartDiskInput, 2> in;
  for (size_t d = 0; d < 2; ++d) {
    in[d].present = st.memberFlags() & kMemberBits[d].present;
    // A member counts as complete only when both of its pages were read completely.
    in[d].complete = t.complete[d] && v.complete[d];
    in[d].model = ModelText(st.memberModel(static_cast<int>(d)));
    in[d].data = data[d];
    in[d].thresholds = thresholds[d];
  }
  return MakeSmartReport(position, in);
}

namespace {

std::string Pad(const std::string& s, size_t width, bool right) {
  // Longer text is never cut, so it pushes the following columns right.
  if (s.size() >= width) return s;
  const std::string fill(width - s.size(), ' ');
  return right ? fill + s : s + fill;
}

}  // namespace

std::string SmartReportText(const SmartReport& report) {
  std::string out;
  if (!report.reachable) return "No enclosure at list position " + std::to_string(report.enclosure) + "\n";
  for (size_t i = 0; i < report.disks.size(); ++i) {
    const SmartDiskReport& d = report.disks[i];
    if (i > 0) out += "\n";
    out += d.title + "\n";
    if (!d.present) {
      out += "  (absent)\n";
    } else {
      // An incompletely read disk still lists the rows that were decoded.
      if (!d.complete) out += "  (not read completely)\n";
      if (d.showing.rows.empty()) {
        out += "  (no attributes)\n";
      } else {
        // The header pads its fifth text to 12 characters, while rows print that cell unpadded.
        out += Pad(kSmartHeaderTexts[0], 36, false) + " " + Pad(kSmartHeaderTexts[1], 5, true) + " " +
               Pad(kSmartHeaderTexts[2], 5, true) + " " + Pad(kSmartHeaderTexts[3], 9, true) + " " +
               Pad(kSmartHeaderTexts[4], 12, false) + " " + kSmartHeaderTexts[5] + "\n";
        for (const SmartRow& r : d.showing.rows) {
          const auto cells = r.Cells();
          out += Pad(cells[0], 36, false) + " " + Pad(cells[1], 5, true) + " " + Pad(cells[2], 5, true) +
                 " " + Pad(cells[3], 9, true) + " " + cells[4] + " " + cells[5] + "\n";
        }
      }
    }
    // A verdict line is printed even for an absent disk, as "none" when VerdictName gives an empty
    // text.
    const std::string verdict = VerdictName(d.showing.verdict);
    out += "Verdict: " + (verdict.empty() ? std::string("none") : verdict) + "\n";
  }
  return out;
}

std::string SmartReportJson(const SmartReport& report) {
  // Texts go through JsonString and numbers through to_string; an absent disk gets an empty
  // attributes array.
  std::string out = "{\"enclosure\": " + std::to_string(report.enclosure) + ", \"disks\": [";
  for (size_t i = 0; i < report.disks.size(); ++i) {
    const SmartDiskReport& d = report.disks[i];
    if (i > 0) out += ", ";
    const std::string verdict = VerdictName(d.showing.verdict);
    out += "{\"slot\": " + JsonString(d.slot) + ", \"model\": " + JsonString(d.model) +
           ", \"verdict\": " + (verdict.empty() ? std::string("null") : JsonString(verdict)) +
           ", \"attributes\": [";
    for (size_t k = 0; k < d.showing.rows.size(); ++k) {
      const SmartRow& r = d.showing.rows[k];
      if (k > 0) out += ", ";
      out += "{\"id\": " + std::to_string(r.entry.id) + ", \"name\": " + JsonString(r.name) +
             ", \"value\": " + std::to_string(r.entry.value) + ", \"worst\": " + std::to_string(r.entry.worst) +
             ", \"threshold\": " + std::to_string(r.entry.threshold) + ", \"raw\": " + JsonString(r.rawText) +
             ", \"status\": " + JsonString(r.statusText) + "}";
    }
    out += "]}";
  }
  return out + "]}\n";
}

// For example, with HDD1 absent and HDD2 present, complete and Good, the result is 0. With HDD2
// present but incomplete, anyRead stays false and the result is 3. With both present, one complete
// and Good and the other incomplete, the result is 1.
int SmartExitCode(const SmartReport& report) {
  if (!report.reachable) return 3;
  bool anyPresent = false, anyRead = false, bad = false;
  for (const SmartDiskReport& d : report.disks) {
    if (!d.present) continue;
    anyPresent = true;
    if (d.complete)
      anyRead = true;
    else
      bad = true;
    if (d.showing.verdict == SmartVerdict::Warning || d.showing.verdict == SmartVerdict::Error) bad = true;
  }
  // A reachable enclosure with no present member falls through to 0.
  if (anyPresent && !anyRead) return 3;
  return bad ? 1 : 0;
}

}  // namespace zz
