/*
 * Loads a firmware file whole through an ImageReader, which is a FileImageReader unless one is
 * passed in. It shows the file's path and checksum on the host's panels. The image is refused with
 * a message box unless its header has the expected GUID and signature, and, on a RAID controller
 * where both revisions pass the threshold, a matching product pair. ImageCheckContext::For takes
 * the controller's side of that comparison from DeviceState. Every refusal goes through `refuse`,
 * so a refused load always leaves the image released.
 */
#include "firmware/image.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace zz {

namespace {

// Example: the bytes 12 34 56 78 give 0x12345678.
uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

uint32_t FirmwareImage::revision() const {
  // A file shorter than 0xA0 bytes has no revision and gives 0.
  return bytes.size() >= kImageRevisionOffset + 4 ? BigEndian32(bytes.data() + kImageRevisionOffset) : 0;
}

ImageCheckContext ImageCheckContext::For(const DeviceState& state, int position) {
  ImageCheckContext c;
  // An out-of-range position returns the default context, whose chipKind is RaidController with a
  // revision of 0. Because 0 does not pass the threshold, the product comparison is then skipped.
  if (position < 0 || position >= state.EnclosureCount || position >= kSlotCount) return c;
  const auto p = static_cast<size_t>(position);
  c.chipKind = state.traits[p].chipKind;
  const ControllerInfo& info = state.info[DriveOf(state.entries[p])];
  c.controllerRevision = BigEndian32(info.bytes.data() + 46);
  c.product0 = info.kind0();
  c.product1 = info.kind1();
  return c;
}

bool FileImageReader::Open(const std::string& path) {
  Close();
  file_ = std::fopen(path.c_str(), "rb");
  return file_ != nullptr;
}

std::optional<uint64_t> FileImageReader::Size() {
  // Seeks to the end and back to the start. Returns nullopt if either seek or the ftell fails.
  if (!file_ || std::fseek(file_, 0, SEEK_END) != 0) return std::nullopt;
  const long end = std::ftell(file_);
  if (end < 0 || std::fseek(file_, 0, SEEK_SET) != 0) return std::nullopt;
  return static_cast<uint64_t>(end);
}

size_t FileImageReader::ReadAt(uint64_t offset, uint8_t* out, size_t n) {
  // An offset beyond what fseek's long can hold reads nothing. clearerr drops an earlier EOF or
  // error, so this read is judged on its own.
  if (!file_ || offset > static_cast<uint64_t>(std::numeric_limits<long>::max())) return 0;
  std::clearerr(file_);
  if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return 0;
  return std::fread(out, 1, n, file_);
}

void FileImageReader::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

// A plain byte sum modulo 2^32: the bytes 01 FF give 0x100.
uint32_t ImageChecksum(const std::vector<uint8_t>& bytes) {
  uint32_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  return sum;
}

std::string ChecksumText(uint32_t sum) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", sum);
  return std::string("Chksum:") + buf;
}

std::string HexNoPad(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

bool ProductMatches(uint8_t p0, uint8_t p1, uint8_t q0, uint8_t q1) {
  // Controllers 27 60 and 27 70 take each other's firmware.
  if (p0 == 0x27 && (p1 == 0x60 || p1 == 0x70)) return q0 == 0x27 && (q1 == 0x60 || q1 == 0x70);
  return q0 == p0 && q1 == p1;
}

bool LoadFirmwareImage(const std::string& path, FirmwareImage& image, const ImageCheckContext& ctx,
                       FirmwareHost& host, ImageReader* reader) {
  FileImageReader fileReader;
  // The local FileImageReader is used only when no reader is given, and it closes itself on
  // return.
  ImageReader& in = reader ? *reader : fileReader;

  host.WidenMessagePanel();
  host.SetPanel(4, "File:" + path);
  host.SetPathText(path);
  image.Release();

  auto refuse = [&](const std::string& text) {
    image.Release();
    host.MessageBox(kErrorCaption, text, BoxIcon::Error);
    return false;
  };

  if (!in.Open(path)) return refuse(kOpenFailText);
  const std::optional<uint64_t> size = in.Size();
  if (!size) {
    in.Close();
    return refuse(kOpenFailText);
  }
  // Blocks past 8 MB would wrap around to the start of the flash.
  if (*size > kFlashAddressSpace) {
    in.Close();
    return refuse(kTooLargeText);
  }

  image.bytes.assign(static_cast<size_t>(*size), 0);
  size_t pos = 0;
  // failedAt holds the offset of the last short read, so attempts are counted per position, and
  // progress past it starts a new count. Example: three reads that stop at byte 70000 show three
  // warnings, then the file is refused.
  size_t failedAt = SIZE_MAX;
  int attempts = 0;
  while (pos < image.bytes.size()) {
    const size_t want = std::min(kReadChunk, image.bytes.size() - pos);
    const size_t got = in.ReadAt(pos, image.bytes.data() + pos, want);
    // The min keeps `pos` in bounds even if a reader reports more bytes than it was asked for.
    pos += std::min(got, want);
    if (got >= want) continue;
    // The byte at `pos` could not be read: warn and try it again, a few times.
    if (failedAt != pos) {
      failedAt = pos;
      attempts = 0;
    }
    ++attempts;
    host.MessageBox(kReadErrorCaption, kReadErrorText + std::to_string(pos), BoxIcon::Error);
    if (attempts >= kByteReadAttempts) {
      in.Close();
      return refuse(kReadGiveUpText);
    }
  }
  in.Close();

  // The checksum is shown before the header checks, so a refused file still shows its sum.
  host.SetPanel(0, ChecksumText(ImageChecksum(image.bytes)));

  const std::vector<uint8_t>& b = image.bytes;
  // Each check refuses a file too short to hold the bytes it reads.
  if (b.size() < kImageGuidOffset + kImageGuid.size() ||
      !std::equal(kImageGuid.begin(), kImageGuid.end(), b.begin() + kImageGuidOffset))
    return refuse(kGuidErrorText);
  // The GUID check has already ensured at least 0x94 bytes, so the four signature bytes at 0x80
  // are in range.
  if (std::memcmp(b.data() + kImageSignatureOffset, "VEZA", 4) != 0) return refuse(kSignatureErrorText);
  // Type, revision and product code: a header without them belongs to no
  // product, whatever the enclosure.
  if (b.size() < kImageHeaderEnd) return refuse(kProductErrorText);

  if (ctx.chipKind == ChipKind::RaidController) {
    const uint32_t f = ctx.controllerRevision;
    const uint32_t c = image.revision();
    host.SetPanel(2, "F:" + HexNoPad(f));
    host.SetPanel(3, "C:" + HexNoPad(c));
    // If either revision is at or below the threshold, the product comparison is skipped. A chip
    // that is not a RAID controller sets neither panel 2 nor panel 3.
    if (f > kProductCheckThreshold && c > kProductCheckThreshold &&
        !ProductMatches(ctx.product0, ctx.product1, b[kImageProductOffset], b[kImageProductOffset + 1]))
      return refuse(kProductErrorText);
  }
  return true;
}

}  // namespace zz
