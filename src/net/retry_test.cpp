/*
 * Holds run_attempts to a table of scripted runs. For each case a callback notes the mirror and
 * the attempt number it was given, then answers with the next scripted end; the trail and the
 * final result must both match. The pause control is shared by the cases and never paused.
 */
#include "net/retry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace orv {
namespace {

// Which mirror each attempt went to, and how the loop ended, for scripted attempt ends on
// three mirrors with two retries.
TEST(RetryLoop, AttemptsMirrorsAndGivingUp) {
  using E = AttemptEnd;
  struct Case {
    std::string name;
    std::vector<AttemptEnd> ends;  // what the attempts answer, in order
    std::vector<std::pair<std::size_t, std::uint32_t>> visits;  // (mirror, attempt number)
    RetryEnd result;
    std::optional<std::size_t> first = std::nullopt;
  };
  // Mirrors follow the attempt number, not the previous mirror. In "again here" attempt 1 stays on
  // mirror 0, and attempt 2 then goes to 2 mod 3 = 2, so mirror 1 is never visited.
  const Case cases[] = {
      {"done at once", {E::kDone}, {{0, 0}}, RetryEnd::kDone},
      {"rotates and gives up",
       {E::kFailed, E::kFailed, E::kFailed},
       {{0, 0}, {1, 1}, {2, 2}},
       RetryEnd::kGaveUp},
      {"a stop ends it", {E::kFailed, E::kStop}, {{0, 0}, {1, 1}}, RetryEnd::kStopped},
      {"404s leave mirrors out",
       {E::kNotHere, E::kFailed, E::kDone},
       {{0, 0}, {1, 1}, {2, 2}},
       RetryEnd::kDone},
      {"every mirror 404",
       {E::kNotHere, E::kNotHere, E::kNotHere},
       {{0, 0}, {1, 1}, {2, 2}},
       RetryEnd::kGaveUp},
      {"again here is counted",
       {E::kAgainHere, E::kFailed, E::kDone},
       {{0, 0}, {0, 1}, {2, 2}},
       RetryEnd::kDone},
      {"an excused attempt is made again",
       {E::kExcused, E::kExcused, E::kFailed, E::kDone},
       {{0, 0}, {0, 0}, {0, 0}, {1, 1}},
       RetryEnd::kDone},
      {"a given first mirror", {E::kFailed, E::kDone}, {{2, 0}, {1, 1}}, RetryEnd::kDone, 2},
  };
  NetSettings settings;
  settings.retries = 2;
  // One millisecond for base and cap keeps the real waits between attempts short.
  settings.retry_backoff_base = std::chrono::milliseconds(1);
  settings.retry_backoff_cap = std::chrono::milliseconds(1);
  PauseControl pause;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::size_t, std::uint32_t>> visits;
    const RetryEnd result = run_attempts(
        settings, pause, 3,
        [&](std::size_t mirror, std::uint32_t attempt) {
          visits.emplace_back(mirror, attempt);
          // A loop that runs past its script is stopped here, and the extra visit fails the
          // comparison.
          return visits.size() <= c.ends.size() ? c.ends[visits.size() - 1] : AttemptEnd::kStop;
        },
        c.first);
    EXPECT_EQ(visits, c.visits);
    EXPECT_EQ(result, c.result);
  }
  // With no mirrors the loop must give up without calling the attempt, which would have answered
  // kDone.
  EXPECT_EQ(run_attempts(settings, pause, 0, [](std::size_t, std::uint32_t) { return E::kDone; }),
            RetryEnd::kGaveUp);
}

}  // namespace
}  // namespace orv
