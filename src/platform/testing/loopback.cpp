#include "platform/testing/loopback.hpp"

#include "platform/testing/sockets.hpp"

namespace orv::testing {

namespace {

// A socket bound to 127.0.0.1 at `port`, or at one the kernel picks for 0, and that port.
std::expected<LoopbackListener, std::string> bind_loopback(std::uint16_t port = 0) {
  const int fd = open_tcp_socket();
  if (fd < 0) return std::unexpected("socket: " + last_socket_error());
  // A server that comes back on its port must not wait for the old connections to time out.
  if (port != 0) set_reuse_address(fd);
  const std::optional<std::uint16_t> bound = bind_to_loopback(fd, port);
  if (!bound) {
    const std::string error = last_socket_error();
    close_socket(fd);
    return std::unexpected("cannot bind on 127.0.0.1: " + error);
  }
  return LoopbackListener{fd, *bound};
}

}  // namespace

std::expected<LoopbackListener, std::string> listen_on_loopback(int backlog, std::uint16_t port) {
  auto bound = bind_loopback(port);
  if (!bound) return bound;
  if (!start_listening(bound->fd, backlog)) {
    const std::string error = last_socket_error();
    close_socket(bound->fd);
    return std::unexpected("cannot listen on 127.0.0.1: " + error);
  }
  return bound;
}

std::uint16_t unused_loopback_port() {
  auto bound = bind_loopback();
  if (!bound) return 0;
  close_socket(bound->fd);
  return bound->port;
}

}  // namespace orv::testing
