/*
 * Implements the firmware upgrade, the flash backup and the helpers they use: image-derived sizes,
 * time-left estimates and an atomic file write. UpgradeFirmware takes the exclusive bracket,
 * checks the loaded image against the chosen enclosure's flash type, then RunPhases erases,
 * programs and reads back through SpiFlash, announcing each phase with BeginPhase. Progress
 * reports the shared progressCounter against the counter value saved when the phase began. Backup
 * reuses the same bracket and counter for one read phase and then writes the bytes with
 * WriteFileAtomically. AtExit guards make sure the exclusive bracket ends and the progress panel
 * hides on early returns.
 */
#include "firmware/upgrade.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "device/records.h"

namespace zz {

namespace {

// Two upper-case hex digits need three bytes with the terminator; 0x0A gives "0A".
std::string Hex2Upper(uint8_t v) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X", v);
  return buf;
}

// Runs `f` when the scope ends, whatever the path.
template <class F>
class AtExit {
 public:
  explicit AtExit(F f) : f_(std::move(f)) {}
  ~AtExit() {
    if (armed_) f_();
  }
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;
  void Run() {
    if (armed_) f_();
    armed_ = false;
  }

 private:
  F f_;
  bool armed_ = true;
};

// Ceiling division done in 64 bits, so a length near UINT32_MAX cannot overflow when `step - 1` is
// added. For a step of 128, 20480 gives 160 and 20481 gives 161.
uint32_t StepsOf(uint32_t length, uint32_t step) { return static_cast<uint32_t>((uint64_t{length} + step - 1) / step); }

}  // namespace

// Worked example for imageLength 0x5000: total = 0x4000 + 0x2000 = 0x6000. eraseLength = 0xC000,
// because 0x6000 <= 0x10000 and so it is doubled. barMaximum = 192*2 + 6 + 30 = 420, eraseSteps =
// 12, and writeSteps = readSteps = 160.
UpgradeSizes ComputeUpgradeSizes(uint32_t imageLength) {
  UpgradeSizes s;
  s.total = (imageLength & ~uint32_t{0x1FFF}) + 0x2000;
  s.eraseLength = s.total <= 0x10000 ? 2 * s.total : s.total;
  // An image of (nearly) 8 MB would have the last erase steps wrap round to
  // the start of the flash; there is nothing to erase past 8 MB.
  s.eraseLength = std::min(s.eraseLength, kFlashAddressSpace);
  s.barMaximum = (s.total / 128) * 2 + s.total / 4096 + 30;
  s.eraseSteps = StepsOf(s.eraseLength, kSpiEraseStep);
  s.writeSteps = StepsOf(imageLength, kSpiBlock);
  s.readSteps = s.writeSteps;
  return s;
}

// Projects the pace so far onto the remaining steps and rounds up to whole seconds. With 10000 ms
// elapsed and 40 of 100 steps done, 10000*60/40 = 15000 ms, which gives 15 s. A clock that has not
// advanced gives nullopt rather than dividing by a zero pace.
std::optional<uint32_t> EstimateSecondsLeft(uint64_t phaseStartMs, uint64_t nowMs, uint32_t done,
                                            uint32_t total) {
  if (done >= total) return 0u;
  if (done == 0 || nowMs <= phaseStartMs) return std::nullopt;
  const uint64_t elapsed = nowMs - phaseStartMs;
  const uint64_t leftMs = elapsed * (total - done) / done;
  return static_cast<uint32_t>(std::min<uint64_t>((leftMs + 999) / 1000, UINT32_MAX));
}

// 200 seconds gives "about 3 min 20 s left".
std::string TimeLeftText(std::optional<uint32_t> seconds) {
  if (!seconds) return "estimating time left";
  const uint32_t s = *seconds;
  if (s < 60) return "about " + std::to_string(s) + " s left";
  return "about " + std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s left";
}

// The temporary name sits in the target's own folder, so the final rename stays within one
// filesystem. The file's contents are flushed with fsync before the rename, so the new name is
// never left pointing at partial data. On any failure the temporary file is removed and the target
// is left untouched.
bool WriteFileAtomically(const std::string& path, const uint8_t* data, size_t size, std::string* error) {
  namespace fs = std::filesystem;
  auto fail = [&](const std::string& what) {
    if (error) *error = path + ": " + what;
    return false;
  };
  const fs::path target(path);
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(std::string("cannot be written (") + std::strerror(errno) + ")");
  bool ok = true;
  int err = 0;
  // Short writes loop until every byte is written, and EINTR retries the write. A zero or negative
  // result without EINTR ends the loop as a failure.
  for (size_t done = 0; ok && done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      err = errno;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  // mkstemp creates the file as owner-only (0600), so the usual permissions are set before the
  // file is renamed into place.
  if (ok && ::fchmod(fd, 0644) != 0) {
    ok = false;
    err = errno;
  }
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    err = errno;
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  std::error_code ec;
  if (ok) {
    fs::rename(temp, target, ec);
    if (ec) {
      ok = false;
      err = ec.value();
    }
  }
  if (!ok) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(std::string("cannot be written (") + std::strerror(err) + ")");
  }
  // The rename itself should survive a power cut.
  const fs::path folder = target.parent_path();
  // The directory fsync is best effort. Its result is not checked, and the function reports
  // success once the rename has succeeded.
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

FirmwareService::FirmwareService(Transport& transport, KnockChannel& channel, DeviceState& state, Clock& clock,
                                 FirmwareHost& host)
    : state_(state), clock_(clock), host_(host), flash_(transport, channel, state, host) {}

// Only list positions 0 and 1 are accepted, and only while no enclosure is locked. Otherwise the
// choice and the command target stay as they were.
bool FirmwareService::ChooseEnclosure(int position) {
  if (state_.LockedEnclosure != kNoLock || position < 0 || position > 1) return false;
  upgradeChoice_ = position;
  state_.TargetEnclosure = position;
  return true;
}

std::string FirmwareService::ChosenRevisionText() const {
  if (upgradeChoice_ >= state_.EnclosureCount) return {};
  return FirmwareRevisionText(state_.info[DriveOf(state_.entries[static_cast<size_t>(upgradeChoice_)])]);
}

bool FirmwareService::LoadImage(const std::string& path, ImageReader* reader) {
  if (state_.exclusiveBusy) return false;
  return LoadFirmwareImage(path, image_, ImageCheckContext::For(state_, upgradeChoice_), host_, reader);
}

// phaseDone temporarily holds the counter at the phase start, not a count of steps done.
// Progress() turns it into a count by subtraction.
void FirmwareService::BeginPhase(int phase, const std::string& caption, uint32_t steps) {
  progress_.phase = phase;
  progress_.caption = caption;
  progress_.phaseSteps = steps;
  progress_.phaseDone = flash_.progressCounter;  // the counter at the phase's start, see Progress()
  progress_.phaseStartMs = clock_.NowMs();
  host_.SetProgressPhase(phase, caption);
}

// Example: the counter was 12 when phase 2 began and is now 50, so phaseDone = 38, capped at
// phaseSteps. When phase is 0, phaseDone reads 0.
UpgradeProgress FirmwareService::Progress() const {
  UpgradeProgress p = progress_;
  p.counter = flash_.progressCounter;
  p.phaseDone = p.phase == 0 ? 0 : std::min(p.phaseSteps, p.counter - progress_.phaseDone);
  return p;
}

UpgradeOutcome FirmwareService::UpgradeFirmware() {
  if (state_.exclusiveBusy) return UpgradeOutcome::Busy;
  host_.BeginExclusiveOperation();
  // The guard is declared right after BeginExclusiveOperation, so every return below, including
  // NoImage, ends the bracket. It runs only after the final message box has closed.
  AtExit release([this] { host_.EndExclusiveOperation(); });

  if (!image_.loaded()) {
    host_.MessageBox("Message", kNoImageText, BoxIcon::Information);
    return UpgradeOutcome::NoImage;
  }
  // The lock is set before any flash call, because WriteSpi and EraseSpi work on the enclosure at
  // LockedEnclosure.
  state_.LockedEnclosure = upgradeChoice_;

  const auto& traits = state_.traits[static_cast<size_t>(upgradeChoice_)];
  const std::string codes = "SPI = " + Hex2Upper(traits.spiTypeByte) + ", BIN = " + Hex2Upper(image_.typeCode());
  flash_.SetMessagePanel(codes);
  // A target that is no longer listed (unplugged since it was chosen: the
  // detection cleared its flash type) has nothing to compare; the erase
  // names what is missing ("No Device found !" or "No Upgrade Mode !").
  const bool listed = upgradeChoice_ < state_.EnclosureCount;
  // The type mismatch is refused only for RaidController chips. Other chip kinds proceed even when
  // the codes differ.
  if (listed && traits.spiTypeByte != image_.typeCode() && traits.chipKind == ChipKind::RaidController) {
    host_.MessageBox("Message", "Incorrect Firmware Type! " + codes, BoxIcon::Information);
    return UpgradeOutcome::WrongType;
  }

  const UpgradeSizes sizes = ComputeUpgradeSizes(image_.length());
  // The counter is reset before ShowProgress, so the bar and each phase's saved start begin at 0.
  flash_.progressCounter = 0;
  progress_ = {};
  progress_.barMaximum = sizes.barMaximum;
  host_.ShowProgress(kProgressLabel, sizes.barMaximum);
  UpgradeOutcome outcome;
  {
    // This inner scope hides the progress panel before the result box appears, and it does so on
    // every outcome of RunPhases.
    AtExit hide([this] {
      progress_.phase = 0;
      host_.HideProgress();
    });
    BeginPhase(1, "Process 1 / 3", sizes.eraseSteps);
    outcome = RunPhases();
  }

  if (outcome == UpgradeOutcome::Succeeded)
    host_.MessageBox(kUpgradeCaption, kUpgradeDoneText, BoxIcon::Exclamation);
  else
    host_.MessageBox("Message", flash_.MessagePanelText(), BoxIcon::Information);
  return outcome;
}

UpgradeOutcome FirmwareService::RunPhases() {
  // The sizes are recomputed from the same image length, so they match what UpgradeFirmware used
  // for the bar.
  const UpgradeSizes sizes = ComputeUpgradeSizes(image_.length());

  // Erasing starts at address 0 over eraseLength, which can be twice the rounded image size. The
  // bar position is pushed after each phase so that it shows the final count even between timer
  // ticks.
  const bool erased = flash_.EraseSpi(0, sizes.eraseLength);
  host_.SetProgressPosition(flash_.progressCounter);
  if (!erased) {
    flash_.SetMessagePanel("SPI Erase Fail.");
    return UpgradeOutcome::EraseFailed;
  }
  flash_.SetMessagePanel("SPI Erase OK");
  BeginPhase(2, "Process 2 / 3", sizes.writeSteps);

  const bool written = flash_.WriteSpi(0, image_.length(), image_.bytes.data());
  host_.SetProgressPosition(flash_.progressCounter);
  if (!written) {
    flash_.SetMessagePanel("SPI Program Fail.");
    return UpgradeOutcome::ProgramFailed;
  }
  flash_.SetMessagePanel("SPI Program OK");
  // The buffer is rounded up to whole 128-byte blocks. The comparison below covers only the
  // image's own bytes, so any padding read into the last block is ignored.
  std::vector<uint8_t> readBack((image_.length() + kSpiBlock - 1) / kSpiBlock * kSpiBlock, 0);
  BeginPhase(3, "Process 3 / 3", sizes.readSteps);

  const bool read = flash_.ReadSpi(0, image_.length(), readBack.data());
  host_.SetProgressPosition(flash_.progressCounter);
  if (!read) {
    // A drive that would not open leaves no read text behind; the panel must
    // not go on saying the program step was fine.
    if (flash_.MessagePanelText() == "SPI Program OK") flash_.SetMessagePanel("SPI Verify fail !!!");
    return UpgradeOutcome::ReadFailed;
  }
  if (!std::equal(image_.bytes.begin(), image_.bytes.end(), readBack.begin())) {
    flash_.SetMessagePanel("SPI Verify fail !!!");
    return UpgradeOutcome::VerifyFailed;
  }
  flash_.SetMessagePanel("SPI Verify OK");
  return UpgradeOutcome::Succeeded;
}

// The checks run in order: length first, then busy, then position. None of them touches the device
// or the exclusive state.
BackupResult FirmwareService::Backup(int position, uint32_t length, const std::string& path) {
  if (length == 0 || length % kSpiEraseStep != 0 || length > kFlashAddressSpace)
    return {false, "The backup length must be a multiple of 4096 from 4096 to 8388608 bytes"};
  if (state_.exclusiveBusy) return {false, "Firmware is upgrading, please wait a moment."};
  if (position < 0 || position >= state_.EnclosureCount || position >= kSlotCount)
    return {false, "No Device found !"};

  host_.BeginExclusiveOperation();
  AtExit release([this] { host_.EndExclusiveOperation(); });
  state_.LockedEnclosure = position;

  // The buffer is pre-filled with 0xFF, the same size as the requested length.
  std::vector<uint8_t> data(length, 0xFF);
  bool read = false;
  {
    flash_.progressCounter = 0;
    progress_ = {};
    // ReadSpi steps 128 bytes, so the bar maximum equals the read's step count; 1 MB gives 8192.
    progress_.barMaximum = length / kSpiBlock;
    host_.ShowProgress(kBackupLabel, progress_.barMaximum);
    AtExit hide([this] {
      progress_.phase = 0;
      host_.HideProgress();
    });
    BeginPhase(1, "Reading flash", length / kSpiBlock);
    // The panel text is cleared first, so that after a failed read an empty text means the read
    // set no text of its own. That case is then reported as "Invalid Drive".
    flash_.ForgetMessagePanel();
    read = flash_.ReadSpi(0, length, data.data());
    host_.SetProgressPosition(flash_.progressCounter);
  }
  if (!read) {
    const std::string& text = flash_.MessagePanelText();
    return {false, text.empty() ? std::string("Invalid Drive") : text};
  }
  std::string error;
  // The file is written while the exclusive bracket is still held. `release` ends the bracket only
  // when the function returns.
  if (!WriteFileAtomically(path, data.data(), data.size(), &error)) return {false, error};
  return {true, {}};
}

}  // namespace zz
