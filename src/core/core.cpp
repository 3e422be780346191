/*
 * Gives callers one handle on an open game folder and passes their calls on to the code that does
 * the work. Opening builds the shared folder state first and wraps it in a Core only on success,
 * so a Core never exists without an open folder. Status, log, pause and limit calls go to that
 * state directly, while update, play, repair and uninstall are free functions that receive it by
 * reference. Core keeps no other data of its own.
 */
#include "core/core.hpp"

#include <utility>

#include "base/str_cat.hpp"
#include "core/folder_checks.hpp"
#include "core/open_folder.hpp"
#include "core/play.hpp"
#include "core/repair.hpp"
#include "core/settings.hpp"
#include "core/uninstall.hpp"
#include "core/update.hpp"
#include "verify/keys.hpp"

namespace orv {

std::expected<std::shared_ptr<Core>, CoreError> Core::open(Config config, EventSink sink,
                                                           Platform& platform) {
  auto folder = OpenFolder::open(std::move(config), std::move(sink), platform);
  if (!folder) return std::unexpected(folder.error());
  // The constructor is private, so std::make_shared could not call it; the shared pointer is moved
  // out of the result, not copied.
  return std::shared_ptr<Core>(new Core(*std::move(folder)));
}

Core::Core(std::shared_ptr<OpenFolder> folder) : folder_(std::move(folder)) {}
Core::~Core() = default;

const Config& Core::config() const { return folder_->config(); }
const std::filesystem::path& Core::game_folder() const { return folder_->game_folder(); }
Platform& Core::platform() const { return folder_->platform(); }
Status Core::status() const { return folder_->status(); }
void Core::log(LogLevel level, std::string_view message) { folder_->log(level, message); }
void Core::publish(Event event) const { folder_->publish(std::move(event)); }

// The orv:: is needed here and below: inside a member, a plain update would find Core::update and
// hide the free function.
std::expected<UpdateOutcome, CoreError> Core::update() { return orv::update(*folder_); }
std::expected<TrustRecord, CoreError> Core::trust() { return orv::current_trust(*folder_); }
std::expected<std::optional<SpacePlan>, CoreError> Core::plan() {
  return orv::plan_update(*folder_);
}

std::expected<std::uint32_t, CoreError> Core::play(const SignOnProvider& sign_on) {
  return orv::play(*folder_, sign_on);
}

std::expected<std::uint32_t, CoreError> Core::play_previous(const SignOnProvider& sign_on) {
  return orv::play_previous(*folder_, sign_on);
}

std::expected<RepairReport, CoreError> Core::repair() { return orv::repair(*folder_); }
std::expected<UninstallSpace, CoreError> Core::uninstall_space() {
  return orv::uninstall_space(*folder_);
}
std::expected<UninstallReport, CoreError> Core::uninstall(UserFolder user) {
  return orv::uninstall(*folder_, user);
}
FolderCheck Core::check_folder() { return orv::check_folder(*folder_); }
Status Core::set_paused(bool paused) { return folder_->set_paused(paused); }

// Read from the HTTP side, not from config(), which would miss a later set_download_limits().
DownloadLimits Core::download_limits() const { return folder_->http().download_limits(); }

void Core::set_download_limits(const DownloadLimits& limits) {
  folder_->http().set_download_limits(limits);
  // Logged after the limits are set, from the values passed in. With the default configuration's
  // values the line gives 0 B/s, meaning no limit, and 1048576 B/s (1 << 20) while playing.
  folder_->log(LogLevel::kInfo,
               str_cat("download limit ", limits.bytes_per_sec, " B/s; while playing ",
                       while_playing_name(limits.while_playing), " at ",
                       limits.while_playing_bytes_per_sec, " B/s"));
}
void Core::wait_for_watchers() { folder_->wait_for_watchers(); }

// Called only for the check made as the keys are loaded, so the result is dropped on purpose.
void check_built_in_keys() { static_cast<void>(embedded_keys()); }

}  // namespace orv
