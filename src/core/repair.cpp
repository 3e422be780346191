#include "core/repair.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "base/release_name.hpp"
#include "base/result.hpp"
#include "base/str_cat.hpp"
#include "net/pack_transfer.hpp"
#include "store/blob_store.hpp"
#include "verify/pointer.hpp"

namespace orv {

namespace {

// Every regular file below `folder` (and every link or other entry that is no folder), as
// "/"-separated paths relative to it. Links to folders are listed, not descended into.
void list_files(Subtree& game, const std::string& folder, const std::string& prefix,
                std::vector<std::string>& out) {
  auto entries = game.list_dir(prefix.empty() ? folder : str_cat(folder, "/", prefix));
  if (!entries) return;
  for (const DirEntry& entry : *entries) {
    const std::string path = prefix.empty() ? entry.name : str_cat(prefix, "/", entry.name);
    if (entry.type == EntryType::kDirectory) {
      list_files(game, folder, path, out);
    } else {
      out.push_back(path);
    }
  }
}

std::string release_folder(std::string_view release) { return str_cat("releases/", release); }

std::unexpected<CoreError> cannot_open_game_folder(const OsError& error) {
  return std::unexpected(core_error_from_os("open game folder", error));
}

// The SHA-256 and size of each entry's file below `folder`, by position. Hashing is the
// whole cost of repairing an intact release and one core hashes at its own speed, so the
// files are shared among one thread per core, the calling thread among them. Each helper
// walks the game folder through a Subtree of its own; one that cannot get one is simply not
// started.
std::vector<OsResult<FileHash>> hash_files(Platform& platform, Subtree& game,
                                           const std::string& folder,
                                           const std::vector<const FileEntry*>& entries) {
  std::vector<OsResult<FileHash>> hashes(entries.size());
  std::atomic<std::size_t> next{0};
  const auto hash_some = [&](Subtree& tree) {
    for (std::size_t i = next.fetch_add(1); i < entries.size(); i = next.fetch_add(1)) {
      hashes[i] = hash_file(tree, str_cat(folder, "/", entries[i]->p));
    }
  };
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t helpers = std::min(cores, std::max<std::size_t>(entries.size(), 1)) - 1;
  std::vector<std::unique_ptr<Subtree>> trees;
  for (std::size_t i = 0; i < helpers; ++i) {
    auto tree = platform.open_subtree(game.root());
    if (!tree) break;
    trees.push_back(std::move(*tree));
  }
  {
    std::vector<std::jthread> threads;
    threads.reserve(trees.size());
    for (const auto& tree : trees) threads.emplace_back([&hash_some, &tree] { hash_some(*tree); });
    hash_some(game);
  }
  return hashes;
}

// What is wrong with a release file as hashing it found it; none when it is good.
std::optional<RepairedFile> problem_of(const FileEntry& entry, const OsResult<FileHash>& hash) {
  RepairedFile file{.path = entry.p};
  if (!hash) {
    file.problem = hash.error().is(OsErrorKind::kNotFound) ? RepairProblem::kMissing
                                                           : RepairProblem::kUnreadable;
    if (file.problem == RepairProblem::kUnreadable) file.error = hash.error().text;
  } else if (hash->size != entry.s) {
    file.problem = RepairProblem::kWrongSize;
  } else if (hash->sha256 != entry.h) {
    file.problem = RepairProblem::kWrongContent;
  } else {
    return std::nullopt;
  }
  return file;
}

// One line a file, so that the log tells what a repair changed.
std::string repaired_line(std::string_view release, const RepairedFile& file) {
  return str_cat("repair ", release, ": ", file.path, ": ", to_string(file.problem),
                 file.error ? str_cat(" (", *file.error, ")") : std::string(), ", ",
                 to_string(file.action));
}

}  // namespace

std::expected<Manifest, CoreError> read_local_manifest(OpenFolder& folder,
                                                       const std::string& release) {
  // The name becomes part of a path: one no pointer could carry is no release of ours.
  if (!is_release_name(release)) {
    return std::unexpected(error::Blocked{
        blocker::LocalError{str_cat("local manifest of ", release, ": release name refused")}});
  }
  const State state = folder.state();
  const auto recorded = state.manifests.find(release);
  const std::string expected = recorded == state.manifests.end() ? "" : recorded->second;
  auto game = folder.platform().open_subtree(folder.game_folder());
  if (!game) return std::unexpected(core_error_from_os("read manifest", game.error()));
  auto bytes = (*game)->read_file(str_cat("manifests/", release, ".json"), kManifestBodyLimit);
  if (!bytes) return std::unexpected(core_error_from_os("read manifest", bytes.error()));
  auto manifest = validate_manifest(*bytes, expected, release);
  if (!manifest) {
    return std::unexpected(error::Blocked{blocker::LocalError{
        str_cat("local manifest of ", release, ": ", display(manifest.error()))}});
  }
  return std::move(*manifest);
}

std::optional<FileStamp> file_stamp(Subtree& tree, std::string_view path) {
  auto info = tree.stat(path);
  if (!info || info->type != EntryType::kFile || info->modified_ns < 0) return std::nullopt;
  return FileStamp{info->size, info->modified_ns};
}

std::map<std::string, FileStamp> release_stamps(OpenFolder& folder, const std::string& release,
                                                const Manifest& manifest) {
  std::map<std::string, FileStamp> stamps;
  auto game = folder.platform().open_subtree(folder.game_folder());
  if (!game) return stamps;
  const std::string release_dir = release_folder(release);
  for (const FileEntry& entry : manifest.files) {
    if (auto stamp = file_stamp(**game, str_cat(release_dir, "/", entry.p)))
      stamps[entry.p] = *stamp;
  }
  return stamps;
}

std::vector<std::string> changed_files(Platform& platform, const std::filesystem::path& game_folder,
                                       const std::string& release, const Manifest& manifest,
                                       const std::map<std::string, FileStamp>& recorded) {
  // A file reached through a link has no stamp: it counts as changed, and the re-hash
  // replaces the link.
  auto game = platform.open_subtree(game_folder);
  const std::string folder = release_folder(release);
  std::vector<std::string> changed;
  for (const FileEntry& entry : manifest.files) {
    const auto now =
        game ? file_stamp(**game, str_cat(folder, "/", entry.p)) : std::optional<FileStamp>();
    const auto it = recorded.find(entry.p);
    const std::optional<FileStamp> then =
        it == recorded.end() ? std::nullopt : std::optional<FileStamp>(it->second);
    if (now != then) changed.push_back(entry.p);
  }
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  return changed;
}

std::expected<RepairReport, CoreError> repair_files(
    OpenFolder& folder, const std::string& release,
    const std::optional<std::set<std::string>>& only) {
  ASSIGN_OR_RETURN(auto manifest, read_local_manifest(folder, release));
  // Everything below goes through the game folder without following a link: a link put in
  // the release folder (or in its place) is replaced, and what it points to is never read,
  // written or deleted.
  auto opened = folder.platform().open_subtree(folder.game_folder());
  if (!opened) return cannot_open_game_folder(opened.error());
  Subtree& game = **opened;
  const std::string release_dir = release_folder(release);
  if (auto info = game.stat(release_dir); info && info->type != EntryType::kDirectory) {
    if (auto removed = game.remove_file(release_dir); !removed) {
      return std::unexpected(core_error_from_os(release_dir, removed.error()));
    }
  }

  RepairReport report{.release = release};
  std::vector<const FileEntry*> checked;
  for (const FileEntry& entry : manifest.files) {
    if (!only || only->contains(entry.p)) checked.push_back(&entry);
  }
  report.checked = checked.size();
  const std::vector<OsResult<FileHash>> hashes =
      hash_files(folder.platform(), game, release_dir, checked);
  std::vector<const FileEntry*> bad;
  for (std::size_t i = 0; i < checked.size(); ++i) {
    if (auto problem = problem_of(*checked[i], hashes[i])) {
      bad.push_back(checked[i]);
      report.files.push_back(*std::move(problem));
    }
  }
  report.bad = bad.size();

  std::vector<FileEntry> fetch;
  std::set<std::string> seen;
  for (const FileEntry* entry : bad) {
    if (!seen.insert(entry->h).second) continue;
    const std::string blob = blob_in_data(entry->h);
    auto hash = hash_file(game, blob);
    if (hash && hash->sha256 == entry->h && hash->size == entry->s) continue;
    std::ignore = game.remove_file(blob);
    fetch.push_back(*entry);
  }
  if (!fetch.empty()) {
    const State state = folder.state();
    const auto mirrors = content_mirrors(state.mirrors, folder.config().update_base_urls);
    RETURN_IF_ERROR(fetch_blobs(folder.fetch_env(), release, fetch, manifest.packs, mirrors,
                                Phase::kRepairing));
    report.refetched = fetch.size();
  }

  std::set<std::string> fetched;
  for (const FileEntry& entry : fetch) fetched.insert(entry.h);
  for (std::size_t i = 0; i < bad.size(); ++i) {
    const FileEntry* entry = bad[i];
    auto placed = link_or_copy(game, blob_in_data(entry->h), str_cat(release_dir, "/", entry->p));
    if (!placed) return std::unexpected(core_error_from_os(entry->p, placed.error()));
    RepairedFile& file = report.files[i];
    file.action =
        fetched.contains(entry->h) ? RepairAction::kFetchedAgain : RepairAction::kRestoredFromStore;
    folder.log(LogLevel::kInfo, repaired_line(release, file));
  }

  if (!only) {
    std::set<std::string> listed;
    for (const FileEntry& entry : manifest.files) listed.insert(entry.p);
    std::vector<std::string> present;
    list_files(game, release_dir, "", present);
    for (const std::string& path : present) {
      if (listed.contains(path)) continue;
      if (!game.remove_file(str_cat(release_dir, "/", path))) continue;
      ++report.removed_extra;
      report.files.push_back(RepairedFile{
          .path = path, .problem = RepairProblem::kExtra, .action = RepairAction::kRemoved});
      folder.log(LogLevel::kInfo, repaired_line(release, report.files.back()));
    }
  }

  const auto stamps = release_stamps(folder, release, manifest);
  RETURN_IF_ERROR(folder.update_state([&](State& s) {
    if (s.current == release) s.files = stamps;
  }));
  return report;
}

std::expected<RepairReport, CoreError> repair(OpenFolder& folder) {
  if (folder.game_running()) return std::unexpected(error::GameRunning{});
  ASSIGN_OR_RETURN(auto work, folder.begin_work());
  // Checked again where a start checks it: a start that began after the check above must
  // not run the files this repair rewrites.
  ASSIGN_OR_RETURN(auto no_game, folder.claim_no_game());
  const auto current = folder.state().current;
  if (!current) return std::unexpected(error::NothingInstalled{});

  folder.publish_status({.phase = Phase::kRepairing});
  auto result = repair_files(folder, *current, std::nullopt);
  StatusChange change{.phase = Phase::kIdle};
  if (!result) {
    if (const auto* blocked = std::get_if<error::Blocked>(&result.error())) {
      change.blocker = blocked->blocker;
    }
  }
  folder.publish_status(change);
  // The files have a line each already; the summary stays one short line.
  std::optional<RepairReport> summary;
  if (result) {
    summary = *result;
    summary->files.clear();
  }
  folder.log(LogLevel::kInfo,
             str_cat("repair ", *current, ": ",
                     summary ? str_cat("Ok(", to_diagnostic(*summary), ")")
                             : str_cat("Err(", to_diagnostic(result.error()), ")")));
  return result;
}

}  // namespace orv
