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
    Create();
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

struct FaultCase {
  const char* what;
  const char* smtpMode;  // a server to start, or nullptr
  std::function<void(FaultRig&)> run;
  std::string told;           // a text the user saw (box, panel, log line, error line)
  bool enclosureGone = false;  // the run ends with a detection that finds it gone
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
         const std::string folder = r.dir.path().toStdString();
         struct rlimit old {};
         ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
         auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
         // Root ignores the folder's mode; a zero file size limit refuses
         // every byte for everyone.
         fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
         struct rlimit none = old;
         none.rlim_cur = 0;
         ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
         PullHdd2(r);
         ::setrlimit(RLIMIT_FSIZE, &old);
         ::signal(SIGXFSZ, oldHandler);
         fs::permissions(folder, fs::perms::owner_all);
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
        EXPECT_TRUE(server->Events("mail").empty());
      }
    }
    EXPECT_TRUE(r.core->RequestClose());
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

  FaultRig r;
  r.emu->Update([](sim::ControllerModel& m) {
    m.alarmSource = 0x11;  // the controller reports its fan and temperature
    m.envFlags = 0xA1;
  });
  r.Start();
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
  r.core->mailRequests.clear();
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
  const auto fanMails = std::count_if(r.core->mailRequests.begin(), r.core->mailRequests.end(),
                                      [](const MailRequest& m) { return m.kind == 3; });
  EXPECT_EQ(fanMails, alarms);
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
