// The controller's SPI flash as three range operations over the
// single-block knock commands: ReadSpi and WriteSpi step 128 bytes at a
// time, EraseSpi 4096 bytes.  Every block gets 9 attempts; failures are
// reported in the message panel with the attempt number and the address
// (upper-case hex, at least four digits).  Each operation opens the
// enclosure's drive at its start and closes it before it returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "device/discovery.h"
#include "device/enclosure.h"
#include "device/knock.h"
#include "device/transport.h"
#include "firmware/host.h"

namespace zz {

inline constexpr int kSpiAttempts = 9;
inline constexpr uint32_t kSpiBlock = 128;
inline constexpr uint32_t kSpiEraseStep = 4096;

enum class SpiOp { Read, Write, Erase };

// "ABCD", "1F80", "20000": upper-case hex, at least four digits.
std::string SpiAddressText(uint32_t address);
// "ReadSPI fail 2 times, Address = 1F80" and the like (attempt 1..9).
std::string SpiAttemptFailText(SpiOp op, int attempt, uint32_t address);
// "ReadSPI fail, Address = 1F80" and the like: the block gave up.
std::string SpiFailText(SpiOp op, uint32_t address);

// Where a block loop reports; any member may be empty.
struct SpiReport {
  std::function<void(const std::string&)> panel;
  std::function<void(const std::string& caption, const std::string& text)> box;
  std::function<void()> pump;
};

// The block loop itself on physical drive `drive`: opens it ("Invalid
// Drive" when it cannot), steps through [start, start + length), adds 1 to
// `progress` per finished step and closes the drive.  Reads hand out
// exactly `length` bytes into `dest`; a write's last partial block is padded with 0xFF.
// A range reaching past the 8 MB the block numbers address is refused
// before the drive is opened, with the give-up text at the first address
// beyond it.
bool RunSpiLoop(SpiOp op, Transport& transport, KnockChannel& channel, uint8_t drive, uint32_t start,
                uint32_t length, const uint8_t* source, uint8_t* dest, std::atomic<uint32_t>& progress,
                const SpiReport& report);

class SpiFlash {
 public:
  SpiFlash(Transport& transport, KnockChannel& channel, DeviceState& state, FirmwareHost& host);

  // Works on the probe entry while a detection pass probes, otherwise on
  // the enclosure at LockedEnclosure.
  bool ReadSpi(uint32_t start, uint32_t length, uint8_t* dest);
  // Work on the enclosure at LockedEnclosure; refuse with "No Device found !"
  // when no enclosure is listed and "No Upgrade Mode !" when LockedEnclosure
  // names none.
  bool WriteSpi(uint32_t start, uint32_t length, const uint8_t* source);
  bool EraseSpi(uint32_t start, uint32_t length);

  // The reader discovery calls on the detection thread for flash bytes
  // 0..255 (spiTypeByte is byte 149).  It must not reach the window from
  // that thread, so it reports only to `report` (which may be empty).
  SpiReader DiscoveryReader(SpiReport report = {});

  // The message panel (panel 4): every text of these operations goes
  // through here, so the last one can be shown again in a box.
  void SetMessagePanel(const std::string& text);
  const std::string& MessagePanelText() const { return panelText_; }
  // Forgets the last text (the panel keeps showing it).
  void ForgetMessagePanel() { panelText_.clear(); }

  // Finished steps of all operations; the upgrade resets it, the progress
  // timer shows it.
  std::atomic<uint32_t> progressCounter{0};

 private:
  SpiReport HostReport();
  bool WriteOrErase(SpiOp op, uint32_t start, uint32_t length, const uint8_t* source);

  Transport& transport_;
  KnockChannel& channel_;
  DeviceState& state_;
  FirmwareHost& host_;
  std::string panelText_;
};

}  // namespace zz
