#include "core/repair.hpp"

#include <algorithm>

#include "base/str_cat.hpp"
#include "net/pack_transfer.hpp"
#include "store/blob_store.hpp"
#include "verify/pointer.hpp"

namespace orv {

namespace {

// Every regular file below `folder`, as "/"-separated paths relative to it.
void list_files(Platform& platform, const std::filesystem::path& folder, const std::string& prefix,
                std::vector<std::string>& out) {
  auto entries = platform.list_dir(folder);
  if (!entries) return;
  for (const DirEntry& entry : *entries) {
    const std::string path = prefix.empty() ? entry.name : str_cat(prefix, "/", entry.name);
    if (entry.type == EntryType::kDirectory) {
      list_files(platform, folder / entry.name, path, out);
    } else {
      out.push_back(path);
    }
  }
}

}  // namespace

std::expected<Manifest, CoreError> read_local_manifest(Core& core, const std::string& release) {
  const State state = core.state();
  const auto recorded = state.manifests.find(release);
  const std::string expected = recorded == state.manifests.end() ? "" : recorded->second;
  auto bytes = core.platform().read_file(
      core.game_folder() / "manifests" / str_cat(release, ".json"), kManifestBodyLimit);
  if (!bytes) return std::unexpected(core_error_from_os("read manifest", bytes.error()));
  auto manifest = validate_manifest(*bytes, expected, release);
  if (!manifest) {
    return std::unexpected(error::Blocked{blocker::LocalError{
        str_cat("local manifest of ", release, ": ", manifest.error().display())}});
  }
  return std::move(*manifest);
}

std::optional<FileStamp> file_stamp(Platform& platform, const std::filesystem::path& path) {
  auto info = platform.stat(path);
  if (!info || info->type != EntryType::kFile || info->modified_ns < 0) return std::nullopt;
  return FileStamp{info->size, info->modified_ns};
}

std::map<std::string, FileStamp> release_stamps(Core& core, const std::string& release,
                                                const Manifest& manifest) {
  const auto folder = core.game_folder() / "releases" / release;
  std::map<std::string, FileStamp> stamps;
  for (const FileEntry& entry : manifest.files) {
    if (auto stamp = file_stamp(core.platform(), join_entry_path(folder, entry.p))) {
      stamps[entry.p] = *stamp;
    }
  }
  return stamps;
}

std::vector<std::string> changed_files(Platform& platform,
                                       const std::filesystem::path& release_folder,
                                       const Manifest& manifest,
                                       const std::map<std::string, FileStamp>& recorded) {
  std::vector<std::string> changed;
  for (const FileEntry& entry : manifest.files) {
    const auto now = file_stamp(platform, join_entry_path(release_folder, entry.p));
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
    Core& core, const std::string& release, const std::optional<std::set<std::string>>& only) {
  Platform& platform = core.platform();
  const auto data = core.game_folder();
  const auto folder = data / "releases" / release;
  auto manifest = read_local_manifest(core, release);
  if (!manifest) return std::unexpected(manifest.error());

  RepairReport report{.release = release};
  std::vector<const FileEntry*> bad;
  for (const FileEntry& entry : manifest->files) {
    if (only && !only->contains(entry.p)) continue;
    ++report.checked;
    auto hash = hash_file(platform, join_entry_path(folder, entry.p));
    if (!hash || hash->sha256 != entry.h || hash->size != entry.s) bad.push_back(&entry);
  }
  report.bad = bad.size();

  std::vector<FileEntry> fetch;
  std::set<std::string> seen;
  for (const FileEntry* entry : bad) {
    if (!seen.insert(entry->h).second) continue;
    const auto blob = blob_path(data, entry->h);
    auto hash = hash_file(platform, blob);
    if (hash && hash->sha256 == entry->h && hash->size == entry->s) continue;
    std::ignore = platform.remove_file(blob);
    fetch.push_back(*entry);
  }
  if (!fetch.empty()) {
    const State state = core.state();
    const auto mirrors = content_mirrors(state.mirrors, core.config().update_base_urls);
    auto fetched =
        fetch_blobs(core.fetch_env(), release, fetch, manifest->packs, mirrors, Phase::kRepairing);
    if (!fetched) return std::unexpected(fetched.error());
    report.refetched = fetch.size();
  }

  auto tree = platform.open_subtree(data);
  if (!tree) return std::unexpected(core_error_from_os("open game folder", tree.error()));
  for (const FileEntry* entry : bad) {
    auto placed =
        link_or_copy(**tree, blob_in_data(entry->h), str_cat("releases/", release, "/", entry->p));
    if (!placed) return std::unexpected(core_error_from_os(entry->p, placed.error()));
  }

  if (!only) {
    std::set<std::string> listed;
    for (const FileEntry& entry : manifest->files) listed.insert(entry.p);
    std::vector<std::string> present;
    list_files(platform, folder, "", present);
    for (const std::string& path : present) {
      if (listed.contains(path)) continue;
      if (platform.remove_file(join_entry_path(folder, path))) ++report.removed_extra;
    }
  }

  const auto stamps = release_stamps(core, release, *manifest);
  auto saved = core.update_state([&](State& s) {
    if (s.current == release) s.files = stamps;
  });
  if (!saved) return std::unexpected(saved.error());
  return report;
}

std::expected<RepairReport, CoreError> repair(Core& core) {
  if (core.game_running()) return std::unexpected(error::GameRunning{});
  auto work = core.begin_work();
  if (!work) return std::unexpected(work.error());
  const auto current = core.state().current;
  if (!current) return std::unexpected(error::NothingInstalled{});

  core.publish_status({.phase = Phase::kRepairing});
  auto result = repair_files(core, *current, std::nullopt);
  StatusChange change{.phase = Phase::kIdle};
  if (!result) {
    if (const auto* blocked = std::get_if<error::Blocked>(&result.error())) {
      change.blocker = blocked->blocker;
    }
  }
  core.publish_status(change);
  core.log(LogLevel::kInfo, str_cat("repair ", *current, ": ",
                                    result ? str_cat("Ok(", to_diagnostic(*result), ")")
                                           : str_cat("Err(", to_diagnostic(result.error()), ")")));
  return result;
}

}  // namespace orv
