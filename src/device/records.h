// The two 512-byte records the program keeps per physical drive number:
// ControllerInfo (the controller's info reply, patched at discovery) and
// EnclosureStatus (refreshed by every polling cycle), with the decoders that
// fill them from controller replies and the text forms the pages, the log
// and the mails print.  Standard C++ only.
//
// QueryStatus reply (512 bytes):
//   80          raw array mode: 0 JBOD, 1 striping, 2 mirroring, 3+ bypass
//   84..159     member block A: HDD1 when the controller's portSwap bit is
//               set, else HDD2
//   160..235    member block B: the other member
//               block: +0 state, +4..43 model (ATA order), +44..63 serial
//               (ATA order), +70..75 capacity in sectors, big-endian
//   236..495    extension area (below)
//
// Extension area of the QueryStatus reply.  The original reply leaves these
// bytes unused; our controller firmware reports here what the status record
// needs and no other reply carries.  It counts only when bytes 236..237 hold
// the signature "EX", so a controller that leaves the area zero or random
// keeps the fields at their defaults.  It is read only when the transport
// vouches for it (Transport::StatusExtensionTrusted: the simulated bus);
// from a real controller the bytes are undefined and "EX" may be chance.
//   236..237    "EX"
//   238         optionFlags (bit 0 buzzer sounds, bit 1 auto scan, bit 2
//               scheduled synchronisation)
//   239         busyFlags bits 2..7 (0x04/0x08 bad sectors on HDD1/HDD2,
//               0x10 matched SSD inserted, 0x80 the busy member is scanning);
//               bits 0..1 are ignored: they come from the member states
//   240         alarmSource (0x11 enables the fan and temperature alarms)
//   241         envFlags as the controller sees it (high nibble 0xA, bit 0 fan
//               alarm, bit 2 temperature alarm); 0 = not reported.  Applied
//               only to an enclosure that reports fan and temperature.
//   242         sataSpeeds (HDD1 low nibble, HDD2 high nibble; 0 1.5G, 1 3G,
//               2 6G)
//   243         badSectorCount
//   244..283    bad sector LBAs, ring of 10 little-endian 32-bit entries
//   284         HyBrid backup period in minutes (status record byte 190)
//
// QueryProgress reply: 84 = 2 while a rebuild or scan runs; 94..99 total
// sectors (48-bit big-endian); 119..123 current sector (40-bit big-endian).
//
// QueryControllerInfo reply: 88..95 firmware revision (raw; 91 bit 4 is the
// port-swap bit, 92..93 the controller kind); 124..125 zero when fan and
// temperature are reported; 127 temperature; 128..129 fan rpm big-endian;
// 160..199 model (ATA order, 160 = 0 when the controller has none);
// 200..205 configured capacity, 48-bit little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace zz {

inline constexpr int kSlotCount = 10;

// Reply offsets shared by the decoders and the controller emulator.
namespace reply {
inline constexpr size_t kMode = 80;
inline constexpr size_t kBlockA = 84;
inline constexpr size_t kBlockB = 160;
inline constexpr size_t kBlockSize = 76;
inline constexpr size_t kBlockModel = 4;
inline constexpr size_t kBlockSerial = 44;
inline constexpr size_t kBlockCapacity = 70;
inline constexpr size_t kExt = 236;
inline constexpr size_t kExtOptionFlags = 238;
inline constexpr size_t kExtBusyFlags = 239;
inline constexpr size_t kExtAlarmSource = 240;
inline constexpr size_t kExtEnvFlags = 241;
inline constexpr size_t kExtSataSpeeds = 242;
inline constexpr size_t kExtBadCount = 243;
inline constexpr size_t kExtBadLbas = 244;
inline constexpr size_t kExtBackupPeriod = 284;
inline constexpr size_t kProgressRunning = 84;
inline constexpr size_t kProgressTotal = 94;
inline constexpr size_t kProgressCurrent = 119;
inline constexpr size_t kInfoFirmware = 88;
inline constexpr size_t kInfoSensorMarker = 124;
inline constexpr size_t kInfoTemperature = 127;
inline constexpr size_t kInfoFan = 128;
inline constexpr size_t kInfoModel = 160;
inline constexpr size_t kInfoCapacity = 200;
}  // namespace reply

uint64_t GetLe(const uint8_t* p, int bytes);
void PutLe(uint8_t* p, int bytes, uint64_t v);
uint64_t GetBe(const uint8_t* p, int bytes);
void PutBe(uint8_t* p, int bytes, uint64_t v);
// Text in ATA order: character i at byte i XOR 1.
std::string FromAta(const uint8_t* p, size_t length);
void ToAta(uint8_t* p, size_t length, const std::string& text, char pad = ' ');

struct ControllerInfo {
  std::array<uint8_t, 512> bytes{};

  const uint8_t* fwRevision() const { return bytes.data() + 46; }  // 8 bytes, ATA order
  bool portSwap() const { return bytes[49] & 0x10; }
  uint8_t kind0() const { return bytes[50]; }
  uint8_t kind1() const { return bytes[51]; }
  const uint8_t* modelName() const { return bytes.data() + 54; }  // 40 bytes, ATA order
  bool sensorMarkerClear() const { return bytes[124] == 0 && bytes[125] == 0; }
  uint8_t temperature() const { return bytes[127]; }
  uint16_t fanRpm() const { return static_cast<uint16_t>(bytes[128] << 8 | bytes[129]); }
  uint64_t extendedCapacity() const { return GetLe(bytes.data() + 200, 6); }
  bool operator==(const ControllerInfo&) const = default;
};

struct EnclosureStatus {
  std::array<uint8_t, 512> bytes{};

  uint8_t driveNumber() const { return bytes[0]; }
  uint8_t validMark() const { return bytes[1]; }
  uint8_t hdd1State() const { return bytes[30]; }
  uint8_t hdd2State() const { return bytes[31]; }
  uint8_t memberState(int n) const { return bytes[30 + n]; }
  uint8_t optionFlags() const { return bytes[56]; }
  uint8_t arrayMode() const { return bytes[57]; }
  const uint8_t* hdd1Serial() const { return bytes.data() + 58; }
  const uint8_t* hdd2Serial() const { return bytes.data() + 78; }
  const uint8_t* memberSerial(int n) const { return n == 0 ? hdd1Serial() : hdd2Serial(); }
  uint64_t arrayCapacity() const { return GetLe(bytes.data() + 98, 6); }
  void setArrayCapacity(uint64_t v) { PutLe(bytes.data() + 98, 6, v); }
  uint8_t memberFlags() const { return bytes[104]; }
  uint8_t busyFlags() const { return bytes[105]; }
  uint8_t progressPercent() const { return bytes[106]; }
  void setProgressPercent(uint8_t v) { bytes[106] = v; }
  uint8_t alarmSource() const { return bytes[108]; }
  uint8_t backupPeriod() const { return bytes[190]; }
  const uint8_t* hdd1Model() const { return bytes.data() + 256; }
  uint64_t hdd1Capacity() const { return GetLe(bytes.data() + 296, 6); }
  const uint8_t* hdd2Model() const { return bytes.data() + 302; }
  uint64_t hdd2Capacity() const { return GetLe(bytes.data() + 342, 6); }
  const uint8_t* memberModel(int n) const { return n == 0 ? hdd1Model() : hdd2Model(); }
  uint64_t memberCapacity(int n) const { return n == 0 ? hdd1Capacity() : hdd2Capacity(); }
  uint8_t envFlags() const { return bytes[348]; }
  void setEnvFlags(uint8_t v) { bytes[348] = v; }
  uint16_t fanRpm() const { return static_cast<uint16_t>(GetLe(bytes.data() + 349, 2)); }
  uint8_t temperature() const { return bytes[351]; }
  uint8_t sataSpeeds() const { return bytes[357]; }
  uint8_t memberSataSpeed(int n) const { return n == 0 ? (bytes[357] & 0x0F) : (bytes[357] >> 4); }
  uint8_t badSectorCount() const { return bytes[471]; }
  uint32_t badSectorLba(unsigned k) const {
    return static_cast<uint32_t>(GetLe(bytes.data() + 472 + (k % 10) * 4, 4));
  }
};

// memberFlags bits, per member n (0 HDD1, 1 HDD2).
struct MemberBits {
  uint8_t absent, present, failed, inserted;
};
inline constexpr MemberBits kMemberBits[2] = {{0x04, 0x02, 0x08, 0x01}, {0x40, 0x20, 0x80, 0x10}};

enum class MemberCondition { Present, Busy, Inserted, Failed, Absent };
MemberCondition ConditionOfState(uint8_t rawState);

// Decodes a QueryStatus reply into `st`.  Returns true when a member is busy
// (the enclosure's progressPending).  At discovery, absent and inserted
// members get blank texts unless the slot already held this drive's record.
// The extension area is taken only with `extensionTrusted`.
bool DecodeStatusReply(const uint8_t* reply, EnclosureStatus& st, const ControllerInfo& info,
                       uint8_t driveNumber, bool atDiscovery, bool extensionTrusted = false);
// Polling: true while a rebuild or scan runs; then progressPercent is
// updated, otherwise left as it was.
bool DecodeProgressReply(const uint8_t* reply, EnclosureStatus& st);
// Discovery of a mirror: the total becomes arrayCapacity, the percentage is
// computed when a member is busy and 0 otherwise.
void DecodeProgressAtDiscovery(const uint8_t* reply, EnclosureStatus& st);
// The controller's own envFlags from a QueryStatus reply's extension area;
// applied only to an enclosure with sensors.
void ApplyReportedEnvFlags(const uint8_t* statusReply, EnclosureStatus& st);
// Temperature and fan speed from an info reply; at discovery also envFlags.
void DecodeEnvironment(const uint8_t* infoReply, EnclosureStatus& st, bool hasEnvSensors,
                       bool atDiscovery);
// Capacity of a non-mirroring array at discovery.
void ConfiguredCapacityAtDiscovery(EnclosureStatus& st, const ControllerInfo& info,
                                   bool hasControllerModel);

std::string ModeName(uint8_t mode);
std::string CapacityText(uint64_t sectors);
// "931 GB(1953525168 Sectors)": the log and mail form (low 40 bits).
std::string CapacityWithSectors(uint64_t sectors);
std::string FirmwareRevisionText(const ControllerInfo& info);
std::string SataSpeedName(uint8_t code);
// zeroAsBlank: the device hints also trim zero bytes.
std::string ModelText(const uint8_t* field40, bool zeroAsBlank = false);
std::string SerialText(const uint8_t* field20);
// A member record that never held data carries a serial of blanks
// (discovery fills it so) or zeros (the record as it starts out).
bool SerialIsEmpty(const std::string& serialText);

// yymmdd of a revision text "dddddd.x", when it has one.
std::optional<int> FirmwareDate(const std::string& revisionText);
bool ScanReportingFor(const std::string& revisionText);
bool EnvDisplayFor(const std::string& revisionText, bool hasEnvSensors);

}  // namespace zz
