/*
 * Turns a member disk's value and threshold pages into the grid rows and the verdict of one
 * showing, and produces the verdict, title, countdown and cell-selection texts the SMART page
 * draws. ShowPages visits every entry slot, rates each entry with AttributeStatus and folds the
 * ratings into a verdict value seeded from the one the previous showing stored. The other
 * functions are plain lookups from state to text or colour.
 */
#include "smart/view.h"

namespace zz {

std::array<std::string, 6> SmartRow::Cells() const {
  return {name, std::to_string(entry.value), std::to_string(entry.worst),
          std::to_string(entry.threshold), rawText, statusText};
}

SmartShowing ShowPages(const SmartPage& data, const SmartPage& thresholds, uint8_t storedVerdict) {
  SmartShowing out;
  const int n = LeadingEntryCount(data);
  // An empty leading list returns a default showing whose verdictValue is 0, so the stored
  // verdict, even an error, is dropped here and nowhere else.
  if (n == 0) return out;  // hidden grid, empty label, stored value 0

  uint8_t v = storedVerdict;
  for (int k = 0; k < kSmartEntries; ++k) {
    const SmartEntry e = EntryAt(data, thresholds, k);
    if (e.id == 0) continue;
    uint8_t s = AttributeStatus(e.id, e.worst, e.threshold, e.raw);
    SmartRow row;
    row.entry = e;
    if (s == kStatusError) {
      row.statusText = "Error";
      row.color = kRowError;
    } else if (s != 0) {
      row.statusText = "Alert";
      row.color = kRowAlert;
    } else {
      row.statusText = "Good";
      row.color = kRowGood;
    }
    // Once the error bit is set, later entries cannot change v here. Statuses 1 and 2 are added,
    // so a stored 1 plus two status-1 entries gives 3, which is a Warning.
    if (!(v & kStatusError)) {
      if (s == kStatusError)
        v = kStatusError;
      else if (s <= 2)
        v = static_cast<uint8_t>(v + s);
    }
    row.name = AttributeCellName(e.id);
    if (!AttributeName(e.id)) s = 0;
    row.rawText = RawText(e.raw);
    row.status = s;
    if (v < s) v = s;
    // Entries after an empty one count in the verdict but the grid has no
    // row for them.
    if (k < n) out.rows.push_back(std::move(row));
  }
  out.verdictValue = v;
  // A v of 0 or 1 is Good, 2 and up is Warning, and the error bit makes it Error whatever the
  // other bits are.
  out.verdict = (v & kStatusError) ? SmartVerdict::Error
                : v < 2            ? SmartVerdict::Good
                                   : SmartVerdict::Warning;
  return out;
}

std::string VerdictLabel(SmartVerdict v) {
  switch (v) {
    case SmartVerdict::Good: return " Good ";
    case SmartVerdict::Warning: return " Warning ";
    case SmartVerdict::Error: return " Error ";
    case SmartVerdict::None: break;
  }
  return "";
}

Rgb VerdictColor(SmartVerdict v) {
  switch (v) {
    case SmartVerdict::Warning: return kVerdictWarningColor;
    case SmartVerdict::Error: return kVerdictErrorColor;
    default: return kVerdictGoodColor;
  }
}

std::string VerdictName(SmartVerdict v) {
  switch (v) {
    case SmartVerdict::Good: return "Good";
    case SmartVerdict::Warning: return "Warning";
    case SmartVerdict::Error: return "Error";
    case SmartVerdict::None: break;
  }
  return "";
}

std::string SmartTitle(int disk, const std::string& model) {
  return std::string(" SMART - ") + (disk == 0 ? "HDD1" : "HDD2") + " : " + model;
}

std::string CountdownLabel(bool valuesPending, int countdown) {
  // A pending fetch or a countdown at or below zero both show the updating text.
  if (valuesPending || countdown <= 0) return "Updating...";
  if (countdown == 1) return std::string("Updates after ") + "1" + " second.";
  return "Updates after " + std::to_string(countdown) + " seconds.";
}

CellSelection SelectCell(const SmartViewState& view, int row, int column) {
  CellSelection sel;
  // A row outside the grid returns an empty hint with setsPanel false.
  if (row < 0 || static_cast<size_t>(row) >= view.rows.size()) return sel;
  const SmartRow& r = view.rows[static_cast<size_t>(row)];
  if (column == kSmartNameColumn) {
    sel.setsPanel = true;
    sel.panelText = sel.hint = r.name;
  } else if (column == kSmartRawColumn) {
    sel.setsPanel = true;
    sel.panelText = sel.hint = r.rawText;
  }
  return sel;
}

}  // namespace zz
