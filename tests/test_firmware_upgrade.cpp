// SPI flash access, the three-phase upgrade and the flash backup, end to end
// against the controller emulator on the simulated bus.
#include <gtest/gtest.h>

#include <algorithm>

#include "device/discovery.h"
#include "firmware_fixture.h"

using namespace zz;
using namespace zz::test;

namespace {

// Byte i is (i * 13 + seed) mod 256, so seed 5 starts 5, 18, 31, ...; different seeds let a test
// tell freshly written bytes from leftovers.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 13 + seed);
  return v;
}

// ---- texts and sizes ------------------------------------------------------

TEST(SpiTexts, AddressesAndAttempts) {
  // Addresses print in upper-case hex, padded to at least four digits and longer when needed: 0x80
  // gives "0080" and 0x20000 gives "20000".
  EXPECT_EQ(SpiAddressText(0x80), "0080");
  EXPECT_EQ(SpiAddressText(0x1F80), "1F80");
  EXPECT_EQ(SpiAddressText(0x20000), "20000");
  // The per-attempt texts carry the attempt count; the expected Write text has no space between
  // "fail" and the count, while the Read and Erase texts do.
  EXPECT_EQ(SpiAttemptFailText(SpiOp::Read, 2, 0x1F80), "ReadSPI fail 2 times, Address = 1F80");
  EXPECT_EQ(SpiAttemptFailText(SpiOp::Write, 9, 0xAB00), "WriteSPI fail9 times, Address = AB00");
  EXPECT_EQ(SpiAttemptFailText(SpiOp::Erase, 1, 0), "EraseSPI fail 1 times, Address = 0000");
  EXPECT_EQ(SpiFailText(SpiOp::Write, 0x20000), "WriteSPI fail, Address = 20000");
  EXPECT_EQ(SpiFailText(SpiOp::Read, 0x1F80), "ReadSPI fail, Address = 1F80");
  EXPECT_EQ(SpiFailText(SpiOp::Erase, 0x1000), "EraseSPI fail, Address = 1000");
}

// From the rows, total = (length / 8192 + 1) * 8192: 0xC000 gives 7 * 8192 = 0xE000, 0xE001 gives
// 0x10000 and 0xDFFF gives 0xE000. Totals up to 0x10000 are erased twice over (0xE000 gives
// 0x1C000), larger ones once, capped at 0x800000. eraseSteps is eraseLength / 4096. The bar is
// (total / 128) * 2 + total / 4096 + 30, so 0x82000 gives 8320 + 130 + 30 = 8480. It uses total /
// 4096, not eraseSteps: 14 rather than 28 for 0xE000.
TEST(UpgradeSizes, FromTheImageLength) {
  struct Case {
    uint32_t length, total, erase, bar, eraseSteps;
  };
  const Case cases[] = {
      {0x80000, 0x82000, 0x82000, 8480, 130},
      {0xC000, 0xE000, 0x1C000, (0xE000 / 128) * 2 + 0xE000 / 4096 + 30, 28},
      {0xE001, 0x10000, 0x20000, (0x10000 / 128) * 2 + 16 + 30, 32},
      {0xDFFF, 0xE000, 0x1C000, (0xE000 / 128) * 2 + 14 + 30, 28},
      {0x10000, 0x12000, 0x12000, (0x12000 / 128) * 2 + 18 + 30, 18},
      {1, 0x2000, 0x4000, 64 * 2 + 2 + 30, 4},
      // Nothing is erased past 8 MB.
      {0x800000, 0x802000, 0x800000, (0x802000 / 128) * 2 + 0x802 + 30, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.length);
    const UpgradeSizes s = ComputeUpgradeSizes(c.length);
    EXPECT_EQ(s.total, c.total);
    EXPECT_EQ(s.eraseLength, c.erase);
    EXPECT_EQ(s.barMaximum, c.bar);
    EXPECT_EQ(s.eraseSteps, c.eraseSteps);
    // Write steps are 128-byte blocks, rounded up, so a length of 1 still takes one block.
    EXPECT_EQ(s.writeSteps, (c.length + 127) / 128);
  }
}

TEST(UpgradeEstimate, TimeLeftFromThePhasesPace) {
  // With no step of the phase done there is no pace to extrapolate, whatever time has passed, so
  // the result is empty.
  EXPECT_EQ(EstimateSecondsLeft(1000, 1000, 0, 100), std::nullopt);
  EXPECT_EQ(EstimateSecondsLeft(1000, 5000, 0, 100), std::nullopt);
  // 10000 ms for 25 of 100 steps is 400 ms a step; 75 steps left give 30000 ms, which is 30 s.
  EXPECT_EQ(EstimateSecondsLeft(1000, 11000, 25, 100), 30u);   // 10 s for a quarter
  EXPECT_EQ(EstimateSecondsLeft(0, 1000, 3, 4), 1u);           // 333 ms, rounded up
  // A finished phase reports 0 even when no time has elapsed, so there is no division by a zero
  // pace.
  EXPECT_EQ(EstimateSecondsLeft(0, 1000, 100, 100), 0u);
  EXPECT_EQ(EstimateSecondsLeft(0, 0, 100, 100), 0u);
  EXPECT_EQ(TimeLeftText(std::nullopt), "estimating time left");
  EXPECT_EQ(TimeLeftText(45u), "about 45 s left");
  // Past a minute the text splits into minutes and seconds: 200 s is 3 min 20 s.
  EXPECT_EQ(TimeLeftText(200u), "about 3 min 20 s left");
}

// ---- the block loops ------------------------------------------------------

TEST(SpiFlashAccess, ReadRetriesABlockAndLeavesTheLastFailureText) {
  FlashRig r;
  const auto content = Pattern(0x3000, 5);
  r.emu->Update([&](sim::ControllerModel& m) { std::copy(content.begin(), content.end(), m.flash.begin()); });
  // Reads at block 0x1F80 fail twice and then succeed, so the block is retried within the same
  // operation and the whole read still returns the content.
  r.emu->FailFlashOp(kOpReadSpi, 0x1F80, 2);
  r.state.LockedEnclosure = 0;
  std::vector<uint8_t> out(0x3000);
  ASSERT_TRUE(r.service.flash().ReadSpi(0, 0x3000, out.data()));
  EXPECT_EQ(out, content);
  // Each failed attempt adds its own numbered message, and the panel keeps only the latest one.
  EXPECT_EQ(r.host.messages, (std::vector<std::string>{"ReadSPI fail 1 times, Address = 1F80",
                                                       "ReadSPI fail 2 times, Address = 1F80"}));
  EXPECT_EQ(r.host.panels[4], "ReadSPI fail 2 times, Address = 1F80");
  // The counter advances once per 128-byte block: 0x3000 / 128 = 96.
  EXPECT_EQ(r.service.flash().progressCounter, 0x3000u / 128);
  // No handle is left open after the operation, including the retries.
  EXPECT_EQ(r.bus.OpenHandles(), 0);
}

TEST(SpiFlashAccess, NineWriteFailuresEndTheOperation) {
  FlashRig r;
  r.emu->FailFlashOp(kOpWriteSpi, 0x20000, 9);
  // 0x95 is byte 149, the byte the discovery test reads back as the flash type.
  r.emu->Update([](sim::ControllerModel& m) { m.flash[0x95] = 0xFF; });  // all erased
  r.state.LockedEnclosure = 0;
  const auto data = Pattern(0x21000, 9);
  const uint64_t before = r.emu->CommandsExecuted();
  EXPECT_FALSE(r.service.flash().WriteSpi(0, 0x21000, data.data()));
  EXPECT_EQ(r.host.panels[4], "WriteSPI fail, Address = 20000");
  ASSERT_EQ(r.host.messages.size(), 10u);
  // Index 8 is the ninth and last attempt message; the tenth message is the final failure text
  // that also fills the panel.
  EXPECT_EQ(r.host.messages[8], "WriteSPI fail9 times, Address = 20000");
  // Blocks before it were written, none after it was tried.
  EXPECT_EQ(r.service.flash().progressCounter, 0x20000u / 128);
  // 0x20000 / 128 = 1024 blocks written, plus 9 failed attempts at the next block, gives 1033
  // commands and nothing more.
  EXPECT_EQ(r.emu->CommandsExecuted() - before, 0x20000u / 128 + 9);
  const auto flash = r.Flash();
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 0x20000, flash.begin()));
  // The failing block keeps its erased value, so none of its attempts reached the flash.
  EXPECT_EQ(flash[0x20000], 0xFF);
  EXPECT_EQ(r.bus.OpenHandles(), 0);
}

// The erase uses one command per 4096 bytes: 0x12000 / 4096 = 18.
TEST(SpiFlashAccess, EraseStepsAre4096Bytes) {
  FlashRig r;
  r.emu->Update([](sim::ControllerModel& m) { std::fill(m.flash.begin(), m.flash.begin() + 0x13000, 0x00); });
  r.state.LockedEnclosure = 0;
  r.service.flash().progressCounter = 5;  // never reset by the operations
  const uint64_t before = r.emu->CommandsExecuted();
  ASSERT_TRUE(r.service.flash().EraseSpi(0, 0x12000));
  EXPECT_EQ(r.emu->CommandsExecuted() - before, 18u);
  // The counter goes from 5 to 23, one per erase step, because the operation adds to it without
  // clearing it first.
  EXPECT_EQ(r.service.flash().progressCounter, 23u);
  const auto flash = r.Flash();
  EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + 0x12000, [](uint8_t b) { return b == 0xFF; }));
  // The byte just past the range keeps its 0x00, so the erase stops at the requested length.
  EXPECT_EQ(flash[0x12000], 0x00);
}

TEST(SpiFlashAccess, TheLastPartialBlockIsPaddedWithErasedBytes) {
  FlashRig r;
  r.state.LockedEnclosure = 0;
  const auto data = Pattern(130, 1);
  // 130 bytes take two 128-byte blocks; the 126 bytes after the data, up to 0x1100, are written as
  // 0xFF.
  ASSERT_TRUE(r.service.flash().WriteSpi(0x1000, 130, data.data()));
  const auto flash = r.Flash();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x1000));
  EXPECT_TRUE(std::all_of(flash.begin() + 0x1000 + 130, flash.begin() + 0x1100, [](uint8_t b) { return b == 0xFF; }));
  // A read of an odd length hands out exactly that many bytes.
  std::vector<uint8_t> out(131, 0xAA);
  ASSERT_TRUE(r.service.flash().ReadSpi(0x1000, 130, out.data()));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
  // The read also works in whole blocks, yet the sentinel 0xAA just past the 130 bytes survives,
  // so only the requested length is copied out.
  EXPECT_EQ(out[130], 0xAA);
}

TEST(SpiFlashAccess, LengthZeroOpensAndClosesAndSendsNothing) {
  FlashRig r;
  r.state.LockedEnclosure = 0;
  uint8_t dummy = 0;
  EXPECT_TRUE(r.service.flash().ReadSpi(0, 0, &dummy));
  EXPECT_TRUE(r.service.flash().WriteSpi(0, 0, &dummy));
  EXPECT_TRUE(r.service.flash().EraseSpi(0, 0));
  // Zero-length calls still pass the checks and return true, but no bus read happens and no box is
  // shown.
  EXPECT_EQ(r.bus.Reads(), 0u);
  EXPECT_EQ(r.bus.OpenHandles(), 0);
  EXPECT_TRUE(r.host.boxes.empty());
}

// Each setup is tried for both write and erase; a refusal shows its panel text and one box before
// any bus traffic. A missing drive shows no panel text and a box with an empty caption.
TEST(SpiFlashAccess, Preconditions) {
  struct Case {
    const char* what;
    std::function<void(FlashRig&)> setup;
    std::string panel;
    Box box;
  };
  const Case cases[] = {
      {"no enclosure listed", [](FlashRig& r) { r.state.EnclosureCount = 0; }, "Device not found!!!",
       {"Message", "No Device found !", BoxIcon::Information}},
      {"nothing locked", [](FlashRig& r) { r.state.LockedEnclosure = kNoLock; }, "No Upgrade Mode!!!",
       {"Message", "No Upgrade Mode !", BoxIcon::Information}},
      {"locked one not listed", [](FlashRig& r) { r.state.LockedEnclosure = 1; }, "No Upgrade Mode!!!",
       {"Message", "No Upgrade Mode !", BoxIcon::Information}},
      {"drive gone", [](FlashRig& r) { r.bus.Unplug(FlashRig::kDrive, false); }, "",
       {"", "Invalid Drive", BoxIcon::None}},
  };
  const auto data = Pattern(256, 3);
  for (const Case& c : cases) {
    for (bool erase : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (erase ? " erase" : " write"));
      FlashRig r;
      r.state.LockedEnclosure = 0;
      // Setups run after LockedEnclosure = 0, so each breaks exactly one precondition of an
      // otherwise ready rig.
      c.setup(r);
      EXPECT_FALSE(erase ? r.service.flash().EraseSpi(0, 0x1000) : r.service.flash().WriteSpi(0, 256, data.data()));
      EXPECT_EQ(r.host.panels[4], c.panel);
      EXPECT_EQ(r.host.boxes, std::vector<Box>{c.box});
      EXPECT_EQ(r.bus.Reads(), 0u);
      EXPECT_EQ(r.bus.OpenHandles(), 0);
    }
  }
  // ReadSpi checks only the drive; with nothing locked and no probe there
  // is none.
  FlashRig r;
  uint8_t out[128];
  // This rig keeps its default lock state, so only the drive check stops the read.
  EXPECT_FALSE(r.service.flash().ReadSpi(0, 128, out));
  EXPECT_EQ(r.host.boxes, (std::vector<Box>{{"", "Invalid Drive", BoxIcon::None}}));
  EXPECT_EQ(r.bus.Reads(), 0u);
}

TEST(SpiFlashAccess, RangesPast8MBAreRefusedBeforeAnythingIsSent) {
  FlashRig r;
  r.state.LockedEnclosure = 0;
  // 0x7FF000 + 0x2000 runs past 0x800000; the text names 0x800000, the first address outside the
  // flash, and nothing is sent.
  EXPECT_FALSE(r.service.flash().EraseSpi(0x7FF000, 0x2000));
  EXPECT_EQ(r.host.panels[4], "EraseSPI fail, Address = 800000");
  std::vector<uint8_t> out(256);
  // 0x7FFF80 + 256 ends at 0x800080; the first block that would cross the end is at 0x800000,
  // which the text names.
  EXPECT_FALSE(r.service.flash().ReadSpi(0x7FFF80, 256, out.data()));
  EXPECT_EQ(r.host.panels[4], "ReadSPI fail, Address = 800000");
  EXPECT_EQ(r.bus.Reads(), 0u);
}

TEST(SpiFlashAccess, DiscoveryKeepsFlashByte149AsTheTypeByte) {
  // The rig's constructor argument seeds the flash type byte, which detection reads through the
  // flash's DiscoveryReader.
  FlashRig r(0x5A);
  r.state.probing = 1;
  ProbeContext ctx{r.bus, r.channel, r.clock, r.state, nullptr, r.service.flash().DiscoveryReader(), nullptr};
  DetectionResult out;
  ASSERT_EQ(ProbeEnclosures(ctx, out), 1);
  EXPECT_EQ(out.traits[0].spiTypeByte, 0x5A);
  EXPECT_EQ(r.host.pumps, 0);  // the detection thread does not reach the window
  EXPECT_EQ(r.bus.OpenHandles(), 0);
}

// ---- the upgrade ----------------------------------------------------------

const Box kDoneBox{"Firmware Upgrade Message", kUpgradeDoneText, BoxIcon::Exclamation};

TEST(FirmwareUpgrade, A512KImageEndsUpInTheFlashAndIsVerified) {
  FlashRig r;
  TempDir dir;
  const auto image = MakeImage({.length = 0x80000});
  ASSERT_TRUE(r.Load(dir, image));
  // Leftovers of an older firmware in the flash.
  r.emu->Update([](sim::ControllerModel& m) { std::fill(m.flash.begin(), m.flash.begin() + 0x90000, 0x5A); });

  // While it runs: re-entry and loading are inert, the estimate moves.
  UpgradeOutcome nested = UpgradeOutcome::Succeeded;
  bool loadedDuring = true;
  std::vector<UpgradeProgress> seen;
  // Each pump advances the clock by one unit, so the phase estimate sees time pass. At the 50th
  // pump a nested upgrade and an image load are tried mid-run, and every 1000th pump records a
  // progress snapshot.
  r.host.onPump = [&] {
    r.clock.Advance(1);
    if (r.host.pumps == 50) {
      nested = r.service.UpgradeFirmware();
      loadedDuring = r.service.LoadImage(dir.File("fw.bin"));
    }
    if (r.host.pumps % 1000 == 0) seen.push_back(r.service.Progress());
    EXPECT_TRUE(r.state.exclusiveBusy);
    EXPECT_EQ(r.state.LockedEnclosure, 0);
  };
  EXPECT_EQ(r.service.UpgradeFirmware(), UpgradeOutcome::Succeeded);

  const auto flash = r.Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  // The erase covered the whole total (0x82000) and nothing beyond it.
  EXPECT_TRUE(std::all_of(flash.begin() + 0x80000, flash.begin() + 0x82000, [](uint8_t b) { return b == 0xFF; }));
  // 0x82000 is the total and the erase length for a 0x80000 image, so the leftover byte just past
  // it keeps its 0x5A.
  EXPECT_EQ(flash[0x82000], 0x5A);

  EXPECT_EQ(r.host.boxes, std::vector<Box>{kDoneBox});
  // The type line comes first and compares the flash's type byte with the image's, here both 0x41;
  // each phase then adds its OK line.
  EXPECT_EQ(r.host.messages, (std::vector<std::string>{"SPI = 41, BIN = 41", "SPI Erase OK", "SPI Program OK",
                                                       "SPI Verify OK"}));
  EXPECT_EQ(r.host.progressLabel, "Firmware Update...");
  EXPECT_EQ(r.host.progressMaximum, 8480u);
  EXPECT_EQ(r.host.captions, (std::vector<std::string>{"Process 1 / 3", "Process 2 / 3", "Process 3 / 3"}));
  // The erase takes 130 steps, the program and the read-back 4096 blocks each (0x80000 / 128), so
  // the bar ends at 8322, short of its 8480 maximum.
  EXPECT_EQ(r.host.positions, (std::vector<unsigned>{130, 130 + 4096, 130 + 8192}));
  EXPECT_EQ(r.service.flash().progressCounter, 130u + 8192u);
  EXPECT_EQ(r.host.hides, 1);
  EXPECT_EQ(nested, UpgradeOutcome::Busy);
  EXPECT_FALSE(loadedDuring);
  // The nested call returned Busy without beginning a second exclusive operation.
  EXPECT_EQ(r.host.begins, 1);
  r.ExpectReleased();
  EXPECT_TRUE(r.service.image().loaded());  // the image stays

  // The progress seen during the run: phases in order, an estimate once a
  // step of the phase is done.
  ASSERT_FALSE(seen.empty());
  // The counter in the snapshots only grows across the run.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(),
                             [](const UpgradeProgress& a, const UpgradeProgress& b) { return a.counter < b.counter; }));
  bool estimated = false;
  for (const UpgradeProgress& p : seen) {
    EXPECT_GE(p.phase, 1);
    EXPECT_LE(p.phaseDone, p.phaseSteps);
    EXPECT_EQ(p.barMaximum, 8480u);
    if (p.phase == 2 && p.phaseDone > 0) {
      EXPECT_EQ(p.phaseSteps, 4096u);
      EXPECT_EQ(p.caption, "Process 2 / 3");
      // At least one snapshot in the program phase must give an estimate, which needs a step done
      // and time elapsed since the phase began.
      estimated = estimated || EstimateSecondsLeft(p.phaseStartMs, r.clock.NowMs(), p.phaseDone, p.phaseSteps);
    }
  }
  EXPECT_TRUE(estimated);
  // Once the upgrade returns, progress reports phase 0.
  EXPECT_EQ(r.service.Progress().phase, 0);
}

TEST(FirmwareUpgrade, RefusedBeforeTheFlashIsTouched) {
  TempDir dir;
  {
    SCOPED_TRACE("no image");
    FlashRig r;
    EXPECT_EQ(r.service.UpgradeFirmware(), UpgradeOutcome::NoImage);
    EXPECT_EQ(r.host.boxes, (std::vector<Box>{{"Message", "Please Load Firmware File First ", BoxIcon::Information}}));
    EXPECT_EQ(r.bus.Reads(), 0u);
    // Without an image the exclusive operation is still begun once and then released, and the bus
    // is never read.
    EXPECT_EQ(r.host.begins, 1);
    r.ExpectReleased();
  }
  {
    SCOPED_TRACE("type mismatch on a RAID controller");
    // The rig's flash type is 0x41 and the image says 0x42; the mismatch stops the run before the
    // progress bar is shown.
    FlashRig r(0x41);
    ASSERT_TRUE(r.Load(dir, MakeImage({.length = 0x4000, .type = 0x42})));
    EXPECT_EQ(r.service.UpgradeFirmware(), UpgradeOutcome::WrongType);
    EXPECT_EQ(r.host.panels[4], "SPI = 41, BIN = 42");
    EXPECT_EQ(r.host.boxes,
              (std::vector<Box>{{"Message", "Incorrect Firmware Type! SPI = 41, BIN = 42", BoxIcon::Information}}));
    EXPECT_EQ(r.bus.Reads(), 0u);
    EXPECT_FALSE(r.host.progressShown);
    r.ExpectReleased();
  }
  {
    SCOPED_TRACE("busy");
    FlashRig r;
    ASSERT_TRUE(r.Load(dir, MakeImage({.length = 0x4000})));
    r.state.exclusiveBusy = true;
    EXPECT_EQ(r.service.UpgradeFirmware(), UpgradeOutcome::Busy);
    // When another exclusive operation is already running, the upgrade begins nothing, shows
    // nothing and leaves the flag set.
    EXPECT_EQ(r.host.begins, 0);
    EXPECT_TRUE(r.host.boxes.empty());
    EXPECT_TRUE(r.state.exclusiveBusy);  // not ours to release
  }
}

TEST(FirmwareUpgrade, APortMultiplierIgnoresTheTypeMismatch) {
  // On a port multiplier the type line is still logged but a mismatch does not stop the upgrade.
  FlashRig r(0x41, ChipKind::PortMultiplier);
  TempDir dir;
  const auto image = MakeImage({.length = 0x6000, .type = 0x42});
  ASSERT_TRUE(r.Load(dir, image));
  EXPECT_EQ(r.service.UpgradeFirmware(), UpgradeOutcome::Succeeded);
  EXPECT_EQ(r.host.messages.front(), "SPI = 41, BIN = 42");
  EXPECT_EQ(r.host.boxes, std::vector<Box>{kDoneBox});
  const auto flash = r.Flash();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  r.ExpectReleased();
}

TEST(FirmwareUpgrade, FailuresEndInTheFailureBoxWithThePanelText) {
  struct Case {
    const char* what;
    std::function<void(FlashRig&)> arm;
    UpgradeOutcome outcome;
    std::string text;
    std::string seen;  // a panel text shown on the way
  };
  const Case cases[] = {
      {"erase step fails nine times", [](FlashRig& r) { r.emu->FailFlashOp(kOpEraseSpi, 0x3000, 9); },
       UpgradeOutcome::EraseFailed, "SPI Erase Fail.", "EraseSPI fail, Address = 3000"},
      {"erase step fails eight times", [](FlashRig& r) { r.emu->FailFlashOp(kOpEraseSpi, 0x3000, 8); },
       UpgradeOutcome::Succeeded, "", "EraseSPI fail 8 times, Address = 3000"},
      {"write block fails nine times", [](FlashRig& r) { r.emu->FailFlashOp(kOpWriteSpi, 0x4080, 9); },
       UpgradeOutcome::ProgramFailed, "SPI Program Fail.", "WriteSPI fail, Address = 4080"},
      {"read-back fails nine times", [](FlashRig& r) { r.emu->FailFlashOp(kOpReadSpi, 0x1F80, 9); },
       UpgradeOutcome::ReadFailed, "ReadSPI fail, Address = 1F80", "SPI Program OK"},
      {"read-back fails twice", [](FlashRig& r) { r.emu->FailFlashOp(kOpReadSpi, 0x1F80, 2); },
       UpgradeOutcome::Succeeded, "", "ReadSPI fail 2 times, Address = 1F80"},
      {"a bit flips", [](FlashRig& r) { r.emu->FlipFlashBit(0x5003, 6); }, UpgradeOutcome::VerifyFailed,
       "SPI Verify fail !!!", "SPI Program OK"},
      {"no enclosure listed", [](FlashRig& r) { r.state.EnclosureCount = 0; }, UpgradeOutcome::EraseFailed,
       "SPI Erase Fail.", "Device not found!!!"},
      // Unplugged after it was chosen: the detection left no flash type.
      {"no enclosure listed any more",
       [](FlashRig& r) {
         r.state.EnclosureCount = 0;
         r.state.traits[0] = {};
       },
       UpgradeOutcome::EraseFailed, "SPI Erase Fail.", "Device not found!!!"},
      {"the chosen second enclosure not listed any more",
       [](FlashRig& r) {
         // The second entry is marked identified and listed so it can be chosen; the count then
         // drops, leaving the choice outside the list.
         r.state.entries[1] = 3 | kIdentifiedBit;
         r.state.EnclosureCount = 2;
         ASSERT_TRUE(r.service.ChooseEnclosure(1));
         r.state.EnclosureCount = 1;
         r.state.traits[1] = {};
       },
       UpgradeOutcome::EraseFailed, "SPI Erase Fail.", "No Upgrade Mode!!!"},
      {"drive gone", [](FlashRig& r) { r.bus.Unplug(FlashRig::kDrive, false); }, UpgradeOutcome::EraseFailed,
       "SPI Erase Fail.", "SPI = 41, BIN = 41"},
  };
  const auto image = MakeImage({.length = 0x6000});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlashRig r;
    TempDir dir;
    ASSERT_TRUE(r.Load(dir, image));
    c.arm(r);
    EXPECT_EQ(r.service.UpgradeFirmware(), c.outcome);
    EXPECT_TRUE(r.host.SawMessage(c.seen));
    // Success ends on the verify text and only the done box; a failure leaves its text in the
    // panel and as the last box, and verify never reports OK.
    if (c.outcome == UpgradeOutcome::Succeeded) {
      EXPECT_EQ(r.host.panels[4], "SPI Verify OK");
      EXPECT_EQ(r.host.boxes, std::vector<Box>{kDoneBox});
    } else {
      EXPECT_EQ(r.host.panels[4], c.text);
      ASSERT_FALSE(r.host.boxes.empty());
      EXPECT_EQ(r.host.boxes.back(), (Box{"Message", c.text, BoxIcon::Information}));
      EXPECT_FALSE(r.host.SawMessage("SPI Verify OK"));
    }
    r.ExpectReleased();
  }
}

TEST(FirmwareUpgrade, UnpluggedWhileProgramming) {
  FlashRig r;
  TempDir dir;
  ASSERT_TRUE(r.Load(dir, MakeImage({.length = 0x20000})));
  r.host.onPump = [&] {
    const UpgradeProgress p = r.service.Progress();
    // The drive is pulled once the program phase has done 300 blocks, so the next write fails at
    // block 300 * 128 = 0x9600.
    if (p.phase == 2 && p.phaseDone == 300) r.bus.Unplug(FlashRig::kDrive);
  };
  EXPECT_EQ(r.service.UpgradeFirmware(), UpgradeOutcome::ProgramFailed);
  EXPECT_TRUE(r.host.SawMessage("WriteSPI fail, Address = " + SpiAddressText(300 * 128)));
  EXPECT_EQ(r.host.boxes, (std::vector<Box>{{"Message", "SPI Program Fail.", BoxIcon::Information}}));
  r.ExpectReleased();
  // Back on the bus, the user may start again at once.
  r.bus.Plug(FlashRig::kDrive, r.emu, false);
  r.host.onPump = nullptr;
  r.host.boxes.clear();
  // The failed run released everything, so a second upgrade right away succeeds with the same
  // loaded image.
  EXPECT_EQ(r.service.UpgradeFirmware(), UpgradeOutcome::Succeeded);
  EXPECT_EQ(r.host.boxes, std::vector<Box>{kDoneBox});
}

TEST(FirmwareUpgrade, TheChoiceFollowsD1D2OnlyWhileNothingIsLocked) {
  FlashRig r;
  // The low bits of an entry pick the info slot: entry 4 makes the revision text come from
  // info[4].
  r.state.entries[1] = 4 | kIdentifiedBit;
  r.state.EnclosureCount = 2;
  EXPECT_TRUE(r.service.ChooseEnclosure(1));
  EXPECT_EQ(r.service.upgradeChoice(), 1);
  EXPECT_EQ(r.state.TargetEnclosure, 1);
  EXPECT_EQ(r.service.ChosenRevisionText(), FirmwareRevisionText(r.state.info[4]));
  r.state.LockedEnclosure = 1;
  // While an enclosure is locked the choice cannot change.
  EXPECT_FALSE(r.service.ChooseEnclosure(0));
  EXPECT_EQ(r.service.upgradeChoice(), 1);
  r.state.LockedEnclosure = kNoLock;
  // Choice 2 with two enclosures listed is out of range and refused.
  EXPECT_FALSE(r.service.ChooseEnclosure(2));
  r.state.EnclosureCount = 1;
  // With the chosen enclosure no longer listed, the revision text is empty.
  EXPECT_EQ(r.service.ChosenRevisionText(), "");
}

// ---- backup ---------------------------------------------------------------

TEST(FirmwareBackup, ReadsTheFlashIntoAFileWrittenWhole) {
  FlashRig r;
  TempDir dir;
  const auto content = Pattern(0x10000, 77);
  r.emu->Update([&](sim::ControllerModel& m) { std::copy(content.begin(), content.end(), m.flash.begin()); });
  const std::string path = dir.File("backup.bin");
  const BackupResult ok = r.service.Backup(0, 0x10000, path);
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ReadBytes(path), content);
  EXPECT_EQ(r.host.progressLabel, "Firmware Backup...");
  // The backup bar counts 128-byte blocks: 0x10000 / 128 = 512.
  EXPECT_EQ(r.host.progressMaximum, 0x10000u / 128);
  r.ExpectReleased();
  // One file in the folder means the backup leaves no other file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  // A failed read leaves the earlier backup as it was.
  r.emu->FailFlashOp(kOpReadSpi, 0x8000, 9);
  const BackupResult failed = r.service.Backup(0, 0x10000, path);
  EXPECT_FALSE(failed.ok);
  // A read failing nine times at 0x8000 fails the backup with the read failure text, and the
  // existing file keeps its old content.
  EXPECT_EQ(failed.error, "ReadSPI fail, Address = 8000");
  EXPECT_EQ(ReadBytes(path), content);
  r.ExpectReleased();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(FirmwareBackup, RefusalsAndUnwritableFiles) {
  FlashRig r;
  TempDir dir;
  // Sizes 0, 100 and 4097 are not multiples of 4096; the last is a multiple but reaches past the
  // flash space, and gets the same message.
  for (uint32_t bad : {0u, 100u, 4097u, kFlashAddressSpace + 4096}) {
    const BackupResult b = r.service.Backup(0, bad, dir.File("x.bin"));
    EXPECT_FALSE(b.ok);
    EXPECT_NE(b.error.find("multiple of 4096"), std::string::npos) << b.error;
  }
  // Enclosure 1 is not listed in this rig; like the size checks, this refusal reads nothing and
  // begins no exclusive operation.
  EXPECT_EQ(r.service.Backup(1, 4096, dir.File("x.bin")).error, "No Device found !");
  EXPECT_EQ(r.bus.Reads(), 0u);
  EXPECT_EQ(r.host.begins, 0);

  const BackupResult nofolder = r.service.Backup(0, 4096, dir.File("missing/x.bin"));
  EXPECT_FALSE(nofolder.ok);
  // An unwritable path fails after the exclusive operation began, and the operation is still
  // released.
  EXPECT_NE(nofolder.error.find("cannot be written"), std::string::npos) << nofolder.error;
  r.ExpectReleased();

  r.bus.Unplug(FlashRig::kDrive, false);
  const BackupResult gone = r.service.Backup(0, 4096, dir.File("y.bin"));
  EXPECT_EQ(gone.error, "Invalid Drive");
  // A missing drive fails before any file is created.
  EXPECT_FALSE(std::filesystem::exists(dir.File("y.bin")));
  r.ExpectReleased();
}

}  // namespace
