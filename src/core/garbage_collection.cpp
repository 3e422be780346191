#include "core/garbage_collection.hpp"

#include <set>
#include <string>

#include "base/str_cat.hpp"
#include "store/blob_store.hpp"
#include "verify/manifest.hpp"

namespace orv {

void collect_garbage(OpenFolder& folder) {
  const State state = folder.state();
  const auto in_progress = folder.in_progress_release();
  std::set<std::string> keep;
  for (const auto& release : {state.current, state.previous, state.staged, in_progress}) {
    if (release) keep.insert(*release);
  }
  // Everything below goes through the game folder without following links: a link in
  // "releases" or the store is removed itself, never what it points to.
  auto opened = folder.platform().open_subtree(folder.game_folder());
  if (!opened) {
    folder.log(LogLevel::kWarn, str_cat("gc: skipped (", opened.error().text, ")"));
    return;
  }
  Subtree& data = **opened;

  const std::string building = in_progress ? str_cat(".", *in_progress, ".tmp") : std::string();
  std::uint64_t removed_releases = 0;
  if (auto entries = data.list_dir("releases")) {
    for (const DirEntry& entry : *entries) {
      if (keep.contains(entry.name) || (!building.empty() && entry.name == building)) continue;
      if (data.remove_tree(str_cat("releases/", entry.name))) ++removed_releases;
    }
  }

  std::set<std::string> used;
  bool all_read = true;
  for (const std::string& release : keep) {
    auto bytes = data.read_file(str_cat("manifests/", release, ".json"), kManifestBodyLimit);
    auto manifest = bytes ? read_manifest(*bytes) : std::unexpected(std::string());
    if (!manifest) {
      all_read = false;
      continue;
    }
    for (const FileEntry& entry : manifest->files) used.insert(entry.h);
  }

  if (auto entries = data.list_dir("manifests")) {
    for (const DirEntry& entry : *entries) {
      const bool kept = entry.name.ends_with(".json") &&
                        keep.contains(entry.name.substr(0, entry.name.size() - 5));
      if (!kept) std::ignore = data.remove_tree(str_cat("manifests/", entry.name));
    }
  }

  std::uint64_t removed_blobs = 0;
  if (all_read) {
    if (auto folders = data.list_dir("store")) {
      for (const DirEntry& shard : *folders) {
        if (shard.name == "tmp" || shard.type != EntryType::kDirectory) continue;
        const std::string path = str_cat("store/", shard.name);
        auto blobs = data.list_dir(path);
        if (!blobs) continue;
        for (const DirEntry& blob : *blobs) {
          if (used.contains(blob.name.substr(0, blob.name.find('.')))) continue;
          if (data.remove_tree(str_cat(path, "/", blob.name))) ++removed_blobs;
        }
      }
    }
  }

  // Partial downloads of releases no longer wanted would stay for ever, and a decode file
  // never outlives its commit (none runs now: the work lock is held). Partials of the
  // releases kept, the one being installed among them, stay to be resumed; without every
  // kept manifest there is no telling which those are, so then only decode files go. A
  // partial whose blob is in the store is what a run killed after its commit's rename left.
  // Chunks and frames of large files go too: the files they were fetched for are assembled.
  if (auto entries = data.list_dir("store/tmp")) {
    for (const DirEntry& entry : *entries) {
      const std::string& name = entry.name;
      if (entry.type == EntryType::kFile && name.ends_with(".part")) {
        const std::string hash = name.substr(0, name.size() - 5);
        const auto blob = data.stat(blob_in_data(hash));
        const bool stored = blob && blob->type == EntryType::kFile;
        if (!stored && (!all_read || used.contains(hash))) continue;
      }
      std::ignore = data.remove_tree(str_cat("store/tmp/", name));
    }
  }
  folder.log(LogLevel::kInfo, str_cat("gc: removed ", removed_releases, " release folder(s), ",
                                      removed_blobs, " blob(s)"));
}

}  // namespace orv
