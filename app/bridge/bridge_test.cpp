/*
 * Drives a real Bridge through a fake webview, with fake replies and a recording command handler,
 * and no browser. Tests post JSON to the listener the bridge registered, then read what the reply
 * log, the handler and the view have recorded. The test's own thread plays the window thread, so
 * dispatched work runs only while run_until is pumping the queue. That lets a test look at the
 * state between queuing and delivery. Holding the handler back keeps a worker command in flight
 * for as long as a test needs.
 */
#include "bridge/bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <thread>

#include "base/json.hpp"
#include "base/str_cat.hpp"
#include "base/thread_annotations.hpp"

namespace orv::bridge {
namespace {

using namespace std::chrono_literals;

// A webview whose "window thread" is the test's thread: dispatched work waits in a queue
// until the test runs it, as GLib's main loop would.
class FakeWebview final : public webview::Webview {
 public:
  // Runs queued work until `done` holds or 30 s pass; returns `done()`.
  bool run_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      // The limit turns a reply that never comes into a failed assertion instead of a hung test
      // run. It is checked between batches, so it cannot interrupt a queued function that blocks.
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::deque<std::function<void()>> work;
      {
        MutexLock lock(mu_);
        // The short timeout matters because some conditions change without any dispatch, such as
        // the handler's call list; they are looked at again at least about every 10 ms. An early
        // wake-up only costs another pass through the loop.
        if (queue_.empty()) queued_.wait_for(mu_, 10ms);
        // The batch is taken out under the lock and run without it, since a queued function may
        // itself dispatch and would otherwise deadlock on the mutex. What it adds waits for the
        // next pass.
        work.swap(queue_);
      }
      for (auto& fn : work) fn();
    }
    return true;
  }
  // The count excludes a batch already taken by run_until. As that loop evaluates its condition
  // only between batches, a condition of "queued is 0" means the work taken so far has also
  // finished running.
  std::size_t queued() {
    MutexLock lock(mu_);
    return queue_.size();
  }

  std::vector<std::string> scripts;
  std::vector<std::string> operations;
  std::expected<void, webview::WebviewError> drag_result;
  webview::PageListener* listener = nullptr;

 private:
  std::expected<void, webview::WebviewError> run_impl() override { return {}; }
  void evaluate_impl(std::string script, webview::EvaluateDone) override {
    scripts.push_back(std::move(script));
  }
  void minimize_impl() override { operations.push_back("minimize"); }
  void unminimize_impl() override { operations.push_back("unminimize"); }
  void focus_impl() override { operations.push_back("focus"); }
  void close_impl() override { operations.push_back("close"); }
  std::expected<void, webview::WebviewError> start_dragging_impl() override {
    operations.push_back("start_dragging");
    return drag_result;
  }
  void set_page_listener_impl(webview::PageListener* l) override { listener = l; }
  void dispatch_impl(std::function<void()> fn) override {
    {
      MutexLock lock(mu_);
      queue_.push_back(std::move(fn));
    }
    queued_.notify_all();
  }

  Mutex mu_;
  CondVar queued_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mu_);
};

// Shared between the test and the reply, so a test can still read it after the bridge has
// destroyed the reply. A set destroyed flag with nothing in sent means the request was dropped
// unanswered.
struct ReplyLog {
  std::vector<std::string> sent;
  bool destroyed = false;
};

class FakeReply final : public webview::Reply {
 public:
  explicit FakeReply(std::shared_ptr<ReplyLog> log) : log_(std::move(log)) {}
  ~FakeReply() override { log_->destroyed = true; }
  void send(std::string_view json) override { log_->sent.emplace_back(json); }

 private:
  std::shared_ptr<ReplyLog> log_;
};

// Records every call; "install" and "login" can be held back to show a worker in flight.
class RecordingCommands final : public CommandHandler {
 public:
  CommandResult invoke(std::string_view name, const boost::json::object& args) override {
    {
      MutexLock lock(mu_);
      // Recorded before the wait below, so a test can see that a held command has reached the
      // handler. Name and thread are added under one lock, which keeps equal indexes in the two
      // lists describing the same call.
      calls_.push_back(std::string(name));
      threads_.push_back(std::this_thread::get_id());
      while (hold_ && (name == "install" || name == "login")) release_.wait(mu_);
    }
    if (name == "status") return boost::json::object{{"phase", "idle"}};
    if (name == "pause") return boost::json::object{{"paused", args.at("paused")}};
    // This throws a standard exception and the next case a plain int, so both kinds of failure are
    // covered: one with a message to report and one without.
    if (name == "check_folder") throw std::runtime_error("disk exploded");
    if (name == "account") throw 42;
    if (name == "repair")
      return std::unexpected(boost::json::object{{"kind", "nothing_installed"}});
    return boost::json::value(nullptr);
  }
  // Call with false before waiting for a held command's answer or destroying the bridge; until
  // then its worker stays blocked in invoke.
  void hold(bool on) {
    {
      MutexLock lock(mu_);
      hold_ = on;
    }
    release_.notify_all();
  }
  std::vector<std::string> calls() {
    MutexLock lock(mu_);
    return calls_;
  }
  std::vector<std::thread::id> threads() {
    MutexLock lock(mu_);
    return threads_;
  }

 private:
  Mutex mu_;
  CondVar release_;
  bool hold_ GUARDED_BY(mu_) = false;
  std::vector<std::string> calls_ GUARDED_BY(mu_);
  std::vector<std::thread::id> threads_ GUARDED_BY(mu_);
};

// Wires one bridge to the fakes with 4 workers and room for 8 waiting events, a limit small enough
// to reach in a test. The bridge keeps references to the view, the permissions and the commands,
// so bridge_ is declared last and destroyed first.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest()
      : permissions_(*PermissionCheck::from_grants(std::vector<WindowGrant>{main_window_grant()})),
        bridge_(std::make_unique<Bridge>(
            view_, permissions_, commands_,
            BridgeConfig{"main", "0.7.0", "https://play.orvandale.example", 4, 8})) {}

  // Posts `json` as the page would; the returned log fills when the bridge answers.
  std::shared_ptr<ReplyLog> post(std::string json) {
    auto log = std::make_shared<ReplyLog>();
    view_.listener->on_message(std::move(json), std::make_unique<FakeReply>(log));
    return log;
  }
  static boost::json::value only_reply(const ReplyLog& log) {
    EXPECT_EQ(log.sent.size(), 1u);
    // The expectation above records a failure without stopping the test, so this avoids reading
    // the front of an empty list.
    if (log.sent.empty()) return nullptr;
    return json::parse(log.sent.front()).value();
  }

  FakeWebview view_;
  RecordingCommands commands_;
  PermissionCheck permissions_;
  std::unique_ptr<Bridge> bridge_;
};

TEST_F(BridgeTest, WindowCommandsAnswerInsideTheMessageOnTheWindowThread) {
  const auto log = post(R"({"kind":"invoke","cmd":"pause","args":{"paused":true}})");
  EXPECT_EQ(only_reply(*log), json::parse(R"({"ok":{"paused":true}})").value());
  EXPECT_EQ(commands_.threads(), std::vector{std::this_thread::get_id()});
  // An empty queue shows that the answer was sent inside on_message and did not take the detour
  // through dispatch.
  EXPECT_EQ(view_.queued(), 0u);
}

TEST_F(BridgeTest, WorkerCommandsRunElsewhereAndAnswerThroughTheWindowThread) {
  commands_.hold(true);
  const auto install = post(R"({"kind":"invoke","cmd":"install"})");
  // A quick command is not held up by the long one.
  const auto status = post(R"({"kind":"invoke","cmd":"status"})");
  EXPECT_EQ(only_reply(*status), json::parse(R"({"ok":{"phase":"idle"}})").value());
  // Nothing has pumped the queue and the handler is held, so the install cannot have been answered
  // yet.
  EXPECT_TRUE(install->sent.empty());
  commands_.hold(false);
  ASSERT_TRUE(view_.run_until([&] { return !install->sent.empty(); }));
  EXPECT_EQ(only_reply(*install), json::parse(R"({"ok":null})").value());
  const auto calls = commands_.calls();
  const auto threads = commands_.threads();
  ASSERT_EQ(calls.size(), 2u);
  // The worker may log its call before or after the quick command, so each entry is matched by
  // name and not by position: only "status" may have run on this thread.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(calls[i]);
    EXPECT_EQ(threads[i] == std::this_thread::get_id(), calls[i] == "status");
  }
}

TEST_F(BridgeTest, RefusedRequestsNeverReachACommand) {
  const std::string refused[] = {
      R"({"kind":"invoke","cmd":"open_folder_dialog"})",
      R"({"kind":"invoke","cmd":"updater_install","args":{}})",
      R"({"kind":"invoke","cmd":"Status"})",
      R"({"kind":"window","op":"maximize"})",
      R"({"kind":"invoke","cmd":"status","args":[1]})",
      R"({"kind":"listen","event":"ol://other"})",
      R"(not json)",
  };
  for (const std::string& request : refused) {
    SCOPED_TRACE(request);
    // No pumping is needed: a refusal must be in the log by the time post returns.
    const boost::json::value reply = only_reply(*post(request));
    ASSERT_TRUE(reply.is_object() && reply.as_object().contains("err"));
    EXPECT_TRUE(reply.at("err").is_string());  // the shell's own refusals are plain text
  }
  EXPECT_TRUE(commands_.calls().empty());
  EXPECT_TRUE(view_.operations.empty());
}

TEST_F(BridgeTest, ADeniedCommandIsRefusedBeforeItsHandler) {
  WindowGrant grant = main_window_grant();
  // The window still holds its ordinary grants, so this shows that a denial wins over them.
  grant.permissions.push_back("deny-install");
  const PermissionCheck check = *PermissionCheck::from_grants(std::vector{grant});
  // The old bridge must go before the new one is built. Its destructor sets the view's listener to
  // null, which would unhook the new bridge if it ran afterwards.
  bridge_.reset();
  bridge_ = std::make_unique<Bridge>(
      view_, check, commands_, BridgeConfig{"main", "0.7.0", "https://play.orvandale.example"});
  EXPECT_EQ(only_reply(*post(R"({"kind":"invoke","cmd":"install"})")),
            json::parse(R"({"err":"not allowed: command install"})").value());
  EXPECT_TRUE(commands_.calls().empty());
  // The check is local to this test and the bridge refers to it, so the bridge is destroyed here,
  // ahead of the fixture's own teardown.
  bridge_.reset();
}

TEST_F(BridgeTest, CommandErrorsAndFailuresKeepTheirFamilysForm) {
  struct Case {
    std::string_view command;
    std::string_view kind;
  };
  const Case cases[] = {
      {"repair", "nothing_installed"},  // the command's own error record, unchanged
      {"check_folder", "io"},           // window thread, threw
      {"account", "server"},            // worker, login family, threw something odd
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const auto log = post(str_cat(R"({"kind":"invoke","cmd":")", c.command, R"("})"));
    // For the window command the reply is already there and this returns at once; the worker
    // commands need the queue pumped to bring theirs back.
    ASSERT_TRUE(view_.run_until([&] { return !log->sent.empty(); }));
    const boost::json::value reply = only_reply(*log);
    EXPECT_EQ(reply.at("err").at("kind"), boost::json::value(c.kind));
  }
  // The launcher goes on answering.
  EXPECT_EQ(only_reply(*post(R"({"kind":"invoke","cmd":"status"})")).at("ok").at("phase"), "idle");
}

TEST_F(BridgeTest, APageThatReloadsNeverHearsOfItsOldRequests) {
  commands_.hold(true);
  const auto login = post(R"({"kind":"invoke","cmd":"login"})");
  bridge_->on_page_reset();
  // The reply is destroyed by the reset itself, while the login is still unfinished, and not when
  // its result arrives.
  EXPECT_TRUE(login->destroyed);
  commands_.hold(false);
  // The login may not have reached a worker when the page was reset; this waits until the handler
  // has logged it.
  ASSERT_TRUE(view_.run_until([&] { return commands_.calls().size() == 1u; }));
  // Whatever the worker sends back finds nothing to answer.
  view_.run_until([&] { return view_.queued() == 0u; });
  EXPECT_TRUE(login->sent.empty());
}

TEST_F(BridgeTest, ShellOperationsReachTheWindow) {
  EXPECT_EQ(only_reply(*post(R"({"kind":"app","op":"version"})")),
            json::parse(R"({"ok":"0.7.0"})").value());
  EXPECT_EQ(only_reply(*post(R"({"kind":"app","op":"website"})")),
            json::parse(R"({"ok":"https://play.orvandale.example"})").value());
  for (std::string_view op : {"minimize", "unminimize", "set_focus"}) {
    EXPECT_EQ(only_reply(*post(str_cat(R"({"kind":"window","op":")", op, R"("})"))),
              json::parse(R"({"ok":null})").value());
  }
  EXPECT_EQ(view_.operations, (std::vector<std::string>{"minimize", "unminimize", "focus"}));

  view_.drag_result = std::unexpected(webview::WebviewError{"no pointer press"});
  // The view's message is passed on word for word as a plain string, unlike a command's error
  // record.
  EXPECT_EQ(only_reply(*post(R"({"kind":"window","op":"start_dragging"})")),
            json::parse(R"({"err":"no pointer press"})").value());

  // Close answers before the window goes, so the page's promise settles.
  const auto close = post(R"({"kind":"window","op":"close"})");
  EXPECT_EQ(only_reply(*close), json::parse(R"({"ok":null})").value());
  // The reply is already in the log, yet the last operation is still the drag: the close waits in
  // the queue until run_until pumps it.
  EXPECT_EQ(view_.operations.back(), "start_dragging");
  ASSERT_TRUE(view_.run_until([&] { return view_.operations.back() == "close"; }));
}

TEST_F(BridgeTest, EventsReachOnlyAListeningPage) {
  const boost::json::value event =
      json::parse(R"({"event":"log","level":"info","message":"a"})").value();
  bridge_->emit(event);  // nobody listens yet: dropped, not queued for later
  view_.run_until([&] { return view_.queued() == 0u; });
  EXPECT_TRUE(view_.scripts.empty());

  EXPECT_EQ(only_reply(*post(R"({"kind":"listen","event":"ol://event"})")),
            json::parse(R"({"ok":null})").value());
  bridge_->emit(event);
  ASSERT_TRUE(view_.run_until([&] { return view_.scripts.size() == 1u; }));
  // Comparing with event_script checks the channel and payload handed to it; the script's own
  // wording is not tested here.
  EXPECT_EQ(view_.scripts[0], event_script("ol://event", event));

  // A reset also ends the subscription, so the new page must send its own listen request before
  // events reach it.
  bridge_->on_page_reset();
  bridge_->emit(event);
  view_.run_until([&] { return view_.queued() == 0u; });
  EXPECT_EQ(view_.scripts.size(), 1u);
}

TEST_F(BridgeTest, EmittingNeverWaitsForThePage) {
  post(R"({"kind":"listen","event":"ol://event"})");
  // The window thread is not running: publishers on several threads still return at once,
  // and what exceeds the limit (8 here) is dropped.
  std::vector<std::thread> publishers;
  // Four threads emit 25 events each, 100 in all. Nothing drains the queue meanwhile, so no slot
  // is freed: exactly 8 are accepted and 92 dropped, however the threads interleave.
  for (int t = 0; t < 4; ++t) {
    publishers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) bridge_->emit(boost::json::object{{"event", "log"}, {"n", t}});
    });
  }
  for (auto& p : publishers) p.join();
  EXPECT_EQ(view_.queued(), 8u);
  view_.run_until([&] { return view_.queued() == 0u; });
  // Each delivery gives its slot back, which is why the next emit is accepted as the ninth script.
  EXPECT_EQ(view_.scripts.size(), 8u);
  // Once delivered, there is room again.
  bridge_->emit(boost::json::object{{"event", "log"}});
  ASSERT_TRUE(view_.run_until([&] { return view_.scripts.size() == 9u; }));
}

TEST_F(BridgeTest, WorkDispatchedToAGoneBridgeIsDropped) {
  post(R"({"kind":"listen","event":"ol://event"})");
  // The page is listening, so this event would be delivered if the bridge lived; only the expired
  // liveness token stops it.
  bridge_->emit(boost::json::object{{"event", "log"}});
  const auto install = post(R"({"kind":"invoke","cmd":"install"})");
  bridge_.reset();  // waits for the worker; its reply is queued for a bridge that is gone
  view_.run_until([&] { return view_.queued() == 0u; });
  EXPECT_TRUE(view_.scripts.empty());
  // The pending reply was destroyed with the bridge, and the queued result finds the token expired
  // before it can look for it.
  EXPECT_TRUE(install->sent.empty());
  EXPECT_EQ(view_.listener, nullptr);
}

}  // namespace
}  // namespace orv::bridge
