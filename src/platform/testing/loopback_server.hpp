// The accepting half of the servers tests start on 127.0.0.1 (the fault mirror, the forwarding
// proxy, the login service's stand-in): a listener on a port the kernel picks, or on one given
// (a server that comes back), and a thread for each connection, which runs the function the
// server was made with. stop() stops accepting, shuts every open connection down so that its
// function returns, joins the threads and closes the connections.
//
// Thread contract: every method may be called from any thread; the function runs on the
// connection's own thread and must not close its descriptor. send_all() is what each of those
// servers answers with.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/thread_annotations.hpp"

namespace orv::testing {

// Sends all of `data` on a connected socket; false once the peer has gone (no SIGPIPE).
bool send_all(int fd, std::string_view data);

class LoopbackServer {
 public:
  using Serve = std::function<void(int fd)>;

  static std::expected<std::unique_ptr<LoopbackServer>, std::string> start(Serve serve,
                                                                           int backlog = 128,
                                                                           std::uint16_t port = 0);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Connections open at the moment (idle kept-alive ones included).
  std::size_t open_connections() const EXCLUDES(mu_);
  void stop() EXCLUDES(mu_);

 private:
  LoopbackServer(Serve serve, int listen_fd, std::uint16_t port);
  void accept_loop() EXCLUDES(mu_);

  const Serve serve_;
  const int listen_fd_;
  const std::uint16_t port_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable Mutex mu_;
  std::vector<int> clients_ GUARDED_BY(mu_);
  std::vector<std::thread> threads_ GUARDED_BY(mu_);
};

}  // namespace orv::testing
