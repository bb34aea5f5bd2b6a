// Whole runs: a scenario's timeline played against the application core, the
// day's log across midnight, and a log that cannot be written.
#include <gtest/gtest.h>

#include <QFile>

#include "core_fixture.h"
#include "scenario.h"

using namespace zz;
using zz::testing::CoreRig;

namespace {

// Plays the program's timers against a manual clock: detectDebounceTimer every 500 ms,
// pollTimer every 5 s, the request thread's work after each tick, a detection
// pass whenever one is asked for, and the scenario's timeline.
// `untilMs` counts from the scenario's start (clock time 0).
void Play(CoreRig& rig, sim::Scenario* scenario, uint64_t untilMs) {
  const uint64_t start = 0;
  uint64_t nextTimer2 = rig.clock.NowMs() + 5000;
  while (rig.clock.NowMs() - start < untilMs) {
    if (scenario) scenario->Apply(rig.bus, rig.clock.NowMs() - start);
    if (rig.core->state.detectRequest) rig.core->RunDetectionNow();
    rig.core->DetectDebounceTick();
    if (rig.core->pollTimer->isActive() && rig.clock.NowMs() >= nextTimer2) {
      rig.core->PollTick();
      nextTimer2 = rig.clock.NowMs() + 5000;
    }
    if (!rig.core->state.detecting) rig.Serve();
    rig.clock.Advance(500);
  }
}

}  // namespace

TEST(ScenarioRun, PulledReinsertedRebuiltAndFinishedGivesEachEventOnceInOrder) {
  std::string error;
  auto scenario = sim::Scenario::LoadFile(ZZ_SOURCE_DIR "/docs/examples/pull-and-rebuild.json", &error);
  ASSERT_TRUE(scenario) << error;
  CoreRig rig;
  scenario->Install(rig.bus);
  rig.Create();
  rig.core->Start(false);
  Play(rig, &*scenario, 110000);

  std::vector<std::string> events;
  for (const auto& l : rig.LinesStarting("D1 ")) events.push_back(l.substr(0, l.find(", ") + 1));
  EXPECT_EQ(events, (std::vector<std::string>{
                        "D1 HDD2 was removed,",
                        "D1 HDD2 was inserted,",
                        "D1 HDD2 was initialized,",
                        "D1 HDD1 --> HDD2 10%,",
                        "D1 HDD1 --> HDD2 50%,",
                        "D1 HDD1 --> HDD2 99%,",
                        "D1 HDD1 --> HDD2 Done,",
                    }));
  ASSERT_EQ(rig.core->mailRequests.size(), 1u);
  EXPECT_EQ(rig.core->mailRequests[0], (MailRequest{1, 0, 1}));
  EXPECT_EQ(rig.core->page.view.centreText.text, "Normal");
  // The file holds exactly what the program holds.
  std::vector<std::string> file;
  ASSERT_TRUE(EventLog::ReadLines(rig.core->log.DayPath(rig.clock.WallNow()), file));
  EXPECT_EQ(file, rig.Lines());
}

TEST(ScenarioRun, UnpluggedEnclosureIsReportedAndMailedAndComesBack) {
  std::string error;
  auto scenario = sim::Scenario::LoadText(R"({"enclosures": [{"drive": 1}, {"drive": 3, "model": "Second"}],
    "timeline": [{"at": 20, "drive": 3, "unplug": true}, {"at": 45, "drive": 3, "plug": true}]})",
                                          "two.json", &error);
  ASSERT_TRUE(scenario) << error;
  CoreRig rig;
  scenario->Install(rig.bus);
  rig.Create();
  rig.core->Start(false);
  Play(rig, &*scenario, 40000);
  EXPECT_EQ(rig.core->state.EnclosureCount, 1);
  EXPECT_EQ(rig.LinesStarting("D2 Device was removed.").size(), 1u);
  EXPECT_EQ(rig.core->mailRequests, (std::vector<MailRequest>{{2, 1, 0}}));
  Play(rig, &*scenario, 70000);
  EXPECT_EQ(rig.core->state.EnclosureCount, 2);
  EXPECT_EQ(rig.LinesStarting("D2 New Device was found.").size(), 1u);
  EXPECT_EQ(rig.LinesStarting("    Device had changed.").size(), 2u);
}

TEST(ScenarioRun, MidnightStartsTheNewDaysFileWithAHeader) {
  CoreRig rig;
  rig.clock.SetWall(zz::testing::Noon() + std::chrono::hours(11) + std::chrono::minutes(59));
  rig.AddEnclosure(1);
  rig.Boot();
  const std::string oldPath = rig.core->log.DayPath(rig.clock.WallNow());
  std::vector<std::string> oldFile;
  ASSERT_TRUE(EventLog::ReadLines(oldPath, oldFile));

  rig.clock.Advance(2 * 60 * 1000);  // 00:01 the next day
  rig.Cycle();
  const std::string newPath = rig.core->log.DayPath(rig.clock.WallNow());
  ASSERT_NE(newPath, oldPath);
  std::vector<std::string> newFile, oldAfter;
  ASSERT_TRUE(EventLog::ReadLines(newPath, newFile));
  ASSERT_TRUE(EventLog::ReadLines(oldPath, oldAfter));
  EXPECT_EQ(oldAfter, oldFile);
  ASSERT_GE(newFile.size(), 3u);
  EXPECT_EQ(newFile.front(), std::string(83, '-'));
  EXPECT_EQ(newFile[1], "Device1 information :");
  EXPECT_EQ(newFile.back(), std::string(83, '-'));
}

TEST(ScenarioRun, ALogThatCannotBeWrittenNeverStopsPollingAndIsSaidOnce) {
  CoreRig rig;
  rig.dataDir = rig.dir.filePath("no/such/folder").toStdString();
  auto e = rig.AddEnclosure(1);
  rig.Boot();
  EXPECT_EQ(rig.core->ui.panels[4], "Event log could not be saved");
  rig.core->ui.panels[4].clear();
  e->Update([](sim::ControllerModel& m) { m.members[1].state = 0xFF; });
  rig.Cycle();
  // The event is still seen and kept in memory; the panel is not repeated.
  EXPECT_EQ(rig.LinesStarting("D1 HDD2 was removed, ").size(), 1u);
  EXPECT_TRUE(rig.core->ui.panels[4].empty());
  EXPECT_EQ(rig.core->mailRequests.size(), 1u);
}
