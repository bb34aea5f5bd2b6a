/*
 * Converts a moment to local calendar fields through Windows' localtime_s.
 */
#include "device/local_time.h"

namespace zz {

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

}  // namespace zz
