// The blob store and the release folders. Every game file lives once in
// "store/hh/hash" under the SHA-256 of its content; downloads grow in "store/tmp/{}.part"
// and are verified (and, for "zstd" transfers, decoded through "store/tmp/{}.dec") before
// they are renamed into the store. A release folder is a tree of hard links (or copies,
// where links are refused) to blobs, assembled in "releases/.{}.tmp" and swapped in whole.
// The folder of the running launcher is `launcher_folder` in lib/game_folder.hpp.
//
// Thread contract: free functions, safe from any thread; commits for different blobs may
// run at once (the fetch list holds every hash once).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/platform.hpp"
#include "records/core_error.hpp"
#include "verify/manifest.hpp"

namespace orv {

// A decoder may not demand more window memory than this (2^27 bytes).
inline constexpr int kZstdWindowLogMax = 27;

// "store/hh/hash".
std::filesystem::path blob_path(const std::filesystem::path& data_folder, std::string_view hash);
// "store/tmp/{hash}.part".
std::filesystem::path part_path(const std::filesystem::path& data_folder, std::string_view hash);
// "store/tmp/{hash}.dec".
std::filesystem::path dec_path(const std::filesystem::path& data_folder, std::string_view hash);

// The same places relative to the data folder, for a Subtree opened on it.
std::string blob_in_data(std::string_view hash);
std::string part_in_data(std::string_view hash);
std::string dec_in_data(std::string_view hash);

// The places of a file updated by its chunks, relative to the data folder: the chunk list
// kept beside its blob ("store/hh/{hash}.chunks", sharing the blob's name up to the first dot
// so that garbage collection keeps and drops both together), a chunk's frame while it
// arrives ("store/tmp/{chunk}.frame"), a fetched chunk decoded and verified
// ("store/tmp/{chunk}.chunk", with "store/tmp/{chunk}.chunk.dec" as its decode file) and the
// file being assembled ("store/tmp/{hash}.asm"). A chunk's names differ from a blob's: a
// small file may have the same content as a chunk while arriving in another form.
std::string chunk_list_in_data(std::string_view hash);
std::string frame_in_data(std::string_view chunk);
std::string chunk_in_data(std::string_view chunk);
std::string chunk_dec_in_data(std::string_view chunk);
std::string assembly_in_data(std::string_view hash);

// The folder `p` names below `folder`, appended component by component.
std::filesystem::path join_entry_path(const std::filesystem::path& folder, std::string_view p);

// A regular file of exactly `entry.s` bytes at the blob's path (not hashed), reached without
// following a link.
bool blob_present(Platform& platform, const std::filesystem::path& data_folder,
                  const FileEntry& entry);

namespace commit {
struct Ok {
  bool operator==(const Ok&) const = default;
};
// The downloaded bytes are wrong ("size {} != {}", "sha256 mismatch (blob {})",
// "zstd header: {}", "zstd: {}").
struct Invalid {
  std::string message;
  bool operator==(const Invalid&) const = default;
};
// The local file system refused a step.
struct Disk {
  OsError error;
};
}  // namespace commit
using CommitResult = std::variant<commit::Ok, commit::Invalid, commit::Disk>;

// Verifies the complete partial file of `entry` and moves the blob into the store. Nothing
// is read, written or renamed through a link: a link at the decode file is replaced.
CommitResult commit_blob(Platform& platform, const std::filesystem::path& data_folder,
                         const FileEntry& entry);

struct FileHash {
  std::string sha256;  // 64 lower-case hex characters
  std::uint64_t size = 0;
  bool operator==(const FileHash&) const = default;
};

// SHA-256 and length of a file, read through a 64 KiB buffer.
OsResult<FileHash> hash_file(Platform& platform, const std::filesystem::path& path);
// The same for a regular file reached through `tree` (a link there is refused).
OsResult<FileHash> hash_file(Subtree& tree, std::string_view path);

enum class Placed { kLinked, kCopied };

// Puts `source` (a blob) at `target`, both paths in `tree`: parent folders (a link in
// the way replaced by a folder), old target removed (a link there removed itself), hard
// link, or a copy where the file system refuses the link for a reason other than a full disk.
OsResult<Placed> link_or_copy(Subtree& tree, std::string_view source, std::string_view target);

// Logs one line at level "info"; empty means no log line.
using InfoLog = std::function<void(std::string_view)>;

// Assembles "releases/{release}" from the store: ".{}.tmp" cleared and created, one link or
// copy per file entry, the old folder removed, the new one renamed into place. Logs
// "materialised {} ({} files, {} copied instead of linked)" through `log` when given.
// Returns the number of copies, or a local_error/disk_full blocker; a release name that no
// channel pointer could carry is refused before anything is touched.
std::expected<std::uint64_t, Blocker> materialise_release(Platform& platform,
                                                          const std::filesystem::path& data_folder,
                                                          const Manifest& manifest,
                                                          const InfoLog& log = {});

// Removes a folder and everything below it; a missing folder counts as removed.
OsResult<void> remove_tree(Platform& platform, const std::filesystem::path& path);

// Whether an entry named "tmp" directly below a folder (the store's downloads in progress)
// is left out of what is done to the folder.
enum class SkipTmp { kNo, kYes };

// Summed length of every file below `path` (a link counts 0), saturating at the largest
// figure. Unreadable entries count 0.
std::uint64_t tree_size(Platform& platform, const std::filesystem::path& path, SkipTmp skip_tmp);

}  // namespace orv
