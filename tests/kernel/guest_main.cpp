// The test program of the kernel-stack test.  It runs as the only program of
// a virtual machine whose USB disk (/dev/sda) is the controller emulator
// served over NBD (sim/nbdkit_plugin.cpp), and drives the real SG_IO backend
// and the real channel code against it.  Every step runs a second time on
// the simulated bus with an in-process emulator of the same model; the two
// must agree, and both must show the values the model holds.
//
// Results go to standard output (the serial console), one line a check, and
// a last line "ZZ-KERNEL-RESULT: PASS" or "ZZ-KERNEL-RESULT: FAIL".
//
//   zz_kernel_guest            all checks against /dev/sda
//   zz_kernel_guest --sim      the simulated half alone (runs on any host)
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "controller_emulator.h"
#include "device/clock.h"
#include "device/discovery.h"
#include "device/enclosure.h"
#include "device/knock.h"
#include "device/mailbox.h"
#include "device/records.h"
#include "device/sg_transport.h"
#include "nbd_control.h"
#include "sim_bus.h"

namespace {

using namespace zz;

int passed = 0, failed = 0;

void Check(bool ok, const std::string& name, const std::string& detail = {}) {
  (ok ? passed : failed)++;
  std::printf("%s %s%s%s\n", ok ? "PASS" : "FAIL", name.c_str(), detail.empty() ? "" : ": ",
              detail.c_str());
  std::fflush(stdout);
}

std::string Hex(unsigned v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

// One way of reaching the controller: the kernel's SCSI stack or the
// simulated bus.
struct Rig {
  Transport& transport;
  SystemClock& clock;
  DeviceState state;
  KnockChannel channel;
  Mailbox mailbox;
  Rig(Transport& t, SystemClock& c) : transport(t), clock(c), channel(t, c), mailbox(t) {
    channel.SetTargetDrive([this] { return state.TargetDrive(); });
  }
};

// The side channel of the NBD export.
struct ExportControl {
  Transport& t;
  bool Send(const std::string& command) {
    ScopedDrive d(t, 0, OpenMode::ReadWrite);
    uint8_t sector[512] = {};
    std::snprintf(reinterpret_cast<char*>(sector), sizeof sector, "%s\n", command.c_str());
    return d.ok() && WriteSectors(t, d.get(), static_cast<int32_t>(sim::kControlLba), 1, sector);
  }
  std::string Report() {
    ScopedDrive d(t, 0);
    std::vector<uint8_t> buf(sim::kReportSectors * 512, 0);
    if (!d.ok() || !ReadSectors(t, d.get(), static_cast<int32_t>(sim::kReportLba),
                                static_cast<uint8_t>(sim::kReportSectors), buf.data()))
      return {};
    return std::string(reinterpret_cast<const char*>(buf.data()), strnlen(reinterpret_cast<const char*>(buf.data()), buf.size()));
  }
  static std::string Field(const std::string& report, const std::string& key) {
    const auto at = report.find(key + "=");
    if (at == std::string::npos) return {};
    const auto from = at + key.size() + 1;
    return report.substr(from, report.find_first_of(" \n", from) - from);
  }
  static std::vector<uint32_t> Trace(const std::string& report) {
    std::vector<uint32_t> lbas;
    std::istringstream in(Field(report, "trace"));
    std::string item;
    while (std::getline(in, item, ','))
      if (!item.empty() && item[0] != 'w') lbas.push_back(static_cast<uint32_t>(std::stoul(item, nullptr, 16)));
    return lbas;
  }
};

// The reads of one knock command up to its first reply poll.
std::vector<uint32_t> KnockPart(const std::vector<uint32_t>& reads) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < reads.size(); ++i) {
    if (reads[i] == static_cast<uint32_t>(kReplyLba)) {
      if (!out.empty() && out.back() == static_cast<uint32_t>(kSeparatorLba)) out.pop_back();
      break;
    }
    out.push_back(reads[i]);
  }
  return out;
}

std::vector<uint32_t> SimReads(sim::SimBus& bus) {
  std::vector<uint32_t> lbas;
  for (const auto& s : bus.Sent())
    if (s.command.cdb[0] == 0x28) lbas.push_back(static_cast<uint32_t>(GetBe(s.command.cdb.data() + 2, 4)));
  return lbas;
}

// Where two records first differ, for the console.
std::string FirstDifference(const std::array<uint8_t, 512>& a, const std::array<uint8_t, 512>& b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return "byte " + std::to_string(i) + ": " + Hex(a[i]) + " vs " + Hex(b[i]);
  return "equal";
}

bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

ProbeContext Context(Rig& r) { return {r.transport, r.channel, r.clock, r.state, {}, {}, {}}; }

int Run(bool kernelToo) {
  SystemClock clock;
  auto bus = std::make_unique<sim::SimBus>();
  auto emulator = std::make_shared<sim::ControllerEmulator>();
  bus->Plug(0, emulator, false);
  Rig simRig(*bus, clock);

  SgTransport sg(clock);
  PassThroughOutcome last;
  ScsiCommand lastCommand;
  sg.SetOutcomeObserver([&](const ScsiCommand& c, const PassThroughOutcome& o) {
    lastCommand = c;
    last = o;
  });
  Rig kernel(sg, clock);
  ExportControl control{sg};
  auto describe = [&] {
    return "ioctl " + std::to_string(last.ioctlResult) + " status " + Hex(last.status) + " host " +
           Hex(last.hostStatus) + " driver " + Hex(last.driverStatus) + " sense " +
           std::to_string(last.senseLength);
  };
  std::vector<Rig*> rigs = {&simRig};
  if (kernelToo) rigs.push_back(&kernel);
  const char* names[] = {"sim", "kernel"};

  // 1. Discovery: Identify, QueryControllerInfo, QueryStatus at discovery.
  DetectionResult found[2];
  for (size_t i = 0; i < rigs.size(); ++i) {
    ProbeContext ctx = Context(*rigs[i]);
    const int n = RunDetectionPass(ctx, found[i]);
    Check(n == 1 && found[i].found[0] == (0u | kIdentifiedBit), std::string("discovery.") + names[i],
          std::to_string(n) + " enclosure(s), entry " + Hex(found[i].found[0]));
    const ControllerInfo& info = found[i].info[0];
    const EnclosureStatus& st = found[i].status[0];
    Check(ModelText(info.modelName()) == "Dual Bay RAID" && st.temperature() == 38 &&
              st.fanRpm() == 2100,
          std::string("discovery.record.") + names[i],
          "model '" + ModelText(info.modelName()) + "' fw " + FirmwareRevisionText(info) + " " +
              std::to_string(st.temperature()) + " C " + std::to_string(st.fanRpm()) + " rpm");
  }
  if (kernelToo)
    // (The status records differ by design: the simulated bus's controller
    // fills the reply's extension area and only there is it trusted; step 2
    // compares them decoded alike.)
    Check(found[0].info[0] == found[1].info[0] &&
              found[0].traits[0].chipKind == found[1].traits[0].chipKind &&
              found[0].traits[0].hasEnvSensors == found[1].traits[0].hasEnvSensors,
          "discovery.same-as-sim",
          "info " + FirstDifference(found[0].info[0].bytes, found[1].info[0].bytes));
  for (Rig* r : rigs) {  // later commands address drive 0 as the published table does
    r->state.probing = 0;
    r->state.entries[0] = 0 | kIdentifiedBit;
    r->state.TargetEnclosure = 0;
  }

  // 2. QueryStatus decoded into the record (without the extension area on
  //    both, so the records compare).
  EnclosureStatus status[2];
  for (size_t i = 0; i < rigs.size(); ++i) {
    std::array<uint8_t, 512> reply{};
    const uint8_t rc = rigs[i]->channel.QueryStatus(reply.data());
    if (rc == kKnockOk)
      DecodeStatusReply(reply.data(), status[i], found[i].info[0], 0, false, false);
    const std::string serial = SerialText(status[i].memberSerial(0));
    Check(rc == kKnockOk && status[i].hdd1State() == 0 && status[i].hdd2State() == 0 &&
              serial.find("SIM0000000") != std::string::npos &&
              ModelText(status[i].memberModel(1)).find("SIM DISK") != std::string::npos,
          std::string("status.") + names[i],
          "rc " + Hex(rc) + " mode " + std::to_string(status[i].arrayMode()) + " serial '" + serial +
              "' flags " + Hex(status[i].memberFlags()));
  }
  if (kernelToo)
    Check(status[0].bytes == status[1].bytes, "status.same-as-sim",
          FirstDifference(status[0].bytes, status[1].bytes));

  // 3. A mailbox write seen by the emulator.
  for (size_t i = 0; i < rigs.size(); ++i) {
    const auto result = rigs[i]->mailbox.ScheduleBackup(0, true, 30);
    std::string log;
    if (i == 0) {
      for (const auto& m : emulator->Snapshot().mailboxLog) log += Hex(m[0]) + ";";
    } else {
      log = ExportControl::Field(control.Report(), "mailbox");
    }
    Check(result == Mailbox::Result::Ok &&
              (i == 0 ? log == "0x20;" : log.rfind("20:", 0) == 0 && log.find(';') + 1 == log.size()),
          std::string("mailbox.") + names[i], "emulator took '" + log + "'");
  }

  // 4. SPI flash: erase, write three blocks, read them and the header back.
  std::array<uint8_t, 128> blocks[3];
  for (int b = 0; b < 3; ++b)
    for (size_t k = 0; k < 128; ++k) blocks[b][k] = static_cast<uint8_t>(b * 37 + k * 5 + (k / 3));
  std::array<uint8_t, 128> header[2];
  for (size_t i = 0; i < rigs.size(); ++i) {
    Rig& r = *rigs[i];
    ScopedDrive d(r.transport, 0);
    bool ok = d.ok() && r.channel.EraseSpiBlock(d.get(), 0x10000) == kKnockOk;
    for (int b = 0; ok && b < 3; ++b) ok = r.channel.WriteSpiBlock(d.get(), 0x10000 + b * 128, blocks[b].data()) == kKnockOk;
    int same = 0;
    for (int b = 0; ok && b < 3; ++b) {
      std::array<uint8_t, 128> back{};
      ok = r.channel.ReadSpiBlock(d.get(), 0x10000 + b * 128, back.data()) == kKnockOk;
      same += ok && back == blocks[b];
    }
    ok = ok && r.channel.ReadSpiBlock(d.get(), 0, header[i].data()) == kKnockOk;
    Check(ok && same == 3, std::string("spi.") + names[i], std::to_string(same) + " of 3 blocks read back");
  }
  if (kernelToo) Check(header[0] == header[1], "spi.header-same-as-sim");

  // 5. Every knock read reaches the emulator in order, with the separator
  //    read between two equal LBAs.
  if (kernelToo) {
    std::array<uint8_t, 128> repeats;
    repeats.fill(0x00);  // programming zeros: equal payload bytes side by side
    bus->ClearCounters();
    control.Send("mark");
    const std::string before = ExportControl::Field(control.Report(), "executed");
    {
      ScopedDrive d(sg, 0);
      ScopedDrive s(*bus, 0);
      Check(simRig.channel.WriteSpiBlock(s.get(), 0x10180, repeats.data()) == kKnockOk &&
                kernel.channel.WriteSpiBlock(d.get(), 0x10180, repeats.data()) == kKnockOk,
            "separator.command");
    }
    const std::string report = control.Report();
    const auto seen = KnockPart(ExportControl::Trace(report));
    const auto sent = KnockPart(SimReads(*bus));
    int separated = 0;
    bool adjacentEqual = false;
    for (size_t k = 2; k < seen.size(); ++k) {
      separated += seen[k] == seen[k - 2] && seen[k - 1] == static_cast<uint32_t>(kSeparatorLba) &&
                   seen[k] != static_cast<uint32_t>(kSeparatorLba);
      adjacentEqual |= seen[k] == seen[k - 1];
    }
    Check(seen == sent && seen.size() > 144 && separated > 0 && !adjacentEqual &&
              std::stoul("0" + ExportControl::Field(report, "executed")) ==
                  std::stoul("0" + before) + 1,
          "separator.order",
          std::to_string(seen.size()) + " knock reads in order, " + std::to_string(separated) +
              " separated repeats, executed " + before + " -> " + ExportControl::Field(report, "executed"));
  }

  if (!kernelToo) {
    std::printf("ZZ-KERNEL-RESULT: %s %d/%d\n", failed ? "FAIL" : "PASS", passed, passed + failed);
    return failed ? 1 : 0;
  }

  // 6. A read the export fails with EIO: CHECK CONDITION, done, zero-filled,
  //    and never a valid reply.
  {
    ScopedDrive d(sg, 0);
    uint8_t before[512], buf[512];
    std::memset(before, 0xA5, sizeof before);
    std::memset(buf, 0xA5, sizeof buf);
    const bool goodRead = d.ok() && ReadSectors(sg, d.get(), kReplyLba, 1, before);
    control.Send("eio 17 1");
    const bool done = ReadSectors(sg, d.get(), kReplyLba, 1, buf);
    Check(goodRead && ValidIdentity(before) && done && last.status == kScsiCheckCondition &&
              AllZero(buf, sizeof buf) && !ValidIdentity(buf),
          "eio.read", describe() + (AllZero(buf, sizeof buf) ? ", buffer zero-filled" : ", buffer not zeroed"));
  }
  control.Send("eio 17 1000000");
  {
    std::array<uint8_t, 512> reply{};
    const uint8_t rc = kernel.channel.Identify(reply.data());
    Check(rc != kKnockOk && !ValidIdentity(kernel.channel.ReplyBuffer().data()), "eio.command",
          "Identify " + Hex(rc) + ", last " + describe());
  }
  control.Send("clear");
  {
    std::array<uint8_t, 512> reply{};
    const uint8_t rc = kernel.channel.QueryStatus(reply.data());
    Check(rc == kKnockOk, "eio.recovered", "QueryStatus " + Hex(rc));
  }

  // 7. A reply read answered later than the (shortened) time-out.  The
  //    kernel raises an SG_IO time-out on a block device to at least 7 s,
  //    so the answer comes after 9 s.
  {
    control.Send("late 17 9000");
    sg.SetTimeoutOverrideMs(1000);
    std::array<uint8_t, 512> reply{};
    int failures = 0;
    std::string failure;
    sg.SetOutcomeObserver([&](const ScsiCommand& c, const PassThroughOutcome& o) {
      lastCommand = c;
      last = o;
      if (!PassThroughDone(o) && !failures++) failure = describe();
    });
    const uint64_t t0 = clock.NowMs();
    const uint8_t rc = kernel.channel.QueryStatus(reply.data());
    const uint64_t took = clock.NowMs() - t0;
    const std::string outcome = failures ? failure : describe();
    sg.SetTimeoutOverrideMs(0);
    // The failed read ends the command at once; a backend that took the
    // timed-out read for done would poll on and end in a wait time-out.
    Check(rc == kKnockReplyReadFailed, "late.command", "QueryStatus " + Hex(rc) + " after " + std::to_string(took) + " ms, " +
                                 std::to_string(failures) + " failed read(s), " + outcome);
    control.Send("clear");
    const uint8_t again = kernel.channel.QueryStatus(reply.data());
    Check(again == kKnockOk, "late.recovered", "QueryStatus " + Hex(again));
  }

  // 8. The USB device removed in the middle of a knock sequence: the export
  //    asks the host to remove it when the command byte's LBA arrives.
  {
    control.Send("mark");
    control.Send("unplug " + std::to_string(0x200 + kOpControllerInfo));
    std::array<uint8_t, 512> reply{};
    const uint8_t rc = kernel.channel.QueryControllerInfo(reply.data());
    Check(rc != kKnockOk, "unplug.command", "QueryControllerInfo " + Hex(rc) + ", last " + describe());
  }

  std::printf("ZZ-KERNEL-RESULT: %s %d/%d\n", failed ? "FAIL" : "PASS", passed, passed + failed);
  std::fflush(stdout);
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool simOnly = argc > 1 && std::strcmp(argv[1], "--sim") == 0;
  return Run(!simOnly);
}
