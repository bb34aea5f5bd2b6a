// The firmware image checks on any file content, through the ImageReader
// seam: a file whose size cannot be told, bytes that fail to read a few
// times, and any controller to check against.
//
// Input: 8 control bytes (controller revision, product pair, chip kind,
// reader behaviour, failing byte), then the file.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "firmware/host.h"
#include "firmware/image.h"
#include "fuzz_input.h"

using namespace zz;

namespace {

class MemoryReader final : public ImageReader {
 public:
  MemoryReader(std::vector<uint8_t> bytes, uint8_t behaviour, uint16_t failAt)
      : bytes_(std::move(bytes)), behaviour_(behaviour), failAt_(failAt) {}
  bool Open(const std::string&) override { return !(behaviour_ & 0x01); }
  std::optional<uint64_t> Size() override {
    if (behaviour_ & 0x02) return std::nullopt;
    return bytes_.size() + ((behaviour_ & 0x04) ? 7 : 0);  // 0x04: the file shrank
  }
  size_t ReadAt(uint64_t offset, uint8_t* out, size_t n) override {
    if (offset >= bytes_.size()) return 0;
    size_t k = std::min<uint64_t>(n, bytes_.size() - offset);
    if ((behaviour_ & 0x08) && failures_ < (behaviour_ >> 4) && failAt_ >= offset &&
        failAt_ < offset + k) {
      ++failures_;
      k = failAt_ - offset;
    }
    std::memcpy(out, bytes_.data() + offset, k);
    return k;
  }
  void Close() override {}

 private:
  std::vector<uint8_t> bytes_;
  uint8_t behaviour_;
  uint16_t failAt_;
  int failures_ = 0;
};

class QuietHost final : public FirmwareHost {
 public:
  void SetPanel(int, const std::string&) override {}
  void WidenMessagePanel() override {}
  void SetPathText(const std::string&) override {}
  void MessageBox(const std::string&, const std::string&, BoxIcon) override {}
  void ProcessMessages() override {}
  void BeginExclusiveOperation() override {}
  void EndExclusiveOperation() override {}
  void ShowProgress(const std::string&, unsigned) override {}
  void SetProgressPhase(int, const std::string&) override {}
  void SetProgressPosition(unsigned) override {}
  void HideProgress() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  ImageCheckContext ctx;
  ctx.controllerRevision = in.Long();
  ctx.product0 = in.Byte();
  ctx.product1 = in.Byte();
  const uint8_t behaviour = in.Byte();
  ctx.chipKind = (behaviour & 0x80) ? ChipKind::PortMultiplier : ChipKind::RaidController;
  const uint16_t failAt = in.Byte() * 4;
  const std::string file = in.Rest();
  std::vector<uint8_t> bytes(file.begin(), file.end());
  MemoryReader reader(bytes, behaviour & 0x7F, failAt);
  QuietHost host;
  FirmwareImage image;
  const bool kept = LoadFirmwareImage("fuzz.bin", image, ctx, host, &reader);
  if (kept != image.loaded()) __builtin_trap();
  // A kept image is the file, byte for byte.
  if (kept && image.bytes != bytes) __builtin_trap();
  if (kept) {
    ChecksumText(ImageChecksum(image.bytes));
    HexNoPad(image.revision());
    image.typeCode();
  }
  ProductMatches(ctx.product0, ctx.product1, bytes.size() > 0 ? bytes[0] : 0, size > 1 ? data[1] : 0);
  return 0;
}
