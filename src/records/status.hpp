// The status snapshot the core republishes after every change, with what blocks or remarks
// on the last update, and the progress of a running download.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.hpp"

namespace orv {

enum class Phase { kIdle, kChecking, kDownloading, kInstalling, kRepairing, kReady };

std::string_view to_string(Phase phase);

// What went wrong between the launcher and the servers, in the few kinds the player is told
// about; the blocker's detail keeps the addresses and the exact error for diagnostics.
enum class NetCause { kUnreachable, kTimedOut, kDropped, kRefused, kNotFound, kDamaged };

std::string_view to_string(NetCause cause);

// Why the last update did not proceed.
namespace blocker {

// `file` is the game file being fetched (its path in the release), none for the files that
// describe a release.
struct Offline {
  static constexpr std::string_view kTag = "offline", kName = "Offline";
  std::string detail;
  NetCause cause = NetCause::kUnreachable;
  std::optional<std::string> file = {};
  template <class V>
  void visit(V& v) const {
    v("detail", detail);
    v("cause", cause);
    v("file", file);
  }
  bool operator==(const Offline&) const = default;
};

// `needed` and `available` are both 0 when a write failed for lack of space, rather than
// the up-front space check.
struct DiskFull {
  static constexpr std::string_view kTag = "disk_full", kName = "DiskFull";
  std::uint64_t needed = 0;
  std::uint64_t available = 0;
  template <class V>
  void visit(V& v) const {
    v("needed", needed);
    v("available", available);
  }
  bool operator==(const DiskFull&) const = default;
};

struct SignatureInvalid {
  static constexpr std::string_view kTag = "signature_invalid", kName = "SignatureInvalid";
  std::string detail;
  template <class V>
  void visit(V& v) const {
    v("detail", detail);
  }
  bool operator==(const SignatureInvalid&) const = default;
};

struct ReplayedPointer {
  static constexpr std::string_view kTag = "replayed_pointer", kName = "ReplayedPointer";
  std::uint64_t seen = 0;
  std::uint64_t got = 0;
  template <class V>
  void visit(V& v) const {
    v("seen", seen);
    v("got", got);
  }
  bool operator==(const ReplayedPointer&) const = default;
};

struct LauncherOutdated {
  static constexpr std::string_view kTag = "launcher_outdated", kName = "LauncherOutdated";
  std::string required;
  std::string running;
  template <class V>
  void visit(V& v) const {
    v("required", required);
    v("running", running);
  }
  bool operator==(const LauncherOutdated&) const = default;
};

struct ServerError {
  static constexpr std::string_view kTag = "server_error", kName = "ServerError";
  std::string detail;
  NetCause cause = NetCause::kRefused;
  std::optional<std::string> file = {};
  template <class V>
  void visit(V& v) const {
    v("detail", detail);
    v("cause", cause);
    v("file", file);
  }
  bool operator==(const ServerError&) const = default;
};

struct DownloadFailed {
  static constexpr std::string_view kTag = "download_failed", kName = "DownloadFailed";
  std::string detail;
  NetCause cause = NetCause::kDamaged;
  std::optional<std::string> file = {};
  template <class V>
  void visit(V& v) const {
    v("detail", detail);
    v("cause", cause);
    v("file", file);
  }
  bool operator==(const DownloadFailed&) const = default;
};

struct LocalError {
  static constexpr std::string_view kTag = "local_error", kName = "LocalError";
  std::string detail;
  template <class V>
  void visit(V& v) const {
    v("detail", detail);
  }
  bool operator==(const LocalError&) const = default;
};

}  // namespace blocker

using Blocker = std::variant<blocker::Offline, blocker::DiskFull, blocker::SignatureInvalid,
                             blocker::ReplayedPointer, blocker::LauncherOutdated,
                             blocker::ServerError, blocker::DownloadFailed, blocker::LocalError>;

// A remark that does not block.
namespace notice {

struct PointerExpired {
  static constexpr std::string_view kTag = "pointer_expired", kName = "PointerExpired";
  std::string expires;
  template <class V>
  void visit(V& v) const {
    v("expires", expires);
  }
  bool operator==(const PointerExpired&) const = default;
};

}  // namespace notice

using Notice = std::variant<notice::PointerExpired>;

// One snapshot of the core; see OpenFolder for when it is republished.
struct Status {
  static constexpr std::string_view kName = "Status";
  Phase phase = Phase::kIdle;
  std::optional<std::string> installed;
  std::optional<std::string> previous;
  std::optional<std::string> staged;
  std::optional<std::string> available;
  std::uint64_t seq = 0;
  bool can_play = false;
  bool game_running = false;
  bool paused = false;
  std::optional<Blocker> blocker;
  std::optional<Notice> notice;
  bool offer_previous = false;
  // The release the launcher holds back because it crashed and the player went back from it.
  std::optional<std::string> skipped;

  template <class V>
  void visit(V& v) const {
    v("phase", phase);
    v("installed", installed);
    v("previous", previous);
    v("staged", staged);
    v("available", available);
    v("seq", seq);
    v("can_play", can_play);
    v("game_running", game_running);
    v("paused", paused);
    v("blocker", blocker);
    v("notice", notice);
    v("offer_previous", offer_previous);
    v("skipped", skipped);
  }
  bool operator==(const Status&) const = default;
};

struct Progress {
  static constexpr std::string_view kName = "Progress";
  Phase phase = Phase::kDownloading;
  std::string release;
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t done_files = 0;
  std::uint64_t total_files = 0;
  std::uint64_t bytes_per_sec = 0;

  template <class V>
  void visit(V& v) const {
    v("phase", phase);
    v("release", release);
    v("done_bytes", done_bytes);
    v("total_bytes", total_bytes);
    v("done_files", done_files);
    v("total_files", total_files);
    v("bytes_per_sec", bytes_per_sec);
  }
  bool operator==(const Progress&) const = default;
};

boost::json::value to_json_value(const Status& status);
std::string to_json(const Status& status);
boost::json::value to_json_value(const Progress& progress);
std::string to_json(const Progress& progress);
boost::json::value to_json_value(const Blocker& blocker);
std::string to_json(const Blocker& blocker);
boost::json::value to_json_value(const Notice& notice);
std::string to_json(const Notice& notice);
std::string to_diagnostic(const Status& status);
std::string to_diagnostic(const Progress& progress);
std::string to_diagnostic(const Blocker& blocker);
std::string to_diagnostic(const Notice& notice);

}  // namespace orv
