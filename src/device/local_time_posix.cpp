/*
 * Converts a moment to local calendar fields through the reentrant localtime_r.
 */
#include "device/local_time.h"

namespace zz {

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace zz
