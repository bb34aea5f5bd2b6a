/*
 * Runs flash reads, writes and erases over the knock channel, one step at a time. RunSpiLoop does
 * the stepping, retries and reporting, while SpiFlash picks the drive from DeviceState and routes
 * the reports to the FirmwareHost. Each completed step raises the shared progressCounter, which
 * the progress panel copies. While probing, reads go to the probe entry, otherwise to the locked
 * enclosure. Writes and erases go only to the locked enclosure and refuse when none is listed.
 */
#include "firmware/spi_flash.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "firmware/image.h"

namespace zz {

namespace {

const char* OpName(SpiOp op) {
  switch (op) {
    case SpiOp::Read:
      return "ReadSPI";
    case SpiOp::Write:
      return "WriteSPI";
    case SpiOp::Erase:
      return "EraseSPI";
  }
  return "";
}

}  // namespace

// At least four upper-case hex digits: 0x80 gives "0080" and 0x12345 gives "12345".
std::string SpiAddressText(uint32_t address) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X", address);
  return buf;
}

std::string SpiAttemptFailText(SpiOp op, int attempt, uint32_t address) {
  // The write text has no blank between "fail" and the number.
  const char* gap = op == SpiOp::Write ? "" : " ";
  // Example: Write, attempt 2, address 0x100 gives "WriteSPI fail2 times, Address = 0100".
  return std::string(OpName(op)) + " fail" + gap + std::to_string(attempt) + " times, Address = " +
         SpiAddressText(address);
}

std::string SpiFailText(SpiOp op, uint32_t address) {
  return std::string(OpName(op)) + " fail, Address = " + SpiAddressText(address);
}

bool RunSpiLoop(SpiOp op, Transport& transport, KnockChannel& channel, uint8_t drive, uint32_t start,
                uint32_t length, const uint8_t* source, uint8_t* dest, std::atomic<uint32_t>& progress,
                const SpiReport& report) {
  auto panel = [&](const std::string& text) {
    if (report.panel) report.panel(text);
  };
  const uint64_t step = op == SpiOp::Erase ? kSpiEraseStep : kSpiBlock;
  const uint64_t end = uint64_t{start} + length;

  // The first step address at or past 8 MB would wrap to block 0.
  if (end > kFlashAddressSpace) {
    // k counts the steps that still start below 8 MB, so `bad` is the first step address at or
    // past it. Example with a step of 128: start 0x7FFF00 gives k = (0x100 + 127) / 128 = 2 and
    // bad = 0x800000. Any length reaching past that fails before the drive is opened.
    const uint64_t k = start >= kFlashAddressSpace ? 0 : (kFlashAddressSpace - start + step - 1) / step;
    const uint64_t bad = uint64_t{start} + k * step;
    // When the end passes 8 MB but no step starts at or past it, the loop goes ahead.
    if (bad < end) {
      panel(SpiFailText(op, static_cast<uint32_t>(std::min<uint64_t>(bad, UINT32_MAX))));
      return false;
    }
  }

  ScopedDrive handle(transport, drive);
  if (!handle.ok()) {
    // An open failure shows the same "Invalid Drive" box that ReadSpi shows for a missing drive.
    if (report.box) report.box("", "Invalid Drive");
    return false;
  }

  // One buffer is reused for every step. Only `part` bytes are taken from source or copied to
  // dest, so a short final block stays inside the caller's buffers.
  std::array<uint8_t, kSpiBlock> block{};
  for (uint64_t offset = 0; offset < length; offset += step) {
    const auto address = static_cast<uint32_t>(start + offset);
    const size_t part = static_cast<size_t>(std::min<uint64_t>(kSpiBlock, length - offset));
    if (op == SpiOp::Write) {
      // The tail of the last block is written erased.
      block.fill(0xFF);
      std::memcpy(block.data(), source + offset, part);
    }
    bool done = false;
    // Each step gets up to kSpiAttempts tries. The host pump runs before each try, and each
    // failure posts its numbered text. After the last failure the final text follows.
    for (int attempt = 1; attempt <= kSpiAttempts && !done; ++attempt) {
      if (report.pump) report.pump();
      uint8_t code = kKnockOk;
      switch (op) {
        case SpiOp::Read:
          code = channel.ReadSpiBlock(handle.get(), address, block.data());
          break;
        case SpiOp::Write:
          code = channel.WriteSpiBlock(handle.get(), address, block.data());
          break;
        case SpiOp::Erase:
          code = channel.EraseSpiBlock(handle.get(), address);
          break;
      }
      done = code == kKnockOk;
      if (!done) panel(SpiAttemptFailText(op, attempt, address));
    }
    if (!done) {
      panel(SpiFailText(op, address));
      return false;
    }
    if (op == SpiOp::Read) std::memcpy(dest + offset, block.data(), part);
    // Progress counts steps, not bytes: with 128-byte blocks, a 1000-byte write raises it by 8.
    ++progress;
  }
  return true;
}

SpiFlash::SpiFlash(Transport& transport, KnockChannel& channel, DeviceState& state, FirmwareHost& host)
    : transport_(transport), channel_(channel), state_(state), host_(host) {}

void SpiFlash::SetMessagePanel(const std::string& text) {
  // panelText_ keeps the last message that was set, alongside what panel 4 shows.
  panelText_ = text;
  host_.SetPanel(4, text);
}

SpiReport SpiFlash::HostReport() {
  SpiReport r;
  r.panel = [this](const std::string& text) { SetMessagePanel(text); };
  r.box = [this](const std::string& caption, const std::string& text) {
    host_.MessageBox(caption, text, BoxIcon::None);
  };
  r.pump = [this] { host_.ProcessMessages(); };
  return r;
}

bool SpiFlash::ReadSpi(uint32_t start, uint32_t length, uint8_t* dest) {
  const SpiReport report = HostReport();
  int drive = -1;
  // While probing, the probe entry's drive is used even if no enclosure is locked.
  if (state_.probing) {
    drive = DriveOf(state_.probeEntry);
  } else {
    // A LockedEnclosure that names no listed enclosure has no drive: its
    // table entry would be a stale one.
    const int locked = state_.LockedEnclosure;
    if (locked >= 0 && locked < state_.EnclosureCount && locked < kSlotCount)
      drive = DriveOf(state_.entries[static_cast<size_t>(locked)]);
  }
  if (drive < 0) {
    report.box("", "Invalid Drive");
    return false;
  }
  return RunSpiLoop(SpiOp::Read, transport_, channel_, static_cast<uint8_t>(drive), start, length, nullptr,
                    dest, progressCounter, report);
}

bool SpiFlash::WriteSpi(uint32_t start, uint32_t length, const uint8_t* source) {
  return WriteOrErase(SpiOp::Write, start, length, source);
}

bool SpiFlash::EraseSpi(uint32_t start, uint32_t length) {
  return WriteOrErase(SpiOp::Erase, start, length, nullptr);
}

bool SpiFlash::WriteOrErase(SpiOp op, uint32_t start, uint32_t length, const uint8_t* source) {
  // Unlike ReadSpi, write and erase never use the probe entry: they need a listed enclosure and a
  // locked one in range.
  if (state_.EnclosureCount < 1) {
    SetMessagePanel("Device not found!!!");
    host_.MessageBox("Message", "No Device found !", BoxIcon::Information);
    return false;
  }
  const int locked = state_.LockedEnclosure;
  if (locked < 0 || locked >= state_.EnclosureCount || locked >= kSlotCount) {
    SetMessagePanel("No Upgrade Mode!!!");
    host_.MessageBox("Message", "No Upgrade Mode !", BoxIcon::Information);
    return false;
  }
  const uint8_t drive = DriveOf(state_.entries[static_cast<size_t>(locked)]);
  return RunSpiLoop(op, transport_, channel_, drive, start, length, source, nullptr, progressCounter,
                    HostReport());
}

// The returned reader holds `this` and a copy of `report`, so the SpiFlash must outlive it. It
// reads whatever drive number it is given, with no locked-enclosure check.
SpiReader SpiFlash::DiscoveryReader(SpiReport report) {
  return [this, report](uint8_t drive, uint32_t address, uint32_t length, uint8_t* out) {
    return RunSpiLoop(SpiOp::Read, transport_, channel_, drive, address, length, nullptr, out, progressCounter,
                      report);
  };
}

}  // namespace zz
