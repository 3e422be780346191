/*
 * Implements the pause flag: set() changes it under the lock and wakes the waiters, which look at
 * it again before they go on.
 */
#include "net/pause_control.hpp"

namespace orv {

bool PauseControl::paused() const {
  MutexLock lock(mu_);
  return paused_;
}

void PauseControl::set(bool paused) {
  MutexLock lock(mu_);
  // Only the step from running to paused counts, so pausing twice in a row adds one.
  if (paused && !paused_) ++pauses_;
  paused_ = paused;
  changed_.notify_all();
}

void PauseControl::wait_if_paused() {
  MutexLock lock(mu_);
  while (paused_) changed_.wait_for(mu_, kPollInterval);
}

void PauseControl::wait_for_change(std::chrono::milliseconds timeout) {
  MutexLock lock(mu_);
  changed_.wait_for(mu_, timeout);
}

std::uint64_t PauseControl::pauses() const {
  MutexLock lock(mu_);
  return pauses_;
}

}  // namespace orv
