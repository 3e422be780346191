// What the transfer layer is told by whoever opens it: the HTTP client's time-outs and
// connection limits, the retry rules and the fetch's size. The core fills these from its own
// configuration, so that nothing here depends on the core.
//
// Thread contract: plain values.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orv {

// What downloads do while the game runs.
enum class WhilePlaying {
  kFull,   // only the download limit, as when the game does not run
  kLimit,  // the smaller of the download limit and the playing limit
  kPause,  // no request and no byte until the game exits
};

// How fast downloads may go. The player may change these while downloads run.
struct DownloadLimits {
  // Body bytes per second of all requests together; 0 for no limit.
  std::uint64_t bytes_per_sec = 0;
  WhilePlaying while_playing = WhilePlaying::kLimit;
  // The limit of WhilePlaying::kLimit.
  std::uint64_t while_playing_bytes_per_sec = 1 << 20;
  bool operator==(const DownloadLimits&) const = default;
};

struct HttpSettings {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{10000};
  // No byte arriving (or leaving) for this long ends the request as Stalled.
  std::chrono::milliseconds io_timeout{20000};
  // A trickle is a stall too: a body arriving at fewer bytes per second than this, on
  // average over a whole window, ends as Stalled. 0 turns the rule off.
  std::uint64_t low_speed_bytes_per_sec = 1024;
  std::chrono::milliseconds low_speed_window{30000};
  // Idle connections kept for reuse. More workers than this talking to one host close
  // their connections after use instead of piling them up.
  std::size_t max_idle_per_host = 32;
  std::size_t max_idle_total = 100;
  // Every request goes through this proxy ("http://", "https://", "socks5://" or "socks5h://"
  // and a host); empty for none.
  std::string proxy;
  // The limits the client starts with (HttpClient::download_limits() for those in force).
  DownloadLimits download_limits;
};

struct NetSettings {
  HttpSettings http;
  // Extra attempts after a first failed one: attempts are numbered 0 to `retries`.
  std::uint32_t retries = 8;
  std::chrono::milliseconds retry_backoff_base{500};
  std::chrono::milliseconds retry_backoff_cap{8000};
  std::uint32_t download_workers = 16;
  // Kept free on the volume on top of what a fetch needs.
  std::uint64_t disk_margin = 32ull << 20;
  bool check_free_space = true;
  // Whole-request limits of the small documents: a pointer or its signature (64 KiB at
  // most), and a manifest (64 MiB at most, so its limit is generous).
  std::chrono::milliseconds pointer_timeout{30000};
  std::chrono::milliseconds manifest_timeout{600000};
};

}  // namespace orv
