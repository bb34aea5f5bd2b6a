/*
 * Implements the three host adapters through which the firmware, SMART and mail services act on
 * the core. Each adapter writes into the core's ui or state fields and then emits core_.changed(),
 * plus progressChanged() for the progress bar, so every view of the core redraws from the same
 * data. The adapters also pass the core's timer ticks, requests and raised events on to their
 * service. MailFeature copies whether a mail step is due into an atomic flag for the mail thread
 * to poll, and refreshes it after every call that may change it.
 */
#include "app/feature_hosts.h"

#include "app/core.h"
#include "notify/system_info.h"

namespace zz {

// The firmware Exclamation icon maps to the Warning kind; the return after the switch covers a
// value outside the four enumerators.
MessageKind MessageKindOf(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::None: return MessageKind::None;
    case BoxIcon::Information: return MessageKind::Information;
    case BoxIcon::Exclamation: return MessageKind::Warning;
    case BoxIcon::Error: return MessageKind::Error;
  }
  return MessageKind::None;
}

// ---- firmware ---------------------------------------------------------------

FirmwareFeature::FirmwareFeature(Core& core)
    : core_(core), service_(core.transport, core.channel, core.state, core.clock, *this) {}

void FirmwareFeature::TimerTick(FeatureTimer timer) {
  // Ticks of other timers, and progress ticks that arrive after the panel was hidden, are ignored;
  // the counter is read atomically.
  if (timer != FeatureTimer::Progress || !core_.ui.progress.visible) return;
  core_.ui.progress.position = service_.flash().progressCounter.load();
  UpdateTimeLeft();
  emit core_.progressChanged();
  emit core_.changed();
}

void FirmwareFeature::UpdateTimeLeft() {
  const UpgradeProgress p = service_.Progress();
  // Phase 0 means no phase is running (HideProgress resets to it), so no estimate is shown.
  // Otherwise the time left is estimated from when the phase began, the clock now, and the steps
  // done out of the phase's total.
  core_.ui.progress.timeLeft =
      p.phase == 0 ? std::string()
                   : TimeLeftText(EstimateSecondsLeft(p.phaseStartMs, core_.clock.NowMs(), p.phaseDone,
                                                      p.phaseSteps));
}

void FirmwareFeature::SetPanel(int panel, const std::string& text) {
  core_.SetPanel(panel, text);
  emit core_.changed();
}

void FirmwareFeature::WidenMessagePanel() {
  core_.ui.messagePanelWide = true;
  emit core_.changed();
}

void FirmwareFeature::SetPathText(const std::string& path) {
  core_.ui.firmwarePath = path;
  emit core_.changed();
}

void FirmwareFeature::MessageBox(const std::string& caption, const std::string& text, BoxIcon icon) {
  core_.ShowMessage(caption, text, MessageKindOf(icon));
}

void FirmwareFeature::ProcessMessages() { core_.ProcessMessages(); }

void FirmwareFeature::BeginExclusiveOperation() {
  // The service names the enclosure in LockedEnclosure once it knows it.
  core_.state.exclusiveBusy = true;
  core_.ui.selectorsEnabled = false;
  emit core_.changed();
}

void FirmwareFeature::EndExclusiveOperation() { core_.EndExclusiveOperation(); }

// The bar starts at zero, and the core's progress timer is started; its ticks reach TimerTick
// above, which copies the flash counter into the position.
void FirmwareFeature::ShowProgress(const std::string& label, unsigned maximum) {
  ProgressPanel& p = core_.ui.progress;
  p.visible = true;
  p.label = label;
  p.maximum = maximum;
  p.position = 0;
  p.timeLeft.clear();
  core_.progressTimer->start();
  emit core_.progressChanged();
  emit core_.changed();
}

// The time-left text is cleared because the estimate belongs to one phase and starts over with the
// next.
void FirmwareFeature::SetProgressPhase(int phase, const std::string& caption) {
  core_.ui.progress.phase = phase;
  core_.ui.progress.caption = caption;
  core_.ui.progress.timeLeft.clear();
  emit core_.progressChanged();
  emit core_.changed();
}

void FirmwareFeature::SetProgressPosition(unsigned position) {
  core_.ui.progress.position = position;
  UpdateTimeLeft();
  emit core_.progressChanged();
  emit core_.changed();
}

// Phase goes back to 0, so UpdateTimeLeft shows no estimate until a new phase is set.
void FirmwareFeature::HideProgress() {
  core_.progressTimer->stop();
  core_.ui.progress.visible = false;
  core_.ui.progress.phase = 0;
  core_.ui.progress.timeLeft.clear();
  emit core_.progressChanged();
  emit core_.changed();
}

// ---- SMART ------------------------------------------------------------------

SmartFeature::SmartFeature(Core& core)
    : core_(core), service_(core.state, core.channel, *this, core.log.Folder()) {}

uint8_t SmartFeature::ServedRequests() const { return kReqSmartThresholds | kReqSmartValues; }

void SmartFeature::ServeRequest(uint8_t bit) {
  // Any bit other than the two served ones does nothing.
  if (bit == kReqSmartThresholds) service_.FetchSmart(0xD1);
  else if (bit == kReqSmartValues) service_.FetchSmart(0xD0);
}

void SmartFeature::TimerTick(FeatureTimer timer) {
  if (timer == FeatureTimer::SmartCountdown) service_.CountdownTick();
}

void SmartFeature::SetPanel(int panel, const std::string& text) {
  core_.SetPanel(panel, text);
  emit core_.changed();
}

void SmartFeature::ProcessMessages() { core_.ProcessMessages(); }

bool SmartFeature::SelectorChecked(int position) { return core_.SelectorChecked(position); }

bool SmartFeature::EnclosureSwitchInProgress() { return core_.enclosureSwitchInProgress; }

bool SmartFeature::SmartPageCurrent() { return core_.ui.currentPage == kSmartPage; }

void SmartFeature::ShowSmartPage() {
  core_.ui.currentPage = kSmartPage;
  emit core_.changed();
}

std::string SmartFeature::MemberModelText(int disk) {
  // Disk 0 is the first member; any other value reads the second member's model text.
  return disk == 0 ? core_.page.view.hdd1Model.text : core_.page.view.hdd2Model.text;
}

void SmartFeature::SmartViewChanged() { emit core_.changed(); }

void SmartFeature::SmartCountdownChanged() { emit core_.changed(); }

void SmartFeature::ShowError(const std::string& caption, const std::string& text) {
  core_.ShowMessage(caption, text, MessageKind::Error);
}

// ---- mail -------------------------------------------------------------------

MailFeature::MailFeature(Core& core, const std::string& settingsPath)
    : core_(core),
      store_(settingsPath),
      service_(store_, *this, core.clock, SystemInfoBlock(ReadSystemFacts())) {
  // The startup check runs before RefreshDue, so the due flag includes any step it leaves pending.
  service_.StartupCheck();
  RefreshDue();
}

void MailFeature::EventRaised(int kind, int enclosure, int disk) {
  service_.SendEventMail(kind, enclosure, disk);
  RefreshDue();
}

void MailFeature::RunWorkerStep() {
  // Due-ness is checked again on this thread, because the flag the caller read may have changed
  // since.
  if (service_.MailStepDue()) service_.MailStep();
  RefreshDue();
}

void MailFeature::TimerTick(FeatureTimer timer) {
  // The pages may have asked for a load or a send since: the HyBrid timer
  // runs from start-up, once a second.
  if (timer == FeatureTimer::Hybrid) RefreshDue();
}

void MailFeature::SetPanel(int panel, const std::string& text) {
  core_.SetPanel(panel, text);
  emit core_.changed();
}

void MailFeature::ShowMessage(const std::string& caption, const std::string& text, BoxKind kind) {
  // Every kind other than Error is shown as Information.
  core_.ShowMessage(caption, text, kind == BoxKind::Error ? MessageKind::Error : MessageKind::Information);
}

void MailFeature::ProcessMessages() { core_.ProcessMessages(); }

int MailFeature::EnclosureCount() { return core_.state.EnclosureCount; }

bool MailFeature::EnclosureRecords(int enclosure, ControllerInfo& info, EnclosureStatus& status) {
  // An index out of range leaves info and status unchanged and returns false.
  if (enclosure < 0 || enclosure >= core_.state.EnclosureCount) return false;
  info = core_.state.InfoAt(enclosure);
  status = core_.state.StatusAt(enclosure);
  return true;
}

void MailFeature::MailFailed(const std::string& error) {
  // Without an error output the failure is not reported anywhere.
  if (core_.errorOutput) core_.errorOutput("zavizar: the event mail could not be sent: " + error);
}

}  // namespace zz
