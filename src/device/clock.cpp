/*
 * Implements the clock seam in three ways. SystemClock reads the steady and system clocks and
 * really sleeps. ManualClock keeps time in atomics that only SleepMs and Advance move.
 * SlicedSleepClock takes its time from an inner clock and cuts its sleeps into slices around a
 * callback.
 */
#include "device/clock.h"

#include <thread>

namespace zz {

uint64_t SystemClock::NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::SleepMs(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::chrono::system_clock::time_point SystemClock::WallNow() {
  return std::chrono::system_clock::now();
}

ManualClock::ManualClock(std::chrono::system_clock::time_point wallStart) {
  SetWall(wallStart);
}

std::chrono::system_clock::time_point ManualClock::WallNow() {
  return std::chrono::system_clock::time_point{} +
         std::chrono::milliseconds(wallBaseMs_.load() + static_cast<int64_t>(ms_.load()));
}

void ManualClock::SetWall(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Wall time is this base plus the manual tick count, so moving the tick also moves the wall
  // clock. For example, SetWall to 10000 ms at tick 500 stores a base of 9500; after Advance(200),
  // WallNow gives 10200 ms.
  wallBaseMs_ = duration_cast<milliseconds>(t.time_since_epoch()).count() -
                static_cast<int64_t>(ms_.load());
}

SlicedSleepClock::SlicedSleepClock(Clock& inner, std::function<void()> between, uint32_t sliceMs)
    : inner_(inner), between_(std::move(between)), sliceMs_(sliceMs == 0 ? 1 : sliceMs) {}

void SlicedSleepClock::SleepMs(uint32_t ms) {
  // Up to a deadline, so the time `between` takes counts towards the wait.
  // A sleep of 0 still lets `between` run once, as a yield would.
  const uint64_t deadline = inner_.NowMs() + ms;
  for (;;) {
    if (between_) between_();
    const uint64_t now = inner_.NowMs();
    if (now >= deadline) return;
    const uint64_t left = deadline - now;
    inner_.SleepMs(static_cast<uint32_t>(left < sliceMs_ ? left : sliceMs_));
  }
}

}  // namespace zz
