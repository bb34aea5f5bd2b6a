// `monitor --metrics FILE`: the textfile-collector file, checked by
// promtool, its values as the enclosures change, and its atomic rewrite.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli_rig.h"
#include "monitor/metrics.h"

using namespace zz;
using zz::test::CliRig;
using zz::test::Mirror;

namespace {

// Checks the text file the monitor writes with --metrics, without starting the monitor. Cycle
// repeats one polling pass on a CliRig of simulated enclosures, records each read outcome in a
// ReadBook, and writes MetricsText through WriteFileAtomically. The same ReadBook goes to every
// Cycle, so failure counts and last-success times build up across passes. PromtoolProblems runs
// promtool on the file when it is installed; if it is not, the value checks still run and the test
// is skipped at its end.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// promtool's verdict on a metrics file: empty when accepted.
std::string PromtoolProblems(const std::string& path, bool* ran) {
  const QString promtool = QStandardPaths::findExecutable("promtool");
  *ran = !promtool.isEmpty();
  if (!*ran) return {};
  QProcess p;
  // Merged channels make any warning count, since check metrics prints nothing for a good file.
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.setStandardInputFile(QString::fromStdString(path));
  p.start(promtool, {"check", "metrics"});
  if (!p.waitForFinished(30000)) return "promtool did not finish";
  const std::string out = p.readAll().toStdString();
  // A crash, a non-zero exit or any output is reported as a problem.
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || !out.empty())
    return "exit " + std::to_string(p.exitCode()) + ": " + out;
  return {};
}

// One polling pass as the monitor makes it: read every enclosure, note the
// outcome, write the file.
void Cycle(CliRig& rig, ReadBook& book, const std::string& path, int64_t unixSeconds) {
  // unixSeconds becomes the time the ReadBook records, so the last-success sample equals it
  // exactly.
  const auto now = std::chrono::system_clock::time_point{std::chrono::seconds(unixSeconds)};
  const auto results = rig.ReadAll();
  for (int i = 0; i < rig.state.EnclosureCount; ++i)
    book.Record(DriveOf(rig.state.entries[static_cast<size_t>(i)]), results[static_cast<size_t>(i)] == kKnockOk, now);
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(path, MetricsText(ReportsOf(rig.state, results), book), &error)) << error;
}

// A newline on both sides makes the sample match a whole line, so a value of 2 does not match 20.
bool Has(const std::string& text, const std::string& sample) {
  return text.find("\n" + sample + "\n") != std::string::npos;
}

}  // namespace

TEST(CliMetrics, FilePassesPromtoolAndFollowsAMemberFailure) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = dir.filePath("zavizar.prom").toStdString();

  CliRig rig;
  auto m = Mirror();
  // The quote and the backslash must come out escaped in the model label.
  m.model = "Bay \"9\"\\ x";  // label escaping
  m.members[1].state = 1;
  // The task's 42 appears as ratio 0.42 for HDD2, with the array state rebuilding.
  m.task = {true, 1, false, 42};
  auto first = rig.Add(1, m);
  auto plain = Mirror();
  plain.sensors = false;
  plain.modeRaw = 1;
  // Drive 4 is added second and so gets position 1; with sensors off it writes no fan or
  // temperature samples.
  auto second = rig.Add(4, plain);
  rig.Discover();
  ReadBook book;
  Cycle(rig, book, path, 1700000000);

  std::string text = ReadFile(path);
  EXPECT_TRUE(Has(text, "zavizar_enclosures 2"));
  EXPECT_TRUE(Has(text, R"m(zavizar_enclosure_info{position="0",drive="1",chip="raid",model="Bay \"9\"\\ x",firmware="100126.1",mode="Mirroring(RAID1)"} 1)m"))
      << text;
  // Each array state gets its own sample: 1 for the current state and 0 for the others.
  EXPECT_TRUE(Has(text, R"(zavizar_array_state{position="0",drive="1",state="rebuilding"} 1)"));
  EXPECT_TRUE(Has(text, R"(zavizar_array_state{position="0",drive="1",state="normal"} 0)"));
  EXPECT_TRUE(Has(text, R"(zavizar_task_progress_ratio{position="0",drive="1",slot="HDD2",task="rebuild"} 0.42)"))
      << text;
  EXPECT_TRUE(Has(text, R"(zavizar_fan_speed_rpm{position="0",drive="1"} 2100)"));
  EXPECT_TRUE(Has(text, R"(zavizar_temperature_celsius{position="0",drive="1"} 38)"));
  EXPECT_TRUE(Has(text, R"(zavizar_fan_alarm{position="0",drive="1"} 0)"));
  EXPECT_EQ(text.find(R"(zavizar_fan_speed_rpm{position="1")"), std::string::npos);  // no sensors
  EXPECT_TRUE(Has(text, R"(zavizar_last_read_success_timestamp_seconds{position="1",drive="4"} 1700000000)"))
      << text;
  EXPECT_TRUE(Has(text, R"(zavizar_read_failures_total{position="1",drive="4"} 0)"));
  EXPECT_TRUE(Has(text, R"(zavizar_member_capacity_bytes{position="1",drive="4",slot="HDD1"} 1000204886016)"));

  bool ran = false;
  std::string problems = PromtoolProblems(path, &ran);
  // The result is empty both when promtool accepts the file and when promtool is not installed.
  EXPECT_EQ(problems, "");

  // The rebuild ends, then HDD2 fails; the second enclosure stops answering.
  first->Update([](sim::ControllerModel& c) {
    c.task = {};
    // HDD2 at state 9 shows as failed and the array as degraded; clearing the task removes every
    // progress sample.
    c.members[1].state = 9;
  });
  // NoReply makes drive 4's reads fail in both following passes, so its failure count reaches 2.
  second->ArmFault(sim::FaultKind::NoReply, 1000);
  Cycle(rig, book, path, 1700000005);
  Cycle(rig, book, path, 1700000010);
  text = ReadFile(path);
  EXPECT_TRUE(Has(text, R"(zavizar_member_state{position="0",drive="1",slot="HDD2",state="failed"} 1)")) << text;
  EXPECT_TRUE(Has(text, R"(zavizar_member_state{position="0",drive="1",slot="HDD2",state="present"} 0)"));
  EXPECT_TRUE(Has(text, R"(zavizar_member_state{position="0",drive="1",slot="HDD1",state="present"} 1)"));
  EXPECT_TRUE(Has(text, R"(zavizar_array_state{position="0",drive="1",state="degraded"} 1)"));
  EXPECT_TRUE(Has(text, R"(zavizar_array_state{position="0",drive="1",state="rebuilding"} 0)"));
  EXPECT_EQ(text.find("zavizar_task_progress_ratio"), std::string::npos);
  EXPECT_TRUE(Has(text, R"(zavizar_read_failures_total{position="1",drive="4"} 2)")) << text;
  EXPECT_TRUE(Has(text, R"(zavizar_read_failures_total{position="0",drive="1"} 0)"));
  // The failing enclosure keeps the time of its last good read.
  EXPECT_TRUE(Has(text, R"(zavizar_last_read_success_timestamp_seconds{position="1",drive="4"} 1700000000)"));
  EXPECT_TRUE(Has(text, R"(zavizar_last_read_success_timestamp_seconds{position="0",drive="1"} 1700000010)"));

  problems = PromtoolProblems(path, &ran);
  EXPECT_EQ(problems, "");
  // The skip comes last so that every value check above runs even without promtool.
  if (!ran) GTEST_SKIP() << "promtool not installed (Debian package prometheus): the format check was skipped";
}

TEST(CliMetrics, NoEnclosureStillGivesAValidFile) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("empty.prom").toStdString();
  // With no reports and an empty ReadBook, only the enclosure count is written, with its HELP and
  // TYPE lines.
  ASSERT_TRUE(WriteFileAtomically(path, MetricsText({}, ReadBook{})));
  const std::string text = ReadFile(path);
  EXPECT_EQ(text, "# HELP zavizar_enclosures Enclosures found on the bus.\n# TYPE zavizar_enclosures gauge\n"
                  "zavizar_enclosures 0\n");
  bool ran = false;
  EXPECT_EQ(PromtoolProblems(path, &ran), "");
  if (!ran) GTEST_SKIP() << "promtool not installed (Debian package prometheus): the format check was skipped";
}

TEST(CliMetrics, AtomicWriteReplacesOrLeavesTheOldFile) {
  namespace fs = std::filesystem;
  QTemporaryDir dir;
  const std::string path = dir.filePath("m.prom").toStdString();
  ASSERT_TRUE(WriteFileAtomically(path, "old\n"));
  ASSERT_TRUE(WriteFileAtomically(path, "new\n"));
  EXPECT_EQ(ReadFile(path), "new\n");
  // The temporary file is the path plus .tmp, beside the target, and a successful write leaves
  // none behind.
  EXPECT_FALSE(fs::exists(path + ".tmp"));

  // A folder that does not exist: a clear error, nothing written.
  std::string error;
  const std::string missing = dir.filePath("no/such/m.prom").toStdString();
  EXPECT_FALSE(WriteFileAtomically(missing, "x", &error));
  EXPECT_NE(error.find(missing), std::string::npos);
  // The error names the path and carries the system's error text.
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;

  // The rename refused (a non-empty folder in the way): the old content
  // stays and no temporary file is left behind.
  const std::string blocked = dir.filePath("blocked.prom").toStdString();
  // A non-empty folder at the target path makes the final rename fail.
  fs::create_directory(blocked);
  std::ofstream(blocked + "/keep") << "k";
  EXPECT_FALSE(WriteFileAtomically(blocked, "x", &error));
  EXPECT_TRUE(fs::is_directory(blocked));
  EXPECT_FALSE(fs::exists(blocked + ".tmp"));
}

TEST(CliMetrics, LabelValuesAreEscaped) {
  // Quote, backslash and newline are escaped, and an invalid UTF-8 byte becomes U+FFFD, encoded as
  // EF BF BD.
  EXPECT_EQ(MetricLabelValue("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
  EXPECT_EQ(MetricLabelValue(std::string("x\xff", 2)), "x\xEF\xBF\xBD");
}
