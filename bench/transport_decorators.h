// Transports for the benchmarks that wrap another one: a recorder of the
// exact calls a command makes (so they can be replayed without the program
// in front of them), and a transport whose reads take a set time, as a
// slow device's do.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "device/transport.h"

namespace zz::bench {

// Passes every call through to `inner`.
class ForwardingTransport : public Transport {
 public:
  explicit ForwardingTransport(Transport& inner) : inner_(inner) {}
  void CloseDrive(DriveHandle handle) override { inner_.CloseDrive(handle); }
  bool Execute(DriveHandle handle, const ScsiCommand& command, uint8_t* data) override {
    return inner_.Execute(handle, command, data);
  }
  bool StatusExtensionTrusted() const override { return inner_.StatusExtensionTrusted(); }
  std::vector<OpenFailure> OpenFailures() override { return inner_.OpenFailures(); }
  bool QueryVolumeExtents(DriveHandle handle, VolumeExtent& extent) override {
    return inner_.QueryVolumeExtents(handle, extent);
  }
  std::vector<char> LogicalDrives() override { return inner_.LogicalDrives(); }
  void Rescan() override { inner_.Rescan(); }
  uint8_t DriveType(char letter) override { return inner_.DriveType(letter); }

 protected:
  DriveHandle OpenDevice(uint8_t selector, OpenMode mode) override {
    return inner_.OpenDrive(selector, mode);
  }
  Transport& inner_;
};

inline uint32_t CdbLba(const ScsiCommand& c) {
  return (uint32_t(c.cdb[2]) << 24) | (uint32_t(c.cdb[3]) << 16) | (uint32_t(c.cdb[4]) << 8) | c.cdb[5];
}

// One call a command made on its transport.
struct TransportCall {
  enum Kind : uint8_t { Open, Close, Execute } kind = Execute;
  uint8_t selector = 0;
  OpenMode mode = OpenMode::ReadOnly;
  ScsiCommand command{};
  bool ok = false;
  // Data out (a write's sector) as sent, data in (a read's sector) as
  // answered.
  std::array<uint8_t, 512> data{};
};

// Records every open, close and command while `recording` is set.
class RecordingTransport final : public ForwardingTransport {
 public:
  using ForwardingTransport::ForwardingTransport;
  bool recording = false;
  std::vector<TransportCall> calls;

  void CloseDrive(DriveHandle handle) override {
    if (recording) calls.push_back({TransportCall::Close});
    inner_.CloseDrive(handle);
  }
  bool Execute(DriveHandle handle, const ScsiCommand& command, uint8_t* data) override {
    TransportCall call{TransportCall::Execute};
    call.command = command;
    const size_t bytes = std::min<size_t>(command.transferLength, call.data.size());
    if (recording && command.direction == DataDirection::Out) std::memcpy(call.data.data(), data, bytes);
    call.ok = inner_.Execute(handle, command, data);
    if (recording && command.direction == DataDirection::In) std::memcpy(call.data.data(), data, bytes);
    if (recording) calls.push_back(call);
    return call.ok;
  }

 protected:
  DriveHandle OpenDevice(uint8_t selector, OpenMode mode) override {
    if (recording) {
      TransportCall call{TransportCall::Open};
      call.selector = selector;
      call.mode = mode;
      calls.push_back(call);
    }
    return inner_.OpenDrive(selector, mode);
  }
};

// Every READ(10) takes at least `readTime` from the call to the return, the
// inner transport's own time included: a device whose reads each take that
// long.  The wait spins (a sleep overshoots by far more than 0.1 ms).
class SlowReadTransport final : public ForwardingTransport {
 public:
  SlowReadTransport(Transport& inner, std::chrono::nanoseconds readTime)
      : ForwardingTransport(inner), readTime_(readTime) {}

  bool Execute(DriveHandle handle, const ScsiCommand& command, uint8_t* data) override {
    if (command.cdb[0] != 0x28) return inner_.Execute(handle, command, data);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = inner_.Execute(handle, command, data);
    const auto until = start + readTime_;
    auto now = std::chrono::steady_clock::now();
    if (now < until) {
      waited_ += until - now;
      while ((now = std::chrono::steady_clock::now()) < until) {
      }
      overshoot_ += now - until;
    }
    ++reads_;
    return ok;
  }
  uint64_t Reads() const { return reads_; }
  // Time spent spinning for the simulated device (not the inner
  // transport's own work).
  std::chrono::nanoseconds Waited() const { return waited_; }
  // How far the spinning ran past the set times, all told (the clock is
  // read once per turn, so a read may take a little longer than set).
  std::chrono::nanoseconds Overshoot() const { return overshoot_; }

 private:
  std::chrono::nanoseconds readTime_;
  uint64_t reads_ = 0;
  std::chrono::nanoseconds waited_{0};
  std::chrono::nanoseconds overshoot_{0};
};

}  // namespace zz::bench
