// The one retry loop of the transfer: it numbers the attempts, chooses each attempt's mirror
// (rotating with the attempt number, skipping the mirrors the job has left out), waits the
// back-off between attempts on the pause control, and decides when to give up. Loose blobs,
// pack ranges and manifests each say only what one attempt does and how it ended.
//
// Thread contract: run_attempts runs on the job's own thread; the pause control is shared.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "net/net_settings.hpp"
#include "net/pause_control.hpp"

namespace orv {

// How one attempt ended, and so what the next one is.
enum class AttemptEnd {
  kDone,       // the job is finished
  kFailed,     // counted: the next attempt goes to the next mirror, after the back-off
  kNotHere,    // counted, and the mirror is left out for the rest of the job (it answered 404)
  kAgainHere,  // counted: the next attempt goes to the same mirror at once
  kExcused,    // not counted: the same attempt is made again at once, on the same mirror
               // (the caller sees to it that excuses end)
  kStop,       // the job ends at once: no attempt can mend what went wrong
};

enum class RetryEnd {
  kDone,     // an attempt finished the job
  kStopped,  // an attempt ended the job
  kGaveUp,   // the attempts are used up, or every mirror is left out (or there is none)
};

// One attempt on mirror `mirror` (an index into the caller's list), numbered `attempt`.
using AttemptFn = std::function<AttemptEnd(std::size_t mirror, std::uint32_t attempt)>;

// Runs attempts 0, 1, ... up to `settings.retries`. The first goes to `first_mirror` when
// given, else to mirror 0.
RetryEnd run_attempts(const NetSettings& settings, PauseControl& pause, std::size_t mirror_count,
                      const AttemptFn& attempt,
                      std::optional<std::size_t> first_mirror = std::nullopt);

// Back-off before attempt `attempt` (>= 1): base x 2^(attempt-1), capped.
std::chrono::milliseconds backoff_delay(const NetSettings& settings, std::uint32_t attempt);

// The mirror for attempt `attempt`: the indexes attempt mod count onward, skipping
// `excluded` ones; none when all are out.
std::optional<std::size_t> choose_mirror(std::size_t attempt, std::size_t mirror_count,
                                         const std::vector<bool>& excluded);

}  // namespace orv
