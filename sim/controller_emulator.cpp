/*
 * Emulates the enclosure's bridge controller on top of a plain disk. Read and Write see every
 * sector first: reads go to a knock parser or read out the reply sector, valid mailbox writes are
 * taken, and everything else goes to PlainDisk. Feed gathers a complete knock sequence into a
 * packet, Execute checks its CRC, and BuildReply fills the 512-byte reply from the
 * ControllerModel, which TakeMailbox and AdvanceTask also change. All state sits behind m_, which
 * each method releases before calling into PlainDisk. Faults armed by ArmFault, FailFlashBlock,
 * FailFlashOp, FailMailbox and FlipFlashBit are counted down as matching reads, writes and
 * commands arrive.
 */
#include "controller_emulator.h"

#include <algorithm>
#include <cstring>

#include "wire_format.h"

namespace zz::sim {

using namespace wire;

ControllerEmulator::ControllerEmulator(ControllerModel model) : model_(std::move(model)) {}

// The callback runs while m_ is held, so it must not call back into this emulator's locking
// methods, or it deadlocks on the non-recursive mutex.
void ControllerEmulator::Update(const std::function<void(ControllerModel&)>& change) {
  std::lock_guard lock(m_);
  change(model_);
}

// Returns a full copy of the model, SPI flash vector included (1 MiB by default), so reading one
// field costs the whole copy.
ControllerModel ControllerEmulator::Snapshot() {
  std::lock_guard lock(m_);
  return model_;
}

// Only one fault kind is armed at a time, and a new call replaces the previous kind and count. It
// also brings back a drive that a Vanish fault removed and drops a CHECK CONDITION sequence in
// progress, so each fault starts from a working drive.
void ControllerEmulator::ArmFault(FaultKind kind, int commands, uint8_t status) {
  std::lock_guard lock(m_);
  fault_ = kind;
  faultCommands_ = commands;
  faultStatus_ = status;
  gone_ = false;
  checkConditionActive_ = false;
  knockReadsSinceStart_ = 0;
}

// Any flash read, erase or write on this block fails until the count is used up. A second call
// replaces the count rather than adding to it.
void ControllerEmulator::FailFlashBlock(uint32_t block, int times) {
  std::lock_guard lock(m_);
  flashFaults_[block] = times;
}

void ControllerEmulator::FailFlashOp(uint8_t opcode, uint32_t address, int times) {
  std::lock_guard lock(m_);
  // The key puts the opcode above the 16-bit block number, the same key FlashFault builds from
  // cmd[2..3]. Address 0x1234 gives block 0x24, so the key is opcode << 16 | 0x24.
  flashOpFaults_[(uint32_t{opcode} << 16) | ((address / 128) & 0xFFFF)] = times;
}

void ControllerEmulator::FailMailbox(uint8_t opcode, uint8_t byte3, int times, int after) {
  std::lock_guard lock(m_);
  // pass runs down before fail does: with after 2 and times 1, two matching mailbox writes go
  // through and the third fails.
  mailboxFaults_[static_cast<uint16_t>(opcode << 8 | byte3)] = {after, times};
}

void ControllerEmulator::FlipFlashBit(uint32_t address, int bit) {
  std::lock_guard lock(m_);
  // The bit is XORed into the stored mask, so flipping the same bit twice cancels out. bit is
  // taken modulo 8.
  flashFlips_[address] ^= static_cast<uint8_t>(1u << (bit & 7));
}

void ControllerEmulator::PowerOn() {
  std::lock_guard lock(m_);
  const auto& f = model_.flash;
  // A flash shorter than 0xA0 bytes, or one without the header, leaves the firmware revision
  // untouched.
  if (f.size() < 0xA0 || std::memcmp(f.data() + 0x80, "VEZA", 4) != 0) return;
  // Bytes 0x9C..0x9F become firmware[0..3]. firmware[3] also holds the port-swap bit 0x10, so a
  // new image can change which port MemberOfPort maps to HDD1.
  std::memcpy(model_.firmware.data(), f.data() + 0x9C, 4);
}

// Called with m_ held. It matches only the single armed kind while commands are left, and the last
// use disarms it, so a fault armed for 2 commands fires on exactly two matching calls.
bool ControllerEmulator::ConsumeFault(FaultKind kind) {
  if (fault_ != kind || faultCommands_ <= 0) return false;
  if (--faultCommands_ == 0) fault_ = FaultKind::None;
  return true;
}

// Drops a partial knock sequence and a pending separator; replyReady_ and armed faults are left as
// they are.
void ControllerEmulator::ResetParser() {
  knock_.clear();
  separatorSeen_ = false;
}

// Accepts `lba` as the next knock of a sequence, or starts a new one.  A
// read that does not fit where it arrives breaks the sequence (ignored, as
// the controller would): magic values, the four groups in order, 0x5FFF
// between two equal neighbours and nowhere else.
bool ControllerEmulator::Feed(uint32_t lba) {
  // A low byte of 0x01 in the fifth knock announces 128 payload reads between the command group
  // and the CRC group.
  auto payloadFollows = [&] { return knock_.size() > 4 && (knock_[4] & 0xFF) == 0x01; };
  // The position decides the allowed range: 0..3 the magic values, 4..7 0x1xx, 8..11 0x2xx, then
  // 0x4xx. With a payload, positions 12..139 take 0x3xx before the last four 0x4xx reads.
  auto fits = [&](size_t p, uint32_t v) {
    if (p < 4) return v == kMagic[p];
    if (p < 8) return v >= 0x100 && v <= 0x1FF;
    if (p < 12) return v >= 0x200 && v <= 0x2FF;
    if (payloadFollows() && p < 140) return v >= 0x300 && v <= 0x3FF;
    return v >= 0x400 && v <= 0x4FF;
  };

  const uint32_t prev = knock_.empty() ? 0 : knock_.back();
  // After a separator read, the value must repeat the previous one; otherwise it must differ from
  // it. Knocks 0x105 then 0x105 pass only with a separator read between them.
  if (fits(knock_.size(), lba) && (lba == prev) == separatorSeen_) {
    knock_.push_back(lba);
    separatorSeen_ = false;
    // A new command: the reply of the previous one is gone.
    if (knock_.size() == 1) replyReady_ = false;
    // A full sequence is 4 magic + 4 + 4 + 4 reads, 16 in all, or 144 when 128 payload reads come
    // before the last group.
    if (knock_.size() == (payloadFollows() ? 144u : 16u)) {
      std::vector<uint8_t> packet;
      // Each magic value yields two bytes, low byte first, and each later read yields only its low
      // byte. A 16-read sequence therefore becomes a 20-byte packet, and a 144-read one 148 bytes.
      for (int i = 0; i < 4; ++i) {
        packet.push_back(static_cast<uint8_t>(knock_[i]));
        packet.push_back(static_cast<uint8_t>(knock_[i] >> 8));
      }
      for (size_t i = 4; i < knock_.size(); ++i) packet.push_back(static_cast<uint8_t>(knock_[i] & 0xFF));
      // The parser is cleared before executing, so the next read starts a new sequence.
      ResetParser();
      Execute(packet);
    }
    return true;
  }
  // Only a sequence broken while in progress counts as rejected; stray reads outside any sequence
  // do not.
  if (!knock_.empty()) ++rejected_;
  ResetParser();
  // The read that broke a sequence may itself start the next one.
  if (lba == kMagic[0]) {
    replyReady_ = false;
    knock_.push_back(lba);
    return true;
  }
  return false;
}

void ControllerEmulator::Execute(const std::vector<uint8_t>& packet) {
  // body excludes the four trailing big-endian CRC bytes. A 20-byte packet gives body 16 and the
  // CRC at bytes 16..19.
  const size_t body = packet.size() - 4;
  const uint32_t crc = (uint32_t(packet[body]) << 24) | (packet[body + 1] << 16) |
                       (packet[body + 2] << 8) | packet[body + 3];
  // On a mismatch replyReady_ stays false, as Feed left it at the first knock, so reply polls go
  // to the disk.
  if (crc != Crc32(packet.data(), body)) {
    ++rejected_;
    return;
  }
  // Without an identity the valid packet is neither counted nor answered, so reads of the reply
  // LBA reach the disk.
  if (model_.identity == ControllerModel::Identity::None) return;  // a plain disk
  ++executed_;
  // Packet bytes 12..15 are the command group: cmd[0] is the opcode, cmd[1] the feature, and
  // cmd[2..3] the flash block or the port and chunk. Bytes 16..143 are the payload when there is
  // one.
  const uint8_t* cmd = packet.data() + 12;
  const uint8_t* payload = body > 16 ? packet.data() + 16 : nullptr;
  BuildReply(cmd[0], cmd, payload);
  // Reply faults are applied after the reply is built, and since one kind is armed at most one
  // branch fires. NoReply zeroes the whole reply; BadIdentity replaces only the second identity
  // string at 496.
  if (ConsumeFault(FaultKind::NoReply))
    std::memset(reply_.data(), 0, 512);
  else if (ConsumeFault(FaultKind::BadIdentity))
    std::memcpy(reply_.data() + 496, "__SATA6GRAID99__", 16);
  else if (ConsumeFault(FaultKind::Status))
    reply_[kReplyStatusByte] = faultStatus_;
  // pollsBeforeValid_ restarts for each command, so the delay applies to every reply.
  replyReady_ = true;
  pollsBeforeValid_ = model_.replyDelayPolls;
}

void ControllerEmulator::FillIdentity(uint8_t* r) {
  const bool raid = model_.identity == ControllerModel::Identity::Raid;
  // Both identity strings frame every reply, error replies included: the first 16 bytes and the 16
  // at offset 496.
  std::memcpy(r, raid ? kRaidIdentity0 : kPmIdentity0, 16);
  std::memcpy(r + 496, raid ? kRaidIdentity1 : kPmIdentity1, 16);
}

uint8_t ControllerEmulator::MemberOfPort(uint8_t port) const {
  // With the port-swap bit clear HDD1 sits on port 1.
  const bool swap = model_.firmware[3] & 0x10;
  // With the swap bit set, port 0 is member 0 and port 1 is member 1. With it clear, port 0 is
  // member 1 and port 1 is member 0.
  return swap ? port : static_cast<uint8_t>(1 - (port & 1));
}

// Builds the 512-byte page a DiskAta command returns for member & 1. Feature 0xEC gives identify
// data, 0xD0 attribute values, 0xD1 thresholds, and any other feature a zero page with only a
// checksum.
std::array<uint8_t, 512> ControllerEmulator::Page(uint8_t feature, uint8_t member) const {
  std::array<uint8_t, 512> page{};
  const MemberDisk& d = model_.members[member & 1];
  if (feature == 0xEC) {
    // Offsets follow the ATA IDENTIFY words: serial at word 10, firmware at 23, model at 27,
    // 28-bit sector count at 60 (capped at 0x0FFFFFFF) and 48-bit count at 100.
    ToAta(page.data() + 20, 20, d.serial);
    ToAta(page.data() + 46, 8, "SIM1.0");
    ToAta(page.data() + 54, 40, d.model);
    PutLe(page.data() + 200, 6, d.capacity);
    PutLe(page.data() + 120, 4, static_cast<uint32_t>(std::min<uint64_t>(d.capacity, 0x0FFFFFFF)));
  } else if (feature == 0xD0) {
    PutLe(page.data(), 2, 0x0010);
    // Holds at most 30 entries of 12 bytes from offset 2, so the last one ends before byte 362.
    // The flags byte is fixed at 0x0F and byte 2 stays zero.
    for (size_t k = 0; k < d.attributes.size() && k < 30; ++k) {
      uint8_t* e = page.data() + 2 + 12 * k;
      e[0] = d.attributes[k].id;
      e[1] = 0x0F;
      e[3] = d.attributes[k].value;
      e[4] = d.attributes[k].worst;
      PutLe(e + 5, 6, d.attributes[k].raw);
    }
  } else if (feature == 0xD1) {
    PutLe(page.data(), 2, 0x0010);
    // Thresholds are matched to data entries by position.
    for (size_t k = 0; k < d.attributes.size() && k < 30; ++k) {
      uint8_t* e = page.data() + 2 + 12 * k;
      e[0] = d.attributes[k].id;
      // An attribute with no matching threshold keeps 0; with duplicate ids the last match wins.
      for (const auto& [id, thr] : d.thresholds)
        if (id == d.attributes[k].id) e[1] = thr;
    }
  }
  // Byte 511 makes all 512 bytes sum to zero modulo 256: first 511 bytes summing to 0x2A give
  // 0xD6. The identify page keeps byte 511 at zero.
  uint8_t sum = 0;
  for (int i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + page[i]);
  if (feature != 0xEC) page[511] = static_cast<uint8_t>(0 - sum);
  return page;
}

// An opcode-specific fault wins and is consumed first. Only when none is left does the block-wide
// count apply, so one command uses up at most one failure.
bool ControllerEmulator::FlashFault(uint8_t opcode, uint32_t block) {
  auto op = flashOpFaults_.find((uint32_t{opcode} << 16) | block);
  if (op != flashOpFaults_.end() && op->second > 0) {
    --op->second;
    return true;
  }
  auto it = flashFaults_.find(block);
  if (it == flashFaults_.end() || it->second <= 0) return false;
  --it->second;
  return true;
}

void ControllerEmulator::BuildReply(uint8_t op, const uint8_t* cmd, const uint8_t* payload) {
  auto& m = model_;
  std::array<uint8_t, 512> r{};
  // Starts from the model's status byte; each refusal below overwrites it with 0x10.
  uint8_t status = m.statusByte;
  // cmd[2..3] is a big-endian 128-byte block number, so block 0x0102 is byte address 33024.
  const uint32_t block = (uint32_t(cmd[2]) << 8) | cmd[3];
  const size_t address = size_t(block) * 128;

  switch (op) {
    case kOpIdentify:
      // The model string takes priority, and the inquiry product name is used when it is empty.
      ToAta(r.data() + 80, 40, m.model.empty() ? m.inquiryProduct : m.model);
      break;
    case kOpControllerInfo:
      std::memcpy(r.data() + reply::kInfoFirmware, m.firmware.data(), 8);
      // Both marker bytes at 0xFF report that there are no sensors, and the temperature and fan
      // bytes then stay zero.
      r[reply::kInfoSensorMarker] = m.sensors ? 0 : 0xFF;
      r[reply::kInfoSensorMarker + 1] = m.sensors ? 0 : 0xFF;
      if (m.sensors) {
        r[reply::kInfoTemperature] = m.temperature;
        // Fan speed is big-endian: 2100 rpm gives 0x08, 0x34.
        r[reply::kInfoFan] = static_cast<uint8_t>(m.fanRpm >> 8);
        r[reply::kInfoFan + 1] = static_cast<uint8_t>(m.fanRpm);
      }
      if (!m.model.empty()) ToAta(r.data() + reply::kInfoModel, 40, m.model);
      PutLe(r.data() + reply::kInfoCapacity, 6, m.capacity);
      break;
    case kOpProgress: {
      // A task whose previous query reported 99 % finishes here, before the reply is built. This
      // reply therefore already shows it stopped and the member idle.
      if (m.task.running && m.task.finishNext) {
        m.members[m.task.member & 1].state = 0;
        m.task = {};
      }
      r[reply::kProgressRunning] = m.task.running ? 2 : 0;
      PutBe(r.data() + reply::kProgressTotal, 6, m.capacity);
      // Rounded up, so the host's truncating division gives back the percent.
      const uint64_t current = (m.capacity * m.task.percent + 99) / 100;
      PutBe(r.data() + reply::kProgressCurrent, 5, m.task.running ? current : 0);
      // Advancing after the reply means each query reports the percent reached by the one before.
      AdvanceTask();
      break;
    }
    case kOpStatus: {
      r[reply::kMode] = m.modeRaw;
      const bool swap = m.firmware[3] & 0x10;
      for (int n = 0; n < 2; ++n) {
        const MemberDisk& d = m.members[n];
        // With the swap bit set, member 0 goes in block A; with it clear, in block B, consistent
        // with MemberOfPort.
        uint8_t* blk = r.data() + ((n == 0) == swap ? reply::kBlockA : reply::kBlockB);
        blk[0] = d.state;
        ToAta(blk + reply::kBlockModel, 40, d.model);
        ToAta(blk + reply::kBlockSerial, 20, d.serial);
        PutBe(blk + reply::kBlockCapacity, 6, d.capacity);
      }
      r[reply::kExt] = 'E';
      r[reply::kExt + 1] = 'X';
      r[reply::kExtOptionFlags] = m.optionFlags;
      r[reply::kExtBusyFlags] =
          static_cast<uint8_t>((m.busyExtra & 0x7C) | (m.task.running && m.task.scan ? 0x80 : 0));
      r[reply::kExtAlarmSource] = m.alarmSource;
      r[reply::kExtEnvFlags] = m.envFlags;
      r[reply::kExtSataSpeeds] =
          static_cast<uint8_t>((m.members[0].sataSpeed & 0x0F) | (m.members[1].sataSpeed << 4));
      r[reply::kExtBadCount] = static_cast<uint8_t>(m.badSectors.size());
      for (size_t k = 0; k < m.badSectors.size(); ++k)
        PutLe(r.data() + reply::kExtBadLbas + (k % 10) * 4, 4, m.badSectors[k]);
      r[reply::kExtBackupPeriod] = m.backupPeriod;
      break;
    }
    case kOpReadSpi:
      // The read fails with 0x10 when a fault is armed or when the 128-byte block would run past
      // the end of flash.
      if (FlashFault(op, block) || address + 128 > m.flash.size()) {
        status = 0x10;
      } else {
        std::memcpy(r.data() + 80, m.flash.data() + address, 128);
        // Flips whose addresses fall inside this block are applied only to the copy in the reply,
        // so the flash keeps its programmed bytes.
        for (auto it = flashFlips_.lower_bound(static_cast<uint32_t>(address));
             it != flashFlips_.end() && it->first < address + 128; ++it)
          r[80 + (it->first - address)] ^= it->second;
      }
      break;
    case kOpEraseSpi:
      if (FlashFault(op, block) || address >= m.flash.size()) {
        status = 0x10;
      } else {
        // Erase clears the whole 4 KiB sector that holds the address, clipped at the flash end.
        // Block 33 (address 4224) erases bytes 4096..8191.
        const size_t start = address & ~size_t(4095);
        std::memset(m.flash.data() + start, 0xFF, std::min<size_t>(4096, m.flash.size() - start));
      }
      break;
    case kOpWriteSpi:
      // A write needs its 128-byte payload, so a packet without one is refused.
      if (FlashFault(op, block) || address + 128 > m.flash.size() || !payload) {
        status = 0x10;
      } else {
        // NOR flash: programming can only clear bits.
        for (size_t i = 0; i < 128; ++i) m.flash[address + i] &= payload[i];
      }
      break;
    case kOpDiskAta: {
      // The payload must start with 0x27, and be either an 0xEC command for feature 0xEC or an
      // 0xB0 command whose byte 3 repeats the feature in cmd[1].
      const bool frameOk = payload && payload[0] == 0x27 &&
                           ((cmd[1] == 0xEC && payload[2] == 0xEC) ||
                            (payload[2] == 0xB0 && payload[3] == cmd[1]));
      if (!frameOk || cmd[2] > 1) {
        status = 0x10;
        // A refused command also forgets the pending page, so chunk commands are refused until a
        // valid DiskAta command comes.
        ataFeature_ = ataPort_ = -1;
      } else {
        ataFeature_ = cmd[1];
        ataPort_ = cmd[2];
        const auto page = Page(cmd[1], MemberOfPort(cmd[2]));
        // The reply carries only the first 128 bytes of the page; chunk commands fetch the rest.
        std::memcpy(r.data() + 80, page.data(), 128);
      }
      break;
    }
    case kOpDiskAtaChunk:
      // A chunk must name the feature and port of the last accepted DiskAta command. Chunks 1..4
      // map to page offsets 0, 128, 256 and 384, so chunk 1 repeats the first part; the page is
      // rebuilt from the current model each time.
      if (ataFeature_ != cmd[1] || ataPort_ != cmd[2] || cmd[3] < 1 || cmd[3] > 4) {
        status = 0x10;
      } else {
        const auto page = Page(cmd[1], MemberOfPort(cmd[2]));
        std::memcpy(r.data() + 80, page.data() + (cmd[3] - 1) * 128, 128);
      }
      break;
    default:
      status = 0x10;
      break;
  }
  r[kReplyStatusByte] = status;
  FillIdentity(r.data());
  reply_ = r;
}

// CHECK CONDITION counts here as a successful read of a zero sector; only Failed and HostTimeout
// give false.
bool ControllerEmulator::ReadSector(uint32_t lba, uint8_t* out) {
  const SimAnswer a = Read(lba, out);
  if (a.kind == SimAnswer::CheckCondition) std::memset(out, 0, 512);
  return a.kind == SimAnswer::Good || a.kind == SimAnswer::CheckCondition;
}

// Controller work happens under m_, and the disk read comes only after that lock is released.
SimAnswer ControllerEmulator::Read(uint32_t lba, uint8_t* out) {
  bool checkCondition = false;
  uint8_t sense = kSenseMediumError;
  {
    std::lock_guard lock(m_);
    if (gone_) return {SimAnswer::Failed};
    // The separator read is not fed to the parser; it only marks that the next knock must repeat
    // the previous value.
    if (lba == static_cast<uint32_t>(kSeparatorLba)) {
      separatorSeen_ = true;
    } else if (lba == static_cast<uint32_t>(kReplyLba) && replyReady_) {
      ResetParser();
      if (ConsumeFault(FaultKind::ReplyReadFails)) return {SimAnswer::Failed};
      // Under CHECK CONDITION the armed status byte is the sense key, or MEDIUM ERROR when it is
      // 0.
      if (checkConditionActive_) return {SimAnswer::CheckCondition, faultStatus_ ? faultStatus_ : sense};
      std::memcpy(out, reply_.data(), 512);
      // While polls are pending, the first 16 bytes read as zero, so the reply lacks its leading
      // identity string.
      if (pollsBeforeValid_ > 0) {
        --pollsBeforeValid_;
        std::memset(out, 0, 16);
      }
      return {SimAnswer::Good};
    } else {
      // Start-of-sequence faults are checked only on a kMagic[0] read with no sequence in
      // progress.
      const bool starting = knock_.empty() && lba == kMagic[0];
      if (starting) {
        knockReadsSinceStart_ = 0;
        // Timed out on the way: the controller never sees the read.
        if (ConsumeFault(FaultKind::HostTimeout)) return {SimAnswer::HostTimeout};
        // Holds for the whole sequence: later knock reads and reply polls answer CHECK CONDITION
        // until a write, a new start or ArmFault clears it.
        checkConditionActive_ = ConsumeFault(FaultKind::CheckCondition);
        // The failed read never reaches Feed, so the controller does not see it.
        if (ConsumeFault(FaultKind::KnockReadFails)) return {SimAnswer::Failed};
      }
      const bool knock = Feed(lba);
      // A Vanish fault counts knock reads since the last start. When the count reaches
      // vanishAfter_ (8 by default), the drive stays gone until ArmFault is called again.
      if (knock && fault_ == FaultKind::Vanish && faultCommands_ > 0 &&
          ++knockReadsSinceStart_ >= vanishAfter_) {
        gone_ = true;
        return {SimAnswer::Failed};
      }
    }
    // Reads that reach this point get disk data only when no CHECK CONDITION is active.
    checkCondition = checkConditionActive_;
    if (faultStatus_ && checkCondition) sense = faultStatus_;
  }
  // The controller has seen the read; the disk behind it answers with an
  // error and no data.
  if (checkCondition) return {SimAnswer::CheckCondition, sense};
  return {PlainDisk::ReadSector(lba, out) ? SimAnswer::Good : SimAnswer::Failed};
}

// The mailbox fault is checked before HostTimeout and CheckCondition, so a failed mailbox write
// leaves those faults armed.
SimAnswer ControllerEmulator::Write(uint32_t lba, const uint8_t* in) {
  bool checkCondition = false;
  uint8_t sense = kSenseMediumError;
  {
    std::lock_guard lock(m_);
    if (gone_) return {SimAnswer::Failed};
    // A write ends whatever sequence came before it.
    checkConditionActive_ = false;
    if (lba == static_cast<uint32_t>(kMailboxLba)) {
      // Sector bytes 2 and 3, the opcode and its first parameter, pick the fault set by
      // FailMailbox.
      auto it = mailboxFaults_.find(static_cast<uint16_t>(in[2] << 8 | in[3]));
      if (it != mailboxFaults_.end()) {
        MailboxFault& f = it->second;
        if (f.pass > 0) {
          --f.pass;
        } else if (f.fail > 0) {
          --f.fail;
          return {SimAnswer::Failed};
        }
      }
    }
    if (ConsumeFault(FaultKind::HostTimeout)) return {SimAnswer::HostTimeout};
    // Unlike a read sequence, CHECK CONDITION on a write is consumed per write, and the data is
    // still written.
    checkCondition = ConsumeFault(FaultKind::CheckCondition);
    if (faultStatus_ && checkCondition) sense = faultStatus_;
  }
  // WriteSector takes m_ itself, so the lock above must already be released.
  if (!WriteSector(lba, in)) return {SimAnswer::Failed};
  if (checkCondition) return {SimAnswer::CheckCondition, sense};
  return {SimAnswer::Good};
}

bool ControllerEmulator::WriteSector(uint32_t lba, const uint8_t* in) {
  {
    std::lock_guard lock(m_);
    if (gone_) return false;
    // A valid mailbox sector is taken by the controller and never stored on the disk. An invalid
    // one, or any sector when there is no controller identity, is written through.
    if (lba == static_cast<uint32_t>(kMailboxLba) && MailboxValid(in) &&
        model_.identity != ControllerModel::Identity::None) {
      TakeMailbox(in);
      return true;
    }
  }
  return PlainDisk::WriteSector(lba, in);
}

// Called once per progress query. With step 25 the percent goes 0, 25, 50, 75, then min(99, 100) =
// 99; the query that reports 99 sets finishNext, and the next one ends the task.
void ControllerEmulator::AdvanceTask() {
  RunningTask& t = model_.task;
  if (!t.running || t.stepPerQuery == 0) return;
  if (t.percent >= 99)
    t.finishNext = true;
  else
    t.percent = static_cast<uint8_t>(std::min(99, t.percent + t.stepPerQuery));
}

// A valid mailbox sector: its effects show in the replies that follow.
void ControllerEmulator::TakeMailbox(const uint8_t* in) {
  auto& m = model_;
  // in[2] is the opcode and in[3..6] are its parameters.
  m.mailboxLog.push_back({in[2], in[3], in[4], in[5], in[6]});
  std::array<uint8_t, 512> sector;
  std::memcpy(sector.data(), in, 512);
  m.mailboxSectors.push_back(sector);
  // A started task takes the model's mailboxTaskStep and marks the member busy (state 1).
  auto startTask = [&m](int member, bool scan) {
    m.task = {true, member, scan, 0, m.mailboxTaskStep, false};
    m.members[member].state = 1;
  };
  switch (in[2]) {
    case MB_SCHEDULE_BACKUP:
      // in[5] switches the schedule on or off, and option bit 0x04 follows it. The period in[6] is
      // kept only when the schedule is on.
      m.backupPeriod = in[5] ? in[6] : 0;
      m.optionFlags = static_cast<uint8_t>(in[5] ? (m.optionFlags | 0x04) : (m.optionFlags & ~0x04));
      break;
    case MB_MEDIA_SCAN: {
      const int member = in[4] & 1;
      // An in[3] of 0 starts a scan of member in[4] & 1; any other value stops a running scan but
      // leaves a rebuild alone.
      if (in[3] == 0) {
        // Only a present, idle member can be scanned.
        if (!m.task.running && m.members[member].state == 0) startTask(member, true);
      } else if (m.task.running && m.task.scan) {
        m.members[m.task.member].state = 0;
        m.task = {};
      }
      break;
    }
    case MB_HYBRID_SETUP:
      switch (in[3]) {
        case kSetupIdentifyHdd1:
        case kSetupIdentifyHdd2:
          m.setup.identified[in[3] == kSetupIdentifyHdd1 ? 0 : 1] = true;
          break;
        case kSetupPartitionStep:
          m.setup.partitionSteps.push_back(in[4]);
          break;
        case kSetupFinalPartition:
          // A freshly partitioned pair synchronises in real time until a
          // schedule is set again.
          m.setup.partitioned = true;
          m.optionFlags = static_cast<uint8_t>(m.optionFlags & ~0x04);
          m.backupPeriod = 0;
          break;
        case kSetupCopyOrRebuild:
          if (in[4] == 1) m.setup.lbaZeroCopied = true;
          if (in[4] == 2 && !m.task.running) startTask(0, false);  // HDD1 rebuilt from HDD2
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
}

// m_ and mutex_ are taken one after the other, never together, and PlainDisk::Inquiry then answers
// with the model's current names.
bool ControllerEmulator::Inquiry(uint8_t* out) {
  std::string vendor, product;
  {
    std::lock_guard lock(m_);
    if (gone_) return false;
    vendor = model_.inquiryVendor;
    product = model_.inquiryProduct;
  }
  {
    std::lock_guard lock(mutex_);
    vendor_ = vendor;
    product_ = product;
  }
  return PlainDisk::Inquiry(out);
}

}  // namespace zz::sim
