#include "core/uninstall.hpp"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/saturating.hpp"
#include "base/str_cat.hpp"
#include "store/blob_store.hpp"
#include "store/store_layout.hpp"

namespace orv {

namespace {

// What the launcher makes in a game folder besides the game's "user" folder and the lock
// file, which the open folder holds for as long as it is open.
constexpr std::string_view kLauncherEntries[] = {"releases", "manifests", "store", "logs",
                                                 "state.json"};
constexpr std::string_view kUserFolder = "user";
constexpr std::string_view kStateFile = "state.json";

// Left behind by writes a crash or a full disk cut short, and by the folder's write probe.
bool is_leftover(std::string_view name) {
  return name.starts_with("state.tmp~") || name == ".write-probe";
}

bool is_launchers(std::string_view name) {
  for (const std::string_view entry : kLauncherEntries) {
    if (name == entry) return true;
  }
  return is_leftover(name);
}

// Sums the sizes of regular files below the entries it is given, each file once: a release
// file and its blob are two names of one file, and removing both frees its bytes once. A
// link counts nothing, since removing it frees nothing of what it leads to.
class SpaceCount {
 public:
  SpaceCount(Platform& platform, Subtree& tree) : platform_(platform), tree_(tree) {}

  // The bytes below `path` (an entry of type `type`) not counted before.
  std::uint64_t add(const std::string& path, EntryType type) {
    const std::uint64_t before = bytes_;
    add_entry(path, type);
    return bytes_ - before;
  }

 private:
  void add_entry(const std::string& path, EntryType type) {
    if (type == EntryType::kDirectory) {
      auto entries = tree_.list_dir(path);
      if (!entries) return;
      for (const DirEntry& entry : *entries) add_entry(str_cat(path, "/", entry.name), entry.type);
      return;
    }
    if (type != EntryType::kFile) return;
    auto info = tree_.stat(path);
    if (!info || info->type != EntryType::kFile) return;
    // The walk above reached the file through folders that are no links, so the file's
    // full path leads to it; a file whose identity cannot be read is counted as it is.
    if (auto id = platform_.file_id(join_entry_path(tree_.root(), path))) {
      if (!seen_.emplace(id->device, id->number).second) return;
    }
    bytes_ = saturating_add(bytes_, info->size);
  }

  Platform& platform_;
  Subtree& tree_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen_;
  std::uint64_t bytes_ = 0;
};

// The launcher's entries of the game folder and its "user" folder, as they are now.
struct FolderContent {
  std::vector<DirEntry> launchers;
  std::optional<DirEntry> user;
};

OsResult<FolderContent> content_of(Subtree& game) {
  ASSIGN_OR_RETURN(auto entries, game.list_dir(""));
  FolderContent content;
  for (DirEntry& entry : entries) {
    if (entry.name == kUserFolder) {
      content.user = std::move(entry);
    } else if (is_launchers(entry.name)) {
      content.launchers.push_back(std::move(entry));
    }
  }
  return content;
}

// The user folder is counted after the launcher's entries, so that a file with names in both
// counts where removing it frees its bytes: with the game.
UninstallSpace measure(Platform& platform, Subtree& game, const FolderContent& content) {
  SpaceCount count(platform, game);
  UninstallSpace space;
  for (const DirEntry& entry : content.launchers) {
    space.game_bytes = saturating_add(space.game_bytes, count.add(entry.name, entry.type));
  }
  if (content.user) space.user_bytes = count.add(content.user->name, content.user->type);
  return space;
}

std::unexpected<CoreError> cannot_open(const OsError& error) {
  return std::unexpected(core_error_from_os("open game folder", error));
}

}  // namespace

std::expected<UninstallSpace, CoreError> uninstall_space(OpenFolder& folder) {
  auto opened = folder.platform().open_subtree(folder.game_folder());
  if (!opened) return cannot_open(opened.error());
  auto content = content_of(**opened);
  if (!content) return cannot_open(content.error());
  return measure(folder.platform(), **opened, *content);
}

std::expected<UninstallReport, CoreError> uninstall(OpenFolder& folder, UserFolder user) {
  if (folder.game_running()) return std::unexpected(error::GameRunning{});
  ASSIGN_OR_RETURN(auto work, folder.begin_work());
  // Checked again where a start checks it: no game may start from files being removed.
  ASSIGN_OR_RETURN(auto no_game, folder.claim_no_game());
  Platform& platform = folder.platform();
  // Measured through a Subtree of its own, let go before anything is removed: the walk keeps
  // the folders it passed open, and Windows refuses to remove a folder held open.
  ASSIGN_OR_RETURN(auto space, uninstall_space(folder));
  // Everything below goes through the game folder without following links: a link in the
  // folder is removed itself, and what it leads to is neither counted nor touched.
  auto opened = platform.open_subtree(folder.game_folder());
  if (!opened) return cannot_open(opened.error());
  Subtree& game = **opened;
  auto listed = content_of(game);
  if (!listed) return cannot_open(listed.error());
  const FolderContent& content = *listed;

  RETURN_IF_ERROR(folder.update_state([](State& state) {
    State fresh;
    fresh.channel = std::move(state.channel);
    fresh.seq = state.seq;
    state = std::move(fresh);
  }));

  std::vector<std::string> removed_names;
  for (const DirEntry& entry : content.launchers) {
    if (entry.name != kStateFile) removed_names.push_back(entry.name);
  }
  if (const std::optional<DirEntry>& found = content.user; user == UserFolder::kRemove && found) {
    removed_names.push_back(found->name);
  }
  std::optional<CoreError> failed;
  for (const std::string& name : removed_names) {
    if (auto removed = game.remove_tree(name); !removed && !failed) {
      failed = core_error_from_os(str_cat("remove ", name), removed.error());
    }
  }
  // The next install expects the layout an opened folder has, and the log goes on in it.
  if (auto created = create_store_folders(platform, folder.game_folder()); !created && !failed) {
    failed = core_error_from_os("create data folder", created.error());
  }

  UninstallReport report;
  report.user_folder = user;
  report.freed_bytes = user == UserFolder::kRemove
                           ? saturating_add(space.game_bytes, space.user_bytes)
                           : space.game_bytes;
  // A blocker of the removed game (a damaged file, a full disk, a server that failed it)
  // would make the page try the install again by itself.
  folder.publish_status({.phase = Phase::kIdle, .blocker = std::optional<Blocker>()});
  const std::string_view user_words =
      user == UserFolder::kRemove ? "the user folder removed" : "the user folder kept";
  if (failed) {
    folder.log(LogLevel::kError, str_cat("uninstall: Err(", to_diagnostic(*failed), ") of ",
                                         report.freed_bytes, " bytes, ", user_words));
    return std::unexpected(*std::move(failed));
  }
  folder.log(LogLevel::kInfo,
             str_cat("uninstall: freed ", report.freed_bytes, " bytes, ", user_words));
  return report;
}

}  // namespace orv
