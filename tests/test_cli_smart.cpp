// `zavizar smart` as a real process on scenario disks, and the SMART
// attributes in the monitor's metrics file.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>

#include "program_rig.h"

using namespace zz::test;

namespace {

// Builds one enclosure on drive 1 with two members. HDD1's attributes are fixed; HDD2's "smart"
// object is pasted in verbatim. In each attribute row the first number is the id and the last is
// the raw value; in each threshold row the first number is the id and the second is the threshold.
QByteArray SmartScenario(const QByteArray& hdd2Smart) {
  return R"({"enclosures": [{"drive": 1, "members": [
    {"model": "ZD1000LM-2CA101", "smart": {"attributes": [[194, 100, 100, 45], [5, 100, 100, 0]],
                                           "thresholds": [[194, 0], [5, 36]]}},
    {"model": "HT2000SA-7K24B", "smart": )" + hdd2Smart + "}]}]}";
}

}  // namespace

// Attribute 5 at 30 is under its threshold of 36, so HDD2's verdict is Error and the exit is 1. In
// the "good" case every attribute meets its threshold, giving Good and exit 0.
TEST(CliSmart, JsonNamesValuesStatusesAndExitCodes) {
  ProgramRig rig;
  struct Case { const char* name; QByteArray hdd2; int code; QString hdd2Verdict; };
  const Case cases[] = {
      {"good", R"({"attributes": [[9, 72, 72, 24891]], "thresholds": [[9, 0]]})", 0, "Good"},
      {"error", R"({"attributes": [[5, 30, 30, 1488]], "thresholds": [[5, 36]]})", 1, "Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = rig.Write(QString(c.name) + ".json", SmartScenario(c.hdd2));
    const auto r = rig.Run({"smart", "--json", "--simulate", file, "--data-dir", rig.Folder(c.name)});
    EXPECT_EQ(r.code, c.code) << r.out.constData() << r.err.constData();
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(o["enclosure"].toInt(), 0);
    const QJsonArray disks = o["disks"].toArray();
    ASSERT_EQ(disks.size(), 2);
    const QJsonObject hdd1 = disks[0].toObject();
    EXPECT_EQ(hdd1["slot"].toString(), "HDD1");
    EXPECT_EQ(hdd1["verdict"].toString(), "Good");
    const QJsonObject temp = hdd1["attributes"].toArray()[0].toObject();
    EXPECT_EQ(temp["id"].toInt(), 194);
    EXPECT_EQ(temp["name"].toString(), "C2-Temperature");
    // The raw value 45 is shown as 12 hex digits: 45 = 0x2D.
    EXPECT_EQ(temp["raw"].toString(), "00000000002D");
    EXPECT_EQ(temp["status"].toString(), "Good");
    EXPECT_EQ(disks[1].toObject()["verdict"].toString(), c.hdd2Verdict);
  }
  // Nothing to read: no enclosure at that position.
  const QString one = rig.Write("one.json", SmartScenario(cases[0].hdd2));
  // With a single enclosure, --enclosure 1 finds nothing to read and exits with 3. A negative
  // position is a usage error and exits with 2.
  const auto none = rig.Run({"smart", "--enclosure", "1", "--simulate", one, "--data-dir", rig.Folder("n")});
  EXPECT_EQ(none.code, 3);
  EXPECT_EQ(rig.Run({"smart", "--enclosure", "-1", "--simulate", one}).code, 2);
  // Without --json, the text form has a header line per disk, giving its slot and model, followed
  // by the attribute names.
  const auto text = rig.Run({"smart", "--simulate", rig.Write("t.json", SmartScenario(cases[0].hdd2)), "--data-dir",
                             rig.Folder("t")});
  EXPECT_TRUE(text.out.contains(" SMART - HDD1 : ZD1000LM-2CA101")) << text.out.constData();
  EXPECT_TRUE(text.out.contains("C2-Temperature")) << text.out.constData();
}

TEST(CliSmart, MonitorMetricsCarryTheAttributesAndPassPromtool) {
  ProgramRig rig;
  const QString scenario = rig.Write("s.json", SmartScenario(R"({"attributes": [[5, 30, 30, 1488]], "thresholds": [[5, 36]]})"));
  const QString metrics = rig.Path("m.prom");
  QProcess p;
  rig.Start(p, {"monitor", "--simulate", scenario, "--data-dir", rig.Folder("m"), "--metrics", metrics});
  ASSERT_TRUE(p.waitForStarted(5000));
  // The start-up cycle writes the file before the first SMART fetch; the
  // next cycle has the attributes.
  QByteArray text;
  // Polls up to 300 × 100 ms, re-reading the whole file each time until the attribute metrics
  // appear. A failed open keeps the previous text.
  for (int i = 0; i < 300 && !text.contains("zavizar_smart_attribute_value"); ++i) {
    QThread::msleep(100);
    QFile f(metrics);
    if (f.open(QIODevice::ReadOnly)) text = f.readAll();
  }
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  p.waitForFinished(10000);
  // The raw metric carries HDD1's temperature raw value of 45. The alert is 1 for HDD2's attribute
  // 5, whose value of 30 is under its threshold of 36.
  EXPECT_TRUE(text.contains(
      R"(zavizar_smart_attribute_raw{position="0",drive="1",slot="HDD1",id="194",name="C2-Temperature"} 45)"))
      << text.constData();
  EXPECT_TRUE(text.contains(
      R"(zavizar_smart_attribute_alert{position="0",drive="1",slot="HDD2",id="5",name="05-Reallocated sector count"} 1)"))
      << text.constData();
  // The same promtool check as for the status metrics: the text is fed on standard input and
  // closing the channel ends the input.
  QProcess promtool;
  promtool.start("promtool", {"check", "metrics"});
  ASSERT_TRUE(promtool.waitForStarted(5000));
  promtool.write(text);
  promtool.closeWriteChannel();
  ASSERT_TRUE(promtool.waitForFinished(20000));
  EXPECT_EQ(promtool.exitCode(), 0) << promtool.readAllStandardError().constData()
                                    << promtool.readAllStandardOutput().constData();
}
