// The enclosure table and the device state shared by discovery, the request
// thread, the polling cycle and the pages.  Owned by the application core for
// the whole run and passed by reference; there is no global instance.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "device/knock.h"
#include "device/records.h"

namespace zz {

// Bits 0..3: physical drive number; bit 6 (0x40): identified enclosure.
using EnclosureEntry = uint32_t;
inline constexpr EnclosureEntry kIdentifiedBit = 0x40;
inline uint8_t DriveOf(EnclosureEntry e) { return static_cast<uint8_t>(e & 0x0F); }

inline constexpr int kNoLock = 256;
inline constexpr int kMaxVolumes = 20;

// Request bits served by the request thread.
enum Request : uint8_t {
  kReqPoll = 0x01,
  kReqScheduleBackup = 0x02,
  kReqMediaScan = 0x04,
  kReqSmartThresholds = 0x08,
  kReqPollArmed = 0x10,
  kReqSmartValues = 0x20,
};

struct VolumeRecord {
  char letter = 0;
  uint8_t driveType = 0;
  uint8_t diskNumber = 0xFF;  // no disk until the volume's extent says so
  uint64_t startingOffset = 0;
  uint64_t extentLength = 0;
};

// What discovery learns of each enclosure, by list position.
struct EnclosureTraits {
  ChipKind chipKind = ChipKind::RaidController;
  uint8_t spiTypeByte = 0;
  bool hasControllerModel = false;
  bool hdd1OnPort1 = true;
  bool hasEnvSensors = false;
  bool busyAtDiscovery = false;  // a member was busy: the first poll asks for progress
};

// What one detection pass produces; published by the main thread.
struct DetectionResult {
  std::array<EnclosureEntry, kSlotCount> found{};
  int count = 0;
  std::array<ControllerInfo, kSlotCount> info{};    // fresh set, by drive number
  std::array<EnclosureStatus, kSlotCount> status{}; // by drive number
  std::array<EnclosureTraits, kSlotCount> traits{}; // by list position
  std::vector<VolumeRecord> volumes;
};

struct DeviceState {
  // Detection flags, touched by both threads.
  std::atomic<uint8_t> detectRequest{1};
  std::atomic<uint8_t> detecting{1};
  std::atomic<uint8_t> detectDone{0};
  std::atomic<uint8_t> probing{1};
  std::atomic<uint8_t> closing{0};
  std::atomic<uint8_t> pendingRequests{0};
  std::atomic<EnclosureEntry> probeEntry{0};

  // Main thread only.
  int deviceChangeCountdown = 0;
  bool exclusiveBusy = false;
  bool startupPending = true;
  int logicalDriveCount = 0;
  std::atomic<int> physicalDriveCount{0};

  // The published table.
  std::array<EnclosureEntry, kSlotCount> entries{};
  int EnclosureCount = 0;
  int SelectedEnclosure = 0;
  int TargetEnclosure = 0;
  int LockedEnclosure = kNoLock;
  std::array<EnclosureTraits, kSlotCount> traits{};
  std::array<ControllerInfo, kSlotCount> info{};
  std::array<EnclosureStatus, kSlotCount> status{};
  std::vector<VolumeRecord> volumes;
  // Per physical drive: when its controller information last differed
  // between two passes (milliseconds of the wall clock since the epoch).
  std::array<int64_t, kSlotCount> lastChangeTime{};
  // The first enclosure's lastChangeTime at start-up: the start-time
  // reference of the polling cycle.
  int64_t startReference = 0;

  // The result of the last pass, waiting for publication.
  DetectionResult pass;

  // The drive the self-opening knock commands address.
  uint8_t TargetDrive() const {
    if (probing) return DriveOf(probeEntry);
    const int t = TargetEnclosure;
    return (t >= 0 && t < kSlotCount) ? DriveOf(entries[static_cast<size_t>(t)]) : 0;
  }
  EnclosureStatus& StatusAt(int position) { return status[DriveOf(entries[static_cast<size_t>(position)])]; }
  ControllerInfo& InfoAt(int position) { return info[DriveOf(entries[static_cast<size_t>(position)])]; }
};

}  // namespace zz
