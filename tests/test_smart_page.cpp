// The SMART page against the controller emulator's SMART pages: the tabs,
// the title, the header grid and the attribute grid with its geometry,
// texts and row colours, the verdict, the countdown label, cell selection,
// the dump on a double click and the page inert while an enclosure is
// locked.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QTableWidget>

#include "page_fixture.h"
#include "scenario.h"
#include "smart/dump.h"
#include "firmware/upgrade.h"
#include "smart/service.h"
#include "ui/art.h"
#include "ui/smart_page.h"

namespace zz::testing {
namespace {

// Fixture for the window-level SMART page tests. Each test gets one enclosure whose two members
// carry the tables set here. The window is opened and booted, so the SMART pages have already been
// fetched when a test shows the page.
class SmartPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::ControllerModel m;
    auto& hdd1 = m.members[0];
    // Each attribute is id, value, worst, raw. HDD1 covers every status: 05 has worst 99 below its
    // threshold 100 (Error, red), C5 has raw 3 (Alert, yellow), and C2 and the unnamed AA are
    // Good.
    hdd1.attributes = {{0x05, 100, 99, 0}, {0xC2, 110, 95, 0x2D}, {0xC5, 200, 200, 3}, {0xAA, 100, 100, 0}};
    // Thresholds pair an id with its limit, and the page shows that limit in the Threshold column:
    // 100 for 05, 0 for the rest.
    hdd1.thresholds = {{0x05, 100}, {0xC2, 0}, {0xC5, 0}, {0xAA, 0}};
    auto& hdd2 = m.members[1];
    hdd2.attributes = {{0x09, 98, 98, 0x1234}, {0xB4, 100, 100, 0}};
    hdd2.thresholds = {{0x09, 0}, {0xB4, 10}};
    // The emulator is kept so that tests can change the member disks later through Update.
    emu = rig.AddEnclosure(2, m);
    rig.Open();
    rig.BootAll();
  }
  // The attribute grid is found by object name, so renaming that widget breaks every test here.
  QTableWidget* Grid() { return rig.Find<QTableWidget>("StringGrid3"); }
  std::string Cell(int r, int c) {
    QTableWidgetItem* item = Grid()->item(r, c);
    return item ? item->text().toStdString() : std::string("<none>");
  }
  // Reads column 0's brush only and does not check for null, so call it only for rows already
  // asserted to exist.
  QColor RowColour(int r) { return Grid()->item(r, 0)->background().color(); }
  std::string Label(const char* name) { return rig.Find<QLabel>(name)->text().toStdString(); }

  WindowRig rig;
  std::shared_ptr<sim::ControllerEmulator> emu;
};

// The header and the attribute grid are two separate tables. The grid hides Qt's own headers, so
// the headings line up only because each column width matches in both tables.
TEST_F(SmartPageTest, GridGeometryAndHeadings) {
  rig.ShowPage("Image_SMART");
  ASSERT_EQ(rig.core->ui.currentPage, kSmartPage);
  auto* header = rig.Find<QTableWidget>("SmartHeaderGrid");
  QTableWidget* grid = Grid();
  ASSERT_EQ(header->rowCount(), 1);
  ASSERT_EQ(header->columnCount(), 6);
  ASSERT_EQ(grid->columnCount(), 6);
  const char* headings[6] = {"ID", "Value", "Worst", "Threshold", "RAW", "Status"};
  // Pixel widths shared by the header and the grid; changing one table without the other misaligns
  // the headings.
  const int widths[6] = {145, 36, 36, 54, 75, 40};
  for (int c = 0; c < 6; ++c) {
    EXPECT_EQ(header->item(0, c)->text(), headings[c]);
    EXPECT_EQ(header->item(0, c)->textAlignment(), static_cast<int>(Qt::AlignCenter));
    EXPECT_EQ(header->columnWidth(c), widths[c]) << c;
    EXPECT_EQ(grid->columnWidth(c), widths[c]) << c;
  }
  EXPECT_EQ(header->rowHeight(0), 16);
  EXPECT_FALSE(grid->horizontalHeader()->isVisible());
  EXPECT_FALSE(grid->verticalHeader()->isVisible());
  // Every data row is 16 pixels high, the same as the header row.
  for (int r = 0; r < grid->rowCount(); ++r) EXPECT_EQ(grid->rowHeight(r), 16);
  // Name cells are aligned left and top, while value cells such as Threshold are centred.
  EXPECT_EQ(grid->item(0, 0)->textAlignment(), static_cast<int>(Qt::AlignLeft | Qt::AlignTop));
  EXPECT_EQ(grid->item(0, 3)->textAlignment(), static_cast<int>(Qt::AlignCenter));
}

TEST_F(SmartPageTest, BothMembersWithNamesValuesColoursAndVerdicts) {
  rig.ShowPage("Image_SMART");
  // The title is built from the member's model text; the next check keeps this compare from
  // passing on two empty strings.
  EXPECT_EQ(Label("SmartTitle"), " SMART - HDD1 : " + rig.core->page.view.hdd1Model.text);
  EXPECT_NE(rig.core->page.view.hdd1Model.text, "");
  // The first showing selects the first cell.
  EXPECT_EQ(Grid()->currentRow(), 0);
  EXPECT_EQ(Grid()->currentColumn(), 0);
  ASSERT_TRUE(Grid()->isVisible());
  ASSERT_EQ(Grid()->rowCount(), 4);
  // Expected cells and row colour for each HDD1 row: red for Error, white for Good, yellow for
  // Alert. Raw values are 12 zero-padded hex digits, so 0x2D becomes 00000000002D.
  struct Row { const char* cells[6]; QColor colour; };
  const Row rows[4] = {
      {{"05-Reallocated sector count", "100", "99", "100", "000000000000", "Error"}, QColor(255, 0, 0)},
      {{"C2-Temperature", "110", "95", "0", "00000000002D", "Good"}, QColor(255, 255, 255)},
      {{"C5-Current pending sector count", "200", "200", "0", "000000000003", "Alert"}, QColor(255, 255, 0)},
      {{"AAh-UnKnown", "100", "100", "0", "000000000000", "Good"}, QColor(255, 255, 255)},
  };
  Grid()->setCurrentCell(-1, -1);  // no selection colour in the picture
  // Grabbing the viewport checks the colour actually painted, not just the brush stored on the
  // item.
  const QImage drawn = Grid()->viewport()->grab().toImage();
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 6; ++c) EXPECT_EQ(Cell(r, c), rows[r].cells[c]) << r << "," << c;
    EXPECT_EQ(RowColour(r), rows[r].colour) << r;
    // Drawn on the row's colour: a corner of the Value cell, clear of text.
    const QRect cell = Grid()->visualItemRect(Grid()->item(r, 1));
    EXPECT_EQ(drawn.pixelColor(cell.left() + 2, cell.top() + 2), rows[r].colour) << r;
  }
  auto* verdict = rig.Find<QLabel>("SmartVerdict");
  // The verdict is padded with a space on each side; Error is drawn red, while Good further down
  // is drawn black.
  EXPECT_EQ(verdict->text(), " Error ");
  EXPECT_EQ(verdict->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  auto* tab1 = rig.Find<ImageButton>("SmartTabHDD1");
  auto* tab2 = rig.Find<ImageButton>("SmartTabHDD2");
  EXPECT_TRUE(tab1->highlighted());
  EXPECT_FALSE(tab2->highlighted());
  // The tab pixmap must match, pixel for pixel, the art for a highlighted tab of that disk.
  EXPECT_EQ(tab1->pixmap().toImage(), art::DiskTab(0, true).toImage());
  rig.Shot("smart-hdd1");

  // Pressing the HDD2 tab sets the service's disk to 1 and rebuilds the title, rows and verdict
  // for that member.
  WindowRig::Press(tab2);
  EXPECT_EQ(rig.core->smart()->disk, 1);
  EXPECT_TRUE(tab2->highlighted());
  EXPECT_EQ(tab2->pixmap().toImage(), art::DiskTab(1, true).toImage());
  EXPECT_EQ(Label("SmartTitle"), " SMART - HDD2 : " + rig.core->page.view.hdd2Model.text);
  ASSERT_EQ(Grid()->rowCount(), 2);
  EXPECT_EQ(Cell(0, 0), "09-Power-on hours count");
  EXPECT_EQ(Cell(0, 4), "000000001234");
  EXPECT_EQ(Cell(1, 0), "B4-Unused Reserved Block Count Total");
  // B4's threshold of 10 comes from HDD2's threshold table.
  EXPECT_EQ(Cell(1, 3), "10");
  EXPECT_EQ(RowColour(1), QColor(255, 255, 255));
  EXPECT_EQ(verdict->text(), " Good ");
  EXPECT_EQ(verdict->palette().color(QPalette::WindowText), QColor(0, 0, 0));
  rig.Shot("smart-hdd2");
}

TEST_F(SmartPageTest, AMemberWithoutAttributesHidesTheGrid) {
  // Clearing HDD1's attributes on the emulator changes nothing on screen until the values are
  // fetched again. That is why the request bit is set and Serve runs before the page is shown.
  emu->Update([](sim::ControllerModel& m) { m.members[0].attributes.clear(); });
  rig.core->state.pendingRequests |= kReqSmartValues;
  rig.Serve();
  rig.ShowPage("Image_SMART");
  // With no attributes the grid is hidden and the verdict is empty, but the title still names the
  // member.
  EXPECT_FALSE(Grid()->isVisible());
  EXPECT_EQ(Label("SmartVerdict"), "");
  EXPECT_EQ(Label("SmartTitle"), " SMART - HDD1 : " + rig.core->page.view.hdd1Model.text);
}

TEST_F(SmartPageTest, SelectingACellShowsNameOrRawValue) {
  rig.ShowPage("Image_SMART");
  QTableWidget* grid = Grid();
  // Selecting column 0 puts the attribute name into message panel 4 and the grid's tooltip; column
  // 4 does the same with the raw text.
  grid->setCurrentCell(1, 0);
  EXPECT_EQ(rig.Panel(4), "C2-Temperature");
  EXPECT_EQ(grid->toolTip(), "C2-Temperature");
  grid->setCurrentCell(1, 4);
  EXPECT_EQ(rig.Panel(4), "00000000002D");
  EXPECT_EQ(grid->toolTip(), "00000000002D");
  // Any other column clears the tooltip but leaves the panel showing the last name or raw value.
  grid->setCurrentCell(2, 2);
  EXPECT_EQ(grid->toolTip(), "");
  EXPECT_EQ(rig.Panel(4), "00000000002D");  // other columns leave the panel alone
}

TEST_F(SmartPageTest, CountdownLabelAndRefresh) {
  rig.ShowPage("Image_SMART");
  // The countdown starts at 60: one tick leaves 59 seconds, 58 more leave 1, and that label uses
  // the singular "second".
  rig.core->FeatureTimerTick(FeatureTimer::SmartCountdown);
  QApplication::processEvents();
  EXPECT_EQ(Label("SmartRefresh"), "Updates after 59 seconds.");
  for (int i = 0; i < 58; ++i) rig.core->FeatureTimerTick(FeatureTimer::SmartCountdown);
  EXPECT_EQ(Label("SmartRefresh"), "Updates after 1 second.");
  // The values change on the disk; the refresh brings them onto the page.
  emu->Update([](sim::ControllerModel& m) { m.members[0].attributes[1].raw = 0x30; });
  // The 60th tick raises the refresh request and shows Updating...; Serve then runs the fetch,
  // which brings the new raw value 0x30 into row 1.
  rig.core->FeatureTimerTick(FeatureTimer::SmartCountdown);
  EXPECT_EQ(Label("SmartRefresh"), "Updating...");
  rig.Serve();
  EXPECT_EQ(Cell(1, 4), "000000000030");
}

TEST_F(SmartPageTest, DoubleClickOnTheLabelDumpsTheTables) {
  rig.ShowPage("Image_SMART");
  auto* label = rig.Find<QLabel>("SmartRefresh");
  // A double click on the countdown label writes the values file and the thresholds file into the
  // rig's folder, each 1024 bytes, two 512-byte pages.
  WindowRig::Press(label, QEvent::MouseButtonDblClick);
  const QString folder = rig.dir.path();
  const QString values = QDir(folder).filePath(kDataDumpName);
  const QString thresholds = QDir(folder).filePath(kThresholdDumpName);
  EXPECT_EQ(QFileInfo(values).size(), 1024);
  EXPECT_EQ(QFileInfo(thresholds).size(), 1024);
  // The panel names the thresholds file, because it is written after the values file.
  EXPECT_EQ(rig.Panel(4), std::string(kDumpSavedText) + thresholds.toStdString());
  WindowRig::Press(label, QEvent::MouseButtonDblClick);
  // A second dump takes the next free name rather than overwriting the first.
  EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath("dSMART01.bin")));
}

TEST_F(SmartPageTest, InertWhileAnEnclosureIsLocked) {
  rig.ShowPage("Image_SMART");
  // Locking enclosure 0 disables the tabs and the grid. A press on the disabled tab leaves the
  // disk at 0 and keeps the HDD1 title.
  rig.core->BeginExclusiveOperation(0);
  auto* tab2 = rig.Find<ImageButton>("SmartTabHDD2");
  EXPECT_FALSE(tab2->isEnabled());
  WindowRig::Press(tab2);
  EXPECT_EQ(rig.core->smart()->disk, 0);
  EXPECT_EQ(Label("SmartTitle").rfind(" SMART - HDD1 : ", 0), 0u);
  EXPECT_FALSE(Grid()->isEnabled());
  // The page buttons are inert too: the Status page cannot be left for it.
  rig.ShowPage("Image_Sts");
  EXPECT_EQ(rig.core->ui.currentPage, kSmartPage);
  // Ending the lock enables the tab and grid again, so the same press now switches to HDD2.
  rig.core->EndExclusiveOperation();
  WindowRig::Press(tab2);
  EXPECT_EQ(rig.core->smart()->disk, 1);
  EXPECT_TRUE(Grid()->isEnabled());
}

// The built-in demo: both members of the first enclosure with their names,
// values, raw values, row colours and verdicts; then the Upgrade page.
TEST(SmartPageDemo, BothMembersOfTheDemoEnclosure) {
  std::string error;
  // The built-in demo JSON is parsed like a scenario file; on failure the message lands in error.
  auto demo = sim::Scenario::LoadText(sim::Scenario::DemoJson(), "built-in demo", &error);
  ASSERT_TRUE(demo) << error;
  WindowRig rig;
  // The demo's enclosures are put on the rig's bus before the window opens and boots.
  demo->Install(rig.bus);
  rig.Open();
  rig.BootAll();
  ASSERT_EQ(rig.core->state.EnclosureCount, 2);
  rig.Shot("demo-status");
  rig.ShowPage("Image_SMART");
  auto* grid = rig.Find<QTableWidget>("StringGrid3");
  auto* verdict = rig.Find<QLabel>("SmartVerdict");
  // The demo's HDD1 has 12 attributes: row 3 is 05 in Error (red), row 9 is C5 in Alert (yellow)
  // and row 8 is C2, Good (white), which makes the verdict Error.
  ASSERT_EQ(grid->rowCount(), 12);
  EXPECT_EQ(rig.Find<QLabel>("SmartTitle")->text(), " SMART - HDD1 : ZD1000LM-2CA101");
  EXPECT_EQ(grid->item(3, 0)->text(), "05-Reallocated sector count");
  EXPECT_EQ(grid->item(3, 4)->text(), "0000000005D0");
  EXPECT_EQ(grid->item(3, 5)->text(), "Error");
  EXPECT_EQ(grid->item(3, 0)->background().color(), QColor(255, 0, 0));
  EXPECT_EQ(grid->item(9, 0)->text(), "C5-Current pending sector count");
  EXPECT_EQ(grid->item(9, 5)->text(), "Alert");
  EXPECT_EQ(grid->item(9, 0)->background().color(), QColor(255, 255, 0));
  EXPECT_EQ(grid->item(8, 0)->text(), "C2-Temperature");
  EXPECT_EQ(grid->item(8, 0)->background().color(), QColor(255, 255, 255));
  EXPECT_EQ(verdict->text(), " Error ");
  rig.Shot("demo-smart-hdd1");

  WindowRig::Press(rig.Find<QWidget>("SmartTabHDD2"));
  ASSERT_EQ(grid->rowCount(), 12);
  EXPECT_EQ(rig.Find<QLabel>("SmartTitle")->text(), " SMART - HDD2 : ZD1000LM-2CA101");
  // Every HDD2 row is Good, which gives a Good verdict.
  for (int r = 0; r < 12; ++r) EXPECT_EQ(grid->item(r, 5)->text(), "Good") << r;
  EXPECT_EQ(verdict->text(), " Good ");
  rig.Shot("demo-smart-hdd2");

  rig.ShowPage("Image_FWUpg");
  // The Upgrade page's version label shows the firmware service's chosen revision text. The text
  // is checked to be non-empty, so the compare proves something.
  EXPECT_EQ(rig.Find<QLabel>("UpgradeFirmwareVersion")->text().toStdString(),
            rig.core->firmware()->ChosenRevisionText());
  EXPECT_FALSE(rig.core->firmware()->ChosenRevisionText().empty());
  rig.Shot("demo-firmware");
}

}  // namespace
}  // namespace zz::testing
