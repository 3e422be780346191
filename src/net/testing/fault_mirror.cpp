/*
 * Serves files from memory over HTTP on loopback and breaks its answers as told. For each
 * connection serve() reads one request after another, notes the path and range, and hands them to
 * answer(), which looks up the file and the fault rule and says whether the connection may go on.
 * Files, rules and the list of requests are shared with the test's thread under one lock, which is
 * held for the look-ups and not while sending. A stop flag ends the waiting and endless answers.
 */
#include "net/testing/fault_mirror.hpp"

#include <algorithm>
#include <cctype>

#include "base/str_cat.hpp"
#include "platform/testing/sockets.hpp"

namespace orv::testing {

namespace {

std::string lower(std::string text) {
  // The cast matters: tolower is undefined for a negative char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string reason(unsigned status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    default:
      return "Status";
  }
}

// Builds the status line and headers up to the blank line. Without a length the client can find
// the end of the body only by the connection closing.
std::string head(unsigned status, std::optional<std::uint64_t> length,
                 const std::vector<std::string>& extra, bool close) {
  std::string out = str_cat("HTTP/1.1 ", status, " ", reason(status), "\r\n");
  if (length) out += str_cat("Content-Length: ", *length, "\r\n");
  for (const std::string& h : extra) out += h + "\r\n";
  out += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
  out += "\r\n";
  return out;
}

}  // namespace

FaultMirror::FaultMirror(std::uint16_t port)
    : server_(LoopbackServer::start(
                  [this](int fd) {
                    set_no_delay(fd);
                    serve(fd);
                  },
                  128, port)
                  .value()) {}

// The server goes first: no connection may run while the files and rules it reads go. A
// stalled or slow answer is waiting, not reading, so it is told to end as well.
FaultMirror::~FaultMirror() {
  stopping_ = true;
  server_->stop();
}

std::string FaultMirror::base_url() const {
  return str_cat("http://127.0.0.1:", server_->port(), "/");
}

// The body is shared and constant, so an answer being sent keeps its old bytes when the path is
// given new ones.
void FaultMirror::put(const std::string& path, std::string body) {
  MutexLock lock(mu_);
  files_[path] = std::make_shared<const std::string>(std::move(body));
}

// Replaces the whole rule for the path, including what was left of its count.
void FaultMirror::set_fault(const std::string& path, FaultRule rule) {
  MutexLock lock(mu_);
  faults_[path] = rule;
}

void FaultMirror::clear_faults() {
  MutexLock lock(mu_);
  faults_.clear();
}

std::vector<SeenRequest> FaultMirror::requests() const {
  MutexLock lock(mu_);
  return seen_;
}

std::size_t FaultMirror::request_count(const std::string& path) const {
  MutexLock lock(mu_);
  return static_cast<std::size_t>(std::count_if(
      seen_.begin(), seen_.end(), [&](const SeenRequest& r) { return r.path == path; }));
}

std::size_t FaultMirror::open_connections() const { return server_->open_connections(); }

void FaultMirror::clear_requests() {
  MutexLock lock(mu_);
  seen_.clear();
}

void FaultMirror::serve(int fd) {
  std::string buffer;
  char chunk[8192];
  while (!stopping_) {
    std::size_t end;
    // A request may arrive in several pieces, so bytes are gathered until the blank line that ends
    // the headers. A closed or failed connection ends the loop.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      const std::ptrdiff_t n = receive_some(fd, chunk, sizeof chunk);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string request = buffer.substr(0, end);
    // What follows the blank line stays in the buffer as the start of the next request.
    buffer.erase(0, end + 4);
    const std::size_t sp1 = request.find(' ');
    const std::size_t sp2 = request.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return;
    std::string path = request.substr(sp1 + 1, sp2 - sp1 - 1);
    // Files are keyed without the leading slash, as in "blobs/...", and the list of requests uses
    // the same form.
    if (path.starts_with('/')) path.erase(0, 1);
    std::optional<std::string> range;
    std::size_t pos = request.find("\r\n");
    while (pos != std::string::npos && pos < request.size()) {
      const std::size_t next = request.find("\r\n", pos + 2);
      const std::string line =
          request.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      // Header names are matched in any case, but the value is cut from the original line, after
      // the six characters of "range:".
      if (lower(line).starts_with("range:")) {
        std::string value = line.substr(6);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        range = value;
      }
      pos = next;
    }
    {
      MutexLock lock(mu_);
      // Noted before the answer goes out, so a client that has its answer will find the request in
      // the list.
      seen_.push_back({path, range});
    }
    if (!answer(fd, path, range)) return;
  }
}

// Answers one request. True keeps the connection for the next one; false ends it, either because
// sending failed or because the fault calls for it.
bool FaultMirror::answer(int fd, const std::string& path, const std::optional<std::string>& range) {
  std::shared_ptr<const std::string> file;
  FaultRule rule;
  {
    MutexLock lock(mu_);
    if (auto it = files_.find(path); it != files_.end()) file = it->second;
    if (auto it = faults_.find(path); it != faults_.end()) {
      // A positive count is used up by one per request and a negative one never runs out. At 0 the
      // rule is spent, and the request is answered with a default rule.
      if (it->second.times != 0) {
        rule = it->second;
        if (it->second.times > 0) --it->second.times;
      }
    }
  }
  // Comes before the check for the file, so a 404 rule can hide a file that is there.
  if (rule.fault == Fault::kStatus) {
    const std::string body = "status";
    return send_all(fd, head(rule.status, body.size(), {}, false) + body);
  }
  if (!file) {
    const std::string body = "not here";
    return send_all(fd, head(404, body.size(), {}, false) + body);
  }
  const std::string& data = *file;
  // The asked slice.
  std::uint64_t first = 0;
  // The guard keeps size - 1 from wrapping on an empty file.
  std::uint64_t last = data.size() == 0 ? 0 : data.size() - 1;
  bool ranged = false;
  if (range && range->starts_with("bytes=") && rule.fault != Fault::kIgnoreRange) {
    const std::string spec = range->substr(6);
    const std::size_t dash = spec.find('-');
    // Reads ranges of the form a-b and the open form a-. An end past the file is pulled back to
    // the last byte.
    first = std::stoull(spec.substr(0, dash));
    if (dash + 1 < spec.size())
      last = std::min<std::uint64_t>(std::stoull(spec.substr(dash + 1)), last);
    ranged = true;
    // For a file of 100 bytes a range from 100 on has nothing to send and gets 416 with the true
    // size.
    if (first >= data.size()) {
      return send_all(fd, head(416, 0, {str_cat("Content-Range: bytes */", data.size())}, false));
    }
  }
  // Both ends are inclusive: 2-5 is 5 - 2 + 1 = 4 bytes.
  std::string body = data.size() == 0 ? std::string() : data.substr(first, last - first + 1);
  unsigned status = ranged ? 206 : 200;
  std::vector<std::string> extra;
  if (ranged) extra.push_back(str_cat("Content-Range: bytes ", first, "-", last, "/", data.size()));

  switch (rule.fault) {
    case Fault::kNone:
    case Fault::kIgnoreRange:
      return send_all(fd, head(status, body.size(), extra, false) + body);
    case Fault::kWrongBytes:
      // The length stays right, so only a check of the content can tell.
      if (!body.empty()) body[0] = static_cast<char>(body[0] ^ 0x5a);
      return send_all(fd, head(status, body.size(), extra, false) + body);
    case Fault::kBadContentRange:
      // The body is the slice asked for; only the header is wrong, with both ends and the total
      // one too high.
      return send_all(
          fd,
          head(206, body.size(),
               {str_cat("Content-Range: bytes ", first + 1, "-", last + 1, "/", data.size() + 1)},
               false) +
              body);
    case Fault::kNoContentRange:
      return send_all(fd, head(206, body.size(), {}, false) + body);
    case Fault::kShort:
      // The announced length is that of the cut body, so the message is complete as HTTP and short
      // only against what was asked for.
      body.resize(std::min<std::size_t>(body.size(), rule.bytes));
      return send_all(fd, head(status, body.size(), extra, false) + body);
    case Fault::kLong: {
      // The extra bytes are counted in the announced length, so the client sees a well-formed but
      // longer answer.
      body.append(rule.bytes, 'X');
      return send_all(fd, head(status, body.size(), extra, false) + body);
    }
    case Fault::kNoLength:
      send_all(fd, head(200, std::nullopt, {}, true) + body);
      return false;
    case Fault::kEndless: {
      if (!send_all(fd, head(200, std::nullopt, {}, true))) return false;
      const std::string piece(65536, 'E');
      // Ends when the client hangs up or the mirror stops.
      while (!stopping_ && send_all(fd, piece)) {
      }
      return false;
    }
    case Fault::kPoison:
      if (!body.empty()) body[0] = static_cast<char>(body[0] ^ 0x5a);
      [[fallthrough]];
    case Fault::kTruncate:
      // Announces the full length, sends less and closes. The count runs from the start of the
      // slice: 100 bytes of a range from 500 break off at file offset 600.
      send_all(fd, head(status, body.size(), extra, true) +
                       body.substr(0, std::min<std::size_t>(body.size(), rule.bytes)));
      return false;
    case Fault::kStall: {
      send_all(fd, head(status, body.size(), extra, false) +
                       body.substr(0, std::min<std::size_t>(body.size(), rule.bytes)));
      const auto until = std::chrono::steady_clock::now() + rule.delay;
      // Sleeping in steps of 20 ms lets a stopping mirror end a long stall quickly.
      while (!stopping_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return false;
    }
    case Fault::kReset: {
      send_all(fd, head(status, body.size(), extra, false) +
                       body.substr(0, std::min<std::size_t>(body.size(), rule.bytes)));
      // Set once the bytes have been sent, so that the close which follows reaches the client as a
      // reset and not as an orderly end.
      set_reset_on_close(fd);
      return false;
    }
    case Fault::kSlow: {
      if (!send_all(fd, head(status, body.size(), extra, false))) return false;
      // At least one byte per step, or the loop below would never advance.
      const std::size_t step = std::max<std::size_t>(1, rule.bytes);
      for (std::size_t at = 0; at < body.size(); at += step) {
        // A body of 100 bytes in steps of 30 goes out as 30, 30, 30 and 10, with the delay after
        // each piece.
        if (stopping_ || !send_all(fd, std::string_view(body).substr(at, step))) return false;
        std::this_thread::sleep_for(rule.delay);
      }
      return true;
    }
    case Fault::kStatus:
      break;
  }
  return false;
}

}  // namespace orv::testing
