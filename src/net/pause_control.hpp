// The download pause flag under a lock, with one condition variable notified on every
// change. Download workers wait on it while paused, and retry
// back-offs wait on it so that a change of the flag ends them at once.
//
// Thread contract: every method may be called from any thread at once.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/thread_annotations.hpp"

namespace orv {

class PauseControl {
 public:
  // How often a paused worker looks at the flag again.
  static constexpr std::chrono::milliseconds kPollInterval{250};

  bool paused() const EXCLUDES(mu_);
  // Sets the flag and wakes every waiter.
  void set(bool paused) EXCLUDES(mu_);

  // Returns once the flag is clear, looking at it at least every 250 ms.
  void wait_if_paused() EXCLUDES(mu_);

  // One timed wait on the condition variable: ends after `timeout` or at the first change.
  void wait_for_change(std::chrono::milliseconds timeout) EXCLUDES(mu_);

  // How many times the flag was set to paused: a job that sees this change across one of
  // its attempts knows the attempt was interrupted by the player, not by the network.
  std::uint64_t pauses() const EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  CondVar changed_;
  bool paused_ GUARDED_BY(mu_) = false;
  std::uint64_t pauses_ GUARDED_BY(mu_) = 0;
};

}  // namespace orv
