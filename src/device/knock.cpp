/*
 * Sends controller commands as a knock. A framed packet ending in a CRC-32 is spelled out as a
 * sequence of single-sector reads whose LBAs encode its bytes, and then the reply sector is polled
 * until it carries a valid identity. Exchange serialises commands over the shared reply buffer
 * and, when asked, opens and closes the target drive itself. Run performs the reads and the
 * polling. The public command methods only choose the header, command bytes, payload, handle and
 * wait limit.
 */
#include "device/knock.h"

#include <zlib.h>

#include <cstring>

namespace zz {

uint32_t Crc32(const uint8_t* data, size_t length) {
  // zlib's standard CRC-32, started from its initial value.
  return static_cast<uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), data, static_cast<uInt>(length)));
}

std::vector<uint8_t> BuildKnockPacket(const std::array<uint8_t, 4>& header,
                                      const std::array<uint8_t, 4>& command,
                                      const uint8_t* payload) {
  std::vector<uint8_t> p = {0x43, 0x00, 0x71, 0x00, 0xA7, 0x00, 0xDF, 0x00};
  p.insert(p.end(), header.begin(), header.end());
  p.insert(p.end(), command.begin(), command.end());
  if (payload) p.insert(p.end(), payload, payload + kBlockSize);
  // The CRC covers the preamble, header, command and any payload, and is appended most significant
  // byte first.
  const uint32_t crc = Crc32(p.data(), p.size());
  p.push_back(static_cast<uint8_t>(crc >> 24));
  p.push_back(static_cast<uint8_t>(crc >> 16));
  p.push_back(static_cast<uint8_t>(crc >> 8));
  p.push_back(static_cast<uint8_t>(crc));
  return p;
}

std::vector<uint32_t> KnockSequence(const std::vector<uint8_t>& packet) {
  std::vector<uint32_t> lbas;
  lbas.reserve(144);
  // Each region gets its own LBA range: the preamble goes as four 16-bit little-endian words, then
  // 0x100+byte for the header, 0x200+byte for the command, 0x300+byte for the payload and
  // 0x400+byte for the CRC. For example, header byte 0x04 becomes LBA 0x104, and a packet without
  // payload yields 16 LBAs.
  for (int w = 0; w < 4; ++w) lbas.push_back(packet[2 * w] | (packet[2 * w + 1] << 8));
  for (int i = 8; i < 12; ++i) lbas.push_back(0x100u + packet[i]);
  for (int i = 12; i < 16; ++i) lbas.push_back(0x200u + packet[i]);
  const size_t crcAt = packet.size() - 4;
  for (size_t i = 16; i < crcAt; ++i) lbas.push_back(0x300u + packet[i]);
  for (size_t i = crcAt; i < packet.size(); ++i) lbas.push_back(0x400u + packet[i]);
  return lbas;
}

bool ValidIdentity(const uint8_t* r, ChipKind* kind) {
  // Both 16-byte markers must match, one at the start and one at offset 496; the pair that matches
  // sets the chip kind.
  if (std::memcmp(r, kRaidIdentity0, 16) == 0 && std::memcmp(r + 496, kRaidIdentity1, 16) == 0) {
    if (kind) *kind = ChipKind::RaidController;
    return true;
  }
  if (std::memcmp(r, kPmIdentity0, 16) == 0 && std::memcmp(r + 496, kPmIdentity1, 16) == 0) {
    if (kind) *kind = ChipKind::PortMultiplier;
    return true;
  }
  return false;
}

uint8_t MapDeviceStatus(uint8_t s) {
  switch (s) {
    case 0x00: case 0x10: case 0x20: case 0xC0: case 0xD0: case 0xE0: case 0xF0: case 0xFF:
      return s;
    default:
      return kKnockUnknownStatus;
  }
}

std::array<uint8_t, 20> AtaCommandFrame(uint8_t feature) {
  const bool identify = feature == 0xEC;
  return {0x27, 0x80, static_cast<uint8_t>(identify ? 0xEC : 0xB0),
          static_cast<uint8_t>(identify ? 0 : feature), 0x01, 0x4F, 0xC2, 0xE0,
          0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0};
}

KnockChannel::KnockChannel(Transport& transport, Clock& clock)
    : transport_(transport), clock_(clock) {}

namespace {
constexpr std::array<uint8_t, 4> kQueryHeader = {0x00, 0x04, 0xEF, 0xFF};
constexpr std::array<uint8_t, 4> kEraseHeader = {0x00, 0x05, 0xEF, 0xFF};
constexpr std::array<uint8_t, 4> kDataHeader = {0x01, 0x05, 0xEF, 0xFF};

std::array<uint8_t, 4> SpiCommand(uint8_t op, uint32_t address) {
  // The address goes as a 16-bit count of 128-byte blocks, high byte first. For example, address
  // 0x1080 is block 33, sent as 0x00 0x21.
  const uint32_t block = address / 128u;
  return {op, 0x01, static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
}
}  // namespace

uint8_t KnockChannel::Run(const Request& req, DriveHandle h, bool* sequenceSent) {
  const auto packet = BuildKnockPacket(req.header, req.command, req.payload);
  const auto lbas = KnockSequence(packet);

  uint32_t previous = 0;
  for (uint32_t lba : lbas) {
    Pump();
    // Two equal LBAs in a row get a read of kSeparatorLba between them. Because previous starts at
    // 0, a first LBA of 0 also gets one.
    if (lba == previous &&
        !ReadSectors(transport_, h, kSeparatorLba, 1, reply_.data()))
      return kKnockReadFailed;
    if (!ReadSectors(transport_, h, static_cast<int32_t>(lba), 1, reply_.data()))
      return kKnockReadFailed;
    previous = lba;
  }
  *sequenceSent = true;

  // The wait starts only after the whole sequence has been read. A read failure before that
  // returns without setting *sequenceSent, so Exchange copies no reply.
  const uint64_t start = clock_.NowMs();
  uint32_t polls = 0;
  for (;;) {
    Pump();
    ReadSectors(transport_, h, kSeparatorLba, 1, reply_.data());  // result ignored
    if (!ReadSectors(transport_, h, kReplyLba, 1, reply_.data())) return kKnockReplyReadFailed;
    ++polls;
    ChipKind kind;
    if (ValidIdentity(reply_.data(), &kind)) {
      chipKind_ = kind;
      break;
    }
    if (req.waitLimit >= 10) {
      // Counted in whole seconds: 1000 gives up after 2 s, 3000 after 4 s.
      if ((clock_.NowMs() - start) / 1000 > req.waitLimit / 1000) {
        lastStatus_ = kKnockNoReply;
        return kKnockNoReply;
      }
    } else if (polls > req.waitLimit) {  // 3 allows 4 polls
      lastStatus_ = kKnockNoReply;
      return kKnockNoReply;
    }
    // Polls are 10 ms apart on the channel's clock, so with a clock whose sleeps advance time at
    // once, the time limit is reached through the sleeps alone.
    clock_.SleepMs(10);
  }
  // Only statuses 0x00 and 0x20 count as success. A valid identity with any other status returns
  // that mapped status, which lastStatus_ also keeps.
  lastStatus_ = MapDeviceStatus(reply_[kReplyStatusByte]);
  return (lastStatus_ == 0x20 || lastStatus_ == 0x00) ? static_cast<uint8_t>(kKnockOk) : lastStatus_;
}

uint8_t KnockChannel::Exchange(const Request& req, DriveHandle handle, bool ownHandle,
                               uint8_t* replyOut) {
  // A command is one indivisible exchange on the shared packet and reply
  // buffer, and on the controller's own knock decoder: two commands must
  // never interleave.
  //  - Because every knock read and poll lets the user interface run, a
  //    timer or click may try to send a second command from inside this one
  //    on the same thread.  That command is refused with kKnockChannelBusy
  //    (waiting would deadlock); callers treat it as any other failed
  //    command (a polling cycle counts it, a range operation retries).
  //  - A command from the other thread (the detection thread meeting the
  //    main thread) waits until this one is over, so a probe is never
  //    mistaken for a drive without a controller.
  if (owner_.load() == std::this_thread::get_id()) return kKnockChannelBusy;
  // owner_ is checked before locking, so a re-entry on the same thread returns busy instead of
  // blocking on a mutex it already holds. Release clears owner_ on every return path, including an
  // open failure.
  std::lock_guard lock(exchange_);
  owner_ = std::this_thread::get_id();
  struct Release {
    std::atomic<std::thread::id>& owner;
    ~Release() { owner = std::thread::id{}; }
  } release{owner_};

  DriveHandle h = handle;
  if (ownHandle) {
    // With ownHandle, the drive comes from target_, masked to 0..15, or is drive 0 when no target
    // function is set.
    const uint8_t drive = target_ ? static_cast<uint8_t>(target_() & 0x0F) : 0;
    h = transport_.OpenDrive(drive);
    if (h == kInvalidHandle) return kKnockOpenFailed;
  }
  bool sent = false;
  const uint8_t rc = Run(req, h, &sent);
  if (ownHandle) transport_.CloseDrive(h);
  // The reply is copied whenever the sequence went out, even if polling then failed, so replyOut
  // can hold the last polled sector alongside a failure code.
  if (sent && replyOut) std::memcpy(replyOut, reply_.data(), 512);
  return rc;
}

uint8_t KnockChannel::Identify(uint8_t* reply) {
  return Exchange({kQueryHeader, {kOpIdentify, 0xCF, 0xDF, 0xEF}, nullptr, 1000}, kInvalidHandle,
                  true, reply);
}

uint8_t KnockChannel::QueryControllerInfo(uint8_t* reply) {
  return Exchange({kQueryHeader, {kOpControllerInfo, 0xCF, 0xDF, 0xEF}, nullptr, 3000},
                  kInvalidHandle, true, reply);
}

uint8_t KnockChannel::QueryProgress(uint8_t* reply) {
  return Exchange({kQueryHeader, {kOpProgress, 0xCF, 0xDF, 0xEF}, nullptr, 3000}, kInvalidHandle,
                  true, reply);
}

uint8_t KnockChannel::QueryStatus(uint8_t* reply) {
  return Exchange({kQueryHeader, {kOpStatus, 0xCF, 0xDF, 0xEF}, nullptr, 3000}, kInvalidHandle,
                  true, reply);
}

// SPI commands use the caller's open handle instead of opening the target drive. On success, the
// data is the kBlockSize bytes at kReplyDataOffset.
uint8_t KnockChannel::ReadSpiBlock(DriveHandle h, uint32_t address, uint8_t* out128) {
  std::array<uint8_t, 512> reply;
  const uint8_t rc =
      Exchange({kQueryHeader, SpiCommand(kOpReadSpi, address), nullptr, 3000}, h, false, reply.data());
  if (rc == kKnockOk) std::memcpy(out128, reply.data() + kReplyDataOffset, kBlockSize);
  return rc;
}

uint8_t KnockChannel::EraseSpiBlock(DriveHandle h, uint32_t address) {
  return Exchange({kEraseHeader, SpiCommand(kOpEraseSpi, address), nullptr, 3000}, h, false,
                  nullptr);
}

uint8_t KnockChannel::WriteSpiBlock(DriveHandle h, uint32_t address, const uint8_t* data128) {
  return Exchange({kDataHeader, SpiCommand(kOpWriteSpi, address), data128, 3000}, h, false,
                  nullptr);
}

uint8_t KnockChannel::DiskAtaCommand(uint8_t feature, uint8_t disk, uint8_t* reply) {
  // The ATA frame sits at the start of an otherwise zeroed payload. Its wait limit of 3 counts
  // polls, not milliseconds, so it gives up after four polls.
  uint8_t payload[kBlockSize] = {};
  const auto frame = AtaCommandFrame(feature);
  std::memcpy(payload, frame.data(), frame.size());
  return Exchange({kDataHeader, {kOpDiskAta, feature, disk, 0x00}, payload, 3}, kInvalidHandle,
                  true, reply);
}

uint8_t KnockChannel::DiskAtaChunk(uint8_t feature, uint8_t disk, uint8_t chunk, uint8_t* reply) {
  return Exchange({kQueryHeader, {kOpDiskAtaChunk, feature, disk, chunk}, nullptr, 3},
                  kInvalidHandle, true, reply);
}

}  // namespace zz
