// The device side of the wire, as the controller emulator sees it: where
// knock sequences and the reply sector sit, what the controller writes into
// its replies and where, and how it checks a mailbox sector.  Written from
// the formats on purpose, apart from the host's encoders in src/device, so a
// misreading on one side shows up as a failing exchange instead of passing
// unnoticed on both.  Only the CRC-32 algorithm itself (zlib) is shared.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zz::sim::wire {

// --- Sector-knock channel -------------------------------------------------
// A packet arrives as one-sector reads: four magic LBAs (the packet's first
// eight bytes read as little-endian words), then 0x100 + each header byte,
// 0x200 + each command byte, 0x300 + each of 128 payload bytes (only when
// header byte 0 is 1), 0x400 + each CRC byte, most significant first.  Two
// equal neighbours are separated by a read of LBA 0x5FFF.
inline constexpr uint32_t kMagic[4] = {0x0043, 0x0071, 0x00A7, 0x00DF};
inline constexpr int32_t kSeparatorLba = 0x5FFF;
inline constexpr int32_t kReplyLba = 17;
inline constexpr size_t kPacketBytesPlain = 16;     // magic, header, command
inline constexpr size_t kPacketBytesPayload = 144;  // ... and 128 payload bytes

// Reply sector: identity strings at 0 and 496, device status at 48, data
// block from 80.
inline constexpr size_t kReplyStatusByte = 48;
inline constexpr size_t kReplyData = 80;
inline constexpr char kRaidIdentity0[] = "__VELDRAN6182A__";
inline constexpr char kRaidIdentity1[] = "__SATA6GRAID01__";
inline constexpr char kPmIdentity0[] = "__ORVALEN2109A__";
inline constexpr char kPmIdentity1[] = "_PORTMULTIPLIER_";

// Command byte 0.
enum : uint8_t {
  kOpIdentify = 0x10,
  kOpControllerInfo = 0x11,
  kOpProgress = 0x15,
  kOpStatus = 0x17,
  kOpReadSpi = 0x20,
  kOpEraseSpi = 0x23,
  kOpWriteSpi = 0x25,
  kOpDiskAta = 0xB1,
  kOpDiskAtaChunk = 0xB2,
};

// CRC-32 (IEEE 802.3, reflected, init and final XOR all ones).
uint32_t Crc32(const uint8_t* data, size_t length);

// Where the controller writes its replies' fields (byte offsets in the
// 512-byte reply sector).
namespace reply {
// QueryStatus
inline constexpr size_t kMode = 80;
inline constexpr size_t kBlockA = 84;   // HDD1 with the port-swap bit set, else HDD2
inline constexpr size_t kBlockB = 160;  // the other member
inline constexpr size_t kBlockModel = 4;      // 40 bytes, ATA order
inline constexpr size_t kBlockSerial = 44;    // 20 bytes, ATA order
inline constexpr size_t kBlockCapacity = 70;  // 6 bytes, big-endian
inline constexpr size_t kExt = 236;           // "EX" marks the extension area
inline constexpr size_t kExtOptionFlags = 238;
inline constexpr size_t kExtBusyFlags = 239;
inline constexpr size_t kExtAlarmSource = 240;
inline constexpr size_t kExtEnvFlags = 241;
inline constexpr size_t kExtSataSpeeds = 242;
inline constexpr size_t kExtBadCount = 243;
inline constexpr size_t kExtBadLbas = 244;    // ring of 10, little-endian 32-bit
inline constexpr size_t kExtBackupPeriod = 284;
// QueryProgress
inline constexpr size_t kProgressRunning = 84;
inline constexpr size_t kProgressTotal = 94;    // 6 bytes, big-endian
inline constexpr size_t kProgressCurrent = 119; // 5 bytes, big-endian
// QueryControllerInfo
inline constexpr size_t kInfoFirmware = 88;     // 8 bytes; byte 91 bit 4 = port swap
inline constexpr size_t kInfoSensorMarker = 124;
inline constexpr size_t kInfoTemperature = 127;
inline constexpr size_t kInfoFan = 128;         // big-endian
inline constexpr size_t kInfoModel = 160;       // 40 bytes, ATA order
inline constexpr size_t kInfoCapacity = 200;    // 6 bytes, little-endian
}  // namespace reply

// --- Mailbox channel ------------------------------------------------------
// One sector written to LBA 20: "3X", opcode, four parameter bytes, payload
// 7..509, and at 510..511 the 16-bit little-endian sum of bytes 7..509.
inline constexpr int32_t kMailboxLba = 20;
enum : uint8_t {
  MB_SCHEDULE_BACKUP = 0x20,
  MB_HYBRID_SETUP = 0x22,
  MB_MEDIA_SCAN = 0x24,
};
// MB_HYBRID_SETUP: byte 3 the sub-operation, byte 4 its parameter (not
// written by the two identify steps).
enum : uint8_t {
  kSetupIdentifyHdd1 = 1,
  kSetupIdentifyHdd2 = 2,
  kSetupFinalPartition = 3,   // byte 4 = 1
  kSetupPartitionStep = 4,    // byte 4 = 0x00, 0x10, 0x20, 0x30
  kSetupCopyOrRebuild = 6,    // byte 4 = 1 copy HDD2's LBA 0 to HDD1, 2 rebuild HDD2 to HDD1
};
// MB_SCHEDULE_BACKUP: byte 5 enable, byte 6 period in minutes.
// MB_MEDIA_SCAN: byte 3 0 start / 1 stop, byte 4 member, bytes 7..12 first
// and 13..18 last LBA (48-bit little-endian).
uint16_t MailboxSum(const uint8_t* sector512);
// What the controller accepts: the signature and a matching sum.
bool MailboxValid(const uint8_t* sector512);

// --- Byte helpers ---------------------------------------------------------
void PutLe(uint8_t* p, int bytes, uint64_t v);
void PutBe(uint8_t* p, int bytes, uint64_t v);
// Text in ATA order (the two bytes of each word exchanged), blank-padded.
void ToAta(uint8_t* p, size_t length, const std::string& text);

}  // namespace zz::sim::wire
