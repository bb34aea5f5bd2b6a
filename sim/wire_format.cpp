/*
 * Implements the device side's checksums and byte packers: CRC-32 through zlib, the mailbox sum
 * and check, and writers for little-endian, big-endian and ATA-order text.
 */
#include "wire_format.h"

#include <zlib.h>

namespace zz::sim::wire {

uint32_t Crc32(const uint8_t* data, size_t length) {
  // Starting zlib's crc32 from 0 gives the standard IEEE CRC-32 of the buffer.
  return static_cast<uint32_t>(::crc32(0L, data, static_cast<uInt>(length)));
}

uint16_t MailboxSum(const uint8_t* s) {
  unsigned sum = 0;
  for (size_t i = 7; i < 510; ++i) sum += s[i];
  return static_cast<uint16_t>(sum & 0xFFFF);
}

bool MailboxValid(const uint8_t* s) {
  if (s[0] != '3' || s[1] != 'X') return false;
  const unsigned stored = s[510] + 256u * s[511];
  return stored == MailboxSum(s);
}

void PutLe(uint8_t* p, int bytes, uint64_t v) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}

void PutBe(uint8_t* p, int bytes, uint64_t v) {
  for (int i = 0; i < bytes; ++i) p[bytes - 1 - i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}

// Each character lands on its pair partner. For example, "WD" into 4 bytes gives D, W, blank,
// blank.
void ToAta(uint8_t* p, size_t length, const std::string& text) {
  for (size_t i = 0; i < length; ++i) {
    const char c = i < text.size() ? text[i] : ' ';
    const size_t at = (i % 2 == 0) ? i + 1 : i - 1;
    if (at < length) p[at] = static_cast<uint8_t>(c);
  }
}

}  // namespace zz::sim::wire
