// `zavizar status`: the reports of enclosures found and read over the
// simulated bus, their JSON and text forms and the exit status.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli_rig.h"
#include "monitor/event_log.h"

using namespace zz;
using zz::test::CliRig;
using zz::test::Mirror;

namespace {

// A parse error is reported as a non-fatal failure along with the JSON text, and an empty object
// is returned, so the field checks that follow fail as well.
QJsonObject ParseStatus(const std::string& json) {
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &err);
  EXPECT_EQ(err.error, QJsonParseError::NoError) << err.errorString().toStdString() << "\n" << json;
  return doc.object();
}

QJsonObject Enclosure(const QJsonObject& root, int k) {
  return root["enclosures"].toArray()[k].toObject();
}

QJsonObject Member(const QJsonObject& enclosure, int n) {
  return enclosure["members"].toArray()[n].toObject();
}

}  // namespace

// The task fields are, in order: running, member index, scan, percent. So {true, 1, false, 42} is
// a rebuild onto member index 1, which appears in the JSON as member 2 at 42 percent.
TEST(CliStatusJson, RebuildingMirrorWithSensors) {
  CliRig rig;
  auto m = Mirror();
  m.members[1].state = 1;
  m.task = {true, 1, false, 42};
  m.temperature = 41;
  m.fanRpm = 2160;
  // The enclosure sits on drive 3 but is the first one found, so its position is 0.
  rig.Add(3, m);
  const auto reports = rig.Status();
  const QJsonObject root = ParseStatus(StatusJson(reports));
  ASSERT_EQ(root["enclosures"].toArray().size(), 1);
  const QJsonObject e = Enclosure(root, 0);
  EXPECT_EQ(e["position"].toInt(), 0);
  EXPECT_EQ(e["drive"].toInt(), 3);
  EXPECT_EQ(e["chip"].toString(), "raid");
  EXPECT_EQ(e["model"].toString(), "Dual Bay RAID");
  EXPECT_EQ(e["firmware"].toString(), "100126.1");
  EXPECT_EQ(e["mode"].toString(), "Mirroring(RAID1)");
  // 1953525168 sectors × 512 = 1000204886016 bytes, and divided by 2^30 that is 931.5. The shown
  // "931 GB" is therefore whole binary gigabytes, with the fraction dropped.
  EXPECT_EQ(e["capacity"].toString(), "931 GB");
  EXPECT_EQ(e["capacitySectors"].toDouble(), 1953525168.0);
  EXPECT_EQ(e["state"].toString(), "rebuilding");
  const QJsonObject p = e["progress"].toObject();
  EXPECT_EQ(p["member"].toInt(), 2);
  EXPECT_EQ(p["task"].toString(), "rebuild");
  EXPECT_EQ(p["percent"].toInt(), 42);
  EXPECT_EQ(e["fan"].toObject()["rpm"].toInt(), 2160);
  EXPECT_EQ(e["fan"].toObject()["alarm"], QJsonValue(false));
  EXPECT_EQ(e["temperature"].toObject()["celsius"].toInt(), 41);
  EXPECT_EQ(e["temperature"].toObject()["alarm"], QJsonValue(false));
  const QJsonObject hdd1 = Member(e, 0), hdd2 = Member(e, 1);
  EXPECT_EQ(hdd1["slot"].toString(), "HDD1");
  EXPECT_EQ(hdd1["state"].toString(), "present");
  EXPECT_EQ(hdd1["model"].toString(), "ZD1000LM-2CA101");
  EXPECT_EQ(hdd1["serial"].toString(), "ZA1K7Q3M");  // trimmed: the field is blank-padded
  EXPECT_EQ(hdd1["capacity"].toString(), "931 GB");
  EXPECT_EQ(hdd1["capacitySectors"].toDouble(), 1953525168.0);
  EXPECT_EQ(hdd1["sataSpeed"].toString(), "6G");
  EXPECT_EQ(hdd2["slot"].toString(), "HDD2");
  EXPECT_EQ(hdd2["state"].toString(), "present");  // busy is present
  EXPECT_EQ(hdd2["sataSpeed"].toString(), "3G");
  // A rebuilding array counts as not normal.
  EXPECT_EQ(StatusExitCode(reports), kStatusNotNormal);
}

// Member state 9 gives a failed member and a degraded array. With no sensors, the fan and
// temperature become JSON null, and progress is null because no task is set.
TEST(CliStatusJson, FailedMemberSensorlessAndAlarms) {
  CliRig rig;
  auto m = Mirror();
  m.members[1].state = 9;
  m.sensors = false;
  m.model = "";  // model from INQUIRY
  m.inquiryVendor = "DUALBAY";
  m.inquiryProduct = "RAID Enclosure";
  rig.Add(1, m);
  const auto reports = rig.Status();
  const QJsonObject e = Enclosure(ParseStatus(StatusJson(reports)), 0);
  EXPECT_EQ(e["state"].toString(), "degraded");
  EXPECT_TRUE(e["progress"].isNull());
  EXPECT_TRUE(e["fan"].isNull());
  EXPECT_TRUE(e["temperature"].isNull());
  EXPECT_EQ(Member(e, 0)["state"].toString(), "present");
  EXPECT_EQ(Member(e, 1)["state"].toString(), "failed");
  // The failed member still reports its serial.
  EXPECT_EQ(Member(e, 1)["serial"].toString(), "ZA1K9R0T");
  EXPECT_EQ(StatusExitCode(reports), kStatusNotNormal);

  // Alarm bits the controller reports show in the sensor objects.
  CliRig hot;
  auto h = Mirror();
  // Alarm bits set in the controller's data turn both sensor alarms true, but they do not change
  // the array state, which stays normal.
  h.alarmSource = 0x11;
  h.envFlags = 0xA5;
  hot.Add(0, h);
  const QJsonObject he = Enclosure(ParseStatus(StatusJson(hot.Status())), 0);
  EXPECT_EQ(he["fan"].toObject()["alarm"], QJsonValue(true));
  EXPECT_EQ(he["temperature"].toObject()["alarm"], QJsonValue(true));
  EXPECT_EQ(he["state"].toString(), "normal");
}

// Positions follow the order in which enclosures are found, here 0 and 1, while the drive numbers
// 1 and 4 are kept. The PortMultiplier identity gives the chip "portmultiplier", and mode 1 gives
// striping.
TEST(CliStatusJson, TwoEnclosuresInListOrder) {
  CliRig rig;
  rig.Add(1, Mirror());
  auto stripe = Mirror();
  stripe.modeRaw = 1;
  stripe.identity = sim::ControllerModel::Identity::PortMultiplier;
  stripe.sensors = false;
  rig.Add(4, stripe);
  const auto reports = rig.Status();
  const QJsonObject root = ParseStatus(StatusJson(reports));
  ASSERT_EQ(root["enclosures"].toArray().size(), 2);
  EXPECT_EQ(Enclosure(root, 0)["position"].toInt(), 0);
  EXPECT_EQ(Enclosure(root, 0)["drive"].toInt(), 1);
  EXPECT_EQ(Enclosure(root, 0)["mode"].toString(), "Mirroring(RAID1)");
  EXPECT_EQ(Enclosure(root, 1)["position"].toInt(), 1);
  EXPECT_EQ(Enclosure(root, 1)["drive"].toInt(), 4);
  EXPECT_EQ(Enclosure(root, 1)["chip"].toString(), "portmultiplier");
  EXPECT_EQ(Enclosure(root, 1)["mode"].toString(), "Striping(RAID0)");
  EXPECT_TRUE(Enclosure(root, 1)["fan"].isNull());
  for (int k = 0; k < 2; ++k) EXPECT_EQ(Enclosure(root, k)["state"].toString(), "normal");
  EXPECT_EQ(StatusExitCode(reports), kStatusAllNormal);
}

// With no enclosure, the JSON still holds an empty array rather than a missing key. The exit is
// the none-or-failed status, and the text is a single sentence.
TEST(CliStatusJson, NoEnclosureIsAnEmptyList) {
  CliRig rig;
  const auto reports = rig.Status();
  const QJsonObject root = ParseStatus(StatusJson(reports));
  EXPECT_TRUE(root["enclosures"].isArray());
  EXPECT_TRUE(root["enclosures"].toArray().isEmpty());
  EXPECT_EQ(StatusExitCode(reports), kStatusNoneOrReadFailed);
  EXPECT_EQ(StatusText(reports), "No enclosure was found.\n");
}

// The quote, the backslash and the 0x01 control byte come back unchanged after the JSON round
// trip. The invalid UTF-8 byte 0xFF comes back as U+FFFD (EF BF BD). The serial loses its
// surrounding blanks but keeps the inner tab.
TEST(CliStatusJson, ControllerTextIsEscapedIntoValidJson) {
  CliRig rig;
  auto m = Mirror();
  m.model = "Bay \"9\"\\\x01\xff";
  m.members[0].serial = "  S\tN  ";
  rig.Add(0, m);
  const QJsonObject e = Enclosure(ParseStatus(StatusJson(rig.Status())), 0);
  EXPECT_EQ(e["model"].toString(), QString::fromUtf8("Bay \"9\"\\\x01\xEF\xBF\xBD"));
  EXPECT_EQ(Member(e, 0)["serial"].toString(), "S\tN");
}

// The exit status over the array states the records can take.
TEST(CliStatusExit, StatesAndExitCodes) {
  struct Case {
    const char* name;
    uint8_t modeRaw;
    uint8_t hdd1, hdd2;
    sim::RunningTask task;
    const char* state;
    int exit;
  };
  // From the case names: mode 2 is a mirror, 1 a stripe, 0 JBOD and 3 bypass. Member state 0 is
  // present, 1 busy, 5 absent, 6 inserted and 9 failed. A scan task leaves the mirror normal with
  // exit 0, and one missing member fails a stripe or JBOD array but only degrades bypass.
  const Case cases[] = {
      {"mirror normal", 2, 0, 0, {}, "normal", 0},
      {"mirror HDD2 absent", 2, 0, 5, {}, "degraded", 1},
      {"mirror HDD1 inserted", 2, 6, 0, {}, "degraded", 1},
      {"mirror both absent", 2, 5, 5, {}, "failed", 1},
      {"mirror both failed", 2, 9, 9, {}, "failed", 1},
      {"mirror rebuilding HDD1", 2, 1, 0, {true, 0, false, 7}, "rebuilding", 1},
      {"mirror scanning HDD2", 2, 0, 1, {true, 1, true, 7}, "normal", 0},
      {"stripe missing a member", 1, 0, 5, {}, "failed", 1},
      {"JBOD missing a member", 0, 5, 0, {}, "failed", 1},
      {"bypass missing a member", 3, 0, 5, {}, "degraded", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CliRig rig;
    auto m = Mirror();
    m.modeRaw = c.modeRaw;
    m.members[0].state = c.hdd1;
    m.members[1].state = c.hdd2;
    m.task = c.task;
    rig.Add(2, m);
    const auto reports = rig.Status();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(ArrayStateName(ArrayStateOf(reports[0])), std::string(c.state));
    EXPECT_EQ(StatusExitCode(reports), c.exit);
  }
}

// The fault is armed after discovery, so both enclosures are found and only the read of the second
// gets no reply. That single failure makes the exit 3 although the first enclosure is normal, and
// the text shows error F2.
TEST(CliStatusExit, AFailedReadGivesThreeEvenWithAnotherNormal) {
  CliRig rig;
  rig.Add(1, Mirror());
  auto broken = rig.Add(2, Mirror());
  rig.Discover();
  broken->ArmFault(sim::FaultKind::NoReply, 100);
  const auto results = rig.ReadAll();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], kKnockOk);
  EXPECT_EQ(results[1], kKnockNoReply);
  const auto reports = ReportsOf(rig.state, results);
  EXPECT_EQ(StatusExitCode(reports), kStatusNoneOrReadFailed);
  EXPECT_NE(StatusText(reports).find("Reading failed (error F2)"), std::string::npos);
}

// A read made after discovery picks up changes made to the model since then, without discovering
// again. A position with no enclosure returns kKnockOpenFailed.
TEST(CliStatusRead, ReadPicksUpChangesSinceDiscovery) {
  CliRig rig;
  auto emu = rig.Add(1, Mirror());
  rig.Discover();
  emu->Update([](sim::ControllerModel& m) {
    m.members[0].state = 5;
    m.temperature = 55;
    m.fanRpm = 1500;
  });
  ASSERT_EQ(ReadEnclosureOnce(rig.state, rig.channel, rig.clock, 0), kKnockOk);
  const auto reports = ReportsOf(rig.state);
  EXPECT_EQ(MemberStateOf(reports[0].status, 0), MemberState::Absent);
  EXPECT_EQ(EnvironmentOf(reports[0].status)->celsius, 55);
  EXPECT_EQ(EnvironmentOf(reports[0].status)->fanRpm, 1500);
  // The absent member keeps its last model and serial, as in the log.
  EXPECT_EQ(Trimmed(SerialText(reports[0].status.memberSerial(0))), "ZA1K7Q3M");
  EXPECT_EQ(ReadEnclosureOnce(rig.state, rig.channel, rig.clock, 5), kKnockOpenFailed);
}

// The first enclosure has no temperature or fan overrides, so the text shows the Mirror defaults
// of 2100 rpm and 38 C. The second enclosure has no sensors and shows "no sensor" for both. Device
// numbers in the text start at 1.
TEST(CliStatusText, DeviceBlockThenStateProgressAndSensors) {
  CliRig rig;
  auto m = Mirror();
  m.members[1].state = 1;
  m.task = {true, 1, false, 42};
  rig.Add(1, m);
  auto plain = Mirror();
  plain.sensors = false;
  rig.Add(2, plain);
  const auto reports = rig.Status();
  const std::string text = StatusText(reports);

  // The block begins with the very lines of the event log's device block.
  ManualClock clock;
  // An event log with an empty path and a manual clock builds its device block in memory, giving
  // the exact lines the status text must begin with.
  EventLog log("", clock);
  log.WriteDeviceBlock(0, reports[0].status, reports[0].info);
  std::string block;
  for (const auto& l : log.Lines()) block += l + "\n";
  // rfind(block, 0) == 0 holds only when the text starts with the block.
  ASSERT_EQ(text.rfind(block, 0), 0u) << text;
  EXPECT_NE(text.find("Device1 information :\nModel# Dual Bay RAID\nMirroring(RAID1), F/W Rev. 100126.1\n"),
            std::string::npos);
  EXPECT_NE(text.find(block + "State : rebuilding\nProgress : HDD1 --> HDD2 42%\nFan : 2100 rpm\n"
                              "Temperature : 38 C\n\nDevice2 information :"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("State : normal\nFan : no sensor\nTemperature : no sensor\n"), std::string::npos);
}

#include "scenario.h"

// The built-in demo scenario is loaded as text and installed on the rig's bus. It gives a
// rebuilding mirror on drive 1 and a normal stripe on drive 2; the mirror's rebuild makes the exit
// not normal.
TEST(CliStatusJson, DemoScenarioShowsBothEnclosures) {
  std::string error;
  auto scenario = sim::Scenario::LoadText(sim::Scenario::DemoJson(), "demo", &error);
  ASSERT_TRUE(scenario) << error;
  CliRig rig;
  scenario->Install(rig.bus);
  const auto reports = rig.Status();
  const QJsonObject root = ParseStatus(StatusJson(reports));
  ASSERT_EQ(root["enclosures"].toArray().size(), 2);
  const QJsonObject mirror = Enclosure(root, 0), stripe = Enclosure(root, 1);
  EXPECT_EQ(mirror["drive"].toInt(), 1);
  EXPECT_EQ(mirror["state"].toString(), "rebuilding");
  EXPECT_EQ(mirror["progress"].toObject()["member"].toInt(), 2);
  EXPECT_EQ(mirror["progress"].toObject()["percent"].toInt(), 42);
  EXPECT_EQ(Member(mirror, 1)["serial"].toString(), "ZA1K9R0T");
  EXPECT_EQ(stripe["drive"].toInt(), 2);
  EXPECT_EQ(stripe["mode"].toString(), "Striping(RAID0)");
  EXPECT_EQ(stripe["state"].toString(), "normal");
  EXPECT_TRUE(stripe["fan"].isNull());
  // No controller model: twice the smaller member.
  EXPECT_EQ(stripe["capacitySectors"].toDouble(), 2 * 3907029168.0);
  EXPECT_EQ(StatusExitCode(reports), kStatusNotNormal);
}
