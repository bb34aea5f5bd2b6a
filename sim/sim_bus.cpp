/*
 * Implements the simulated bus and a plain in-memory disk. One mutex guards the bus's slots,
 * volume table, open handles, denials, counters and command log. OpenDevice turns a drive number
 * or volume letter into a handle that holds a weak reference to the drive. Execute checks that
 * handle and logs and counts the command under the lock, then runs the command on the drive
 * without the lock, turning each SimAnswer into a PassThroughOutcome.
 */
#include "sim_bus.h"

#include <algorithm>
#include <cstring>

namespace zz::sim {

PlainDisk::PlainDisk(std::string vendor, std::string product)
    : vendor_(std::move(vendor)), product_(std::move(product)) {}

// Sectors never written read back as zeros, because the map holds only sectors that were written.
bool PlainDisk::ReadSector(uint32_t lba, uint8_t* out) {
  std::lock_guard lock(mutex_);
  auto it = sectors_.find(lba);
  if (it == sectors_.end())
    std::memset(out, 0, 512);
  else
    std::memcpy(out, it->second.data(), 512);
  return true;
}

bool PlainDisk::WriteSector(uint32_t lba, const uint8_t* in) {
  std::lock_guard lock(mutex_);
  std::memcpy(sectors_[lba].data(), in, 512);
  return true;
}

// Builds a 36-byte standard INQUIRY answer. Byte 4 is the additional length (36 - 5 = 31), vendor
// and product are cut or blank-padded to 8 and 16 bytes, and the revision is fixed.
bool PlainDisk::Inquiry(uint8_t* out) {
  std::lock_guard lock(mutex_);
  std::memset(out, 0, 36);
  out[0] = 0x00;  // direct-access block device
  out[4] = 31;
  for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<uint8_t>(i < (int)vendor_.size() ? vendor_[i] : ' ');
  for (int i = 0; i < 16; ++i)
    out[16 + i] = static_cast<uint8_t>(i < (int)product_.size() ? product_[i] : ' ');
  std::memcpy(out + 32, "0001", 4);
  return true;
}

void SimBus::Plug(uint8_t n, std::shared_ptr<SimDrive> drive, bool notify) {
  if (n >= kDrives) return;
  {
    std::lock_guard lock(mutex_);
    drives_[n] = std::move(drive);
  }
  // The notice is raised after the lock is released, so whatever it calls can take mutex_ again
  // without blocking on this thread.
  if (notify) NotifyDeviceChange();
}

void SimBus::Unplug(uint8_t n, bool notify) {
  if (n >= kDrives) return;
  {
    std::lock_guard lock(mutex_);
    // Open handles keep only a weak reference, and lock() in Execute still succeeds while another
    // owner holds the drive. That is why Execute also compares the slot with the handle's drive.
    drives_[n].reset();
  }
  if (notify) NotifyDeviceChange();
}

std::shared_ptr<SimDrive> SimBus::Drive(uint8_t n) {
  std::lock_guard lock(mutex_);
  return n < kDrives ? drives_[n] : nullptr;
}

void SimBus::AddVolume(const SimVolume& v) {
  std::lock_guard lock(mutex_);
  // Any volume with the same letter is replaced, and the table stays sorted by letter, the order
  // LogicalDrives reports. Adding C to {D, C} gives {C, D}.
  volumes_.erase(std::remove_if(volumes_.begin(), volumes_.end(),
                                [&](const SimVolume& o) { return o.letter == v.letter; }),
                 volumes_.end());
  volumes_.push_back(v);
  std::sort(volumes_.begin(), volumes_.end(),
            [](const SimVolume& a, const SimVolume& b) { return a.letter < b.letter; });
}

void SimBus::RemoveVolumesOf(uint8_t drive) {
  std::lock_guard lock(mutex_);
  volumes_.erase(std::remove_if(volumes_.begin(), volumes_.end(),
                                [&](const SimVolume& o) { return o.drive == drive; }),
                 volumes_.end());
}

std::string SimBus::DeviceName(uint8_t number) { return "simulated drive " + std::to_string(number); }

void SimBus::DenyOpen(uint8_t number, std::string reason, bool permission) {
  std::lock_guard lock(mutex_);
  // An empty reason lifts the denial. A denial may be set for an empty slot; OpenFailures reports
  // it only while a drive is plugged there.
  if (reason.empty())
    denied_.erase(number);
  else
    denied_[number] = {DeviceName(number), std::move(reason), permission, {}};
}

std::vector<OpenFailure> SimBus::OpenFailures() {
  std::lock_guard lock(mutex_);
  std::vector<OpenFailure> out;
  for (const auto& [n, f] : denied_)
    if (n < kDrives && drives_[n]) out.push_back(f);
  return out;
}

DriveHandle SimBus::OpenDevice(uint8_t selector, OpenMode mode) {
  std::lock_guard lock(mutex_);
  Open o{false, selector, {}, mode};
  if (SelectorIsPhysicalDrive(selector)) {
    if (selector >= kDrives || !drives_[selector] || denied_.count(selector)) return kInvalidHandle;
    o.drive = drives_[selector];
  } else {
    auto it = std::find_if(volumes_.begin(), volumes_.end(),
                           [&](const SimVolume& v) { return v.letter == static_cast<char>(selector); });
    if (it == volumes_.end() || it->drive >= kDrives || !drives_[it->drive]) return kInvalidHandle;
    o.volume = true;
    o.drive = drives_[it->drive];
  }
  // Handles count up from 100 and are never reused. WriteOpens counts every read-write open and is
  // not lowered on close.
  const DriveHandle h = next_++;
  open_[h] = o;
  if (mode == OpenMode::ReadWrite) ++writeOpens_;
  return h;
}

void SimBus::CloseDrive(DriveHandle h) {
  std::lock_guard lock(mutex_);
  open_.erase(h);
}

bool SimBus::Execute(DriveHandle h, const ScsiCommand& c, uint8_t* data) {
  std::shared_ptr<SimDrive> drive;
  uint8_t number = 0xFF;
  {
    std::lock_guard lock(mutex_);
    auto it = open_.find(h);
    if (it == open_.end()) return false;
    drive = it->second.drive.lock();
    // For a volume handle the selector is its letter. So the slot comparison below applies only to
    // physical-drive handles, and the log records the letter in the drive field.
    number = it->second.selector;
    // A drive taken off the bus fails every command on a handle still open.
    if (!drive || (!it->second.volume && drives_[number] != drive)) return false;
    // As the kernel does: no WRITE through a handle opened read-only.
    if (c.cdb[0] == 0x2A && it->second.mode != OpenMode::ReadWrite) {
      ++refusedWrites_;
      return false;
    }
    // When the log reaches 4096 entries the oldest 2048 are dropped, so it holds between 2048 and
    // 4096 of the latest commands. Commands are logged and counted before they run, so one the
    // drive then fails still counts.
    if (sent_.size() >= 4096) sent_.erase(sent_.begin(), sent_.begin() + 2048);
    sent_.push_back({number, c});
    if (c.cdb[0] == 0x28) ++reads_;
    if (c.cdb[0] == 0x2A) ++writes_;
    if (c.cdb[0] == 0x12) ++inquiries_;
  }
  // The LBA comes from CDB bytes 2..5, big-endian as in READ(10) and WRITE(10). The sector count
  // is CDB byte 8 alone, 0 to 255.
  const uint32_t lba = (uint32_t(c.cdb[2]) << 24) | (c.cdb[3] << 16) | (c.cdb[4] << 8) | c.cdb[5];
  const uint8_t count = c.cdb[8];
  // The drive's answer becomes what the kernel would report, and the same
  // rule as for a real disk decides whether the command completed.
  PassThroughOutcome outcome;
  auto answered = [&](const SimAnswer& a) {
    switch (a.kind) {
      case SimAnswer::Good:
        return true;
      case SimAnswer::Failed:
        outcome.ioctlResult = -1;
        return false;
      case SimAnswer::HostTimeout: {
        outcome.hostStatus = kHostTimeOut;
        // The block above has already released mutex_, so taking it again here does not deadlock.
        std::lock_guard lock(mutex_);
        ++hostTimeouts_;
        return false;
      }
      case SimAnswer::CheckCondition: {
        outcome.status = kScsiCheckCondition;
        outcome.driverStatus = kDriverSense;
        outcome.senseLength = 18;
        // A data-in command that ends in CHECK CONDITION moves no data; the
        // kernel hands back a zero-filled buffer.
        if (c.direction == DataDirection::In) std::memset(data, 0, c.transferLength);
        std::lock_guard lock(mutex_);
        ++checkConditions_;
        return false;
      }
    }
    return false;
  };
  // Sectors move one at a time and stop at the first answer that is not Good, so earlier sectors
  // have already moved. For example, a 4-sector read whose third sector answers CHECK CONDITION
  // reads two sectors and then zeroes the whole buffer. A count of 0 runs no sector and reports
  // the default outcome.
  switch (c.cdb[0]) {
    case 0x28:
      for (uint8_t i = 0; i < count; ++i)
        if (!answered(drive->Read(lba + i, data + 512 * i))) break;
      return PassThroughDone(outcome);
    case 0x2A:
      for (uint8_t i = 0; i < count; ++i)
        if (!answered(drive->Write(lba + i, data + 512 * i))) break;
      return PassThroughDone(outcome);
    case 0x12:
      // INQUIRY goes to the drive directly, without PassThroughDone. Any other opcode fails,
      // though it has already been logged.
      return drive->Inquiry(data);
    default:
      return false;
  }
}

bool SimBus::QueryVolumeExtents(DriveHandle h, VolumeExtent& extent) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(h);
  // Only volume handles have extents. The letter is looked up in the current table, so a volume
  // removed after the open gives false.
  if (it == open_.end() || !it->second.volume) return false;
  for (const auto& v : volumes_) {
    if (v.letter == static_cast<char>(it->second.selector)) {
      extent.diskNumber = v.drive;
      extent.startingOffset = v.startingOffset;
      extent.extentLength = v.extentLength;
      return true;
    }
  }
  return false;
}

std::vector<char> SimBus::LogicalDrives() {
  std::lock_guard lock(mutex_);
  std::vector<char> letters;
  for (const auto& v : volumes_)
    if (v.drive < kDrives && drives_[v.drive]) letters.push_back(v.letter);
  return letters;
}

uint8_t SimBus::DriveType(char letter) {
  std::lock_guard lock(mutex_);
  for (const auto& v : volumes_)
    if (v.letter == letter) return v.driveType;
  return kDriveUnknown;
}

uint64_t SimBus::Reads() const { std::lock_guard l(mutex_); return reads_; }
uint64_t SimBus::Writes() const { std::lock_guard l(mutex_); return writes_; }
uint64_t SimBus::Inquiries() const { std::lock_guard l(mutex_); return inquiries_; }
int SimBus::OpenHandles() const { std::lock_guard l(mutex_); return static_cast<int>(open_.size()); }
int SimBus::WriteOpens() const { std::lock_guard l(mutex_); return writeOpens_; }
int SimBus::RefusedWrites() const { std::lock_guard l(mutex_); return refusedWrites_; }
uint64_t SimBus::CheckConditions() const { std::lock_guard l(mutex_); return checkConditions_; }
uint64_t SimBus::HostTimeouts() const { std::lock_guard l(mutex_); return hostTimeouts_; }
std::vector<SentCommand> SimBus::Sent() const { std::lock_guard l(mutex_); return sent_; }
// Only reads, writes, inquiries and the log are reset; the open, refusal, check-condition,
// time-out and rescan counts keep running.
void SimBus::ClearCounters() {
  std::lock_guard l(mutex_);
  reads_ = writes_ = inquiries_ = 0;
  sent_.clear();
}

}  // namespace zz::sim
