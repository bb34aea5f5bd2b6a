/*
 * Records when our read-write handles on disks close, and treats udev change events of such a disk
 * within the echo window as echoes of those closes; IsEcho drops stale closes before matching by
 * disk name.
 */
#include "device/own_writes.h"

#include <algorithm>

namespace zz {

std::string OwnWriteCloses::DiskOf(std::string_view device) {
  if (device.rfind("/dev/", 0) == 0) device.remove_prefix(5);
  // Partitions of SCSI disks: the disk's name followed by the number.
  while (!device.empty() && device.back() >= '0' && device.back() <= '9') device.remove_suffix(1);
  return std::string(device);
}

void OwnWriteCloses::Closed(std::string_view device, uint64_t nowMs) {
  std::lock_guard lock(mutex_);
  closes_.push_back({DiskOf(device), nowMs});
}

bool OwnWriteCloses::IsEcho(std::string_view device, uint64_t nowMs) {
  std::lock_guard lock(mutex_);
  // Entries expire only when checked: a close at 1000 still matches at 6000 and is dropped at
  // 6001.
  closes_.erase(std::remove_if(closes_.begin(), closes_.end(),
                               [&](const Close& c) { return nowMs > c.at + kEchoWindowMs; }),
                closes_.end());
  const std::string disk = DiskOf(device);
  return std::any_of(closes_.begin(), closes_.end(), [&](const Close& c) { return c.disk == disk; });
}

bool CountsAsDeviceChange(std::string_view action, std::string_view devnode,
                          OwnWriteCloses& ownWrites, uint64_t nowMs) {
  if (action == "add" || action == "remove") return true;
  if (action == "change") return !ownWrites.IsEcho(devnode, nowMs);
  return false;  // bind, unbind, online, offline, move: no new or lost disk
}

}  // namespace zz
