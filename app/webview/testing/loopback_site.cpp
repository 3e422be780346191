#include "webview/testing/loopback_site.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/str_cat.hpp"
#include "platform/testing/loopback.hpp"

namespace orv::webview::testing {

std::expected<std::unique_ptr<LoopbackSite>, std::string> LoopbackSite::start(std::string body) {
  auto listener = orv::testing::listen_on_loopback(16);
  if (!listener) return std::unexpected(listener.error());
  return std::unique_ptr<LoopbackSite>(
      new LoopbackSite(listener->fd, listener->port, std::move(body)));
}

LoopbackSite::LoopbackSite(int fd, int port, std::string body)
    : fd_(fd), port_(port), body_(std::move(body)), thread_([this] { serve(); }) {}

LoopbackSite::~LoopbackSite() {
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
    ++requests_;
    const std::string response = str_cat(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
        "Cache-Control: no-store\r\nContent-Length: ",
        body_.size(), "\r\nConnection: close\r\n\r\n", body_);
    const ssize_t ignored = write(client, response.data(), response.size());
    (void)ignored;
    close(client);
  }
}

}  // namespace orv::webview::testing
