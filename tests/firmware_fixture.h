// Shared pieces of the firmware tests: a host that records what the window
// would show, firmware images made to order, and an enclosure on the
// simulated bus with the device state discovery would have published.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controller_emulator.h"
#include "device/clock.h"
#include "device/enclosure.h"
#include "device/knock.h"
#include "firmware/host.h"
#include "firmware/image.h"
#include "firmware/spi_flash.h"
#include "firmware/upgrade.h"
#include "sim_bus.h"

namespace zz::test {

// One recorded message box. The defaulted == lets tests compare the boxes vector with EXPECT_EQ,
// and the << below prints a failing one.
struct Box {
  std::string caption, text;
  BoxIcon icon;
  bool operator==(const Box&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << "[" << b.caption << "] " << b.text << " (icon " << static_cast<int>(b.icon) << ")";
}

// A FirmwareHost that stores each call instead of drawing, so tests read panels, boxes, progress
// and pump counts afterwards. Given a DeviceState, it also mirrors the exclusive bracket into that
// state.
class RecordingHost : public FirmwareHost {
 public:
  explicit RecordingHost(DeviceState* state = nullptr) : state_(state) {}

  void SetPanel(int panel, const std::string& text) override {
    // Only panels 0 to 4 are accepted; a failed ASSERT returns from this function before the text
    // is stored.
    ASSERT_GE(panel, 0);
    ASSERT_LT(panel, 5);
    panels[static_cast<size_t>(panel)] = text;
    // Panel 4 texts are also appended to messages, so every one is kept in order even after the
    // panel is overwritten.
    if (panel == 4) messages.push_back(text);
  }
  void WidenMessagePanel() override { ++widened; }
  void SetPathText(const std::string& path) override { pathBox = path; }
  void MessageBox(const std::string& caption, const std::string& text, BoxIcon icon) override {
    boxes.push_back({caption, text, icon});
  }
  void ProcessMessages() override {
    ++pumps;
    // onPump lets a test act in the middle of a long operation, at each point where the service
    // yields.
    if (onPump) onPump();
  }
  // Begin sets exclusiveBusy and disables the selectors; End clears the lock and the flag and
  // enables them again, which ExpectReleased checks.
  void BeginExclusiveOperation() override {
    ++begins;
    if (state_) state_->exclusiveBusy = true;
    selectorsEnabled = false;
  }
  void EndExclusiveOperation() override {
    ++ends;
    if (state_) {
      state_->LockedEnclosure = kNoLock;
      state_->exclusiveBusy = false;
    }
    selectorsEnabled = true;
  }
  void ShowProgress(const std::string& label, unsigned maximum) override {
    progressLabel = label;
    progressMaximum = maximum;
    progressShown = true;
  }
  void SetProgressPhase(int phase, const std::string& caption) override {
    phases.push_back(phase);
    captions.push_back(caption);
  }
  void SetProgressPosition(unsigned position) override { positions.push_back(position); }
  void HideProgress() override { progressShown = false; ++hides; }

  bool SawMessage(const std::string& text) const {
    return std::find(messages.begin(), messages.end(), text) != messages.end();
  }

  std::array<std::string, 5> panels{};
  std::vector<std::string> messages;  // every panel-4 text, in order
  std::vector<Box> boxes;
  std::string pathBox, progressLabel;
  std::vector<int> phases;
  std::vector<std::string> captions;
  std::vector<unsigned> positions;
  unsigned progressMaximum = 0;
  bool progressShown = false, selectorsEnabled = true;
  int widened = 0, pumps = 0, begins = 0, ends = 0, hides = 0;
  std::function<void()> onPump;

 private:
  DeviceState* state_;
};

struct ImageSpec {
  size_t length = 0x80000;
  uint8_t type = 0x41;
  uint32_t revision = 0x13122601;
  uint8_t product0 = 0x27, product1 = 0x70;
};

// A well-formed image; the body is a pattern that differs from block to
// block and never is all 0xFF.
inline std::vector<uint8_t> MakeImage(const ImageSpec& s = {}) {
  std::vector<uint8_t> b(s.length);
  // For example, byte 0 is 3, byte 1 is 10, and byte 128 is (896 + 1 + 3) & 0xFF = 132, so each
  // 128-byte block is shifted by one against the one before.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>((i * 7 + i / 128 + 3) & 0xFF);
  // Writes are clipped at the end of the buffer, so a short ImageSpec::length yields a truncated
  // header rather than writing past it.
  auto put = [&](size_t at, const uint8_t* p, size_t n) {
    for (size_t k = 0; k < n && at + k < b.size(); ++k) b[at + k] = p[k];
  };
  put(kImageSignatureOffset, reinterpret_cast<const uint8_t*>("VEZA"), 4);
  put(kImageGuidOffset, kImageGuid.data(), kImageGuid.size());
  const uint8_t type[1] = {s.type};
  put(kImageTypeOffset, type, 1);
  // The revision is stored most significant byte first: 0x13122601 becomes 13 12 26 01.
  const uint8_t rev[4] = {uint8_t(s.revision >> 24), uint8_t(s.revision >> 16), uint8_t(s.revision >> 8),
                          uint8_t(s.revision)};
  put(kImageRevisionOffset, rev, 4);
  const uint8_t product[2] = {s.product0, s.product1};
  put(kImageProductOffset, product, 2);
  return b;
}

// A folder of its own under the system's temp folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zz_fw_XXXXXX").string();
    // mkdtemp replaces the X's in place. On failure path_ stays empty and File returns the bare
    // name.
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string p = File(name);
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as bytes; a file that cannot be opened yields an empty vector.
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One RAID enclosure on drive 2 at list position 0, as discovery publishes it.
struct FlashRig {
  static constexpr uint8_t kDrive = 2;
  sim::SimBus bus;
  ManualClock clock;
  std::shared_ptr<sim::ControllerEmulator> emu;
  KnockChannel channel{bus, clock};
  DeviceState state;
  // These are declared after state and channel because members are built in declaration order and
  // the host and service take references to them.
  RecordingHost host{&state};
  FirmwareService service{bus, channel, state, clock, host};

  explicit FlashRig(uint8_t spiType = 0x41, ChipKind kind = ChipKind::RaidController) {
    sim::ControllerModel m;
    m.SetSpiType(spiType);
    emu = std::make_shared<sim::ControllerEmulator>(std::move(m));
    bus.Plug(kDrive, emu, false);
    channel.SetTargetDrive([this] { return state.TargetDrive(); });
    // The state is set as discovery would leave it: no pass running, list entry 0 is drive 2 with
    // the identified bit, one enclosure, and traits matching the flash chip.
    state.probing = 0;
    state.detecting = 0;
    state.entries[0] = kDrive | kIdentifiedBit;
    state.EnclosureCount = 1;
    state.traits[0].spiTypeByte = spiType;
    state.traits[0].chipKind = kind;
  }
  std::vector<uint8_t> Flash() { return emu->Snapshot().flash; }
  // Loads `image` through the service from a file in `dir`.
  bool Load(const TempDir& dir, const std::vector<uint8_t>& image, const std::string& name = "fw.bin") {
    const bool kept = service.LoadImage(dir.Write(name, image));
    // Load's own messages are cleared so that SawMessage afterwards sees only the upgrade's.
    host.messages.clear();  // what follows is the upgrade's
    return kept;
  }
  // Checks that everything the exclusive bracket took is given back: the flags, the selectors,
  // balanced begin and end counts, hidden progress and no open bus handles.
  void ExpectReleased() {
    EXPECT_FALSE(state.exclusiveBusy);
    EXPECT_EQ(state.LockedEnclosure, kNoLock);
    EXPECT_TRUE(host.selectorsEnabled);
    EXPECT_EQ(host.begins, host.ends);
    EXPECT_FALSE(host.progressShown);
    EXPECT_EQ(bus.OpenHandles(), 0);
  }
};

}  // namespace zz::test
