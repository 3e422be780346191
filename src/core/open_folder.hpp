// The plumbing under a Core: the open game folder's lock, persistent state, log, game
// record, work lock and the status that every change republishes. The core's operations
// (update.cpp, play.cpp, repair.cpp, folder_move.cpp...) and their tests work on it; the
// shells never see it.
//
// Thread contract: every public method may be called from any thread at once. The event
// sink is called from whichever thread made a change, never with a lock held; status
// snapshots go out one at a time, in the order they were made, possibly from another
// publishing thread. Locks are short and never nested; where several are needed they are
// taken in the order state, game, status.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/thread_annotations.hpp"
#include "core/config.hpp"
#include "core/core.hpp"
#include "core/log_file.hpp"
#include "net/fetcher.hpp"
#include "net/http_client.hpp"
#include "net/pause_control.hpp"
#include "platform/platform.hpp"
#include "records/core_error.hpp"
#include "records/event.hpp"
#include "records/results.hpp"
#include "state/state.hpp"

namespace orv {

// What publish_status changes; members left empty keep their value.
struct StatusChange {
  std::optional<Phase> phase = {};
  std::optional<std::optional<Blocker>> blocker = {};
  std::optional<std::optional<Notice>> notice = {};
  std::optional<std::optional<std::string>> available = {};
};

class OpenFolder;

// A hold on the game record, taken under the game lock: either a start of the game, from
// its first check until the process exists, or work that must not overlap a game (a repair
// or a move), for its whole run. Whichever comes first makes the other fail, so a game
// never starts from files that are being rewritten or taken away. Updates take none: they
// keep running while the game starts or runs. Released when destroyed.
class [[nodiscard]] GameClaim {
 public:
  GameClaim(GameClaim&& other) noexcept;
  GameClaim& operator=(GameClaim&&) = delete;
  GameClaim(const GameClaim&) = delete;
  ~GameClaim();

  // For a start: the game runs now; the record shows `pid` and this claim ends.
  void started(std::uint32_t pid);

 private:
  friend class OpenFolder;
  enum class Kind { kStart, kNoGame };
  GameClaim(OpenFolder& core, Kind kind) : core_(&core), kind_(kind) {}

  OpenFolder* core_;
  Kind kind_;
};

class OpenFolder : public std::enable_shared_from_this<OpenFolder> {
 public:
  // Opens `config.game_folder` (refused when its path is not UTF-8 text): creates its layout, takes
  // the folder lock (a second opener fails with Busy kBusyFolderLocked), loads "state.json" (a
  // damaged file means a fresh state), removes half-built release folders, logs and publishes the
  // first status.
  [[nodiscard]] static std::expected<std::shared_ptr<OpenFolder>, CoreError> open(
      Config config, EventSink sink, Platform& platform = Platform::native());

  ~OpenFolder();
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  const Config& config() const { return config_; }
  const std::filesystem::path& game_folder() const { return config_.game_folder; }
  Platform& platform() const { return platform_; }

  // Appends one line to "logs/launcher.log" (rotating it past 2 MiB) and publishes a log
  // event. Never fails: a log file that cannot be written is skipped.
  void log(LogLevel level, std::string_view message);

  Status status() const EXCLUDES(status_mu_);

  // Publishes an event that is not a status (game started or exited).
  void publish(Event event) const { sink_(std::move(event)); }

  // Applies `change`, recomputes the derived fields from the state, the game record and
  // the pause flag, and publishes the new status. Snapshots reach the sink one at a time,
  // in the order they were made: while another thread delivers one, this call leaves its
  // change to that thread, which makes and delivers one more snapshot, and waits for it.
  // On return a snapshot made after `change` has been published. A sink may call this
  // again on its own thread (the change is then delivered after the current snapshot), but
  // must never wait for another thread that publishes a status.
  void publish_status(const StatusChange& change = {}) EXCLUDES(state_mu_, game_mu_, status_mu_);

  State state() const EXCLUDES(state_mu_);

  // Whether `release` names a real folder (not a link) directly below "releases".
  bool release_folder_exists(const std::optional<std::string>& release) const {
    return existing_release(release).has_value();
  }

  // The platform clock in whole seconds since 1970 (0 before it), as pointers are checked.
  std::uint64_t unix_seconds() const;

  // Applies `change` to the state and writes "state.json" atomically, under the state lock.
  // A failed write leaves the file as it was and returns the write's error.
  [[nodiscard]] std::expected<void, CoreError> update_state(
      const std::function<void(State&)>& change) EXCLUDES(state_mu_);

  bool paused() const { return pause_.paused(); }
  // Sets the download pause flag, wakes everything that waits on it, publishes the status
  // and returns it.
  Status set_paused(bool paused);

  // The pause control that download workers and retry back-offs wait on.
  PauseControl& pause_control() const { return pause_; }

  // The core's HTTP client, built at opening and shared by every thread.
  HttpClient& http() const { return *http_; }

  // What the transfer jobs need from this folder: client, platform, data folder,
  // configuration, pause control, log, progress events and the status phase. Valid while
  // the OpenFolder lives.
  FetchEnv fetch_env();

  // Takes the work lock, which keeps updates, repairs, re-hashes and folder moves from
  // overlapping. Never waits: a held lock is Busy kBusyWorking, a moved folder Busy
  // kBusyFolderMoved. The work lock guards no data, only the order of operations, so it is a
  // plain mutex handed out as a unique_lock.
  [[nodiscard]] std::expected<std::unique_lock<std::mutex>, CoreError> begin_work();
  // Whether the work lock is free at this moment (taken and released at once).
  bool work_lock_free();

  // The game record: set when a game process starts, cleared when its watcher sees the exit.
  bool game_running() const EXCLUDES(game_mu_);
  void set_game_running(std::optional<std::uint32_t> pid) EXCLUDES(game_mu_);

  // For a start of the game. Fails with GameRunning while a game runs or another start is
  // under way, and with Busy kBusyWorking while a repair or a move holds its claim.
  [[nodiscard]] std::expected<GameClaim, CoreError> claim_game_start() EXCLUDES(game_mu_);
  // For a repair or a move, taken after the work lock. Fails with GameRunning while a game
  // runs or starts.
  [[nodiscard]] std::expected<GameClaim, CoreError> claim_no_game() EXCLUDES(game_mu_);

  // When a pointer last passed verification in this process (the pre-play check's clock).
  std::optional<std::chrono::steady_clock::time_point> last_pointer_check() const
      EXCLUDES(check_mu_);
  void set_last_pointer_check(std::chrono::steady_clock::time_point when) EXCLUDES(check_mu_);
  // The pointer that last passed verification in this process, as the player may see it.
  std::optional<TrustRecord> last_trust() const EXCLUDES(check_mu_);
  void set_last_trust(TrustRecord trust) EXCLUDES(check_mu_);

  // The release being installed, which garbage collection must keep.
  std::optional<std::string> in_progress_release() const EXCLUDES(in_progress_mu_);
  void set_in_progress_release(std::optional<std::string> release) EXCLUDES(in_progress_mu_);

  // Set once a folder move took the game elsewhere: this OpenFolder then refuses further work.
  bool folder_moved() const { return folder_moved_.load(); }
  void set_folder_moved() { folder_moved_.store(true); }

  // Game watchers: each started game's watcher thread is counted until it has recorded the
  // exit, so that a program can wait for every game it started.
  void watcher_started() EXCLUDES(watchers_mu_);
  void watcher_finished() EXCLUDES(watchers_mu_);
  void wait_for_watchers() EXCLUDES(watchers_mu_);

  // Set while a play command runs; returns whether it was already set.
  bool begin_play() { return play_updating_.exchange(true); }
  void end_play() { play_updating_.store(false); }

 private:
  OpenFolder(Config config, EventSink sink, Platform& platform, std::unique_ptr<FileLock> lock,
             State state);

  [[nodiscard]] std::expected<void, CoreError> save_state_locked() REQUIRES(state_mu_);
  void remove_unfinished_releases();
  // The release's name when its folder exists as a real folder (a link does not count).
  std::optional<std::string> existing_release(const std::optional<std::string>& name) const;

  const Config config_;
  const EventSink sink_;
  Platform& platform_;
  const std::unique_ptr<FileLock> folder_lock_;

  mutable Mutex state_mu_;
  State state_ GUARDED_BY(state_mu_);

  friend class GameClaim;
  void release_claim(GameClaim::Kind kind, std::optional<std::uint32_t> started_pid)
      EXCLUDES(game_mu_);

  mutable Mutex game_mu_;
  bool game_running_ GUARDED_BY(game_mu_) = false;
  std::uint32_t game_pid_ GUARDED_BY(game_mu_) = 0;
  bool game_starting_ GUARDED_BY(game_mu_) = false;
  int no_game_claims_ GUARDED_BY(game_mu_) = 0;

  mutable Mutex check_mu_;
  std::optional<std::chrono::steady_clock::time_point> last_pointer_check_ GUARDED_BY(check_mu_);
  std::optional<TrustRecord> last_trust_ GUARDED_BY(check_mu_);

  mutable Mutex in_progress_mu_;
  std::optional<std::string> in_progress_release_ GUARDED_BY(in_progress_mu_);

  Mutex watchers_mu_;
  CondVar watchers_done_;
  int watchers_ GUARDED_BY(watchers_mu_) = 0;

  std::mutex work_mu_;
  std::atomic<bool> folder_moved_ = false;
  std::atomic<bool> play_updating_ = false;

  // What publish_status callers set; everything else in a status is derived.
  struct StatusFields {
    Phase phase = Phase::kIdle;
    std::optional<Blocker> blocker;
    std::optional<Notice> notice;
    std::optional<std::string> available;
  };
  // Everything else a status is made from, read one lock at a time.
  struct StatusInputs {
    State state;
    std::optional<std::string> installed;
    std::optional<std::string> previous;
    bool game_running = false;
    bool paused = false;
  };
  StatusInputs status_inputs() const EXCLUDES(state_mu_, game_mu_);
  static Status make_status(const StatusFields& fields, const StatusInputs& inputs);

  mutable Mutex status_mu_;
  StatusFields status_fields_ GUARDED_BY(status_mu_);
  Status status_ GUARDED_BY(status_mu_);  // the last snapshot made
  // Publication is serialised: one thread at a time (`status_publisher_`) delivers
  // snapshots; every request is counted, and is covered by the first snapshot whose
  // inputs were read after it. Callers whose request another thread covers wait on
  // `status_delivery_` until `status_delivered_` reaches their count.
  std::uint64_t status_requested_ GUARDED_BY(status_mu_) = 0;
  std::uint64_t status_delivered_ GUARDED_BY(status_mu_) = 0;
  std::optional<std::thread::id> status_publisher_ GUARDED_BY(status_mu_);
  CondVar status_delivery_;

  mutable PauseControl pause_;
  const NetSettings net_settings_;
  const std::unique_ptr<HttpClient> http_;
  LogFile log_file_;
};

// The folder under a Core, for the core's own operations and their tests.
class CoreInternals {
 public:
  static OpenFolder& folder(Core& core) { return *core.folder_; }
};

}  // namespace orv
