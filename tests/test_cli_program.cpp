// The sub-commands as real processes without a display: the frame (help,
// usage errors), `status` on scenarios and its exit statuses, `monitor`
// writing the window's log, ending on SIGTERM mid-command, its metrics file
// through promtool, and the I/O trace.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <csignal>

#include <algorithm>

#include "device/knock.h"
#include "program_rig.h"

using namespace zz::test;

namespace {

// Returns the lines of the folder's only *.log file, or an empty list when there are none or
// several, so the later size checks fail instead of mixing two files. Splitting on \r?\n with
// SkipEmptyParts means a trailing newline adds no entry. A file that fails to open reads as empty.
QStringList LogLines(const QString& folder) {
  const QStringList logs = QDir(folder).entryList({"*.log"}, QDir::Files);
  if (logs.size() != 1) return {};
  QFile f(QDir(folder).filePath(logs[0]));
  f.open(QIODevice::ReadOnly);
  return QString::fromUtf8(f.readAll()).split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts);
}

// A log line without its timestamp (the two runs start at different times).
QString WithoutTime(QString line) {
  // Removes everything from the first h:mm or hh.mm (with optional seconds) to the end of the
  // line, so any text after the time is also left out of the comparison. It is static so the
  // pattern is compiled only once.
  static const QRegularExpression time(R"(\d{1,2}[:.]\d{2}([:.]\d{2})?.*$)");
  return line.remove(time);
}

// Sends SIGTERM and waits up to 10 s. Callers time this call, so the measured time covers the
// program's own shutdown. The wait's result is not checked; the exit code and state checks that
// follow catch a process that did not end.
void Terminate(QProcess& p) {
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  p.waitForFinished(10000);
}

}  // namespace

// The top-level help must name each command and the global --trace-io option, and each command's
// help begins with its own usage line.
TEST(CliFrame, HelpListsTheCommandsAndEachCommandHasItsOwn) {
  ProgramRig rig;
  const auto top = rig.Run({"--help"});
  EXPECT_EQ(top.code, 0);
  for (const char* c : {"status", "monitor", "--trace-io"}) EXPECT_TRUE(top.out.contains(c)) << c;
  const auto status = rig.Run({"status", "--help"});
  EXPECT_EQ(status.code, 0);
  EXPECT_TRUE(status.out.startsWith("Usage: zavizar status [--json]")) << status.out.constData();
  const auto monitor = rig.Run({"monitor", "--help"});
  EXPECT_TRUE(monitor.out.contains("--exec PROGRAM")) << monitor.out.constData();
}

// Every usage error exits with 2, writes exactly one newline-terminated line to standard error and
// nothing to standard output. Errors in a command's options carry that command's name; errors in
// the command word or the global options point to --help instead.
TEST(CliFrame, UsageErrorsAreOneLineAndExitTwo) {
  ProgramRig rig;
  struct Case { QStringList args; const char* text; };
  for (const Case& c : {Case{{"status", "--bogus"}, "zavizar status: unknown option: --bogus\n"},
                        Case{{"status", "extra"}, "zavizar status: unexpected argument: extra\n"},
                        Case{{"monitor", "--exec"}, "zavizar monitor: --exec needs a value\n"},
                        Case{{"frobnicate"}, "zavizar: unknown command: frobnicate (see zavizar --help)\n"},
                        Case{{"status", "--simulate"}, "zavizar: --simulate needs a value (see zavizar --help)\n"}}) {
    // Each run is pointed at the rig's own folder through --data-dir, placed before the case's
    // arguments.
    const auto r = rig.Run(QStringList{"--data-dir", rig.dir.path()} + c.args);
    EXPECT_EQ(r.code, 2) << c.args.join(' ').toStdString();
    EXPECT_EQ(r.err.toStdString(), c.text);
    EXPECT_TRUE(r.out.isEmpty());
  }
}

// Runs `status --json` as a process on each scenario. The expected exit is 0 when every enclosure
// is normal, 1 for rebuilding or degraded, and 3 when no enclosure is found.
TEST(CliStatus, JsonOfScenariosAndTheExitStatuses) {
  ProgramRig rig;
  struct Case {
    const char* name;
    QByteArray scenario;
    int code;
    QStringList states;      // per enclosure
    QString member2State;    // of the first enclosure
    bool sensors;
    bool progress;
  };
  // The second enclosure uses mode 1 and has no sensors. Only its position and state are checked,
  // because the detailed field checks below look at the first enclosure only.
  const QByteArray twoEnclosures = R"({"enclosures": [{"drive": 1}, {"drive": 3, "mode": 1, "sensors": null}]})";
  // In "failed", member state 9 marks HDD2 as failed and the array as degraded. In "rebuild", the
  // progress block names member 2 at 30 percent, and the test reads both back from the JSON.
  const Case cases[] = {
      {"rebuild", MirrorScenario("[]", R"("progress": {"member": 2, "scan": false, "percent": 30},)"), 1,
       {"rebuilding"}, "present", true, true},
      {"failed", R"({"enclosures": [{"drive": 1, "members": [{"state": 0}, {"state": 9}]}]})", 1, {"degraded"},
       "failed", true, false},
      {"sensorless", R"({"enclosures": [{"drive": 2, "sensors": null}]})", 0, {"normal"}, "present", false, false},
      {"two", twoEnclosures, 0, {"normal", "normal"}, "present", true, false},
      {"none", R"({"enclosures": []})", 3, {}, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = rig.Write(QString(c.name) + ".json", c.scenario);
    // Each case gets its own data folder under the rig.
    const auto r = rig.Run({"status", "--json", "--simulate", file, "--data-dir", rig.Folder(c.name)});
    EXPECT_EQ(r.code, c.code) << r.err.constData();
    QJsonParseError pe;
    const auto doc = QJsonDocument::fromJson(r.out, &pe);
    // This is an ASSERT so that output which does not parse stops the case before the arrays are
    // indexed.
    ASSERT_EQ(pe.error, QJsonParseError::NoError) << r.out.constData();
    const QJsonArray enclosures = doc.object()["enclosures"].toArray();
    ASSERT_EQ(enclosures.size(), c.states.size());
    for (int i = 0; i < enclosures.size(); ++i) {
      const QJsonObject e = enclosures[i].toObject();
      // An enclosure's "position" is its index in the list, whatever its drive number.
      EXPECT_EQ(e["position"].toInt(), i);
      EXPECT_EQ(e["state"].toString(), c.states[i]);
    }
    // The "none" case has no first enclosure to inspect.
    if (enclosures.isEmpty()) continue;
    const QJsonObject first = enclosures[0].toObject();
    // Member index 1 is HDD2.
    EXPECT_EQ(first["members"].toArray()[1].toObject()["state"].toString(), c.member2State);
    EXPECT_EQ(first["fan"].isObject(), c.sensors);
    EXPECT_EQ(first["temperature"].isObject(), c.sensors);
    EXPECT_EQ(first["progress"].isObject(), c.progress);
    if (c.progress) {
      EXPECT_EQ(first["progress"].toObject()["member"].toInt(), 2);
      EXPECT_EQ(first["progress"].toObject()["percent"].toInt(), 30);
    }
  }
  // The demo's two enclosures; a read that fails exits 3.
  const auto demo = rig.Run({"status", "--json", "--demo", "--data-dir", rig.Folder("demo")});
  // Only the number of enclosures is checked for the demo; its exit status is not.
  EXPECT_EQ(QJsonDocument::fromJson(demo.out).object()["enclosures"].toArray().size(), 2);
  // The timeline arms a readError fault at time 0 on drive 1 for 50 commands, so reading the only
  // enclosure fails. A failed read gives exit 3, the same status as finding no enclosure.
  const QString failing = rig.Write(
      "failing.json",
      R"({"enclosures": [{"drive": 1}], "timeline": [{"at": 0, "drive": 1, "fault": {"kind": "readError", "commands": 50}}]})");
  EXPECT_EQ(rig.Run({"status", "--simulate", failing, "--data-dir", rig.Folder("failing")}).code, 3);
}

TEST(CliMonitor, WritesTheSameDaysLogAsTheWindowAndMetricsPromtoolAccepts) {
  ProgramRig rig;
  // The pull of docs/examples/pull-and-rebuild.json, sooner.
  const QString scenario = rig.Write(
      "pull.json", MirrorScenario(R"([{"at": 7, "drive": 1, "member": 2, "state": 255},
                                      {"at": 13, "drive": 1, "member": 2, "state": 6}])"));
  // Separate data folders let the window and the monitor run together; the single-instance test
  // shows that two processes sharing one folder conflict.
  const QString windowDir = rig.Folder("window"), monitorDir = rig.Folder("monitor");
  // The metrics file lies inside the monitor's data folder.
  const QString metrics = rig.Path("monitor/zavizar.prom");
  QProcess window, monitor;
  rig.Start(window, {"--simulate", scenario, "--data-dir", windowDir}, true);
  rig.Start(monitor, {"monitor", "--simulate", scenario, "--data-dir", monitorDir, "--metrics", metrics});
  ASSERT_TRUE(window.waitForStarted(5000));
  ASSERT_TRUE(monitor.waitForStarted(5000));
  // Until both have logged the insertion (a loaded machine may be slow).
  QThread::msleep(14000);
  for (int i = 0; i < 300; ++i) {
    if (LogLines(windowDir).join('\n').contains("was inserted") &&
        LogLines(monitorDir).join('\n').contains("was inserted"))
      break;
    QThread::msleep(100);
  }
  // The monitor must stop within one second of SIGTERM and exit with 0.
  QElapsedTimer t;
  t.start();
  Terminate(monitor);
  EXPECT_LT(t.elapsed(), 1000);
  Terminate(window);
  EXPECT_EQ(monitor.exitCode(), 0);

  const QStringList fromWindow = LogLines(windowDir), fromMonitor = LogLines(monitorDir);
  // More than 15 lines makes the comparison meaningful. Equal counts are asserted first so the
  // loop compares matching lines; both logs are printed in full on a mismatch.
  ASSERT_GT(fromMonitor.size(), 15);  // one entry per line, compared line by line
  ASSERT_EQ(fromMonitor.size(), fromWindow.size()) << fromMonitor.join('\n').toStdString() << "\n---\n"
                                                    << fromWindow.join('\n').toStdString();
  for (int i = 0; i < fromMonitor.size(); ++i)
    EXPECT_EQ(WithoutTime(fromMonitor[i]).toStdString(), WithoutTime(fromWindow[i]).toStdString());
  EXPECT_TRUE(fromMonitor.join('\n').contains("D1 HDD2 was removed, FF"));
  // Each event line also went to standard error.
  const QByteArray err = monitor.readAllStandardError();
  EXPECT_TRUE(err.contains("D1 HDD2 was removed, FF")) << err.constData();
  EXPECT_TRUE(err.contains("D1 HDD2 was inserted")) << err.constData();

  // The metrics file after the member came back as inserted.
  QFile m(metrics);
  ASSERT_TRUE(m.open(QIODevice::ReadOnly));
  const QByteArray text = m.readAll();
  EXPECT_TRUE(text.contains(R"(zavizar_member_state{position="0",drive="1",slot="HDD2",state="inserted"} 1)"))
      << text.constData();
  EXPECT_TRUE(text.contains(R"(zavizar_array_state{position="0",drive="1",state="degraded"} 1)"));
  EXPECT_TRUE(text.contains(R"(zavizar_read_failures_total{position="0",drive="1"} 0)"));
  // `promtool check metrics` reads the text from standard input. Closing the write channel gives
  // it end-of-file, and exit 0 means it accepted the format.
  QProcess promtool;
  promtool.start("promtool", {"check", "metrics"});
  ASSERT_TRUE(promtool.waitForStarted(5000)) << "promtool is part of the test setup";
  promtool.write(text);
  promtool.closeWriteChannel();
  ASSERT_TRUE(promtool.waitForFinished(20000));
  EXPECT_EQ(promtool.exitCode(), 0) << promtool.readAllStandardError().constData()
                                    << promtool.readAllStandardOutput().constData();
}

// replyDelayPolls 1000 makes each reply slow, so after 1.5 s the monitor is waiting inside a
// command. SIGTERM must still end it within a second, through a normal exit with status 0 rather
// than death by the signal.
TEST(CliMonitor, SigtermInsideALongCommandEndsWithinASecond) {
  ProgramRig rig;
  const QString slow = rig.Write("slow.json", R"({"enclosures": [{"drive": 0, "replyDelayPolls": 1000}]})");
  QProcess p;
  rig.Start(p, {"monitor", "--simulate", slow, "--data-dir", rig.Folder("slow")});
  ASSERT_TRUE(p.waitForStarted(5000));
  QThread::msleep(1500);
  // The process is still running here, so it did not stop before the signal was sent.
  ASSERT_EQ(p.state(), QProcess::Running);
  QElapsedTimer t;
  t.start();
  Terminate(p);
  EXPECT_LT(t.elapsed(), 1000);
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
}

// While the window holds the data folder, a monitor started on the same folder must exit with 1
// and say "another instance". It is run with a 10 s limit.
TEST(CliMonitor, OneInstanceWithTheWindowAndAReadOnlyDataFolderDoesNotStopIt) {
  ProgramRig rig;
  const QString scenario = rig.Write("m.json", MirrorScenario());
  const QString data = rig.Folder("shared");
  QProcess window;
  rig.Start(window, {"--simulate", scenario, "--data-dir", data}, true);
  ASSERT_TRUE(window.waitForStarted(5000));
  // The wait gives the window time to take the folder before the monitor starts.
  QThread::msleep(1500);
  const auto second = rig.Run({"monitor", "--simulate", scenario, "--data-dir", data}, 10000);
  EXPECT_EQ(second.code, 1);
  EXPECT_TRUE(second.err.contains("another instance")) << second.err.constData();
  Terminate(window);

  // A data folder that cannot be written (even by root): said, and the
  // monitor goes on.
  QProcess p;
  // A folder under /proc cannot be created, even by root. The monitor must keep running for 7 s,
  // report "cannot be written" on standard error, and exit with 0 on SIGTERM.
  rig.Start(p, {"monitor", "--simulate", scenario, "--data-dir", "/proc/zavizar-no-folder"});
  ASSERT_TRUE(p.waitForStarted(5000));
  QThread::msleep(7000);
  EXPECT_EQ(p.state(), QProcess::Running);
  Terminate(p);
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_TRUE(p.readAllStandardError().contains("cannot be written"));
}

TEST(CliTraceIo, StatusTracesTheKnockSequenceAndTheWindowTracesToo) {
  ProgramRig rig;
  const QString scenario = rig.Write("one.json", R"({"enclosures": [{"drive": 1}]})");
  const QString trace = rig.Path("status.trace");
  const auto r = rig.Run({"status", "--simulate", scenario, "--data-dir", rig.Folder("s"), "--trace-io", trace});
  EXPECT_EQ(r.code, 0) << r.err.constData();
  QFile f(trace);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  // Each line holds a millisecond timestamp, the operation, a one-digit drive, an LBA or "-", then
  // "ok" or "failed" with its reason, an optional count, and optional data. The data is 1024 hex
  // digits, which is 512 bytes.
  static const QRegularExpression shape(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (READ|WRITE|INQUIRY) drive=\d lba=(\d+|-) (ok|failed.*)( count=\d+)?( data=[0-9a-f]{1024})?$)");
  // Collects the LBAs of the READ lines in trace order.
  std::vector<uint32_t> lbas;
  for (const QString& l : lines) {
    const auto m = shape.match(l);
    EXPECT_TRUE(m.hasMatch()) << l.toStdString();
    if (m.hasMatch() && m.captured(1) == "READ") lbas.push_back(m.captured(2).toUInt());
  }
  // The status reading's QueryStatus: its 16 knock LBAs, the separator, the
  // reply sector.
  const auto packet = zz::BuildKnockPacket({0x00, 0x04, 0xEF, 0xFF}, {zz::kOpStatus, 0xCF, 0xDF, 0xEF}, nullptr);
  std::vector<uint32_t> want = zz::KnockSequence(packet);
  want.push_back(zz::kSeparatorLba);
  want.push_back(zz::kReplyLba);
  // std::search requires the knock LBAs, the separator and the reply sector to appear as one
  // contiguous run. Other reads may come before or after it.
  EXPECT_NE(std::search(lbas.begin(), lbas.end(), want.begin(), want.end()), lbas.end());

  // The window traces through the same wrapper.
  const QString windowTrace = rig.Path("window.trace");
  QProcess window;
  // The window is started with --trace-io and given 3 s to write a non-empty trace.
  rig.Start(window, {"--simulate", scenario, "--data-dir", rig.Folder("w"), "--trace-io", windowTrace}, true);
  ASSERT_TRUE(window.waitForStarted(5000));
  QThread::msleep(3000);
  Terminate(window);
  EXPECT_GT(QFileInfo(windowTrace).size(), 0);
  // A trace file that cannot be opened is a usage error.
  EXPECT_EQ(rig.Run({"status", "--demo", "--data-dir", rig.Folder("x"), "--trace-io", "/nonexistent/t"}).code, 2);
}
