// The platform on Linux: flock for folder locks, fsync + rename for atomic replacement,
// statvfs for free space.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

#include "base/result.hpp"
#include "base/str_cat.hpp"
#include "platform/platform.hpp"

namespace orv {

const std::string_view kDesktopOpener = "xdg-open";

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

namespace {

std::unexpected<OsError> last_error() { return std::unexpected(os_error_from_errno(errno)); }

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Closes now, reporting what close says (a late write error can surface here).
  OsResult<void> close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return last_error();
    return {};
  }

 private:
  int fd_ = -1;
};

int openat_retrying(int dir, const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  return openat_retrying(AT_FDCWD, path, flags, mode);
}

// A symbolic link met where none is followed. The system's own text ("Too many levels of
// symbolic links") would suggest a loop.
std::unexpected<OsError> link_refused() {
  return std::unexpected(os_error_from_errno(ELOOP, "symbolic link not followed"));
}

std::unexpected<OsError> not_regular() {
  return std::unexpected(os_error_from_errno(EINVAL, "not a regular file"));
}

OsResult<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::unexpected<OsError> too_large(std::uint64_t max_bytes) {
  return std::unexpected(os_error_from_errno(EFBIG, str_cat("larger than ", max_bytes, " bytes")));
}

// All of the open regular file `fd`, up to `max_bytes`. A file that grows past the limit
// while it is read fails as one that was too large from the start.
OsResult<std::string> read_regular(int fd, std::uint64_t max_bytes) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return not_regular();
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large(max_bytes);
  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const std::uint64_t room = max_bytes + 1 - data.size();
    const ssize_t n =
        ::read(fd, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(room, sizeof buffer)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
    if (data.size() > max_bytes) return too_large(max_bytes);
  }
  return data;
}

// Opens `name` (below `dir`, or a full path with AT_FDCWD) as a regular file for reading,
// without waiting for a FIFO's writer. With kNoFollow a link at `name` is refused.
enum class Follow { kYes, kNo };
OsResult<Fd> open_regular(int dir, const char* name, Follow follow) {
  Fd fd(
      openat_retrying(dir, name, O_RDONLY | O_NONBLOCK | (follow == Follow::kNo ? O_NOFOLLOW : 0)));
  if (!fd.valid()) return errno == ELOOP ? link_refused() : last_error();
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return not_regular();
  return fd;
}

// Opens `name` (below `dir`, or a full path with AT_FDCWD) for writing, creating it. What
// is there and neither a regular file nor a folder (a link, a FIFO) is removed first, so
// that the write lands in a new file of our own instead of going through it.
OsResult<Fd> open_for_write(int dir, const char* name, int flags) {
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
      !S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT) return last_error();
  }
  Fd fd(openat_retrying(dir, name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | flags, 0644));
  if (!fd.valid()) return errno == ELOOP ? link_refused() : last_error();
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return not_regular();
  return fd;
}

EntryType type_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::kFile;
  if (S_ISDIR(mode)) return EntryType::kDirectory;
  if (S_ISLNK(mode)) return EntryType::kSymlink;
  return EntryType::kOther;
}

OsError from_error_code(const std::error_code& ec) { return os_error_from_errno(ec.value()); }

FileInfo info_of(const struct stat& st) {
  return FileInfo{
      type_of(st.st_mode), static_cast<std::uint64_t>(st.st_size),
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The entries of the open folder `dir` (which stays open), links not followed.
OsResult<std::vector<DirEntry>> list_folder(int dir) {
  // A description of its own: reading through `dir` itself would move its position.
  const int fd = openat_retrying(dir, ".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) return last_error();
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(os_error_from_errno(error));
  }
  std::vector<DirEntry> entries;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    EntryType type = EntryType::kOther;
    struct stat st;
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) type = type_of(st.st_mode);
    entries.push_back({std::string(name), type});
  }
  const int error = errno;
  ::closedir(listing);
  if (error != 0) return std::unexpected(os_error_from_errno(error));
  return entries;
}

// Removes `name` below `dir` (or a full path with AT_FDCWD) and everything in it, never
// following a link: a link is removed itself. A folder left without permissions by an
// earlier run is given them back first; a missing entry counts as removed.
OsResult<void> remove_entry(int dir, const char* name) {
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? OsResult<void>() : last_error();
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT) return last_error();
    return {};
  }
  if ((st.st_mode & S_IRWXU) != S_IRWXU) {
    // Should this fail, opening or emptying the folder below says why.
    [[maybe_unused]] const int given_back =
        ::fchmodat(dir, name, (st.st_mode & 07777) | S_IRWXU, 0);
  }
  Fd folder(openat_retrying(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (!folder.valid()) return errno == ENOENT ? OsResult<void>() : last_error();
  ASSIGN_OR_RETURN(auto entries, list_folder(folder.get()));
  for (const DirEntry& entry : entries) {
    if (auto removed = remove_entry(folder.get(), entry.name.c_str()); !removed) return removed;
  }
  if (::unlinkat(dir, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return last_error();
  return {};
}

OsResult<void> copy_content(int from, int to) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return {};
    if (auto written = write_all(to, std::string_view(buffer, static_cast<size_t>(n))); !written) {
      return written;
    }
  }
}

class PosixFile final : public File {
 public:
  explicit PosixFile(Fd fd) : fd_(std::move(fd)) {}

  OsResult<std::size_t> read(char* data, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::read(fd_.get(), data, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return last_error();
    }
  }
  OsResult<void> write(std::string_view data) override { return write_all(fd_.get(), data); }
  OsResult<std::uint64_t> size() override {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return last_error();
    return static_cast<std::uint64_t>(st.st_size);
  }
  OsResult<void> truncate(std::uint64_t length) override {
    if (::ftruncate(fd_.get(), static_cast<off_t>(length)) != 0) return last_error();
    return {};
  }
  OsResult<void> seek(std::uint64_t offset) override {
    if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return last_error();
    return {};
  }
  OsResult<void> sync() override {
    if (::fsync(fd_.get()) != 0) return last_error();
    return {};
  }
  OsResult<void> close() override {
    if (!fd_.valid()) return {};
    return fd_.close();
  }

 private:
  Fd fd_;
};

class PosixFileLock final : public FileLock {
 public:
  explicit PosixFileLock(Fd fd) : fd_(std::move(fd)) {}  // closing the descriptor ends the flock

 private:
  Fd fd_;
};

// The components of a Subtree path; EINVAL for one that could leave the folder or name it
// twice.
OsResult<std::vector<std::string>> split_relative(std::string_view path) {
  std::vector<std::string> parts;
  if (path.empty()) return parts;
  for (;;) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) {
      return std::unexpected(os_error_from_errno(EINVAL));
    }
    parts.emplace_back(part);
    if (slash == std::string_view::npos) return parts;
    path.remove_prefix(slash + 1);
  }
}

class PosixSubtree final : public Subtree {
 public:
  PosixSubtree(std::filesystem::path root, Fd fd)
      : root_(std::move(root)), root_fd_(std::move(fd)) {}

  const std::filesystem::path& root() const override { return root_; }

  OsResult<FileInfo> stat(std::string_view path) override {
    struct stat st;
    if (path.empty()) {
      if (::fstat(root_fd_.get(), &st) != 0) return last_error();
      return info_of(st);
    }
    ASSIGN_OR_RETURN(auto at, parent_of(path, Walk::kOpen));
    if (::fstatat(at.dir, at.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
    return info_of(st);
  }

  OsResult<std::vector<DirEntry>> list_dir(std::string_view path) override {
    ASSIGN_OR_RETURN(auto parts, split_relative(path));
    ASSIGN_OR_RETURN(auto dir, folder(parts, parts.size(), Walk::kOpen));
    return list_folder(dir);
  }

  OsResult<std::unique_ptr<File>> open_read(std::string_view path) override {
    ASSIGN_OR_RETURN(auto fd, open_leaf_for_read(path));
    return std::make_unique<PosixFile>(std::move(fd));
  }

  OsResult<std::string> read_file(std::string_view path, std::uint64_t max_bytes) override {
    ASSIGN_OR_RETURN(auto fd, open_leaf_for_read(path));
    return read_regular(fd.get(), max_bytes);
  }

  OsResult<std::unique_ptr<File>> open_write(std::string_view path,
                                             ExistingContent existing) override {
    ASSIGN_OR_RETURN(auto at, parent_of(path, Walk::kOpen));
    ASSIGN_OR_RETURN(auto fd, open_for_write(at.dir, at.leaf.c_str(),
                                             existing == ExistingContent::kTruncate ? O_TRUNC : 0));
    return std::make_unique<PosixFile>(std::move(fd));
  }

  OsResult<void> create_dirs(std::string_view path) override {
    ASSIGN_OR_RETURN(auto parts, split_relative(path));
    RETURN_IF_ERROR(folder(parts, parts.size(), Walk::kCreate));
    return {};
  }

  OsResult<void> remove_file(std::string_view path) override {
    ASSIGN_OR_RETURN(auto at, parent_of(path, Walk::kOpen));
    forget(at.parts);
    if (::unlinkat(at.dir, at.leaf.c_str(), 0) != 0) return last_error();
    return {};
  }

  OsResult<void> remove_tree(std::string_view path) override {
    auto at = parent_of(path, Walk::kOpen);
    if (!at) {
      // A path whose folders are missing (or are no folders of this tree) holds nothing
      // to remove here.
      const OsError& error = at.error();
      if (error.is(OsErrorKind::kNotFound) || error.is(OsErrorKind::kSymbolicLink) ||
          error.is(OsErrorKind::kNotADirectory)) {
        return {};
      }
      return std::unexpected(error);
    }
    const Fd dir(::dup(at->dir));
    if (!dir.valid()) return last_error();
    forget(at->parts);
    return remove_entry(dir.get(), at->leaf.c_str());
  }

  OsResult<void> rename(std::string_view from, std::string_view to) override {
    // Both folders stay open for the whole call: the cache keeps what this call walked, and
    // what was renamed is forgotten only once the rename no longer needs either folder.
    const CallScope call(*this);
    ASSIGN_OR_RETURN(auto source, parent_of(from, Walk::kOpen));
    ASSIGN_OR_RETURN(auto target, parent_of(to, Walk::kOpen));
    const int renamed =
        ::renameat(source.dir, source.leaf.c_str(), target.dir, target.leaf.c_str());
    const int error = errno;
    forget(source.parts);
    forget(target.parts);
    if (renamed != 0) return std::unexpected(os_error_from_errno(error));
    return {};
  }

  OsResult<void> hard_link(std::string_view target, std::string_view link) override {
    // Both folders stay open for the whole call: the cache keeps what this call walked.
    const CallScope call(*this);
    ASSIGN_OR_RETURN(auto source, parent_of(target, Walk::kOpen));
    // linkat without AT_SYMLINK_FOLLOW would link a link itself: the new name would then
    // lead wherever that link leads.
    struct stat st;
    if (::fstatat(source.dir, source.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return last_error();
    }
    if (S_ISLNK(st.st_mode)) return link_refused();
    if (!S_ISREG(st.st_mode)) return not_regular();
    ASSIGN_OR_RETURN(auto at, parent_of(link, Walk::kOpen));
    if (::linkat(source.dir, source.leaf.c_str(), at.dir, at.leaf.c_str(), 0) != 0) {
      return last_error();
    }
    return {};
  }

  OsResult<void> copy_file(std::string_view from, std::string_view to) override {
    ASSIGN_OR_RETURN(auto in, open_leaf_for_read(from));
    ASSIGN_OR_RETURN(auto at, parent_of(to, Walk::kOpen));
    ASSIGN_OR_RETURN(auto out, open_for_write(at.dir, at.leaf.c_str(), O_TRUNC));
    if (auto copied = copy_content(in.get(), out.get()); !copied) return copied;
    return out.close();
  }

 private:
  enum class Walk { kOpen, kCreate };

  // Enough for a walk that goes back and forth between a release folder and the store;
  // few enough to leave the process plenty of descriptors.
  static constexpr std::size_t kCachedFolders = 16;

  struct OpenFolder {
    std::string path;
    Fd fd;
    std::uint64_t used = 0;
  };

  struct Leaf {
    std::vector<std::string> parts;
    int dir = -1;  // the parent folder, valid until the next walk
    std::string leaf;
  };

  // The parent folder of `path` and its last component; `path` must not be "".
  OsResult<Leaf> parent_of(std::string_view path, Walk walk) {
    ASSIGN_OR_RETURN(auto parts, split_relative(path));
    if (parts.empty()) return std::unexpected(os_error_from_errno(EINVAL));
    ASSIGN_OR_RETURN(auto dir, folder(parts, parts.size() - 1, walk));
    Leaf leaf{std::move(parts), dir, {}};
    leaf.leaf = leaf.parts.back();
    return leaf;
  }

  OsResult<Fd> open_leaf_for_read(std::string_view path) {
    ASSIGN_OR_RETURN(auto at, parent_of(path, Walk::kOpen));
    return open_regular(at.dir, at.leaf.c_str(), Follow::kNo);
  }

  // The folder made of the first `count` components of `parts`, each opened from the one
  // above it without following a link (with kCreate, missing ones are made and links in
  // the way replaced). Valid until the next walk.
  OsResult<int> folder(const std::vector<std::string>& parts, std::size_t count, Walk walk) {
    const CallScope walking(*this);
    int dir = root_fd_.get();
    std::size_t have = 0;
    for (std::size_t k = count; k > 0; --k) {
      if (OpenFolder* known = cached(join(parts, k))) {
        dir = known->fd.get();
        have = k;
        break;
      }
    }
    for (; have < count; ++have) {
      ASSIGN_OR_RETURN(auto opened, open_folder(dir, parts[have].c_str(), walk));
      dir = opened.get();
      remember(join(parts, have + 1), std::move(opened));
    }
    return dir;
  }

  static std::string join(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) out += '/';
      out += parts[i];
    }
    return out;
  }

  OpenFolder* cached(const std::string& path) {
    for (OpenFolder& known : cache_) {
      if (known.path == path) {
        known.used = ++clock_;
        return &known;
      }
    }
    return nullptr;
  }

  // Keeps `fd` open for later walks, closing the folder used longest ago when the cache is
  // full. Folders used by the call under way are never closed (the cache grows instead), so
  // a call that walks two paths keeps both, and a walk never loses its own parent.
  void remember(std::string path, Fd fd) {
    if (cache_.size() >= kCachedFolders) {
      auto oldest = std::min_element(cache_.begin(), cache_.end(),
                                     [](const auto& a, const auto& b) { return a.used < b.used; });
      if (oldest->used < call_start_) cache_.erase(oldest);
    }
    cache_.push_back({std::move(path), std::move(fd), ++clock_});
  }

  // Marks every folder walked from now on as in use until the scope ends; scopes nest.
  class CallScope {
   public:
    explicit CallScope(PosixSubtree& tree) : tree_(tree), saved_(tree.call_start_) {
      tree_.call_start_ = std::min(saved_, tree_.clock_ + 1);
    }
    ~CallScope() { tree_.call_start_ = saved_; }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

   private:
    PosixSubtree& tree_;
    std::uint64_t saved_;
  };

  static OsResult<Fd> open_folder(int parent, const char* name, Walk walk) {
    // Each round either opens the folder or removes one obstacle; a few rounds cover an
    // entry that changes meanwhile.
    for (int round = 0; round < 4; ++round) {
      Fd fd(openat_retrying(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
      if (fd.valid()) return fd;
      const int error = errno;
      if (error == ENOTDIR || error == ELOOP) {
        struct stat st;
        if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
          return std::unexpected(os_error_from_errno(error == ELOOP ? ENOTDIR : error));
        }
        if (walk == Walk::kOpen) return link_refused();
        if (::unlinkat(parent, name, 0) != 0 && errno != ENOENT) return last_error();
      } else if (error == ENOENT && walk == Walk::kCreate) {
        if (::mkdirat(parent, name, 0755) != 0 && errno != EEXIST) return last_error();
      } else {
        return std::unexpected(os_error_from_errno(error));
      }
    }
    return std::unexpected(os_error_from_errno(EAGAIN));
  }

  // Drops the open folders at `parts` and below: they are about to be removed or renamed.
  void forget(const std::vector<std::string>& parts) {
    const std::string path = join(parts, parts.size());
    std::erase_if(cache_, [&](const OpenFolder& known) {
      return known.path == path || (known.path.size() > path.size() &&
                                    known.path.starts_with(path) && known.path[path.size()] == '/');
    });
  }

  std::filesystem::path root_;
  Fd root_fd_;
  std::vector<OpenFolder> cache_;  // folders opened by earlier walks
  std::uint64_t clock_ = 0;        // counts the uses of cached folders
  // The first use made by the call under way; none outside a CallScope.
  static constexpr std::uint64_t kNoCall = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t call_start_ = kNoCall;
};

class PosixProcess final : public Process {
 public:
  explicit PosixProcess(pid_t pid) : pid_(pid) {}

  std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }

  ProcessEnd wait() override {
    int status = 0;
    pid_t rc;
    do {
      rc = ::waitpid(pid_, &status, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc != pid_) return {};
    if (WIFEXITED(status)) return {.code = WEXITSTATUS(status), .signal = std::nullopt};
    if (!WIFSIGNALED(status)) return {};
    const int number = WTERMSIG(status);
    const char* name = ::sigabbrev_np(number);
    return {.code = std::nullopt, .signal = name != nullptr ? std::string(name) : str_cat(number)};
  }

 private:
  pid_t pid_;
};

// This process's environment with `extra` laid over it.
std::vector<std::string> merged_environment(const std::vector<EnvValue>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const EnvValue& value : extra) replaced = replaced || value.name == name;
    if (!replaced) env.emplace_back(text);
  }
  for (const EnvValue& value : extra) env.push_back(str_cat(value.name, "=", value.value.view()));
  return env;
}

// A temporary file of a write, made afresh beside `stem` under a name no other write uses:
// two writers (threads of this process, or other processes on this or another machine
// sharing the folder) never write into or rename away each other's file. Nothing found at a
// name is reused, a link included.
struct TempFile {
  Fd fd;
  std::filesystem::path path;
};

OsResult<TempFile> create_temp_file(const std::filesystem::path& stem, mode_t mode) {
  static std::atomic<std::uint64_t> writes{0};
  for (int attempt = 0;; ++attempt) {
    std::uint32_t random = 0;
    // Without randomness the process id and the count still tell this machine's writes
    // apart.
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) random = 0;
    std::filesystem::path path = stem;
    path += str_cat(".", ::getpid(), "-", writes.fetch_add(1), "-", random);
    Fd fd(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
    if (fd.valid()) return TempFile{std::move(fd), std::move(path)};
    if (errno != EEXIST || attempt == 16) return last_error();
  }
}

// Only the standard streams pass to a started program: a socket, a pipe or a lock of ours
// left open in it would outlive us there, and is nothing the program should reach. The
// error number, as posix_spawn's own calls answer.
int close_other_descriptors(posix_spawn_file_actions_t& actions) {
  return posix_spawn_file_actions_addclosefrom_np(&actions, 3);
}

class PosixPlatform final : public Platform {
 public:
  OsResult<void> create_dirs(const std::filesystem::path& path) override {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected(from_error_code(ec));
    return {};
  }

  OsResult<std::unique_ptr<Subtree>> open_subtree(const std::filesystem::path& folder) override {
    Fd fd(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (!fd.valid()) return last_error();
    return std::make_unique<PosixSubtree>(folder, std::move(fd));
  }

  OsResult<std::unique_ptr<FileLock>> lock_file(const std::filesystem::path& path) override {
    ASSIGN_OR_RETURN(auto fd, open_for_write(AT_FDCWD, path.c_str(), 0));
    // flock locks belong to the open file description, so a second open of the same file
    // in this very process is refused too, as it would be from another process.
    int rc;
    do {
      rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return last_error();
    return std::make_unique<PosixFileLock>(std::move(fd));
  }

  OsResult<std::string> read_file(const std::filesystem::path& path,
                                  std::uint64_t max_bytes) override {
    ASSIGN_OR_RETURN(auto fd, open_regular(AT_FDCWD, path.c_str(), Follow::kYes));
    return read_regular(fd.get(), max_bytes);
  }

  OsResult<void> write_file(const std::filesystem::path& path, std::string_view data) override {
    ASSIGN_OR_RETURN(auto fd, open_for_write(AT_FDCWD, path.c_str(), O_TRUNC));
    if (auto written = write_all(fd.get(), data); !written) return written;
    return fd.close();
  }

  using Platform::replace_file;
  OsResult<void> replace_file(const std::filesystem::path& target,
                              const std::filesystem::path& temp_stem, std::string_view data,
                              const AtomicWrite& how) override {
    mode_t mode = how.readers == AtomicWrite::Readers::kOwnerOnly ? 0600 : 0644;
    bool keep_mode = false;
    if (struct stat st; how.readers == AtomicWrite::Readers::kAsBefore &&
                        ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      mode = st.st_mode & 07777;
      keep_mode = true;
    }
    // A kept mode is set exactly (the umask does not narrow it) once the file exists; until
    // then it is its owner's alone.
    ASSIGN_OR_RETURN(auto temp, create_temp_file(temp_stem, keep_mode ? 0600 : mode));
    auto replaced = [&]() -> OsResult<void> {
      if (keep_mode && ::fchmod(temp.fd.get(), mode) != 0) return last_error();
      return write_and_rename(target, std::move(temp.fd), temp.path, data, how);
    }();
    // A half-written temporary file (a full disk, say) would only take space.
    if (!replaced) ::unlink(temp.path.c_str());
    return replaced;
  }

  OsResult<std::filesystem::path> follow_links(const std::filesystem::path& path) override {
    std::filesystem::path at = path;
    for (int links = 0; links <= 40; ++links) {
      struct stat st;
      if (::lstat(at.c_str(), &st) != 0) {
        if (errno == ENOENT) return at;
        return last_error();
      }
      if (!S_ISLNK(st.st_mode)) return at;
      std::error_code ec;
      std::filesystem::path target = std::filesystem::read_symlink(at, ec);
      if (ec) return std::unexpected(from_error_code(ec));
      at = target.is_absolute() ? target : at.parent_path() / target;
    }
    return std::unexpected(os_error_from_errno(ELOOP, "too many symbolic links in a row"));
  }

  OsResult<void> append_file(const std::filesystem::path& path, std::string_view data) override {
    ASSIGN_OR_RETURN(auto fd, open_for_write(AT_FDCWD, path.c_str(), O_APPEND));
    if (auto written = write_all(fd.get(), data); !written) return written;
    return fd.close();
  }

  OsResult<FileInfo> stat(const std::filesystem::path& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return last_error();
    return info_of(st);
  }

  OsResult<FileId> file_id(const std::filesystem::path& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return last_error();
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }

  NameCase name_case() override { return NameCase::kExact; }

  OsResult<std::vector<DirEntry>> list_dir(const std::filesystem::path& path) override {
    Fd fd(open_retrying(path.c_str(), O_RDONLY | O_DIRECTORY));
    if (!fd.valid()) return last_error();
    return list_folder(fd.get());
  }

  OsResult<void> rename(const std::filesystem::path& from,
                        const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
  }

  OsResult<void> remove_file(const std::filesystem::path& path) override {
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
  }

  OsResult<void> remove_tree(const std::filesystem::path& path) override {
    return remove_entry(AT_FDCWD, path.c_str());
  }

  OsResult<std::unique_ptr<File>> open_read(const std::filesystem::path& path) override {
    Fd fd(open_retrying(path.c_str(), O_RDONLY));
    if (!fd.valid()) return last_error();
    return std::make_unique<PosixFile>(std::move(fd));
  }

  OsResult<std::unique_ptr<File>> open_write(const std::filesystem::path& path,
                                             ExistingContent existing) override {
    ASSIGN_OR_RETURN(auto fd, open_for_write(AT_FDCWD, path.c_str(),
                                             existing == ExistingContent::kTruncate ? O_TRUNC : 0));
    return std::make_unique<PosixFile>(std::move(fd));
  }

  OsResult<void> hard_link(const std::filesystem::path& target,
                           const std::filesystem::path& link) override {
    if (::link(target.c_str(), link.c_str()) != 0) return last_error();
    return {};
  }

  OsResult<void> copy_file(const std::filesystem::path& from,
                           const std::filesystem::path& to) override {
    ASSIGN_OR_RETURN(auto in, open_regular(AT_FDCWD, from.c_str(), Follow::kYes));
    ASSIGN_OR_RETURN(auto out, open_for_write(AT_FDCWD, to.c_str(), O_TRUNC));
    if (auto copied = copy_content(in.get(), out.get()); !copied) return copied;
    return out.close();
  }

  OsResult<void> flush(const std::filesystem::path& path) override {
    Fd fd(open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) return errno == ELOOP ? link_refused() : last_error();
    if (::fsync(fd.get()) != 0) return last_error();
    return {};
  }

  OsResult<std::uint64_t> free_space(const std::filesystem::path& path) override {
    struct statvfs st;
    if (::statvfs(path.c_str(), &st) != 0) return last_error();
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  }

  OsResult<std::unique_ptr<Process>> start_process(const ProcessSpec& spec) override {
    std::string program = spec.program.string();
    std::vector<std::string> args = spec.args;
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(program.data());
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = merged_environment(spec.extra_env);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
      return std::unexpected(os_error_from_errno(rc));
    }
    int rc = posix_spawn_file_actions_addchdir_np(&actions, spec.working_folder.c_str());
    if (rc == 0) rc = close_other_descriptors(actions);
    pid_t pid = 0;
    if (rc == 0) {
      rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    }
    posix_spawn_file_actions_destroy(&actions);
    // The copies may hold a sign-on ticket; the child has its own now.
    for (auto& entry : env) wipe(entry);
    if (rc != 0) return std::unexpected(os_error_from_errno(rc));
    return std::make_unique<PosixProcess>(pid);
  }

  OsResult<void> start_detached(const std::string& program,
                                const std::vector<std::string>& args) override {
    std::vector<std::string> argv_text;
    argv_text.reserve(args.size() + 1);
    argv_text.push_back(program);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argv_text.size() + 1);
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
      return std::unexpected(os_error_from_errno(rc));
    }
    pid_t pid = 0;
    int rc = close_other_descriptors(actions);
    if (rc == 0) {
      rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::unexpected(os_error_from_errno(rc));
    // Nobody waits for a desktop helper, but its exit must still be collected: a thread of
    // its own does that, and owns nothing else, so it may outlive everything here.
    try {
      std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
      // NOLINTNEXTLINE(bugprone-empty-catch): nothing to undo; the child started all the same.
    } catch (const std::system_error&) {
      // Without a thread the child stays a zombie until this process ends.
    }
    return {};
  }

  OsError replace_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args) override {
    std::vector<std::string> argv_text;
    argv_text.reserve(args.size() + 1);
    argv_text.push_back(program.string());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argv_text.size() + 1);
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Descriptors without close-on-exec (a library's socket, a lock) would live on in the new
    // program: a folder lock it then could not take again, a web process that never sees its
    // window go. Only the standard streams pass.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) return os_error_from_errno(errno);
    ::execv(program.c_str(), argv.data());
    return os_error_from_errno(errno);
  }

  OsResult<void> make_executable(const std::filesystem::path& path) override {
    // Through the opened file, not its name: a link put in its place cannot turn this
    // into a change of some other file's rights.
    ASSIGN_OR_RETURN(auto fd, open_regular(AT_FDCWD, path.c_str(), Follow::kNo));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return last_error();
    // Execute rights follow read rights: whoever may read the file may run it.
    const mode_t exec = ((st.st_mode & S_IRUSR) ? S_IXUSR : 0) |
                        ((st.st_mode & S_IRGRP) ? S_IXGRP : 0) |
                        ((st.st_mode & S_IROTH) ? S_IXOTH : 0);
    if ((st.st_mode & exec) == exec) return {};
    if (::fchmod(fd.get(), (st.st_mode & 07777) | exec) != 0) return last_error();
    return {};
  }

  bool is_writable_folder(const std::filesystem::path& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // The effective ids are the ones the files made there will be made with; searching the
    // folder is needed to create anything in it too.
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  }

  bool is_network_folder(const std::filesystem::path& path) override {
    // Magic numbers of the network file systems a player could mount: NFS, SMB/CIFS (three
    // generations), AFS, Coda, 9P, Ceph.
    static constexpr unsigned long kNetworkTypes[] = {
        0x6969, 0x517B, 0xFF534D42, 0xFE534D42, 0x5346414F, 0x73757245, 0x01021997, 0x00C36400};
    std::filesystem::path probe = path;
    struct statfs st;
    while (::statfs(probe.c_str(), &st) != 0) {
      if (!probe.has_relative_path()) return false;
      probe = probe.parent_path();
    }
    for (const unsigned long type : kNetworkTypes) {
      if (static_cast<unsigned long>(st.f_type) == type) return true;
    }
    return false;
  }

  std::vector<SystemPlace> system_places() override {
    static const std::string kAdmin = "the folder is a system folder (needs administrator rights)";
    static const std::string kSystem = "the folder is inside the operating system";
    return {{"/usr", kAdmin},  {"/opt", kAdmin},   {"/etc", kAdmin},   {"/bin", kAdmin},
            {"/sbin", kAdmin}, {"/lib", kAdmin},   {"/lib32", kAdmin}, {"/lib64", kAdmin},
            {"/boot", kAdmin}, {"/proc", kSystem}, {"/sys", kSystem},  {"/dev", kSystem},
            {"/run", kSystem}};
  }

  OsResult<std::filesystem::path> executable_path() override {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(from_error_code(ec));
    return path;
  }

  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }

 private:
  static OsResult<void> write_and_rename(const std::filesystem::path& target, Fd fd,
                                         const std::filesystem::path& temp, std::string_view data,
                                         const AtomicWrite& how) {
    if (auto written = write_all(fd.get(), data); !written) return written;
    if (::fsync(fd.get()) != 0) return last_error();
    if (auto closed = fd.close(); !closed) return closed;
    if (how.if_exists == AtomicWrite::IfExists::kReplace) {
      if (::rename(temp.c_str(), target.c_str()) != 0) return last_error();
    } else {
      // link() never replaces an existing file, so an existing target is kept whole.
      if (::link(temp.c_str(), target.c_str()) != 0) return last_error();
      ::unlink(temp.c_str());
    }
    // The rename itself is durable only once the folder's entry is on the disk; a failure
    // here changes nothing for the caller, whose file is already replaced.
    Fd folder(open_retrying(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                            O_RDONLY | O_DIRECTORY));
    if (folder.valid()) ::fsync(folder.get());
    return {};
  }
};

}  // namespace

Platform& Platform::native() {
  static PosixPlatform platform;
  return platform;
}

}  // namespace orv
