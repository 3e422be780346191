#include "platform/testing/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"

namespace orv::testing {

namespace {

// A socket bound to 127.0.0.1 at `port`, or at one the kernel picks for 0, and that port.
std::expected<LoopbackListener, std::string> bind_loopback(std::uint16_t port = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected("socket: " + os_error_from_errno(errno).text);
  // A server that comes back on its port must not wait for the old connections to time out.
  const int one = 1;
  if (port != 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected("cannot bind on 127.0.0.1: " + os_error_from_errno(error).text);
  }
  return LoopbackListener{fd, ntohs(addr.sin_port)};
}

}  // namespace

std::expected<LoopbackListener, std::string> listen_on_loopback(int backlog, std::uint16_t port) {
  auto bound = bind_loopback(port);
  if (!bound) return bound;
  if (::listen(bound->fd, backlog) != 0) {
    const int error = errno;
    ::close(bound->fd);
    return std::unexpected("cannot listen on 127.0.0.1: " + os_error_from_errno(error).text);
  }
  return bound;
}

std::uint16_t unused_loopback_port() {
  auto bound = bind_loopback();
  if (!bound) return 0;
  ::close(bound->fd);
  return bound->port;
}

}  // namespace orv::testing
