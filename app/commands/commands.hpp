// The commands on the real core, shared by the window and orvandale-cli: the core slot, the
// login client, the folder picker and the desktop hand-offs (web addresses, the logs and game
// folders) that the table's handlers work with.
//
// Thread contract: invoke() from the thread the table names for each command, several at
// once; setters before the first command runs, or from any thread afterwards.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/login_client.hpp"
#include "base/thread_annotations.hpp"
#include "commands/command_table.hpp"
#include "commands/core_slot.hpp"
#include "core/core.hpp"
#include "core/settings.hpp"
#include "platform/platform.hpp"
#include "update/updater.hpp"

namespace orv::commands {

// What the player chose in the folder picker: a folder, nothing (cancelled), or the text
// of why the choice is not a local folder path.
using FolderChoice = std::expected<std::optional<std::filesystem::path>, std::string>;

// The folder picker the folder change shows: modal, for one existing folder, titled
// kFolderPickerTitle. Called on a worker thread, which it blocks until the player answers.
class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  virtual FolderChoice pick(const std::filesystem::path& start) = 0;
};

inline constexpr std::string_view kFolderPickerTitle = "Choose the Orvandale game folder";

// How often open_url and open_logs may start the desktop's opener: a few at once, then
// about one a second, so that a page calling them in a loop cannot start hundreds of
// browsers. The time is the platform's clock. Safe from any thread.
class OpenerPace {
 public:
  static constexpr double kBurst = 5;
  static constexpr std::chrono::milliseconds kRefill{1000};  // one more opening after this

  // Whether one more opening is allowed at `now`, counting it when it is.
  bool take(std::chrono::system_clock::time_point now) EXCLUDES(mu_);

 private:
  Mutex mu_;
  double tokens_ GUARDED_BY(mu_) = kBurst;
  std::optional<std::chrono::system_clock::time_point> last_ GUARDED_BY(mu_);
};

inline constexpr std::string_view kTooManyOpened =
    "too many pages or folders opened at once; try again in a moment";
inline constexpr std::string_view kFolderDialogOpen = "a folder dialog is already open";

// Whether the login is restored from the credential store before a logout or a game start:
// a window keeps its login between commands, each orvandale-cli run starts without one.
enum class RestoreLogin { kNo, kYes };

using LoginAccess = std::expected<std::shared_ptr<LoginClient>, std::string>;

struct CommandsSetup {
  Platform* platform = &Platform::native();
  // Opens a game folder as start-up did (same configuration and event sink), for the
  // folder change.
  OpenGameFolder open_folder;
  RestoreLogin restore_login = RestoreLogin::kNo;
  // The launcher's own updater; without one, self_update answers check_failed.
  update::UpdaterFactory updater = {};
  // Where the launcher's own events ("launcher_update") go; the core's have their own sink.
  EventSink events = {};
  // The settings file the launcher read (settings_file_path), where download_limit writes
  // its changes; none when it could not be found.
  std::optional<std::filesystem::path> settings_file = {};
};

class Commands final : public CommandHandler {
 public:
  explicit Commands(CommandsSetup setup);

  // Checks the arguments against the table, then runs the command's handler.
  CommandResult invoke(std::string_view name, const boost::json::object& args) override;

  CoreSlot& slot() { return slot_; }
  // Puts what opening `folder` gave into the slot. When that is an error the folder is kept,
  // and core() tries it again with the setup's opener: the other launcher may have closed,
  // or the player made the folder writable, and Retry must then work without a restart.
  void put_core(OpenedCore opened, const std::filesystem::path& folder) EXCLUDES(mu_);
  // The core a command works on, copied out of the slot (whose lock is not held while the
  // command runs); a folder that could not be opened is tried again first, at most once
  // every kReopenGap.
  OpenedCore core() EXCLUDES(mu_);
  // The folder start-up could not open, while the slot holds that error.
  std::optional<std::filesystem::path> unopened_folder() const EXCLUDES(mu_);
  static constexpr std::chrono::milliseconds kReopenGap{2000};
  Platform& platform() const { return *setup_.platform; }
  const CommandsSetup& setup() const { return setup_; }

  // Writes `changes` into the settings file (change_settings_file), one change at a time:
  // two at once would each write back the file without the other's keys.
  std::expected<Config, CoreError> change_settings(const boost::json::object& changes)
      EXCLUDES(settings_mu_);
  // The configuration the settings file gives now (the built-in one when there is none).
  std::expected<Config, CoreError> read_settings() EXCLUDES(settings_mu_);

  void set_login(LoginAccess login) EXCLUDES(mu_);
  LoginAccess login() const EXCLUDES(mu_);

  // Null: change_folder answers "io", there being no way to ask the player.
  void set_folder_picker(FolderPicker* picker) EXCLUDES(mu_);
  FolderPicker* folder_picker() const EXCLUDES(mu_);

  // Shows the folder picker unless it is showing already (one dialog at a time; a second
  // would stack on the first): then the answer is "refused" kFolderDialogOpen at once.
  std::expected<FolderChoice, CoreError> pick_folder(FolderPicker& picker,
                                                     const std::filesystem::path& start)
      EXCLUDES(mu_);

  OpenerPace& opener_pace() { return opener_pace_; }

 private:
  const CommandsSetup setup_;
  CoreSlot slot_;
  mutable Mutex mu_;
  LoginAccess login_ GUARDED_BY(mu_);
  FolderPicker* picker_ GUARDED_BY(mu_) = nullptr;
  bool picking_ GUARDED_BY(mu_) = false;
  std::optional<std::filesystem::path> unopened_ GUARDED_BY(mu_);
  bool reopening_ GUARDED_BY(mu_) = false;
  std::optional<std::chrono::steady_clock::time_point> last_reopen_ GUARDED_BY(mu_);
  OpenerPace opener_pace_;
  // Held while the settings file is read and written back.
  Mutex settings_mu_;
};

// Whether `url` may be handed to the desktop, tested in this order: it begins with "http://"
// or "https://" (exactly, so "HTTPS://" does not), it is at most 511 bytes long, and it holds
// no white space, double quote or control character (C0, DEL and C1).
bool is_openable_url(std::string_view url);

// The sign-on hand-off for a game start on `core`: a ticket from the login service in the
// game's environment, or nothing (logged and published as an "account" event). With
// RestoreLogin::kYes the remembered login is restored first.
// `core` must outlive the provider; it is called while `core` starts the game.
SignOnProvider sign_on_hand_off(std::shared_ptr<LoginClient> client, Core& core,
                                RestoreLogin restore);

// The handlers the table names. Each reads its typed arguments and answers a record.
namespace handlers {
CommandResult status(Commands& commands, const Arguments& args);
CommandResult pause(Commands& commands, const Arguments& args);
CommandResult install(Commands& commands, const Arguments& args);
CommandResult play(Commands& commands, const Arguments& args);
CommandResult play_previous(Commands& commands, const Arguments& args);
CommandResult repair(Commands& commands, const Arguments& args);
CommandResult check_folder(Commands& commands, const Arguments& args);
CommandResult change_folder(Commands& commands, const Arguments& args);
CommandResult data_folder(Commands& commands, const Arguments& args);
CommandResult open_logs(Commands& commands, const Arguments& args);
CommandResult open_game_folder(Commands& commands, const Arguments& args);
CommandResult open_url(Commands& commands, const Arguments& args);
CommandResult self_update(Commands& commands, const Arguments& args);
CommandResult login(Commands& commands, const Arguments& args);
CommandResult logout(Commands& commands, const Arguments& args);
CommandResult account(Commands& commands, const Arguments& args);
CommandResult plan(Commands& commands, const Arguments& args);
CommandResult trust(Commands& commands, const Arguments& args);
// What uninstalling frees: {"game_bytes", "user_bytes"}.
CommandResult uninstall_size(Commands& commands, const Arguments& args);
// Uninstalls the game, then forgets the remembered login when asked (as logout does); answers
// {"freed_bytes", "user_folder": "kept"|"removed", "login", "login_error"}, where "login" is
// "kept" (not asked), "forgotten", "forgotten_here" (the website could not be told, so its
// token lasts until it expires) or "not_forgotten" (the credential store refused), with the
// login error for the last two. The game's removal stands whatever the login's answer.
CommandResult uninstall(Commands& commands, const Arguments& args);
// Changes the download limits given (settings file first, then the open core at once) and
// answers the limits in force; without arguments only answers them.
CommandResult download_limit(Commands& commands, const Arguments& args);
}  // namespace handlers

}  // namespace orv::commands
