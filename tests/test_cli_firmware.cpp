// `zavizar firmware check|upgrade|backup` as real processes on scenario
// enclosures: the saved flash equals the image after an upgrade, a flipped
// bit ends with "SPI Verify fail !!!", refusals and backups.
#include <gtest/gtest.h>

#include <csignal>

#include "firmware_fixture.h"
#include "program_rig.h"

using namespace zz;
using namespace zz::test;

namespace {

// Runs the zavizar firmware command as a child process through ProgramRig against a simulated
// enclosure described by a JSON scenario. It checks stdout, stderr, the exit code, and the flash
// contents the simulator saves. Bytes turns a fixture image into a QByteArray for rig.Write.
// FlashScenario builds one drive-1 enclosure with spiType 65 and an optional timeline of injected
// faults. Exit code 0 means success, 1 a refused or failed operation, and 2 a usage error.
QByteArray Bytes(const std::vector<uint8_t>& v) {
  return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

// The default empty timeline injects nothing; a caller passes a JSON array of timed faults.
QByteArray FlashScenario(const QByteArray& timeline = "[]") {
  return R"({"enclosures": [{"drive": 1, "spiType": 65}], "timeline": )" + timeline + "}";
}

}  // namespace

TEST(CliFirmware, UpgradeLeavesTheSavedFlashEqualToTheImage) {
  ProgramRig rig;
  const auto image = MakeImage({.length = 0x8000});
  const QString imagePath = rig.Write("fw.bin", Bytes(image));
  const QString scenario = rig.Write("flash.json", FlashScenario());
  const QString saved = rig.Path("saved");
  const QString backup = rig.Path("before.bin");
  // --simulate-save makes the simulator write each drive's flash into the saved folder as
  // flash-drive<N>.bin.
  const auto r = rig.Run({"firmware", "upgrade", imagePath, "--yes", "--backup", backup, "--simulate", scenario,
                          "--data-dir", rig.Folder("d"), "--simulate-save", saved});
  EXPECT_EQ(r.code, 0) << r.out.constData() << r.err.constData();
  const QByteArray out = r.out;
  EXPECT_TRUE(out.contains("Chksum:")) << out.constData();
  for (const char* text : {"SPI Erase OK", "SPI Program OK", "SPI Verify OK",
                           "Firmware Upgrade Message: Firmware Upgrade 3/3 completed!"})
    EXPECT_TRUE(out.contains(text)) << text << "\n" << out.constData();
  EXPECT_TRUE(r.err.contains("Process 2 / 3")) << r.err.constData();  // plain progress lines
  const std::vector<uint8_t> flash = ReadBytes((saved + "/flash-drive1.bin").toStdString());
  // The simulated flash may be longer than the 0x8000-byte image, so only its first image.size()
  // bytes are compared.
  ASSERT_GE(flash.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  // The backup holds the flash as it was: erased but for the type byte.
  const std::vector<uint8_t> before = ReadBytes(backup.toStdString());
  // Without --length the backup has kDefaultBackupLength bytes, and byte 0x95 holds 65, the
  // spiType set in FlashScenario.
  ASSERT_EQ(before.size(), kDefaultBackupLength);
  EXPECT_EQ(before[0x95], 65);
  EXPECT_EQ(before[0], 0xFF);
}

TEST(CliFirmware, AFlippedBitEndsWithVerifyFailAndExitOne) {
  ProgramRig rig;
  const QString imagePath = rig.Write("fw.bin", Bytes(MakeImage({.length = 0x4000})));
  // Flips bit 3 of flash byte 256 at time 0, so what is read back after programming differs from
  // the image.
  const QString scenario =
      rig.Write("flip.json", FlashScenario(R"([{"at": 0, "drive": 1, "flashFlip": {"address": 256, "bit": 3}}])"));
  const auto r = rig.Run({"firmware", "upgrade", imagePath, "--yes", "--simulate", scenario, "--data-dir",
                          rig.Folder("d")});
  // Exit 1 with no completion message: the upgrade stops at verify.
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.out.contains("SPI Verify fail !!!\n")) << r.out.constData();
  EXPECT_TRUE(r.out.contains("Message: SPI Verify fail !!!")) << r.out.constData();
  EXPECT_FALSE(r.out.contains("completed"));
}

TEST(CliFirmware, CheckRefusalsUnansweredQuestionAndBackupLengths) {
  ProgramRig rig;
  const QString scenario = rig.Write("flash.json", FlashScenario());
  const QString good = rig.Write("good.bin", Bytes(MakeImage({.length = 0x4000})));
  const QString wrongType = rig.Write("type.bin", Bytes(MakeImage({.length = 0x4000, .type = 0x42})));
  const QStringList sim{"--simulate", scenario, "--data-dir", rig.Folder("d")};

  auto check = rig.Run(QStringList{"firmware", "check", good} + sim);
  EXPECT_EQ(check.code, 0) << check.out.constData() << check.err.constData();
  EXPECT_TRUE(check.out.contains("\nChksum:")) << check.out.constData();
  // 0x200 bytes of 'x' are not an image, so check exits 1 and prints a message after a colon.
  const QString notAnImage = rig.Write("text.bin", QByteArray(0x200, 'x'));
  check = rig.Run(QStringList{"firmware", "check", notAnImage} + sim);
  EXPECT_EQ(check.code, 1);
  EXPECT_TRUE(check.out.contains(": ")) << check.out.constData();

  // The type check belongs to the upgrade: it refuses before any flash command.
  auto upgrade = rig.Run(QStringList{"firmware", "upgrade", wrongType, "--yes"} + sim);
  EXPECT_EQ(upgrade.code, 1);
  // The scenario's spiType 65 is 0x41; the message shows both types in hex, 41 beside the image's
  // 42.
  EXPECT_TRUE(upgrade.out.contains("Message: Incorrect Firmware Type! SPI = 41, BIN = 42")) << upgrade.out.constData();
  // Without --yes and without an answer nothing is changed.
  upgrade = rig.Run(QStringList{"firmware", "upgrade", good} + sim);
  EXPECT_EQ(upgrade.code, 1);
  EXPECT_TRUE(upgrade.err.contains("Nothing was changed.")) << upgrade.err.constData();
  EXPECT_FALSE(upgrade.out.contains("SPI Erase OK"));

  const QString backup = rig.Path("b.bin");
  // 8192 is two units of 4096 and is accepted; 1000 is not, and the command refuses before any
  // file is created.
  auto b = rig.Run(QStringList{"firmware", "backup", backup, "--length", "8192"} + sim);
  EXPECT_EQ(b.code, 0) << b.out.constData() << b.err.constData();
  EXPECT_EQ(QFileInfo(backup).size(), 8192);
  b = rig.Run(QStringList{"firmware", "backup", rig.Path("odd.bin"), "--length", "1000"} + sim);
  EXPECT_EQ(b.code, 1);
  EXPECT_TRUE(b.out.contains("multiple of 4096")) << b.out.constData();
  EXPECT_FALSE(QFileInfo::exists(rig.Path("odd.bin")));
  // The scenario holds a single enclosure, so enclosure 3 does not exist and the backup exits 1.
  b = rig.Run(QStringList{"firmware", "backup", backup, "--enclosure", "3"} + sim);
  EXPECT_EQ(b.code, 1);
  // Usage errors.
  EXPECT_EQ(rig.Run(QStringList{"firmware"} + sim).code, 2);
  EXPECT_EQ(rig.Run(QStringList{"firmware", "flash", good} + sim).code, 2);
  EXPECT_EQ(rig.Run(QStringList{"firmware", "check"} + sim).code, 2);
  EXPECT_EQ(rig.Run(QStringList{"firmware", "check", good, "--enclosure", "x"} + sim).code, 2);
}

TEST(CliFirmware, StopSignalsDuringTheUpgradeAreRefusedAndItFinishes) {
  ProgramRig rig;
  // A 0x80000-byte image keeps the upgrade busy long enough for both signals to arrive while it
  // runs.
  const auto image = MakeImage({.length = 0x80000});
  const QString imagePath = rig.Write("fw.bin", Bytes(image));
  const QString scenario = rig.Write("flash.json", FlashScenario());
  QProcess p;
  rig.Start(p, {"firmware", "upgrade", imagePath, "--yes", "--simulate", scenario, "--data-dir", rig.Folder("d"),
                "--simulate-save", rig.Path("saved")});
  ASSERT_TRUE(p.waitForStarted(5000));
  // Wait until the erase phase runs, then ask it to stop twice.
  QByteArray err;
  // Polls stderr for up to 200 × 100 ms = 20 s until the first of three phases is reported.
  for (int i = 0; i < 200 && !err.contains("Process 1 / 3"); ++i) {
    p.waitForReadyRead(100);
    err += p.readAllStandardError();
  }
  ASSERT_TRUE(err.contains("Process 1 / 3")) << err.constData();
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  // The signals arrive 300 ms apart, and each is answered with the wait message, hence the count
  // of two below.
  QThread::msleep(300);
  ::kill(static_cast<pid_t>(p.processId()), SIGINT);
  ASSERT_TRUE(p.waitForFinished(120000));
  const QByteArray out = p.readAllStandardOutput();
  // Despite both signals the process exits 0 and the saved flash equals the image.
  EXPECT_EQ(p.exitCode(), 0) << out.constData();
  EXPECT_EQ(out.count("Message: Firmware is upgrading, please wait a moment."), 2) << out.constData();
  EXPECT_TRUE(out.contains("SPI Verify OK"));
  const std::vector<uint8_t> flash = ReadBytes((rig.Path("saved") + "/flash-drive1.bin").toStdString());
  ASSERT_GE(flash.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}
