// Blocking worker threads for the long commands. A thread is started whenever every
// existing one is busy, up to a limit; past it, work waits its turn. submit() may be
// called from any thread. Destroying the pool drops work not yet started and waits for
// the running tasks to finish.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_annotations.hpp"

namespace orv::bridge {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max_threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`, which must not throw. Fails only when no thread can be started at all.
  [[nodiscard]] std::expected<void, std::string> submit(std::function<void()> task) EXCLUDES(mu_);

 private:
  void work() EXCLUDES(mu_);

  const std::size_t max_threads_;
  Mutex mu_;
  CondVar wake_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mu_);
  std::size_t idle_ GUARDED_BY(mu_) = 0;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> threads_ GUARDED_BY(mu_);
};

}  // namespace orv::bridge
