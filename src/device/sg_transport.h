// Linux backend of the transport: SG_IO on whole SCSI disks.
//
// Physical drive i is the i-th whole SCSI disk ("sd" followed by letters) in
// name order, shorter names first, so sda = 0, sdb = 1, ... sdz, sdaa.
// Volumes are the mounted partitions of block devices, given the letters
// 'C', 'D', ... in the name order of their devices; their extent (disk,
// offset, length) comes from sysfs.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "device/clock.h"
#include "device/own_writes.h"
#include "device/transport.h"

namespace zz {

// The sg_io_hdr outcome of one SG_IO call, ready for PassThroughDone.
PassThroughOutcome SgOutcome(int ioctlResult, uint8_t status, uint16_t hostStatus,
                             uint16_t driverStatus, uint8_t senseWritten);

class SgTransport final : public Transport {
 public:
  // `clock` dates the closes of write handles (see OwnWrites).
  explicit SgTransport(Clock& clock) : clock_(clock) {}

  void CloseDrive(DriveHandle handle) override;
  bool Execute(DriveHandle handle, const ScsiCommand& command, uint8_t* data) override;
  bool QueryVolumeExtents(DriveHandle handle, VolumeExtent& extent) override;
  std::vector<char> LogicalDrives() override;
  uint8_t DriveType(char letter) override;
  void Rescan() override;
  std::vector<OpenFailure> OpenFailures() override;

  // Closes of our read-write handles, for telling udev's echo of our own
  // mailbox writes from a real change of a disk.
  OwnWriteCloses& OwnWrites() { return ownWrites_; }

  // Test seams for running against a real kernel.  A time-out override
  // (milliseconds, 0 = each command's own) lets a test provoke the host's
  // time-out path without waiting 3000 s; the observer sees every command's
  // outcome as the kernel reported it.  Set both before any command runs.
  void SetTimeoutOverrideMs(uint32_t ms) { timeoutOverrideMs_ = ms; }
  using OutcomeObserver = std::function<void(const ScsiCommand&, const PassThroughOutcome&)>;
  void SetOutcomeObserver(OutcomeObserver observer) { observer_ = std::move(observer); }

  // Sorts kernel disk names into drive-number order: shorter names first,
  // then by name (sda, sdb, ..., sdz, sdaa); keeps only whole SCSI disks.
  static std::vector<std::string> DriveOrder(std::vector<std::string> names);
  // Whole SCSI disks in drive-number order (device names without /dev/).
  static std::vector<std::string> ScsiDisks();
  // Mounted partitions in letter order (device names without /dev/).
  static std::vector<std::string> MountedPartitions();

 protected:
  DriveHandle OpenDevice(uint8_t selector, OpenMode mode) override;

 private:
  std::string VolumeDevice(char letter);
  // A list of the last rescan's assignments (disks_ or partitions_),
  // rescanning first when there has been none.
  std::vector<std::string> Assigned(const std::vector<std::string> SgTransport::*list);

  Clock& clock_;
  std::atomic<uint32_t> timeoutOverrideMs_{0};
  OutcomeObserver observer_;
  OwnWriteCloses ownWrites_;
  std::mutex mutex_;
  // Open handles: device path and whether they were opened for writing.
  std::map<DriveHandle, std::pair<std::string, OpenMode>> open_;
  // Device path -> why its last open failed.
  std::map<std::string, OpenFailure> failures_;
  bool scanned_ = false;
  std::vector<std::string> disks_, partitions_;
};

}  // namespace zz
