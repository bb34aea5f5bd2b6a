// The status page's texts, colours and switches, from enclosure records set
// up by hand.
#include <gtest/gtest.h>

#include <cstring>

#include "monitor/status_view.h"

using namespace zz;

namespace {

// The rig has one enclosure whose entry 0 points to index 3 and carries kIdentifiedBit, so its
// record is s.status[3]. Only the first selector is checked.
struct PageRig {
  DeviceState s;
  StatusPage page;
  bool checked[2] = {true, false};

  PageRig() {
    s.EnclosureCount = 1;
    s.entries[0] = 3 | kIdentifiedBit;
    s.startupPending = false;
    page.envDisplay = true;
    page.scanReporting = true;
    // The two members are given different models and serials, so each panel can be traced back to
    // its member.
    SetMember(0, 0x02, "DISK ONE", "S1", 1953525168);
    SetMember(1, 0x20, "DISK TWO", "S2", 1953525168);
  }
  EnclosureStatus& St() { return s.status[3]; }
  void SetMember(int n, uint8_t flagBit, const char* model, const char* serial, uint64_t cap) {
    auto& b = St().bytes;
    // Byte 104 holds one nibble per member: the low nibble for HDD1 and the high nibble for HDD2.
    // The mask keeps the other member's nibble before the flag is ORed in.
    b[104] = static_cast<uint8_t>((b[104] & (n == 0 ? 0xF0 : 0x0F)) | flagBit);
    // The model fields are 40 bytes at 256 or 302 and the serial fields are 20 bytes at 58 or 78.
    // The capacity is a 6-byte little-endian field at 296 or 342.
    ToAta(b.data() + (n == 0 ? 256 : 302), 40, model);
    ToAta(b.data() + (n == 0 ? 58 : 78), 20, serial);
    PutLe(b.data() + (n == 0 ? 296 : 342), 6, cap);
  }
  int Redraw(bool force = false) { return page.RedrawStatus(force, s, checked); }
};

}  // namespace

// With no checked selector, or with zero enclosures, Redraw returns -1. A pending startup makes it
// return 0 and clears the flag, so only one redraw is spent on it.
TEST(StatusPage, NothingToDrawWithoutAnEnclosureOrACheckedSelector) {
  PageRig r;
  r.checked[0] = false;
  EXPECT_EQ(r.Redraw(), -1);
  r.checked[0] = true;
  r.s.EnclosureCount = 0;
  EXPECT_EQ(r.Redraw(), -1);
  r.s.EnclosureCount = 1;
  r.s.startupPending = true;
  EXPECT_EQ(r.Redraw(), 0);
  EXPECT_FALSE(r.s.startupPending);
}

TEST(StatusPage, CentreTextByMembers) {
  struct Case { uint8_t flags; const char* text; };
  // From the cases: both nibbles at 2 give Normal, exactly one nibble other than 2 gives "Single
  // HDD\nPresent", and both at 4 or both at 8 give Failure.
  for (const Case& c : {Case{0x22, "Normal"}, Case{0x42, "Single HDD\nPresent"},
                        Case{0x24, "Single HDD\nPresent"}, Case{0x44, "Failure"},
                        Case{0x88, "Failure"}, Case{0x12, "Single HDD\nPresent"}}) {
    PageRig r;
    r.St().bytes[104] = c.flags;
    r.Redraw();
    EXPECT_EQ(r.page.view.centreText.text, c.text) << std::hex << int(c.flags);
  }
}

TEST(StatusPage, RebuildAndScanTexts) {
  PageRig r;
  // In byte 105, the value 0x01 shows "<<<<" and the value 0x02 shows ">>>>". Both are rebuilds,
  // and both make the log button visible.
  r.St().bytes[105] = 0x01;
  r.St().setProgressPercent(42);
  r.Redraw();
  EXPECT_EQ(r.page.view.centreText.text, "42%\n<<<<\nRebuilding");
  EXPECT_TRUE(r.page.view.logButtonVisible);
  // The same percentage again leaves the label alone.
  r.page.view.centreText.text = "untouched";
  r.Redraw();
  EXPECT_EQ(r.page.view.centreText.text, "untouched");
  r.St().setProgressPercent(43);
  r.Redraw();
  EXPECT_EQ(r.page.view.centreText.text, "43%\n<<<<\nRebuilding");

  r.St().bytes[105] = 0x02;
  r.St().setProgressPercent(7);
  r.Redraw();
  EXPECT_EQ(r.page.view.centreText.text, "7%\n>>>>\nRebuilding");

  // With scanReporting on, 0x82 is reported as an HDD2 scan. The HDD2 scan button then reads "Stop
  // HDD2 Scan".
  r.St().bytes[105] = 0x82;
  r.St().setProgressPercent(8);
  r.Redraw();
  EXPECT_EQ(r.page.view.centreText.text, "8%\nHDD2 Scan");
  EXPECT_EQ(r.page.view.hdd2ScanText, "Stop HDD2 Scan");
  // Old firmware reports every busy member as a rebuild.
  r.page.scanReporting = false;
  // The percentage is changed to 9 so that the label is rewritten at all.
  r.St().setProgressPercent(9);
  r.Redraw();
  EXPECT_EQ(r.page.view.centreText.text, "9%\n>>>>\nRebuilding");
}

TEST(StatusPage, FanAndTemperaturePanel) {
  struct Case { uint8_t env; bool envDisplay; bool shown; TextColor fan, temp; };
  // Env 0xA1 turns the fan red, 0xA4 turns the temperature red, and 0xA0 keeps both blue. 0xAA and
  // 0xFF hide the panel, and so does envDisplay being false. The texts and colours are still set
  // while the panel is hidden.
  for (const Case& c : {Case{0xA1, true, true, TextColor::Red, TextColor::Blue},
                        Case{0xA4, true, true, TextColor::Blue, TextColor::Red},
                        Case{0xA0, true, true, TextColor::Blue, TextColor::Blue},
                        Case{0xAA, true, false, TextColor::Blue, TextColor::Blue},
                        Case{0xFF, true, false, TextColor::Red, TextColor::Red},
                        Case{0xA1, false, false, TextColor::Red, TextColor::Blue}}) {
    PageRig r;
    r.page.envDisplay = c.envDisplay;
    r.St().setEnvFlags(c.env);
    // The fan speed is a 2-byte little-endian field at 349 and the temperature is the single byte
    // at 351.
    PutLe(r.St().bytes.data() + 349, 2, 2100);
    r.St().bytes[351] = 38;
    r.Redraw();
    EXPECT_EQ(r.page.view.environmentVisible, c.shown) << std::hex << int(c.env);
    EXPECT_EQ(r.page.view.fanRpm.text, "2100");
    EXPECT_EQ(r.page.view.temperature.text, "38");
    EXPECT_EQ(r.page.view.fanRpm.color, c.fan) << std::hex << int(c.env);
    EXPECT_EQ(r.page.view.temperature.color, c.temp) << std::hex << int(c.env);
  }
}

TEST(StatusPage, SwitchesFollowOptionFlags) {
  struct Case { uint8_t flags; bool mute, autoScan; };
  // In byte 56, a clear bit 0 means buzzer mute, and bit 1 turns on auto scan.
  for (const Case& c : {Case{0x00, true, false}, Case{0x01, false, false}, Case{0x03, false, true},
                        Case{0x02, true, true}}) {
    PageRig r;
    std::vector<std::pair<int, bool>> clicks;
    r.page.prompts.switchClicked = [&](int box, bool on) { clicks.push_back({box, on}); };
    r.St().bytes[56] = c.flags;
    r.Redraw();
    EXPECT_EQ(r.page.view.buzzerMute, c.mute) << int(c.flags);
    EXPECT_EQ(r.page.view.autoScan, c.autoScan) << int(c.flags);
    // A switch is only changed (and its click run) when it differs.
    const size_t n = clicks.size();
    r.Redraw();
    EXPECT_EQ(clicks.size(), n);
  }
}

TEST(StatusPage, MemberPanels) {
  PageRig r;
  r.Redraw(true);
  // The expected 931 matches 1953525168 × 512 bytes divided by 2^30, which is 931.5 cut down to a
  // whole number.
  EXPECT_EQ(r.page.view.hdd1Capacity.text, "931 GB\n");
  EXPECT_EQ(r.page.view.hdd1Capacity.color, TextColor::Navy);
  EXPECT_EQ(r.page.view.hdd1Model.text, "DISK ONE");
  // Nothing in the rig sets the system capacity, so it shows "0 MB".
  EXPECT_EQ(r.page.view.systemCapacity.text, "0 MB");
  // HDD2 pulled: its old texts stay, greyed.
  r.St().bytes[104] = 0x42;
  r.Redraw();
  EXPECT_EQ(r.page.view.hdd2Model.text, "DISK TWO");
  EXPECT_FALSE(r.page.view.hdd2Model.enabled);
  EXPECT_FALSE(r.page.view.hdd2Capacity.enabled);
  // HDD2 failed: capacity red and enabled, model greyed.
  r.St().bytes[104] = 0x82;
  r.Redraw();
  EXPECT_EQ(r.page.view.hdd2Capacity.color, TextColor::Red);
  EXPECT_TRUE(r.page.view.hdd2Capacity.enabled);
  EXPECT_FALSE(r.page.view.hdd2Model.enabled);
  // Member panels are only redrawn when the flags change or when forced.
  r.page.view.hdd1Model.text = "kept";
  r.Redraw();
  EXPECT_EQ(r.page.view.hdd1Model.text, "kept");
  r.Redraw(true);
  EXPECT_EQ(r.page.view.hdd1Model.text, "DISK ONE");
}

TEST(StatusPage, ModeTexts) {
  PageRig r;
  // Byte 57 being 0 reads as striping on the RAID variant and as real-time sync on the hybrid one.
  // Bit 0x04 of byte 56 switches the hybrid to scheduling sync.
  r.St().bytes[57] = 0;
  r.Redraw();
  EXPECT_EQ(r.page.view.mode.text, "Striping(RAID0)");
  r.page.hybridVariant = true;
  r.Redraw();
  EXPECT_EQ(r.page.view.mode.text, "Real time Sync");
  r.St().bytes[56] = 0x04;
  r.Redraw();
  EXPECT_EQ(r.page.view.mode.text, "Scheduling Sync");
}

TEST(StatusPage, HybridFailedSsdPromptsAndRestore) {
  PageRig r;
  r.page.hybridVariant = true;
  std::vector<std::string> shown;
  int restores = 0;
  r.page.prompts.message = [&](const std::string& t) { shown.push_back(t); };
  r.page.prompts.question = [&](const std::string& t) {
    shown.push_back(t);
    return true;
  };
  r.page.prompts.restoreFromHdd = [&] { ++restores; };
  // In 0x28, HDD1's nibble is 8 and HDD2's is 2.
  r.St().bytes[104] = 0x28;  // HDD1 failed
  r.Redraw();
  ASSERT_EQ(shown.size(), 2u);
  // The 20-byte serial field is shown as stored, so "S1" is followed by 18 spaces.
  EXPECT_EQ(shown[0], "Unmatched SSD is inserted.\nThe Matched SSD's Serial# is S1" + std::string(18, ' '));
  EXPECT_EQ(shown[1], "Do you want to restore data from HDD to SSD?");
  // The question handler answers true, so restoreFromHdd runs once.
  EXPECT_EQ(restores, 1);
  r.Redraw(true);
  EXPECT_EQ(shown.size(), 2u);  // asked once while it stays failed

  PageRig m;
  m.page.hybridVariant = true;
  std::vector<std::string> shownM;
  m.page.prompts.message = [&](const std::string& t) { shownM.push_back(t); };
  m.St().bytes[104] = 0x28;
  // Byte 105 at 0x10 gives the matched-SSD notice and no question.
  m.St().bytes[105] = 0x10;
  m.Redraw();
  ASSERT_EQ(shownM.size(), 1u);
  EXPECT_EQ(shownM[0],
            "Matched SSD is inserted.\nPlease power off this device or the system,\nand power on it to "
            "start rebuilding.");
  // The RAID variant asks nothing.
  PageRig raid;
  bool asked = false;
  raid.page.prompts.message = [&](const std::string&) { asked = true; };
  raid.St().bytes[104] = 0x28;
  raid.Redraw();
  EXPECT_FALSE(asked);
}

TEST(StatusPage, TwoEnclosuresHintsAndCaption) {
  PageRig r;
  r.s.EnclosureCount = 2;
  // The second entry points to index 5, so its model is read from info[5] at offset 54.
  r.s.entries[1] = 5 | kIdentifiedBit;
  r.checked[1] = true;
  ToAta(r.s.info[3].bytes.data() + 54, 40, "Dual Bay RAID");
  // The zero padding is left out of the hint: it reads "ABC", not a 40-byte string.
  ToAta(r.s.info[5].bytes.data() + 54, 40, "ABC", '\0');
  r.s.volumes = {{'E', kDriveFixed, 3, 0, 0}, {'F', kDriveFixed, 5, 0, 0}, {'G', kDriveRemovable, 3, 0, 0},
                 {'H', kDriveFixed, 3, 0, 0}, {'I', kDriveUnopenable, 0xFF, 0, 0}};
  r.page.RefreshDeviceInfo(r.s, r.checked);
  EXPECT_EQ(r.page.deviceHint[0], "Dual Bay RAID [EH]");
  EXPECT_EQ(r.page.deviceHint[1], "ABC [F]");
  EXPECT_EQ(r.page.caption, "ZAVI ZAR v0.50.11-2 - Dual Bay RAID [EH]");
  // The caption follows SelectedEnclosure, and RefreshDeviceInfo copies that choice into
  // TargetEnclosure.
  r.s.SelectedEnclosure = 1;
  r.page.RefreshDeviceInfo(r.s, r.checked);
  EXPECT_EQ(r.page.caption, "ZAVI ZAR v0.50.11-2 - ABC [F]");
  EXPECT_EQ(r.s.TargetEnclosure, 1);
}
