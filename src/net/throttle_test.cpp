// The shared download limit: what the settings ask for with the game running or not, the
// hold, and a limit that all transfers of a client keep together, seen from a server that
// counts what it sends.
#include "net/throttle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/str_cat.hpp"
#include "net/http_client.hpp"
#include "platform/testing/loopback.hpp"
#include "platform/testing/sockets.hpp"

namespace orv {
namespace {

using std::chrono::milliseconds;

TEST(Throttle, TheLimitFollowsTheSettingsAndTheGame) {
  struct Case {
    std::uint64_t general;
    WhilePlaying while_playing;
    std::uint64_t playing;
    DownloadLimit not_running;
    DownloadLimit running;
  };
  const Case cases[] = {
      {0, WhilePlaying::kLimit, 1 << 20, {0, false}, {1 << 20, false}},
      {4 << 20, WhilePlaying::kLimit, 1 << 20, {4 << 20, false}, {1 << 20, false}},
      {1 << 19, WhilePlaying::kLimit, 1 << 20, {1 << 19, false}, {1 << 19, false}},
      {0, WhilePlaying::kFull, 1 << 20, {0, false}, {0, false}},
      {4 << 20, WhilePlaying::kFull, 1 << 20, {4 << 20, false}, {4 << 20, false}},
      {0, WhilePlaying::kPause, 1 << 20, {0, false}, {0, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(str_cat(c.general, " ", static_cast<int>(c.while_playing)));
    const DownloadLimits limits{c.general, c.while_playing, c.playing};
    EXPECT_EQ(download_limit(limits, GameActivity::kNotRunning), c.not_running);
    EXPECT_EQ(download_limit(limits, GameActivity::kRunning), c.running);
  }
}

TEST(Throttle, AHoldKeepsBytesBackUntilItIsLiftedAndIsCounted) {
  Throttle throttle;
  throttle.set({0, true});
  throttle.set({0, true});  // still the same hold
  auto taken = std::async(std::launch::async, [&] { throttle.take(100); });
  auto unheld = std::async(std::launch::async, [&] { throttle.wait_until_unheld(); });
  EXPECT_EQ(taken.wait_for(milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(unheld.wait_for(milliseconds(0)), std::future_status::timeout);
  // Lifting the hold to a limit lets the waiters go without a restart.
  throttle.set({1 << 20, false});
  EXPECT_EQ(taken.wait_for(milliseconds(5000)), std::future_status::ready);
  EXPECT_EQ(unheld.wait_for(milliseconds(5000)), std::future_status::ready);
  EXPECT_EQ(throttle.holds(), 1u);
}

// Answers every request on 127.0.0.1 with 200 and `body_bytes` bytes, and adds what each
// send() handed to the kernel to the count of its 250 ms slot since the server started.
class CountingServer {
 public:
  static constexpr milliseconds kSlot{250};

  explicit CountingServer(std::size_t body_bytes) : body_bytes_(body_bytes) {
    const testing::LoopbackListener listener = testing::listen_on_loopback(16).value();
    listen_fd_ = listener.fd;
    port_ = listener.port;
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~CountingServer() {
    testing::stop_accepting(listen_fd_);
    acceptor_.join();
    for (std::thread& t : connections_) t.join();
    testing::close_socket(listen_fd_);
  }

  std::string url() const { return str_cat("http://127.0.0.1:", port_, "/blob"); }

  // Bytes sent in each slot, up to the last one that saw any.
  std::vector<std::uint64_t> slots() const {
    std::vector<std::uint64_t> out;
    for (const auto& slot : slots_) out.push_back(slot.load());
    while (!out.empty() && out.back() == 0) out.pop_back();
    return out;
  }

 private:
  void accept_loop() {
    for (;;) {
      const int fd = testing::accept_connection(listen_fd_);
      if (fd < 0) return;
      // A small send buffer, so that what the kernel takes is close to what the client reads.
      testing::set_send_buffer(fd, 65536);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string request;
    std::array<char, 4096> in{};
    while (request.find("\r\n\r\n") == std::string::npos) {
      const std::ptrdiff_t n = testing::receive_some(fd, in.data(), in.size());
      if (n <= 0) break;
      request.append(in.data(), static_cast<std::size_t>(n));
    }
    const std::string head = str_cat("HTTP/1.1 200 OK\r\nContent-Length: ", body_bytes_,
                                     "\r\nConnection: close\r\n\r\n");
    testing::send_some(fd, head);
    const std::string piece(16384, 'x');
    std::size_t left = body_bytes_;
    while (left > 0) {
      const std::ptrdiff_t n =
          testing::send_some(fd, std::string_view(piece).substr(0, std::min(left, piece.size())));
      if (n <= 0) break;
      const auto slot =
          static_cast<std::size_t>((std::chrono::steady_clock::now() - started_) / kSlot);
      if (slot < slots_.size()) slots_[slot] += static_cast<std::uint64_t>(n);
      left -= static_cast<std::size_t>(n);
    }
    testing::close_socket(fd);
  }

  const std::size_t body_bytes_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // the acceptor's own
  std::array<std::atomic<std::uint64_t>, 400> slots_{};
};

struct Count : HttpReceiver {
  std::uint64_t bytes = 0;
  bool on_head(const HttpHead&) override { return true; }
  bool on_body(std::string_view chunk) override {
    bytes += chunk.size();
    return true;
  }
};

TEST(Throttle, AllTransfersOfAClientTogetherKeepToTheLimit) {
  constexpr std::uint64_t kLimit = 4 << 20;
  constexpr std::size_t kWorkers = 4;
  constexpr std::size_t kEach = (20 << 20) / kWorkers;
  // What the kernel's socket buffers of the connections take before the client reads a byte
  // (about 1 MiB on loopback), the bucket's burst and a body chunk per worker, with room to
  // spare: a limit per connection, or none, sends several times more.
  constexpr std::uint64_t kMargin = 2 << 20;

  CountingServer server(kEach);
  HttpSettings settings;
  settings.user_agent = "OrvandaleLauncher/test";
  settings.download_limits.bytes_per_sec = kLimit;
  HttpClient client(settings);
  std::vector<std::future<std::uint64_t>> workers;
  for (std::size_t i = 0; i < kWorkers; ++i) {
    workers.push_back(std::async(std::launch::async, [&] {
      Count count;
      auto end = client.get(HttpRequest{server.url(), {}, std::nullopt}, count);
      EXPECT_EQ(end, HttpEnd::kComplete);
      return count.bytes;
    }));
  }
  for (auto& worker : workers) EXPECT_EQ(worker.get(), kEach);

  const std::vector<std::uint64_t> slots = server.slots();
  SCOPED_TRACE(::testing::PrintToString(slots));
  constexpr std::size_t kSlotsPerSecond = 4;
  // The first slot holds what the sockets' buffers took at once, which on a loaded machine
  // grows to several MiB; from the next one on, only the limit lets bytes through.
  EXPECT_LE(slots[0], kLimit + kMargin + (4u << 20)) << "in the first slot";
  for (std::size_t first = 1; first + kSlotsPerSecond <= slots.size(); ++first) {
    std::uint64_t second = 0;
    for (std::size_t i = first; i < first + kSlotsPerSecond; ++i) second += slots[i];
    EXPECT_LE(second, kLimit + kMargin) << "in the second from slot " << first;
  }
}

// The player changes the limits while the game runs and a download is held by "pause": the
// new mode is in force at once, the held request goes on, and the game's exit then applies
// the new limits, not the ones the client was made with.
TEST(Throttle, LimitsChangedAtRunTimeReachWaitingTransfersAndOutlastTheGame) {
  CountingServer server(1 << 20);
  HttpSettings settings;
  settings.user_agent = "OrvandaleLauncher/test";
  settings.download_limits = {0, WhilePlaying::kPause, 1 << 20};
  HttpClient client(settings);
  client.set_game_activity(GameActivity::kRunning);
  auto fetched = std::async(std::launch::async, [&] {
    Count count;
    EXPECT_EQ(client.get(HttpRequest{server.url(), {}, std::nullopt}, count), HttpEnd::kComplete);
    return count.bytes;
  });
  EXPECT_EQ(fetched.wait_for(milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(client.requests_sent(), 0u);

  const DownloadLimits changed{8 << 20, WhilePlaying::kLimit, 4 << 20};
  client.set_download_limits(changed);
  EXPECT_EQ(client.download_limits(), changed);
  EXPECT_EQ(client.throttle().limit(), (DownloadLimit{4 << 20, false}));
  ASSERT_EQ(fetched.wait_for(milliseconds(10000)), std::future_status::ready);
  EXPECT_EQ(fetched.get(), 1u << 20);

  client.set_game_activity(GameActivity::kNotRunning);
  EXPECT_EQ(client.throttle().limit(), (DownloadLimit{8 << 20, false}));
}

}  // namespace
}  // namespace orv
