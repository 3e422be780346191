// The HTTP fetcher: the bounded fetch of small documents, the loose-blob job
// with resume, mirror rotation and back-off, and the transfer progress of one fetch.
// Everything a job needs from the open game folder comes in a FetchEnv (its settings are
// net's own NetSettings), which OpenFolder::fetch_env() fills, so that this layer does not depend
// on the core.
//
// Thread contract: free functions safe from any thread; a FetchEnv and a TransferProgress
// are shared by all workers of a fetch.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_annotations.hpp"
#include "net/http_client.hpp"
#include "net/mirror_blame.hpp"
#include "net/net_error.hpp"
#include "net/net_settings.hpp"
#include "net/pause_control.hpp"
#include "net/retry.hpp"
#include "platform/platform.hpp"
#include "records/core_error.hpp"
#include "records/event.hpp"
#include "store/blob_writer.hpp"
#include "verify/manifest.hpp"

namespace orv {

inline constexpr std::size_t kBodyChunk = 65536;
inline constexpr std::chrono::milliseconds kProgressThrottle{200};

// What the transfer needs from the open game folder.
struct FetchEnv {
  HttpClient& http;
  Platform& platform;
  std::filesystem::path data_folder;
  const NetSettings& settings;
  PauseControl& pause;
  std::function<void(LogLevel, std::string_view)> log;
  std::function<void(Event)> emit;           // progress events
  std::function<void(Phase)> publish_phase;  // sets the status phase and publishes it
};

// The player's pauses and the game's holds so far. An attempt across which this changed was
// held up on purpose: it costs no attempt and no back-off.
std::uint64_t interruptions(const FetchEnv& env);

// Bounded fetch: GET with "Cache-Control: no-cache", at most `limit` body bytes, the
// optional budget as the whole request's time limit.
std::expected<std::string, NetError> fetch_small(
    HttpClient& http, const std::string& url, std::uint64_t limit,
    std::optional<std::chrono::milliseconds> budget = std::nullopt);

// fetch_small of base + path with the time left before `deadline`; Stalled without any
// request when none is left.
std::expected<std::string, NetError> fetch_small_at(
    HttpClient& http, std::string_view base, std::string_view path, std::uint64_t limit,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// Byte and file counters of one fetch, shared by its workers; throttled progress events.
class TransferProgress {
 public:
  TransferProgress(Phase phase, std::string release, std::uint64_t total_bytes,
                   std::uint64_t total_files, std::int64_t bytes_at_start,
                   std::function<void(Event)> emit);

  void add_bytes(std::int64_t delta) { done_bytes_.fetch_add(delta, std::memory_order_relaxed); }
  void add_file() { done_files_.fetch_add(1, std::memory_order_relaxed); }
  std::int64_t done_bytes() const { return done_bytes_.load(); }
  std::int64_t bytes_at_start() const { return bytes_at_start_; }
  std::uint64_t done_files() const { return done_files_.load(); }

  // The numbers a progress event would carry now.
  Progress snapshot() const;
  // Emits a progress event: now, or only when none went out in the last 200 ms.
  enum class When { kIfDue, kNow };
  void report(When when) EXCLUDES(report_mu_);

 private:
  const Phase phase_;
  const std::string release_;
  const std::uint64_t total_bytes_;
  const std::uint64_t total_files_;
  const std::int64_t bytes_at_start_;
  const std::chrono::steady_clock::time_point start_;
  const std::function<void(Event)> emit_;
  std::atomic<std::int64_t> done_bytes_;
  std::atomic<std::uint64_t> done_files_{0};
  Mutex report_mu_;
  std::optional<std::chrono::steady_clock::time_point> last_report_ GUARDED_BY(report_mu_);
};

struct JobContext {
  const FetchEnv& env;
  TransferProgress& progress;
};

// The blob's URL on a mirror, and a pack's.
std::string blob_url(std::string_view base, std::string_view hash);
std::string pack_url(std::string_view base, std::string_view hash);

// A store error for a failed file operation: disk_full (0, 0) or local_error "store: {}".
Blocker store_blocker(const OsError& error);

// How a loose job begins when a pack job hands a blob over.
struct LooseStart {
  // Who wrote the partial file the pack job leaves behind.
  PartSources sources;
  // The first attempt's mirror, when it is not mirror 0: after a mixed download failed its
  // check, the mirror that completed it is asked for the whole blob before any other.
  std::optional<std::size_t> mirror;
  // The other sources of that mixed download: if the whole blob from `mirror` verifies,
  // the bad bytes were theirs.
  PartSources suspects;
};

// What one attempt did to the partial file, besides its result.
struct PartAttempt {
  std::expected<void, NetError> result;
  bool resumed = false;  // bytes the file held before the attempt are still in it
  bool wrote = false;    // the attempt wrote bytes
  // When the attempt completed: the partial file, checked as it came, ready for its commit
  // (through the Subtree it was opened on).
  std::unique_ptr<Subtree> tree;
  std::unique_ptr<BlobWriter> blob;
};

// One attempt: the blob's transfer form appended to its partial file, resumed by "Range".
PartAttempt download_attempt(const JobContext& ctx, const FileEntry& entry, const std::string& url);
// The same, for callers that need only the result.
std::expected<void, NetError> download_to_part(const JobContext& ctx, const FileEntry& entry,
                                               const std::string& url);

// The loose-blob job: up to 1 + retries attempts over the mirrors, then the commit.
std::expected<void, Blocker> fetch_loose_blob(const JobContext& ctx, const FileEntry& entry,
                                              const std::vector<std::string>& mirrors,
                                              const LooseStart& start = {});

}  // namespace orv
