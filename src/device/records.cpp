/*
 * Decodes controller reply sectors into the per-drive EnclosureStatus record and turns record
 * fields into text. DecodeStatusReply maps the raw mode, places the two member blocks as HDD1 and
 * HDD2 by the portSwap bit, sets memberFlags and busyFlags, then overlays a trusted extension
 * area. DecodeProgressAtDiscovery reads those busyFlags, so it must follow DecodeStatusReply.
 */
#include "device/records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zz {

// Walking from the top byte down puts p[0] lowest: bytes 34 12 give 0x1234.
uint64_t GetLe(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Only the low n bytes of v are written; higher bits are lost.
void PutLe(uint8_t* p, int n, uint64_t v) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t GetBe(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

void PutBe(uint8_t* p, int n, uint64_t v) {
  for (int i = 0; i < n; ++i) p[n - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
}

// Swaps each byte pair: stored "eHll" reads "Hell".
std::string FromAta(const uint8_t* p, size_t length) {
  std::string s(length, '\0');
  for (size_t i = 0; i < length; ++i) s[i] = static_cast<char>(p[i ^ 1]);
  return s;
}

void ToAta(uint8_t* p, size_t length, const std::string& text, char pad) {
  for (size_t i = 0; i < length; ++i)
    p[i ^ 1] = static_cast<uint8_t>(i < text.size() ? text[i] : pad);
}

MemberCondition ConditionOfState(uint8_t s) {
  switch (s) {
    case 0: return MemberCondition::Present;
    case 1: return MemberCondition::Busy;
    case 6: return MemberCondition::Inserted;
    case 9: return MemberCondition::Failed;
    default: return MemberCondition::Absent;
  }
}

namespace {

// Record offsets per member, index 0 HDD1 and 1 HDD2, matching the EnclosureStatus accessors.
constexpr size_t kStateOffset[2] = {30, 31};
constexpr size_t kModelOffset[2] = {256, 302};
constexpr size_t kSerialOffset[2] = {58, 78};
constexpr size_t kCapacityOffset[2] = {296, 342};

// Gives the numbers ModeName prints: raw 1 gives 0 (striping), 2 gives 1 (mirroring), 0 gives 3
// (JBOD), anything else 63 (bypass).
uint8_t ArrayModeOf(uint8_t raw) {
  switch (raw) {
    case 0: return 3;
    case 1: return 0;
    case 2: return 1;
    default: return 63;
  }
}

}  // namespace

// Both the reported value and the record need 0xA in the high nibble, so a record marked 0xFF
// stays so and a reported 0 changes nothing.
void ApplyReportedEnvFlags(const uint8_t* r, EnclosureStatus& st) {
  if (r[reply::kExt] != 'E' || r[reply::kExt + 1] != 'X') return;
  const uint8_t env = r[reply::kExtEnvFlags];
  // Only for an enclosure with sensors, and only a value of that form.
  if ((env & 0xF0) == 0xA0 && (st.envFlags() & 0xF0) == 0xA0) st.setEnvFlags(env);
}

namespace {

void ApplyExtension(const uint8_t* r, EnclosureStatus& st) {
  if (r[reply::kExt] != 'E' || r[reply::kExt + 1] != 'X') return;
  auto& b = st.bytes;
  b[56] = r[reply::kExtOptionFlags];
  // The low two busy bits, set from the member states, survive; only bits 2..7 come from the
  // reply.
  b[105] = static_cast<uint8_t>((b[105] & 0x03) | (r[reply::kExtBusyFlags] & 0xFC));
  b[108] = r[reply::kExtAlarmSource];
  ApplyReportedEnvFlags(r, st);
  b[357] = r[reply::kExtSataSpeeds];
  b[471] = r[reply::kExtBadCount];
  std::memcpy(b.data() + 472, r + reply::kExtBadLbas, 40);
  b[190] = r[reply::kExtBackupPeriod];
}

// Zero total gives 0 rather than dividing by zero, and results over 100 are capped; a 40-bit
// current times 100 still fits in 64 bits.
uint8_t Percent(uint64_t current, uint64_t total) {
  if (total == 0) return 0;
  const uint64_t p = current * 100 / total;
  return static_cast<uint8_t>(std::min<uint64_t>(p, 100));
}

}  // namespace

bool DecodeStatusReply(const uint8_t* r, EnclosureStatus& st, const ControllerInfo& info,
                       uint8_t drive, bool atDiscovery, bool extensionTrusted) {
  auto& b = st.bytes;
  // Read before the discovery stamp below, so it tells whether the slot already held this drive's
  // record.
  const bool hadRecord = b[0] == drive && b[1] == 0xA0;
  if (atDiscovery) {
    b[0] = drive;
    b[1] = 0xA0;
  }
  b[57] = ArrayModeOf(r[reply::kMode]);

  // With portSwap set HDD1 comes from block A, otherwise from block B.
  const size_t blockOf[2] = {info.portSwap() ? reply::kBlockA : reply::kBlockB,
                             info.portSwap() ? reply::kBlockB : reply::kBlockA};
  uint8_t flags = 0, busy = 0;
  for (int n = 0; n < 2; ++n) {
    const uint8_t* blk = r + blockOf[n];
    const uint8_t state = blk[0];
    b[kStateOffset[n]] = state;
    const MemberCondition c = ConditionOfState(state);
    const MemberBits& bits = kMemberBits[n];
    // Whether model, serial and capacity are overwritten: an inserted member only while polling,
    // an absent one never.
    bool copy = true;
    switch (c) {
      case MemberCondition::Present: flags |= bits.present; break;
      case MemberCondition::Busy: flags |= bits.present; busy |= (1 << n); break;
      case MemberCondition::Inserted: flags |= bits.inserted; copy = !atDiscovery; break;
      case MemberCondition::Failed: flags |= bits.failed; break;
      case MemberCondition::Absent: flags |= bits.absent; copy = false; break;
    }
    if (copy) {
      std::memcpy(b.data() + kModelOffset[n], blk + reply::kBlockModel, 40);
      std::memcpy(b.data() + kSerialOffset[n], blk + reply::kBlockSerial, 20);
      PutLe(b.data() + kCapacityOffset[n], 6, GetBe(blk + reply::kBlockCapacity, 6));
    } else if (atDiscovery && !hadRecord) {
      std::memset(b.data() + kModelOffset[n], ' ', 40);
      std::memset(b.data() + kSerialOffset[n], ' ', 20);
      PutLe(b.data() + kCapacityOffset[n], 6, 0);
    }
  }
  b[104] = flags;
  // Writing busy whole clears bits 2..7; ApplyExtension may restore them from the reply.
  b[105] = busy;
  if (extensionTrusted) ApplyExtension(r, st);
  return busy != 0;
}

bool DecodeProgressReply(const uint8_t* r, EnclosureStatus& st) {
  if (r[reply::kProgressRunning] != 2) return false;
  // Current 50 of total 200 gives 25.
  st.setProgressPercent(Percent(GetBe(r + reply::kProgressCurrent, 5), GetBe(r + reply::kProgressTotal, 6)));
  return true;
}

void DecodeProgressAtDiscovery(const uint8_t* r, EnclosureStatus& st) {
  const uint64_t total = GetBe(r + reply::kProgressTotal, 6);
  st.setArrayCapacity(total);
  st.setProgressPercent((st.busyFlags() & 0x03) ? Percent(GetBe(r + reply::kProgressCurrent, 5), total)
                                                 : 0);
}

void DecodeEnvironment(const uint8_t* r, EnclosureStatus& st, bool hasEnvSensors, bool atDiscovery) {
  if (hasEnvSensors) {
    st.bytes[351] = r[reply::kInfoTemperature];
    // Fan bytes 0B B8 (3000 rpm) are stored little-endian at 349..350.
    PutLe(st.bytes.data() + 349, 2, static_cast<uint16_t>(r[reply::kInfoFan] * 256 + r[reply::kInfoFan + 1]));
  }
  // 0xA0 marks an enclosure with sensors and 0xFF one without; only discovery sets it, so polling
  // keeps alarm bits set since.
  if (atDiscovery) st.setEnvFlags(hasEnvSensors ? 0xA0 : 0xFF);
}

void ConfiguredCapacityAtDiscovery(EnclosureStatus& st, const ControllerInfo& info,
                                   bool hasControllerModel) {
  // Members of 1000 and 1200 sectors give 2000.
  if (hasControllerModel)
    st.setArrayCapacity(info.extendedCapacity());
  else
    st.setArrayCapacity(2 * std::min(st.hdd1Capacity(), st.hdd2Capacity()));
}

std::string ModeName(uint8_t mode) {
  static const char kNames[6][17] = {"Striping(RAID0)", "Mirroring(RAID1)", "NRAID", "JBOD",
                                     "Bypass", "Undefine"};
  if (mode <= 3) return kNames[mode];
  if (mode == 63) return kNames[4];
  return kNames[5];
}

std::string CapacityText(uint64_t sectors) {
  // Sectors of 512 bytes, rounded down: 1953525168 gives 931 GB, 2000000 gives 976 MB.
  if (sectors < 2097152) return std::to_string(sectors / 2048) + " MB";
  return std::to_string(sectors / 2097152) + " GB";
}

std::string CapacityWithSectors(uint64_t sectors) {
  return CapacityText(sectors) + "(" + std::to_string(sectors & 0xFFFFFFFFFFull) + " Sectors)";
}

std::string FirmwareRevisionText(const ControllerInfo& info) {
  const uint8_t* f = info.fwRevision();
  // Printable bytes form a text revision; otherwise three bytes print as hex and the fourth's low
  // nibble follows a dot, leaving out its port-swap bit.
  if (std::all_of(f, f + 8, [](uint8_t c) { return c >= 0x20; })) return FromAta(f, 8);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X.%X", f[0], f[1], f[2], f[3] & 0x0F);
  return buf;
}

std::string SataSpeedName(uint8_t code) {
  static const char* kNames[] = {"1.5G", "3G", "6G"};
  return code < 3 ? kNames[code] : "";
}

std::string ModelText(const uint8_t* field, bool zeroAsBlank) {
  std::string s = FromAta(field, 40);
  // Trims trailing blanks (and zeros with zeroAsBlank) but never the first six characters; the
  // text then ends at the first zero.
  for (int i = 39; i > 5; --i) {
    if (s[i] == ' ' || (zeroAsBlank && s[i] == '\0'))
      s[i] = '\0';
    else
      break;
  }
  return s.substr(0, s.find('\0'));
}

std::string SerialText(const uint8_t* field) {
  std::string s = FromAta(field, 20);
  return s.substr(0, s.find('\0'));
}

bool SerialIsEmpty(const std::string& serial) {
  // The two-character construction puts the zero byte in the set; an empty serial also counts.
  return serial.find_first_not_of(std::string(" \0", 2)) == std::string::npos;
}

std::optional<int> FirmwareDate(const std::string& t) {
  // Needs six digits then a dot: "100618.2" gives 100618, "1A0618.2" gives none.
  if (t.size() < 7 || t[6] != '.') return std::nullopt;
  if (!std::all_of(t.begin(), t.begin() + 6, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoi(t.substr(0, 6));
}

bool ScanReportingFor(const std::string& t) {
  auto d = FirmwareDate(t);
  // Dates compare as numbers, so 090619 passes and 090618 does not.
  return d && *d > 90618;
}

bool EnvDisplayFor(const std::string& t, bool hasEnvSensors) {
  auto d = FirmwareDate(t);
  // Sensors alone suffice; otherwise the date must be after 100125.
  return hasEnvSensors || (d && *d > 100125);
}

}  // namespace zz
