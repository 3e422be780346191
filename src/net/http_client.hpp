// The core's one HTTP client on libcurl: shared by every thread of an open game
// folder, with one connection cache (and DNS and TLS session caches) for all of them, the
// time-outs and low-speed rule of its settings, a cap on idle connections per host and in
// all, at most 5 redirects, and the proxy of its settings (never one from the environment). A
// request streams its answer to a Receiver; the body is never held by the client. Every
// body byte passes the client's one Throttle before the receiver sees it.
//
// Thread contract: `get` may be called from any number of threads at once, and
// `set_game_activity` and `set_download_limits` from any thread while they run.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_annotations.hpp"
#include "net/net_error.hpp"
#include "net/net_settings.hpp"
#include "net/throttle.hpp"

namespace orv {

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  // The whole request's time limit; none by default.
  std::optional<std::chrono::milliseconds> timeout;
};

// What the final answer (after redirects) said before its body.
struct HttpHead {
  unsigned status = 0;
  std::optional<std::string> content_range;
  // The body's announced length, when the answer gave one.
  std::optional<std::uint64_t> content_length;
};

// Receives one answer. Returning false from either call stops the transfer; `get` then
// answers kStopped and the receiver knows why.
class HttpReceiver {
 public:
  virtual ~HttpReceiver() = default;
  // Called once, before the first body byte (or at the end of an empty body).
  virtual bool on_head(const HttpHead& head) = 0;
  // A piece of the body, at most 64 KiB.
  virtual bool on_body(std::string_view chunk) = 0;
};

enum class HttpEnd { kComplete, kStopped };

// Where a request failed in transport, as far as the client can tell.
enum class TransportStep {
  kConnecting,  // the name look-up or the connection failed: the host was not reached
  kDeadline,    // the whole request's time limit ran out after the connection stood
  kTransfer,    // anything else: reading, writing, redirects, a malformed answer
};

// The kind of a transport failure: Unreachable while connecting; Stalled when the time limit
// ran out, or when a read or write timed out (its message says "timed out", "timeout" or
// "WouldBlock"); else Dropped with the message.
NetError classify_transport(TransportStep step, std::string_view message);

class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpSettings& settings() const { return settings_; }

  // Sends GET. A transport failure is classified into a NetError; an error status is not a
  // failure here but the receiver's business.
  std::expected<HttpEnd, NetError> get(const HttpRequest& request, HttpReceiver& receiver);

  // Requests sent by this client so far (benchmarks and tests count them).
  std::uint64_t requests_sent() const;

  // Applies the download limits in force for the game running or not, to the requests in
  // flight as well as to later ones.
  void set_game_activity(GameActivity game) EXCLUDES(limits_mu_);
  // Puts `limits` in force in place of the settings' ones, under the game activity last set:
  // requests in flight (waiting ones included) and later ones follow them at once.
  void set_download_limits(const DownloadLimits& limits) EXCLUDES(limits_mu_);
  DownloadLimits download_limits() const EXCLUDES(limits_mu_);
  const Throttle& throttle() const { return throttle_; }

 private:
  struct Shared;
  HttpSettings settings_;
  Throttle throttle_;
  // The limits and the game's activity change together with the throttle, so that a game
  // starting while the player changes the limits never leaves the throttle on a mix of the
  // old and the new.
  mutable Mutex limits_mu_;
  DownloadLimits limits_ GUARDED_BY(limits_mu_);
  GameActivity game_ GUARDED_BY(limits_mu_) = GameActivity::kNotRunning;
  std::unique_ptr<Shared> shared_;
};

}  // namespace orv
