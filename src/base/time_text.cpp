/*
 * Splits a time point into a calendar date and a time of day, then prints both at fixed widths.
 */
#include "base/time_text.hpp"

#include <cstdio>

namespace orv {

std::string format_utc_seconds(std::chrono::system_clock::time_point time) {
  // Floor rather than truncation keeps the time of day non-negative before the epoch: 1 ms before
  // 1970 gives 1969-12-31T23:59:59Z.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto day = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{seconds - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

}  // namespace orv
