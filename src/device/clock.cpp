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
  wallBaseMs_ = duration_cast<milliseconds>(t.time_since_epoch()).count() -
                static_cast<int64_t>(ms_.load());
}

}  // namespace zz
