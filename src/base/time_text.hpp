// UTC time as the log writes it: 2026-11-11T09:05:07Z.
#pragma once

#include <chrono>
#include <string>

namespace orv {

std::string format_utc_seconds(std::chrono::system_clock::time_point time);

}  // namespace orv
