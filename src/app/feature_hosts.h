// The core's three feature services, each packed with the adapter that
// implements its host interface on the core: panels, message boxes, the
// message pump, the exclusive bracket and the progress panel all go through
// the core's own state and signals, so the window and the command line see
// the same thing.  Created by Core::InstallFeatureServices; reached through
// core.firmware(), core.smart(), core.mail().
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "firmware/upgrade.h"
#include "monitor/feature_service.h"
#include "notify/mail_service.h"
#include "notify/settings_store.h"
#include "smart/service.h"

namespace zz {

class Core;

// The BoxIcon of a firmware box as the core's message kind.
enum class MessageKind;
MessageKind MessageKindOf(BoxIcon icon);

class FirmwareFeature final : public FeatureService, public FirmwareHost {
 public:
  explicit FirmwareFeature(Core& core);
  FirmwareService& service() { return service_; }

  // FeatureService: the progress timer copies progressCounter into the bar.
  void TimerTick(FeatureTimer timer) override;

  // FirmwareHost
  void SetPanel(int panel, const std::string& text) override;
  void WidenMessagePanel() override;
  void SetPathText(const std::string& path) override;
  void MessageBox(const std::string& caption, const std::string& text, BoxIcon icon) override;
  void ProcessMessages() override;
  void BeginExclusiveOperation() override;
  void EndExclusiveOperation() override;
  void ShowProgress(const std::string& label, unsigned maximum) override;
  void SetProgressPhase(int phase, const std::string& caption) override;
  void SetProgressPosition(unsigned position) override;
  void HideProgress() override;

 private:
  void UpdateTimeLeft();
  Core& core_;
  FirmwareService service_;
};

class SmartFeature final : public FeatureService, public SmartHost {
 public:
  explicit SmartFeature(Core& core);
  SmartService& service() { return service_; }

  // Request bit 0x08 fetches the thresholds (0xD1), 0x20 the values (0xD0);
  // the SMART timer runs the countdown.
  uint8_t ServedRequests() const override;
  void ServeRequest(uint8_t bit) override;
  void TimerTick(FeatureTimer timer) override;

  // SmartHost
  void SetPanel(int panel, const std::string& text) override;
  void ProcessMessages() override;
  bool SelectorChecked(int position) override;
  bool EnclosureSwitchInProgress() override;
  bool SmartPageCurrent() override;
  void ShowSmartPage() override;
  std::string MemberModelText(int disk) override;
  void SmartViewChanged() override;
  void SmartCountdownChanged() override;
  void ShowError(const std::string& caption, const std::string& text) override;

 private:
  Core& core_;
  SmartService service_;
};

class MailFeature final : public FeatureService, public MailHost {
 public:
  MailFeature(Core& core, const std::string& settingsPath);
  MailService& service() { return service_; }
  IniSettingsStore& store() { return store_; }

  // The detector's events become event mails; the mail thread runs the
  // sending step.
  void EventRaised(int kind, int enclosure, int disk) override;
  bool WorkerStepDue() const override { return due_.load(); }
  void RunWorkerStep() override;
  void TimerTick(FeatureTimer timer) override;

  // MailHost
  void SetPanel(int panel, const std::string& text) override;
  void ShowMessage(const std::string& caption, const std::string& text, BoxKind kind) override;
  void ProcessMessages() override;
  int EnclosureCount() override;
  bool EnclosureRecords(int enclosure, ControllerInfo& info, EnclosureStatus& status) override;
  void MailFailed(const std::string& error) override;

  // Copies whether a step is due into the flag the mail thread reads.
  void RefreshDue() { due_ = service_.MailStepDue(); }

 private:
  Core& core_;
  IniSettingsStore store_;
  MailService service_;
  std::atomic<bool> due_{false};
};

}  // namespace zz
