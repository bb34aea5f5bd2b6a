// The firmware upgrade and the flash backup, as a service the application
// core owns for the whole run.  The Upgrade page and the `zavizar firmware`
// sub-commands drive it; it reaches them only through FirmwareHost.
//
// The upgrade erases, programs and verifies the flash from address 0 in
// three phases ("Process 1 / 3" .. "Process 3 / 3"), holding the exclusive
// state throughout and releasing it on every path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "device/clock.h"
#include "device/enclosure.h"
#include "device/knock.h"
#include "device/transport.h"
#include "firmware/host.h"
#include "firmware/image.h"
#include "firmware/spi_flash.h"

namespace zz {

inline constexpr char kNoImageText[] = "Please Load Firmware File First ";
inline constexpr char kUpgradeCaption[] = "Firmware Upgrade Message";
inline constexpr char kUpgradeDoneText[] =
    "Firmware Upgrade 3/3 completed!\n"
    "\nPlease power off this device or the system,"
    "\nand power on it to enable the new firmware!";
inline constexpr char kProgressLabel[] = "Firmware Update...";
inline constexpr char kBackupLabel[] = "Firmware Backup...";
inline constexpr uint32_t kDefaultBackupLength = 1u << 20;

// Sizes the upgrade derives from the image length.
struct UpgradeSizes {
  uint32_t total = 0;        // length rounded up to the next 8 KB (a whole 8 KB more when already a multiple)
  uint32_t eraseLength = 0;  // 2 x total up to 0x10000, else total; never past 8 MB
  uint32_t barMaximum = 0;   // (total / 128) x 2 + total / 4096 + 30
  uint32_t eraseSteps = 0, writeSteps = 0, readSteps = 0;
};
UpgradeSizes ComputeUpgradeSizes(uint32_t imageLength);

enum class UpgradeOutcome {
  Busy,           // another exclusive operation runs: nothing was done
  NoImage,        // "Please Load Firmware File First "
  WrongType,      // "Incorrect Firmware Type! SPI = .., BIN = .."
  EraseFailed,    // "SPI Erase Fail." (also when no enclosure / drive)
  ProgramFailed,  // "SPI Program Fail."
  ReadFailed,     // the ReadSpi give-up text
  VerifyFailed,   // "SPI Verify fail !!!"
  Succeeded,      // verified; the success box was shown
};

// What the progress display shows; phase 0 when nothing runs.
struct UpgradeProgress {
  int phase = 0;               // 1 erase (or the backup's read), 2 program, 3 verify
  std::string caption;         // "Process 1 / 3" ...
  uint32_t counter = 0;        // progressCounter: the bar's position
  uint32_t barMaximum = 0;
  uint32_t phaseDone = 0, phaseSteps = 0;
  uint64_t phaseStartMs = 0;   // Clock::NowMs() when the phase began
};

// Seconds left in a phase from its pace so far; nullopt until a step is
// done.  Pure: the caller passes the clock's NowMs().
std::optional<uint32_t> EstimateSecondsLeft(uint64_t phaseStartMs, uint64_t nowMs, uint32_t done,
                                            uint32_t total);
// "about 3 min 20 s left", "about 45 s left", "estimating time left".
std::string TimeLeftText(std::optional<uint32_t> seconds);

struct BackupResult {
  bool ok = false;
  std::string error;  // what went wrong, for the user
};

// Writes `size` bytes to `path` through a temporary file beside it that is
// renamed into place; an existing file is left as it was on failure.
bool WriteFileAtomically(const std::string& path, const uint8_t* data, size_t size, std::string* error);

class FirmwareService {
 public:
  FirmwareService(Transport& transport, KnockChannel& channel, DeviceState& state, Clock& clock,
                  FirmwareHost& host);

  // D1 / D2 of the Upgrade page: only while no enclosure is locked.  Makes
  // the enclosure the command target.  Returns whether the choice moved.
  bool ChooseEnclosure(int position);
  int upgradeChoice() const { return upgradeChoice_; }
  // The chosen enclosure's revision for "Firmware Version:" (empty when it
  // is not listed).
  std::string ChosenRevisionText() const;

  // LoadFirmwareImage against the chosen enclosure.  Inert (false) while an
  // exclusive operation runs.  Returns whether the image was kept.
  bool LoadImage(const std::string& path, ImageReader* reader = nullptr);
  const FirmwareImage& image() const { return image_; }
  // The window closes: the image goes.
  void ReleaseImage() { image_.Release(); }

  UpgradeOutcome UpgradeFirmware();

  // Reads `length` bytes of the flash of the enclosure at list position
  // `position` from address 0 into `path` (written atomically), inside the
  // exclusive bracket.  `length` must be a non-zero multiple of 4096 within
  // 8 MB.  Nothing is written when the read fails.
  BackupResult Backup(int position, uint32_t length, const std::string& path);

  UpgradeProgress Progress() const;
  SpiFlash& flash() { return flash_; }

 private:
  void BeginPhase(int phase, const std::string& caption, uint32_t steps);
  UpgradeOutcome RunPhases();

  DeviceState& state_;
  Clock& clock_;
  FirmwareHost& host_;
  SpiFlash flash_;
  FirmwareImage image_;
  int upgradeChoice_ = 0;
  UpgradeProgress progress_;
};

}  // namespace zz
