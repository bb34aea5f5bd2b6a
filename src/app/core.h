// The application core: everything the main window owns for the whole run
// (device state, command channels, event log, monitor, status page state,
// worker threads, the five timers and the feature services), without any
// widget.  The main window
// mirrors its state; tests drive it directly.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device/clock.h"
#include "device/discovery.h"
#include "device/enclosure.h"
#include "device/knock.h"
#include "device/mailbox.h"
#include "app/worker_threads.h"
#include "device/transport.h"
#include "monitor/event_log.h"
#include "monitor/feature_service.h"
#include "monitor/poll.h"
#include "monitor/status_view.h"

namespace zz {

class FirmwareService;
class HybridService;
class SmartService;
class MailService;
class SettingsStore;

inline constexpr char kVersionText[] = "v0.50.11-2";

// The icon of a message box; the command line prints the kind's word.
enum class MessageKind { None, Information, Error, Warning, Question };

// The progress panel of long operations (the firmware upgrade and backup).
struct ProgressPanel {
  bool visible = false;
  std::string label;     // "Firmware Update...", "Firmware Backup..."
  std::string caption;   // "Process 1 / 3" ...
  int phase = 0;
  unsigned maximum = 0;
  unsigned position = 0;
  std::string timeLeft;  // "about 45 s left", "estimating time left"
};

// What the window shows outside the status page.
struct UiState {
  std::array<std::string, 5> panels{};
  std::string detectText = "Drive detecting";
  bool detectTextVisible = true;
  std::array<bool, 2> selectorVisible{false, false};
  std::array<bool, 2> selectorChecked{false, false};
  bool selectorsEnabled = true;
  bool pageButtonsEnabled = false;
  bool upgradeButtonEnabled = true;
  int currentPage = 0;
  std::array<bool, 2> tabHighlighted{true, false};
  // Panel 4 takes the width the others leave (a firmware image was loaded).
  bool messagePanelWide = false;
  // The Upgrade page's path box.
  std::string firmwarePath;
  ProgressPanel progress;
};

struct MailRequest {
  int kind, enclosure, disk;
  bool operator==(const MailRequest&) const = default;
};

class Core final : public QObject, public MonitorHost {
  Q_OBJECT

  // The clock everything below runs on: the given clock, whose sleeps on
  // the main thread let the window handle its events (see ProcessMessages),
  // so the polling cycle's pauses never freeze it.  First, as the members
  // after it keep references to it.
  SlicedSleepClock pacedClock_;

 public:
  // `clock` times commands, sleeps and the log; `idleClock` paces the worker
  // threads' idle polling (tests give them a real clock).
  Core(Transport& transport, Clock& clock, Clock& idleClock, std::string dataDir,
       QObject* parent = nullptr);
  ~Core() override;

  // The start-up sequence of the main window: counts the drives, sets the
  // detection flags, starts the threads and the timers.  `threads` = false
  // leaves the worker threads out (tests then run the passes themselves).
  void Start(bool threads = true);
  // Closing: refused (false, with the message) while an exclusive operation
  // runs; otherwise sets `closing`, stops the timers and the threads
  // without waiting for them.
  bool RequestClose();
  bool ThreadsFinished() const;

  // A device-change notice of any kind; safe from any thread.
  void DeviceChangeNotice();

  // Timer handlers, public so tests can tick them.
  void PollTick() { monitor.PollTick(); }
  void DetectDebounceTick();
  // The once-a-second timers the feature services follow.
  void FeatureTimerTick(FeatureTimer timer);
  // One request of the request thread, on the main thread.
  void ServeRequest();
  // A detection pass on the calling thread (tests without threads).
  void RunDetectionNow();

  void SelectorClicked(int k, bool checked);
  void ShowPage(int page);
  void EnclosureTabClicked(int k);
  void BeginExclusiveOperation(int enclosure);
  void EndExclusiveOperation();

  void SetMessagePumpEnabled(bool on) { pumpEnabled_ = on; }

  // Turns a mailbox command's result into what the user sees: a failed
  // write "Error code 201" in the message panel, a drive that cannot be
  // opened the box "Invalid Drive".  Returns whether the command went out.
  bool ReportMailbox(Mailbox::Result result);

  // A problem the user must hear of once, not every cycle: the message
  // panel shows `panelText` and `errorLine` goes to standard error, the
  // first time `key` is said.
  void SayOnce(const std::string& key, const std::string& panelText, const std::string& errorLine);
  // Names every disk that exists but could not be opened, with the reason
  // (once per disk and reason), e.g. "cannot open /dev/sdb: Permission
  // denied — run as root or as a member of the disk group, or start it with
  // zavizar-launcher (pkexec)".
  void ReportOpenFailures();
  static std::string OpenFailureText(const OpenFailure& f);
  // Where SayOnce's lines go; standard error unless a test replaces it.
  std::function<void(const std::string&)> errorOutput;

  // MonitorHost
  void SetPanel(int panel, const std::string& text) override;
  void ProcessMessages() override;
  bool SelectorChecked(int position) override;
  void UncheckSelector(int position) override;
  bool StatusPageCurrent() override { return ui.currentPage == 0; }
  void RedrawStatus(bool force) override;
  void SendEventMail(int kind, int enclosure, int disk) override;
  void LogSaveFailed() override;

  Transport& transport;
  // The paced clock; `pacedClock_.inner()` is the one the core was given.
  Clock& clock;
  DeviceState state;
  KnockChannel channel;
  Mailbox mailbox;
  EventLog log;
  Monitor monitor;
  StatusPage page;
  UiState ui;
  // Set while an enclosure tab click switches the enclosure shown.
  bool enclosureSwitchInProgress = false;
  // The most recent mail requests made by the event detector (the
  // services receive each one as it is made, see SendEventMail); bounded,
  // since a monitor runs for months.
  static constexpr size_t kKeptMailRequests = 256;
  std::vector<MailRequest> mailRequests;
  // A Yes/No question; installed by the window.
  std::function<bool(const QString& caption, const QString& text)> askQuestion;

  // Feature services, owned for the whole run and driven in the order added
  // (see monitor/feature_service.h).
  void AddService(std::unique_ptr<FeatureService> service);
  // The four feature services of this program (firmware, SMART, mail,
  // HyBrid), each with the adapter that implements its host interface on
  // this core.  `settingsPath` is the settings file
  // (IniSettingsStore::PathFor(--data-dir)); its DWORD `HybridVariant` = 1
  // turns the HyBrid variant on.  Call once, before Start.
  void InstallFeatureServices(const std::string& settingsPath);
  // The installed services, or null before InstallFeatureServices: what the
  // window's pages and the sub-commands call.
  FirmwareService* firmware() const;
  SmartService* smart() const;
  MailService* mail() const;
  HybridService* hybrid() const;
  SettingsStore* settingsStore() const;
  // The HyBrid variant is in force (read from the settings at
  // InstallFeatureServices; off without services).
  bool hybridVariant() const { return page.hybridVariant; }

  // A message box: the window shows it with the kind's icon, the command
  // line prints it.  An empty caption is the system's default ("Error").
  void ShowMessage(const std::string& caption, const std::string& text,
                   MessageKind kind = MessageKind::Information);

  // The service of type S, or null: what a window page or a sub-command
  // calls.
  template <class S>
  S* Service() const {
    for (const auto& s : services_)
      if (auto* found = dynamic_cast<S*>(s.get())) return found;
    return nullptr;
  }

  QTimer* progressTimer;
  QTimer* pollTimer;
  QTimer* smartCountdownTimer;
  QTimer* detectDebounceTimer;
  QTimer* hybridTimer;

 signals:
  void changed();
  // A message box to show (window) or print (command line).
  void message(const QString& caption, const QString& text, zz::MessageKind kind);
  // The progress panel changed (shown, phase, position, hidden): the
  // window and the command line's progress display follow it.
  void progressChanged();
  // A status bar panel was set (panel 4 is the message panel).
  void panelSet(int panel, const QString& text);

 private:
  void StartDetection();
  void Publish();
  void RefreshDeviceInfo();
  ProbeContext MakeProbeContext();

  Clock& idleClock_;
  bool pumpEnabled_ = true;
  std::set<std::string> said_;
  uint8_t inProgress_ = 0;
  // DetectionThread, RequestThread, MailThread.  Owned here; a thread
  // still inside a device command at exit is left to the process exit
  // rather than destroyed while it runs.
  std::array<WorkerThread*, 3> threads_{};
  std::vector<std::unique_ptr<FeatureService>> services_;
};

}  // namespace zz

Q_DECLARE_METATYPE(zz::MessageKind)
