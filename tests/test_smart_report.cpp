// What the SMART sub-command prints: text, JSON and the exit code, from
// pages and end to end against the controller emulator.
#include <gtest/gtest.h>

#include "controller_emulator.h"
#include "scenario.h"
#include "sim_bus.h"
#include "monitor/status_report.h"
#include "smart/report.h"
#include "smart_pages.h"

using namespace zz;
using test::MakePages;

namespace {

// Builds a member that is present and fully read, with a model text and with data and threshold
// pages that MakePages fills from the attributes. An Attr's optional fifth value is the threshold,
// as 05's 100 in the JSON test shows.
SmartDiskInput Present(std::initializer_list<test::Attr> attrs, std::string model = "ZD1000") {
  SmartDiskInput d;
  d.present = true;
  d.complete = true;
  d.model = std::move(model);
  MakePages(attrs, d.data, d.thresholds);
  return d;
}

}  // namespace

// In the JSON, attributes keep page order (C2 before 05) and ids print in decimal (0xC2 as 194). A
// default SmartDiskInput is an absent member: empty model, null verdict, no attributes.
TEST(SmartReport, JsonShape) {
  const SmartReport r =
      MakeSmartReport(1, {Present({{0xC2, 38, 45, 0x2D}, {0x05, 100, 99, 0, 100}}), SmartDiskInput{}});
  EXPECT_EQ(SmartReportJson(r),
            "{\"enclosure\": 1, \"disks\": ["
            "{\"slot\": \"HDD1\", \"model\": \"ZD1000\", \"verdict\": \"Error\", \"attributes\": ["
            "{\"id\": 194, \"name\": \"C2-Temperature\", \"value\": 38, \"worst\": 45, \"threshold\": 0, "
            "\"raw\": \"00000000002D\", \"status\": \"Good\"}, "
            "{\"id\": 5, \"name\": \"05-Reallocated sector count\", \"value\": 100, \"worst\": 99, "
            "\"threshold\": 100, \"raw\": \"000000000000\", \"status\": \"Error\"}]}, "
            "{\"slot\": \"HDD2\", \"model\": \"\", \"verdict\": null, \"attributes\": []}]}\n");
}

TEST(SmartReport, JsonEscapesDiskTexts) {
  // A byte that is not UTF-8 becomes U+FFFD, as in the status report.
  EXPECT_EQ(JsonString("a\"b\\c\n\x01\xFF"), "\"a\\\"b\\\\c\\n\\u0001\xEF\xBF\xBD\"");
  // An empty page gives a null verdict even for a present member, and AA, which has no name, shows
  // as AAh-UnKnown.
  const SmartReport r = MakeSmartReport(0, {Present({}, "Q\"x"), Present({{0xAA, 1, 1, 1}})});
  const std::string json = SmartReportJson(r);
  EXPECT_NE(json.find("\"model\": \"Q\\\"x\", \"verdict\": null, \"attributes\": []"), std::string::npos);
  EXPECT_NE(json.find("\"name\": \"AAh-UnKnown\""), std::string::npos);
}

TEST(SmartReport, Text) {
  // Here 05 has raw 3 and threshold 0, so its row is an Alert, yet the disk's verdict stays Good.
  const SmartReport r = MakeSmartReport(0, {Present({{0xC2, 38, 45, 0x2D}, {0x05, 100, 100, 3}}), SmartDiskInput{}});
  const std::string text = SmartReportText(r);
  EXPECT_NE(text.find(" SMART - HDD1 : ZD1000\n"), std::string::npos) << text;
  // These expected lines pin the exact column padding, so any change of field widths in the text
  // layout breaks the finds.
  EXPECT_NE(text.find("C2-Temperature                          38    45         0 00000000002D Good\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("05-Reallocated sector count            100   100         0 000000000003 Alert\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Verdict: Good\n\n SMART - HDD2 : \n  (absent)\nVerdict: none\n"), std::string::npos)
      << text;
  // An unreachable enclosure prints a single line naming the list position.
  EXPECT_EQ(SmartReportText(UnreachableSmartReport(4)), "No enclosure at list position 4\n");
}

TEST(SmartReport, ExitCodes) {
  SmartDiskInput unread = Present({});
  unread.complete = false;
  SmartDiskInput partial = Present({{0x01, 100, 100, 0}});
  partial.complete = false;
  // The table pins the exit codes. 0 when every present disk is fully read and nothing is wrong,
  // absent members and empty pages included; a raw-non-zero 05 alone still gives 0. 1 for C5 with
  // raw 1, an error row, or a fully read disk alongside one that is not. 3 when no present disk
  // was fully read.
  const struct {
    const char* what;
    std::array<SmartDiskInput, 2> disks;
    int code;
  } cases[] = {
      {"both good", {Present({{0x01, 100, 100, 0}}), Present({{0x05, 100, 100, 1}})}, 0},
      {"good and absent", {Present({{0x01, 100, 100, 0}}), SmartDiskInput{}}, 0},
      {"both absent", {SmartDiskInput{}, SmartDiskInput{}}, 0},
      {"an empty page", {Present({}), Present({{0x01, 100, 100, 0}})}, 0},
      {"warning", {Present({{0xC5, 100, 100, 1}}), Present({{0x01, 100, 100, 0}})}, 1},
      {"error", {Present({{0x01, 100, 100, 0}}), Present({{0x07, 1, 1, 0, 9}})}, 1},
      {"one unread", {Present({{0x01, 100, 100, 0}}), unread}, 1},
      {"partly read", {partial, SmartDiskInput{}}, 3},
      {"partly read and good", {partial, Present({{0x01, 100, 100, 0}})}, 1},
      {"nothing read", {unread, unread}, 3},
      {"unread and absent", {SmartDiskInput{}, unread}, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(SmartExitCode(MakeSmartReport(0, c.disks)), c.code) << c.what;
  // An unreachable enclosure also exits 3, and its JSON keeps the number with an empty disk list.
  EXPECT_EQ(SmartExitCode(UnreachableSmartReport(0)), 3);
  EXPECT_EQ(SmartReportJson(UnreachableSmartReport(2)), "{\"enclosure\": 2, \"disks\": []}\n");
}

TEST(SmartReport, FetchedFromTheEmulator) {
  sim::SimBus bus;
  ManualClock clock;
  sim::ControllerModel m;
  m.members[0].model = "ZD1000LM-2CA101";
  m.members[0].attributes = {{0x01, 117, 99, 120003456}, {0x05, 30, 30, 1488}, {0xC2, 38, 45, 0x2D}};
  m.members[0].thresholds = {{0x01, 6}, {0x05, 36}};
  m.members[1].attributes = {{0xE8, 100, 100, 0}};
  auto emu = std::make_shared<sim::ControllerEmulator>(m);
  // The emulator sits on drive 1, and list entry 0 names that drive as identified; EnclosureCount
  // 1 leaves position 1 unlisted.
  bus.Plug(1, emu, false);
  KnockChannel channel(bus, clock);
  DeviceState state;
  state.probing = 0;
  state.detecting = 0;
  channel.SetTargetDrive([&] { return state.TargetDrive(); });
  state.entries[0] = kIdentifiedBit | 1;
  state.EnclosureCount = 1;
  auto& st = state.status[1];
  st.bytes[104] = 0x22;
  // ToAta writes the model text into a 40-byte field of drive 1's status, starting at byte 256.
  ToAta(st.bytes.data() + 256, 40, "ZD1000LM-2CA101");

  const SmartReport r = FetchSmartReport(state, channel, 0);
  EXPECT_EQ(SmartExitCode(r), 1);  // 05 worst 30 below 36
  const std::string json = SmartReportJson(r);
  EXPECT_NE(json.find("{\"slot\": \"HDD1\", \"model\": \"ZD1000LM-2CA101\", \"verdict\": \"Error\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"id\": 194, \"name\": \"C2-Temperature\", \"value\": 38, \"worst\": 45, "
                      "\"threshold\": 0, \"raw\": \"00000000002D\", \"status\": \"Good\"}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"name\": \"E8-Endurance Remaining\""), std::string::npos) << json;
  // HDD2 has no model set, so its model is empty, yet its page is read and judged Good.
  EXPECT_NE(json.find("\"slot\": \"HDD2\", \"model\": \"\", \"verdict\": \"Good\""), std::string::npos) << json;

  // A member that does not answer: nothing read.
  emu->ArmFault(sim::FaultKind::NoReply, 100);
  EXPECT_EQ(SmartExitCode(FetchSmartReport(state, channel, 0)), 3);
  EXPECT_EQ(SmartExitCode(FetchSmartReport(state, channel, 1)), 3);  // not listed
}

TEST(SmartReport, TheDemoScenariosPages) {
  std::string error;
  auto scenario = sim::Scenario::LoadText(sim::Scenario::DemoJson(), "demo", &error);
  ASSERT_TRUE(scenario) << error;
  sim::SimBus bus;
  scenario->Install(bus);
  ManualClock clock;
  KnockChannel channel(bus, clock);
  DeviceState state;
  state.probing = 0;
  state.detecting = 0;
  channel.SetTargetDrive([&] { return state.TargetDrive(); });
  // The demo's first drive becomes list position 0.
  const int drive = scenario->Drives().at(0);
  state.entries[0] = kIdentifiedBit | static_cast<uint32_t>(drive);
  state.EnclosureCount = 1;
  state.status[static_cast<size_t>(drive)].bytes[104] = 0x22;
  // The port-swap bit of the scenario's firmware decides where HDD1 sits.
  state.traits[0].hdd1OnPort1 = !(scenario->Enclosure(drive)->Snapshot().firmware[3] & 0x10);

  const SmartReport r = FetchSmartReport(state, channel, 0);
  ASSERT_EQ(r.disks.size(), 2u);
  const auto& hdd1 = r.disks[0].showing.rows;
  ASSERT_EQ(hdd1.size(), 12u);
  // RawText builds the expected raw column, so this row compare does not spell out the hex
  // formatting.
  EXPECT_EQ(hdd1[0].Cells(), (std::array<std::string, 6>{"01-Raw read error rate", "117", "99", "6",
                                                         RawText(120003456), "Good"}));
  // 05: worst 30 below its threshold 36.
  EXPECT_EQ(hdd1[3].Cells()[0], "05-Reallocated sector count");
  EXPECT_EQ(hdd1[3].statusText, "Error");
  EXPECT_EQ(r.disks[0].showing.verdict, SmartVerdict::Error);
  // HDD2's first raw value is checked as a number, taken from the parsed entry rather than the
  // text.
  EXPECT_EQ(r.disks[1].showing.rows.at(0).entry.raw, 1024u);
  EXPECT_EQ(SmartExitCode(r), 1);
}
