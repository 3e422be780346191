#include "commands/commands.hpp"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "auth/sign_on.hpp"
#include "base/launcher_version.hpp"
#include "base/path_text.hpp"
#include "base/str_cat.hpp"
#include "base/unicode.hpp"
#include "core/game_folder.hpp"
#include "records/launcher_update.hpp"
#include "update/self_update.hpp"

namespace orv::commands {
namespace {

constexpr std::size_t kMaxUrlBytes = 511;

CommandResult fail(const CoreError& error) { return std::unexpected(to_json_value(error)); }
CommandResult fail(const LoginError& error) { return std::unexpected(to_json_value(error)); }

// The core a command works on, copied out of the slot: the slot's lock is not held while
// the command runs.
using CoreHandle = OpenedCore;

std::expected<std::shared_ptr<LoginClient>, LoginError> login_client(const Commands& commands) {
  auto login = commands.login();
  if (!login) return std::unexpected(login_error::Server{login.error()});
  if (!*login) return std::unexpected(login_error::Server{"the login client is not set up"});
  return *std::move(login);
}

CommandResult hand_to_desktop(Commands& commands, const std::string& argument) {
  Platform& platform = commands.platform();
  if (!commands.opener_pace().take(platform.now())) {
    return fail(error::Io{std::string(kTooManyOpened)});
  }
  auto started = platform.start_detached(std::string(kDesktopOpener), {argument});
  if (!started) {
    return fail(error::Io{str_cat("start ", kDesktopOpener, ": ", started.error().text)});
  }
  return boost::json::value(nullptr);
}

enum class WhichRelease { kCurrent, kPrevious };

CommandResult start_game(Commands& commands, WhichRelease which) {
  CoreHandle core = commands.core();
  if (!core) return fail(core.error());
  auto client = commands.login();
  const SignOnProvider sign_on =
      sign_on_hand_off(client ? *client : nullptr, **core, commands.setup().restore_login);
  auto pid =
      which == WhichRelease::kPrevious ? (*core)->play_previous(sign_on) : (*core)->play(sign_on);
  if (!pid) return fail(pid.error());
  return boost::json::value(*pid);
}

boost::json::value limits_record(const DownloadLimits& limits) {
  return boost::json::object{
      {"download_limit_bytes_per_sec", limits.bytes_per_sec},
      {"while_playing", while_playing_name(limits.while_playing)},
      {"while_playing_limit_bytes_per_sec", limits.while_playing_bytes_per_sec}};
}

// Forgets the remembered login on this computer and revokes it on the website. Without a
// login restored first, its token would only be forgotten here, not revoked.
std::expected<void, LoginError> forget_login(const Commands& commands) {
  auto client = login_client(commands);
  if (!client) return std::unexpected(client.error());
  if (commands.setup().restore_login == RestoreLogin::kYes) std::ignore = (*client)->account();
  return (*client)->logout();
}

constexpr std::string_view kNoSettingsFile = "the launcher cannot tell where its settings file is";

}  // namespace

Commands::Commands(CommandsSetup setup)
    : setup_(std::move(setup)),
      slot_(error::Io{"the game folder is not open yet"}),
      login_(std::unexpected(std::string("the login client is not set up"))) {}

CommandResult Commands::invoke(std::string_view name, const boost::json::object& args) {
  const auto info = find_command(name);
  if (!info) return std::unexpected(boost::json::value(str_cat("no command \"", name, "\"")));
  auto typed = read_arguments(*info, args);
  if (!typed) return std::unexpected(boost::json::value(typed.error()));
  return info->handler(*this, *typed);
}

std::expected<Config, CoreError> Commands::change_settings(const boost::json::object& changes) {
  if (!setup_.settings_file) return std::unexpected(error::Io{std::string(kNoSettingsFile)});
  MutexLock lock(settings_mu_);
  return change_settings_file(*setup_.platform, *setup_.settings_file, changes);
}

std::expected<Config, CoreError> Commands::read_settings() {
  if (!setup_.settings_file) return std::unexpected(error::Io{std::string(kNoSettingsFile)});
  MutexLock lock(settings_mu_);
  auto config =
      load_settings_file(*setup_.platform, *setup_.settings_file, MissingSettings::kDefaults);
  if (!config) return std::unexpected(error::Io{config.error()});
  return *std::move(config);
}

void Commands::set_login(LoginAccess login) {
  MutexLock lock(mu_);
  login_ = std::move(login);
}

LoginAccess Commands::login() const {
  MutexLock lock(mu_);
  return login_;
}

void Commands::set_folder_picker(FolderPicker* picker) {
  MutexLock lock(mu_);
  picker_ = picker;
}

FolderPicker* Commands::folder_picker() const {
  MutexLock lock(mu_);
  return picker_;
}

std::expected<FolderChoice, CoreError> Commands::pick_folder(FolderPicker& picker,
                                                             const std::filesystem::path& start) {
  {
    MutexLock lock(mu_);
    if (picking_) return std::unexpected(error::Refused{std::string(kFolderDialogOpen)});
    picking_ = true;
  }
  // The lock is not held while the player chooses, which may take minutes; the dialog
  // counts as closed however the pick ends.
  struct Closed {
    Commands& commands;
    ~Closed() {
      MutexLock lock(commands.mu_);
      commands.picking_ = false;
    }
  } closed{*this};
  return picker.pick(start);
}

void Commands::put_core(OpenedCore opened, const std::filesystem::path& folder) {
  {
    MutexLock lock(mu_);
    if (opened) {
      unopened_.reset();
    } else {
      unopened_ = folder;
    }
  }
  slot_.put(std::move(opened));
}

OpenedCore Commands::core() {
  OpenedCore current = slot_.get();
  if (current) return current;
  std::filesystem::path folder;
  {
    MutexLock lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    // One try at a time, and not on every call: the page asks for the status often, and a
    // folder that stays locked or read-only needs no new attempt each time.
    if (!unopened_ || reopening_ || (last_reopen_ && now - *last_reopen_ < kReopenGap)) {
      return current;
    }
    reopening_ = true;
    last_reopen_ = now;
    folder = *unopened_;
  }
  OpenedCore opened = setup_.open_folder(folder);
  const bool ok = opened.has_value();
  OpenedCore now_held = slot_.put_in_place_of_error(std::move(opened));
  MutexLock lock(mu_);
  reopening_ = false;
  if (ok) unopened_.reset();
  return now_held;
}

std::optional<std::filesystem::path> Commands::unopened_folder() const {
  MutexLock lock(mu_);
  return unopened_;
}

bool OpenerPace::take(std::chrono::system_clock::time_point now) {
  MutexLock lock(mu_);
  // A clock set back refills nothing; one set forward refills at most a whole burst.
  if (last_ && now > *last_) {
    const std::chrono::duration<double, std::milli> passed = now - *last_;
    tokens_ = std::min(kBurst, tokens_ + passed / kRefill);
  }
  last_ = now;
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

bool is_openable_url(std::string_view url) {
  const bool http = url.size() >= 7 && url.starts_with("http://");
  const bool https = url.size() > 7 && url.starts_with("https://");
  if (!http && !https) return false;
  if (url.size() > kMaxUrlBytes) return false;
  // A broken sequence would read as U+FFFD below and pass; the opener would get bytes no
  // one checked.
  if (!unicode::is_valid_utf8(url)) return false;
  while (!url.empty()) {
    const unicode::CodePoint c = unicode::first_code_point(url);
    if (c.bytes.empty()) return false;
    if (unicode::is_white_space(c.value) || c.value == U'"' || c.value <= 0x1F ||
        (c.value >= 0x7F && c.value <= 0x9F)) {
      return false;
    }
    url.remove_prefix(c.bytes.size());
  }
  return true;
}

SignOnProvider sign_on_hand_off(std::shared_ptr<LoginClient> client, Core& core,
                                RestoreLogin restore) {
  return [client = std::move(client), &core, restore]() -> std::vector<EnvValue> {
    if (!client) return {};
    // The remembered login is confirmed on the way; a failure here leaves no login, and
    // the game then asks the player itself.
    if (restore == RestoreLogin::kYes) std::ignore = client->account();
    return sign_on_environment(
        *client, [&core](LogLevel level, std::string_view line) { core.log(level, line); },
        [&core](Event event) { core.publish(std::move(event)); });
  };
}

namespace handlers {

CommandResult status(Commands& commands, const Arguments&) {
  CoreHandle core = commands.core();
  if (!core) return fail(core.error());
  return to_json_value((*core)->status());
}

CommandResult pause(Commands& commands, const Arguments& args) {
  CoreHandle core = commands.core();
  if (!core) return fail(core.error());
  return to_json_value((*core)->set_paused(args.flag(0)));
}

CommandResult install(Commands& commands, const Arguments&) {
  CoreHandle core = commands.core();
  if (!core) return fail(core.error());
  auto outcome = (*core)->update();
  if (!outcome) return fail(outcome.error());
  return to_json_value(*outcome);
}

CommandResult plan(Commands& commands, const Arguments&) {
  CoreHandle core = commands.core();
  if (!core) return fail(core.error());
  auto plan = (*core)->plan();
  if (!plan) return fail(plan.error());
  return to_json_value(*plan);
}

CommandResult trust(Commands& commands, const Arguments&) {
  CoreHandle core = commands.core();
  if (!core) return fail(core.error());
  auto trust = (*core)->trust();
  if (!trust) return fail(trust.error());
  return to_json_value(*trust);
}

CommandResult uninstall_size(Commands& commands, const Arguments&) {
  CoreHandle core = commands.core();
  if (!core) return fail(core.error());
  auto space = (*core)->uninstall_space();
  if (!space) return fail(space.error());
  return boost::json::object{{"game_bytes", space->game_bytes}, {"user_bytes", space->user_bytes}};
}

CommandResult uninstall(Commands& commands, const Arguments& args) {
  const bool forget = args.given(0) && args.flag(0);
  const UserFolder user = args.given(1) && args.flag(1) ? UserFolder::kRemove : UserFolder::kKeep;
  CoreHandle core = commands.core();
  if (!core) return fail(core.error());
  // The login is forgotten only once the game is gone: a refused uninstall changes nothing.
  auto report = (*core)->uninstall(user);
  if (!report) return fail(report.error());
  boost::json::object answer{
      {"freed_bytes", report->freed_bytes},
      {"user_folder", report->user_folder == UserFolder::kRemove ? "removed" : "kept"},
      {"login", "kept"},
      {"login_error", nullptr}};
  if (!forget) return answer;
  auto forgotten = forget_login(commands);
  if (forgotten) {
    answer["login"] = "forgotten";
    (*core)->log(LogLevel::kInfo, "uninstall: the remembered login forgotten");
    return answer;
  }
  // A logout removes the record before it tells the website, so only a refused store (or no
  // login client at all) leaves the login remembered here.
  const bool kept_here = std::holds_alternative<login_error::Store>(forgotten.error()) ||
                         !commands.login().has_value() || !*commands.login();
  answer["login"] = kept_here ? "not_forgotten" : "forgotten_here";
  answer["login_error"] = to_json_value(forgotten.error());
  (*core)->log(LogLevel::kWarn, str_cat("uninstall: the remembered login ",
                                        kept_here ? "not forgotten: " : "forgotten here only: ",
                                        to_json(forgotten.error())));
  return answer;
}

CommandResult download_limit(Commands& commands, const Arguments& args) {
  boost::json::object changes;
  if (args.given(0)) changes["download_limit_bytes_per_sec"] = args.number(0);
  if (args.given(1)) changes["while_playing"] = args.text(1);
  if (args.given(2)) changes["while_playing_limit_bytes_per_sec"] = args.number(2);
  CoreHandle core = commands.core();
  std::optional<DownloadLimits> in_file;
  if (!changes.empty()) {
    // The file first: a change the next start would not keep is not put in force.
    auto config = commands.change_settings(changes);
    if (!config) return fail(config.error());
    in_file = config->download_limits();
    if (core) (*core)->set_download_limits(*in_file);
  }
  if (core) return limits_record((*core)->download_limits());
  if (in_file) return limits_record(*in_file);
  // No open core (orvandale-cli opens none for this): what the next start puts in force.
  auto config = commands.read_settings();
  if (!config) return fail(config.error());
  return limits_record(config->download_limits());
}

CommandResult play(Commands& commands, const Arguments&) {
  return start_game(commands, WhichRelease::kCurrent);
}

CommandResult play_previous(Commands& commands, const Arguments&) {
  return start_game(commands, WhichRelease::kPrevious);
}

CommandResult repair(Commands& commands, const Arguments&) {
  CoreHandle core = commands.core();
  if (!core) return fail(core.error());
  auto report = (*core)->repair();
  if (!report) return fail(report.error());
  return to_json_value(*report);
}

CommandResult check_folder(Commands& commands, const Arguments&) {
  CoreHandle core = commands.core();
  if (!core) return fail(core.error());
  return to_json_value((*core)->check_folder());
}

CommandResult change_folder(Commands& commands, const Arguments&) {
  CoreHandle core = commands.core();
  // A folder start-up could not open has no files to move, but the player can still leave
  // it for another; any other error is the answer.
  std::filesystem::path game;
  if (core) {
    game = (*core)->game_folder();
  } else if (auto unopened = commands.unopened_folder()) {
    game = *std::move(unopened);
  } else {
    return fail(core.error());
  }
  auto places = prepare_folder_change(commands.platform());
  if (!places) return fail(places.error());
  FolderPicker* picker = commands.folder_picker();
  if (picker == nullptr) return fail(error::Io{"there is no folder picker to choose a folder"});

  const std::filesystem::path start =
      game.has_relative_path() ? game.parent_path() : places->default_game.parent_path();
  auto picked = commands.pick_folder(*picker, start);
  if (!picked) return fail(picked.error());
  FolderChoice choice = *std::move(picked);
  if (!choice) return fail(error::Io{choice.error()});
  const std::optional<std::filesystem::path> chosen = *std::move(choice);
  if (!chosen) return boost::json::value(nullptr);
  // The dialog is closed: the page says the files move only from here on.
  if (commands.setup().events) commands.setup().events(event::FolderChosen{path_text(*chosen)});

  const PlaceCore place = [&commands, &chosen](OpenedCore opened) {
    commands.put_core(std::move(opened), *chosen);
  };
  if (!core) {
    auto switched = switch_game_folder(commands.platform(), *places, game, *chosen,
                                       commands.setup().open_folder, place);
    if (!switched) return fail(switched.error());
    return to_json_value(std::optional<FolderMove>(*std::move(switched)));
  }

  // The change holds the only reference this command keeps, so the old folder's lock ends
  // inside it unless another command still works on the old core.
  std::shared_ptr<Core> current = *std::move(core);
  // The new folder's core starts with the limits in force, which the player may have
  // changed since the start-up configuration was read.
  const DownloadLimits limits = current->download_limits();
  const OpenGameFolder& open_folder = commands.setup().open_folder;
  const OpenGameFolder open = [&open_folder, limits](const std::filesystem::path& folder) {
    auto opened = open_folder(folder);
    if (opened) (*opened)->set_download_limits(limits);
    return opened;
  };
  auto move = change_game_folder(std::move(current), *places, *chosen, open, place);
  if (!move) return fail(move.error());
  return to_json_value(std::optional<FolderMove>(*std::move(move)));
}

CommandResult data_folder(Commands& commands, const Arguments&) {
  CoreHandle core = commands.core();
  if (!core) return fail(core.error());
  return boost::json::value(boost::json::string(path_text((*core)->game_folder())));
}

CommandResult open_logs(Commands& commands, const Arguments&) {
  CoreHandle core = commands.core();
  if (!core) return fail(core.error());
  const std::filesystem::path logs = (*core)->game_folder() / "logs";
  // The opener shows what it can; a folder that cannot be made is its error to report.
  std::ignore = commands.platform().create_dirs(logs);
  return hand_to_desktop(commands, path_text(logs));
}

CommandResult open_game_folder(Commands& commands, const Arguments&) {
  CoreHandle core = commands.core();
  if (!core) return fail(core.error());
  return hand_to_desktop(commands, path_text((*core)->game_folder()));
}

CommandResult open_url(Commands& commands, const Arguments& args) {
  const std::string& url = args.text(0);
  if (!is_openable_url(url)) return fail(error::Io{"refused url"});
  return hand_to_desktop(commands, url);
}

CommandResult self_update(Commands& commands, const Arguments&) {
  update::SelfUpdate run;
  run.make_updater = commands.setup().updater;
  run.running_version = std::string(launcher_version());
  run.publish = commands.setup().events;
  if (CoreHandle core = commands.slot().get()) {
    std::shared_ptr<Core> open = *std::move(core);
    run.core =
        update::OpenCore{[open] { return open->status().game_running; },
                         [open](LogLevel level, std::string_view line) { open->log(level, line); }};
  }
  return to_json_value(update::run_self_update(run));
}

CommandResult login(Commands& commands, const Arguments& args) {
  auto client = login_client(commands);
  if (!client) return fail(client.error());
  const SecretText password(args.text(1));
  auto account =
      (*client)->login(args.text(0), password, args.flag(2) ? Remember::kYes : Remember::kNo);
  if (!account) return fail(account.error());
  return to_json_value(*account);
}

CommandResult logout(Commands& commands, const Arguments&) {
  if (auto out = forget_login(commands); !out) return fail(out.error());
  return boost::json::value(nullptr);
}

CommandResult account(Commands& commands, const Arguments&) {
  auto client = login_client(commands);
  if (!client) return fail(client.error());
  auto account = (*client)->account();
  if (!account) return fail(account.error());
  const std::optional<AccountRecord> known = *std::move(account);
  if (!known) return boost::json::value(nullptr);
  return to_json_value(*known);
}

}  // namespace handlers
}  // namespace orv::commands
