// Sockets on 127.0.0.1 for the servers tests start themselves: a listener at a port the
// kernel picks, and a port nothing listens on.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace orv::testing {

struct LoopbackListener {
  int fd = -1;  // the caller's to close, with close_socket() (sockets.hpp)
  std::uint16_t port = 0;
};

// A listening socket, not inherited by started processes, on 127.0.0.1 at `port`, or at a free port
// for 0.
std::expected<LoopbackListener, std::string> listen_on_loopback(int backlog,
                                                                std::uint16_t port = 0);

// A port on 127.0.0.1 that nothing listens on: bound once to learn it, then let go.
std::uint16_t unused_loopback_port();

}  // namespace orv::testing
