/*
 * Exercises the pool with real threads: tasks that need each other, shutdown with work still
 * queued, and several submitters at once. Latches, promises and a reference count fix the order of
 * events, so the tests do not depend on sleeps.
 */
#include "bridge/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace orv::bridge {
namespace {

TEST(WorkerPoolTest, ALongTaskDoesNotHoldBackTheNext) {
  // Each task waits for the other: with one thread for both this never finishes.
  WorkerPool pool(4);
  std::latch both(2);
  std::promise<void> first_done;
  std::promise<void> second_done;
  ASSERT_TRUE(pool.submit([&] {
                    both.arrive_and_wait();
                    first_done.set_value();
                  })
                  .has_value());
  ASSERT_TRUE(pool.submit([&] {
                    both.arrive_and_wait();
                    second_done.set_value();
                  })
                  .has_value());
  // The 30 seconds are only a ceiling; the wait ends as soon as the task sets its promise.
  EXPECT_EQ(first_done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(second_done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(WorkerPoolTest, PastTheLimitWorkWaitsAndClosingDropsWhatHasNotStarted) {
  std::atomic<int> ran{0};
  std::promise<void> started;
  std::promise<void> release;
  auto pool = std::make_unique<WorkerPool>(1);
  ASSERT_TRUE(pool->submit([&] {
                    started.set_value();
                    release.get_future().wait();
                    ++ran;
                  })
                  .has_value());
  // Waits until the only worker is inside the first task, so the five tasks below can only queue.
  started.get_future().wait();
  // The queued tasks hold `token`; the pool lets go of them when it drops them.
  auto token = std::make_shared<int>(0);
  for (int i = 0; i < 5; ++i) {
    // Adds 100 where the first task adds 1, so a single queued task that ran would make the total
    // 101.
    ASSERT_TRUE(pool->submit([&ran, token] { ran += 100; }).has_value());
  }
  EXPECT_EQ(ran.load(), 0);

  // Destroying the pool blocks until the running task ends, so it needs a thread of its own while
  // this one watches the token. The count falls from 6 to 1 once the queue is cleared; by then the
  // pool is marked as stopping, and the worker takes nothing more after release.
  std::thread closer([&] { pool.reset(); });
  while (token.use_count() > 1) std::this_thread::yield();
  release.set_value();  // closing waits for the running task
  closer.join();
  EXPECT_EQ(ran.load(), 1);
}

TEST(WorkerPoolTest, ManySubmittersAtOnce) {
  std::atomic<int> ran{0};
  {
    WorkerPool pool(3);
    std::vector<std::thread> submitters;
    for (int t = 0; t < 4; ++t) {
      submitters.emplace_back([&] {
        // A failed ASSERT inside the lambda ends only this submitter's loop, not the test.
        for (int i = 0; i < 50; ++i) ASSERT_TRUE(pool.submit([&] { ++ran; }).has_value());
      });
    }
    // All 4 x 50 = 200 tasks are submitted by now but may still be queued. The loop below waits
    // for them because destroying the pool would drop the rest.
    for (auto& s : submitters) s.join();
    while (ran.load() < 200) std::this_thread::yield();
  }
  EXPECT_EQ(ran.load(), 200);
}

}  // namespace
}  // namespace orv::bridge
