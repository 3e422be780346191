// Repair and the fast check: comparing a release folder with its manifest, restoring damaged
// or missing files from the blob store (downloading blobs that are damaged themselves) and
// removing stray files; and, before every start of the game, finding the files whose size
// or time changed since they were last known good.
//
// Thread contract: run on the calling worker thread, which shares the hashing of a release's
// files with one helper thread per further core and waits for them; repair_files expects
// the caller to hold the work lock, repair takes it itself.
#pragma once

#include <expected>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/open_folder.hpp"
#include "state/state.hpp"
#include "verify/manifest.hpp"

namespace orv {

// The release's manifest from "manifests", validated against the SHA-256 the state
// recorded for it.
[[nodiscard]] std::expected<Manifest, CoreError> read_local_manifest(OpenFolder& folder,
                                                                     const std::string& release);

// The size and last-write time of a regular file reached through `tree`; none for anything
// else (a link included) or an unreadable path.
std::optional<FileStamp> file_stamp(Subtree& tree, std::string_view path);

// The stamps of the manifest's files present in the release's folder.
std::map<std::string, FileStamp> release_stamps(OpenFolder& folder, const std::string& release,
                                                const Manifest& manifest);

// The manifest paths whose stamp in "releases/{release}" of the game folder differs from
// the recorded one, sorted, each once. A file reached through a link has no stamp.
std::vector<std::string> changed_files(Platform& platform, const std::filesystem::path& game_folder,
                                       const std::string& release, const Manifest& manifest,
                                       const std::map<std::string, FileStamp>& recorded);

// Hashes the release's files (only `only`'s, when given), restores the bad ones from the
// store or the mirrors, removes stray files (only without `only`) and records the stamps.
// Nothing is followed through a link: a link in the release folder, or in its place, is
// replaced, never its target. Caller holds the work lock.
[[nodiscard]] std::expected<RepairReport, CoreError> repair_files(
    OpenFolder& folder, const std::string& release,
    const std::optional<std::set<std::string>>& only);

// The repair command: the whole current release, phase "repairing" meanwhile.
[[nodiscard]] std::expected<RepairReport, CoreError> repair(OpenFolder& folder);

}  // namespace orv
