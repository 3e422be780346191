#include "net/testing/forwarding_proxy.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string_view>

#include "base/str_cat.hpp"
#include "platform/testing/sockets.hpp"

namespace orv::testing {

namespace {

// Reads up to the blank line that ends a head; what came after it stays in `rest`.
std::optional<std::string> read_head(int fd, std::string& rest) {
  char chunk[8192];
  std::size_t end = 0;
  // The search comes before the first read, as `rest` may already hold a whole head, and it starts
  // from the front each time, so a blank line split between two reads is still found.
  while ((end = rest.find("\r\n\r\n")) == std::string::npos) {
    const std::ptrdiff_t n = receive_some(fd, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    rest.append(chunk, static_cast<std::size_t>(n));
  }
  std::string head = rest.substr(0, end + 2);  // the last line keeps its CRLF
  rest.erase(0, end + 4);
  return head;
}

// The head's lines after the first, without the connection headers this proxy decides.
std::string other_lines(std::string_view head) {
  std::string out;
  std::size_t at = head.find("\r\n");
  // Each round starts at the CRLF before a line, and the head's final CRLF ends the loop. In "GET
  // / HTTP/1.1\r\nHost: a\r\n" the first CRLF is at 14 and the next at 23; 23 + 2 equals the size
  // of 25, so it stops after one header.
  while (at != std::string_view::npos && at + 2 < head.size()) {
    const std::size_t next = head.find("\r\n", at + 2);
    const std::string_view line = head.substr(at + 2, next - at - 2);
    std::string name(line.substr(0, line.find(':')));
    // Header names are case-insensitive; only this copy is lowered, and the line itself goes out
    // as it came.
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name != "connection" && name != "proxy-connection" && name != "keep-alive") {
      out += str_cat(line, "\r\n");
    }
    at = next;
  }
  return out;
}

// A connection to 127.0.0.1 only: tests never let the proxy reach anything else.
int connect_loopback(std::string_view host_port) {
  const std::size_t colon = host_port.rfind(':');
  if (colon == std::string_view::npos || host_port.substr(0, colon) != "127.0.0.1") return -1;
  std::uint16_t port = 0;
  const std::string_view digits = host_port.substr(colon + 1);
  if (std::from_chars(digits.data(), digits.data() + digits.size(), port).ec != std::errc{}) {
    return -1;
  }
  return connect_to_loopback(port);
}

// Copies bytes both ways until one side closes.
void relay(int a, int b) {
  char chunk[16384];
  SocketWait waits[2] = {{a}, {b}};
  while (wait_for_input(waits)) {
    for (int i = 0; i < 2; ++i) {
      if (!waits[i].ready) continue;
      const std::ptrdiff_t n = receive_some(waits[i].socket, chunk, sizeof chunk);
      // Zero means the peer closed and a negative count an error; either ends both directions. The
      // sockets stay open here, and serve() closes the upstream one.
      if (n <= 0 ||
          !send_all(waits[1 - i].socket, std::string_view(chunk, static_cast<std::size_t>(n)))) {
        return;
      }
    }
  }
}

}  // namespace

ForwardingProxy::ForwardingProxy()
    : server_(LoopbackServer::start([this](int fd) { serve(fd); }, 64).value()) {}

ForwardingProxy::~ForwardingProxy() { server_->stop(); }

std::string ForwardingProxy::url() const { return str_cat("http://127.0.0.1:", server_->port()); }

std::vector<std::string> ForwardingProxy::log() const {
  MutexLock lock(mu_);
  return log_;
}

void ForwardingProxy::serve(int fd) {
  std::string rest;
  const auto head = read_head(fd, rest);
  if (!head) return;
  const std::string_view first = std::string_view(*head).substr(0, head->find("\r\n"));
  const std::size_t sp1 = first.find(' ');
  const std::size_t sp2 = first.find(' ', sp1 + 1);
  // Without a first space, sp1 + 1 wraps to 0 and the second search finds nothing either, so
  // testing both here is enough before the views are cut.
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return;
  const std::string_view method = first.substr(0, sp1);
  const std::string_view target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  {
    MutexLock lock(mu_);
    // Logged before any connection is tried, so a target answered with 502 shows up too.
    log_.push_back(str_cat(method, " ", target));
  }

  if (method == "CONNECT") {
    const int upstream = connect_loopback(target);
    if (upstream < 0) {
      send_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    if (send_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n") &&
        (rest.empty() || send_all(upstream, rest))) {
      relay(fd, upstream);
    }
    close_socket(upstream);
    return;
  }

  constexpr std::string_view kScheme = "http://";
  if (!target.starts_with(kScheme)) return;
  const std::string_view after = target.substr(kScheme.size());
  const std::size_t slash = after.find('/');
  const std::string_view host_port = after.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? "/" : after.substr(slash);
  const int upstream = connect_loopback(host_port);
  if (upstream < 0) {
    send_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  // One request per connection both ways: the end of the answer is the server closing, and
  // the client is told so, which keeps the proxy free of any body framing.
  const std::string request = str_cat(method, " ", path, first.substr(sp2), "\r\n",
                                      other_lines(*head), "Connection: close\r\n\r\n");
  std::string answer_rest;
  if (send_all(upstream, request) && (rest.empty() || send_all(upstream, rest))) {
    // Closes only the sending half: the server sees the end of the request while its answer can
    // still be read.
    shut_down_sending(upstream);
    if (const auto answer = read_head(upstream, answer_rest)) {
      const std::string_view status = std::string_view(*answer).substr(0, answer->find("\r\n"));
      if (send_all(fd, str_cat(status, "\r\n", other_lines(*answer), "Connection: close\r\n\r\n",
                               answer_rest))) {
        relay(fd, upstream);
      }
    }
  }
  close_socket(upstream);
}

}  // namespace orv::testing
