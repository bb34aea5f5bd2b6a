// Loading and checking firmware image files: the order of the checks, their
// texts and captions, the panels, short, huge and unreadable files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "firmware_fixture.h"

using namespace zz;
using namespace zz::test;

namespace {

// Each test gets a fresh temp directory, a host that records boxes and panels, an unloaded image
// and a default check context. Load writes the bytes under the given name and loads that path, so
// the path panels show the temp-directory file.
struct Loader {
  TempDir dir;
  RecordingHost host;
  FirmwareImage image;
  ImageCheckContext ctx;

  bool Load(const std::vector<uint8_t>& bytes, const std::string& name = "fw.bin") {
    return LoadFirmwareImage(dir.Write(name, bytes), image, ctx, host);
  }
};

// The tests compare whole Box values, so caption, text and icon must match the loader's wording
// character for character.
const Box kGuidBox{"Error", "Threr are GUID error in the firmware file.\nPlease check it.", BoxIcon::Error};
const Box kSignatureBox{"Error", "Threr are METADATA_SINGATURE error in the firmware file.\nPlease check it.",
                        BoxIcon::Error};
const Box kProductBox{"Error", "The firmware is not for this product.\nPlease check it.", BoxIcon::Error};

TEST(FirmwareImage, AGoodImageIsKeptAndThePanelsShowItsPathAndChecksum) {
  Loader l;
  l.ctx.chipKind = ChipKind::PortMultiplier;
  l.host.panels[2] = "untouched";
  // MakeImage gives a header that passes every check, so this case shows only what a successful
  // load leaves behind.
  const auto bytes = MakeImage({.length = 0x1000});
  const std::string path = l.dir.File("fw.bin");
  ASSERT_TRUE(l.Load(bytes));
  EXPECT_EQ(l.image.bytes, bytes);
  EXPECT_TRUE(l.host.boxes.empty());
  EXPECT_EQ(l.host.widened, 1);
  EXPECT_EQ(l.host.panels[4], "File:" + path);
  EXPECT_EQ(l.host.pathBox, path);
  EXPECT_EQ(l.host.panels[0], ChecksumText(ImageChecksum(bytes)));
  // Port multipliers get no product check: panels 2 and 3 stay as they were.
  EXPECT_EQ(l.host.panels[2], "untouched");
  EXPECT_EQ(l.host.panels[3], "");
}

TEST(FirmwareImage, ChecksumOfFourFFBytes) {
  Loader l;
  EXPECT_FALSE(l.Load({0xFF, 0xFF, 0xFF, 0xFF}));
  // Four 0xFF bytes sum to 4 × 255 = 1020 = 0x3FC, printed as eight upper-case hex digits. The
  // panel is filled even though this file is then refused.
  EXPECT_EQ(l.host.panels[0], "Chksum:000003FC");
  // Too short for the GUID: refused with the GUID message, checksum kept.
  EXPECT_EQ(l.host.boxes, std::vector<Box>{kGuidBox});
  EXPECT_FALSE(l.image.loaded());
  // 0xFFFFFFFF + 5 is 0x100000004 in exact arithmetic, and unsigned 32-bit addition keeps only the
  // low 4.
  EXPECT_EQ(ChecksumText(0xFFFFFFFFu + 5u), "Chksum:00000004");  // the sum wraps
}

TEST(FirmwareImage, HeaderFaultsAreRefusedWithTheFirstFailingChecksMessage) {
  // Each case spoils one thing in an otherwise valid 0x400-byte image, and expects exactly one
  // box: the message of the check that fails first.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> spoil;
    ChipKind kind;
    Box box;
  };
  const char text[] = "{AE166DEF-6FDC-4";
  const uint8_t bigEndian[16] = {0xAE, 0x16, 0x6D, 0xEF, 0x6F, 0xDC, 0x47, 0x4C,
                                 0x9B, 0xA4, 0xB6, 0xAA, 0xE4, 0xB6, 0x9A, 0x84};
  // The GUID-and-signature case gets the GUID box, so the GUID is checked before the signature. A
  // file cut to 0x93 bytes, one short of the GUID's end at 0x94, or an empty file also fails as a
  // GUID error. Cuts to 0x94 and 0xA1 get past the GUID and signature and fail at the product
  // stage.
  const Case cases[] = {
      {"GUID as text", [&](auto& b) { std::memcpy(b.data() + 0x84, text, 16); }, ChipKind::PortMultiplier,
       kGuidBox},
      {"GUID big-endian", [&](auto& b) { std::memcpy(b.data() + 0x84, bigEndian, 16); },
       ChipKind::RaidController, kGuidBox},
      {"GUID wrong and signature lower case",
       [&](auto& b) {
         b[0x93] ^= 1;
         std::memcpy(b.data() + 0x80, "veza", 4);
       },
       ChipKind::RaidController, kGuidBox},
      {"signature lower case", [](auto& b) { std::memcpy(b.data() + 0x80, "veza", 4); }, ChipKind::PortMultiplier,
       kSignatureBox},
      {"short of the GUID", [](auto& b) { b.resize(0x93); }, ChipKind::PortMultiplier, kGuidBox},
      {"empty file", [](auto& b) { b.clear(); }, ChipKind::PortMultiplier, kGuidBox},
      {"short of the product code", [](auto& b) { b.resize(0xA1); }, ChipKind::RaidController, kProductBox},
      {"short of the type byte", [](auto& b) { b.resize(0x94); }, ChipKind::PortMultiplier, kProductBox},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loader l;
    l.ctx.chipKind = c.kind;
    auto bytes = MakeImage({.length = 0x400});
    c.spoil(bytes);
    EXPECT_FALSE(l.Load(bytes));
    EXPECT_EQ(l.host.boxes, std::vector<Box>{c.box});
    EXPECT_FALSE(l.image.loaded());
    // The checksum panel is computed over the spoiled bytes, so it is filled even for a refused or
    // truncated file.
    EXPECT_EQ(l.host.panels[0], ChecksumText(ImageChecksum(bytes)));
  }
  // Exactly the header: kept.
  Loader l;
  // An image of exactly kImageHeaderEnd bytes is accepted, so nothing is required beyond the
  // header.
  EXPECT_TRUE(l.Load(MakeImage({.length = kImageHeaderEnd})));
}

TEST(FirmwareImage, ProductCheck) {
  struct Case {
    // f is the controller's revision held in the context and c the image's revision. p0/p1 are the
    // controller's product bytes and q0/q1 the image's.
    uint32_t f, c;
    uint8_t p0, p1, q0, q1;
    bool kept;
  };
  // When both revisions are compared, 0x27 with 0x60 and 0x27 with 0x70 are accepted against each
  // other in either order, and every other difference is refused. 0x13122500 on either side skips
  // the comparison, while 0x13122501 is still compared, so it applies only when both exceed
  // 0x13122500. 0xF0000000 and 0x80000000 would be negative as signed values and skip it; the
  // refusal shows they are compared unsigned.
  const Case cases[] = {
      {0x13122601, 0x13122601, 0x27, 0x70, 0x27, 0x60, true},
      {0x13122601, 0x13122601, 0x27, 0x60, 0x27, 0x70, true},
      {0x13122601, 0x13122601, 0x27, 0x70, 0x27, 0x70, true},
      {0x13122601, 0x13122601, 0x27, 0x70, 0x27, 0x50, false},
      {0x13122601, 0x13122601, 0x27, 0x50, 0x27, 0x60, false},
      {0x13122601, 0x13122601, 0x31, 0x10, 0x31, 0x11, false},
      {0x13122601, 0x13122601, 0x31, 0x10, 0x31, 0x10, true},
      {0x13122601, 0x13122601, 0x31, 0x10, 0x27, 0x70, false},
      // At or below the threshold on either side: no comparison.
      {0x13122500, 0x13122601, 0x31, 0x10, 0x31, 0x11, true},
      {0x13122601, 0x13122500, 0x31, 0x10, 0x31, 0x11, true},
      {0x13122501, 0x13122501, 0x31, 0x10, 0x31, 0x11, false},
      // Unsigned comparison.
      {0xF0000000, 0x80000000, 0x31, 0x10, 0x31, 0x11, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.f << " " << c.c << " " << int(c.p0) << " " << int(c.p1)
                                    << " " << int(c.q0) << " " << int(c.q1));
    Loader l;
    l.ctx = {ChipKind::RaidController, c.f, c.p0, c.p1};
    EXPECT_EQ(l.Load(MakeImage({.length = 0x200, .revision = c.c, .product0 = c.q0, .product1 = c.q1})), c.kept);
    // For a RaidController, panels 2 and 3 are filled whether the image is kept or refused.
    EXPECT_EQ(l.host.panels[2], "F:" + HexNoPad(c.f));
    EXPECT_EQ(l.host.panels[3], "C:" + HexNoPad(c.c));
    EXPECT_EQ(l.host.boxes, c.kept ? std::vector<Box>{} : std::vector<Box>{kProductBox});
    EXPECT_EQ(l.image.loaded(), c.kept);
  }
  // The panels carry no leading zeros.
  Loader l;
  // A context revision of 0x00A10000 must print as A10000, and an image revision of 0x12 as 12.
  l.ctx = {ChipKind::RaidController, 0x00A10000, 0, 0};
  ASSERT_TRUE(l.Load(MakeImage({.length = 0x200, .revision = 0x12})));
  EXPECT_EQ(l.host.panels[2], "F:A10000");
  EXPECT_EQ(l.host.panels[3], "C:12");
}

TEST(FirmwareImage, TheEnclosureSideComesFromTheChosenPositionsRecord) {
  DeviceState s;
  // Position 1 names info slot 7 with the identified bit set. For reads four big-endian bytes at
  // offset 46 of that slot as the revision: 0x13,0x12,0x26,0x01 gives 0x13122601. The next two
  // bytes are the product bytes.
  s.entries[1] = 7 | kIdentifiedBit;
  s.EnclosureCount = 2;
  s.traits[1].chipKind = ChipKind::PortMultiplier;
  const uint8_t raw[6] = {0x13, 0x12, 0x26, 0x01, 0x31, 0x10};
  std::memcpy(s.info[7].bytes.data() + 46, raw, 6);
  const ImageCheckContext c = ImageCheckContext::For(s, 1);
  EXPECT_EQ(c.chipKind, ChipKind::PortMultiplier);
  EXPECT_EQ(c.controllerRevision, 0x13122601u);
  EXPECT_EQ(c.product0, 0x31);
  EXPECT_EQ(c.product1, 0x10);
  // A position that lists no enclosure gives nothing to compare.
  const ImageCheckContext none = ImageCheckContext::For(s, 2);
  // Zero is at or below the comparison threshold, so a context built for an unlisted position
  // never refuses on product grounds.
  EXPECT_EQ(none.controllerRevision, 0u);
  EXPECT_EQ(none.chipKind, ChipKind::RaidController);
}

TEST(FirmwareImage, ASecondFileReplacesTheFirst) {
  Loader l;
  const auto first = MakeImage({.length = 0x800, .type = 0x41});
  const auto second = MakeImage({.length = 0x400, .type = 0x42});
  ASSERT_TRUE(l.Load(first, "a.bin"));
  ASSERT_TRUE(l.Load(second, "b.bin"));
  EXPECT_EQ(l.image.bytes, second);
  EXPECT_EQ(l.image.typeCode(), 0x42);
  // A refused second file leaves no image at all, not the first one.
  auto bad = second;
  // A 'v' at 0x80 spoils the signature of an otherwise good image.
  bad[0x80] = 'v';
  EXPECT_FALSE(l.Load(bad, "c.bin"));
  EXPECT_FALSE(l.image.loaded());
  EXPECT_EQ(l.image.length(), 0u);
  // Panel 4 takes the refused file's path even though no image is kept.
  EXPECT_EQ(l.host.panels[4], "File:" + l.dir.File("c.bin"));
}

TEST(FirmwareImage, FilesThatCannotBeOpenedOrAreTooLarge) {
  Loader l;
  ASSERT_TRUE(l.Load(MakeImage({.length = 0x400})));
  EXPECT_FALSE(LoadFirmwareImage(l.dir.File("missing.bin"), l.image, l.ctx, l.host));
  EXPECT_EQ(l.host.boxes, (std::vector<Box>{{"Error", "Fail to open firmware file", BoxIcon::Error}}));
  EXPECT_FALSE(l.image.loaded());

  // Over 8 MB: block numbers would wrap.  Refused before it is read.
  const std::string huge = l.dir.File("huge.bin");
  { std::ofstream(huge, std::ios::binary).put('x'); }
  // resize_file grows the file to one byte past kFlashAddressSpace. Panel 0 still reading "before"
  // afterwards shows the size is refused before any checksum is taken.
  std::filesystem::resize_file(huge, kFlashAddressSpace + 1);
  l.host.boxes.clear();
  l.host.panels[0] = "before";
  EXPECT_FALSE(LoadFirmwareImage(huge, l.image, l.ctx, l.host));
  EXPECT_EQ(l.host.boxes, (std::vector<Box>{{"Error", kTooLargeText, BoxIcon::Error}}));
  EXPECT_EQ(l.host.panels[0], "before");
  EXPECT_FALSE(l.image.loaded());

  // Exactly 8 MB is addressable.
  auto max = MakeImage({.length = kFlashAddressSpace});
  l.host.boxes.clear();
  EXPECT_TRUE(l.Load(max, "max.bin"));
  EXPECT_TRUE(l.host.boxes.empty());
}

// A file whose byte at `bad` fails `failures` reads (-1: always).
class FlakyReader final : public ImageReader {
 public:
  // Any read whose range covers bad_ stops just before it while failures_ is nonzero. A positive
  // count drops by one per such read, and -1 never reaches zero, so it fails every time.
  FlakyReader(std::vector<uint8_t> bytes, size_t bad, int failures)
      : bytes_(std::move(bytes)), bad_(bad), failures_(failures) {}
  bool Open(const std::string&) override { return true; }
  std::optional<uint64_t> Size() override { return bytes_.size(); }
  size_t ReadAt(uint64_t offset, uint8_t* out, size_t n) override {
    size_t end = std::min<size_t>(bytes_.size(), offset + n);
    if (offset <= bad_ && bad_ < end && failures_ != 0) {
      if (failures_ > 0) --failures_;
      // Cutting the read at bad_ makes it short. A read that starts exactly at bad_ returns zero
      // bytes.
      end = bad_;
    }
    std::memcpy(out, bytes_.data() + offset, end - offset);
    return end - offset;
  }
  void Close() override {}

 private:
  std::vector<uint8_t> bytes_;
  size_t bad_;
  int failures_;
};

TEST(FirmwareImage, AnUnreadableByteIsRetriedABoundedNumberOfTimes) {
  // 0x30000 is 196608 bytes, so offset 70000 lies inside the image. The warning shows that offset
  // in decimal.
  const auto bytes = MakeImage({.length = 0x30000});
  const Box warning{"Warning:", "Error read from Source file. ByteCount = 70000", BoxIcon::Error};
  {
    Loader l;
    FlakyReader reader(bytes, 70000, 2);
    // The last argument replaces the file reader, and FlakyReader's Open ignores the name. Two
    // failures give two warnings, then the third attempt reads the byte and the image is complete.
    EXPECT_TRUE(LoadFirmwareImage("flaky.bin", l.image, l.ctx, l.host, &reader));
    EXPECT_EQ(l.host.boxes, (std::vector<Box>{warning, warning}));
    EXPECT_EQ(l.image.bytes, bytes);
  }
  {
    Loader l;
    FlakyReader reader(bytes, 70000, -1);
    EXPECT_FALSE(LoadFirmwareImage("flaky.bin", l.image, l.ctx, l.host, &reader));
    // With -1 every attempt fails: kByteReadAttempts warnings, then the read error, and no image
    // is kept.
    std::vector<Box> want(kByteReadAttempts, warning);
    want.push_back({"Error", "Fail to read firmware file", BoxIcon::Error});
    EXPECT_EQ(l.host.boxes, want);
    EXPECT_FALSE(l.image.loaded());
  }
}

TEST(FirmwareImage, TheServiceLoadsOnlyWhileNothingExclusiveRuns) {
  FlashRig r;
  TempDir dir;
  r.state.exclusiveBusy = true;
  // With an exclusive operation running, the service refuses the load and the host is never
  // widened.
  EXPECT_FALSE(r.Load(dir, MakeImage({.length = 0x400})));
  EXPECT_EQ(r.host.widened, 0);
  EXPECT_FALSE(r.service.image().loaded());
  r.state.exclusiveBusy = false;
  EXPECT_TRUE(r.Load(dir, MakeImage({.length = 0x400})));
  EXPECT_TRUE(r.service.image().loaded());
  // ReleaseImage leaves the service with no loaded image.
  r.service.ReleaseImage();
  EXPECT_FALSE(r.service.image().loaded());
}

}  // namespace
