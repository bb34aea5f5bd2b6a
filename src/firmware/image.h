// The firmware image file: loading it whole, its checksum and the checks
// that keep an image from the wrong product off the controller's flash.
//
// Header fields the checks read (offsets from the start of the file):
//   0x80  4  signature "VEZA"
//   0x84 16  format GUID {AE166DEF-6FDC-474C-9BA4-B6AAE4B69A84}, binary layout
//   0x95  1  firmware type code (compared by the upgrade with the flash's)
//   0x9C  4  revision code, big-endian
//   0xA0  2  product code pair
// The rest of the file is the controller firmware, written to flash as is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "device/enclosure.h"
#include "device/knock.h"
#include "firmware/host.h"

namespace zz {

inline constexpr size_t kImageSignatureOffset = 0x80;
inline constexpr size_t kImageGuidOffset = 0x84;
inline constexpr size_t kImageTypeOffset = 0x95;
inline constexpr size_t kImageRevisionOffset = 0x9C;
inline constexpr size_t kImageProductOffset = 0xA0;
// Shorter files lack part of the header and are refused.
inline constexpr size_t kImageHeaderEnd = 0xA2;
// The flash commands number 128-byte blocks with 16 bits: 8 MB reachable.
inline constexpr uint32_t kFlashAddressSpace = 0x800000;
inline constexpr uint32_t kProductCheckThreshold = 0x13122500;
// Attempts at a byte that cannot be read before the file is refused.
inline constexpr int kByteReadAttempts = 3;

inline constexpr std::array<uint8_t, 16> kImageGuid = {0xEF, 0x6D, 0x16, 0xAE, 0xDC, 0x6F, 0x4C, 0x47,
                                                       0x9B, 0xA4, 0xB6, 0xAA, 0xE4, 0xB6, 0x9A, 0x84};

// Texts and captions of the image checks.
inline constexpr char kOpenFailText[] = "Fail to open firmware file";
inline constexpr char kReadErrorText[] = "Error read from Source file. ByteCount = ";
inline constexpr char kReadErrorCaption[] = "Warning:";
inline constexpr char kReadGiveUpText[] = "Fail to read firmware file";
inline constexpr char kGuidErrorText[] = "Threr are GUID error in the firmware file.\nPlease check it.";
inline constexpr char kSignatureErrorText[] =
    "Threr are METADATA_SINGATURE error in the firmware file.\nPlease check it.";
inline constexpr char kProductErrorText[] = "The firmware is not for this product.\nPlease check it.";
inline constexpr char kTooLargeText[] =
    "The firmware file is larger than the 8 MB the controller's flash can address.\nPlease check it.";
inline constexpr char kErrorCaption[] = "Error";

// The loaded image; empty means none is loaded.
struct FirmwareImage {
  std::vector<uint8_t> bytes;

  uint32_t length() const { return static_cast<uint32_t>(bytes.size()); }
  bool loaded() const { return !bytes.empty(); }
  uint8_t typeCode() const { return bytes.size() > kImageTypeOffset ? bytes[kImageTypeOffset] : 0; }
  uint32_t revision() const;  // big-endian at 0x9C; 0 when too short
  void Release() {
    bytes.clear();
    bytes.shrink_to_fit();
  }
};

// The enclosure side of the checks.
struct ImageCheckContext {
  ChipKind chipKind = ChipKind::RaidController;
  uint32_t controllerRevision = 0;  // ControllerInfo bytes 46..49, big-endian
  uint8_t product0 = 0, product1 = 0;  // ControllerInfo bytes 50, 51

  // For the enclosure at list position `position` (zeros when none is
  // listed there).
  static ImageCheckContext For(const DeviceState& state, int position);
};

// Where the bytes come from; a seam for tests of unreadable files.
class ImageReader {
 public:
  virtual ~ImageReader() = default;
  virtual bool Open(const std::string& path) = 0;
  // The file's size; nullopt when it cannot be told.
  virtual std::optional<uint64_t> Size() = 0;
  // Reads up to `n` bytes at `offset`; returns how many were read.  Fewer
  // than `n` means the byte at offset + result could not be read.
  virtual size_t ReadAt(uint64_t offset, uint8_t* out, size_t n) = 0;
  virtual void Close() = 0;
};

// The ordinary file.
class FileImageReader final : public ImageReader {
 public:
  ~FileImageReader() override { Close(); }
  bool Open(const std::string& path) override;
  std::optional<uint64_t> Size() override;
  size_t ReadAt(uint64_t offset, uint8_t* out, size_t n) override;
  void Close() override;

 private:
  std::FILE* file_ = nullptr;
};

uint32_t ImageChecksum(const std::vector<uint8_t>& bytes);
// "Chksum:" + 8 upper-case hex digits.
std::string ChecksumText(uint32_t sum);
// Upper-case hexadecimal without leading zeros.
std::string HexNoPad(uint32_t v);

// Whether the image's product pair suits the controller's.
bool ProductMatches(uint8_t p0, uint8_t p1, uint8_t q0, uint8_t q1);

// Loads `path` into `image` and checks it: panels 4 ("File:" + path), 0
// ("Chksum:"), 2 ("F:") and 3 ("C:"), and the boxes go to `host`.  Returns
// whether the image was kept; a refused file leaves `image` empty.
bool LoadFirmwareImage(const std::string& path, FirmwareImage& image, const ImageCheckContext& ctx,
                       FirmwareHost& host, ImageReader* reader = nullptr);

}  // namespace zz
