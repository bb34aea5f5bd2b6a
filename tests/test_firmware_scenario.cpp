// The emulated flash as scenarios describe it: a start file, flash faults
// and flipped bits on the timeline, and the flash saved to a file, driven
// by a real upgrade.
#include <gtest/gtest.h>

#include "firmware_fixture.h"
#include "flash_file.h"
#include "scenario.h"

using namespace zz;
using namespace zz::test;
using sim::Scenario;

namespace {

// Builds a scenario with one enclosure on drive 3 and the given timeline, empty by default.
// enclosure must be extra JSON members without braces.
std::string Json(const std::string& enclosure, const std::string& timeline = "[]") {
  return R"({"enclosures": [{"drive": 3, )" + enclosure + R"(}], "timeline": )" + timeline + "}";
}

std::string WriteText(const TempDir& dir, const std::string& name, const std::string& text) {
  return dir.Write(name, std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(ScenarioFlash, StartsWithTheFileRelativeToTheScenario) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("lab"));
  const auto start = MakeImage({.length = 0x1234, .type = 0x41});
  // The image sits under lab/ beside the scenario, and "flash" names it relatively, so it resolves
  // against the scenario file's directory.
  dir.Write("lab/start.bin", start);
  const std::string path =
      WriteText(dir, "lab/s.json", Json(R"("flash": "start.bin", "flashSize": 65536, "spiType": 66)"));
  std::string error;
  auto s = Scenario::LoadFile(path, &error);
  ASSERT_TRUE(s) << error;
  const auto flash = s->Enclosure(3)->Snapshot().flash;
  // flashSize 65536 sets the emulated flash length. The file's 0x1234 bytes fill its start and the
  // rest stays 0xFF.
  ASSERT_EQ(flash.size(), 65536u);
  for (size_t i = 0; i < start.size(); ++i)
    ASSERT_EQ(flash[i], i == 0x95 ? 66 : start[i]) << i;  // spiType still sets byte 0x95
  EXPECT_TRUE(std::all_of(flash.begin() + static_cast<long>(start.size()), flash.end(),
                          [](uint8_t b) { return b == 0xFF; }));
}

TEST(ScenarioFlash, BadFlashEntriesAreRefusedByKey) {
  TempDir dir;
  // 8192 bytes, twice the 4096 flashSize of the first case.
  dir.Write("big.bin", std::vector<uint8_t>(8192, 0));
  struct Case {
    std::string json, key, problem;
  };
  // Each case expects the error to name the JSON path of the offending key and a phrase for the
  // problem. flashFault needs op and address, a bit of 8 is refused, and unknown keys are refused.
  const Case cases[] = {
      {Json(R"("flash": "big.bin", "flashSize": 4096)"), "enclosures[0].flash", "more than the 4096"},
      {Json(R"("flash": "nothing.bin")"), "enclosures[0].flash", "cannot be opened"},
      {Json(R"("flash": "")"), "enclosures[0].flash", "empty"},
      {Json(R"("flash": 5)"), "enclosures[0].flash", "expected"},
      {Json("\"plugged\": true", R"([{"at": 0, "drive": 3, "flashFault": {"op": "burn", "address": 0}}])"),
       "timeline[0].flashFault.op", "not a flash operation"},
      {Json("\"plugged\": true", R"([{"at": 0, "drive": 3, "flashFault": {"op": "read"}}])"),
       "timeline[0].flashFault.address", "required"},
      {Json("\"plugged\": true", R"([{"at": 0, "drive": 3, "flashFault": {"op": "read", "address": 8388608}}])"),
       "timeline[0].flashFault.address", "out of range"},
      {Json("\"plugged\": true", R"([{"at": 0, "drive": 3, "flashFlip": {"address": 1, "bit": 8}}])"),
       "timeline[0].flashFlip.bit", "out of range"},
      {Json("\"plugged\": true", R"([{"at": 0, "drive": 3, "flashFlip": {"address": 1, "bit": 1, "x": 1}}])"),
       "timeline[0].flashFlip.x", "unknown key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::string error;
    EXPECT_FALSE(Scenario::LoadFile(WriteText(dir, "s.json", c.json), &error));
    EXPECT_NE(error.find(c.key), std::string::npos) << error;
    EXPECT_NE(error.find(c.problem), std::string::npos) << error;
  }
}

// A scenario's enclosure on the bus, the device state published for it and
// the firmware service.
struct ScenarioRig {
  sim::SimBus bus;
  ManualClock clock;
  KnockChannel channel{bus, clock};
  DeviceState state;
  RecordingHost host{&state};
  FirmwareService service{bus, channel, state, clock, host};
  std::optional<Scenario> scenario;

  // Loads the scenario from text under the name lab.json, installs it on the bus and applies time
  // 0, so events at 0 are in effect before the upgrade. The device state lists one identified
  // enclosure on drive 3 with type byte 65, the same as the scenario's spiType.
  explicit ScenarioRig(const std::string& timeline) {
    std::string error;
    scenario = Scenario::LoadText(Json(R"("spiType": 65)", timeline), "lab.json", &error);
    EXPECT_TRUE(scenario) << error;
    scenario->Install(bus);
    scenario->Apply(bus, 0);
    // Channel commands go to the state's target drive, which is drive 3 from entries[0].
    channel.SetTargetDrive([this] { return state.TargetDrive(); });
    state.probing = 0;
    state.entries[0] = 3 | kIdentifiedBit;
    state.EnclosureCount = 1;
    state.traits[0].spiTypeByte = 65;
  }
};

TEST(ScenarioFlash, TimelineFaultsReachTheUpgrade) {
  TempDir dir;
  const auto image = MakeImage({.length = 0x8000});
  struct Case {
    std::string timeline;
    UpgradeOutcome outcome;
    std::string panel, seen;
  };
  // Messages print addresses in hex: 4096 as 1000, 256 as 0100, 8064 as 1F80. Nine erase failures
  // end the upgrade with EraseFailed, while three write or two read failures are retried and it
  // still succeeds. A read fault without times fails once. A flip at 256 passes programming but
  // fails the verify.
  const Case cases[] = {
      {R"([{"at": 0, "drive": 3, "flashFault": {"op": "erase", "address": 4096, "times": 9}}])",
       UpgradeOutcome::EraseFailed, "SPI Erase Fail.", "EraseSPI fail 9 times, Address = 1000"},
      {R"([{"at": 0, "drive": 3, "flashFault": {"op": "write", "address": 256, "times": 3}}])",
       UpgradeOutcome::Succeeded, "SPI Verify OK", "WriteSPI fail3 times, Address = 0100"},
      {R"([{"at": 0, "drive": 3, "flashFault": {"op": "read", "address": 8064, "times": 2}}])",
       UpgradeOutcome::Succeeded, "SPI Verify OK", "ReadSPI fail 2 times, Address = 1F80"},
      {R"([{"at": 0, "drive": 3, "flashFault": {"op": "read", "address": 8064}}])", UpgradeOutcome::Succeeded,
       "SPI Verify OK", "ReadSPI fail 1 times, Address = 1F80"},
      {R"([{"at": 0, "drive": 3, "flashFlip": {"address": 256, "bit": 3}}])", UpgradeOutcome::VerifyFailed,
       "SPI Verify fail !!!", "SPI Program OK"},
      // Flipped twice: back to normal.
      {R"([{"at": 0, "drive": 3, "flashFlip": {"address": 9, "bit": 0}},
           {"at": 0, "drive": 3, "flashFlip": {"address": 9, "bit": 0}}])",
       UpgradeOutcome::Succeeded, "SPI Verify OK", "SPI Program OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeline);
    ScenarioRig r(c.timeline);
    ASSERT_TRUE(r.scenario);
    ASSERT_TRUE(r.service.LoadImage(dir.Write("fw.bin", image)));
    EXPECT_EQ(r.service.UpgradeFirmware(), c.outcome);
    EXPECT_EQ(r.host.panels[4], c.panel);
    // SawMessage looks for the exact text, spacing included.
    EXPECT_TRUE(r.host.SawMessage(c.seen));
  }
}

TEST(ScenarioFlash, TheSavedFlashIsWhatWasWritten) {
  TempDir dir;
  ScenarioRig r(R"([{"at": 0, "drive": 3, "flashFlip": {"address": 256, "bit": 3}}])");
  ASSERT_TRUE(r.scenario);
  const auto image = MakeImage({.length = 0x8000});
  ASSERT_TRUE(r.service.LoadImage(dir.Write("fw.bin", image)));
  EXPECT_EQ(r.service.UpgradeFirmware(), UpgradeOutcome::VerifyFailed);

  std::filesystem::create_directory(dir.File("out"));
  std::string error;
  ASSERT_TRUE(sim::SaveScenarioFlashes(*r.scenario, dir.File("out"), &error)) << error;
  EXPECT_EQ(sim::FlashFilePath(dir.File("out"), 3), dir.File("out/flash-drive3.bin"));
  const auto saved = ReadBytes(dir.File("out/flash-drive3.bin"));
  // The scenario gives no flashSize, and the saved flash is 1 << 20 bytes.
  ASSERT_EQ(saved.size(), 1u << 20);
  // The flip is in the reading, not in the flash.
  EXPECT_TRUE(std::equal(image.begin(), image.end(), saved.begin()));

  // Saving into a directory that does not exist fails, and the error names the file.
  EXPECT_FALSE(sim::SaveScenarioFlashes(*r.scenario, dir.File("missing"), &error));
  EXPECT_NE(error.find("flash-drive3.bin"), std::string::npos) << error;
}

}  // namespace

// The upgraded firmware takes over only when power comes back: plugging the
// enclosure in again makes it report the image's revision.
TEST(ScenarioFlash, ThePluggedInControllerRunsTheFirmwareItsFlashHolds) {
  // The flash is written directly through Update, with no upgrade. The scenario's firmware bytes
  // start with 0x10, and the timeline unplugs drive 3 at 1 and plugs it in at 2, which Apply
  // reaches at 1000 and 2000.
  TempDir dir;
  const auto image = MakeImage({.length = 0x1000, .revision = 0x13122601});
  dir.Write("fw.bin", image);
  std::string error;
  auto s = Scenario::LoadFile(
      WriteText(dir, "s.json",
                Json(R"("firmware": "1001260127700000")",
                     R"([{"at": 1, "drive": 3, "unplug": true}, {"at": 2, "drive": 3, "plug": true}])")),
      &error);
  ASSERT_TRUE(s) << error;
  auto emu = s->Enclosure(3);
  emu->Update([&](sim::ControllerModel& m) { std::copy(image.begin(), image.end(), m.flash.begin()); });
  sim::SimBus bus;
  s->Install(bus);
  s->Apply(bus, 1000);  // unplugged: still the old firmware
  EXPECT_EQ(emu->Snapshot().firmware[0], 0x10);
  s->Apply(bus, 2000);  // plugged in again
  const auto fw = emu->Snapshot().firmware;
  // Plugging in again copies the image's revision 0x13122601 into firmware bytes 0 to 3,
  // big-endian.
  EXPECT_EQ(fw[0], 0x13);
  EXPECT_EQ(fw[1], 0x12);
  EXPECT_EQ(fw[2], 0x26);
  EXPECT_EQ(fw[3], 0x01);
  EXPECT_EQ(fw[4], 0x27);  // the rest of the revision bytes stay

  // A flash without an image header leaves the revision alone.
  emu->Update([](sim::ControllerModel& m) { m.flash[0x80] = 0xFF; m.firmware[0] = 0x10; });
  emu->PowerOn();
  EXPECT_EQ(emu->Snapshot().firmware[0], 0x10);
}
