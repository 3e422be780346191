// TCP sockets on 127.0.0.1 for the servers tests start themselves, over BSD sockets on Linux
// and Winsock on Windows (sockets_posix.cpp, sockets_windows.cpp). Only what those servers
// and their clients do: open, bind, listen, accept, connect, read, write, wait, shut down.
//
// A socket is an int on both systems. Winsock's SOCKET is a pointer-sized handle, but Windows
// keeps handle values within 32 bits so that 32-bit and 64-bit programs can share them, and
// OpenSSL's SSL_set_fd takes an int as well; so -1 stays "no socket" and the servers keep one
// type for a connection everywhere.
//
// Thread contract: plain functions, safe from any thread; a socket may be shut down (or a
// listener stopped) from one thread while another waits on it, which then returns.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orv::testing {

// The system's text for the last socket call that failed on this thread, with its code.
std::string last_socket_error();

// A TCP socket that processes started later do not inherit; -1 on failure.
int open_tcp_socket();

// Lets a server that comes back bind its old port while the old connections time out.
void set_reuse_address(int socket);

// Binds to 127.0.0.1 at `port`, or at a port the system picks for 0, and tells which.
std::optional<std::uint16_t> bind_to_loopback(int socket, std::uint16_t port);

bool start_listening(int socket, int backlog);

// The next connection on `listener`, not inherited by processes started later; -1 once the
// listener fails or was stopped. A connection that was given up before it was taken, or an
// interrupted wait, is waited past.
int accept_connection(int listener);

// Makes a thread waiting in accept_connection() on `listener` return, and every later call
// return soon; the socket stays open for its owner to close.
void stop_accepting(int listener);

// A socket connected to 127.0.0.1 at `port`, or -1.
int connect_to_loopback(std::uint16_t port);

void close_socket(int socket);

// Ends both directions, which makes a thread waiting to read or write on it return.
void shut_down(int socket);
// Ends the sending direction only: the peer reads the end of the stream.
void shut_down_sending(int socket);

// Bytes read into `buffer`: more than 0, 0 once the peer has closed, less than 0 on failure.
std::ptrdiff_t receive_some(int socket, char* buffer, std::size_t size);

// Bytes handed to the system, or less than 0 once the peer has gone. A peer that has gone
// never raises a signal here. An interrupted call is tried again.
std::ptrdiff_t send_some(int socket, std::string_view data);

struct SocketWait {
  int socket = -1;
  bool ready = false;  // set by wait_for_input()
};

// Waits until at least one socket has bytes to read or has ended (closed by its peer, reset,
// failed) and marks those; false when the wait itself fails.
bool wait_for_input(std::span<SocketWait> sockets);

// Options for what a test server must show its client.
void set_no_delay(int socket);        // send small writes at once
void set_reset_on_close(int socket);  // close with a reset, not an end
void set_receive_timeout(int socket, std::chrono::milliseconds timeout);  // a read gives up
void set_send_buffer(int socket, int bytes);  // what the system takes at once

// OpenSSL writes with a plain send(), which on Linux raises SIGPIPE once the peer has gone;
// this lets such a write fail instead. Windows has no such signal.
void ignore_broken_pipes();

}  // namespace orv::testing
