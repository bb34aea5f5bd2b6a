// `monitor --exec PROGRAM`: which event a log line is, and the runner that
// starts the program for it without a shell, without blocking, and kills it
// after the time limit.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "app/event_runner.h"
#include "monitor/event_log.h"
#include "monitor/monitor_event.h"

using namespace zz;

namespace {

// Checks the monitor's exec hook in two parts. The first part is how log lines and alarms become
// MonitorEvent values, with a kind name, a 0-based position and a member or -1; it uses
// ClassifyLogLine, EventFromLog and AlarmEvent. The second is how EventRunner starts a program for
// each event, passing the event's details as arguments and ZAVIZAR_ variables. EventRunner sends
// that program's output and its own failure notes to the sink given by SetErrorOutput, reports
// each end through its finished signal, and is awaited with WaitIdle. The lines to classify come
// from a real EventLog, so the writer and the parser are checked against each other. Script writes
// small owner-executable /bin/sh programs into a temporary folder, and Captured gathers every sink
// call into one string.
std::string Script(const QTemporaryDir& dir, const char* name, const std::string& body) {
  const std::string path = dir.filePath(name).toStdString();
  std::ofstream(path) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// The sink lambda holds this, so a Captured must outlive every call the runner makes into it;
// bytes from every run are appended in the order they arrive.
struct Captured {
  std::string text;
  std::function<void(const QByteArray&)> Sink() {
    return [this](const QByteArray& b) { text += b.toStdString(); };
  }
};

}  // namespace

// Every line the detector can write, produced by the event log itself, is
// recognised as the event it stands for.
TEST(CliEventKinds, EveryEventLineIsClassified) {
  ManualClock clock;
  EventLog log("", clock);
  EnclosureStatus st;
  st.bytes[106] = 42;
  // keepsMember false means the parsed event carries member -1, whatever member the line was
  // written for.
  struct Case {
    LogEvent e;
    const char* kind;
    bool keepsMember;
  };
  const Case cases[] = {
      {LogEvent::MemberRemoved, "member-removed", true},
      {LogEvent::MemberInitialized, "member-initialized", true},
      {LogEvent::MemberFailed, "member-failed", true},
      {LogEvent::MemberInserted, "member-inserted", true},
      {LogEvent::ProgressScan, "scan-progress", true},
      {LogEvent::ProgressRebuild, "rebuild-progress", true},
      {LogEvent::ScanAborted, "scan-aborted", true},
      {LogEvent::TaskDoneScan, "task-done", true},
      {LogEvent::TaskDoneRebuild, "task-done", true},
      {LogEvent::BothMembersOk, "task-done", false},
      {LogEvent::BadSectorsFound, "bad-sectors", true},
  };
  // 11 events × 2 positions × 2 members give 44 lines in one log; before marks where each call
  // starts, so the first new line is the event line and any after it are its detail lines.
  for (const Case& c : cases) {
    for (int pos = 0; pos < 2; ++pos) {
      for (int member = 0; member < 2; ++member) {
        // Positions print 1-based, so pos 0 is traced as D1, the same numbering the log lines use.
        SCOPED_TRACE(std::string(c.kind) + " D" + std::to_string(pos + 1) + " member " + std::to_string(member));
        const size_t before = log.Lines().size();
        log.AddEventLine(c.e, pos, member, st, "2024-05-01 10:00:00");
        const std::string line = log.Lines()[before];
        const auto ev = ClassifyLogLine(line);
        ASSERT_TRUE(ev.has_value()) << line;
        EXPECT_EQ(EventKindName(ev->kind), std::string(c.kind));
        EXPECT_EQ(ev->position, pos);
        EXPECT_EQ(ev->member, c.keepsMember ? member : -1);
        EXPECT_EQ(ev->line, line);
        // The struct the detector would emit directly agrees.
        const MonitorEvent direct = EventFromLog(c.e, pos, member, line);
        EXPECT_EQ(direct.kind, ev->kind);
        EXPECT_EQ(direct.member, ev->member);
        // Detail lines under the event line are not events.
        for (size_t k = before + 1; k < log.Lines().size(); ++k)
          EXPECT_FALSE(ClassifyLogLine(log.Lines()[k]).has_value()) << log.Lines()[k];
      }
    }
  }

  // The timestamp is appended directly to the prefix from DeviceFoundLine, as the other event
  // lines carry it.
  const auto found = ClassifyLogLine(EventLog::DeviceFoundLine(1) + "2024-05-01 10:00:00");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind, MonitorEventKind::DeviceFound);
  EXPECT_EQ(found->position, 1);
  const auto removed = ClassifyLogLine(EventLog::DeviceRemovedLine(0) + "2024-05-01 10:00:00");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->kind, MonitorEventKind::DeviceRemoved);
  EXPECT_EQ(removed->position, 0);

  // Lines that are not events.
  st.bytes[104] = 0x22;
  // A separate log, so only block, separator and LBA lines are collected, with no event line from
  // the loop above.
  EventLog blocks("", clock);
  blocks.WriteDeviceBlock(0, st, ControllerInfo{});
  blocks.AddSeparator();
  blocks.AddLbaLine(1234);
  std::vector<std::string> others = blocks.Lines();
  others.push_back(EventLog::DeviceChangedLine() + "2024-05-01 10:00:00");
  others.push_back("ZAVI ZAR v0.50.11-2 has started from 2024-05-01 10:00:00");
  // Near misses must fail too: event text without the D prefix, a bare D, position D0 below D1,
  // and an empty line.
  others.push_back("HDD1 was inserted.06");
  others.push_back("D");
  others.push_back("D0 Device was removed.");
  others.push_back("");
  for (const std::string& l : others) EXPECT_FALSE(ClassifyLogLine(l).has_value()) << l;
}

// Code 3 gives over-heat and code 4 fan-fail, while codes 1 and 2 give no event; position 1 prints
// as D2, and an alarm names no member.
TEST(CliEventKinds, AlarmsAndNames) {
  const auto heat = AlarmEvent(3, 1, "ts");
  ASSERT_TRUE(heat);
  EXPECT_EQ(EventKindName(heat->kind), std::string("over-heat"));
  EXPECT_EQ(heat->line, "D2 Over heat, ts");
  EXPECT_EQ(EnclosureNumber(*heat), "2");
  EXPECT_EQ(MemberName(*heat), "");
  const auto fan = AlarmEvent(4, 0, "ts");
  ASSERT_TRUE(fan);
  EXPECT_EQ(EventKindName(fan->kind), std::string("fan-fail"));
  EXPECT_FALSE(AlarmEvent(1, 0, "ts"));
  EXPECT_FALSE(AlarmEvent(2, 0, "ts"));
}

// The hook writes its argument count, four arguments and four ZAVIZAR_ variables, one per line,
// into record; the event line holds a command substitution and a semicolon that only a shell would
// act on.
TEST(CliExecRunner, ArgumentsEnvironmentAndOutputWithoutAShell) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string record = dir.filePath("record").toStdString();
  const std::string witness = dir.filePath("witness").toStdString();
  const std::string program = Script(
      dir, "hook",
      "{ printf '%s\\n' \"$#\" \"$1\" \"$2\" \"$3\" \"$4\" \"$ZAVIZAR_EVENT\" \"$ZAVIZAR_ENCLOSURE\" "
      "\"$ZAVIZAR_MEMBER\" \"$ZAVIZAR_LINE\"; } > '" + record + "'\n"
      "echo hook says hello\necho hook complains >&2\n");

  EventRunner runner(QString::fromStdString(program));
  Captured err;
  runner.SetErrorOutput(err.Sink());
  MonitorEvent ev;
  ev.kind = MonitorEventKind::MemberRemoved;
  ev.position = 1;
  ev.member = 1;
  // A shell would run the command substitution.
  ev.line = "D2 HDD2 was removed, 05 $(touch " + witness + ") ; 2024-05-01 10:00:00";
  runner.Run(ev);
  // Run returns at once, so WaitIdle is what makes the record file complete before it is read.
  ASSERT_TRUE(runner.WaitIdle(10000));

  std::ifstream in(record);
  std::vector<std::string> got;
  for (std::string l; std::getline(in, l);) got.push_back(l);
  // Arguments and variables carry the same four values: the kind name, position 1 as enclosure 2,
  // member 1 as HDD2, and the line unchanged.
  const std::vector<std::string> want = {"4", "member-removed", "2", "HDD2", ev.line,
                                         "member-removed", "2", "HDD2", ev.line};
  EXPECT_EQ(got, want);
  EXPECT_FALSE(std::filesystem::exists(witness));
  // Both the hook's stdout and its stderr reach the error sink.
  EXPECT_NE(err.text.find("hook says hello\n"), std::string::npos) << err.text;
  EXPECT_NE(err.text.find("hook complains\n"), std::string::npos) << err.text;

  // An event without a member passes an empty member.
  MonitorEvent found;
  // position is left at its default, which the runner passes as enclosure 1.
  found.kind = MonitorEventKind::DeviceFound;
  found.line = "D1 New Device was found.ts";
  runner.Run(found);
  ASSERT_TRUE(runner.WaitIdle(10000));
  // The hook's > truncates record, so the file again holds exactly the nine lines of this run.
  std::ifstream again(record);
  got.clear();
  for (std::string l; std::getline(again, l);) got.push_back(l);
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[1], "device-found");
  EXPECT_EQ(got[2], "1");
  EXPECT_EQ(got[3], "");
}

TEST(CliExecRunner, NeverBlocksAndKillsAfterTheTimeLimit) {
  QTemporaryDir dir;
  // exec replaces the shell with sleep, so the process killed at the limit is the sleeping program
  // itself rather than a shell parent.
  const std::string program = Script(dir, "slow", "echo started\nexec sleep 30\n");
  EventRunner runner(QString::fromStdString(program));
  Captured err;
  runner.SetErrorOutput(err.Sink());
  // 300 ms appears in the kill message as 0.3 s.
  runner.SetTimeoutMs(300);
  std::vector<bool> killed;
  QObject::connect(&runner, &EventRunner::finished, [&](int, bool k) { killed.push_back(k); });

  QElapsedTimer t;
  t.start();
  MonitorEvent ev;
  ev.kind = MonitorEventKind::FanFail;
  runner.Run(ev);
  runner.Run(ev);
  EXPECT_LT(t.elapsed(), 1000);  // returned at once
  // Both runs are alive at once: a second Run does not wait for the first.
  EXPECT_EQ(runner.Running(), 2);

  ASSERT_TRUE(runner.WaitIdle(10000));
  EXPECT_LT(t.elapsed(), 10000);
  EXPECT_EQ(killed, (std::vector<bool>{true, true}));
  size_t kills = 0;
  // at moves past each match, so no message is counted twice; two killed runs must give exactly
  // two.
  for (size_t at = 0; (at = err.text.find("(event fan-fail) still running after 0.3 s, killed\n", at)) !=
                      std::string::npos;
       ++at)
    ++kills;
  EXPECT_EQ(kills, 2u) << err.text;
  EXPECT_NE(err.text.find("started\n"), std::string::npos);
}

TEST(CliExecRunner, FailuresAreSaid) {
  QTemporaryDir dir;
  struct Case {
    const char* name;
    std::string program;
    const char* said;
  };
  // absent is never created, so starting it fails; kill -9 $$ makes the shell kill itself, which
  // is reported as an abnormal end rather than as an exit status.
  const Case cases[] = {
      {"missing program", dir.filePath("absent").toStdString(), "cannot run "},
      {"non-zero exit", Script(dir, "three", "exit 3\n"), "(event task-done) exited with status 3\n"},
      {"killed by a signal", Script(dir, "crash", "kill -9 $$\n"), "(event task-done) ended abnormally\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventRunner runner(QString::fromStdString(c.program));
    Captured err;
    runner.SetErrorOutput(err.Sink());
    MonitorEvent ev;
    ev.kind = MonitorEventKind::TaskDone;
    runner.Run(ev);
    ASSERT_TRUE(runner.WaitIdle(10000));
    EXPECT_NE(err.text.find(c.said), std::string::npos) << err.text;
    // rfind at 0 is a prefix test: every failure note starts with "zavizar: ".
    EXPECT_EQ(err.text.rfind("zavizar: ", 0), 0u) << err.text;
  }
}
