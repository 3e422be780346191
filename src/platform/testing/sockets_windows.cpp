// Winsock wants WSAStartup() before its first socket, and a SOCKET where the tests keep an
// int (see sockets.hpp); both are handled here, so that callers see the same calls as on
// Linux.
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come first.
#include <windows.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "platform/testing/sockets.hpp"
#include "platform/win32_error.hpp"

namespace orv::testing {

namespace {

SOCKET as_socket(int socket) { return static_cast<SOCKET>(socket); }

// INVALID_SOCKET becomes -1.
int as_int(SOCKET socket) { return static_cast<int>(socket); }

// Once per process, before the first socket; Winsock stays up until the process ends.
void start_winsock() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  static_cast<void>(started);
}

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

template <class T>
void set_option(int socket, int level, int name, const T& value) {
  ::setsockopt(as_socket(socket), level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

// A Winsock call that waits does so in an I/O request of its own, which a shutdown or a change
// of mode is not sure to end; cancelling the socket's requests ends it, from any thread.
void cancel_waits(int socket) {
  ::CancelIoEx(reinterpret_cast<HANDLE>(as_socket(socket)), nullptr);
}

int clamped(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

}  // namespace

std::string last_socket_error() {
  return os_error_from_win32(static_cast<unsigned long>(::WSAGetLastError())).text;
}

int open_tcp_socket() {
  start_winsock();
  return as_int(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                             WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}

// On Windows the option also lets a second socket bind a port in use, which on loopback,
// among a test's own servers, takes nothing from anyone.
void set_reuse_address(int socket) { set_option(socket, SOL_SOCKET, SO_REUSEADDR, BOOL{TRUE}); }

std::optional<std::uint16_t> bind_to_loopback(int socket, std::uint16_t port) {
  sockaddr_in addr = loopback_address(port);
  int len = sizeof addr;
  if (::bind(as_socket(socket), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(as_socket(socket), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return std::nullopt;
  }
  return ntohs(addr.sin_port);
}

bool start_listening(int socket, int backlog) { return ::listen(as_socket(socket), backlog) == 0; }

// An accepted socket takes its listener's properties but not necessarily the listener's
// refusal to be inherited, so that is set again.
int accept_connection(int listener) {
  for (;;) {
    const SOCKET socket = ::accept(as_socket(listener), nullptr, nullptr);
    if (socket != INVALID_SOCKET) {
      ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
      return as_int(socket);
    }
    const int error = ::WSAGetLastError();
    if (error != WSAEINTR && error != WSAECONNRESET) return -1;
  }
}

// Windows refuses to shut a listener down, since it is not connected. In non-blocking mode an
// accept fails at once when no connection waits, and the one already waiting is cancelled.
void stop_accepting(int listener) {
  u_long non_blocking = 1;
  ::ioctlsocket(as_socket(listener), FIONBIO, &non_blocking);
  cancel_waits(listener);
}

int connect_to_loopback(std::uint16_t port) {
  const int socket = open_tcp_socket();
  if (socket < 0) return -1;
  const sockaddr_in addr = loopback_address(port);
  if (::connect(as_socket(socket), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int error = ::WSAGetLastError();
    ::closesocket(as_socket(socket));
    ::WSASetLastError(error);
    return -1;
  }
  return socket;
}

void close_socket(int socket) { ::closesocket(as_socket(socket)); }

// The shutdown fails later reads and writes; the calls already waiting are cancelled.
void shut_down(int socket) {
  ::shutdown(as_socket(socket), SD_BOTH);
  cancel_waits(socket);
}

void shut_down_sending(int socket) { ::shutdown(as_socket(socket), SD_SEND); }

std::ptrdiff_t receive_some(int socket, char* buffer, std::size_t size) {
  return ::recv(as_socket(socket), buffer, clamped(size), 0);
}

// Windows has no SIGPIPE: a write to a peer that has gone fails with WSAECONNRESET.
std::ptrdiff_t send_some(int socket, std::string_view data) {
  for (;;) {
    const int n = ::send(as_socket(socket), data.data(), clamped(data.size()), 0);
    if (n != SOCKET_ERROR || ::WSAGetLastError() != WSAEINTR) return n;
  }
}

bool wait_for_input(std::span<SocketWait> sockets) {
  std::vector<WSAPOLLFD> fds;
  for (const SocketWait& s : sockets) fds.push_back({as_socket(s.socket), POLLRDNORM, 0});
  if (::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), -1) <= 0) return false;
  for (std::size_t i = 0; i < sockets.size(); ++i) sockets[i].ready = fds[i].revents != 0;
  return true;
}

void set_no_delay(int socket) { set_option(socket, IPPROTO_TCP, TCP_NODELAY, BOOL{TRUE}); }

void set_reset_on_close(int socket) { set_option(socket, SOL_SOCKET, SO_LINGER, linger{1, 0}); }

// Windows takes the time-out as a DWORD of milliseconds, not as a timeval.
void set_receive_timeout(int socket, std::chrono::milliseconds timeout) {
  set_option(socket, SOL_SOCKET, SO_RCVTIMEO, static_cast<DWORD>(timeout.count()));
}

void set_send_buffer(int socket, int bytes) { set_option(socket, SOL_SOCKET, SO_SNDBUF, bytes); }

void ignore_broken_pipes() {}

}  // namespace orv::testing
