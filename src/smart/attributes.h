// SMART pages as the member disks return them, the attribute name table and
// the per-attribute status rule.  Standard C++ only.
//
// SMART READ DATA page (feature 0xD0), as used: bytes 2..361 hold 30
// attribute entries of 12 bytes.  Entry k starts at byte 2 + 12k:
//   +0 attribute id (0 = empty entry), +1..2 flags (not used), +3 current
//   value, +4 worst value, +5..10 raw value (48 bits, least significant
//   first), +11 not used.
// SMART READ THRESHOLDS page (feature 0xD1): entry k at byte 2 + 12k, its
// byte +1 is the threshold of data entry k (matched by position, not id).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zz {

inline constexpr uint8_t kSmartReadData = 0xD0;
inline constexpr uint8_t kSmartReadThresholds = 0xD1;

inline constexpr size_t kSmartPageSize = 512;
inline constexpr int kSmartEntries = 30;
inline constexpr size_t kSmartEntryOffset = 2;
inline constexpr size_t kSmartEntrySize = 12;

using SmartPage = std::array<uint8_t, kSmartPageSize>;

// The SMART tables hold list positions 0 and 1 only (the two enclosures the
// selectors can show), each with HDD1 (slot 0) and HDD2 (slot 1).
inline constexpr int kSmartPositions = 2;
using SmartPagePair = std::array<SmartPage, 2>;
using SmartTable = std::array<SmartPagePair, kSmartPositions>;

// One attribute entry of a data page, with its threshold.
struct SmartEntry {
  uint8_t id = 0;
  uint8_t value = 0;
  uint8_t worst = 0;
  uint64_t raw = 0;  // 48 bits
  uint8_t threshold = 0;
};
SmartEntry EntryAt(const SmartPage& data, const SmartPage& thresholds, int k);

// The number of entries, counted from entry 0, before the first one with id
// 0 (at most 30).
int LeadingEntryCount(const SmartPage& data);

// The attribute name table: slots of 34 bytes, an id byte followed by a
// 33-byte zero-padded name.
struct AttributeNameSlot {
  uint8_t id;
  std::array<char, 33> name;
};
inline constexpr size_t kAttributeNameSlotSize = 34;
inline constexpr size_t kAttributeNameCount = 61;

namespace detail {
template <size_t N>
constexpr AttributeNameSlot NameSlot(uint8_t id, const char (&text)[N]) {
  static_assert(N - 1 <= 33, "an attribute name fills at most 33 bytes");
  AttributeNameSlot s{id, {}};
  for (size_t i = 0; i + 1 < N; ++i) s.name[i] = text[i];
  return s;
}
}  // namespace detail

inline constexpr std::array<AttributeNameSlot, kAttributeNameCount> kAttributeNameTable = {
    detail::NameSlot(0x01, "Raw read error rate"),
    detail::NameSlot(0x02, "Throughput performance"),
    detail::NameSlot(0x03, "Spinup time"),
    detail::NameSlot(0x04, "Start/Stop count"),
    detail::NameSlot(0x05, "Reallocated sector count"),
    detail::NameSlot(0x06, "Read channel margin"),
    detail::NameSlot(0x07, "Seek error rate"),
    detail::NameSlot(0x08, "Seek timer performance"),
    detail::NameSlot(0x09, "Power-on hours count"),
    detail::NameSlot(0x0A, "Spinup retry count"),
    detail::NameSlot(0x0B, "Calibration retry count"),
    detail::NameSlot(0x0C, "Power cycle count"),
    detail::NameSlot(0x0D, "Soft read error rate"),
    detail::NameSlot(0xB4, "Unused Reserved Block Count Total"),
    detail::NameSlot(0xB7, "SATA Downshift Error Count"),
    detail::NameSlot(0xB8, "End-to-End error / IOEDC"),
    detail::NameSlot(0xB9, "Head Stability"),
    detail::NameSlot(0xBA, "Induced Op-Vibration Detection"),
    detail::NameSlot(0xBB, "Reported Uncorrectable Errors"),
    detail::NameSlot(0xBC, "Command Timeout"),
    detail::NameSlot(0xBD, "High Fly Writes"),
    detail::NameSlot(0xBE, "Airflow Temperature"),
    detail::NameSlot(0xBF, "G-sense error rate"),
    detail::NameSlot(0xC0, "Power-off retract count"),
    detail::NameSlot(0xC1, "Load/Unload cycle count"),
    detail::NameSlot(0xC2, "Temperature"),
    detail::NameSlot(0xC3, "Hardware ECC recovered"),
    detail::NameSlot(0xC4, "Reallocation Event count"),
    detail::NameSlot(0xC5, "Current pending sector count"),
    detail::NameSlot(0xC6, "Offline scan uncorrectable count"),
    detail::NameSlot(0xC7, "UDMA CRC error rate"),
    detail::NameSlot(0xC8, "Multi-Zone Error Rate"),
    detail::NameSlot(0xC9, "Soft Read Error Rate"),
    detail::NameSlot(0xCA, "Data Address Mark errors"),
    detail::NameSlot(0xCB, "Run Out Cancel"),
    detail::NameSlot(0xCC, "Soft ECC Correction"),
    detail::NameSlot(0xCD, "Thermal Asperity Rate (TAR)"),
    detail::NameSlot(0xCE, "Flying Height"),
    detail::NameSlot(0xCF, "Spin High Current"),
    detail::NameSlot(0xD0, "Spin Buzz"),
    detail::NameSlot(0xD1, "Offline Seek Performance"),
    detail::NameSlot(0xD3, "Vibration During Write"),
    detail::NameSlot(0xD4, "Shock During Write"),
    detail::NameSlot(0xDC, "Disk Shift"),
    detail::NameSlot(0xDD, "G-Sense Error Rate"),
    detail::NameSlot(0xDE, "Loaded Hours"),
    detail::NameSlot(0xDF, "Load/Unload Retry Count"),
    detail::NameSlot(0xE0, "Load Friction"),
    detail::NameSlot(0xE1, "Load/Unload Cycle Count"),
    detail::NameSlot(0xE2, "Load 'In'-time"),
    detail::NameSlot(0xE3, "Torque Amplification Count"),
    detail::NameSlot(0xE4, "Power-Off Retract Cycle"),
    detail::NameSlot(0xE6, "GMR Head Amplitude"),
    detail::NameSlot(0xE7, "Drive temperature"),
    detail::NameSlot(0xE8, "Endurance Remaining"),
    detail::NameSlot(0xE9, "Power-On Hours"),
    detail::NameSlot(0xF0, "Head Flying Hours"),
    detail::NameSlot(0xF1, "Total LBAs Written"),
    detail::NameSlot(0xF2, "Total LBAs Read"),
    detail::NameSlot(0xFA, "Read Error Retry Rate"),
    detail::NameSlot(0xFE, "Free Fall Protection"),
};

// The name of the slot with `id`: its text up to the first zero byte or the
// end of its 33 bytes; nullopt when no slot has the id.
std::optional<std::string> AttributeName(uint8_t id);

// Per-attribute status: 0 good, 1 and 2 alerts that add up in the verdict,
// 4 an alert that does not add up, 0x10 an error.  worst < threshold
// compares unsigned bytes; raw counts as non-zero when any of its six bytes is.
inline constexpr uint8_t kStatusError = 0x10;
uint8_t AttributeStatus(uint8_t id, uint8_t worst, uint8_t threshold, uint64_t raw);

// The raw value as 12 uppercase hexadecimal digits, most significant first.
std::string RawText(uint64_t raw);
// "C2-Temperature", or "AAh-UnKnown" for an id the table does not know.
std::string AttributeCellName(uint8_t id);

}  // namespace zz
