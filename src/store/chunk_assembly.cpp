#include "store/chunk_assembly.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/result.hpp"
#include "base/sha256.hpp"
#include "base/str_cat.hpp"
#include "base/thread_annotations.hpp"
#include "store/blob_store.hpp"
#include "verify/keys.hpp"

namespace orv {
namespace {

// What the hashing thread may lag behind the writer: four buffers of 4 MiB, the whole of the
// assembly's memory whatever the file's size.
constexpr std::size_t kPipeBuffers = 4;
constexpr std::size_t kPipeBuffer = 4 << 20;
// Bytes read from a source and written out at a time: the write copies them while the read
// has just left them in the caches.
constexpr std::size_t kPiece = 256 << 10;
// Read at a time when the chunks of a wrong file are checked.
constexpr std::size_t kCheckRead = 1 << 20;

// Buffers the writer filled go to a second thread, which hashes them in their order and hands
// them back. The writer waits only when every buffer is still queued. Where no thread can be
// started, the writer hashes each buffer itself.
class HashPipe {
 public:
  HashPipe() {
    MutexLock lock(mu_);
    for (auto& buffer : buffers_) {
      buffer.reset(new char[kPipeBuffer]);
      free_.push_back(buffer.get());
    }
    try {
      thread_ = std::thread([this] { run(); });
      // NOLINTNEXTLINE(bugprone-empty-catch): hash() then hashes on the writer's thread.
    } catch (const std::system_error&) {
    }
  }
  ~HashPipe() { stop(); }
  HashPipe(const HashPipe&) = delete;
  HashPipe& operator=(const HashPipe&) = delete;

  // A buffer to fill.
  char* take() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    while (free_.empty()) changed_.wait(mu_);
    char* buffer = free_.back();
    free_.pop_back();
    return buffer;
  }

  // Hashes the first `length` bytes of a buffer from take() after those handed over before.
  void hash(char* buffer, std::size_t length) EXCLUDES(mu_) {
    if (!thread_.joinable()) {
      sha_.update(std::string_view(buffer, length));
      MutexLock lock(mu_);
      free_.push_back(buffer);
      return;
    }
    {
      MutexLock lock(mu_);
      queue_.push_back({buffer, length});
    }
    changed_.notify_all();
  }

  // The digest of everything handed over; the pipe is then spent.
  std::string finish_hex() {
    stop();
    return sha_.finish_hex();
  }

 private:
  struct Queued {
    char* data = nullptr;
    std::size_t length = 0;
  };

  void run() EXCLUDES(mu_) {
    for (;;) {
      Queued item;
      {
        MutexLock lock(mu_);
        while (queue_.empty() && !closing_) changed_.wait(mu_);
        if (queue_.empty()) return;
        item = queue_.front();
        queue_.pop_front();
      }
      sha_.update(std::string_view(item.data, item.length));
      {
        MutexLock lock(mu_);
        free_.push_back(item.data);
      }
      changed_.notify_all();
    }
  }

  // Lets the thread hash what is queued, then ends it.
  void stop() EXCLUDES(mu_) {
    if (!thread_.joinable()) return;
    {
      MutexLock lock(mu_);
      closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  std::array<std::unique_ptr<char[]>, kPipeBuffers> buffers_;
  // The hashing thread's while it runs; the writer reads it only after joining it.
  Sha256 sha_;
  Mutex mu_;
  CondVar changed_;
  std::deque<Queued> queue_ GUARDED_BY(mu_);
  std::vector<char*> free_ GUARDED_BY(mu_);
  bool closing_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

// Reads until `size` bytes are in or the file ends; a source that ends early is short.
OsResult<std::size_t> read_full(File& file, char* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ASSIGN_OR_RETURN(auto n, file.read(data + got, size - got));
    if (n == 0) break;
    got += n;
  }
  return got;
}

OsResult<void> check_list(const FileEntry& entry, const ChunkList& list) {
  std::uint64_t sum = 0;
  bool lengths_ok = true;
  for (const ChunkRecord& chunk : list.chunks) {
    lengths_ok = lengths_ok && chunk.length > 0;
    sum += chunk.length;
  }
  if (!is_sha256_hex(entry.h) || list.file_size != entry.s || sum != entry.s || !lengths_ok ||
      to_hex(list.file_sha256) != entry.h) {
    return std::unexpected(
        os_error_from_errno(EINVAL, str_cat("chunk list of ", entry.p, " is not its entry's")));
  }
  return {};
}

// Whether the entry's file is in the store already, checked by its content.
bool already_stored(Subtree& data, const FileEntry& entry) {
  auto info = data.stat(blob_in_data(entry.h));
  if (!info || info->type != EntryType::kFile || info->size != entry.s) return false;
  auto hashed = hash_file(data, blob_in_data(entry.h));
  return hashed && hashed->size == entry.s && hashed->sha256 == entry.h;
}

}  // namespace

OsResult<void> store_chunk_list(Subtree& data, const FileEntry& entry, const ChunkList& list) {
  const std::string bytes = serialize_chunk_list(list);
  if (!entry.c || sha256_hex(bytes) != entry.c->h) return {};
  const std::string temp = str_cat("store/tmp/", entry.h, ".chunks");
  const auto written = [&]() -> OsResult<void> {
    ASSIGN_OR_RETURN(auto file, data.open_write(temp, ExistingContent::kTruncate));
    RETURN_IF_ERROR(file->write(bytes));
    RETURN_IF_ERROR(file->sync());
    RETURN_IF_ERROR(file->close());
    return data.rename(temp, chunk_list_in_data(entry.h));
  }();
  if (!written) std::ignore = data.remove_file(temp);
  return written;
}

namespace {

// The steps after the blob is in the store: the fetched chunks are no longer needed.
void remove_fetched(Subtree& data, const ChunkList& list, const ChunkIndex& index) {
  for (const ChunkRecord& chunk : list.chunks) {
    if (index.find(chunk.sha256) == nullptr) {
      std::ignore = data.remove_file(chunk_in_data(to_hex(chunk.sha256)));
    }
  }
}

// One assembly: the chunks written into the ".asm" file, and what was found wrong on the way.
class Assembly {
 public:
  Assembly(Subtree& data, const FileEntry& entry, const ChunkList& list, const ChunkIndex& index,
           const AssemblyProgress& progress)
      : data_(data),
        entry_(entry),
        list_(list),
        index_(index),
        progress_(progress),
        asm_(assembly_in_data(entry.h)) {}

  std::expected<AssemblyEnd, OsError> run() {
    RETURN_IF_ERROR(check_fetched());
    RETURN_IF_ERROR(data_.create_dirs("store/tmp"));
    auto written = write_and_hash();
    if (!written) {
      std::ignore = data_.remove_file(asm_);
      return std::unexpected(written.error());
    }
    if (*written) {
      auto committed = commit();
      if (!committed) {
        std::ignore = data_.remove_file(asm_);
        return std::unexpected(committed.error());
      }
      return AssemblyEnd{};
    }
    auto checked = diagnose();
    std::ignore = data_.remove_file(asm_);
    if (!checked) return std::unexpected(checked.error());
    for (const std::size_t i : end_.damaged_fetched) {
      std::ignore = data_.remove_file(chunk_in_data(to_hex(list_.chunks[i].sha256)));
    }
    for (auto& [blob, chunks] : end_.damaged) std::sort(chunks.begin(), chunks.end());
    std::sort(end_.damaged_fetched.begin(), end_.damaged_fetched.end());
    end_.unexplained = end_.damaged.empty() && end_.damaged_fetched.empty();
    return std::move(end_);
  }

 private:
  // Every chunk the index does not place must have been fetched, at its length; one of
  // another length is damaged. A chunk that is neither is the caller's mistake, found before
  // anything is written.
  OsResult<void> check_fetched() {
    for (std::size_t i = 0; i < list_.chunks.size(); ++i) {
      const ChunkRecord& chunk = list_.chunks[i];
      if (index_.find(chunk.sha256) != nullptr) continue;
      const std::string id = to_hex(chunk.sha256);
      auto info = data_.stat(chunk_in_data(id));
      if (!info) {
        if (!info.error().is(OsErrorKind::kNotFound)) return std::unexpected(info.error());
        return std::unexpected(os_error_from_errno(
            ENOENT, str_cat("chunk ", id, " of ", entry_.p, " is neither local nor fetched")));
      }
      if (info->type != EntryType::kFile || info->size != chunk.length) mark_fetched(i);
    }
    return {};
  }

  void mark_fetched(std::size_t i) {
    if (!known_bad_.insert(i).second) return;
    end_.damaged_fetched.push_back(i);
  }

  void mark_source(const std::string& blob, std::size_t i) {
    if (!known_bad_.insert(i).second) return;
    end_.damaged[blob].push_back(i);
  }

  // The local blob `blob`, opened once for the whole assembly; none when it is no longer a
  // regular file reached without a link. A blob that opens but ends early fails only the
  // chunks it no longer holds.
  File* source(const std::string& blob) {
    if (unopened_.contains(blob)) return nullptr;
    auto& file = sources_[blob];
    if (!file) {
      auto opened = data_.open_read(blob_in_data(blob));
      if (!opened) {
        unopened_.insert(blob);
        return nullptr;
      }
      file = std::move(*opened);
    }
    return file.get();
  }

  // Writes every chunk into the ".asm" file, hashing what is written on the pipe's thread.
  // True when the file is the entry's. An error is the ".asm" file's; a source that fails is
  // marked and its chunks are left out, the file then being wrong anyway.
  OsResult<bool> write_and_hash() {
    ASSIGN_OR_RETURN(auto out, data_.open_write(asm_, ExistingContent::kTruncate));
    HashPipe pipe;
    char* buffer = pipe.take();
    std::size_t filled = 0;
    bool whole = known_bad_.empty();  // every chunk written as its source gave it
    std::uint64_t offset = 0;         // where the chunk starts in the file
    for (std::size_t i = 0; i < list_.chunks.size(); ++i) {
      const ChunkRecord& chunk = list_.chunks[i];
      const std::uint64_t next = offset + chunk.length;
      const ChunkPlace* place = index_.find(chunk.sha256);
      std::unique_ptr<File> fetched;
      File* in = nullptr;
      bool usable = !known_bad_.contains(i);
      if (usable && place != nullptr) {
        in = place->length == chunk.length ? source(place->blob) : nullptr;
        usable = in != nullptr && in->seek(place->offset).has_value();
      } else if (usable) {
        auto opened = data_.open_read(chunk_in_data(to_hex(chunk.sha256)));
        if (opened) fetched = std::move(*opened);
        in = fetched.get();
        usable = in != nullptr;
      }
      for (std::uint32_t left = chunk.length; usable && left > 0;) {
        const std::size_t n = std::min({std::size_t{left}, kPiece, kPipeBuffer - filled});
        auto got = read_full(*in, buffer + filled, n);
        if (!got || *got != n) {
          usable = false;
          break;
        }
        RETURN_IF_ERROR(out->write(std::string_view(buffer + filled, n)));
        filled += n;
        left -= static_cast<std::uint32_t>(n);
        if (progress_) progress_(n);
        if (filled == kPipeBuffer) {
          // Once the file is known to be wrong, its hash no longer matters.
          if (whole) {
            pipe.hash(buffer, filled);
            buffer = pipe.take();
          }
          filled = 0;
        }
      }
      if (!usable) {
        if (place != nullptr) {
          mark_source(place->blob, i);
        } else {
          mark_fetched(i);
        }
        whole = false;
        // The next chunk still goes where it belongs, for the check of its range.
        RETURN_IF_ERROR(out->seek(next));
      }
      offset = next;
    }
    if (!whole) {
      RETURN_IF_ERROR(out->close());
      return false;
    }
    if (filled > 0) pipe.hash(buffer, filled);
    const std::string digest = pipe.finish_hex();
    if (offset != entry_.s || digest != entry_.h) {
      RETURN_IF_ERROR(out->close());
      return false;
    }
    RETURN_IF_ERROR(out->sync());
    RETURN_IF_ERROR(out->close());
    return true;
  }

  // The verified ".asm" file into the store, its list beside it.
  OsResult<void> commit() {
    RETURN_IF_ERROR(data_.create_dirs(str_cat("store/", entry_.h.substr(0, 2))));
    RETURN_IF_ERROR(store_chunk_list(data_, entry_, list_));
    RETURN_IF_ERROR(data_.rename(asm_, blob_in_data(entry_.h)));
    remove_fetched(data_, list_, index_);
    return {};
  }

  // The file came out wrong: each chunk's range of the ".asm" file is checked against the
  // list, and a wrong one is blamed on where it came from. A fetched chunk was checked when
  // it was committed, so a wrong one there means the disk changed it since.
  OsResult<void> diagnose() {
    ASSIGN_OR_RETURN(auto in, data_.open_read(asm_));
    const std::unique_ptr<char[]> buffer(new char[kCheckRead]);
    std::uint64_t offset = 0;
    bool positioned = true;
    for (std::size_t i = 0; i < list_.chunks.size(); ++i) {
      const ChunkRecord& chunk = list_.chunks[i];
      const std::uint64_t at = offset;
      offset += chunk.length;
      if (known_bad_.contains(i)) {
        positioned = false;
        continue;
      }
      if (!positioned) RETURN_IF_ERROR(in->seek(at));
      positioned = true;
      Sha256 sha;
      for (std::uint32_t left = chunk.length; left > 0;) {
        const std::size_t n = std::min(std::size_t{left}, kCheckRead);
        ASSIGN_OR_RETURN(auto got, read_full(*in, buffer.get(), n));
        if (got != n) {
          return std::unexpected(
              os_error_from_errno(EIO, str_cat(asm_, " is shorter than was written")));
        }
        sha.update(std::string_view(buffer.get(), n));
        left -= static_cast<std::uint32_t>(n);
      }
      if (sha.finish_hex() == to_hex(chunk.sha256)) continue;
      if (const ChunkPlace* place = index_.find(chunk.sha256)) {
        mark_source(place->blob, i);
      } else {
        mark_fetched(i);
      }
    }
    return {};
  }

  Subtree& data_;
  const FileEntry& entry_;
  const ChunkList& list_;
  const ChunkIndex& index_;
  const AssemblyProgress& progress_;
  const std::string asm_;
  std::map<std::string, std::unique_ptr<File>> sources_;
  std::set<std::string> unopened_;   // local blobs that could not be opened
  std::set<std::size_t> known_bad_;  // chunks already blamed on their source
  AssemblyEnd end_;
};

}  // namespace

std::expected<AssemblyEnd, OsError> assemble_file(Subtree& data, const FileEntry& entry,
                                                  const ChunkList& list, const ChunkIndex& index,
                                                  const AssemblyProgress& progress) {
  RETURN_IF_ERROR(check_list(entry, list));
  if (already_stored(data, entry)) {
    RETURN_IF_ERROR(store_chunk_list(data, entry, list));
    remove_fetched(data, list, index);
    return AssemblyEnd{};
  }
  return Assembly(data, entry, list, index, progress).run();
}

}  // namespace orv
