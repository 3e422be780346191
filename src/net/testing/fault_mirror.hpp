// A small HTTP/1.1 mirror for tests, on 127.0.0.1 and an ephemeral port, one thread per
// connection. It serves files put into it (with byte ranges) and, on demand per path,
// every misbehaviour a hostile or broken mirror can show: wrong bytes, endless bodies,
// ignored or wrong ranges, error statuses, short and long bodies, stalls, resets and slow
// bodies. It records every request it gets.
//
// Thread contract: every method may be called from any thread at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_annotations.hpp"
#include "platform/testing/loopback_server.hpp"

namespace orv::testing {

enum class Fault {
  kNone,
  kWrongBytes,       // the right length, the first body byte changed
  kPoison,           // the first body byte changed, `bytes` sent, then the connection closed
  kEndless,          // 200 without length, bytes until the client goes away
  kNoLength,         // 200 without length, the whole body, then the connection closed
  kIgnoreRange,      // 200 with the whole file, whatever the range
  kBadContentRange,  // 206 whose Content-Range starts one byte later than asked
  kNoContentRange,   // 206 without Content-Range
  kStatus,           // the status in `status`, small body
  kShort,            // a complete answer of only `bytes` body bytes
  kTruncate,         // the full length announced, `bytes` sent, then the connection closed
  kLong,             // `bytes` extra bytes after the body, announced in the length
  kStall,            // the full length announced, `bytes` sent, then silence for `delay`
  kReset,            // `bytes` sent, then a TCP reset
  kSlow,             // the body in pieces of `bytes` with `delay` between them
};

struct FaultRule {
  Fault fault = Fault::kNone;
  unsigned status = 0;
  std::uint64_t bytes = 0;
  std::chrono::milliseconds delay{0};
  int times = -1;  // requests it applies to; -1: all
};

struct SeenRequest {
  std::string path;                  // without the leading "/"
  std::optional<std::string> range;  // the Range header's value
};

class FaultMirror {
 public:
  // On a port the kernel picks, or on `port`: a server that was down and comes back.
  explicit FaultMirror(std::uint16_t port = 0);
  ~FaultMirror();
  FaultMirror(const FaultMirror&) = delete;
  FaultMirror& operator=(const FaultMirror&) = delete;

  // "http://127.0.0.1:{port}/"
  std::string base_url() const;
  std::uint16_t port() const { return server_->port(); }

  void put(const std::string& path, std::string body) EXCLUDES(mu_);
  void set_fault(const std::string& path, FaultRule rule) EXCLUDES(mu_);
  void clear_faults() EXCLUDES(mu_);

  std::vector<SeenRequest> requests() const EXCLUDES(mu_);
  // Client connections open at the moment (idle kept-alive ones included).
  std::size_t open_connections() const;
  std::size_t request_count(const std::string& path) const EXCLUDES(mu_);
  void clear_requests() EXCLUDES(mu_);

 private:
  void serve(int fd);
  bool answer(int fd, const std::string& path, const std::optional<std::string>& range);

  std::atomic<bool> stopping_{false};
  mutable Mutex mu_;
  std::map<std::string, std::shared_ptr<const std::string>> files_ GUARDED_BY(mu_);
  std::map<std::string, FaultRule> faults_ GUARDED_BY(mu_);
  std::vector<SeenRequest> seen_ GUARDED_BY(mu_);
  // Last, so that it is made once everything it serves is, and stopped first.
  std::unique_ptr<LoopbackServer> server_;
};

}  // namespace orv::testing
