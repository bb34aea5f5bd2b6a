// Which udev events are device-change notices.  Arrivals and removals always
// are, and so is a "change" of a disk (a medium or partition table that
// changed must be noticed), except the change events that our own mailbox
// write causes: udev watches whole disks and, on the close that follows a
// write-open, probes the disk and announces "change" for it and its
// partitions.  Counting those would restart the device-change debounce after
// every mailbox command.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zz {

class OwnWriteCloses {
 public:
  // How long after our close udev's change events are taken as its echo.
  static constexpr uint64_t kEchoWindowMs = 5000;

  // Our handle on `device` ("/dev/sdb" or "sdb") that was opened read-write
  // was closed at `nowMs`.
  void Closed(std::string_view device, uint64_t nowMs);
  // True when a change event of `device` (the disk or one of its
  // partitions) at `nowMs` is the echo of one of our closes.
  bool IsEcho(std::string_view device, uint64_t nowMs);

  // "/dev/sdb1" and "sdb" both give "sdb".
  static std::string DiskOf(std::string_view device);

 private:
  struct Close {
    std::string disk;
    uint64_t at;
  };
  std::mutex mutex_;
  std::vector<Close> closes_;
};

// Whether a udev event (action "add", "remove", "change", ...) of block
// device `devnode` counts as a device-change notice.
bool CountsAsDeviceChange(std::string_view action, std::string_view devnode,
                          OwnWriteCloses& ownWrites, uint64_t nowMs);

}  // namespace zz
