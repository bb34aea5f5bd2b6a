// The SMART page without widgets: what one showing of a member disk's pages
// puts in the grid, the verdict it reaches, the title, the countdown text
// and what selecting a cell shows.  The page draws this state; the command
// line prints it.  Standard C++ only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "smart/attributes.h"

namespace zz {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
inline constexpr Rgb kRowGood{255, 255, 255};
inline constexpr Rgb kRowAlert{255, 255, 0};
inline constexpr Rgb kRowError{255, 0, 0};
inline constexpr Rgb kVerdictGoodColor{0, 0, 0};
inline constexpr Rgb kVerdictWarningColor{128, 0, 0};
inline constexpr Rgb kVerdictErrorColor{255, 0, 0};

// The grid's geometry: six columns, one header row in a grid of its own.
inline constexpr std::array<int, 6> kSmartColumnWidths = {145, 36, 36, 54, 75, 40};
inline constexpr int kSmartRowHeight = 16;
inline constexpr std::array<const char*, 6> kSmartHeaderTexts = {"ID",  "Value", "Worst",
                                                                 "Threshold", "RAW", "Status"};
inline constexpr int kSmartNameColumn = 0;
inline constexpr int kSmartRawColumn = 4;

enum class SmartVerdict { None, Good, Warning, Error };

struct SmartRow {
  SmartEntry entry;
  uint8_t status = 0;      // the per-attribute status (0 for an unknown id)
  std::string name;        // column 0: "C2-Temperature", "AAh-UnKnown"
  std::string rawText;     // column 4: 12 hexadecimal digits
  std::string statusText;  // column 5: "Good", "Alert", "Error"
  Rgb color = kRowGood;    // the row's background
  // The six cell texts, left to right.
  std::array<std::string, 6> Cells() const;
};

// One showing of a disk's pages.  Every showing starts from the verdict value
// the previous showing of the same disk stored, so alerts of status 1 and 2
// add up over repeated showings; a stored 0x10 stays an error until the
// disk shows an empty list.
struct SmartShowing {
  std::vector<SmartRow> rows;  // the grid: the entries before the first empty one
  uint8_t verdictValue = 0;    // the value to store for the next showing
  SmartVerdict verdict = SmartVerdict::None;
};
SmartShowing ShowPages(const SmartPage& data, const SmartPage& thresholds, uint8_t storedVerdict);

// " Good ", " Warning ", " Error ", or empty for an empty list.
std::string VerdictLabel(SmartVerdict v);
Rgb VerdictColor(SmartVerdict v);
// "Good", "Warning", "Error", or empty.
std::string VerdictName(SmartVerdict v);
// " SMART - HDD1 : " + model (disk 0), " SMART - HDD2 : " + model (disk 1).
std::string SmartTitle(int disk, const std::string& model);
// The refresh label right of the verdict.
std::string CountdownLabel(bool valuesPending, int countdown);

// Everything the SMART page shows.
struct SmartViewState {
  std::string title;
  std::array<bool, 2> tabHighlighted{true, false};  // HDD1, HDD2 tab pictures
  bool gridVisible = false;
  std::vector<SmartRow> rows;
  SmartVerdict verdict = SmartVerdict::None;
  std::string verdictText;
  Rgb verdictColor = kVerdictGoodColor;
  // The first showing after the grid was hidden (or ever): select the first
  // cell and give the grid the keyboard focus.
  bool selectFirstCell = false;
  std::string refreshLabel = CountdownLabel(false, 60);
};

// Selecting a cell: column 0 puts the name into the message panel and the
// hint, column 4 the raw value; any other column clears the hint and leaves
// the panel alone.
struct CellSelection {
  std::string hint;
  bool setsPanel = false;
  std::string panelText;
};
CellSelection SelectCell(const SmartViewState& view, int row, int column);

}  // namespace zz
