/*
 * Drives a job's attempts to an end. For each number run_attempts takes the pinned mirror or asks
 * choose_mirror, waits out backoff_delay if the last attempt calls for it, and turns the
 * callback's answer into the next step. The list of excluded mirrors lives for one call, so
 * another job starts with the full set.
 */
#include "net/retry.hpp"

#include <algorithm>

namespace orv {

RetryEnd run_attempts(const NetSettings& settings, PauseControl& pause, std::size_t mirror_count,
                      const AttemptFn& attempt, std::optional<std::size_t> first_mirror) {
  std::vector<bool> excluded(mirror_count, false);
  std::optional<std::size_t> pinned;
  // An index out of range is ignored. A pin holds for one attempt number, and rotation then goes
  // on by number.
  if (first_mirror && *first_mirror < mirror_count) pinned = first_mirror;
  bool back_off = false;
  for (std::uint32_t number = 0;; ++number) {
    const std::optional<std::size_t> mirror =
        pinned ? pinned : choose_mirror(number, mirror_count, excluded);
    if (!mirror) return RetryEnd::kGaveUp;
    // A change of the pause flag ends the wait early: a player who pauses and resumes
    // means to go on now.
    if (back_off) pause.wait_for_change(backoff_delay(settings, number));
    AttemptEnd end;
    do {
      end = attempt(*mirror, number);
    } while (end == AttemptEnd::kExcused);
    pinned.reset();
    back_off = true;
    switch (end) {
      case AttemptEnd::kDone:
        return RetryEnd::kDone;
      case AttemptEnd::kStop:
        return RetryEnd::kStopped;
      case AttemptEnd::kNotHere:
        excluded[*mirror] = true;
        break;
      case AttemptEnd::kAgainHere:
        pinned = mirror;
        back_off = false;
        break;
      case AttemptEnd::kFailed:
      case AttemptEnd::kExcused:
        break;
    }
    // Numbers start at 0, so `retries` = 2 allows three attempts.
    if (number >= settings.retries) return RetryEnd::kGaveUp;
  }
}

std::chrono::milliseconds backoff_delay(const NetSettings& settings, std::uint32_t attempt) {
  if (attempt == 0) return std::chrono::milliseconds{0};
  // The clamp keeps the shift below defined for large attempt numbers.
  const std::uint32_t exponent = std::min<std::uint32_t>(attempt - 1, 16);
  const auto base = static_cast<std::uint64_t>(settings.retry_backoff_base.count());
  const auto cap = static_cast<std::uint64_t>(settings.retry_backoff_cap.count());
  const std::uint64_t factor = std::uint64_t{1} << exponent;
  // Dividing avoids an overflow in base * factor. With base 500 and cap 8,000, attempt 6 has
  // factor 32 > 16 and gets the cap.
  if (base != 0 && factor > cap / base) return settings.retry_backoff_cap;
  return std::chrono::milliseconds{static_cast<std::int64_t>(std::min(base * factor, cap))};
}

std::optional<std::size_t> choose_mirror(std::size_t attempt, std::size_t mirror_count,
                                         const std::vector<bool>& excluded) {
  for (std::size_t i = 0; i < mirror_count; ++i) {
    // Attempt 4 of three mirrors starts at index 1, and moves on to 2 if 1 is excluded.
    const std::size_t index = (attempt + i) % mirror_count;
    if (index >= excluded.size() || !excluded[index]) return index;
  }
  return std::nullopt;
}

}  // namespace orv
