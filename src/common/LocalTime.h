// The local calendar time of a clock reading, the same way on every system.
#pragma once

#include <chrono>
#include <ctime>

namespace zep {

std::tm LocalTime(std::chrono::system_clock::time_point when);

} // namespace zep
