#include "store/blob_store.hpp"

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "base/path_text.hpp"
#include "base/release_name.hpp"
#include "base/result.hpp"
#include "base/saturating.hpp"
#include "base/sha256.hpp"
#include "base/str_cat.hpp"
#include "store/blob_writer.hpp"

namespace orv {

namespace {

constexpr std::size_t kHashBuffer = 65536;
// A file's SHA-256 and length, read through a 64 KiB buffer.
OsResult<FileHash> hash_open_file(File& file) {
  Sha256 sha;
  std::uint64_t count = 0;
  std::unique_ptr<char[]> buffer(new char[kHashBuffer]);
  for (;;) {
    ASSIGN_OR_RETURN(auto n, file.read(buffer.get(), kHashBuffer));
    if (n == 0) break;
    sha.update(std::string_view(buffer.get(), n));
    count += n;
  }
  return FileHash{sha.finish_hex(), count};
}

}  // namespace

std::string blob_in_data(std::string_view hash) {
  return str_cat("store/", hash.substr(0, 2), "/", hash);
}

std::string part_in_data(std::string_view hash) { return str_cat("store/tmp/", hash, ".part"); }

std::string dec_in_data(std::string_view hash) { return str_cat("store/tmp/", hash, ".dec"); }

std::string chunk_list_in_data(std::string_view hash) {
  return str_cat(blob_in_data(hash), ".chunks");
}

std::string frame_in_data(std::string_view chunk) { return str_cat("store/tmp/", chunk, ".frame"); }

std::string chunk_in_data(std::string_view chunk) { return str_cat("store/tmp/", chunk, ".chunk"); }

std::string chunk_dec_in_data(std::string_view chunk) {
  return str_cat("store/tmp/", chunk, ".chunk.dec");
}

std::string assembly_in_data(std::string_view hash) { return str_cat("store/tmp/", hash, ".asm"); }

std::filesystem::path blob_path(const std::filesystem::path& data_folder, std::string_view hash) {
  return data_folder / "store" / std::string(hash.substr(0, 2)) / std::string(hash);
}

std::filesystem::path part_path(const std::filesystem::path& data_folder, std::string_view hash) {
  return data_folder / "store" / "tmp" / str_cat(hash, ".part");
}

std::filesystem::path dec_path(const std::filesystem::path& data_folder, std::string_view hash) {
  return data_folder / "store" / "tmp" / str_cat(hash, ".dec");
}

std::filesystem::path join_entry_path(const std::filesystem::path& folder, std::string_view p) {
  std::filesystem::path out = folder;
  while (true) {
    const std::size_t slash = p.find('/');
    out /= std::string(p.substr(0, slash));
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
  return out;
}

bool blob_present(Platform& platform, const std::filesystem::path& data_folder,
                  const FileEntry& entry) {
  // Two metadata queries, no more: this runs for every file of a release when a download is
  // planned. The answer only decides whether to fetch; whatever uses the blob afterwards
  // reaches it without following links.
  const auto blob = blob_path(data_folder, entry.h);
  auto folder = platform.stat(blob.parent_path());
  if (!folder || folder->type != EntryType::kDirectory) return false;
  auto info = platform.stat(blob);
  return info && info->type == EntryType::kFile && info->size == entry.s;
}

CommitResult commit_blob(Platform& platform, const std::filesystem::path& data_folder,
                         const FileEntry& entry) {
  // Every step goes through the data folder without following links: a link planted at a
  // partial, decode or blob path (or at a folder on the way) is never read, written or
  // renamed through.
  auto opened = platform.open_subtree(data_folder);
  if (!opened) return commit::Disk{opened.error()};
  Subtree& data = **opened;
  // Only a partial file that is there is committed; the writer would create a missing one.
  if (auto there = data.open_read(part_in_data(entry.h)); !there) {
    if (entry.is_zstd()) std::ignore = data.remove_file(part_in_data(entry.h));
    return commit::Disk{there.error()};
  }
  auto writer = BlobWriter::open(data, entry);
  if (!writer) return commit::Disk{writer.error()};
  return (*writer)->commit();
}

OsResult<FileHash> hash_file(Platform& platform, const std::filesystem::path& path) {
  ASSIGN_OR_RETURN(auto file, platform.open_read(path));
  return hash_open_file(*file);
}

OsResult<FileHash> hash_file(Subtree& tree, std::string_view path) {
  ASSIGN_OR_RETURN(auto file, tree.open_read(path));
  return hash_open_file(*file);
}

namespace {

// Steps 2 to 5 of link_or_copy, for a target whose parent exists.
OsResult<Placed> place(Subtree& tree, std::string_view source, std::string_view target) {
  if (auto removed = tree.remove_file(target);
      !removed && !removed.error().is(OsErrorKind::kNotFound)) {
    return std::unexpected(removed.error());
  }
  auto linked = tree.hard_link(source, target);
  if (linked) return Placed::kLinked;
  if (linked.error().is(OsErrorKind::kDiskFull)) return std::unexpected(linked.error());
  RETURN_IF_ERROR(tree.copy_file(source, target));
  return Placed::kCopied;
}

// The folder part of a "/"-separated path; empty for a path directly in the root.
std::string_view parent_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

}  // namespace

OsResult<Placed> link_or_copy(Subtree& tree, std::string_view source, std::string_view target) {
  RETURN_IF_ERROR(tree.create_dirs(parent_of(target)));
  return place(tree, source, target);
}

std::expected<std::uint64_t, Blocker> materialise_release(Platform& platform,
                                                          const std::filesystem::path& data_folder,
                                                          const Manifest& manifest,
                                                          const InfoLog& log) {
  // The name becomes a folder below "releases": one no pointer could carry might lie
  // elsewhere, or be taken for a half-built folder and deleted at the next opening.
  if (!is_release_name(manifest.release)) {
    return std::unexpected(
        blocker::LocalError{str_cat("release name refused: ", manifest.release)});
  }
  auto opened = platform.open_subtree(data_folder);
  if (!opened) return std::unexpected(blocker_from_os("clear temp release", opened.error()));
  Subtree& data = **opened;
  const std::string temp = str_cat("releases/.", manifest.release, ".tmp");
  if (auto removed = data.remove_tree(temp); !removed) {
    return std::unexpected(blocker_from_os("clear temp release", removed.error()));
  }
  if (auto created = data.create_dirs(temp); !created) {
    return std::unexpected(blocker_from_os("create temp release", created.error()));
  }
  std::uint64_t copies = 0;
  for (const FileEntry& entry : manifest.files) {
    // The subtree keeps the folders it opened lately, so a release of many files in few
    // folders asks for each folder about once.
    auto placed = link_or_copy(data, blob_in_data(entry.h), str_cat(temp, "/", entry.p));
    if (!placed) return std::unexpected(blocker_from_os(entry.p, placed.error()));
    if (*placed == Placed::kCopied) ++copies;
  }
  const std::string folder = str_cat("releases/", manifest.release);
  if (auto removed = data.remove_tree(folder); !removed) {
    return std::unexpected(blocker_from_os("replace release", removed.error()));
  }
  if (auto renamed = data.rename(temp, folder); !renamed) {
    return std::unexpected(blocker_from_os("rename release", renamed.error()));
  }
  if (log) {
    log(str_cat("materialised ", manifest.release, " (", manifest.files.size(), " files, ", copies,
                " copied instead of linked)"));
  }
  return copies;
}

OsResult<void> remove_tree(Platform& platform, const std::filesystem::path& path) {
  return platform.remove_tree(path);
}

namespace {

std::uint64_t tree_size_at(Platform& platform, const std::filesystem::path& path, SkipTmp skip_tmp,
                           EntryType type) {
  // A link counts nothing: what it points to is not part of the tree.
  if (type == EntryType::kSymlink) return 0;
  if (type != EntryType::kDirectory) {
    auto info = platform.stat(path);
    return info ? info->size : 0;
  }
  auto entries = platform.list_dir(path);
  if (!entries) return 0;
  std::uint64_t total = 0;
  for (const DirEntry& entry : *entries) {
    if (skip_tmp == SkipTmp::kYes && entry.name == "tmp") continue;
    total = saturating_add(
        total, tree_size_at(platform, path / path_from_text(entry.name), SkipTmp::kNo, entry.type));
  }
  return total;
}

}  // namespace

std::uint64_t tree_size(Platform& platform, const std::filesystem::path& path, SkipTmp skip_tmp) {
  auto info = platform.stat(path);
  if (!info) return 0;
  return tree_size_at(platform, path, skip_tmp, info->type);
}

}  // namespace orv
