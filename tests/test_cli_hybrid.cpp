// `zavizar hybrid schedule|scan|initialize` as real processes on scenario
// enclosures with the HyBrid variant turned on in the data folder's
// settings.ini: the mailbox sector each writes (read back from --trace-io),
// their messages and exit codes, the refusals and the usage errors.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <array>
#include <vector>

#include "program_rig.h"

using namespace zz::test;

namespace {

// Runs zavizar hybrid as a child process against a simulated mirror and reads, from the --trace-io
// log, each 512-byte sector written to drive 1 at LBA 20. HybridProgram owns a data folder whose
// settings.ini is kHybridSettings unless the variant is turned off. Hybrid puts the subcommand
// first, adds the simulate, data and trace flags, and runs with a 60 s limit. MailboxSectors then
// returns the sectors that run wrote. ExpectCommand checks the fixed first bytes and the checksum
// of each sector.
constexpr char kHybridSettings[] = "[ZQ_ZAVI_ZAR]\nHybridVariant=dword:00000001\n";

// A mirror of 2,000 sectors on drive 1; `extra` adds keys to the enclosure.
QByteArray SmallHybrid(const QByteArray& extra = "") {
  // extra is spliced in just before the enclosure's closing brace, so it must begin with a comma.
  return R"({"enclosures": [{"drive": 1, "capacity": 2000, "optionFlags": 1)" + extra + "}]}";
}

struct HybridProgram : ProgramRig {
  QString data;
  QString trace;

  // variant false leaves settings.ini unwritten, which the refusal tests rely on.
  explicit HybridProgram(bool variant = true) {
    data = Folder("d");
    trace = Path("trace.txt");
    if (variant) Write("d/settings.ini", kHybridSettings);
  }

  ProgramResult Hybrid(QStringList args, const QByteArray& scenario = SmallHybrid()) {
    // The old trace is removed first so MailboxSectors sees only this run's writes; if a run
    // writes no trace, the result is no sectors.
    QFile::remove(trace);
    const QString file = Write("scenario.json", scenario);
    args.prepend("hybrid");
    args << "--simulate" << file << "--data-dir" << data << "--trace-io" << trace;
    return Run(args, 60000);
  }

  // The sectors written to the mailbox (LBA 20), in order.
  std::vector<std::array<uint8_t, 512>> MailboxSectors() const {
    QFile f(trace);
    std::vector<std::array<uint8_t, 512>> out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    // 1024 hex digits are exactly 512 bytes; writes to other drives or LBAs and failed writes do
    // not match.
    static const QRegularExpression line(R"( WRITE drive=1 lba=20 ok data=([0-9a-f]{1024})$)");
    for (const QByteArray& l : f.readAll().split('\n')) {
      const auto m = line.match(QString::fromLatin1(l));
      if (!m.hasMatch()) continue;
      const QByteArray bytes = QByteArray::fromHex(m.captured(1).toLatin1());
      std::array<uint8_t, 512> s{};
      std::copy(bytes.begin(), bytes.end(), s.begin());
      out.push_back(s);
    }
    return out;
  }
};

// Bytes 0..6 as the command sets them, and the checksum over 7..509.
void ExpectCommand(const std::array<uint8_t, 512>& s, const std::array<uint8_t, 5>& bytes2to6,
                   const std::string& what) {
  EXPECT_EQ(s[0], '3') << what;
  EXPECT_EQ(s[1], 'X') << what;
  EXPECT_EQ((std::array<uint8_t, 5>{s[2], s[3], s[4], s[5], s[6]}), bytes2to6) << what;
  // The sum over bytes 7..509 keeps only its low 16 bits, low byte at 510 and high byte at 511; a
  // sector that is zero from byte 7 on gives 0 and 0.
  uint32_t sum = 0;
  for (int i = 7; i <= 509; ++i) sum += s[static_cast<size_t>(i)];
  EXPECT_EQ(s[510], static_cast<uint8_t>(sum)) << what;
  EXPECT_EQ(s[511], static_cast<uint8_t>(sum >> 8)) << what;
}

}  // namespace

TEST(CliHybrid, EachCommandWritesItsMailboxSector) {
  struct Case {
    QStringList args;
    QByteArray scenario;
    std::array<uint8_t, 5> bytes;
    bool range;  // bytes 7..18 carry the scan's LBAs 0 .. 1,999
    const char* said;
  };
  // The enclosure reports member 2 scanning at 10 percent, which scan --stop must pick up.
  const QByteArray scanning = SmallHybrid(R"(, "progress": {"member": 2, "scan": true, "percent": 10})");
  // For schedule, byte 5 is 1 and byte 6 is the period in minutes, and both are 0 for off; for
  // scan, byte 4 is the member minus one and byte 3 is 1 only for --stop.
  for (const Case& c : {Case{{"schedule", "--period", "30"}, SmallHybrid(), {0x20, 0, 0, 1, 30}, false,
                             "Backup period: 30 min\n"},
                        Case{{"schedule", "--period", "180"}, SmallHybrid(), {0x20, 0, 0, 1, 180}, false,
                             "Backup period: 180 min\n"},
                        Case{{"schedule", "--period", "off"}, SmallHybrid(), {0x20, 0, 0, 0, 0}, false,
                             "Schedule Backup Disable\n"},
                        Case{{"scan", "--member", "1"}, SmallHybrid(), {0x24, 0, 0, 0, 0}, true,
                             "HDD1 scan started\n"},
                        Case{{"scan", "--member", "2"}, SmallHybrid(), {0x24, 0, 1, 0, 0}, true,
                             "HDD2 scan started\n"},
                        // Stops the scan the enclosure reports (HDD2 here).
                        Case{{"scan", "--stop"}, scanning, {0x24, 1, 1, 0, 0}, true, "Media scan stop sent\n"}}) {
    HybridProgram rig;
    const std::string what = c.args.join(' ').toStdString();
    const auto r = rig.Hybrid(c.args, c.scenario);
    EXPECT_EQ(r.code, 0) << what << "\n" << r.out.constData() << r.err.constData();
    EXPECT_TRUE(r.out.contains(c.said)) << what << "\n" << r.out.constData();
    const auto sectors = rig.MailboxSectors();
    ASSERT_EQ(sectors.size(), 1u) << what;
    ExpectCommand(sectors[0], c.bytes, what);
    if (c.range) {
      // Offsets 7..12 hold start 0, and the end 1999 = 0x07CF follows low byte first from offset
      // 13, with zeros after it.
      EXPECT_EQ(std::vector<uint8_t>(sectors[0].begin() + 7, sectors[0].begin() + 19),
                (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xCF, 0x07, 0, 0, 0, 0}))
          << what;
    }
  }
}

TEST(CliHybrid, InitializeRunsItsEightStepsOnlyWithYes) {
  HybridProgram rig;
  auto r = rig.Hybrid({"initialize"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.contains("--yes")) << r.err.constData();
  EXPECT_TRUE(r.out.isEmpty()) << r.out.constData();
  EXPECT_TRUE(rig.MailboxSectors().empty()) << "nothing is sent without --yes";

  r = rig.Hybrid({"initialize", "--yes"});
  EXPECT_EQ(r.code, 0) << r.out.constData() << r.err.constData();
  // The eight progress lines come first on stdout, and the completion message asks for a power
  // cycle.
  EXPECT_TRUE(r.out.startsWith("Process 1 / 8\nProcess 2 / 8\nProcess 3 / 8\nProcess 4 / 8\n"
                               "Process 5 / 8\nProcess 6 / 8\nProcess 7 / 8\nProcess 8 / 8\n"))
      << r.out.constData();
  EXPECT_TRUE(r.out.contains("Auto Partition Message: Auto Partition 8/8 completed!\n"
                             "\nPlease power off this device or the system,"
                             "\nand power on it to start data synchronize!\n"))
      << r.out.constData();
  const auto sectors = rig.MailboxSectors();
  // Eight progress lines but only seven mailbox writes are expected, compared in the order they
  // were written.
  const std::vector<std::array<uint8_t, 5>> steps = {{0x22, 2, 0, 0, 0},    {0x22, 1, 0, 0, 0},
                                                     {0x22, 4, 0x00, 0, 0}, {0x22, 4, 0x10, 0, 0},
                                                     {0x22, 4, 0x20, 0, 0}, {0x22, 4, 0x30, 0, 0},
                                                     {0x22, 3, 0x01, 0, 0}};
  ASSERT_EQ(sectors.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) ExpectCommand(sectors[i], steps[i], "step " + std::to_string(i + 1));
}

TEST(CliHybrid, RefusalsSayWhyAndSendNothing) {
  struct Case {
    bool variant;
    QStringList args;
    QByteArray scenario;
    const char* out;
    const char* err;
  };
  // An empty enclosure list simulates a bus with no device.
  const QByteArray none = R"({"enclosures": []})";
  for (const Case& c :
       {Case{false, {"schedule", "--period", "30"}, SmallHybrid(), "", "HybridVariant=dword:00000001"},
        Case{false, {"initialize", "--yes"}, SmallHybrid(), "", "HybridVariant=dword:00000001"},
        Case{true, {"schedule", "--period", "30"}, none, "Device not found!!!\nMessage: No Device found !\n", ""},
        Case{true, {"scan", "--member", "1"}, none, "Message: No Device found !\n", ""},
        Case{true, {"initialize", "--yes"}, none, "Auto Partition Message: Device not found!!!\n", ""},
        // Nothing to scan: the range would wrap round to the whole disk.
        Case{true, {"scan", "--member", "1"}, R"({"enclosures": [{"drive": 1, "capacity": 0}]})",
             "Array capacity unknown, scan not started\n", ""}}) {
    // Every refusal exits 1 and writes no mailbox sector; with the variant off, stderr names the
    // settings line that turns it on.
    HybridProgram rig(c.variant);
    const std::string what = c.args.join(' ').toStdString();
    const auto r = rig.Hybrid(c.args, c.scenario);
    EXPECT_EQ(r.code, 1) << what << "\n" << r.out.constData() << r.err.constData();
    EXPECT_TRUE(r.out.contains(c.out)) << what << "\n" << r.out.constData();
    EXPECT_TRUE(r.err.contains(c.err)) << what << "\n" << r.err.constData();
    EXPECT_TRUE(rig.MailboxSectors().empty()) << what;
  }
}

TEST(CliHybrid, UsageErrorsAndHelp) {
  HybridProgram rig;
  // Covered: no subcommand, an unknown one, a flag without one, a missing period or one of 45
  // where 30 and 180 pass, a stray argument, another subcommand's option, member 3, and --stop
  // with --member.
  for (const QStringList& args :
       {QStringList{}, QStringList{"frobnicate"}, QStringList{"--period", "30"}, QStringList{"schedule"},
        QStringList{"schedule", "--period"}, QStringList{"schedule", "--period", "45"},
        QStringList{"schedule", "--period", "30", "extra"}, QStringList{"schedule", "--period", "30", "--member", "1"},
        QStringList{"scan"}, QStringList{"scan", "--member", "3"}, QStringList{"scan", "--member", "1", "--stop"},
        QStringList{"initialize", "--force"}}) {
    const auto r = rig.Hybrid(args);
    EXPECT_EQ(r.code, 2) << args.join(' ').toStdString() << "\n" << r.err.constData();
    EXPECT_TRUE(r.err.startsWith("zavizar hybrid: ")) << r.err.constData();
    EXPECT_TRUE(rig.MailboxSectors().empty());
  }
  // Help runs without the simulation flags and exits 0.
  const auto help = rig.Run({"hybrid", "--help"});
  EXPECT_EQ(help.code, 0);
  for (const char* line : {"zavizar hybrid schedule --period MINUTES|off", "zavizar hybrid scan --member 1|2",
                           "zavizar hybrid scan --stop", "zavizar hybrid initialize --yes"})
    EXPECT_TRUE(help.out.contains(line)) << line;
  // The top-level help lists the hybrid subcommands too.
  EXPECT_TRUE(rig.Run({"--help"}).out.contains("hybrid schedule|scan|initialize"));
}
