/*
 * Runs a small HTTP server on a loopback port, with one background thread that takes connections
 * one at a time, reads the request head, notes its path and sends a canned JSON reply. Both
 * start() overloads open the listener first and hand its descriptor to the object, whose thread
 * serves until the destructor sets stopping_. The bodies don't change after construction, so the
 * mutex guards just the path list.
 */
#include "webview/testing/loopback_site.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>
#include <utility>

#include "base/str_cat.hpp"
#include "platform/testing/loopback.hpp"

namespace orv::webview::testing {

std::expected<std::unique_ptr<LoopbackSite>, std::string> LoopbackSite::start(std::string body) {
  auto listener = orv::testing::listen_on_loopback(16);
  if (!listener) return std::unexpected(listener.error());
  return std::unique_ptr<LoopbackSite>(
      new LoopbackSite(listener->fd, listener->port, std::move(body), {}));
}

std::expected<std::unique_ptr<LoopbackSite>, std::string> LoopbackSite::start(
    std::map<std::string, std::string, std::less<>> bodies) {
  auto listener = orv::testing::listen_on_loopback(16);
  if (!listener) return std::unexpected(listener.error());
  return std::unique_ptr<LoopbackSite>(
      new LoopbackSite(listener->fd, listener->port, {}, std::move(bodies)));
}

// thread_ is declared last in the class, so the other members are ready when serve() begins to use
// them from the new thread.
LoopbackSite::LoopbackSite(int fd, int port, std::string body,
                           std::map<std::string, std::string, std::less<>> bodies)
    : fd_(fd), port_(port), body_(std::move(body)), bodies_(std::move(bodies)), thread_([this] {
        serve();
      }) {}

std::vector<std::string> LoopbackSite::paths() const {
  MutexLock lock(mu_);
  return paths_;
}

LoopbackSite::~LoopbackSite() {
  // The thread polls fd_, so it must be joined before the descriptor is closed. When idle it sees
  // the flag within about 50 ms.
  stopping_ = true;
  thread_.join();
  close(fd_);
}

std::string LoopbackSite::origin() const { return str_cat("http://127.0.0.1:", port_); }

void LoopbackSite::serve() {
  while (!stopping_) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, 50) <= 0) continue;
    const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string request;
    char buffer[2048];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd in{client, POLLIN, 0};
      if (poll(&in, 1, 5000) <= 0) break;
      const ssize_t n = read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    // "GET /news.json HTTP/1.1": the path is the second word of the first line.
    std::string path;
    if (request.starts_with("GET ")) {
      // In the example the second space is at index 14, so substr(4, 10) gives "/news.json".
      const auto end = request.find(' ', 4);
      if (end != std::string::npos) path = request.substr(4, end - 4);
    }
    {
      MutexLock lock(mu_);
      paths_.push_back(path);
    }
    // Counted after the path is stored, so a caller that sees N requests finds at least N paths.
    ++requests_;
    std::string_view status = "200 OK";
    std::string_view body = body_;
    if (!bodies_.empty()) {
      const auto found = bodies_.find(path);
      if (found != bodies_.end()) {
        body = found->second;
      } else {
        status = "404 Not Found";
        body = "{}";
      }
    }
    const std::string response =
        str_cat("HTTP/1.1 ", status,
                "\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
                "Cache-Control: no-store\r\nContent-Length: ",
                body.size(), "\r\nConnection: close\r\n\r\n", body);
    const ssize_t ignored = write(client, response.data(), response.size());
    (void)ignored;
    close(client);
  }
}

}  // namespace orv::webview::testing
