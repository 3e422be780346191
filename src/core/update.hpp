// The update operation: brings the game folder to the release the signed channel pointer
// names (pointer, launcher version, manifest, download, release folder, switch or stage,
// clean-up), keeping the status's phase, blocker, notice and `available` current.
// Also the pieces play and repair share with it: fetching the pointer, making a release
// current, applying a staged release and collecting garbage.
//
// Thread contract: every operation runs on the calling worker thread and may block for a
// long time; the ones that change releases expect the caller to hold the work lock
// (OpenFolder::begin_work), as noted.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "core/open_folder.hpp"
#include "records/results.hpp"
#include "verify/manifest.hpp"

namespace orv {

// The channel pointer's bytes and its signature text, as one base URL served them.
struct PointerFiles {
  std::string pointer;
  std::string signature;
  std::string base;  // the update base URL that served both
};

// Fetches "channels/{channel}.json" and its ".sig" from the configured base URLs in order;
// the first base that yields both wins. Each request ends within the configured pointer
// time-out; with a deadline, the whole fetch ends by then.
// Fails with an offline blocker (nothing answered) or a server_error blocker (something
// answered with an HTTP error), listing what each base said.
[[nodiscard]] std::expected<PointerFiles, Blocker> fetch_pointer(
    OpenFolder& folder,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// Runs the whole update. Takes the work lock itself.
[[nodiscard]] std::expected<UpdateOutcome, CoreError> update(OpenFolder& folder);

// What the update would take on the disk, from the pointer and the manifest only (both
// fetched and kept as the update keeps them); none when it would fetch nothing (up to date,
// staged, skipped, or the pointer expired). Takes the work lock itself.
[[nodiscard]] std::expected<std::optional<SpacePlan>, CoreError> plan_update(OpenFolder& folder);

// The pointer this process last verified; when none was yet, the pointer is fetched and
// verified now, as an update does it. Takes the work lock itself for that.
[[nodiscard]] std::expected<TrustRecord, CoreError> current_trust(OpenFolder& folder);

// Whether a switch moves on to a newer release or goes back to the previous one, which
// then skips the release it leaves until a newer one is out.
enum class SwitchDirection { kForward, kBackToPrevious };

// Makes `release` current: records its file stamps, moves the old current to previous
// (and, going back, to skip_release), clears the crash streak. Caller holds the work lock.
[[nodiscard]] std::expected<void, CoreError> switch_to(OpenFolder& folder,
                                                       const std::string& release,
                                                       const Manifest& manifest,
                                                       SwitchDirection direction);

// Makes a staged release current if its folder exists, or forgets it if not. Caller holds
// the work lock.
[[nodiscard]] std::expected<void, CoreError> apply_staged(OpenFolder& folder);

}  // namespace orv
