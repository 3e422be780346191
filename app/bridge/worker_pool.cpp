#include "bridge/worker_pool.hpp"

#include <system_error>
#include <utility>

#include "base/str_cat.hpp"

namespace orv::bridge {

WorkerPool::WorkerPool(std::size_t max_threads)
    : max_threads_(max_threads == 0 ? 1 : max_threads) {}

WorkerPool::~WorkerPool() {
  std::vector<std::thread> threads;
  {
    MutexLock lock(mu_);
    stopping_ = true;
    queue_.clear();
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (std::thread& thread : threads) thread.join();
}

std::expected<void, std::string> WorkerPool::submit(std::function<void()> task) {
  MutexLock lock(mu_);
  if (stopping_) return std::unexpected(std::string("the launcher is shutting down"));
  queue_.push_back(std::move(task));
  // Counting queued work against idle threads, not just "is any idle", keeps two quick
  // submissions from both counting on the same idle thread.
  if (queue_.size() > idle_ && threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error& e) {
      if (threads_.empty()) {
        queue_.pop_back();
        return std::unexpected(str_cat("cannot start a worker thread: ", e.what()));
      }
      // The threads there are take the work in turn.
    }
  }
  wake_.notify_one();
  return {};
}

void WorkerPool::work() {
  while (true) {
    std::function<void()> task;
    {
      MutexLock lock(mu_);
      while (queue_.empty() && !stopping_) {
        ++idle_;
        wake_.wait(mu_);
        --idle_;
      }
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace orv::bridge
