// The SMART page's logic without widgets: the name table, the status rule,
// rows, colours, the verdict and its accumulation, the texts.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "smart/attributes.h"
#include "smart/view.h"
#include "smart_pages.h"

using namespace zz;
using test::Attr;
using test::MakePages;

namespace {

// Builds a data page and a threshold page from the attribute list with MakePages, then runs
// ShowPages with the value stored from an earlier showing. The default of 0 makes each call a
// first showing, unless the test passes a stored value.
SmartShowing Show(std::initializer_list<Attr> attrs, uint8_t stored = 0) {
  SmartPage data, thr;
  MakePages(attrs, data, thr);
  return ShowPages(data, thr, stored);
}

}  // namespace

// The table must hold 61 slots with 61 distinct ids. A duplicate id would leave fewer than 61
// entries in the set and fail the third check.
TEST(SmartNames, TableSlotsAndLookups) {
  EXPECT_EQ(kAttributeNameTable.size(), 61u);
  EXPECT_EQ(sizeof(AttributeNameSlot), 34u);
  std::set<int> ids;
  for (const auto& s : kAttributeNameTable) ids.insert(s.id);
  EXPECT_EQ(ids.size(), 61u);

  const struct {
    uint8_t id;
    const char* cell;
  } cases[] = {
      {0xC2, "C2-Temperature"},
      {0xB4, "B4-Unused Reserved Block Count Total"},
      {0xE8, "E8-Endurance Remaining"},
      {0x01, "01-Raw read error rate"},
      {0xE2, "E2-Load 'In'-time"},
      {0xCD, "CD-Thermal Asperity Rate (TAR)"},
      {0xFE, "FE-Free Fall Protection"},
      {0xAA, "AAh-UnKnown"},
      {0x00, "00h-UnKnown"},
      {0xD2, "D2h-UnKnown"},
  };
  // Ids in the table give two hex digits, a dash and the table name. Ids that are not in the table
  // (0xAA, 0x00, 0xD2) give the two digits followed by "h-UnKnown". The id is streamed as an int
  // because a uint8_t would print as a character.
  for (const auto& c : cases) EXPECT_EQ(AttributeCellName(c.id), c.cell) << int(c.id);
  // The one name that fills its 33 bytes without a terminating zero.
  EXPECT_EQ(AttributeName(0xB4)->size(), 33u);
}

// Each row is id, worst, threshold, raw and the expected status. For 0x05, 0x07, 0x08 and 0x0A, a
// worst below the threshold gives 0x10 and wins over the raw count: 0x05 with worst 99, threshold
// 100 and raw 5 still gives 0x10. Otherwise a nonzero raw gives 1 for 0x05, 0xC4, 0xC6 and 0xC7, 2
// for 0xC5, and 4 for 0x0A and 0x0B. 0xBE gives 4 when worst is below the threshold. 0x0B with
// worst 0 and threshold 255 stays 0. 0x01, 0xC2 and 0xAA give 0 whatever their values.
TEST(SmartStatus, RuleTable) {
  const struct {
    uint8_t id, worst, threshold;
    uint64_t raw;
    uint8_t status;
  } cases[] = {
      {0x05, 100, 100, 0, 0},    {0x05, 99, 100, 0, 0x10},  {0x05, 100, 100, 1, 1},
      {0x05, 99, 100, 5, 0x10},  {0x05, 200, 100, 1ull << 40, 1},
      {0x07, 29, 30, 0, 0x10},   {0x07, 30, 30, 9, 0},      {0x08, 0, 1, 0, 0x10},
      {0x0A, 96, 97, 0, 0x10},   {0x0A, 100, 97, 3, 4},     {0x0A, 100, 97, 0, 0},
      {0x0B, 0, 255, 0, 0},      {0x0B, 0, 0, 1, 4},
      {0xBE, 44, 45, 0, 4},      {0xBE, 45, 45, 0, 0},
      {0xC4, 0, 0, 1, 1},        {0xC6, 0, 0, 2, 1},        {0xC7, 0, 0, 3, 1},  {0xC7, 0, 0, 0, 0},
      {0xC5, 0, 0, 16, 2},       {0xC5, 0, 0, 0, 0},
      {0x01, 0, 255, 123, 0},    {0xC2, 0, 255, 45, 0},     {0xAA, 0, 255, 1, 0},
      // Unsigned comparison: 200 is not below 100.
      {0x05, 200, 100, 0, 0},
  };
  // std::hex stays set on the stream, so it is switched back to std::dec before the other fields
  // are printed.
  for (const auto& c : cases)
    EXPECT_EQ(AttributeStatus(c.id, c.worst, c.threshold, c.raw), c.status)
        << std::hex << int(c.id) << " worst " << std::dec << int(c.worst) << " thr " << int(c.threshold)
        << " raw " << c.raw;
}

TEST(SmartShowing, RowCellsColoursAndRawText) {
  // The Attr fields are id, value, worst, raw and an optional threshold that defaults to 0. The
  // cells come out as name, value, worst, threshold, raw and status.
  const auto s = Show({{0xC2, 38, 45, 0x2D}, {0x05, 100, 100, 0, 100}, {0xAA, 1, 2, 0xABCDEF012345ull, 200},
                       {0xC5, 100, 100, 7}, {0x07, 50, 20, 0, 30}});
  ASSERT_EQ(s.rows.size(), 5u);
  using Cells = std::array<std::string, 6>;
  // The raw cell is twelve uppercase hex digits padded with zeros, so raw 0x2D shows as
  // "00000000002D". The threshold cell reads "0" because no threshold was given.
  EXPECT_EQ(s.rows[0].Cells(), (Cells{"C2-Temperature", "38", "45", "0", "00000000002D", "Good"}));
  EXPECT_EQ(s.rows[0].color, kRowGood);
  EXPECT_EQ(s.rows[1].Cells(), (Cells{"05-Reallocated sector count", "100", "100", "100", "000000000000", "Good"}));
  // The worst value of 2 is below the threshold of 200, yet the row stays Good, because the status
  // rule checks nothing for an unknown id.
  EXPECT_EQ(s.rows[2].Cells(), (Cells{"AAh-UnKnown", "1", "2", "200", "ABCDEF012345", "Good"}));
  EXPECT_EQ(s.rows[2].color, kRowGood);
  // 0xC5 with raw 7 gets status 2, which shows as "Alert" on a yellow row.
  EXPECT_EQ(s.rows[3].statusText, "Alert");
  EXPECT_EQ(s.rows[3].color, (Rgb{255, 255, 0}));
  // For 0x07, worst 20 is below threshold 30, so the row is an Error on red. That one row makes
  // the whole verdict Error even though the other rows are Good or Alert.
  EXPECT_EQ(s.rows[4].Cells()[5], "Error");
  EXPECT_EQ(s.rows[4].color, (Rgb{255, 0, 0}));
  EXPECT_EQ(s.verdict, SmartVerdict::Error);
}

// Worst 100 against threshold 100 passes, while worst 99 against 100 fails with value 0x10. The
// verdict labels are padded with a space on each side.
TEST(SmartShowing, Attribute05AgainstItsThresholdIsStrict) {
  const auto equal = Show({{0x05, 100, 100, 0, 100}});
  EXPECT_EQ(equal.rows[0].statusText, "Good");
  EXPECT_EQ(equal.verdict, SmartVerdict::Good);
  EXPECT_EQ(VerdictLabel(equal.verdict), " Good ");

  const auto below = Show({{0x05, 100, 99, 0, 100}});
  EXPECT_EQ(below.rows[0].statusText, "Error");
  EXPECT_EQ(below.verdict, SmartVerdict::Error);
  EXPECT_EQ(VerdictLabel(below.verdict), " Error ");
  EXPECT_EQ(VerdictColor(below.verdict), (Rgb{255, 0, 0}));
  EXPECT_EQ(below.verdictValue, 0x10);
}

TEST(SmartShowing, FirstIdZeroIsAnEmptyList) {
  // A first entry with id 0 empties the list. The 0x05 entry after it is ignored, and so is the
  // stored value 0x10: the result is verdict None, value 0 and an empty label.
  const auto s = Show({{0x00, 100, 100, 5}, {0x05, 1, 1, 1}}, 0x10);
  EXPECT_TRUE(s.rows.empty());
  EXPECT_EQ(s.verdict, SmartVerdict::None);
  EXPECT_EQ(s.verdictValue, 0);
  EXPECT_EQ(VerdictLabel(s.verdict), "");
}

// Status values add up over the rows. A single 0x05 gives 1 and is still Good. 0x05 plus 0xC4
// gives 1+1=2, a Warning. 0x0B plus 0x05 gives 4+1=5. An error row yields exactly 0x10, not 0x10
// plus the 2 from 0xC5.
TEST(SmartShowing, VerdictOfOneShowing) {
  const struct {
    std::initializer_list<Attr> attrs;
    SmartVerdict verdict;
    uint8_t value;
  } cases[] = {
      {{{0x01, 100, 100, 0}}, SmartVerdict::Good, 0},
      {{{0x05, 100, 100, 1}}, SmartVerdict::Good, 1},
      {{{0x05, 100, 100, 1}, {0xC4, 100, 100, 1}}, SmartVerdict::Warning, 2},
      {{{0xC5, 100, 100, 1}}, SmartVerdict::Warning, 2},
      {{{0x0A, 100, 100, 1}}, SmartVerdict::Warning, 4},
      {{{0xBE, 30, 30, 0, 45}}, SmartVerdict::Warning, 4},
      {{{0x0B, 100, 100, 1}, {0x05, 100, 100, 1}}, SmartVerdict::Warning, 5},
      {{{0x07, 1, 1, 0, 2}, {0xC5, 100, 100, 1}}, SmartVerdict::Error, 0x10},
      {{{0xAA, 0, 0, 1, 200}}, SmartVerdict::Good, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto s = Show(cases[i].attrs);
    EXPECT_EQ(s.verdict, cases[i].verdict) << "case " << i;
    EXPECT_EQ(s.verdictValue, cases[i].value) << "case " << i;
  }
}

TEST(SmartShowing, AlertsAddUpOverShowingsUntilError) {
  SmartPage data, thr;
  // Only the 0x05 row adds anything here: worst 100 against threshold 36 with raw 3 gives 1 per
  // showing.
  MakePages({{0x01, 100, 100, 0}, {0x05, 100, 100, 3, 36}, {0xC2, 40, 40, 40}}, data, thr);
  uint8_t stored = 0;
  for (int showing = 1; showing <= 20; ++showing) {
    const auto s = ShowPages(data, thr, stored);
    // Feeding each result back as the stored value grows it by 1 per showing. It reaches 2 on the
    // second showing, which is a Warning, and 0x10 on the sixteenth, which is an Error.
    stored = s.verdictValue;
    const SmartVerdict want = showing == 1 ? SmartVerdict::Good
                              : showing < 16 ? SmartVerdict::Warning
                                             : SmartVerdict::Error;
    EXPECT_EQ(s.verdict, want) << "showing " << showing;
  }
  // Warning uses dark red and Good uses black.
  EXPECT_EQ(VerdictColor(SmartVerdict::Warning), (Rgb{128, 0, 0}));
  EXPECT_EQ(VerdictColor(SmartVerdict::Good), (Rgb{0, 0, 0}));
}

TEST(SmartShowing, EntriesAfterAHoleCountButAreNotRows) {
  // The id-0 entry in the middle ends the visible rows. The 0x07 entry after it, with worst 1
  // below threshold 5, still makes the verdict Error.
  const auto s = Show({{0x01, 100, 100, 0}, {0x00, 0, 0, 0}, {0x07, 1, 1, 0, 5}});
  ASSERT_EQ(s.rows.size(), 1u);
  EXPECT_EQ(s.rows[0].name, "01-Raw read error rate");
  EXPECT_EQ(s.verdict, SmartVerdict::Error);
}

TEST(SmartShowing, ThirtyEntriesAtMost) {
  SmartPage data{}, thr{};
  // Entries are 12 bytes long and start at offset 2, so entry k has its id at 2+12k. The 30th
  // entry ends near offset 362, and offset 362 is where a 31st id would sit.
  for (int k = 0; k < 30; ++k) data[2 + 12 * k] = 0x01;
  data[362] = 0x05;  // beyond the 30 entries: not an attribute
  EXPECT_EQ(LeadingEntryCount(data), 30);
  EXPECT_EQ(ShowPages(data, thr, 0).rows.size(), 30u);
}

TEST(SmartTexts, TitleAndCountdown) {
  // The drive index counts from zero but the title shows it counting from one. An empty model
  // leaves nothing after ": ".
  EXPECT_EQ(SmartTitle(0, "ZD1000LM-2CA101"), " SMART - HDD1 : ZD1000LM-2CA101");
  EXPECT_EQ(SmartTitle(1, ""), " SMART - HDD2 : ");
  EXPECT_EQ(CountdownLabel(false, 60), "Updates after 60 seconds.");
  EXPECT_EQ(CountdownLabel(false, 2), "Updates after 2 seconds.");
  EXPECT_EQ(CountdownLabel(false, 1), "Updates after 1 second.");
  // The countdown uses the singular at 1 second and shows "Updating..." at 0. It also shows
  // "Updating..." whenever the first argument is true.
  EXPECT_EQ(CountdownLabel(false, 0), "Updating...");
  EXPECT_EQ(CountdownLabel(true, 60), "Updating...");
  EXPECT_EQ(VerdictLabel(SmartVerdict::Warning), " Warning ");
}

TEST(SmartTexts, CellSelection) {
  SmartViewState view;
  SmartPage data, thr;
  MakePages({{0xC2, 38, 45, 0x2D}, {0x09, 72, 72, 24891}}, data, thr);
  // Only the rows are copied into the view state. Raw 24891 is 0x613B.
  view.rows = ShowPages(data, thr, 0).rows;

  auto name = SelectCell(view, 0, 0);
  EXPECT_TRUE(name.setsPanel);
  EXPECT_EQ(name.panelText, "C2-Temperature");
  EXPECT_EQ(name.hint, "C2-Temperature");
  auto raw = SelectCell(view, 1, 4);
  EXPECT_TRUE(raw.setsPanel);
  EXPECT_EQ(raw.panelText, "00000000613B");
  EXPECT_EQ(raw.hint, "00000000613B");
  // Columns 1, 2, 3 and 5 neither fill the panel nor give a hint. Only the name column and the raw
  // column do.
  for (int column : {1, 2, 3, 5}) {
    auto other = SelectCell(view, 1, column);
    EXPECT_FALSE(other.setsPanel);
    EXPECT_EQ(other.hint, "");
  }
  // Row 2 lies past the two rows and row -1 lies before them. Both are ignored.
  EXPECT_FALSE(SelectCell(view, 2, 0).setsPanel);
  EXPECT_FALSE(SelectCell(view, -1, 4).setsPanel);
}
