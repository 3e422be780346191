// Starting the game: a quick check for a newer release (updating first when one is out),
// the staged release applied, changed files re-hashed, the sign-on values from the shell,
// the process started from the release folder and watched on its own thread until it
// exits, with crashes counted so that the previous release is offered after two.
//
// Thread contract: play and play_previous run on a command worker thread and block for the
// pre-play check and any update; the watcher thread keeps the OpenFolder alive until the game
// exits.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <vector>

#include "core/open_folder.hpp"
#include "platform/platform.hpp"

namespace orv {

// Starts the current release, after the pre-play pointer check and, when a newer release is
// out, an update. Returns the process id.
[[nodiscard]] std::expected<std::uint32_t, CoreError> play(OpenFolder& folder,
                                                           const SignOnProvider& sign_on);

// Switches back to the previous release (verified and repaired first) and starts that
// release; a staged release stays staged.
[[nodiscard]] std::expected<std::uint32_t, CoreError> play_previous(OpenFolder& folder,
                                                                    const SignOnProvider& sign_on);

// Starts the current release as it is installed: staged release applied, fast check,
// sign-on values, process, watcher.
[[nodiscard]] std::expected<std::uint32_t, CoreError> start_installed(
    OpenFolder& folder, const SignOnProvider& sign_on);

// Whether a game that ended this way crashed: no exit code, or a non-zero one, sooner than
// the crash window after the start.
bool is_crash(std::optional<std::int32_t> code, std::chrono::milliseconds runtime,
              std::chrono::milliseconds crash_window);

// Every "{user}" in `arg` replaced by `user_folder`.
std::string expand_user(std::string_view arg, std::string_view user_folder);

}  // namespace orv
