// The launcher's core: one open game folder and everything a player does with it (update,
// play, repair, folder checks and changes, uninstall, pause), its status and its events. The
// window and orvandale-cli call this header and nothing below it.
//
// Thread contract: every method may be called from any thread at once. Long operations
// (update, play's pre-play check, repair, a folder change, an uninstall) block their caller
// and belong on worker threads; work that would overlap other work is refused with Busy,
// never queued.
// The event sink is called from whichever thread made a change, never with a lock held.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "core/game_folder.hpp"
#include "platform/platform.hpp"
#include "records/core_error.hpp"
#include "records/event.hpp"
#include "records/results.hpp"
#include "records/status.hpp"

namespace orv {

class OpenFolder;

// Receives every event the core publishes. Must not block for long.
using EventSink = std::function<void(Event)>;

// What uninstalling would free in the game folder, in bytes: everything the launcher put
// there apart from the game's own "user" folder, and that folder (the player's saves and the
// game's settings), each file counted once.
struct UninstallSpace {
  std::uint64_t game_bytes = 0;
  std::uint64_t user_bytes = 0;
  bool operator==(const UninstallSpace&) const = default;
};

// Whether an uninstall takes the game's "user" folder too.
enum class UserFolder { kKeep, kRemove };

struct UninstallReport {
  std::uint64_t freed_bytes = 0;  // measured just before the removal
  UserFolder user_folder = UserFolder::kKeep;
  bool operator==(const UninstallReport&) const = default;
};

// Extra environment values for the game (the sign-on ticket). Never fails: without
// values the game asks the player to log in itself.
using SignOnProvider = std::function<std::vector<EnvValue>()>;

class Core {
 public:
  // Opens `config.game_folder` (refused when its path is not UTF-8 text): creates its layout,
  // takes the folder lock (a second opener, in this process or another, fails with Busy
  // kBusyFolderLocked), loads "state.json" (a damaged file means a fresh state), removes
  // half-built release folders, logs and publishes the first status.
  [[nodiscard]] static std::expected<std::shared_ptr<Core>, CoreError> open(
      Config config, EventSink sink, Platform& platform = Platform::native());

  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // The configuration the folder was opened with; the download limits may have changed
  // since (download_limits()).
  const Config& config() const;
  const std::filesystem::path& game_folder() const;
  Platform& platform() const;

  Status status() const;

  // Appends one line to the launcher's log and publishes it as a log event. Never fails.
  void log(LogLevel level, std::string_view message);
  // Publishes an event that the core did not make itself (the sign-on hand-off's account
  // changes) to the same sink, so that it reaches whatever shows the core's events.
  void publish(Event event) const;

  // Brings the game to the release the signed channel pointer names: installed, staged
  // while the game runs, or already up to date.
  [[nodiscard]] std::expected<UpdateOutcome, CoreError> update();

  // What the update would take on the disk, worked out without downloading the release; none
  // when it would fetch nothing.
  [[nodiscard]] std::expected<std::optional<SpacePlan>, CoreError> plan();

  // The signed pointer this process last verified (fetched and verified now when none was):
  // what it names, who signed and served it, and whether its check fell inside its window.
  [[nodiscard]] std::expected<TrustRecord, CoreError> trust();

  // Starts the current release after the pre-play check (and an update when one is out);
  // the game's process id. A watcher records the exit and any crash.
  [[nodiscard]] std::expected<std::uint32_t, CoreError> play(const SignOnProvider& sign_on);
  // Switches back to the previous release and starts it.
  [[nodiscard]] std::expected<std::uint32_t, CoreError> play_previous(
      const SignOnProvider& sign_on);

  // Re-hashes every file of the current release and re-fetches what is wrong or missing.
  [[nodiscard]] std::expected<RepairReport, CoreError> repair();

  // What uninstall() would free now.
  [[nodiscard]] std::expected<UninstallSpace, CoreError> uninstall_space();
  // Removes what the launcher put in the game folder (the "user" folder only with
  // UserFolder::kRemove), never following a link, and leaves nothing installed: Install is
  // offered again. Refused with GameRunning while the game runs, Busy while an update,
  // repair or move runs.
  [[nodiscard]] std::expected<UninstallReport, CoreError> uninstall(UserFolder user);

  // The game folder: writable, free space, warnings.
  FolderCheck check_folder();

  // Pauses or resumes downloads (this process's, the only ones it can reach); the status.
  Status set_paused(bool paused);

  // The download limits in force: the configuration's, or the last ones set.
  DownloadLimits download_limits() const;
  // Puts `limits` in force at once, for downloads under way (and one held while the game
  // runs) as well as later ones, and logs them.
  void set_download_limits(const DownloadLimits& limits);

  // Waits until every game this core started has exited and its exit is recorded.
  void wait_for_watchers();

 private:
  friend class CoreInternals;
  explicit Core(std::shared_ptr<OpenFolder> folder);

  // Shared with the game watchers, which outlive a Core let go while its game runs.
  const std::shared_ptr<OpenFolder> folder_;
};

// Changing the game folder as the player asks for it, written once for every shell that
// offers it: the checks before a folder is picked, then the move, the new folder opened and
// remembered, the new core put in place of the old one, the old folder cleaned up and the
// change logged. The old folder's data is removed only after the new folder is complete on
// the disk and remembered, so whenever the launcher is stopped, the folder "game.location"
// names holds a complete game. Run on a worker thread, one change at a time; the callbacks
// run on the calling thread.

// Opens a game folder as the shell does at start-up (same configuration and event sink).
using OpenGameFolder = std::function<std::expected<std::shared_ptr<Core>, CoreError>(
    const std::filesystem::path& folder)>;
// Puts the outcome of opening the new folder (a core, or the error every later command
// answers with) where the shell keeps its core, in place of the old one.
using PlaceCore = std::function<void(std::expected<std::shared_ptr<Core>, CoreError> opened)>;

// Before the folder picker: the launcher's places, whose location folder must be writable
// (it is made when missing) to remember a new game folder (Refused otherwise; Io when the
// places cannot be found).
[[nodiscard]] std::expected<LauncherPlaces, CoreError> prepare_folder_change(Platform& platform);

// Moves or switches the game from `core`'s folder to `chosen` and remembers it in `places`.
// Refused before anything happens when `chosen` could not be remembered.
// `core` is let go before the old folder is cleaned up, so that its folder lock ends there
// unless someone else still holds it.
[[nodiscard]] std::expected<FolderMove, CoreError> change_game_folder(
    std::shared_ptr<Core> core, const LauncherPlaces& places, const std::filesystem::path& chosen,
    const OpenGameFolder& open, const PlaceCore& place);

// Leaves `from`, a game folder that could not be opened and so has no files to move, for
// `chosen`: opens `chosen`, remembers it in `places` and hands the new core to `place`. The
// result's kind says whether `chosen` already held the game.
[[nodiscard]] std::expected<FolderMove, CoreError> switch_game_folder(
    Platform& platform, const LauncherPlaces& places, const std::filesystem::path& from,
    const std::filesystem::path& chosen, const OpenGameFolder& open, const PlaceCore& place);

// Ends the program at once (exit code 70, the reason on stderr) when the release keys built
// into it are malformed: a defect of the build, which each program shows before its first
// command rather than at its first update.
void check_built_in_keys();

}  // namespace orv
