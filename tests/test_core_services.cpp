// The core owns the firmware, SMART and mail services: discovery reads the
// SPI type through the firmware service, the SMART requests reach the SMART
// service, an upgrade runs through the core's bracket, progress panel and
// message signal, and the detector's events become pending mails.
#include <gtest/gtest.h>

#include <QObject>
#include <fstream>

#include "app/feature_hosts.h"
#include "core_fixture.h"
#include "firmware_fixture.h"

namespace zz::testing {
namespace {

// One Core::message emission as the rig records it, kept as std::string so the tests can compare
// it with string literals.
struct Shown {
  std::string caption, text;
  MessageKind kind;
};

// A CoreRig that also installs the feature services and logs every message the core sends. Each
// test here adds its enclosures before Install and boots after it.
struct ServiceRig : CoreRig {
  std::vector<Shown> shown;
  std::string settingsPath;

  // Builds a controller model that reports the given SPI type byte and attaches it as an enclosure
  // on that drive number. The returned emulator lets a test read its flash afterwards.
  std::shared_ptr<sim::ControllerEmulator> Add(uint8_t drive, uint8_t spiType) {
    sim::ControllerModel m;
    m.SetSpiType(spiType);
    return AddEnclosure(drive, std::move(m));
  }
  // Creates the core and points the services at settings.ini in the rig's directory. The message
  // signal is connected only after installation, so `shown` holds messages from later calls only.
  void Install() {
    Create();
    // The path is kept so a test can check the settings store against it and can install a second
    // time with the same file.
    settingsPath = dir.filePath("settings.ini").toStdString();
    core->InstallFeatureServices(settingsPath);
    QObject::connect(core.get(), &Core::message,
                     [this](const QString& c, const QString& t, MessageKind k) {
                       shown.push_back({c.toStdString(), t.toStdString(), k});
                     });
  }
};

// The two enclosures carry different SPI bytes, so each trait can be matched to its enclosure by
// order: drive 2 gives traits[0] = 0x41 and drive 4 gives traits[1] = 0x5C.
TEST(CoreServices, EachServiceIsReachedOnceAndDiscoveryReadsTheSpiType) {
  ServiceRig rig;
  rig.Add(2, 0x41);
  rig.Add(4, 0x5C);
  rig.Install();
  rig.core->InstallFeatureServices(rig.settingsPath);  // a second call adds nothing
  ASSERT_NE(rig.core->firmware(), nullptr);
  ASSERT_NE(rig.core->smart(), nullptr);
  ASSERT_NE(rig.core->mail(), nullptr);
  // dynamic_cast yields null for any store that is not an INI store, and the assert then fails.
  auto* store = dynamic_cast<IniSettingsStore*>(rig.core->settingsStore());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->path(), rig.settingsPath);
  rig.Boot();
  ASSERT_EQ(rig.core->state.EnclosureCount, 2);
  EXPECT_EQ(rig.core->state.traits[0].spiTypeByte, 0x41);
  EXPECT_EQ(rig.core->state.traits[1].spiTypeByte, 0x5C);
  // Publication asked for thresholds and values; the SMART service served them.
  EXPECT_EQ(rig.core->state.pendingRequests & (kReqSmartThresholds | kReqSmartValues), 0);
  EXPECT_TRUE(rig.core->smart()->thresholdsComplete);
  // The countdown follows the core's SMART timer.
  const int before = rig.core->smart()->countdown;
  rig.core->FeatureTimerTick(FeatureTimer::SmartCountdown);
  EXPECT_EQ(rig.core->smart()->countdown, before - 1);
}

// A plain CoreRig with no Install has no services. firmware() stays null, and the trait keeps 0
// even though the model reports 0x41.
TEST(CoreServices, WithoutServicesDiscoveryLeavesTheSpiTypeAlone) {
  CoreRig rig;
  sim::ControllerModel m;
  m.SetSpiType(0x41);
  rig.AddEnclosure(2, std::move(m));
  rig.Boot();
  EXPECT_EQ(rig.core->firmware(), nullptr);
  EXPECT_EQ(rig.core->state.traits[0].spiTypeByte, 0);
}

TEST(CoreServices, UpgradeRunsInTheCoresBracketAndEndsWithItsSignal) {
  ServiceRig rig;
  auto emu = rig.Add(2, 0x41);
  rig.Install();
  rig.Boot();
  test::TempDir tmp;
  // The image is 0x6000 (24576) bytes. Loading it widens the message panel, records the file's
  // path and puts a line starting with "Chksum:" into the first panel.
  const auto image = test::MakeImage({.length = 0x6000});
  ASSERT_TRUE(rig.core->firmware()->LoadImage(tmp.Write("fw.bin", image)));
  EXPECT_TRUE(rig.core->ui.messagePanelWide);
  EXPECT_EQ(rig.core->ui.firmwarePath, tmp.File("fw.bin"));
  EXPECT_EQ(rig.core->ui.panels[0].rfind("Chksum:", 0), 0u);

  // While it runs: closing is refused, the selectors are disabled, the
  // progress panel shows the phases.
  std::vector<std::string> captions;
  bool closeRefused = false, selectorsDisabled = false;
  // The slot runs on every progress change, so it sees the panel during the upgrade. It records a
  // caption only when the caption changes, which gives one entry per phase. It tries RequestClose
  // once while the panel is visible. selectorsDisabled stays true once any call has seen the
  // selectors off.
  QObject::connect(rig.core.get(), &Core::progressChanged, [&] {
    const ProgressPanel& p = rig.core->ui.progress;
    if (p.visible && (captions.empty() || captions.back() != p.caption)) captions.push_back(p.caption);
    if (p.visible && !closeRefused) closeRefused = !rig.core->RequestClose();
    selectorsDisabled = selectorsDisabled || !rig.core->ui.selectorsEnabled;
  });
  EXPECT_EQ(rig.core->firmware()->UpgradeFirmware(), UpgradeOutcome::Succeeded);
  EXPECT_TRUE(closeRefused);
  EXPECT_TRUE(selectorsDisabled);
  // The first entry is empty because the panel is already visible before any phase caption is set.
  EXPECT_EQ(captions, (std::vector<std::string>{"", "Process 1 / 3", "Process 2 / 3", "Process 3 / 3"}));
  ASSERT_GE(rig.shown.size(), 2u);
  EXPECT_EQ(rig.shown.front().text, "Firmware is upgrading, please wait a moment.");
  EXPECT_EQ(rig.shown.back().caption, kUpgradeCaption);
  EXPECT_EQ(rig.shown.back().text, kUpgradeDoneText);
  EXPECT_EQ(rig.shown.back().kind, MessageKind::Warning);
  const auto flash = emu->Snapshot().flash;
  // Only the first image.size() bytes of the flash snapshot are compared with the image.
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  // Released on the way out.
  EXPECT_FALSE(rig.core->state.exclusiveBusy);
  EXPECT_EQ(rig.core->state.LockedEnclosure, kNoLock);
  EXPECT_TRUE(rig.core->ui.selectorsEnabled);
  EXPECT_FALSE(rig.core->ui.progress.visible);
  EXPECT_FALSE(rig.core->progressTimer->isActive());
  EXPECT_EQ(rig.core->ui.panels[4], "SPI Verify OK");
  // Once the bracket is released, closing is accepted again.
  EXPECT_TRUE(rig.core->RequestClose());
}

// With no image loaded, UpgradeFirmware returns NoImage and shows exactly one box captioned
// "Message". The busy flag and the selectors are still restored.
TEST(CoreServices, NoImageIsAnInformationBoxAndTheBracketIsReleased) {
  ServiceRig rig;
  rig.Add(2, 0x41);
  rig.Install();
  rig.Boot();
  EXPECT_EQ(rig.core->firmware()->UpgradeFirmware(), UpgradeOutcome::NoImage);
  ASSERT_EQ(rig.shown.size(), 1u);
  EXPECT_EQ(rig.shown[0].caption, "Message");
  EXPECT_EQ(rig.shown[0].text, kNoImageText);
  EXPECT_FALSE(rig.core->state.exclusiveBusy);
  EXPECT_TRUE(rig.core->ui.selectorsEnabled);
}

TEST(CoreServices, EventsBecomePendingMailsTheMailThreadIsAskedFor) {
  ServiceRig rig;
  {
    // The INI file is written before Install so the start-up check finds the key. The inner braces
    // close the stream, which flushes the file before Install reads it.
    std::ofstream ini(rig.dir.filePath("settings.ini").toStdString());
    ini << "[ZQ_ZAVI_ZAR]\nSMTP=127.0.0.1\n";
  }
  rig.Add(2, 0x41);
  rig.Install();
  auto* feature = rig.core->Service<MailFeature>();
  ASSERT_NE(feature, nullptr);
  // The key exists: the start-up check asked for a load.
  EXPECT_TRUE(feature->WorkerStepDue());
  // Running the step loads the settings and clears the due flag.
  feature->RunWorkerStep();
  EXPECT_TRUE(rig.core->mail()->settings.loaded);
  EXPECT_FALSE(feature->WorkerStepDue());
  rig.Boot();
  // Each event kind from 1 to 4 overwrites pendingKind, makes the worker step due again and adds
  // event lines.
  for (int kind = 1; kind <= 4; ++kind) {
    rig.core->SendEventMail(kind, 0, 1);
    EXPECT_EQ(rig.core->mail()->pendingKind, kind);
    EXPECT_TRUE(feature->WorkerStepDue());
    EXPECT_FALSE(rig.core->mail()->eventLines.empty());
  }
  // No recipients: the step drops the request.
  feature->RunWorkerStep();
  EXPECT_FALSE(feature->WorkerStepDue());
  // After the request is dropped, panel 2 still starts with "Email=".
  EXPECT_EQ(rig.core->ui.panels[2].rfind("Email=", 0), 0u);
}

}  // namespace
}  // namespace zz::testing
