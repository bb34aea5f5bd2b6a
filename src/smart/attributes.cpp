/*
 * Decodes SMART data and threshold pages entry by entry, names attributes from the compile-time
 * table and rates each attribute. EntryAt takes entry k from byte 2 + 12k of the data page and
 * pairs it with the threshold at the same position of the threshold page. LeadingEntryCount bounds
 * how many entries callers walk. AttributeCellName and RawText build display texts, and
 * AttributeStatus maps id, worst, threshold and raw value to a status code.
 */
#include "smart/attributes.h"

#include <cstdio>

namespace zz {

namespace {

// Runs at compile time. Id 0 is refused because it marks an empty entry. Duplicates are refused
// because AttributeName returns the first match.
constexpr bool NameTableWellFormed() {
  for (size_t i = 0; i < kAttributeNameTable.size(); ++i) {
    if (kAttributeNameTable[i].id == 0) return false;  // a slot left unfilled
    for (size_t j = i + 1; j < kAttributeNameTable.size(); ++j)
      if (kAttributeNameTable[i].id == kAttributeNameTable[j].id) return false;
  }
  return true;
}
static_assert(NameTableWellFormed(), "every name slot is filled and every id appears once");
static_assert(sizeof(AttributeNameSlot) == kAttributeNameSlotSize);

// Byte 0 is least significant, so bytes 2D 00 00 00 00 00 give 0x2D.
uint64_t Raw48(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 5; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

SmartEntry EntryAt(const SmartPage& data, const SmartPage& thresholds, int k) {
  SmartEntry e;
  // An out-of-range k yields an all-zero entry whose id 0 reads as empty.
  if (k < 0 || k >= kSmartEntries) return e;
  const size_t at = kSmartEntryOffset + kSmartEntrySize * static_cast<size_t>(k);
  e.id = data[at];
  e.value = data[at + 3];
  e.worst = data[at + 4];
  e.raw = Raw48(data.data() + at + 5);
  // The threshold is found by entry position, byte +1, not by id.
  e.threshold = thresholds[at + 1];
  return e;
}

// Counting stops at the first id 0, so entries after a gap are never counted.
int LeadingEntryCount(const SmartPage& data) {
  int n = 0;
  while (n < kSmartEntries && data[kSmartEntryOffset + kSmartEntrySize * static_cast<size_t>(n)] != 0) ++n;
  return n;
}

// A 33-character name has no terminating zero, so its length is bounded by the array size.
std::optional<std::string> AttributeName(uint8_t id) {
  for (const auto& slot : kAttributeNameTable) {
    if (slot.id != id) continue;
    size_t length = 0;
    while (length < slot.name.size() && slot.name[length] != '\0') ++length;
    return std::string(slot.name.data(), length);
  }
  return std::nullopt;
}

// For example, id 0x05 with worst 90 and threshold 100 gives 0x10, and with worst 100, threshold
// 36 and raw 3 it gives 1. Ids 0x0B and 0xBE never yield an error, and unlisted ids are always 0.
uint8_t AttributeStatus(uint8_t id, uint8_t worst, uint8_t threshold, uint64_t raw) {
  const bool below = worst < threshold;
  const bool rawSet = (raw & 0xFFFFFFFFFFFFull) != 0;
  switch (id) {
    case 0x05: return below ? kStatusError : rawSet ? 1 : 0;
    case 0x07:
    case 0x08: return below ? kStatusError : 0;
    case 0x0A: return below ? kStatusError : rawSet ? 4 : 0;
    case 0x0B: return rawSet ? 4 : 0;
    case 0xBE: return below ? 4 : 0;
    case 0xC4:
    case 0xC6:
    case 0xC7: return rawSet ? 1 : 0;
    case 0xC5: return rawSet ? 2 : 0;
    default: return 0;
  }
}

std::string RawText(uint64_t raw) {
  char buf[16];
  // The mask keeps the text at 12 digits, which fits the 16-byte buffer with its NUL.
  std::snprintf(buf, sizeof buf, "%012llX", static_cast<unsigned long long>(raw & 0xFFFFFFFFFFFFull));
  return buf;
}

std::string AttributeCellName(uint8_t id) {
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", id);
  if (auto name = AttributeName(id)) return std::string(hex) + "-" + *name;
  // Only unknown ids get the "h" after their hex digits.
  return std::string(hex) + "h-" + "UnKnown";
}

}  // namespace zz
