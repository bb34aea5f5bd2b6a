// An nbdkit plugin that serves a controller emulator as a disk: every data
// read and write of the export reaches the emulator sector by sector, in the
// order the client sent them (all requests are serialised).  A virtual
// machine that attaches the export as a USB disk therefore shows the
// emulated controller to its kernel's SCSI stack.
//
//   nbdkit --unix SOCKET ./zz_nbdkit_emulator.so [unplug-signal=FILE]
//
// The side channel (nbd_control.h) lets a program inside the machine arm
// faults and read back what the emulator saw.
#define NBDKIT_API_VERSION 2
#include <nbdkit-plugin.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "controller_emulator.h"
#include "nbd_control.h"

// Every request of every connection runs one at a time, so the emulator sees sectors in the
// client's order.
#define THREAD_MODEL NBDKIT_THREAD_MODEL_SERIALIZE_ALL_REQUESTS

namespace {

using zz::sim::ControllerEmulator;
using zz::sim::SimAnswer;

// Trace entries after the 400th are dropped until the next mark.
constexpr size_t kTraceLimit = 400;

// A single instance serves all connections; e.m guards its fields.
struct Export {
  std::mutex m;
  std::unique_ptr<ControllerEmulator> emulator;
  std::string unplugSignal;
  // Faults armed through the side channel.
  std::map<uint32_t, uint64_t> eio;       // LBA -> reads left to fail
  std::map<uint32_t, uint32_t> late;      // LBA -> delay of its next read (ms)
  // -1 means no unplug point is armed.
  int64_t unplugAt = -1;                  // LBA whose next read unplugs
  // Once set, it stays set, even after clear, so every later read is delayed.
  bool unplugging = false;
  // What the emulator saw.
  uint64_t reads = 0, writes = 0;
  std::vector<std::string> trace;
};

Export& State() {
  static Export e;
  return e;
}

// Produces lowercase hex without a prefix: 17 gives "11".
std::string Hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
  return b;
}

void Trace(Export& e, const std::string& entry) {
  if (e.trace.size() < kTraceLimit) e.trace.push_back(entry);
}

int Config(const char* key, const char* value) {
  if (std::strcmp(key, "unplug-signal") == 0) {
    State().unplugSignal = value;
    return 0;
  }
  nbdkit_error("unknown parameter '%s'", key);
  return -1;
}

// The emulator is created only after configuration, with a default ControllerModel.
int GetReady() {
  State().emulator = std::make_unique<ControllerEmulator>();
  return 0;
}

// Every connection gets the same Export as its handle.
void* Open(int /*readonly*/) { return &State(); }

// 2^31 sectors of 512 bytes, 1 TiB, so the control and report LBAs lie inside the export.
int64_t GetSize(void*) { return static_cast<int64_t>(zz::sim::kExportSectors * 512); }

int BlockSize(void*, uint32_t* minimum, uint32_t* preferred, uint32_t* maximum) {
  *minimum = 512;
  *preferred = 4096;
  *maximum = 0xFFFFFFFF;
  return 0;
}

// One side-channel command; false for one that is not understood.
bool Control(Export& e, const char* sector) {
  // The command ends at the first NUL in the sector, or at the sector's end, and then at the first
  // newline. Numbers are read as decimal and extra words are ignored, so "eio 17 3" fails the next
  // three reads of LBA 17.
  std::string text(sector, strnlen(sector, 512));
  if (auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
  std::istringstream in(text);
  std::string verb;
  in >> verb;
  unsigned long long a = 0, b = 0;
  if (verb == "mark") {
    e.trace.clear();
    return true;
  }
  if (verb == "clear") {
    e.eio.clear();
    e.late.clear();
    e.unplugAt = -1;
    return true;
  }
  // A count of 0 leaves an entry that never fails a read.
  if (verb == "eio" && (in >> a >> b)) {
    e.eio[static_cast<uint32_t>(a)] = b;
    return true;
  }
  if (verb == "late" && (in >> a >> b)) {
    e.late[static_cast<uint32_t>(a)] = static_cast<uint32_t>(b);
    return true;
  }
  if (verb == "unplug" && (in >> a)) {
    e.unplugAt = static_cast<int64_t>(a);
    return true;
  }
  return false;
}

// A mailbox entry {0x12, 0, 1, 0, 0} is written as 12:0,1,0,0; and trace entries are joined by
// commas.
std::string Report(Export& e) {
  std::string r = "executed=" + std::to_string(e.emulator->CommandsExecuted()) +
                  " rejected=" + std::to_string(e.emulator->SequencesRejected()) +
                  " reads=" + std::to_string(e.reads) + " writes=" + std::to_string(e.writes) +
                  "\nmailbox=";
  for (const auto& m : e.emulator->Snapshot().mailboxLog) {
    r += Hex(m[0]) + ":";
    for (int i = 1; i < 5; ++i) r += Hex(m[i]) + (i < 4 ? "," : ";");
  }
  r += "\ntrace=";
  for (size_t i = 0; i < e.trace.size(); ++i) r += (i ? "," : "") + e.trace[i];
  r += "\n";
  return r;
}

void SignalUnplug(const std::string& path) {
  if (path.empty()) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The emulator sees the read before an eio fault is applied, and any delay is slept after e.m is
// released.
int ReadOne(Export& e, uint32_t lba, uint8_t* out) {
  uint32_t delay = 0;
  bool fail = false;
  SimAnswer answer;
  {
    std::lock_guard lock(e.m);
    ++e.reads;
    Trace(e, Hex(lba));
    // The unplug signal is raised before the emulator sees the read, and the point is disarmed so
    // it fires once.
    if (e.unplugAt >= 0 && static_cast<uint32_t>(e.unplugAt) == lba) {
      e.unplugAt = -1;
      e.unplugging = true;
      SignalUnplug(e.unplugSignal);
    }
    answer = e.emulator->Read(lba, out);
    // Any answer other than Good, CHECK CONDITION included, reaches the client as EIO.
    if (auto it = e.eio.find(lba); it != e.eio.end() && it->second > 0) {
      --it->second;
      fail = true;
    }
    if (auto it = e.late.find(lba); it != e.late.end()) {
      delay = it->second;
      e.late.erase(it);
    }
    // After the unplug point every read takes at least 300 ms.
    if (e.unplugging) delay = std::max<uint32_t>(delay, 300);
  }
  if (delay) SleepMs(delay);
  if (fail || answer.kind != SimAnswer::Good) {
    nbdkit_set_error(EIO);
    return -1;
  }
  return 0;
}

int Pread(void* h, void* buf, uint32_t count, uint64_t offset, uint32_t /*flags*/) {
  Export& e = *static_cast<Export*>(h);
  // Only whole sectors on sector boundaries reach the emulator; anything else is refused with
  // EINVAL.
  if (offset % 512 || count % 512) {
    nbdkit_set_error(EINVAL);
    return -1;
  }
  auto* out = static_cast<uint8_t*>(buf);
  for (uint32_t i = 0; i < count / 512; ++i) {
    const uint64_t lba = offset / 512 + i;
    uint8_t* sector = out + size_t{i} * 512;
    // Each of the eight report sectors is cut from a freshly built report: kReportLba + 1 gets
    // bytes 512..1023, NUL-padded. These reads are neither counted nor traced.
    if (lba >= zz::sim::kReportLba && lba < zz::sim::kReportLba + zz::sim::kReportSectors) {
      std::string report;
      {
        std::lock_guard lock(e.m);
        report = Report(e);
      }
      std::memset(sector, 0, 512);
      const size_t from = static_cast<size_t>(lba - zz::sim::kReportLba) * 512;
      if (from < report.size()) std::memcpy(sector, report.data() + from, std::min<size_t>(512, report.size() - from));
      continue;
    }
    // A failing sector stops the request, but the emulator has already seen the sectors before it.
    if (ReadOne(e, static_cast<uint32_t>(lba), sector) != 0) return -1;
  }
  return 0;
}

int Pwrite(void* h, const void* buf, uint32_t count, uint64_t offset, uint32_t /*flags*/) {
  Export& e = *static_cast<Export*>(h);
  if (offset % 512 || count % 512) {
    nbdkit_set_error(EINVAL);
    return -1;
  }
  const auto* in = static_cast<const uint8_t*>(buf);
  for (uint32_t i = 0; i < count / 512; ++i) {
    const uint64_t lba = offset / 512 + i;
    const uint8_t* sector = in + size_t{i} * 512;
    // The lock is held through the emulator's Write, one sector at a time.
    std::lock_guard lock(e.m);
    // Control writes are not counted, traced or passed to the emulator, and a refused command
    // aborts the rest of the request.
    if (lba == zz::sim::kControlLba) {
      if (!Control(e, reinterpret_cast<const char*>(sector))) {
        nbdkit_set_error(EINVAL);
        return -1;
      }
      continue;
    }
    ++e.writes;
    Trace(e, "w" + Hex(lba));
    // A CHECK CONDITION answer fails the request with EIO even though the sector was written.
    if (e.emulator->Write(static_cast<uint32_t>(lba), sector).kind != SimAnswer::Good) {
      nbdkit_set_error(EIO);
      return -1;
    }
  }
  return 0;
}

// Writes go straight into the emulator, so there is nothing to flush.
int Flush(void*, uint32_t) { return 0; }
int CanFlush(void*) { return 1; }

nbdkit_plugin MakePlugin() {
  nbdkit_plugin p{};
  p.name = "zz-emulator";
  p.longname = "zavizar controller emulator";
  p.description = "Serves the simulated enclosure controller as a disk";
  p.config = Config;
  p.config_help = "unplug-signal=FILE  created when the side channel's unplug point is reached";
  p.get_ready = GetReady;
  p.open = Open;
  p.get_size = GetSize;
  p.block_size = BlockSize;
  p.pread = Pread;
  p.pwrite = Pwrite;
  p.can_flush = CanFlush;
  p.flush = Flush;
  return p;
}

nbdkit_plugin plugin = MakePlugin();

}  // namespace

NBDKIT_REGISTER_PLUGIN(plugin)
