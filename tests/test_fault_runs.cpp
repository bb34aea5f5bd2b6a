// Fault runs, end to end: a whole core on the simulated bus with the
// controller emulator, the real event log in a temp folder and real SMTP
// servers on loopback.  Every run must end in the same defined state: it
// returns in bounded time (simulated and wall), the exclusive state is
// released, the day's log still holds every line written before the fault,
// and the user was told (a panel text, a box, a log line or the error line).
//
// The soak at the end runs a busy enclosure for many polling cycles with the
// clock running fast and checks that every change appears in the log once.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QElapsedTimer>
#include <QObject>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "app/feature_hosts.h"
#include "core_fixture.h"
#include "firmware_fixture.h"
#include "hybrid_fixture.h"
// Both fixtures name their recording host RecordingHost; only the SMTP
// server is wanted from the notification one.
#define RecordingHost NotifyRecordingHost
#include "notify_test_support.h"
#undef RecordingHost

namespace zz::testing {
// AddressSanitizer (gcc says so by a macro, clang by a feature test).
#if defined(__SANITIZE_ADDRESS__)
#define ZZ_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZZ_UNDER_ASAN 1
#endif
#endif
#ifndef ZZ_UNDER_ASAN
#define ZZ_UNDER_ASAN 0
#endif

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The folder takes no writes while this lives: read-only, and (since root
// ignores the folder's mode) a zero file size limit that refuses every byte
// for everyone, as a full disk would.
class RefusedWrites {
 public:
  explicit RefusedWrites(std::string folder) : folder_(std::move(folder)) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_), 0);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
    struct rlimit none = old_;
    none.rlim_cur = 0;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  }
  ~RefusedWrites() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, oldHandler_);
    fs::permissions(folder_, fs::perms::owner_all);
  }
  RefusedWrites(const RefusedWrites&) = delete;
  RefusedWrites& operator=(const RefusedWrites&) = delete;

 private:
  std::string folder_;
  struct rlimit old_ {};
  void (*oldHandler_)(int) = nullptr;
};

struct FaultRig : CoreRig {
  static constexpr uint8_t kDrive = 2;
  std::vector<std::pair<std::string, std::string>> shown;  // caption, text
  std::vector<std::string> errorLines;
  std::shared_ptr<sim::ControllerEmulator> emu;
  test::TempDir images;

  FaultRig() {
    sim::ControllerModel m;
    m.modeRaw = 2;  // mirror
    m.SetSpiType(0x41);
    emu = AddEnclosure(kDrive, std::move(m));
  }
  void WriteSettings(int smtpPort) {
    std::ofstream(dir.filePath("settings.ini").toStdString())
        << "[ZQ_ZAVI_ZAR]\nPort=" << smtpPort
        << "\nSMTP=127.0.0.1\nUserName=Rack Monitor\nAddr=alerts@example.test\nTimeOut=1\n"
           "ToAddrCount=dword:00000001\nToAddr_00=ops@example.test\n";
  }
  void Start() {
    if (!core) Create();
    core->InstallFeatureServices(dir.filePath("settings.ini").toStdString());
    core->errorOutput = [this](const std::string& l) { errorLines.push_back(l); };
    QObject::connect(core.get(), &Core::message, [this](const QString& c, const QString& t, MessageKind) {
      shown.push_back({c.toStdString(), t.toStdString()});
    });
    auto* mail = core->Service<MailFeature>();
    if (mail && mail->WorkerStepDue()) mail->RunWorkerStep();  // loads the settings
    Boot();
    Cycle();
  }
  std::string DayPath() { return core->log.DayPath(clock.WallNow()); }
  // After `n` further reads of the knock channel, `what` runs once.
  void AfterReads(int n, std::function<void()> what) {
    auto left = std::make_shared<int>(n);
    core->channel.SetMessagePump([this, left, what] {
      if (*left >= 0 && (*left)-- == 0) what();
      core->ProcessMessages();
    });
  }
  // On the first progress report of upgrade phase `phase`.
  void DuringPhase(int phase, std::function<void()> what) {
    auto done = std::make_shared<bool>(false);
    QObject::connect(core.get(), &Core::progressChanged, [this, phase, done, what] {
      const ProgressPanel& p = core->ui.progress;
      if (!*done && p.visible && p.phase == phase) {
        *done = true;
        what();
      }
    });
  }
  void LoadImage() {
    ASSERT_TRUE(core->firmware()->LoadImage(images.Write("fw.bin", test::MakeImage({.length = 0x8000}))));
  }
  bool Told(const std::string& text) const {
    for (const auto& s : shown)
      if (s.second == text) return true;
    for (const auto& p : core->ui.panels)
      if (p == text) return true;
    if (core->ui.detectText == text) return true;
    for (const auto& l : errorLines)
      if (l.find(text) != std::string::npos) return true;
    for (const auto& l : Lines())
      if (l.rfind(text, 0) == 0) return true;
    return false;
  }
};

// A member pulled: one event line, one event mail.
void PullHdd2(FaultRig& r) {
  r.emu->Update([](sim::ControllerModel& m) { m.members[1].state = 0xFF; });
  r.Cycle();
}

// Runs the pending event mail the way the mail thread would.
void SendPendingMail(FaultRig& r) {
  auto* mail = r.core->Service<MailFeature>();
  ASSERT_NE(mail, nullptr);
  for (int i = 0; i < 4 && mail->WorkerStepDue(); ++i) mail->RunWorkerStep();
}

enum class Settings { Absent, Written };

struct FaultCase {
  const char* what;
  const char* smtpMode;  // a server to start ("" none listening), or nullptr: no mail
  std::function<void(FaultRig&)> run;
  std::string told;           // a text the user saw (box, panel, log line, error line)
  bool enclosureGone = false;  // the run ends with a detection that finds it gone
  Settings settings = Settings::Absent;  // written anyway when a server is named
  bool delivered = false;      // the server took the event mail
};

TEST(FaultRuns, EachEndsInItsDefinedState) {
  const FaultCase cases[] = {
      {"unplugged during a polling cycle", nullptr,
       [](FaultRig& r) {
         r.AfterReads(5, [&r] { r.bus.Unplug(FaultRig::kDrive); });
         r.Cycle();
       },
       "D1 Device was removed.", true},
      {"unplugged during a SMART fetch", nullptr,
       [](FaultRig& r) {
         r.AfterReads(40, [&r] { r.bus.Unplug(FaultRig::kDrive); });
         r.core->state.pendingRequests |= kReqSmartThresholds | kReqSmartValues;
         r.Serve();
       },
       "D1 Device was removed.", true},
      {"unplugged while erasing", nullptr,
       [](FaultRig& r) {
         r.LoadImage();
         r.DuringPhase(1, [&r] { r.bus.Unplug(FaultRig::kDrive); });
         EXPECT_EQ(r.core->firmware()->UpgradeFirmware(), UpgradeOutcome::EraseFailed);
       },
       "SPI Erase Fail.", true},
      {"unplugged while programming", nullptr,
       [](FaultRig& r) {
         r.LoadImage();
         r.DuringPhase(2, [&r] { r.bus.Unplug(FaultRig::kDrive); });
         EXPECT_EQ(r.core->firmware()->UpgradeFirmware(), UpgradeOutcome::ProgramFailed);
       },
       "SPI Program Fail.", true},
      {"unplugged while verifying", nullptr,
       [](FaultRig& r) {
         r.LoadImage();
         r.DuringPhase(3, [&r] { r.bus.Unplug(FaultRig::kDrive); });
         const UpgradeOutcome o = r.core->firmware()->UpgradeFirmware();
         EXPECT_TRUE(o == UpgradeOutcome::ReadFailed || o == UpgradeOutcome::VerifyFailed) << int(o);
         EXPECT_FALSE(r.Told("SPI Verify OK"));
       },
       "SPI Verify fail !!!", true},
      {"replies never become valid while polling", nullptr,
       [](FaultRig& r) {
         r.emu->ArmFault(sim::FaultKind::NoReply, 1000000);
         for (int i = 0; i < 12; ++i) r.Cycle();
         // Unchecked after its sixth failure: the user sees the box unticked.
         EXPECT_FALSE(r.core->ui.selectorChecked[0]);
       },
       ""},
      {"replies never become valid during an upgrade", nullptr,
       [](FaultRig& r) {
         r.LoadImage();
         r.emu->ArmFault(sim::FaultKind::NoReply, 1000000);
         EXPECT_EQ(r.core->firmware()->UpgradeFirmware(), UpgradeOutcome::EraseFailed);
       },
       "SPI Erase Fail."},
      {"the data folder refuses the log's writes", nullptr,
       [](FaultRig& r) {
         const std::string before = ReadAll(r.DayPath());
         {
           RefusedWrites refused(r.dir.path().toStdString());
           PullHdd2(r);
         }
         EXPECT_EQ(ReadAll(r.DayPath()), before);  // the old file stays whole
         EXPECT_EQ(r.core->ui.panels[4], "Event log could not be saved");
         // The line is kept and written once the folder takes writes again.
         r.Cycle();
         std::vector<std::string> file;
         ASSERT_TRUE(EventLog::ReadLines(r.DayPath(), file));
         EXPECT_EQ(file, r.Lines());
         EXPECT_EQ(r.LinesStarting("D1 HDD2 was removed, FF").size(), 1u);
       },
       "zavizar: the event log cannot be written in"},
      {"the data folder refuses a save of the settings", nullptr,
       [](FaultRig& r) {
         const std::string settingsPath = r.dir.filePath("settings.ini").toStdString();
         const std::string subjectPath = r.dir.filePath("EmailSubject Hard Disks Fail.txt").toStdString();
         std::ofstream(subjectPath, std::ios::binary) << "Disk trouble\r\n";
         const std::string settingsBefore = ReadAll(settingsPath);
         const std::string subjectBefore = ReadAll(subjectPath);
         ASSERT_FALSE(settingsBefore.empty());
         MailService* mail = r.core->mail();
         MainPageFields page = mail->settings.MainPage();
         page.entries[kEntryHost] = "smtp.example.test";
         page.changedMask |= kChangedHost;
         page.subject[0] = "Disks need you";
         std::string error;
         {
           RefusedWrites refused(r.dir.path().toStdString());
           MainPageFields attempt = page;
           error = mail->SaveMainPage(attempt);
         }
         // The page shows this text in its box.
         EXPECT_NE(error.find("settings.ini: cannot write ("), std::string::npos) << error;
         EXPECT_EQ(ReadAll(settingsPath), settingsBefore);
         EXPECT_EQ(ReadAll(subjectPath), subjectBefore);
         for (const auto& e : fs::directory_iterator(r.dir.path().toStdString()))
           EXPECT_EQ(e.path().string().find("settings.ini."), std::string::npos) << "a temp file left: " << e.path();
         // Nothing is stuck: the same save goes through once writes are taken.
         EXPECT_EQ(mail->SaveMainPage(page), "");
         EXPECT_NE(ReadAll(settingsPath).find("SMTP=smtp.example.test\n"), std::string::npos);
         EXPECT_EQ(ReadAll(subjectPath), "Disks need you\r\n");
       },
       "", false, Settings::Written},
      {"SMTP server down", "",
       [](FaultRig& r) {
         PullHdd2(r);
         SendPendingMail(r);
       },
       "zavizar: the event mail could not be sent: "},
      {"SMTP server silent", "silent",
       [](FaultRig& r) {
         PullHdd2(r);
         SendPendingMail(r);
       },
       "zavizar: the event mail could not be sent: Time-out"},
      {"SMTP server closes at MAIL", "drop",
       [](FaultRig& r) {
         PullHdd2(r);
         SendPendingMail(r);
       },
       "zavizar: the event mail could not be sent: Connection closed"},
      {"SMTP server closes mid-message", "middata",
       [](FaultRig& r) {
         PullHdd2(r);
         SendPendingMail(r);
       },
       "zavizar: the event mail could not be sent: "},
      {"SMTP server slow, inside its time-out", "slow",
       [](FaultRig& r) {
         PullHdd2(r);
         SendPendingMail(r);
         EXPECT_TRUE(r.errorLines.empty()) << r.errorLines.front();
       },
       "", false, Settings::Written, true},
      {"SMTP server trickles its greeting slower than its time-out", "trickle",
       [](FaultRig& r) {
         PullHdd2(r);
         SendPendingMail(r);
       },
       "zavizar: the event mail could not be sent: Time-out"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<test::SmtpServer> server;
    FaultRig r;
    if (c.smtpMode) {
      int port = 1;  // nobody listens there
      if (*c.smtpMode) {
        server = std::make_unique<test::SmtpServer>(c.smtpMode);
        ASSERT_GT(server->port(), 0) << server->errors();
        port = server->port();
      }
      r.WriteSettings(port);
    } else if (c.settings == Settings::Written) {
      r.WriteSettings(1);
    }
    r.Start();
    ASSERT_EQ(r.core->state.EnclosureCount, 1);
    const std::string written = ReadAll(r.DayPath());
    ASSERT_FALSE(written.empty());
    const uint64_t simStart = r.clock.NowMs();
    QElapsedTimer wall;
    wall.start();

    c.run(r);
    if (c.enclosureGone) {
      r.Redetect();
      EXPECT_EQ(r.core->state.EnclosureCount, 0);
      // The removal reaches the log with the next polling cycle.
      r.Cycle();
      EXPECT_EQ(r.LinesStarting("D1 Device was removed.").size(), 1u);
      EXPECT_EQ(r.core->ui.detectText, "No Drive found! ");
    }

    EXPECT_LT(wall.elapsed(), 20000);
    EXPECT_LT(r.clock.NowMs() - simStart, 30u * 60u * 1000u);
    EXPECT_FALSE(r.core->state.exclusiveBusy);
    EXPECT_EQ(r.core->state.LockedEnclosure, 256);
    EXPECT_TRUE(r.core->ui.selectorsEnabled);
    EXPECT_FALSE(r.core->ui.progress.visible);
    EXPECT_FALSE(r.core->monitor.pollRunning);
    EXPECT_EQ(r.bus.OpenHandles(), 0);
    EXPECT_EQ(ReadAll(r.DayPath()).rfind(written, 0), 0u) << "a line already written was lost";
    if (!c.told.empty()) {
      EXPECT_TRUE(r.Told(c.told)) << "panel 4: " << r.core->ui.panels[4];
    }
    if (c.smtpMode) {
      EXPECT_EQ(r.LinesStarting("D1 HDD2 was removed, FF").size(), 1u);
      auto* mail = r.core->Service<MailFeature>();
      EXPECT_FALSE(mail->WorkerStepDue());
      EXPECT_FALSE(r.core->mail()->sendBusy);
      if (server) {
        EXPECT_EQ(server->Events("mail").size(), c.delivered ? 1u : 0u);
      }
    }
    EXPECT_TRUE(r.core->RequestClose());
  }
}

// The initialize sequence faulted at each of its seven commands: unplugged
// before the command, or the write timed out at the host.  Each ends with
// the bar at that step's value, the panel hidden, the failure box, the
// exclusive state released and nothing sent after the failed step; with the
// enclosure still there, the next run goes through all eight steps.
//
// A write the disk answers with CHECK CONDITION counts as sent (the
// transport leaves wrong answers to the layer above, and the mailbox has no
// answer to check): the controller saw it, and the sequence goes on.
TEST(FaultRuns, InitializeFaultedAtEachStep) {
  enum class Fault { Unplugged, HostTimeout, CheckCondition };
  constexpr unsigned kProgressAfter[] = {10, 20, 35, 50, 65, 80, 90};
  for (const Fault fault : {Fault::Unplugged, Fault::HostTimeout, Fault::CheckCondition}) {
    for (int step = 1; step <= 7; ++step) {
      SCOPED_TRACE("step " + std::to_string(step) + ", fault " + std::to_string(static_cast<int>(fault)));
      HybridRig r;
      r.Cycle();
      const std::string dayPath = r.core->log.DayPath(r.clock.WallNow());
      const std::string written = ReadAll(dayPath);
      ASSERT_FALSE(written.empty());
      const std::string panelBefore = r.core->ui.panels[4];
      const std::string caption = "Process " + std::to_string(step) + " / 8";
      r.host->onCaption = [&](const std::string& c) {
        if (c != caption) return;
        if (fault == Fault::Unplugged) r.bus.Unplug(1);
        if (fault == Fault::HostTimeout) r.emu->ArmFault(sim::FaultKind::HostTimeout, 1);
        if (fault == Fault::CheckCondition) r.emu->ArmFault(sim::FaultKind::CheckCondition, 1);
      };
      r.hybrid->ShowInitializeSubPage();
      const HybridOutcome out = r.hybrid->RunInitialize();
      r.host->onCaption = nullptr;
      if (fault == Fault::CheckCondition) {
        EXPECT_TRUE(out.ok) << out.message;
        EXPECT_EQ(r.Commands().size(), 7u);
        EXPECT_FALSE(r.core->state.exclusiveBusy);
        continue;
      }

      EXPECT_FALSE(out.ok);
      ASSERT_FALSE(r.host->positions.empty());
      EXPECT_EQ(r.host->positions.back(), kProgressAfter[step - 1]);
      EXPECT_EQ(r.host->captions.back(), caption) << "a step ran after the failure";
      EXPECT_FALSE(r.host->progressShown);
      std::vector<ShownBox> boxes;
      if (fault == Fault::Unplugged) {
        boxes.push_back({"", "Invalid Drive", HybridHost::Icon::None});
        // The box shows the message panel as it stood (this sender never
        // wrote it).
        boxes.push_back({"Auto Partition Message", panelBefore, HybridHost::Icon::None});
      } else {
        boxes.push_back({"Auto Partition Message", "Error code 201", HybridHost::Icon::None});
      }
      EXPECT_EQ(r.host->boxes, boxes);
      EXPECT_EQ(out.message, boxes.back().text);
      const size_t sent = r.Commands().size();
      EXPECT_EQ(sent, static_cast<size_t>(step - 1));
      EXPECT_EQ(r.host->begins, 1);
      EXPECT_EQ(r.host->ends, 1);
      EXPECT_FALSE(r.core->state.exclusiveBusy);
      EXPECT_EQ(r.core->state.LockedEnclosure, 256);
      EXPECT_TRUE(r.core->ui.selectorsEnabled);
      EXPECT_EQ(r.bus.OpenHandles(), 0);

      if (fault == Fault::Unplugged) {
        r.Redetect();
        EXPECT_EQ(r.core->state.EnclosureCount, 0);
        r.Cycle();
        EXPECT_EQ(r.LinesStarting("D1 Device was removed.").size(), 1u);
      } else {
        r.Cycle();
        ASSERT_EQ(r.core->state.EnclosureCount, 1);
        r.host->boxes.clear();
        const HybridOutcome again = r.hybrid->RunInitialize();
        EXPECT_TRUE(again.ok) << again.message;
        EXPECT_EQ(r.host->positions.back(), 100u);
        EXPECT_EQ(r.Commands().size(), sent + 7);
        EXPECT_EQ(r.host->boxes.size(), 1u);
        EXPECT_FALSE(r.core->state.exclusiveBusy);
      }
      EXPECT_EQ(ReadAll(dayPath).rfind(written, 0), 0u) << "a line already written was lost";
      EXPECT_TRUE(r.core->RequestClose());
    }
  }
}

// Resident memory in KiB (/proc/self/statm counts pages).
long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// A busy mirror for many polling cycles: HDD2 leaves, comes back and is
// rebuilt, with fan alarms between.  Every change the emulator makes must
// appear in the log exactly once.  ZZ_SOAK_CYCLES sets the number of cycles
// (the default keeps the suite quick); the resident memory at start and end
// is printed for docs/performance.md.
TEST(Soak, EveryChangeIsLoggedOnceOverManyCycles) {
  const char* env = std::getenv("ZZ_SOAK_CYCLES");
  const int cycles = env ? std::atoi(env) : 5000;
  constexpr int kEvery = 25;  // cycles between two changes

  // Counts the event mails as the services receive them.
  class MailCounter final : public FeatureService {
   public:
    void EventRaised(int kind, int, int) override { ++byKind[kind]; }
    std::map<int, int> byKind;
  };
  FaultRig r;
  r.emu->Update([](sim::ControllerModel& m) {
    m.alarmSource = 0x11;  // the controller reports its fan and temperature
    m.envFlags = 0xA1;
  });
  r.Create();
  auto counter = std::make_unique<MailCounter>();
  MailCounter* mails = counter.get();
  r.core->AddService(std::move(counter));
  r.Start();
  mails->byKind.clear();
  struct Step {
    std::function<void(sim::ControllerModel&)> change;
    const char* line;  // the log line it must produce, or nullptr
  };
  const std::vector<Step> steps = {
      {[](sim::ControllerModel& m) { m.members[1].state = 0xFF; }, "D1 HDD2 was removed, FF"},
      {[](sim::ControllerModel& m) { m.envFlags = 0xA5; }, nullptr},  // temperature alarm: a mail
      {[](sim::ControllerModel& m) { m.members[1].state = 6; }, "D1 HDD2 was inserted, 06"},
      {[](sim::ControllerModel& m) { m.envFlags = 0xA1; }, nullptr},
      {[](sim::ControllerModel& m) {
         m.members[1].state = 1;
         m.task = {true, 1, false, 40};
       },
       "D1 HDD1 --> HDD2 40%, "},
      {[](sim::ControllerModel& m) { m.task.percent = 99; }, "D1 HDD1 --> HDD2 99%, "},
      {[](sim::ControllerModel& m) {
         m.task = {};
         m.members[1].state = 0;
       },
       "D1 HDD1 --> HDD2 Done, "},
  };
  std::map<std::string, int> made;
  const long rssStart = ResidentKiB();
  QElapsedTimer wall;
  wall.start();
  size_t step = 0;
  int alarms = 0;
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    if (cycle % kEvery == 0) {
      const Step& s = steps[step++ % steps.size()];
      r.emu->Update(s.change);
      if (s.line) {
        ++made[s.line];
      } else if (r.emu->Snapshot().envFlags & 0x04) {
        ++alarms;
      }
    }
    r.clock.Advance(1000);  // the poll timer's interval
    r.Cycle();
  }
  const long rssEnd = ResidentKiB();
  const auto ms = wall.elapsed();
  std::printf("[ soak    ] %d cycles in %lld ms, resident %ld KiB at start, %ld KiB at end\n", cycles,
              static_cast<long long>(ms), rssStart, rssEnd);
  ::testing::Test::RecordProperty("rss_start_kib", static_cast<int>(rssStart));
  ::testing::Test::RecordProperty("rss_end_kib", static_cast<int>(rssEnd));

  // Every day's file of the run, as written on disk.
  std::vector<std::string> all;
  for (const auto& e : fs::directory_iterator(r.dir.path().toStdString())) {
    if (e.path().extension() != ".log") continue;
    std::vector<std::string> lines;
    ASSERT_TRUE(EventLog::ReadLines(e.path().string(), lines)) << e.path();
    all.insert(all.end(), lines.begin(), lines.end());
  }
  for (const auto& entry : made) {
    const std::string& prefix = entry.first;
    const auto n = std::count_if(all.begin(), all.end(),
                                 [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    EXPECT_EQ(n, entry.second) << prefix;
  }
  EXPECT_GT(made.size(), 0u);
  EXPECT_EQ(mails->byKind[3], alarms);
  // The core keeps only the most recent requests.
  EXPECT_LE(r.core->mailRequests.size(), Core::kKeptMailRequests);
  EXPECT_FALSE(r.core->state.exclusiveBusy);
  EXPECT_EQ(r.core->state.LockedEnclosure, 256);
  EXPECT_EQ(r.bus.OpenHandles(), 0);
  // The day's lines stay in memory (about 1.4 MB after 100,000 cycles);
  // anything that grows per cycle would pass this bound at 100,000.
#if !ZZ_UNDER_ASAN
  // (AddressSanitizer keeps freed memory in quarantine, so its resident size
  // grows by design; leaks are its own report there.)
  EXPECT_LT(rssEnd - rssStart, 16 * 1024);
#endif
}

}  // namespace
}  // namespace zz::testing
