#include "store/blob_store.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "base/release_name.hpp"
#include "base/result.hpp"
#include "base/saturating.hpp"
#include "base/sha256.hpp"
#include "base/str_cat.hpp"
#include "base/thread_annotations.hpp"

namespace orv {

namespace {

constexpr std::size_t kHashBuffer = 65536;
constexpr std::size_t kDecoderIoBuffer = 8192;
// The partial file is read back in large pieces: a few thousand reads per GiB instead of
// 130,000, and the decoder finds whole blocks in its input instead of gathering them.
constexpr std::size_t kPartReadBuffer = 262144;
constexpr std::size_t kDecodeChunk = 65536;
constexpr std::uint64_t kSlotMinSize = 1 << 20;

// A write buffer of fixed size in front of a File; writes larger than the buffer go
// straight through once it is drained.
class BufferedWriter {
 public:
  BufferedWriter(File& file, std::size_t capacity) : file_(file) { buffer_.reserve(capacity); }

  OsResult<void> write(std::string_view data) {
    if (buffer_.size() + data.size() > buffer_.capacity()) {
      if (auto flushed = flush(); !flushed) return flushed;
    }
    if (data.size() >= buffer_.capacity()) return file_.write(data);
    buffer_.append(data);
    return {};
  }

  OsResult<void> flush() {
    if (buffer_.empty()) return {};
    auto written = file_.write(buffer_);
    buffer_.clear();
    return written;
  }

 private:
  File& file_;
  std::string buffer_;
};

// Decoding and hashing are bound by the processor and its caches. More of them at once than
// there are cores only makes them evict each other's decoder windows and tables: sixteen
// fetch workers decoding at once on two cores took a fifth more processor time for the same
// blobs than two at a time. A commit therefore decodes or hashes in one of as many slots as
// there are cores, while the fetch's other workers go on downloading. The mutex guards only
// the count and is never held while a commit works.
class CommitSlots {
 public:
  explicit CommitSlots(unsigned count) : free_(count) {}

  void acquire() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    while (free_ == 0) freed_.wait(mu_);
    --free_;
  }
  void release() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    ++free_;
    freed_.notify_one();
  }

 private:
  Mutex mu_;
  CondVar freed_;
  unsigned free_ GUARDED_BY(mu_);
};

// A turn for the check of `entry`, none for a blob small enough to decode in well under a
// millisecond and to fit in a core's cache beside the others: for these the wait would cost
// more than it saves.
class CommitSlot {
 public:
  explicit CommitSlot(const FileEntry& entry) : held_(entry.s >= kSlotMinSize) {
    if (held_) slots().acquire();
  }
  ~CommitSlot() { give_back(); }
  CommitSlot(const CommitSlot&) = delete;
  CommitSlot& operator=(const CommitSlot&) = delete;

  void give_back() {
    if (!held_) return;
    held_ = false;
    slots().release();
  }

 private:
  static CommitSlots& slots() {
    static CommitSlots all(std::max(1u, std::thread::hardware_concurrency()));
    return all;
  }

  bool held_;
};

struct DctxFree {
  void operator()(ZSTD_DCtx* dctx) const { ZSTD_freeDCtx(dctx); }
};

std::string verify_text(std::uint64_t count, const std::string& hex, const FileEntry& entry) {
  if (count != entry.s) return str_cat("size ", count, " != ", entry.s);
  if (hex != entry.h) return str_cat("sha256 mismatch (blob ", entry.h.substr(0, 12), ")");
  return {};
}

// Steps 2.1 to 2.7 of the commit of a "zstd" entry; the caller removes the temporary files.
CommitResult commit_zstd(Subtree& data, const std::string& part, const std::string& dec,
                         const std::string& blob, const FileEntry& entry) {
  auto in = data.open_read(part);
  if (!in) return commit::Disk{in.error()};

  thread_local std::vector<char> input(kPartReadBuffer);
  std::size_t in_len = 0;
  // Fill the read buffer once (or to the end of the file) for the header check.
  while (in_len < input.size()) {
    auto n = (*in)->read(input.data() + in_len, input.size() - in_len);
    if (!n) return commit::Disk{n.error()};
    if (*n == 0) break;
    in_len += *n;
  }
  ZSTD_frameHeader header;
  const std::size_t header_rc = ZSTD_getFrameHeader(&header, input.data(), in_len);
  if (ZSTD_isError(header_rc)) {
    return commit::Invalid{str_cat("zstd header: ", ZSTD_getErrorName(header_rc))};
  }
  if (header_rc > 0) return commit::Invalid{"zstd header: frame header is truncated"};
  if (header.frameType == ZSTD_skippableFrame) {
    return commit::Invalid{"zstd header: a skippable frame is not a blob"};
  }
  if (header.dictID != 0) {
    return commit::Invalid{
        str_cat("zstd header: ", ZSTD_getErrorString(ZSTD_error_dictionary_wrong))};
  }
  if (header.windowSize > (1ull << kZstdWindowLogMax)) {
    return commit::Invalid{
        str_cat("zstd header: ", ZSTD_getErrorString(ZSTD_error_frameParameter_windowTooLarge))};
  }

  // A link at the decode file is replaced, never written through: the decoded bytes must end
  // up in a file of the store's own, which is what becomes the blob.
  auto out = data.open_write(dec, ExistingContent::kTruncate);
  if (!out) return commit::Disk{out.error()};
  BufferedWriter writer(**out, kDecoderIoBuffer);

  // One decoder per thread, reset for every frame: its window buffer is kept between
  // commits instead of being allocated (and mapped) anew for each blob.
  thread_local std::unique_ptr<ZSTD_DCtx, DctxFree> cached(ZSTD_createDCtx());
  if (!cached) return commit::Disk{os_error_from_errno(ENOMEM)};
  ZSTD_DCtx* const dctx_raw = cached.get();
  ZSTD_DCtx_reset(dctx_raw, ZSTD_reset_session_and_parameters);
  ZSTD_DCtx_setParameter(dctx_raw, ZSTD_d_windowLogMax, kZstdWindowLogMax);
  struct Borrowed {
    ZSTD_DCtx* p;
    ZSTD_DCtx* get() const { return p; }
  } dctx{dctx_raw};

  // Only the decoding holds a slot: the directory operations around it wait on the file
  // system, not the processor.
  CommitSlot slot(entry);
  Sha256 sha;
  const std::uint64_t cap = entry.s + 1;
  std::uint64_t count = 0;
  thread_local std::vector<char> output(kDecodeChunk);
  ZSTD_inBuffer zin{input.data(), in_len, 0};
  bool input_done = in_len < input.size();
  std::size_t last_rc = 1;
  bool output_full = false;
  while (count < cap) {
    if (zin.pos == zin.size && !input_done) {
      auto n = (*in)->read(input.data(), input.size());
      if (!n) return commit::Disk{n.error()};
      if (*n == 0) input_done = true;
      zin = ZSTD_inBuffer{input.data(), *n, 0};
    }
    // All input given and the decoder's output drained: nothing more can come.
    if (zin.pos == zin.size && input_done && !output_full) break;
    ZSTD_outBuffer zout{output.data(), output.size(), 0};
    const std::size_t consumed_before = zin.pos;
    const std::size_t rc = ZSTD_decompressStream(dctx.get(), &zout, &zin);
    if (ZSTD_isError(rc)) return commit::Invalid{str_cat("zstd: ", ZSTD_getErrorName(rc))};
    // A call that neither took input nor gave output (the final look after a frame that
    // ended exactly at a full output buffer) says nothing about the frame.
    if (zout.pos > 0 || zin.pos != consumed_before) last_rc = rc;
    std::uint64_t take = zout.pos;
    if (take > cap - count) take = cap - count;
    if (take > 0) {
      const std::string_view chunk(output.data(), static_cast<std::size_t>(take));
      sha.update(chunk);
      if (auto written = writer.write(chunk); !written) return commit::Disk{written.error()};
      count += take;
    }
    output_full = zout.pos == zout.size;
  }
  if (count < cap && last_rc != 0) {
    return commit::Invalid{str_cat("zstd: ", ZSTD_getErrorString(ZSTD_error_srcSize_wrong))};
  }
  if (auto flushed = writer.flush(); !flushed) return commit::Disk{flushed.error()};
  slot.give_back();
  if (auto closed = (*out)->close(); !closed) return commit::Disk{closed.error()};
  std::ignore = (*in)->close();

  if (std::string bad = verify_text(count, sha.finish_hex(), entry); !bad.empty()) {
    return commit::Invalid{std::move(bad)};
  }
  if (auto renamed = data.rename(dec, blob); !renamed) return commit::Disk{renamed.error()};
  return commit::Ok{};
}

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
  if (auto created = data.create_dirs(str_cat("store/", entry.h.substr(0, 2))); !created) {
    return commit::Disk{created.error()};
  }
  const std::string blob = blob_in_data(entry.h);
  const std::string part = part_in_data(entry.h);
  if (entry.is_zstd()) {
    const std::string dec = dec_in_data(entry.h);
    CommitResult result = commit_zstd(data, part, dec, blob, entry);
    if (!std::holds_alternative<commit::Ok>(result)) std::ignore = data.remove_file(dec);
    std::ignore = data.remove_file(part);
    return result;
  }
  CommitSlot slot(entry);
  auto hashed = hash_file(data, part);
  slot.give_back();
  if (!hashed) return commit::Disk{hashed.error()};
  if (std::string bad = verify_text(hashed->size, hashed->sha256, entry); !bad.empty()) {
    std::ignore = data.remove_file(part);
    return commit::Invalid{std::move(bad)};
  }
  if (auto renamed = data.rename(part, blob); !renamed) return commit::Disk{renamed.error()};
  return commit::Ok{};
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
    total =
        saturating_add(total, tree_size_at(platform, path / entry.name, SkipTmp::kNo, entry.type));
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
