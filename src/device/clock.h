// The one clock seam of the program.  Every sleep, wait limit and timer
// interval that the device and monitor layers use goes through a Clock, so
// tests can run a four-second reply wait in microseconds while the program
// keeps the real times.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace zz {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic milliseconds since an arbitrary origin (the tick count).
  virtual uint64_t NowMs() = 0;
  virtual void SleepMs(uint32_t ms) = 0;
  // Wall-clock time, for timestamps and the day's log file name.
  virtual std::chrono::system_clock::time_point WallNow() = 0;
};

class SystemClock final : public Clock {
 public:
  uint64_t NowMs() override;
  void SleepMs(uint32_t ms) override;
  std::chrono::system_clock::time_point WallNow() override;
};

// A clock that only moves when told to: SleepMs advances it at once.
// Thread-safe, so a test may share it between the main and detection threads.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point wallStart =
                           std::chrono::system_clock::time_point{});
  uint64_t NowMs() override { return ms_.load(); }
  void SleepMs(uint32_t ms) override { ms_ += ms; }
  std::chrono::system_clock::time_point WallNow() override;
  void Advance(uint64_t ms) { ms_ += ms; }
  void SetWall(std::chrono::system_clock::time_point t);

 private:
  std::atomic<uint64_t> ms_{0};
  std::atomic<int64_t> wallBaseMs_{0};  // wall time at NowMs() == 0
};

// A clock whose sleeps are cut into slices of at most `sliceMs`, with
// `between` run before each slice.  The application core's commands sleep
// on the main thread (the polling cycle's 200 ms pauses); `between` lets the
// window handle its events meanwhile, so a wait never freezes it.  Times
// come from `inner`, so a ManualClock still makes every wait instant.
// `between` may be called from any thread that sleeps on this clock and
// must itself do nothing off the main thread.
class SlicedSleepClock final : public Clock {
 public:
  SlicedSleepClock(Clock& inner, std::function<void()> between, uint32_t sliceMs = 10);
  uint64_t NowMs() override { return inner_.NowMs(); }
  void SleepMs(uint32_t ms) override;
  std::chrono::system_clock::time_point WallNow() override { return inner_.WallNow(); }
  Clock& inner() { return inner_; }

 private:
  Clock& inner_;
  std::function<void()> between_;
  uint32_t sliceMs_;
};

}  // namespace zz
