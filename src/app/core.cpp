#include "app/core.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <iostream>

#include "app/feature_hosts.h"
#include "hybrid/skin.h"

namespace zz {

Core::Core(Transport& t, Clock& c, Clock& idleClock, std::string dataDir, QObject* parent)
    : QObject(parent),
      pacedClock_(c, [this] { ProcessMessages(); }),
      transport(t),
      clock(pacedClock_),
      channel(t, clock),
      mailbox(t),
      log(std::move(dataDir), c),
      monitor(state, channel, clock, log, *this),
      idleClock_(idleClock) {
  setObjectName("Core");
  errorOutput = [](const std::string& line) { std::cerr << line << std::endl; };
  monitor.title = page.Title();
  channel.SetTargetDrive([this] { return state.TargetDrive(); });
  channel.SetMessagePump([this] { ProcessMessages(); });

  auto makeTimer = [this](const char* name, int ms) {
    auto* timer = new QTimer(this);
    timer->setObjectName(name);
    timer->setInterval(ms);
    return timer;
  };
  progressTimer = makeTimer("Timer1", 1000);  // progress bar of long operations
  pollTimer = makeTimer("Timer2", 5000);  // polling arm and request
  smartCountdownTimer = makeTimer("Timer3", 1000);  // SMART countdown
  detectDebounceTimer = makeTimer("Timer4", 500);   // device-change debounce, detection, publication
  hybridTimer = makeTimer("Timer5", 1000);  // HyBrid controls and command cool-down
  connect(progressTimer, &QTimer::timeout, this, [this] { FeatureTimerTick(FeatureTimer::Progress); });
  connect(pollTimer, &QTimer::timeout, this, [this] { PollTick(); });
  connect(smartCountdownTimer, &QTimer::timeout, this,
          [this] { FeatureTimerTick(FeatureTimer::SmartCountdown); });
  connect(detectDebounceTimer, &QTimer::timeout, this, [this] { DetectDebounceTick(); });
  connect(hybridTimer, &QTimer::timeout, this, [this] { FeatureTimerTick(FeatureTimer::Hybrid); });

  // The status page's prompts (HyBrid variant) go to the window's boxes;
  // the restore procedure and the switches' handlers (page.prompts
  // restoreFromHdd and switchClicked) belong to the HyBrid service, which
  // installs them.
  page.prompts.message = [this](const std::string& text) {
    emit message("Message", QString::fromStdString(text), MessageKind::Information);
  };
  page.prompts.question = [this](const std::string& text) {
    return askQuestion && askQuestion("Message", QString::fromStdString(text));
  };
}

Core::~Core() {
  state.closing = 1;
  for (WorkerThread* t : threads_)
    if (t) t->Stop();
  for (WorkerThread*& t : threads_) {
    if (t && t->wait(200) && t->RunReturned()) delete t;
    t = nullptr;
  }
}

ProbeContext Core::MakeProbeContext() {
  // The SPI reader (spiTypeByte at discovery) is the firmware service's;
  // it runs on the detection thread, so it reports nowhere.
  SpiReader reader;
  if (FirmwareService* fw = firmware()) reader = fw->flash().DiscoveryReader();
  ProbeContext ctx{transport, channel, clock, state, nullptr, std::move(reader), [this] {
                     QMetaObject::invokeMethod(this, [this] {
                       emit message(QString(), "Drive Count Must less than 20.", MessageKind::Error);
                     }, Qt::QueuedConnection);
                   }};
  return ctx;
}

void Core::Start(bool threads) {
  state.deviceChangeCountdown = 0;
  state.exclusiveBusy = false;
  state.SelectedEnclosure = state.TargetEnclosure = 0;
  state.LockedEnclosure = kNoLock;
  state.EnclosureCount = 0;
  ui.detectText = "Drive detecting";
  // A save killed part way left its temporary file behind.
  log.RemoveStaleTemps();
  std::string why;
  if (!log.FolderWritable(&why))
    SayOnce("folder", "Event log cannot be written",
            "zavizar: the data folder " + log.Folder() + " cannot be written (" + why +
                "): the event log is kept in memory only");
  transport.Rescan();
  state.logicalDriveCount = static_cast<int>(LogicalDriveList(transport).size());
  state.physicalDriveCount = PhysicalDriveCount(transport);
  ReportOpenFailures();
  state.probing = 1;
  state.closing = 0;
  StartDetection();
  state.pendingRequests = 0;

  if (threads) {
    threads_[0] = new DetectionThread(MakeProbeContext(), idleClock_);
    threads_[1] = new RequestThread(state, idleClock_, [this] {
      QMetaObject::invokeMethod(this, [this] { ServeRequest(); }, Qt::BlockingQueuedConnection);
    });
    // The mail thread paces the services' worker steps (the notification
    // service's sending).  The services are all added before Start.
    threads_[2] = new MailThread(
        idleClock_,
        [this] {
          for (const auto& s : services_)
            if (s->WorkerStepDue()) return true;
          return false;
        },
        [this] {
          QMetaObject::invokeMethod(this, [this] {
            for (const auto& s : services_)
              if (s->WorkerStepDue()) s->RunWorkerStep();
          }, Qt::BlockingQueuedConnection);
        });
    for (WorkerThread* t : threads_) t->start();
  }
  smartCountdownTimer->stop();
  detectDebounceTimer->start();
  progressTimer->stop();
  pollTimer->stop();
  hybridTimer->start();
  ui.pageButtonsEnabled = false;
  ui.selectorVisible = {false, false};
  state.startupPending = true;
  emit changed();
}

bool Core::RequestClose() {
  if (state.exclusiveBusy) {
    emit message("Message", "Firmware is upgrading, please wait a moment.", MessageKind::Information);
    return false;
  }
  state.closing = 1;
  state.pendingRequests = 0;
  progressTimer->stop();
  pollTimer->stop();
  smartCountdownTimer->stop();
  detectDebounceTimer->stop();
  for (WorkerThread* t : threads_)
    if (t) t->Stop();
  return true;
}

bool Core::ThreadsFinished() const {
  for (const WorkerThread* t : threads_)
    if (t && t->isRunning()) return false;
  return true;
}

void Core::DeviceChangeNotice() {
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(this, [this] { DeviceChangeNotice(); }, Qt::QueuedConnection);
    return;
  }
  state.deviceChangeCountdown = 16;
}

void Core::StartDetection() {
  // A result not yet published is void: the new pass replaces it.  The pass
  // decodes into a copy of the records, so a slot keeps what it held for a
  // drive seen before; publication copies them back.
  state.detectDone = 0;
  state.pass.status = state.status;
  state.detecting = 1;
  state.detectRequest = 1;
}

void Core::RunDetectionNow() {
  ProbeContext ctx = MakeProbeContext();
  state.detectRequest = 0;
  RunDetectionPass(ctx, state.pass);
  state.detecting = 0;
  state.detectDone = 1;
}

void Core::AddService(std::unique_ptr<FeatureService> service) {
  if (service) services_.push_back(std::move(service));
}

void Core::InstallFeatureServices(const std::string& settingsPath) {
  if (Service<FirmwareFeature>()) return;
  AddService(std::make_unique<FirmwareFeature>(*this));
  AddService(std::make_unique<SmartFeature>(*this));
  AddService(std::make_unique<MailFeature>(*this, settingsPath));
  AddService(std::make_unique<HybridFeature>(*this));
  // The product variant: RAID unless the store holds HybridVariant = 1.
  hybrid()->SetHybridVariant(HybridVariantFromSetting(settingsStore()->ReadDword(kHybridVariantValueName)));
  // The mails carry the product's title too (subjects, the test mail's
  // body, the mailer header).
  mail()->title = monitor.title;
}

FirmwareService* Core::firmware() const {
  auto* f = Service<FirmwareFeature>();
  return f ? &f->service() : nullptr;
}

SmartService* Core::smart() const {
  auto* f = Service<SmartFeature>();
  return f ? &f->service() : nullptr;
}

MailService* Core::mail() const {
  auto* f = Service<MailFeature>();
  return f ? &f->service() : nullptr;
}

HybridService* Core::hybrid() const {
  auto* f = Service<HybridFeature>();
  return f ? &f->service() : nullptr;
}

SettingsStore* Core::settingsStore() const {
  auto* f = Service<MailFeature>();
  return f ? &f->store() : nullptr;
}

void Core::ShowMessage(const std::string& caption, const std::string& text, MessageKind kind) {
  emit message(QString::fromStdString(caption), QString::fromStdString(text), kind);
}

void Core::FeatureTimerTick(FeatureTimer timer) {
  // The SMART refresh countdown (its requests and its text on the SMART
  // page) is the SMART service's, the HyBrid controls the HyBrid service's.
  for (const auto& s : services_) s->TimerTick(timer);
}

void Core::DetectDebounceTick() {
  if (state.deviceChangeCountdown != 0) {
    if (state.deviceChangeCountdown < 26) {
      ++state.deviceChangeCountdown;
      return;
    }
    // A pass still running (its own opens may have raised the notice) is
    // let finish first.
    if (monitor.pollRunning || state.detecting) return;
    ui.upgradeButtonEnabled = false;
    if (state.exclusiveBusy) {
      ui.upgradeButtonEnabled = true;
      emit changed();
      return;
    }
    state.probing = 1;
    state.deviceChangeCountdown = 0;
    transport.Rescan();
    const int letters = static_cast<int>(LogicalDriveList(transport).size());
    const int drives = PhysicalDriveCount(transport);
    if (letters == state.logicalDriveCount && drives == state.physicalDriveCount) {
      ui.upgradeButtonEnabled = true;
      state.probing = 0;
      emit changed();
      return;
    }
    state.logicalDriveCount = letters;
    state.physicalDriveCount = drives;
    StartDetection();
    if (state.EnclosureCount == 0) ui.detectText = "Drive detecting";
    emit changed();
    return;
  }
  if (!state.detectDone) {
    if (state.detecting && ui.detectText == "Drive detecting") {
      ui.detectTextVisible = !ui.detectTextVisible;
      emit changed();
    }
    return;
  }
  Publish();
}

void Core::Publish() {
  DetectionResult& fresh = state.pass;
  state.detectDone = 0;
  ui.panels[1] = "Detected OK";
  ui.panels[2] = " ";
  for (int k = 0; k < 2; ++k) {
    const bool shown = k < fresh.count;
    ui.selectorVisible[static_cast<size_t>(k)] = shown;
    ui.selectorChecked[static_cast<size_t>(k)] = shown;
  }
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          clock.WallNow().time_since_epoch()).count();
  for (int j = 0; j < fresh.count; ++j) {
    const uint8_t d = DriveOf(fresh.found[static_cast<size_t>(j)]);
    if (!(fresh.info[d] == state.info[d])) state.lastChangeTime[d] = now;
  }
  if (state.startupPending) {
    if (fresh.count > 0) state.startReference = state.lastChangeTime[DriveOf(fresh.found[0])];
  } else {
    monitor.ReportListChange(fresh);
  }

  // The drive of the enclosure the status page shows, before and after.
  auto shownDrive = [this] {
    if (state.EnclosureCount <= 0) return -1;
    const int sel = std::min(std::max(state.SelectedEnclosure, 0), state.EnclosureCount - 1);
    return static_cast<int>(DriveOf(state.entries[static_cast<size_t>(sel)]));
  };
  const int shownBefore = shownDrive();
  state.entries = fresh.found;
  state.EnclosureCount = fresh.count;
  state.info = fresh.info;
  state.traits = fresh.traits;
  state.volumes = fresh.volumes;
  for (int j = 0; j < fresh.count; ++j) {
    const uint8_t d = DriveOf(fresh.found[static_cast<size_t>(j)]);
    state.status[d] = fresh.status[d];
  }
  ReportOpenFailures();

  if (fresh.count == 0) {
    // Nothing of the enclosure that left stays on the page.
    page.ShowNoEnclosure();
    ui.pageButtonsEnabled = false;
    smartCountdownTimer->stop();
    state.probing = 0;
    ui.detectTextVisible = true;
    ui.detectText = "No Drive found! ";
    emit changed();
    return;
  }
  for (int j = 0; j < fresh.count && j < 4; ++j)
    monitor.book[static_cast<size_t>(j)].progressPending = fresh.traits[static_cast<size_t>(j)].busyAtDiscovery;
  state.TargetEnclosure = std::min(state.TargetEnclosure, state.EnclosureCount - 1);
  const bool selectionMoved = state.SelectedEnclosure >= state.EnclosureCount;
  if (selectionMoved) state.SelectedEnclosure = 0;
  ui.tabHighlighted = {state.SelectedEnclosure == 0, state.SelectedEnclosure == 1};
  ui.pageButtonsEnabled = true;
  page.view.logButtonVisible = true;
  RefreshDeviceInfo();
  state.probing = 0;
  state.pendingRequests |= kReqPoll | kReqSmartThresholds | kReqSmartValues;
  pollTimer->start();
  smartCountdownTimer->start();
  ui.detectTextVisible = false;
  ui.detectText = " ";
  // The page must not go on showing the enclosure that left, also when
  // another one took its place in the list: its members are drawn anew.
  const bool shownChanged = shownDrive() != shownBefore;
  if (shownChanged) {
    page.lastDrawnFlags = 0xFF;
    page.lastShownPercent = 0xFF;
  }
  if ((selectionMoved || shownChanged) && !state.startupPending && ui.currentPage == 0)
    RedrawStatus(true);
  emit changed();
}

void Core::RefreshDeviceInfo() {
  const bool checked[2] = {ui.selectorChecked[0], ui.selectorChecked[1]};
  page.RefreshDeviceInfo(state, checked);
  monitor.scanReporting = page.scanReporting;
}

void Core::ServeRequest() {
  uint8_t& prog = inProgress_;
  auto& req = state.pendingRequests;
  auto toServices = [this](uint8_t bit) {
    for (const auto& s : services_)
      if (s->ServedRequests() & bit) s->ServeRequest(bit);
  };
  auto serveWithCopy = [&](uint8_t bit, const std::function<void()>& handler) {
    if (prog & bit) return;  // still running further up the stack
    prog |= bit;
    handler();
    req &= static_cast<uint8_t>(~bit);
    prog &= static_cast<uint8_t>(~bit);
  };
  if (req & kReqPoll) {
    serveWithCopy(kReqPoll, [this] { monitor.PollCycle(); });
  } else if (req & kReqScheduleBackup) {
    serveWithCopy(kReqScheduleBackup, [&] { toServices(kReqScheduleBackup); });
  } else if (req & kReqMediaScan) {
    serveWithCopy(kReqMediaScan, [&] { toServices(kReqMediaScan); });
  } else if (req & kReqSmartThresholds) {
    toServices(kReqSmartThresholds);
    req &= static_cast<uint8_t>(~kReqSmartThresholds);
  } else if (req & kReqSmartValues) {
    toServices(kReqSmartValues);
    req &= static_cast<uint8_t>(~kReqSmartValues);
  }
  emit changed();
}

void Core::SelectorClicked(int k, bool checked) {
  if (k < 0 || k > 1 || state.exclusiveBusy) return;
  const int other = 1 - k;
  ui.selectorChecked[static_cast<size_t>(k)] = checked;
  if (checked) {
    if (!ui.selectorChecked[static_cast<size_t>(other)]) {
      state.SelectedEnclosure = state.TargetEnclosure = k;
    }
  } else {
    if (ui.selectorChecked[static_cast<size_t>(other)]) {
      state.SelectedEnclosure = state.TargetEnclosure = other;
    } else {
      emit changed();
      return;
    }
  }
  monitor.book[static_cast<size_t>(k)].pollErrorCount = 0;
  ui.tabHighlighted = {state.SelectedEnclosure == 0, state.SelectedEnclosure == 1};
  RefreshDeviceInfo();
  if (ui.currentPage == 0) RedrawStatus(true);
  emit changed();
}

void Core::ShowPage(int p) {
  if (p < 0 || p > 5) return;
  if (state.LockedEnclosure != kNoLock || state.startupPending) return;
  // The Setup page exists in the HyBrid variant only; opening it fills the
  // schedule controls from the selected enclosure.
  if (p == static_cast<int>(MainPage::Setup)) {
    HybridService* h = hybrid();
    if (!h || !h->hybridVariant() || !h->OpenSetupPage()) return;
  }
  ui.currentPage = p;
  if (p == 0) {
    state.TargetEnclosure = state.SelectedEnclosure;
    const bool checked[2] = {ui.selectorChecked[0], ui.selectorChecked[1]};
    page.RedrawStatus(false, state, checked);
  }
  // The Upgrade page makes its chosen enclosure the command target again;
  // the SMART page shows the selected enclosure's member.
  if (p == 2)
    if (FirmwareService* f = firmware()) f->ChooseEnclosure(f->upgradeChoice());
  if (p == kSmartPage)
    if (SmartService* s = smart()) s->ShowSmartView();
  emit changed();
}

void Core::EnclosureTabClicked(int k) {
  if (state.LockedEnclosure != kNoLock || k < 0 || k >= state.EnclosureCount || k > 1) return;
  state.SelectedEnclosure = k;
  ui.tabHighlighted = {k == 0, k == 1};
  // While the switch runs the redraw may change the switches to the other
  // enclosure's settings; their handlers see the mark and send nothing.
  enclosureSwitchInProgress = true;
  RefreshDeviceInfo();
  page.view.autoScanEnabled = true;
  RedrawStatus(true);
  enclosureSwitchInProgress = false;
  emit changed();
}

void Core::BeginExclusiveOperation(int enclosure) {
  state.exclusiveBusy = true;
  state.LockedEnclosure = enclosure;
  ui.selectorsEnabled = false;
  emit changed();
}

void Core::EndExclusiveOperation() {
  state.LockedEnclosure = kNoLock;
  ui.selectorsEnabled = true;
  state.exclusiveBusy = false;
  emit changed();
}

bool Core::ReportMailbox(Mailbox::Result result) {
  switch (result) {
    case Mailbox::Result::Ok:
      return true;
    case Mailbox::Result::WriteFailed:
      SetPanel(4, "Error code 201");
      emit changed();
      return false;
    case Mailbox::Result::InvalidDrive:
      emit message(QString(), "Invalid Drive", MessageKind::Error);
      return false;
  }
  return false;
}

void Core::SetPanel(int panel, const std::string& text) {
  if (panel < 0 || panel >= 5) return;
  ui.panels[static_cast<size_t>(panel)] = text;
  emit panelSet(panel, QString::fromStdString(text));
}

void Core::ProcessMessages() {
  // Worker threads sleep on the paced clock too: they pump nothing.
  if (QThread::currentThread() != thread() || !pumpEnabled_) return;
  // One pass over what is pending, as often as the commands and waits call
  // it; a pass with a time limit would go on spinning while a zero timer
  // keeps re-arming.
  if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool Core::SelectorChecked(int position) {
  return position >= 0 && position < 2 && ui.selectorChecked[static_cast<size_t>(position)];
}

void Core::UncheckSelector(int position) { SelectorClicked(position, false); }

void Core::RedrawStatus(bool force) {
  const bool checked[2] = {ui.selectorChecked[0], ui.selectorChecked[1]};
  page.RedrawStatus(force, state, checked);
  emit changed();
}

void Core::SendEventMail(int kind, int enclosure, int disk) {
  MailRequest r{kind, enclosure, disk};
  mailRequests.push_back(r);
  if (mailRequests.size() > kKeptMailRequests) mailRequests.erase(mailRequests.begin());
  for (const auto& s : services_) s->EventRaised(kind, enclosure, disk);
}

void Core::LogSaveFailed() {
  SetPanel(4, "Event log could not be saved");
  // Said once per reason; the folder's own notice at start covers a folder
  // that refuses writes.
  const std::string reason = log.LastSaveError();
  if (!said_.count("folder"))
    SayOnce("log:" + reason, "Event log could not be saved",
            "zavizar: the event log cannot be written in " + log.Folder() +
                (reason.empty() ? std::string() : " (" + reason + ")") +
                "; its lines are kept and written once it can be");
  emit changed();
}

void Core::SayOnce(const std::string& key, const std::string& panelText, const std::string& errorLine) {
  if (!said_.insert(key).second) return;
  SetPanel(4, panelText);
  if (errorOutput) errorOutput(errorLine);
  emit changed();
}

std::string Core::OpenFailureText(const OpenFailure& f) {
  std::string text = "cannot open " + f.device + ": " + f.reason;
  if (f.permission)
    text += " \u2014 " + (f.remedy.empty() ? std::string("run as root or as a member of the disk group, or start it with zavizar-launcher (pkexec)") : f.remedy);
  return text;
}

void Core::ReportOpenFailures() {
  for (const OpenFailure& f : transport.OpenFailures()) {
    const std::string text = OpenFailureText(f);
    SayOnce("open:" + f.device + ":" + f.reason, text, "zavizar: " + text);
  }
}

}  // namespace zz
