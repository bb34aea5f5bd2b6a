/*
 * Drives the HyBrid pages: it sends the backup schedule, media scans and the initialize and
 * restore setup sequences to the selected enclosure through Mailbox, and reports only through
 * HybridHost. Clicks on the page mostly just record a choice and set a bit in pendingRequests.
 * ServeRequest later turns those bits into SendScheduleCommand or SetMediaScan. ControlTick, run
 * on the hybrid timer, re-enables the switches once the per-slot command cooldown set after each
 * command has counted down. The initialize and restore sequences run synchronously inside
 * Begin/EndExclusiveOperation. The constructor hooks the status page's prompts to this object, and
 * the destructor unhooks them.
 */
#include "hybrid/service.h"

#include <cctype>
#include <tuple>

namespace zz {

namespace {

// The array capacity is taken from the low 40 bits of the status field, and LBAs are kept to 48
// bits.
constexpr uint64_t kLow40 = (uint64_t{1} << 40) - 1;
constexpr uint64_t kLow48 = (uint64_t{1} << 48) - 1;
constexpr char kNoSelectorText[] = "Neither Device1 nor Device2 is selected";
constexpr char kNoCapacityText[] = "Array capacity unknown, scan not started";

// Callers pass the state the scan will be in after the click, so the caption names the next action
// the button offers.
const char* ScanCaption(int member, bool running) {
  if (member == 0) return running ? "Stop HDD1 Scan" : "Start HDD1 Scan";
  return running ? "Stop HDD2 Scan" : "Start HDD2 Scan";
}

// A step with `command` false sends nothing and only moves the bar to progressAfter (0..100).
struct InitializeStep {
  bool command;
  uint8_t subOperation;
  uint8_t value;
  unsigned progressAfter;
};
// The eight entries match the "Process k / 8" captions. HDD2 is identified before HDD1, then four
// partition steps run with values 0x00..0x30, then the final partition step.
constexpr std::array<InitializeStep, 8> kInitializeSteps = {{
    {true, kSetupIdentifyHdd2, 0, 10},
    {true, kSetupIdentifyHdd1, 0, 20},
    {true, kSetupPartitionStep, 0x00, 35},
    {true, kSetupPartitionStep, 0x10, 50},
    {true, kSetupPartitionStep, 0x20, 65},
    {true, kSetupPartitionStep, 0x30, 80},
    {true, kSetupFinalPartition, 0x01, 90},
    {false, 0, 0, 100},
}};

// Each step's okText or failText goes to message panel 4 as soon as that step's command returns.
struct RestoreStep {
  uint8_t subOperation;
  uint8_t value;
  const char* okText;
  const char* failText;
};
constexpr std::array<RestoreStep, 4> kRestoreSteps = {{
    {kSetupIdentifyHdd2, 0, "HDD2 ID OK", "HDD2 ID Fail."},
    {kSetupIdentifyHdd1, 0, "HDD1 ID OK", "HDD1 ID Fail."},
    {kSetupCopyOrRebuild, 0x01, "Copy HDD2 LBA0 To HDD1 OK", "Copy HDD2 LBA0 To HDD1 Fail."},
    {kSetupCopyOrRebuild, 0x02, "Start Rebuilding HDD2 to HDD1 OK", "Start Rebuilding HDD2 to HDD1 Fail."},
}};

}  // namespace

// Example: a capacity of 0x1000 gives a last LBA of 0xFFF. A capacity of 0 would wrap to
// 0xFFFFFFFFFFFF, which is why the callers test for zero first.
uint64_t ScanLastLba(uint64_t arrayCapacity) { return ((arrayCapacity & kLow40) - 1) & kLow48; }

// "off" is valid with no minutes set. Otherwise the text must be one to three digits and equal to
// an entry of kBackupPeriods. "030" is accepted as 30, while "+30" and "" are rejected before stoi
// runs. The length limit keeps stoi from overflowing.
PeriodArgument ParsePeriodArgument(const std::string& text) {
  PeriodArgument a;
  if (text == "off") {
    a.valid = true;
    return a;
  }
  bool digits = !text.empty() && text.size() <= 3;
  for (char c : text) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  if (digits) {
    const int minutes = std::stoi(text);
    for (uint8_t p : kBackupPeriods)
      if (p == minutes) {
        a.valid = true;
        a.minutes = p;
        return a;
      }
  }
  a.error = "The backup period must be 10, 30, 60 or 180 minutes, or off (not \"" + text + "\")";
  return a;
}

HybridService::HybridService(DeviceState& state, Mailbox& mailbox, Monitor& monitor, StatusPage& page,
                             HybridHost& host)
    : state_(state), mailbox_(mailbox), monitor_(monitor), page_(page), host_(host) {
  // The lambdas capture `this`, so the destructor must clear them before the page could call into
  // a destroyed service.
  page_.prompts.restoreFromHdd = [this] { RestoreHddToSsd(); };
  page_.prompts.switchClicked = [this](int box, bool checked) { SwitchClicked(box, checked); };
}

HybridService::~HybridService() {
  page_.prompts.restoreFromHdd = nullptr;
  page_.prompts.switchClicked = nullptr;
}

// The monitor's title is recomputed because Title() depends on the variant flag just set.
void HybridService::SetHybridVariant(bool on) {
  hybridVariant_ = on;
  page_.hybridVariant = on;
  monitor_.title = page_.Title();
}

// Slots outside 0..kCooldownSlots-1 read as 0, which means no cooldown.
uint8_t HybridService::commandCooldown(int slot) const {
  return slot >= 0 && slot < kCooldownSlots ? cooldown_[static_cast<size_t>(slot)] : 0;
}

// Returns -1 when the selected enclosure is not in the list or is beyond the slot array, so
// callers can index entries and StatusAt without further checks.
int HybridService::Current() const {
  const int s = state_.SelectedEnclosure;
  return s >= 0 && s < state_.EnclosureCount && s < kSlotCount ? s : -1;
}

bool HybridService::AnySelectorChecked() { return host_.SelectorChecked(0) || host_.SelectorChecked(1); }

// Sets the panel and shows the box, then returns the box text as the failure message.
HybridOutcome HybridService::NoDevice() {
  host_.SetPanel(4, kNoDevicePanelText);
  host_.MessageBox("Message", kNoDeviceBoxText, HybridHost::Icon::Information);
  return {false, kNoDeviceBoxText};
}

// Only the two switches are disabled here. ControlTick turns them back on once the cooldown has
// run out.
void HybridService::DisableSwitches() {
  page_.view.buzzerMuteEnabled = false;
  page_.view.autoScanEnabled = false;
}

// --- Setup page -------------------------------------------------------------

void HybridService::LoadScheduleFromRecord() {
  // Bit 0x04 of the option flags means the schedule is on. The period then maps to a radio index:
  // 180 gives 3, 60 gives 2, 30 gives 1 and any other value gives 0. When the schedule is off,
  // backupPeriodChoice_ keeps its previous value.
  const int cur = Current();
  if (cur < 0) return;
  const EnclosureStatus& st = state_.StatusAt(cur);
  const bool on = st.optionFlags() & 0x04;
  setup_.periodTicked = {};
  if (on) {
    backupPeriodChoice_ = st.backupPeriod();
    const uint8_t p = backupPeriodChoice_;
    setup_.periodTicked[p == 180 ? 3 : p == 60 ? 2 : p == 30 ? 1 : 0] = true;
  }
  setup_.enableTicked = on;
  filledFor_ = cur;
}

// The enable box is disabled while it is filled from the record, and re-enabled afterwards.
bool HybridService::OpenSetupPage() {
  if (!PageBarActive() || state_.startupPending) return false;
  setup_.enableEnabled = false;
  setup_.periodTicked = {};
  const bool wasTicked = setup_.enableTicked;
  LoadScheduleFromRecord();
  // A change of the box made by the fill runs the box's handler.
  if (setup_.enableTicked != wasTicked) EnableBoxClicked(setup_.enableTicked);
  setup_.enableEnabled = true;
  host_.HybridStateChanged();
  return true;
}

// When the box is ticked but the record says the schedule is off, the label shows the disabled
// text while the label and the Set button still appear.
void HybridService::RefreshLabel() {
  if (setup_.enableTicked) {
    const int cur = Current();
    if (cur >= 0 && (state_.StatusAt(cur).optionFlags() & 0x04)) {
      backupPeriodChoice_ = state_.StatusAt(cur).backupPeriod();
      setup_.label = "Backup period: " + std::to_string(backupPeriodChoice_) + " minutes";
    } else {
      setup_.label = kScheduleDisabledText;
    }
    setup_.labelVisible = true;
    setup_.setVisible = true;
  } else {
    setup_.label = kScheduleDisabledText;
    setup_.labelVisible = false;
    setup_.setVisible = false;
  }
}

void HybridService::ShowScheduleSubPage() {
  setup_.subPage = SetupSubPage::Schedule;
  RefreshLabel();
  host_.HybridStateChanged();
}

void HybridService::ShowInitializeSubPage() {
  setup_.subPage = SetupSubPage::Initialize;
  setup_.setVisible = true;
  host_.HybridStateChanged();
}

// This only records the choice. Nothing is sent until Set queues the schedule request.
void HybridService::PeriodClicked(int index) {
  if (index < 0 || index > 3) return;
  setup_.periodTicked = {};
  setup_.periodTicked[static_cast<size_t>(index)] = true;
  backupPeriodChoice_ = kBackupPeriods[static_cast<size_t>(index)];
  host_.HybridStateChanged();
}

// While startup is pending, only the tick is stored. No label refresh and no request happen then.
void HybridService::EnableBoxClicked(bool ticked) {
  setup_.enableTicked = ticked;
  if (!state_.startupPending) {
    RefreshLabel();
    // Unticking tells the enclosure at once; ticking waits for Set.
    if (!ticked) state_.pendingRequests |= kReqScheduleBackup;
  }
  host_.HybridStateChanged();
}

// On the Initialize sub-page, Set runs the whole blocking initialize sequence at once instead of
// queuing a request.
void HybridService::SetPressed() {
  if (setup_.subPage == SetupSubPage::Schedule) {
    if (PageBarActive()) state_.pendingRequests |= kReqScheduleBackup;
    return;
  }
  RunInitialize();
}

// Box 6 is the buzzer mute and box 7 is the auto scan. Their new states are stored, then the
// schedule request is queued, except during startup or an enclosure switch.
void HybridService::SwitchClicked(int box, bool checked) {
  if (box == 6) page_.view.buzzerMute = checked;
  if (box == 7) page_.view.autoScan = checked;
  if (state_.startupPending || host_.EnclosureSwitchInProgress()) return;
  state_.pendingRequests |= kReqScheduleBackup;
}

// --- Commands ---------------------------------------------------------------

HybridOutcome HybridService::SendScheduleCommand() {
  // Checks run in order: page bar, enclosure switch (fails with no message), a listed enclosure,
  // and at least one selector checked.
  if (!PageBarActive()) return {false, kBusyText};
  if (host_.EnclosureSwitchInProgress()) return {false, {}};
  const int cur = Current();
  if (cur < 0) return NoDevice();
  if (!AnySelectorChecked()) return {false, kNoSelectorText};
  // The switches resend the box's state: a box never filled from this
  // enclosure would tell it something it was never shown.
  if (filledFor_ != cur) LoadScheduleFromRecord();
  const bool on = setup_.enableTicked;
  const Mailbox::Result r = mailbox_.ScheduleBackup(DriveOf(state_.entries[static_cast<size_t>(cur)]), on,
                                                    backupPeriodChoice_);
  // An unopenable drive shows a box with the default caption, and it sets no cooldown and leaves
  // the switches as they were.
  if (r == Mailbox::Result::InvalidDrive) {
    host_.MessageBox("", kInvalidDriveText, HybridHost::Icon::None);
    return {false, kInvalidDriveText};
  }
  // A WriteFailed result still disables the switches and starts the cooldown, just as Ok does;
  // only the returned outcome differs.
  DisableSwitches();
  if (on) setup_.label = "Backup period: " + std::to_string(backupPeriodChoice_) + " min";
  if (r == Mailbox::Result::WriteFailed) host_.SetPanel(4, kMailboxFailedText);
  if (cur < kCooldownSlots) cooldown_[static_cast<size_t>(cur)] = kCommandCooldownTicks;
  host_.HybridStateChanged();
  if (r != Mailbox::Result::Ok) return {false, kMailboxFailedText};
  return {true, on ? setup_.label : std::string(kScheduleDisabledText)};
}

void HybridService::ScanButtonClicked(int member) {
  if (member < 0 || member > 1 || !AnySelectorChecked()) return;
  const int cur = Current();
  if (cur < 0) return;
  // The "running" state comes from the monitor's book for this slot. Slots beyond the book count
  // as not running.
  const bool running = cur < kCooldownSlots && monitor_.book[static_cast<size_t>(cur)].scanRunning;
  const uint64_t capacity = state_.StatusAt(cur).arrayCapacity() & kLow40;
  // Stopping a running scan needs a Yes from the user. Starting one needs a non-zero capacity.
  if (running) {
    const char* question = member == 0 ? "Do You Want to terminate the scan process?"
                                       : "Do You want to terminate the scan process?";
    if (!host_.AskYesNo("Message", question)) return;
  } else if (capacity == 0) {
    // Nothing to scan: the range would wrap round to the whole LBA space.
    host_.SetPanel(4, kNoCapacityText);
    host_.HybridStateChanged();
    return;
  }
  (member == 0 ? page_.view.hdd1ScanText : page_.view.hdd2ScanText) = ScanCaption(member, !running);
  // The request's stop flag is the current running state: a click on a running scan stops it,
  // otherwise a new scan is started over 0..last LBA. The request is only queued here, and
  // SetMediaScan sends it.
  pendingScan_ = MediaScanRequest{running, static_cast<uint8_t>(member), 0,
                                  capacity ? ScanLastLba(capacity) : 0};
  state_.pendingRequests |= kReqMediaScan;
  host_.HybridStateChanged();
}

HybridOutcome HybridService::SetMediaScan() {
  if (!PageBarActive()) return {false, kBusyText};
  const int cur = Current();
  if (cur < 0) return NoDevice();
  if (!AnySelectorChecked()) return {false, kNoSelectorText};
  // Without a queued request the call fails quietly with no message.
  if (!pendingScan_) return {false, {}};
  const MediaScanRequest req = *pendingScan_;
  const Mailbox::Result r = mailbox_.MediaScan(DriveOf(state_.entries[static_cast<size_t>(cur)]), req.stop,
                                               req.disk, req.firstLba, req.lastLba);
  if (r == Mailbox::Result::InvalidDrive) {
    host_.MessageBox("", kInvalidDriveText, HybridHost::Icon::None);
    return {false, kInvalidDriveText};
  }
  // The request stays queued after InvalidDrive, so a later serve retries it. Otherwise it is
  // dropped, even after a failed write.
  pendingScan_.reset();
  DisableSwitches();
  if (r == Mailbox::Result::WriteFailed) host_.SetPanel(4, kMailboxFailedText);
  if (cur < kCooldownSlots) {
    cooldown_[static_cast<size_t>(cur)] = kCommandCooldownTicks;
    // The scan's end is then logged as the user's abort.
    if (req.stop && r == Mailbox::Result::Ok) monitor_.book[static_cast<size_t>(cur)].userAbort = 1;
  }
  host_.HybridStateChanged();
  if (r != Mailbox::Result::Ok) return {false, kMailboxFailedText};
  return {true, {}};
}

// --- Exclusive sequences ------------------------------------------------------

bool HybridService::SendSetupCommand(int enclosure, uint8_t subOperation, uint8_t value) {
  // An out-of-range enclosure gets the no-device panel and box. When no selector is checked, the
  // call fails without any message.
  if (state_.EnclosureCount <= 0 || enclosure < 0 || enclosure >= state_.EnclosureCount ||
      enclosure >= kSlotCount) {
    NoDevice();
    return false;
  }
  if (!AnySelectorChecked()) return false;
  const Mailbox::Result r =
      mailbox_.HybridSetup(DriveOf(state_.entries[static_cast<size_t>(enclosure)]), subOperation, value);
  if (r == Mailbox::Result::InvalidDrive) {
    host_.MessageBox("", kInvalidDriveText, HybridHost::Icon::None);
    return false;
  }
  DisableSwitches();
  if (r == Mailbox::Result::WriteFailed) {
    host_.SetPanel(4, kMailboxFailedText);
    return false;
  }
  return true;
}

// The enclosure is taken from SelectedEnclosure without a range check; SendSetupCommand reports it
// when it is not listed.
HybridOutcome HybridService::RunInitialize() {
  if (state_.exclusiveBusy) return {false, kBusyText};
  const int enclosure = state_.SelectedEnclosure;
  host_.BeginExclusiveOperation(enclosure);
  progress_ = {true, {}, 0};
  host_.ShowProgress(kAutoPartitionLabel, 100);
  bool ok = true;
  // The loop stops after the first failed step, but that step still moves the bar. For example, a
  // failure at step 3 leaves the bar at 35. ProcessMessages lets the progress timer repaint
  // between steps.
  for (size_t k = 0; k < kInitializeSteps.size() && ok; ++k) {
    const InitializeStep& step = kInitializeSteps[k];
    progress_.caption = "Process " + std::to_string(k + 1) + " / 8";
    host_.SetProgressCaption(progress_.caption);
    if (step.command) ok = SendSetupCommand(enclosure, step.subOperation, step.value);
    // The bar moves on whether the command went out or not.
    progress_.counter = step.progressAfter;
    host_.SetProgressPosition(progress_.counter);
    host_.ProcessMessages();
  }
  progress_.running = false;
  host_.HideProgress();
  HybridOutcome outcome;
  if (ok) {
    host_.MessageBox(kAutoPartitionCaption, kAutoPartitionDoneText, HybridHost::Icon::Exclamation);
    outcome = {true, kAutoPartitionDoneText};
  } else {
    // On failure the box repeats whatever message panel 4 holds at that moment.
    const std::string text = host_.PanelText(4);
    host_.MessageBox(kAutoPartitionCaption, text, HybridHost::Icon::None);
    outcome = {false, text};
  }
  // The bracket is ended explicitly, after the result box has closed.
  host_.EndExclusiveOperation();
  return outcome;
}

HybridOutcome HybridService::RestoreHddToSsd() {
  if (state_.exclusiveBusy) return {false, kBusyText};
  const int enclosure = state_.SelectedEnclosure;
  host_.BeginExclusiveOperation(enclosure);
  HybridOutcome outcome{true, {}};
  // The steps run in table order, and the first failure ends the sequence. The outcome carries the
  // last text written to the panel.
  for (const RestoreStep& step : kRestoreSteps) {
    const bool ok = SendSetupCommand(enclosure, step.subOperation, step.value);
    outcome.message = ok ? step.okText : step.failText;
    host_.SetPanel(4, outcome.message);
    if (!ok) {
      outcome.ok = false;
      break;
    }
  }
  host_.EndExclusiveOperation();
  return outcome;
}

// --- Control timer ------------------------------------------------------------

void HybridService::ControlTick() {
  StatusPageState& v = page_.view;
  // The before/after tuple means the window is notified only when one of the three enable flags
  // actually changes.
  const auto before = std::make_tuple(v.buzzerMuteEnabled, v.autoScanEnabled, v.scanButtonsEnabled);
  auto setAll = [&v](bool on) { v.buzzerMuteEnabled = v.autoScanEnabled = v.scanButtonsEnabled = on; };
  if (state_.startupPending || state_.EnclosureCount <= 0 || !PageBarActive()) {
    setAll(false);
  } else if (host_.EnclosureSwitchInProgress()) {
    v.autoScanEnabled = true;
  } else {
    const int cur = Current();
    // The cooldown applies only while a selector is checked. With none checked, all three controls
    // are enabled.
    const bool coolingDown = AnySelectorChecked() && cur >= 0 && commandCooldown(cur) != 0;
    setAll(!coolingDown);
  }
  // Every slot counts down each tick after the check above, so a fresh cooldown of N keeps the
  // controls disabled for N ticks.
  for (uint8_t& c : cooldown_)
    if (c) --c;
  if (before != std::make_tuple(v.buzzerMuteEnabled, v.autoScanEnabled, v.scanButtonsEnabled))
    host_.HybridStateChanged();
}

// --- Sub-commands -------------------------------------------------------------

HybridOutcome HybridService::ScheduleFromCommandLine(std::optional<uint8_t> minutes) {
  if (!PageBarActive()) return {false, kBusyText};
  if (Current() < 0) return NoDevice();
  // Marking the enclosure as filled stops SendScheduleCommand from overwriting these settings with
  // the stored record. An empty `minutes` sends the schedule as off.
  filledFor_ = Current();
  setup_.enableTicked = minutes.has_value();
  if (minutes) backupPeriodChoice_ = *minutes;
  return SendScheduleCommand();
}

HybridOutcome HybridService::StartScanFromCommandLine(int member) {
  if (member < 0 || member > 1) return {false, "The member must be 1 or 2"};
  if (!PageBarActive()) return {false, kBusyText};
  const int cur = Current();
  if (cur < 0) return NoDevice();
  // The scan is sent at once through SetMediaScan rather than waiting for ServeRequest.
  const uint64_t capacity = state_.StatusAt(cur).arrayCapacity() & kLow40;
  if (capacity == 0) {
    host_.SetPanel(4, kNoCapacityText);
    return {false, kNoCapacityText};
  }
  (member == 0 ? page_.view.hdd1ScanText : page_.view.hdd2ScanText) = ScanCaption(member, true);
  pendingScan_ = MediaScanRequest{false, static_cast<uint8_t>(member), 0, ScanLastLba(capacity)};
  return SetMediaScan();
}

HybridOutcome HybridService::StopScanFromCommandLine() {
  if (!PageBarActive()) return {false, kBusyText};
  const int cur = Current();
  if (cur < 0) return NoDevice();
  // The member comes from the monitor's running scan when there is one. Otherwise it comes from
  // busy flags with bit 0x80 and 0x01 or 0x02 set, where 0x01 means member 0. If neither applies,
  // member 0 is used. A zero capacity sends 0 as the last LBA.
  int member = 0;
  const uint8_t busy = state_.StatusAt(cur).busyFlags();
  if (cur < kCooldownSlots && monitor_.book[static_cast<size_t>(cur)].scanRunning)
    member = monitor_.book[static_cast<size_t>(cur)].scanDisk;
  else if ((busy & 0x80) && (busy & 0x03))
    member = (busy & 0x01) ? 0 : 1;
  (member == 0 ? page_.view.hdd1ScanText : page_.view.hdd2ScanText) = ScanCaption(member, false);
  const uint64_t capacity = state_.StatusAt(cur).arrayCapacity() & kLow40;
  pendingScan_ = MediaScanRequest{true, static_cast<uint8_t>(member), 0, capacity ? ScanLastLba(capacity) : 0};
  return SetMediaScan();
}

// --- FeatureService -----------------------------------------------------------

void HybridService::ServeRequest(uint8_t bit) {
  // Both bits can be set at once; the schedule is then sent before the media scan.
  if (bit & kReqScheduleBackup) SendScheduleCommand();
  if (bit & kReqMediaScan) SetMediaScan();
}

void HybridService::TimerTick(FeatureTimer timer) {
  if (timer == FeatureTimer::Hybrid) ControlTick();
  // The Progress timer repaints the bar from progress_.counter only while an initialize sequence
  // runs.
  if (timer == FeatureTimer::Progress && progress_.running) host_.SetProgressPosition(progress_.counter);
}

}  // namespace zz
