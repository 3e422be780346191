/*
 * Accepts connections on one thread and hands each to a thread of its own that runs the caller's
 * function. The clients_ list lets stop() reach connections still being served, and mu_ guards it
 * along with threads_.
 */
#include "platform/testing/loopback_server.hpp"

#include <algorithm>
#include <utility>

#include "platform/testing/loopback.hpp"
#include "platform/testing/sockets.hpp"

namespace orv::testing {

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const std::ptrdiff_t n = send_some(fd, data);
    if (n < 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::expected<std::unique_ptr<LoopbackServer>, std::string> LoopbackServer::start(
    Serve serve, int backlog, std::uint16_t port) {
  auto listener = listen_on_loopback(backlog, port);
  if (!listener) return std::unexpected(listener.error());
  return std::unique_ptr<LoopbackServer>(
      new LoopbackServer(std::move(serve), listener->fd, listener->port));
}

LoopbackServer::LoopbackServer(Serve serve, int listen_fd, std::uint16_t port)
    : serve_(std::move(serve)), listen_fd_(listen_fd), port_(port) {
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  stop();
  close_socket(listen_fd_);
}

void LoopbackServer::stop() {
  if (stopping_.exchange(true)) return;
  stop_accepting(listen_fd_);
  // Joined first, so that no connection can join clients_ after the loop below has shut them down.
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    MutexLock lock(mu_);
    for (const int fd : clients_) shut_down(fd);
    // Swapped out so that the joins run without mu_, which each ending thread needs to take its
    // descriptor off clients_.
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
}

std::size_t LoopbackServer::open_connections() const {
  MutexLock lock(mu_);
  return clients_.size();
}

void LoopbackServer::accept_loop() {
  while (!stopping_) {
    const int fd = accept_connection(listen_fd_);
    if (fd < 0) return;
    MutexLock lock(mu_);
    clients_.push_back(fd);
    threads_.emplace_back([this, fd] {
      serve_(fd);
      {
        MutexLock inner(mu_);
        // Before the close: a closed number may be reused, and stop() must not shut down a
        // stranger's socket.
        std::erase(clients_, fd);
      }
      close_socket(fd);
    });
  }
}

}  // namespace orv::testing
