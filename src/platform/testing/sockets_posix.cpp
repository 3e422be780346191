/*
 * Wraps the BSD socket calls, with plain int descriptors and errno as the one channel for error
 * details. A server's socket goes through open, bind, listen and accept; a client's through open
 * and connect. Failures come back as -1, false or nullopt, and last_socket_error() must be called
 * before another call overwrites errno.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/os_error.hpp"
#include "platform/testing/sockets.hpp"

namespace orv::testing {

namespace {

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

// The kernel is told the size of T, so `value` must have the very type the option expects: a
// literal 1 goes as an int. The result is dropped, so a refused option goes unnoticed.
template <class T>
void set_option(int socket, int level, int name, const T& value) {
  ::setsockopt(socket, level, name, &value, sizeof value);
}

}  // namespace

std::string last_socket_error() { return os_error_from_errno(errno).text; }

int open_tcp_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

void set_reuse_address(int socket) { set_option(socket, SOL_SOCKET, SO_REUSEADDR, 1); }

std::optional<std::uint16_t> bind_to_loopback(int socket, std::uint16_t port) {
  sockaddr_in addr = loopback_address(port);
  socklen_t len = sizeof addr;
  // getsockname() overwrites `addr` with the real address, which is how a request for port 0
  // learns the port it was given.
  if (::bind(socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return std::nullopt;
  }
  return ntohs(addr.sin_port);
}

bool start_listening(int socket, int backlog) { return ::listen(socket, backlog) == 0; }

int accept_connection(int listener) {
  for (;;) {
    const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket >= 0 || (errno != EINTR && errno != ECONNABORTED)) return socket;
  }
}

// A listener shut down fails every accept, the one waiting and those to come.
void stop_accepting(int listener) { ::shutdown(listener, SHUT_RDWR); }

int connect_to_loopback(std::uint16_t port) {
  const int socket = open_tcp_socket();
  if (socket < 0) return -1;
  const sockaddr_in addr = loopback_address(port);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // close() may change errno, and the caller wants the reason connect() failed.
    const int error = errno;
    ::close(socket);
    errno = error;
    return -1;
  }
  return socket;
}

void close_socket(int socket) { ::close(socket); }

void shut_down(int socket) { ::shutdown(socket, SHUT_RDWR); }

void shut_down_sending(int socket) { ::shutdown(socket, SHUT_WR); }

std::ptrdiff_t receive_some(int socket, char* buffer, std::size_t size) {
  return ::recv(socket, buffer, size, 0);
}

std::ptrdiff_t send_some(int socket, std::string_view data) {
  for (;;) {
    const ssize_t n = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool wait_for_input(std::span<SocketWait> sockets) {
  std::vector<pollfd> fds;
  // poll() reports hang-ups and errors without being asked, so any non-zero revents below counts
  // as ready, not just POLLIN.
  for (const SocketWait& s : sockets) fds.push_back({s.socket, POLLIN, 0});
  if (::poll(fds.data(), fds.size(), -1) <= 0) return false;
  for (std::size_t i = 0; i < sockets.size(); ++i) sockets[i].ready = fds[i].revents != 0;
  return true;
}

void set_no_delay(int socket) { set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1); }

// Lingering switched on with zero seconds makes close() drop unsent data and send a reset.
void set_reset_on_close(int socket) { set_option(socket, SOL_SOCKET, SO_LINGER, linger{1, 0}); }

void set_receive_timeout(int socket, std::chrono::milliseconds timeout) {
  // The microseconds field must stay below one million, so whole seconds are split off: 1500 ms
  // becomes 1 s and 500000 us. Zero means no time-out at all.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout - seconds);
  set_option(
      socket, SOL_SOCKET, SO_RCVTIMEO,
      timeval{static_cast<time_t>(seconds.count()), static_cast<suseconds_t>(micros.count())});
}

void set_send_buffer(int socket, int bytes) { set_option(socket, SOL_SOCKET, SO_SNDBUF, bytes); }

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace orv::testing
