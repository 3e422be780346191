#include "core/play.hpp"

#include <set>
#include <thread>

#include "base/path_text.hpp"
#include "base/result.hpp"
#include "base/str_cat.hpp"
#include "core/repair.hpp"
#include "core/update.hpp"
#include "store/blob_store.hpp"
#include "verify/keys.hpp"
#include "verify/pointer.hpp"

namespace orv {

namespace {

bool is_outdated_blocker(const std::optional<Blocker>& blocker) {
  return blocker && std::holds_alternative<blocker::LauncherOutdated>(*blocker);
}

// The short pointer check before a start; runs an update when a newer release is out.
// Network trouble is logged and never keeps the game from starting.
void pre_play_check(OpenFolder& folder) {
  const auto interval = folder.config().preplay_check_interval;
  const auto last = folder.last_pointer_check();
  if (folder.game_running() || folder.folder_moved() ||
      (last && std::chrono::steady_clock::now() - *last < interval) || !folder.work_lock_free()) {
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + folder.config().preplay_check_limit;
  auto files = fetch_pointer(folder, deadline);
  if (!files) {
    folder.log(LogLevel::kInfo, str_cat("play: pointer check skipped (",
                                        display(CoreError(error::Blocked{files.error()})), ")"));
    return;
  }
  const State state = folder.state();
  auto verified = verify_pointer(files->pointer, files->signature, embedded_keys(),
                                 folder.config().channel, folder.unix_seconds(), state.seq);
  if (!verified) {
    folder.log(LogLevel::kWarn,
               str_cat("play: pointer not usable (", diagnostic(verified.error()), ")"));
    return;
  }
  // The version rule holds whatever release the pointer names: an earlier process that
  // met it kept its blocker in memory only.
  const Pointer& pointer = verified->pointer;
  const bool was_outdated = is_outdated_blocker(folder.status().blocker);
  if (is_launcher_outdated(pointer.min_launcher, folder.config().launcher_version)) {
    folder.log(LogLevel::kWarn, str_cat("play: the channel needs launcher ", pointer.min_launcher,
                                        " (this is ", folder.config().launcher_version, ")"));
    folder.publish_status({.blocker = Blocker{blocker::LauncherOutdated{
                               pointer.min_launcher, folder.config().launcher_version}}});
    return;
  }
  if (was_outdated) folder.publish_status({.blocker = std::optional<Blocker>()});
  folder.set_last_pointer_check(std::chrono::steady_clock::now());
  const std::string& release = pointer.release;
  if ((state.current == release && folder.release_folder_exists(state.current)) ||
      (state.staged == release && folder.release_folder_exists(state.staged)) ||
      state.skip_release == release) {
    return;
  }
  folder.log(LogLevel::kInfo,
             str_cat("play: release ", release, " is out, updating before the start"));
  if (auto updated = update(folder); !updated) {
    folder.log(LogLevel::kWarn,
               str_cat("play: update to ", release, " failed (", display(updated.error()),
                       "); starting the installed release"));
  }
}

// Waits for the game to end, then records the exit: crash streak, game record, log line,
// event, a staged release applied when nothing else runs, status.
// The thread owns its copy of `folder`, which keeps the OpenFolder alive until the exit is
// recorded.
void watch_game(const std::shared_ptr<OpenFolder>& folder, std::unique_ptr<Process> process,
                std::string release, std::chrono::steady_clock::time_point started) {
  const ProcessEnd end = process->wait();
  const std::optional<std::int32_t>& code = end.code;
  const auto runtime = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  const bool crashed = is_crash(code, runtime, folder->config().crash_window);

  std::ignore = folder->update_state([&](State& s) {
    if (!crashed) {
      s.crash.reset();
    } else if (s.crash && s.crash->release == release) {
      ++s.crash->count;
    } else {
      s.crash = CrashStreak{release, 1};
    }
  });
  folder->set_game_running(std::nullopt);
  const auto runtime_ms = static_cast<std::uint64_t>(runtime.count());
  folder->log(
      crashed ? LogLevel::kWarn : LogLevel::kInfo,
      str_cat(release, " exited: code ", code ? str_cat("Some(", *code, ")") : std::string("None"),
              end.signal ? str_cat(" signal ", *end.signal) : std::string(), " after ", runtime_ms,
              " ms", crashed ? " (crash)" : ""));
  folder->publish(event::GameExited{release, code, runtime_ms, crashed, end.signal});
  if (auto work = folder->begin_work()) std::ignore = apply_staged(*folder);
  folder->publish_status();
  folder->watcher_finished();
}

}  // namespace

bool is_crash(std::optional<std::int32_t> code, std::chrono::milliseconds runtime,
              std::chrono::milliseconds crash_window) {
  return (!code || *code != 0) && runtime < crash_window;
}

std::string expand_user(std::string_view arg, std::string_view user_folder) {
  static constexpr std::string_view kPlaceholder = "{user}";
  std::string out;
  for (size_t at = arg.find(kPlaceholder); at != std::string_view::npos;
       at = arg.find(kPlaceholder)) {
    out += arg.substr(0, at);
    out += user_folder;
    arg.remove_prefix(at + kPlaceholder.size());
  }
  out += arg;
  return out;
}

namespace {

// Repair on the way to a start leaves the phase as it was. A blob fetched again shows
// "repairing" while it downloads; afterwards the phase returns, or the status would stay
// "repairing", and unplayable, for as long as the game runs.
std::expected<RepairReport, CoreError> repair_for_start(
    OpenFolder& folder, const std::string& release,
    const std::optional<std::set<std::string>>& only) {
  const Phase before = folder.status().phase;
  auto repaired = repair_files(folder, release, only);
  if (folder.status().phase != before) folder.publish_status({.phase = before});
  return repaired;
}

enum class StagedRelease { kApply, kKeep };

// The start under `claim`: of `wanted`, or of the current release (a staged one applied
// first, when `staged` says so).
std::expected<std::uint32_t, CoreError> start_claimed(OpenFolder& folder, GameClaim claim,
                                                      StagedRelease staged,
                                                      const std::optional<std::string>& wanted,
                                                      const SignOnProvider& sign_on) {
  if (auto blocker = folder.status().blocker; blocker && is_outdated_blocker(blocker)) {
    return std::unexpected(error::Blocked{*blocker});
  }
  if (staged == StagedRelease::kApply) {
    // A staged release becomes current only when no update or repair is halfway through.
    auto work = folder.begin_work();
    if (work) {
      RETURN_IF_ERROR(apply_staged(folder));
    }
  }
  const State state = folder.state();
  const std::optional<std::string> chosen = wanted ? wanted : state.current;
  if (!chosen || !folder.release_folder_exists(chosen)) {
    return std::unexpected(error::NothingInstalled{});
  }
  const std::string& release = *chosen;
  auto manifest = read_local_manifest(folder, release);
  if (!manifest) return std::unexpected(manifest.error());
  // The recorded stamps are the current release's; another release has none to go by.
  const std::map<std::string, FileStamp> recorded =
      state.current == release ? state.files : std::map<std::string, FileStamp>{};

  Platform& platform = folder.platform();
  const auto release_dir = folder.game_folder() / "releases" / release;
  const auto changed = changed_files(platform, folder.game_folder(), release, *manifest, recorded);
  if (!changed.empty()) {
    ASSIGN_OR_RETURN(auto work, folder.begin_work());
    folder.log(LogLevel::kWarn, str_cat("fast check: ", changed.size(), " file(s) changed in ",
                                        release, ", re-hashing them"));
    RETURN_IF_ERROR(
        repair_for_start(folder, release, std::set<std::string>(changed.begin(), changed.end())));
  }

  // The manifest names the executable; validation already held it to the path rules, so it
  // resolves inside the release folder. Release files are links into the store and carry no
  // mode of their own: the one file the signed manifest calls the game gets the right to run.
  const auto exe = join_entry_path(release_dir, manifest->exe);
  if (auto made = platform.make_executable(exe); !made) {
    return std::unexpected(error::Io{str_cat("start ", manifest->exe, ": ", made.error().text)});
  }
  ProcessSpec spec{exe, {}, release_dir, sign_on ? sign_on() : std::vector<EnvValue>{}};
  const std::string user = path_text(folder.game_folder() / "user");
  for (const std::string& arg : manifest->args) spec.args.push_back(expand_user(arg, user));

  auto process = platform.start_process(spec);
  if (!process) {
    return std::unexpected(error::Io{str_cat("start ", manifest->exe, ": ", process.error().text)});
  }
  const auto started = std::chrono::steady_clock::now();
  const std::uint32_t pid = (*process)->pid();
  claim.started(pid);
  folder.log(LogLevel::kInfo, str_cat("started ", release, " pid ", pid));
  folder.publish(event::GameStarted{release, pid});
  folder.publish_status();
  folder.watcher_started();
  std::thread(watch_game, folder.shared_from_this(), std::move(*process), release, started)
      .detach();
  return pid;
}

}  // namespace

std::expected<std::uint32_t, CoreError> start_installed(OpenFolder& folder,
                                                        const SignOnProvider& sign_on) {
  if (folder.folder_moved()) return std::unexpected(error::Busy{std::string(kBusyFolderMoved)});
  // Held until the process exists, so that no repair or move begins in between.
  ASSIGN_OR_RETURN(auto claim, folder.claim_game_start());
  return start_claimed(folder, std::move(claim), StagedRelease::kApply, std::nullopt, sign_on);
}

std::expected<std::uint32_t, CoreError> play(OpenFolder& folder, const SignOnProvider& sign_on) {
  if (folder.begin_play()) {
    return std::unexpected(error::Busy{std::string(kBusyPlayUpdating)});
  }
  pre_play_check(folder);
  auto started = start_installed(folder, sign_on);
  folder.end_play();
  return started;
}

std::expected<std::uint32_t, CoreError> play_previous(OpenFolder& folder,
                                                      const SignOnProvider& sign_on) {
  // Held from the first check to the process, like any start.
  ASSIGN_OR_RETURN(auto claim, folder.claim_game_start());
  const State state = folder.state();
  if (!state.previous || !folder.release_folder_exists(state.previous)) {
    return std::unexpected(error::NothingInstalled{});
  }
  const std::string previous = *state.previous;
  {
    ASSIGN_OR_RETURN(auto work, folder.begin_work());
    RETURN_IF_ERROR(repair_for_start(folder, previous, std::nullopt));
    ASSIGN_OR_RETURN(auto manifest, read_local_manifest(folder, previous));
    RETURN_IF_ERROR(switch_to(folder, previous, manifest, SwitchDirection::kBackToPrevious));
  }
  folder.publish_status();
  // The player asked for this release: a staged one waits for the next play or exit.
  return start_claimed(folder, std::move(claim), StagedRelease::kKeep, previous, sign_on);
}

}  // namespace orv
