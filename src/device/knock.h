// The sector-knock channel spoken by the enclosure's RAID controller.
//
// A command is a packet that travels as a sequence of one-sector READ(10)s
// at chosen LBAs; the controller answers in the sector at LBA 17.
//
// Packet (the bytes covered by the CRC, in this order):
//   0..7    magic: 16-bit little-endian words 0x0043 0x0071 0x00A7 0x00DF
//   8..11   header, 4 bytes (byte 0 = 1 when a payload follows)
//   12..15  command: opcode and three parameter bytes
//   16..143 payload, 128 bytes, data commands only
//   next 4  CRC-32 (IEEE 802.3) of all preceding bytes, MSB first
//
// Knock sequence (16 LBAs, or 144 with payload):
//   the four magic word values as they are; 0x100 + each header byte;
//   0x200 + each command byte; 0x300 + each payload byte; 0x400 + each CRC
//   byte.  When an LBA equals the one read just before it (the first is
//   compared with 0), LBA 0x5FFF is read in between.
//
// Reply sector (LBA 17): bytes 0..15 first identity string, 48 device
// status, 80..207 data block, 496..511 second identity string.  It is valid
// only when the two strings form one of the two known pairs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "device/clock.h"
#include "device/transport.h"

namespace zz {

// Result codes of every sector-knock command.
enum KnockResult : uint8_t {
  kKnockOk = 0x00,
  kKnockOpenFailed = 0xF0,
  kKnockReplyReadFailed = 0xF1,
  kKnockNoReply = 0xF2,
  // Another command is running on the channel (see KnockChannel::Exchange).
  kKnockChannelBusy = 0xF3,
  kKnockUnknownStatus = 0xF4,
  kKnockReadFailed = 0xFF,
};

enum class ChipKind : uint8_t { RaidController = 0, PortMultiplier = 1 };

inline constexpr int32_t kReplyLba = 17;
inline constexpr int32_t kSeparatorLba = 0x5FFF;
inline constexpr size_t kReplyStatusByte = 48;
inline constexpr size_t kReplyDataOffset = 80;
inline constexpr size_t kBlockSize = 128;

inline constexpr char kRaidIdentity0[] = "__VELDRAN6182A__";
inline constexpr char kRaidIdentity1[] = "__SATA6GRAID01__";
inline constexpr char kPmIdentity0[] = "__ORVALEN2109A__";
inline constexpr char kPmIdentity1[] = "_PORTMULTIPLIER_";

// Opcodes of the command byte 0.
enum KnockOpcode : uint8_t {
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

uint32_t Crc32(const uint8_t* data, size_t length);

// The packet bytes (16 or 144) followed by the 4 CRC bytes.
std::vector<uint8_t> BuildKnockPacket(const std::array<uint8_t, 4>& header,
                                      const std::array<uint8_t, 4>& command,
                                      const uint8_t* payload /* 128 bytes or null */);
// The LBAs for a packet built by BuildKnockPacket (separators not included).
std::vector<uint32_t> KnockSequence(const std::vector<uint8_t>& packet);

// Whether a reply sector carries a valid identity pair, and which one.
bool ValidIdentity(const uint8_t* reply512, ChipKind* kind = nullptr);

// Known device statuses pass through, anything else becomes 0xF4.
uint8_t MapDeviceStatus(uint8_t status);

// The 20-byte SATA host-to-device frame DiskAtaCommand carries: IDENTIFY
// DEVICE for feature 0xEC, otherwise SMART with the feature.
std::array<uint8_t, 20> AtaCommandFrame(uint8_t feature);

class KnockChannel {
 public:
  KnockChannel(Transport& transport, Clock& clock);

  // Lets the user interface process its messages; called at every knock read
  // and every poll.  Installed by the application (the channel knows no UI).
  void SetMessagePump(std::function<void()> pump) { pump_ = std::move(pump); }
  // The physical drive the self-opening commands address: the probe entry
  // while a detection pass is probing, else the entry at TargetEnclosure.
  void SetTargetDrive(std::function<uint8_t()> target) { target_ = std::move(target); }

  uint8_t Identify(uint8_t* reply512);
  uint8_t QueryControllerInfo(uint8_t* reply512);
  uint8_t QueryProgress(uint8_t* reply512);
  uint8_t QueryStatus(uint8_t* reply512);
  // The SPI commands work on a handle their caller opened.  The address is a
  // byte address; the command carries address / 128, MSB first.
  uint8_t ReadSpiBlock(DriveHandle h, uint32_t address, uint8_t* out128);
  uint8_t EraseSpiBlock(DriveHandle h, uint32_t address);
  uint8_t WriteSpiBlock(DriveHandle h, uint32_t address, const uint8_t* data128);
  // disk = member port 0 or 1; chunk 1..4.
  uint8_t DiskAtaCommand(uint8_t feature, uint8_t disk, uint8_t* reply512);
  uint8_t DiskAtaChunk(uint8_t feature, uint8_t disk, uint8_t chunk, uint8_t* reply512);

  ChipKind LastChipKind() const { return chipKind_.load(); }
  // The transport the channel sends through.
  Transport& transport() const { return transport_; }
  uint8_t LastStatus() const { return lastStatus_; }
  // The shared reply buffer: after a timed-out command it holds the last
  // sector read from LBA 17.
  const std::array<uint8_t, 512>& ReplyBuffer() const { return reply_; }

 private:
  struct Request {
    std::array<uint8_t, 4> header;
    std::array<uint8_t, 4> command;
    const uint8_t* payload = nullptr;
    uint32_t waitLimit = 3000;  // >= 10: milliseconds; below: polls
  };
  // Opens the target drive itself when `handle` is kInvalidHandle.
  uint8_t Exchange(const Request& req, DriveHandle handle, bool ownHandle, uint8_t* replyOut);
  uint8_t Run(const Request& req, DriveHandle h, bool* sequenceSent);
  void Pump() {
    if (pump_) pump_();
  }

  Transport& transport_;
  Clock& clock_;
  std::function<void()> pump_;
  std::function<uint8_t()> target_;
  std::array<uint8_t, 512> reply_{};
  std::atomic<ChipKind> chipKind_{ChipKind::RaidController};
  uint8_t lastStatus_ = 0;
  std::mutex exchange_;
  std::atomic<std::thread::id> owner_{};
};

}  // namespace zz
