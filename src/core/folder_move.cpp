#include "core/folder_move.hpp"

#include <algorithm>

#include "base/path_text.hpp"
#include "base/result.hpp"
#include "base/saturating.hpp"
#include "base/str_cat.hpp"
#include "core/folder_checks.hpp"
#include "core/game_folder.hpp"
#include "core/repair.hpp"
#include "store/blob_store.hpp"
#include "store/store_layout.hpp"

namespace orv {

namespace {

constexpr std::string_view kDataEntries[] = {"state.json", "store", "manifests",
                                             "releases",   "user",  "logs"};

std::unexpected<CoreError> refused(std::string detail) {
  return std::unexpected(CoreError(error::Refused{std::move(detail)}));
}

bool holds_game_data(Platform& platform, const std::filesystem::path& folder) {
  auto state = platform.stat(folder / "state.json");
  auto store = platform.stat(folder / "store");
  return state && state->type == EntryType::kFile && store && store->type == EntryType::kDirectory;
}

enum class Replica { kLinks, kCopies };

// Makes `to` a replica of the tree `from`: its folders made, its regular files hard-linked
// to the same files (kLinks) or copied and flushed (kCopies). Links and special files are no
// game data and stay behind. Every folder made is flushed once its entries are in, so that
// the replica is on the disk before anything of the original goes.
OsResult<void> replicate_tree(Platform& platform, const std::filesystem::path& from,
                              const std::filesystem::path& to, Replica replica, SkipTmp skip_tmp) {
  ASSIGN_OR_RETURN(auto info, platform.stat(from));
  if (info.type == EntryType::kFile) {
    if (replica == Replica::kLinks) return platform.hard_link(from, to);
    if (auto copied = platform.copy_file(from, to); !copied) return copied;
    return platform.flush(to);
  }
  if (info.type != EntryType::kDirectory) return {};
  if (auto created = platform.create_dirs(to); !created) return created;
  ASSIGN_OR_RETURN(auto entries, platform.list_dir(from));
  for (const DirEntry& entry : entries) {
    if (skip_tmp == SkipTmp::kYes && entry.name == "tmp") continue;
    if (auto made = replicate_tree(platform, from / path_from_text(entry.name),
                                   to / path_from_text(entry.name), replica, SkipTmp::kNo);
        !made) {
      return made;
    }
  }
  return platform.flush(to);
}

// Flushes every folder below `folder` (and it), links not followed.
OsResult<void> flush_folders(Platform& platform, const std::filesystem::path& folder) {
  ASSIGN_OR_RETURN(auto entries, platform.list_dir(folder));
  for (const DirEntry& entry : entries) {
    if (entry.type != EntryType::kDirectory) continue;
    if (auto flushed = flush_folders(platform, folder / path_from_text(entry.name)); !flushed)
      return flushed;
  }
  return platform.flush(folder);
}

// The last step of every replica: the state, written whole and flushed, whose presence
// beside "store" marks a folder holding a complete game; then the new folder's own entry.
std::expected<void, CoreError> finish_replica(Platform& platform, const std::filesystem::path& to,
                                              const State& state) {
  if (auto written =
          platform.replace_file(to / "state.json", to / "state.tmp~", serialize_state(state));
      !written) {
    return std::unexpected(core_error_from_os("write state.json", written.error()));
  }
  if (auto flushed = platform.flush(to); !flushed) {
    return std::unexpected(core_error_from_os("move game folder", flushed.error()));
  }
  std::ignore = platform.flush(to.parent_path());
  return {};
}

// The replica on the same drive: every file hard-linked, so nothing is copied and the old
// folder stays whole until the caller removes it. An error that means linking is not
// possible there (another drive, a file system without hard links) is returned as it is.
OsResult<void> link_game(OpenFolder& folder, const std::filesystem::path& to) {
  Platform& platform = folder.platform();
  const auto& from = folder.game_folder();
  for (const std::string_view name : {"store", "manifests", "releases", "user", "logs"}) {
    if (auto info = platform.stat(from / name); !info && info.error().is(OsErrorKind::kNotFound)) {
      continue;
    }
    if (auto linked =
            replicate_tree(platform, from / name, to / name, Replica::kLinks, SkipTmp::kNo);
        !linked) {
      return linked;
    }
  }
  return {};
}

// The replica on another drive: the store copied and flushed, the kept releases rebuilt as
// links into the new store, the rest copied; on failure the caller removes what it made.
std::expected<State, CoreError> copy_game(OpenFolder& folder, const std::filesystem::path& to) {
  Platform& platform = folder.platform();
  const auto& from = folder.game_folder();
  std::uint64_t needed = folder.config().disk_margin;
  for (const char* part : {"state.json", "manifests", "user", "logs"}) {
    needed = saturating_add(needed, tree_size(platform, from / part, SkipTmp::kNo));
  }
  needed = saturating_add(needed, tree_size(platform, from / "store", SkipTmp::kYes));
  if (folder.config().check_free_space) {
    if (auto available = platform.free_space(to); available && *available < needed) {
      return std::unexpected(error::Blocked{blocker::DiskFull{needed, *available}});
    }
  }
  if (auto copied =
          replicate_tree(platform, from / "store", to / "store", Replica::kCopies, SkipTmp::kYes);
      !copied) {
    return std::unexpected(core_error_from_os("copy store", copied.error()));
  }
  if (auto created = create_store_folders(platform, to); !created) {
    return std::unexpected(core_error_from_os("create data folder", created.error()));
  }
  State state = folder.state();
  std::optional<Manifest> current_manifest;
  for (const auto& release : {state.current, state.previous, state.staged}) {
    if (!release) continue;
    auto manifest = read_local_manifest(folder, *release);
    if (!manifest) {
      return std::unexpected(error::Blocked{
          blocker::LocalError{str_cat("local manifest of ", *release, " is missing or damaged")}});
    }
    auto built = materialise_release(
        platform, to, *manifest, [&](std::string_view line) { folder.log(LogLevel::kInfo, line); });
    if (!built) return std::unexpected(error::Blocked{built.error()});
    if (release == state.current) current_manifest = std::move(*manifest);
  }
  if (auto flushed = flush_folders(platform, to / "releases"); !flushed) {
    return std::unexpected(core_error_from_os("copy releases", flushed.error()));
  }
  for (const std::string_view name : {"manifests", "user", "logs"}) {
    if (auto copied =
            replicate_tree(platform, from / name, to / name, Replica::kCopies, SkipTmp::kNo);
        !copied) {
      return std::unexpected(core_error_from_os(str_cat("copy ", name), copied.error()));
    }
  }
  if (current_manifest && state.current) {
    state.files.clear();
    if (auto moved = platform.open_subtree(to)) {
      for (const FileEntry& entry : current_manifest->files) {
        if (auto stamp = file_stamp(**moved, str_cat("releases/", *state.current, "/", entry.p))) {
          state.files[entry.p] = *stamp;
        }
      }
    }
  }
  return state;
}

}  // namespace

std::expected<FolderMove, CoreError> move_game_folder(OpenFolder& folder,
                                                      const std::filesystem::path& new_folder) {
  if (folder.game_running()) return std::unexpected(error::GameRunning{});
  ASSIGN_OR_RETURN(auto work, folder.begin_work());
  // No game may start from the folder while its files move away.
  ASSIGN_OR_RETURN(auto no_game, folder.claim_no_game());
  Platform& platform = folder.platform();
  const std::filesystem::path old_folder = folder.game_folder();

  if (auto warnings = folder_warnings(platform, new_folder); !warnings.empty()) {
    return refused(warnings.front());
  }
  if (same_folder(platform, new_folder, old_folder)) {
    return refused("this already is the game folder");
  }
  if (folder_inside(platform, new_folder, old_folder)) {
    return refused("the new folder is inside the current game folder");
  }
  if (folder_inside(platform, old_folder, new_folder)) {
    return refused(
        "the new folder contains the current game folder; pick or create an empty folder");
  }

  bool existing = false;
  if (auto entries = platform.list_dir(new_folder)) {
    const bool empty = std::all_of(entries->begin(), entries->end(), [](const DirEntry& e) {
      return e.name == "launcher.lock" || e.name == ".write-probe";
    });
    if (!empty) {
      if (!holds_game_data(platform, new_folder)) {
        return refused("the folder is not empty; pick an empty folder or create a new one");
      }
      existing = true;
    }
  } else if (!entries.error().is(OsErrorKind::kNotFound)) {
    return refused(str_cat("the folder cannot be read (", entries.error().text, ")"));
  }
  if (!write_probe(platform, new_folder)) return refused("the folder is not writable");

  FolderMove move{path_text(old_folder), path_text(new_folder), FolderMoveKind::kExisting, false};
  if (existing) {
    folder.log(LogLevel::kInfo, str_cat("folder: ", path_text(new_folder),
                                        " already holds game data, switching to it"));
    return move;
  }

  move.kind = FolderMoveKind::kEmpty;
  folder.log(LogLevel::kInfo,
             str_cat("folder: moving ", path_text(old_folder), " to ", path_text(new_folder)));
  // A game folder that cannot be listed cannot be replicated either: say so before anything
  // is made, rather than leave a replica the caller would take for the game.
  if (auto listed = platform.list_dir(old_folder); !listed) {
    return std::unexpected(core_error_from_os("move game folder", listed.error()));
  }
  // The old folder is not touched: it holds the game until the new one is complete on the
  // disk and remembered, and the caller removes its data only then.
  State state = folder.state();
  if (auto linked = link_game(folder, new_folder); !linked) {
    remove_game_data(platform, new_folder, RemoveLock::kNo);
    if (linked.error().is(OsErrorKind::kDiskFull)) {
      return std::unexpected(core_error_from_os("move game folder", linked.error()));
    }
    auto copied = copy_game(folder, new_folder);
    if (!copied) {
      remove_game_data(platform, new_folder, RemoveLock::kNo);
      folder.log(LogLevel::kError, str_cat("folder: copy to ", path_text(new_folder),
                                           " failed, nothing changed: ", display(copied.error())));
      return std::unexpected(copied.error());
    }
    state = std::move(*copied);
    move.copied = true;
  }
  if (auto finished = finish_replica(platform, new_folder, state); !finished) {
    remove_game_data(platform, new_folder, RemoveLock::kNo);
    folder.log(LogLevel::kError, str_cat("folder: move to ", path_text(new_folder),
                                         " failed, nothing changed: ", display(finished.error())));
    return std::unexpected(finished.error());
  }
  folder.set_folder_moved();
  return move;
}

void remove_game_data(Platform& platform, const std::filesystem::path& folder, RemoveLock lock) {
  for (const std::string_view name : kDataEntries) {
    std::ignore = remove_tree(platform, folder / name);
  }
  if (auto entries = platform.list_dir(folder)) {
    for (const DirEntry& entry : *entries) {
      if (entry.name.starts_with("state.tmp~"))
        std::ignore = platform.remove_file(folder / path_from_text(entry.name));
    }
  }
  if (lock == RemoveLock::kYes) {
    std::ignore = platform.remove_file(folder / "launcher.lock");
    if (auto entries = platform.list_dir(folder); entries && entries->empty()) {
      std::ignore = remove_tree(platform, folder);
    }
  }
}

}  // namespace orv
