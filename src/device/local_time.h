// The local calendar time of a moment, thread-safe: localtime_r on POSIX
// systems, localtime_s on Windows (local_time_posix.cpp, local_time_win.cpp;
// the build picks one).
#pragma once

#include <ctime>

namespace zz {

std::tm LocalTime(std::time_t t);

}  // namespace zz
