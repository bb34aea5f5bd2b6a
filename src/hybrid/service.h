// The HyBrid operations as a service the application core owns for the
// whole run: the Setup page's scheduled backup, the initialize (auto
// partition) and restore sequences, the media scan with its control timer
// and command cool-down.  The Setup page, the status page's scan buttons and
// the `zavizar hybrid ...` sub-commands call the same methods; the window
// side is reached only through HybridHost.
//
// Every command goes through the process-wide mailbox sector (LBA 20); its
// effects come back through the status record of later polling cycles.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "device/enclosure.h"
#include "device/mailbox.h"
#include "hybrid/host.h"
#include "monitor/feature_service.h"
#include "monitor/poll.h"
#include "monitor/status_view.h"

namespace zz {

// The four periods of the schedule sub-page, in button order.
inline constexpr std::array<uint8_t, 4> kBackupPeriods = {10, 30, 60, 180};
inline constexpr std::array<const char*, 4> kBackupPeriodNames = {"10 minutes", "30 minutes", "1 hour",
                                                                  "3 hours"};
// Ticks of the control timer a mailbox command keeps the controls disabled.
inline constexpr uint8_t kCommandCooldownTicks = 4;
inline constexpr int kCooldownSlots = 4;

inline constexpr char kScheduleDisabledText[] = "Schedule Backup Disable";
inline constexpr char kNoDevicePanelText[] = "Device not found!!!";
inline constexpr char kNoDeviceBoxText[] = "No Device found !";
inline constexpr char kInvalidDriveText[] = "Invalid Drive";
inline constexpr char kMailboxFailedText[] = "Error code 201";
inline constexpr char kBusyText[] = "Firmware is upgrading, please wait a moment.";
inline constexpr char kAutoPartitionLabel[] = "Auto Partition...";
inline constexpr char kAutoPartitionCaption[] = "Auto Partition Message";
inline constexpr char kAutoPartitionDoneText[] =
    "Auto Partition 8/8 completed!\n"
    "\nPlease power off this device or the system,"
    "\nand power on it to start data synchronize!";
inline constexpr char kRestoreQuestion[] = "Do you want to restore data from HDD to SSD?";

enum class SetupSubPage { Initialize = 0, Schedule = 1 };

// What the Setup page shows.
struct SetupPageState {
  SetupSubPage subPage = SetupSubPage::Initialize;
  bool enableTicked = false;   // "Schedule Backup enable"
  bool enableEnabled = true;
  std::array<bool, 4> periodTicked{};  // "10 minutes", "30 minutes", "1 hour", "3 hours"
  std::string label = kScheduleDisabledText;
  bool labelVisible = false;
  bool setVisible = false;
};

// The media-scan request a scan button leaves for the request thread.
struct MediaScanRequest {
  bool stop = false;
  uint8_t disk = 0;  // 0 HDD1 (port P0), 1 HDD2 (port P1)
  uint64_t firstLba = 0;
  uint64_t lastLba = 0;
};

// The result of an operation for a caller that is not the window (the
// sub-commands): `message` is what the user was shown (or, for the quiet
// refusals, why nothing happened).
struct HybridOutcome {
  bool ok = false;
  std::string message;
};

// The initialize sequence's progress panel; counter is progressCounter.
struct InitializeProgress {
  bool running = false;
  std::string caption;  // "Process 1 / 8" ...
  unsigned counter = 0;
};

// Last LBA of a scan over an array of `arrayCapacity` sectors: the low 40
// bits minus one, in 48 bits.
uint64_t ScanLastLba(uint64_t arrayCapacity);

// `zavizar hybrid schedule --period MINUTES|off`: "off" gives nullopt in
// `minutes`; a number must be one of the four periods.
struct PeriodArgument {
  bool valid = false;
  std::optional<uint8_t> minutes;
  std::string error;
};
PeriodArgument ParsePeriodArgument(const std::string& text);

class HybridService final : public FeatureService {
 public:
  // Installs the status page's restore and switch handlers
  // (page.prompts.restoreFromHdd, page.prompts.switchClicked).
  HybridService(DeviceState& state, Mailbox& mailbox, Monitor& monitor, StatusPage& page, HybridHost& host);
  ~HybridService() override;
  HybridService(const HybridService&) = delete;
  HybridService& operator=(const HybridService&) = delete;

  // --- Product variant -------------------------------------------------
  // From HybridVariantFromSetting(store.ReadDword("HybridVariant")): sets
  // the status page's variant and the log's title.
  void SetHybridVariant(bool on);
  bool hybridVariant() const { return hybridVariant_; }

  // --- Setup page ------------------------------------------------------
  // Its page button: fills the schedule controls from the selected
  // enclosure.  False (nothing done) while the page bar is inactive or the
  // window is still in its first fill; the caller then keeps the page.
  bool OpenSetupPage();
  void ShowScheduleSubPage();
  void ShowInitializeSubPage();
  // 0 "10 minutes", 1 "30 minutes", 2 "1 hour", 3 "3 hours".
  void PeriodClicked(int index);
  // "Schedule Backup enable" clicked (or changed by the page fill);
  // unticking sends enable 0 and period 0 at once.
  void EnableBoxClicked(bool ticked);
  // Set: the schedule command on the schedule sub-page, RunInitialize on
  // the Initialize sub-page.
  void SetPressed();
  // "Buzzer Mute" (6) or "Auto Scan" (7) changed, by the user or by the
  // status page's redraw; resends the schedule command.
  void SwitchClicked(int box, bool checked);

  // --- Status page scan buttons -----------------------------------------
  // 0 "Start P0 Scan" (HDD1), 1 "Start P1 Scan" (HDD2).
  void ScanButtonClicked(int member);

  // --- Commands (request bits 0x02 and 0x04, or called directly) --------
  HybridOutcome SendScheduleCommand();
  HybridOutcome SetMediaScan();

  // --- Exclusive sequences ---------------------------------------------
  HybridOutcome RunInitialize();
  HybridOutcome RestoreHddToSsd();

  // --- Control timer (1 s) ---------------------------------------------
  void ControlTick();

  // --- Sub-commands ----------------------------------------------------
  // `hybrid schedule --period MINUTES|off`: as ticking (or unticking) the
  // box, picking the period and pressing Set, sent at once.
  HybridOutcome ScheduleFromCommandLine(std::optional<uint8_t> minutes);
  // `hybrid scan --member 1|2` (member 0 or 1 here) and `hybrid scan
  // --stop` (stops the scan the selected enclosure reports, HDD1 when it
  // reports none), sent at once; no question is asked.
  HybridOutcome StartScanFromCommandLine(int member);
  HybridOutcome StopScanFromCommandLine();
  // `hybrid initialize --yes` is RunInitialize().

  // --- FeatureService --------------------------------------------------
  uint8_t ServedRequests() const override { return kReqScheduleBackup | kReqMediaScan; }
  void ServeRequest(uint8_t bit) override;
  void TimerTick(FeatureTimer timer) override;

  const SetupPageState& setupPage() const { return setup_; }
  uint8_t backupPeriodChoice() const { return backupPeriodChoice_; }
  uint8_t commandCooldown(int slot) const;
  const std::optional<MediaScanRequest>& pendingScan() const { return pendingScan_; }
  InitializeProgress initializeProgress() const { return progress_; }

 private:
  int Current() const;
  bool PageBarActive() const { return state_.LockedEnclosure == kNoLock; }
  bool AnySelectorChecked();
  // The box and the period from the current enclosure's record, without
  // running the box's handler.
  void LoadScheduleFromRecord();
  void RefreshLabel();
  void DisableSwitches();
  // One MB_HYBRID_SETUP command to the operating enclosure.
  bool SendSetupCommand(int enclosure, uint8_t subOperation, uint8_t value);
  HybridOutcome Mailed(Mailbox::Result result);
  HybridOutcome NoDevice();

  DeviceState& state_;
  Mailbox& mailbox_;
  Monitor& monitor_;
  StatusPage& page_;
  HybridHost& host_;
  bool hybridVariant_ = false;
  SetupPageState setup_;
  uint8_t backupPeriodChoice_ = 0;
  // The list position the schedule controls were last filled from; -1
  // before the first fill.
  int filledFor_ = -1;
  std::array<uint8_t, kCooldownSlots> cooldown_{};
  std::optional<MediaScanRequest> pendingScan_;
  InitializeProgress progress_;
};

}  // namespace zz
