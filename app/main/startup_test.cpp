// The event forwarder between the core and the page's bridge, on a webview whose hand-over
// to the window thread the test can hold up.
#include "main/startup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bridge/permissions.hpp"
#include "main/testing/stub_commands.hpp"

namespace orv::app {
namespace {

using namespace std::chrono_literals;

// A webview whose dispatch() counts the work handed to it and, while held, keeps the first
// caller waiting inside, as a window thread that is slow to take the work might.
class HeldWebview final : public webview::Webview {
 public:
  void hold() {
    MutexLock lock(mu_);
    held_ = true;
  }
  void release() {
    {
      MutexLock lock(mu_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // Waits up to 30 s until `n` hand-overs began (the held one included).
  bool wait_for_dispatches(int n) {
    MutexLock lock(mu_);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (dispatches_ < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      changed_.wait_for(mu_, 10ms);
    }
    return true;
  }
  int dispatches() {
    MutexLock lock(mu_);
    return dispatches_;
  }

 private:
  std::expected<void, webview::WebviewError> run_impl() override { return {}; }
  void evaluate_impl(std::string, webview::EvaluateDone) override {}
  void minimize_impl() override {}
  void unminimize_impl() override {}
  void focus_impl() override {}
  void close_impl() override {}
  std::expected<void, webview::WebviewError> start_dragging_impl() override { return {}; }
  void set_page_listener_impl(webview::PageListener*) override {}
  // The work itself is dropped: the page is not what these tests look at.
  void dispatch_impl(std::function<void()>) override {
    MutexLock lock(mu_);
    const bool first = dispatches_++ == 0;
    changed_.notify_all();
    while (first && held_) changed_.wait(mu_);
  }

  Mutex mu_;
  CondVar changed_;
  bool held_ GUARDED_BY(mu_) = false;
  int dispatches_ GUARDED_BY(mu_) = 0;
};

class EventForwarderTest : public ::testing::Test {
 protected:
  EventForwarderTest()
      : permissions_(*bridge::PermissionCheck::from_grants(
            std::vector<bridge::WindowGrant>{bridge::main_window_grant()})),
        bridge_(std::make_unique<bridge::Bridge>(
            view_, permissions_, commands_,
            bridge::BridgeConfig{"main", "0.7.0", "https://orvandale.invalid"})) {}

  static Event log_event(std::string message) {
    return Event{event::Log{LogLevel::kInfo, std::move(message)}};
  }

  HeldWebview view_;
  StubCommands commands_;
  bridge::PermissionCheck permissions_;
  std::unique_ptr<bridge::Bridge> bridge_;
  EventForwarder events_;
};

TEST_F(EventForwarderTest, ASlowHandOverHoldsUpNeitherOtherEventsNorAnythingAfterDetaching) {
  events_.attach(bridge_.get());
  view_.hold();
  std::thread slow([&] { events_.sink()(log_event("first")); });
  ASSERT_TRUE(view_.wait_for_dispatches(1));

  // Another publisher gets its event through while the first is still being handed over.
  std::thread other([&] { events_.sink()(log_event("second")); });
  const bool passed = view_.wait_for_dispatches(2);
  EXPECT_TRUE(passed) << "an event waited for another one's hand-over";

  // Detaching waits for the hand-over under way, so the bridge may go once it returns.
  std::atomic<bool> detached{false};
  std::thread detach([&] {
    events_.attach(nullptr);
    detached = true;
  });
  std::this_thread::sleep_for(200ms);  // only gives a faulty detach the chance to return
  EXPECT_FALSE(detached.load());
  view_.release();
  slow.join();
  other.join();
  detach.join();
  EXPECT_TRUE(detached.load());

  const int before = view_.dispatches();
  events_.sink()(log_event("after"));
  EXPECT_EQ(view_.dispatches(), before);
}

}  // namespace
}  // namespace orv::app
