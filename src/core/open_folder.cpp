/*
 * Keeps one game folder open for the launcher's operations: its lock, its saved state, the record
 * of a running game and the status shown to the player. Opening prepares the folder and loads the
 * state before the object exists, then publishes a first status. After that an operation takes the
 * work lock or a game claim, changes the state through update_state() and reports through
 * publish_status(). The status is a snapshot built from the state, the game record and the pause
 * flag, so a change to the state or the game record shows only once a status is published.
 */
#include "core/open_folder.hpp"

#include <utility>

#include "base/path_text.hpp"
#include "base/release_name.hpp"
#include "base/str_cat.hpp"
#include "base/time_text.hpp"
#include "core/game_folder.hpp"
#include "store/store_layout.hpp"
#include "verify/manifest.hpp"

namespace orv {

namespace {

constexpr std::string_view kStateFile = "state.json";
constexpr std::string_view kStateTemp = "state.tmp~";
// The state grows with the current release's file count, by less per file than the
// manifest does; anything larger than the largest manifest is not a state of ours.
constexpr std::uint64_t kStateMaxBytes = kManifestBodyLimit;

}  // namespace

// Once the folder lock is held no step returns an error: a folder or state file that cannot be
// read leaves the default State.
std::expected<std::shared_ptr<OpenFolder>, CoreError> OpenFolder::open(Config config,
                                                                       EventSink sink,
                                                                       Platform& platform) {
  // Refers into `config`, which is moved from when the object is built below; from there on the
  // path is read from the object.
  const std::filesystem::path& folder = config.game_folder;
  if (!is_text_path(folder)) {
    return std::unexpected(error::Refused{std::string(kGameFolderNotText)});
  }
  // Comes before the lock because the lock file lies in this folder.
  if (auto created = create_store_folders(platform, folder); !created) {
    return std::unexpected(core_error_from_os("create data folder", created.error()));
  }

  // Taken before the state is read and the leftovers are removed, so no other opener's files are
  // touched. The object then holds it until it is destroyed.
  auto lock = platform.lock_file(folder / "launcher.lock");
  if (!lock) {
    if (lock.error().is(OsErrorKind::kWouldBlock)) {
      return std::unexpected(error::Busy{std::string(kBusyFolderLocked)});
    }
    return std::unexpected(core_error_from_os("lock file", lock.error()));
  }

  State state;
  if (auto data = platform.open_subtree(folder)) {
    // A state file that is a link is no state of this folder's.
    if (auto text = (*data)->read_file(kStateFile, kStateMaxBytes)) {
      if (auto parsed = parse_state(*text)) state = std::move(*parsed);
    }
    // Left by writes that a full disk or a crash cut short (each write's temporary file
    // has a name of its own after the stem); "state.json" is whole either way, and nobody
    // else writes here while the lock is held.
    if (auto entries = (*data)->list_dir("")) {
      for (const DirEntry& entry : *entries) {
        if (entry.name.starts_with(kStateTemp)) std::ignore = (*data)->remove_file(entry.name);
      }
    }
  }
  // A state written for another channel keeps its releases, but its sequence numbers
  // belong to that channel's pointers.
  if (!state.channel.empty() && state.channel != config.channel) state.seq = 0;
  // A file of channel "beta" with seq 40, opened for "stable", goes on with seq 0; one without a
  // channel keeps its seq. This is only in memory until the next update_state() writes it.
  state.channel = config.channel;

  // The sink is called without a check, and calling an empty std::function throws.
  if (!sink) sink = [](const Event&) {};
  // The constructor is private, so std::make_shared could not call it.
  std::shared_ptr<OpenFolder> core(new OpenFolder(std::move(config), std::move(sink), platform,
                                                  std::move(*lock), std::move(state)));
  // Nothing can be installing yet, since no caller has the object, so every half-built folder is a
  // leftover.
  core->remove_unfinished_releases();
  core->log(LogLevel::kInfo, str_cat("opened ", path_text(core->game_folder()), " (channel ",
                                     core->config().channel, ")"));
  core->publish_status({.phase = Phase::kIdle});
  return core;
}

// Members are initialised in the order the class declares them. `config_` comes first, so the
// later ones read it and not the moved-from parameter, and `net_settings_` must stay ahead of
// `http_`.
OpenFolder::OpenFolder(Config config, EventSink sink, Platform& platform,
                       std::unique_ptr<FileLock> lock, State state)
    : config_(std::move(config)),
      sink_(std::move(sink)),
      platform_(platform),
      folder_lock_(std::move(lock)),
      state_(std::move(state)),
      net_settings_(config_.net_settings()),
      http_(std::make_unique<HttpClient>(net_settings_.http)),
      log_file_(platform_, config_.game_folder / "logs") {}

// Members are destroyed in reverse order, so the HTTP client is gone before the folder lock is
// released.
OpenFolder::~OpenFolder() = default;

void OpenFolder::remove_unfinished_releases() {
  auto data = platform_.open_subtree(game_folder());
  if (!data) return;
  auto entries = (*data)->list_dir("releases");
  if (!entries) return;
  for (const DirEntry& entry : *entries) {
    // A release under construction is named ".{release}.tmp"; the leading dot sets it apart from
    // finished ones. A removal that fails is left for the next opening.
    if (entry.name.starts_with('.'))
      std::ignore = (*data)->remove_tree(str_cat("releases/", entry.name));
  }
}

void OpenFolder::log(LogLevel level, std::string_view message) {
  log_file_.append(level, message);
  sink_(event::Log{level, std::string(message)});
}

// Returns the last snapshot made and computes nothing anew.
Status OpenFolder::status() const {
  MutexLock lock(status_mu_);
  return status_;
}

std::uint64_t OpenFolder::unix_seconds() const {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(platform_.now().time_since_epoch());
  // A clock before 1970 gives a negative count, which would turn into a huge unsigned number: -5
  // would become 18446744073709551611.
  return seconds.count() > 0 ? static_cast<std::uint64_t>(seconds.count()) : 0;
}

State OpenFolder::state() const {
  MutexLock lock(state_mu_);
  return state_;
}

Status OpenFolder::set_paused(bool paused) {
  // Set before publishing, because the snapshot reads the flag.
  pause_.set(paused);
  publish_status();
  return status();
}

FetchEnv OpenFolder::fetch_env() {
  return FetchEnv{*http_,
                  platform_,
                  config_.game_folder,
                  net_settings_,
                  pause_,
                  [this](LogLevel level, std::string_view message) { log(level, message); },
                  sink_,
                  [this](Phase phase) { publish_status({.phase = phase}); }};
}

std::expected<std::unique_lock<std::mutex>, CoreError> OpenFolder::begin_work() {
  // The calling thread must not hold the lock already: try_lock on a std::mutex that it owns is
  // undefined. The returned lock must also be released on this thread.
  std::unique_lock<std::mutex> lock(work_mu_, std::try_to_lock);
  if (!lock.owns_lock()) return std::unexpected(error::Busy{std::string(kBusyWorking)});
  // Checked with the lock held, so a move that finished just before is seen. Returning the error
  // releases the lock.
  if (folder_moved()) return std::unexpected(error::Busy{std::string(kBusyFolderMoved)});
  return lock;
}

// The answer may be out of date as soon as it is returned; whoever wants to work must call
// begin_work().
bool OpenFolder::work_lock_free() {
  std::unique_lock<std::mutex> lock(work_mu_, std::try_to_lock);
  return lock.owns_lock();
}

// Has to come before any wait meant to cover this watcher, since wait_for_watchers() returns at
// once while the count is zero.
void OpenFolder::watcher_started() {
  MutexLock lock(watchers_mu_);
  ++watchers_;
}

void OpenFolder::watcher_finished() {
  MutexLock lock(watchers_mu_);
  --watchers_;
  // Notified with the lock held, so a waiter cannot go on, and perhaps destroy this object, while
  // the call still uses the condition variable.
  watchers_done_.notify_all();
}

// A thread that is itself counted as a watcher must not call this, or it waits for its own end.
void OpenFolder::wait_for_watchers() {
  MutexLock lock(watchers_mu_);
  while (watchers_ > 0) watchers_done_.wait(watchers_mu_);
}

// A start still under way does not count; `game_starting_` records that.
bool OpenFolder::game_running() const {
  MutexLock lock(game_mu_);
  return game_running_;
}

void OpenFolder::set_game_running(std::optional<std::uint32_t> pid) {
  {
    MutexLock lock(game_mu_);
    game_running_ = pid.has_value();
    game_pid_ = pid.value_or(0);
  }
  // Called after the game lock is released, so the client never runs under it.
  http_->set_game_activity(pid ? GameActivity::kRunning : GameActivity::kNotRunning);
}

// Empties the source, so that one claim is released once however often it is moved on its way to
// the caller.
GameClaim::GameClaim(GameClaim&& other) noexcept
    : core_(std::exchange(other.core_, nullptr)), kind_(other.kind_) {}

GameClaim::~GameClaim() {
  // For a start that never reached started(), the missing pid means that no game came of it, and
  // only the starting mark is cleared.
  if (core_ != nullptr) core_->release_claim(kind_, std::nullopt);
}

void GameClaim::started(std::uint32_t pid) {
  if (core_ != nullptr && kind_ == Kind::kStart) {
    // The claim is emptied as it is released, so the destructor does nothing afterwards.
    std::exchange(core_, nullptr)->release_claim(kind_, pid);
  }
}

std::expected<GameClaim, CoreError> OpenFolder::claim_game_start() {
  MutexLock lock(game_mu_);
  if (game_running_ || game_starting_) return std::unexpected(error::GameRunning{});
  if (no_game_claims_ > 0) return std::unexpected(error::Busy{std::string(kBusyWorking)});
  // Set under the same lock as the checks, so two starts cannot both pass them.
  game_starting_ = true;
  return GameClaim(*this, GameClaim::Kind::kStart);
}

std::expected<GameClaim, CoreError> OpenFolder::claim_no_game() {
  MutexLock lock(game_mu_);
  if (game_running_ || game_starting_) return std::unexpected(error::GameRunning{});
  // A count and not a flag: one claim ending must not let a game start while another is still
  // held.
  ++no_game_claims_;
  return GameClaim(*this, GameClaim::Kind::kNoGame);
}

void OpenFolder::release_claim(GameClaim::Kind kind, std::optional<std::uint32_t> started_pid) {
  {
    MutexLock lock(game_mu_);
    if (kind == GameClaim::Kind::kNoGame) {
      --no_game_claims_;
      return;
    }
    game_starting_ = false;
    if (!started_pid) return;
    // Set under the same lock that clears the starting mark. Between two locks there would be a
    // moment with neither set, in which claim_no_game() would succeed beside a live game.
    game_running_ = true;
    game_pid_ = *started_pid;
  }
  http_->set_game_activity(GameActivity::kRunning);
}

std::optional<std::chrono::steady_clock::time_point> OpenFolder::last_pointer_check() const {
  MutexLock lock(check_mu_);
  return last_pointer_check_;
}

void OpenFolder::set_last_pointer_check(std::chrono::steady_clock::time_point when) {
  MutexLock lock(check_mu_);
  last_pointer_check_ = when;
}

std::optional<TrustRecord> OpenFolder::last_trust() const {
  MutexLock lock(check_mu_);
  return last_trust_;
}

void OpenFolder::set_last_trust(TrustRecord trust) {
  MutexLock lock(check_mu_);
  last_trust_ = std::move(trust);
}

std::optional<std::string> OpenFolder::in_progress_release() const {
  MutexLock lock(in_progress_mu_);
  return in_progress_release_;
}

// collect_garbage() keeps this release and its ".{release}.tmp" folder by this name; an empty
// value ends that protection.
void OpenFolder::set_in_progress_release(std::optional<std::string> release) {
  MutexLock lock(in_progress_mu_);
  in_progress_release_ = std::move(release);
}

std::optional<std::string> OpenFolder::existing_release(
    const std::optional<std::string>& name) const {
  // The name becomes part of a path, so anything that is not a release name is turned away before
  // the disk is asked.
  if (!name || !is_release_name(*name)) return std::nullopt;
  auto info = platform_.stat(game_folder() / "releases" / *name);
  if (!info || info->type != EntryType::kDirectory) return std::nullopt;
  return name;
}

OpenFolder::StatusInputs OpenFolder::status_inputs() const {
  // The folder checks are I/O and run under no lock.
  StatusInputs in;
  // One copy serves the whole snapshot: the folders checked below are those this state names, even
  // if another thread changes the state meanwhile.
  in.state = state();
  in.game_running = game_running();
  in.paused = paused();
  in.installed = existing_release(in.state.current);
  in.previous = existing_release(in.state.previous);
  return in;
}

Status OpenFolder::make_status(const StatusFields& fields, const StatusInputs& in) {
  Status s;
  s.phase = fields.phase;
  s.blocker = fields.blocker;
  s.notice = fields.notice;
  s.available = fields.available;
  s.installed = in.installed;
  s.previous = in.previous;
  s.staged = in.state.staged;
  s.seq = in.state.seq;
  s.game_running = in.game_running;
  s.paused = in.paused;
  const State& state = in.state;
  // The crash record must be about the current release: two crashes of it offer the previous one
  // if its folder exists, while one crash, or any number recorded for another release, does not.
  s.offer_previous = s.previous.has_value() && state.crash && state.current &&
                     state.crash->release == *state.current && state.crash->count >= 2;
  s.skipped = state.skip_release;
  const bool outdated = s.blocker && std::holds_alternative<blocker::LauncherOutdated>(*s.blocker);
  // Of the phases only a repair rules out playing; an update in progress does not.
  s.can_play =
      !s.game_running && s.installed.has_value() && s.phase != Phase::kRepairing && !outdated;
  return s;
}

void OpenFolder::publish_status(const StatusChange& change) {
  const auto me = std::this_thread::get_id();
  std::uint64_t covered = 0;
  {
    MutexLock lock(status_mu_);
    StatusFields& f = status_fields_;
    if (change.phase) f.phase = *change.phase;
    // The outer optional says whether to change the field, the inner one is the new value: an
    // outer value holding an empty inner one clears the blocker.
    if (change.blocker) f.blocker = *change.blocker;
    if (change.notice) f.notice = *change.notice;
    if (change.available) f.available = *change.available;
    // The number of this request. If thread A delivers for 1 while B and C ask for 2 and 3, A
    // marks 1 delivered, sees 3 requested and goes round again for 3, which releases both B and C.
    covered = ++status_requested_;
    if (status_publisher_) {
      // The delivering thread makes one more snapshot after this request; from inside its
      // own sink call it does so once that call returns.
      if (*status_publisher_ == me) return;
      while (status_delivered_ < covered) status_delivery_.wait(status_mu_);
      return;
    }
    status_publisher_ = me;
  }
  for (;;) {
    // The inputs are read after every request up to `covered` was made, so the snapshot
    // shows each of their changes; the fields are read after the inputs, so they are at
    // least as new.
    const StatusInputs inputs = status_inputs();
    Status snapshot;
    {
      MutexLock lock(status_mu_);
      snapshot = make_status(status_fields_, inputs);
      // Stored before the sink is called, so status() called from inside the sink returns the
      // snapshot being delivered.
      status_ = snapshot;
    }
    sink_(event::StatusChanged{std::move(snapshot)});
    MutexLock lock(status_mu_);
    status_delivered_ = covered;
    status_delivery_.notify_all();
    // Compared and given up under one lock: a request comes either before, and gets another round,
    // or after, and finds no publisher and delivers itself.
    if (status_requested_ == covered) {
      status_publisher_.reset();
      return;
    }
    covered = status_requested_;
  }
}

std::expected<void, CoreError> OpenFolder::update_state(const std::function<void(State&)>& change) {
  MutexLock lock(state_mu_);
  // Runs with the state lock held, so `change` must not call state(), update_state() or
  // publish_status(). A failed write does not undo it in memory.
  change(state_);
  return save_state_locked();
}

// Writes the whole state each time. The lock stays held from the change to the end of the write,
// or an older text could replace a newer one.
std::expected<void, CoreError> OpenFolder::save_state_locked() {
  const std::string text = serialize_state(state_);
  auto written =
      platform_.replace_file(game_folder() / kStateFile, game_folder() / kStateTemp, text);
  if (!written) return std::unexpected(core_error_from_os("write state.json", written.error()));
  return {};
}

}  // namespace orv
