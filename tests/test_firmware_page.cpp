// The Upgrade page against the controller emulator: choosing the
// enclosure, loading an image through the page, the upgrade with its
// progress panel and boxes, closing refused meanwhile, and the page inert
// while an enclosure is locked.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include "device/records.h"
#include "firmware/upgrade.h"
#include "firmware_fixture.h"
#include "page_fixture.h"
#include "ui/firmware_page.h"

namespace zz::testing {
namespace {

// QtFileFilter turns each "Description|patterns" pair into Qt's "Description (patterns)".
// Semicolons between patterns become spaces and entries are joined by ";;". A trailing description
// with no pattern is dropped.
TEST(FirmwarePageFilter, ProgramFilterInQtSyntax) {
  struct Case { const char* in; const char* out; };
  for (const Case& c : {Case{FirmwarePage::kImageFilter, "Binary code (*.bin);;All files (*)"},
                        Case{"Logs (*.log;*.txt)|*.log;*.txt", "Logs (*.log *.txt)"},
                        Case{"Images|*.png", "Images (*.png)"},
                        Case{"Odd|*.bin|dangling", "Odd (*.bin)"}}) {
    EXPECT_EQ(QtFileFilter(c.in).toStdString(), c.out) << c.in;
  }
}

TEST(FirmwarePageFilter, PhaseAndTimeLeftBesideTheBar) {
  ProgressPanel p;
  // A hidden panel gives no phase text.
  EXPECT_TRUE(ProgressPhaseText(p).isEmpty());
  p.visible = true;
  p.label = kProgressLabel;
  p.phase = 1;
  // Without a time-left text, the phase name is followed by "estimating time left".
  EXPECT_EQ(ProgressPhaseText(p).toStdString(), "Erasing - estimating time left");
  p.phase = 2;
  p.timeLeft = "about 3 min 20 s left";
  EXPECT_EQ(ProgressPhaseText(p).toStdString(), "Programming - about 3 min 20 s left");
  p.phase = 3;
  EXPECT_EQ(ProgressPhaseText(p).toStdString(), "Verifying - about 3 min 20 s left");
  // Under kBackupLabel, phase 1 is named Reading instead of Erasing.
  p.label = kBackupLabel;
  p.phase = 1;
  EXPECT_EQ(ProgressPhaseText(p).toStdString(), "Reading - about 3 min 20 s left");
}

class FirmwarePageTest : public ::testing::Test {
 protected:
  // Two enclosures on drives 2 and 3, both with SPI type byte 0x41, so an image of type 0x41 suits
  // either. The second gets different firmware bytes, so the two positions show different
  // revisions, which the button test asserts first.
  void SetUp() override {
    sim::ControllerModel first;
    first.SetSpiType(0x41);
    emu = rig.AddEnclosure(2, first);
    sim::ControllerModel second;
    second.SetSpiType(0x41);
    second.firmware = {0x10, 0x02, 0x11, 0x05, 0x27, 0x70, 0x00, 0x00};
    rig.AddEnclosure(3, second);
    rig.Open(true);
    rig.BootAll();
    rig.ShowPage("Image_FWUpg");
    page = rig.Find<FirmwarePage>("TabSheet_FWUpg");
  }
  QString Revision() { return rig.Find<QLabel>("UpgradeFirmwareVersion")->text(); }
  // RevisionOf formats the device state's record for a position, the text the page's revision
  // label is expected to show.
  std::string RevisionOf(int position) { return FirmwareRevisionText(rig.core->state.InfoAt(position)); }
  void LoadFile(const std::string& path) {
    // chooseImage stands in for the file dialog, so clicking Load opens the given path without
    // user input.
    page->chooseImage = [path] { return QString::fromStdString(path); };
    rig.Find<QPushButton>("Image2_Load")->click();
  }

  WindowRig rig;
  std::shared_ptr<sim::ControllerEmulator> emu;
  FirmwarePage* page = nullptr;
  test::TempDir tmp;
};

TEST_F(FirmwarePageTest, EnclosureButtonsChooseAndShowTheRevision) {
  ASSERT_EQ(rig.core->ui.currentPage, 2);
  auto* d1 = rig.Find<ImageButton>("Image2_D1");
  auto* d2 = rig.Find<ImageButton>("Image2_D2");
  EXPECT_TRUE(d1->isVisible());
  EXPECT_TRUE(d2->isVisible());
  ASSERT_NE(RevisionOf(0), RevisionOf(1));
  // At start the first position is chosen and its revision is shown.
  EXPECT_EQ(Revision().toStdString(), RevisionOf(0));
  EXPECT_TRUE(d1->highlighted());
  EXPECT_FALSE(d2->highlighted());
  EXPECT_TRUE(rig.Find<QPushButton>("Image2_Load")->isEnabled());
  EXPECT_TRUE(rig.Find<QPushButton>("Image2_Upgrade")->isEnabled());
  EXPECT_FALSE(rig.Find<QFrame>("ProgressPanel")->isVisible());

  // Pressing D2 moves both the upgrade choice and the state's target enclosure to position 1.
  WindowRig::Press(d2);
  EXPECT_EQ(rig.core->firmware()->upgradeChoice(), 1);
  EXPECT_EQ(rig.core->state.TargetEnclosure, 1);
  EXPECT_EQ(Revision().toStdString(), RevisionOf(1));
  EXPECT_TRUE(d2->highlighted());
  EXPECT_FALSE(d1->highlighted());

  // While an enclosure is locked the buttons do nothing.
  rig.core->BeginExclusiveOperation(1);
  EXPECT_FALSE(d1->isEnabled());
  // The press while locked leaves the choice and the revision label at position 1.
  WindowRig::Press(d1);
  EXPECT_EQ(rig.core->firmware()->upgradeChoice(), 1);
  EXPECT_EQ(Revision().toStdString(), RevisionOf(1));
  rig.core->EndExclusiveOperation();
  // Once the lock ends, the same press goes through.
  WindowRig::Press(d1);
  EXPECT_EQ(rig.core->firmware()->upgradeChoice(), 0);

  // Unchecking Device2 hides its button.
  rig.Find<QCheckBox>("CheckBox3")->click();
  EXPECT_FALSE(d2->isVisible());
  EXPECT_TRUE(d1->isVisible());
}

TEST_F(FirmwarePageTest, LoadThenUpgradeWithProgressAndClosingRefused) {
  // Type 0x41 matches the enclosures' SPI type byte, so the upgrade proceeds.
  const auto image = test::MakeImage({.length = 0x9000, .type = 0x41});
  const std::string path = tmp.Write("fw.bin", image);
  LoadFile(path);
  EXPECT_EQ(rig.Find<QLineEdit>("FirmwarePath")->text().toStdString(), path);
  EXPECT_EQ(rig.Panel(4), "File:" + path);
  EXPECT_EQ(rig.Panel(0), ChecksumText(ImageChecksum(image)));
  // The message panel takes the width the other four leave.
  EXPECT_GT(rig.Find<QLabel>("StatusPanel4")->width(), 250);
  EXPECT_TRUE(rig.boxes.empty());
  ASSERT_TRUE(rig.core->firmware()->image().loaded());

  // A look at the window while the first phase runs.
  struct Seen {
    bool panelShown = false, closed = true, loadEnabled = true, d2Enabled = true;
    QString label, caption, phase;
    int maximum = 0;
  } seen;
  // The zero-delay timer fires only when the event loop runs, which happens inside the upgrade
  // started by the click. So it samples the window during the first phase, and the close attempt
  // there is refused.
  QTimer::singleShot(0, rig.form.get(), [&] {
    seen.panelShown = rig.Find<QFrame>("ProgressPanel")->isVisible();
    seen.label = rig.Find<QLabel>("ProgressLabel")->text();
    seen.caption = rig.Find<QLabel>("ProgressCaption")->text();
    seen.phase = rig.Find<QLabel>("ProgressPhase")->text();
    seen.maximum = rig.Find<QProgressBar>("ProgressBar1")->maximum();
    seen.loadEnabled = rig.Find<QPushButton>("Image2_Load")->isEnabled();
    seen.d2Enabled = rig.Find<ImageButton>("Image2_D2")->isEnabled();
    rig.Shot("firmware-upgrading");
    seen.closed = rig.form->close();
  });
  rig.Find<QPushButton>("Image2_Upgrade")->click();

  EXPECT_TRUE(seen.panelShown);
  EXPECT_EQ(seen.label, "Firmware Update...");
  EXPECT_EQ(seen.caption, "Process 1 / 3");
  EXPECT_TRUE(seen.phase.startsWith("Erasing - ")) << seen.phase.toStdString();
  // The bar's maximum must equal the size computation's value for a 0x9000-byte image.
  EXPECT_EQ(static_cast<unsigned>(seen.maximum), ComputeUpgradeSizes(0x9000).barMaximum);
  EXPECT_FALSE(seen.loadEnabled);
  EXPECT_FALSE(seen.d2Enabled);
  EXPECT_FALSE(seen.closed);
  EXPECT_TRUE(rig.form->isVisible());

  // Exactly two boxes: the wait message and the completion warning.
  ASSERT_EQ(rig.boxes.size(), 2u);
  EXPECT_EQ(rig.boxes[0].caption, "Message");
  EXPECT_EQ(rig.boxes[0].text, "Firmware is upgrading, please wait a moment.");
  EXPECT_EQ(rig.boxes[1].caption, "Firmware Upgrade Message");
  EXPECT_EQ(rig.boxes[1].text,
            "Firmware Upgrade 3/3 completed!\n\nPlease power off this device or the system,"
            "\nand power on it to enable the new firmware!");
  EXPECT_EQ(rig.boxes[1].kind, MessageKind::Warning);
  const auto flash = emu->Snapshot().flash;
  // The emulator's flash must begin with every byte of the image.
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));

  // Every outcome releases the page and the window.
  EXPECT_FALSE(rig.Find<QFrame>("ProgressPanel")->isVisible());
  EXPECT_FALSE(rig.core->state.exclusiveBusy);
  EXPECT_EQ(rig.core->state.LockedEnclosure, kNoLock);
  EXPECT_TRUE(rig.Find<QCheckBox>("CheckBox1")->isEnabled());
  EXPECT_TRUE(rig.Find<QCheckBox>("CheckBox3")->isEnabled());
  EXPECT_TRUE(rig.Find<QPushButton>("Image2_Load")->isEnabled());
  EXPECT_EQ(rig.Panel(4), "SPI Verify OK");
  rig.Shot("firmware-done");
  // With the upgrade over, closing the window is accepted.
  EXPECT_TRUE(rig.form->close());
}

TEST_F(FirmwarePageTest, RefusalsAndFailuresAreBoxesWithTheirTexts) {
  // No image.
  rig.Find<QPushButton>("Image2_Upgrade")->click();
  ASSERT_EQ(rig.boxes.size(), 1u);
  EXPECT_EQ(rig.boxes[0].caption, "Message");
  EXPECT_EQ(rig.boxes[0].text, "Please Load Firmware File First ");

  // A file that is not an image: refused at load, nothing kept.
  auto bad = test::MakeImage({.length = 0x1000});
  bad[kImageSignatureOffset] = 'v';
  LoadFile(tmp.Write("bad.bin", bad));
  ASSERT_EQ(rig.boxes.size(), 2u);
  EXPECT_EQ(rig.boxes[1].caption, "Error");
  EXPECT_EQ(rig.boxes[1].text, "Threr are METADATA_SINGATURE error in the firmware file.\nPlease check it.");
  EXPECT_EQ(rig.boxes[1].kind, MessageKind::Error);
  EXPECT_FALSE(rig.core->firmware()->image().loaded());

  // A cancelled dialog changes nothing.
  page->chooseImage = [] { return QString(); };
  rig.Find<QPushButton>("Image2_Load")->click();
  EXPECT_EQ(rig.boxes.size(), 2u);

  // The wrong type for this controller: no flash command is sent.
  LoadFile(tmp.Write("other.bin", test::MakeImage({.length = 0x1000, .type = 0x42})));
  ASSERT_TRUE(rig.core->firmware()->image().loaded());
  const auto before = emu->Snapshot().flash;
  // The box prints the enclosure's type byte and the image's type byte in hex. The unchanged flash
  // snapshot shows the type check runs before any flash command is sent.
  rig.Find<QPushButton>("Image2_Upgrade")->click();
  ASSERT_EQ(rig.boxes.size(), 3u);
  EXPECT_EQ(rig.boxes[2].caption, "Message");
  EXPECT_EQ(rig.boxes[2].text, "Incorrect Firmware Type! SPI = 41, BIN = 42");
  EXPECT_EQ(emu->Snapshot().flash, before);

  // A flash that flips a bit fails the verify: the box shows the panel text.
  LoadFile(tmp.Write("fw.bin", test::MakeImage({.length = 0x3000, .type = 0x41})));
  // 0x1234 lies inside the 0x3000-byte image, so the flipped bit makes the verify fail. The box
  // repeats the panel text, and the lock and busy flag are still released.
  emu->FlipFlashBit(0x1234, 3);
  rig.Find<QPushButton>("Image2_Upgrade")->click();
  ASSERT_EQ(rig.boxes.size(), 4u);
  EXPECT_EQ(rig.boxes[3].caption, "Message");
  EXPECT_EQ(rig.boxes[3].text, "SPI Verify fail !!!");
  EXPECT_FALSE(rig.core->state.exclusiveBusy);
  EXPECT_EQ(rig.core->state.LockedEnclosure, kNoLock);
  EXPECT_FALSE(rig.Find<QFrame>("ProgressPanel")->isVisible());
}

}  // namespace
}  // namespace zz::testing
