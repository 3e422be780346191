// The platform on Linux: flock for folder locks, fsync + rename for atomic replacement,
// statvfs for free space.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/str_cat.hpp"
#include "platform/platform.hpp"

namespace orv {

namespace {

// Reads errno at the moment of the call, so it must directly follow the failed system call. In
// "return last_error();" the result is built before local Fd objects are destroyed, so their close
// cannot overwrite the error.
std::unexpected<OsError> last_error() { return std::unexpected(os_error_from_errno(errno)); }

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would make two owners close the same number, and the second close could hit a
  // descriptor that was opened in between.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Hands ownership to the caller: the destructor then sees -1 and leaves the descriptor open.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Closes now, reporting what close says (a late write error can surface here).
  OsResult<void> close() {
    const int fd = fd_;
    // Cleared before the call, so that the destructor does not close the number a second time even
    // when close reports an error.
    fd_ = -1;
    if (::close(fd) != 0) return last_error();
    return {};
  }

 private:
  int fd_;
};

// Adds O_CLOEXEC to each open, so a program started later does not inherit the descriptor; an
// inherited lock descriptor would keep the flock alive after this process let go of it. The mode
// matters only together with O_CREAT and is still reduced by the umask.
int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

OsResult<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // write may take only part of the data. If 4096 of 10000 bytes go out, the next round offers
    // the remaining 5904.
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
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(os_error_from_errno(EINVAL, "not a regular file"));
  }
  // Refuses by the reported size first, before memory is reserved or anything is read.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large(max_bytes);
  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    // Leaves room for one byte past the limit, which is how growth is noticed. With max_bytes 10
    // and 10 bytes read, room is 1: a read of 0 means the file fits, a read of 1 makes the size 11
    // and fails.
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

// Symbolic links show up here only when the mode comes from a call that does not follow them, such
// as lstat. Sockets, pipes and devices become kOther.
EntryType type_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::kFile;
  if (S_ISDIR(mode)) return EntryType::kDirectory;
  if (S_ISLNK(mode)) return EntryType::kSymlink;
  return EntryType::kOther;
}

// On Linux the std::filesystem calls used here report errno values, so the number can be passed on
// as one.
OsError from_error_code(const std::error_code& ec) { return os_error_from_errno(ec.value()); }

class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}

  // Returns what a single read delivers, which may be less than size; 0 for a non-zero size means
  // the end of the file. Only an interrupted call is repeated.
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
  // Changes the length but not the file position: after shortening, a caller that wants to write
  // at the new end has to seek there first.
  OsResult<void> truncate(std::uint64_t length) override {
    if (::ftruncate(fd_.get(), static_cast<off_t>(length)) != 0) return last_error();
    return {};
  }
  OsResult<void> seek(std::uint64_t offset) override {
    if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return last_error();
    return {};
  }
  OsResult<void> close() override {
    // A second close succeeds without doing anything, because Fd::close has already set the
    // descriptor to -1.
    if (!fd_.valid()) return {};
    return fd_.close();
  }

 private:
  Fd fd_;
};

// Owns the locked descriptor; the lock lasts exactly as long as this object, unless the process
// ends earlier. The lock file itself stays on the disk.
class PosixFileLock final : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}
  ~PosixFileLock() override { ::close(fd_); }  // closing the descriptor ends the flock

 private:
  int fd_;
};

// Makes every folder below `root` writable by its owner, so that a tree left read-only by
// an earlier run can be removed. Links are not followed.
void restore_write_permission(const std::filesystem::path& root) {
  // lstat, not stat: a link to a folder is then no directory here, and the recursion stops instead
  // of changing permissions outside the tree. The chmod must come before the listing, since a
  // folder without read and search rights could not be walked. Plain files are skipped because
  // deleting one needs write access to its folder, not to the file.
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  ::chmod(root.c_str(), st.st_mode | S_IRWXU);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    restore_write_permission(it->path());
  }
}

// Refers to a child by its pid. Dropping the object neither stops the child nor waits for it.
class PosixProcess final : public Process {
 public:
  explicit PosixProcess(pid_t pid) : pid_(pid) {}

  std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }

  // Blocks until the child ends and reaps it, so the exit code can be fetched once; a further call
  // finds no such child and gives nullopt. A child that exits with 3 yields 3, one killed by a
  // signal yields nullopt.
  std::optional<std::int32_t> wait() override {
    int status = 0;
    pid_t rc;
    do {
      rc = ::waitpid(pid_, &status, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc != pid_ || !WIFEXITED(status)) return std::nullopt;  // a signal leaves no code
    return WEXITSTATUS(status);
  }

 private:
  pid_t pid_;
};

// This process's environment with `extra` laid over it.
std::vector<std::string> merged_environment(const std::vector<EnvValue>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    // An entry without '=' makes find return npos, and the whole text then counts as the name.
    const std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    // Inherited entries that share a name with an extra value are dropped, so the child does not
    // see both. With LANG=C inherited and LANG=de in extra, only LANG=de remains, appended after
    // the inherited ones.
    for (const EnvValue& value : extra) replaced = replaced || value.name == name;
    if (!replaced) env.emplace_back(text);
  }
  for (const EnvValue& value : extra) env.push_back(str_cat(value.name, "=", value.value.view()));
  return env;
}

class PosixPlatform final : public Platform {
 public:
  OsResult<void> create_dirs(const std::filesystem::path& path) override {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected(from_error_code(ec));
    return {};
  }

  // Never waits: when another holder has the lock, flock fails with EWOULDBLOCK and the error goes
  // to the caller. The file is created if missing, and its content is not touched. On failure the
  // Fd closes the descriptor; on success release() passes it to the lock object.
  OsResult<std::unique_ptr<FileLock>> lock_file(const std::filesystem::path& path) override {
    Fd fd(open_retrying(path.c_str(), O_WRONLY | O_CREAT, 0644));
    if (!fd.valid()) return last_error();
    // flock locks belong to the open file description, so a second open of the same file
    // in this very process is refused too, as it would be from another process.
    int rc;
    do {
      rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return last_error();
    return std::make_unique<PosixFileLock>(fd.release());
  }

  OsResult<std::string> read_file(const std::filesystem::path& path,
                                  std::uint64_t max_bytes) override {
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer; read_regular then
    // rejects it as not a regular file. For regular files the flag makes no difference.
    Fd fd(open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK));
    if (!fd.valid()) return last_error();
    return read_regular(fd.get(), max_bytes);
  }

  // Truncates in place, so a failure midway leaves the file empty or partly written. Where the old
  // content must survive a failure, replace_file is the one to use.
  OsResult<void> write_file(const std::filesystem::path& path, std::string_view data) override {
    Fd fd(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (!fd.valid()) return last_error();
    if (auto written = write_all(fd.get(), data); !written) return written;
    return fd.close();
  }

  // Readers of target see either the old content or the whole new one, because the data is
  // completed in temp and then renamed over it. Both paths must be on the same file system, or
  // rename fails. An error at any step up to the rename leaves target as it was; temp may remain
  // behind.
  OsResult<void> replace_file(const std::filesystem::path& target,
                              const std::filesystem::path& temp, std::string_view data) override {
    Fd fd(open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (!fd.valid()) return last_error();
    if (auto written = write_all(fd.get(), data); !written) return written;
    // Must come before the rename: otherwise a crash could leave the new name on the disk pointing
    // at data that never got there.
    if (::fsync(fd.get()) != 0) return last_error();
    if (auto closed = fd.close(); !closed) return closed;
    if (::rename(temp.c_str(), target.c_str()) != 0) return last_error();
    // The rename itself is durable only once the folder's entry is on the disk; a failure
    // here changes nothing for the caller, whose file is already replaced.
    Fd folder(open_retrying(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                            O_RDONLY | O_DIRECTORY));
    if (folder.valid()) ::fsync(folder.get());
    return {};
  }

  // O_APPEND makes the kernel place each write at the current end of the file, so existing content
  // is kept even if something else has extended it meanwhile.
  OsResult<void> append_file(const std::filesystem::path& path, std::string_view data) override {
    Fd fd(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644));
    if (!fd.valid()) return last_error();
    if (auto written = write_all(fd.get(), data); !written) return written;
    return fd.close();
  }

  // Describes a link itself and not its target. The time is in nanoseconds since the epoch: 2 s
  // and 5 ns become 2,000,000,005.
  OsResult<FileInfo> stat(const std::filesystem::path& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return last_error();
    return FileInfo{
        type_of(st.st_mode), static_cast<std::uint64_t>(st.st_size),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  }

  OsResult<std::vector<DirEntry>> list_dir(const std::filesystem::path& path) override {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return last_error();
    const int dir_fd = ::dirfd(dir);
    std::vector<DirEntry> entries;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      EntryType type = EntryType::kOther;
      struct stat st;
      // Looked up relative to the open folder, so no full path has to be built, and without
      // following links, so types agree with those from stat().
      if (dir_fd >= 0 && ::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = type_of(st.st_mode);
      }
      entries.push_back({std::string(name), type});
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) return std::unexpected(os_error_from_errno(error));
    return entries;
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
    std::error_code ec;
    // A missing path is no error for remove_all, so removing a tree that is already gone succeeds.
    // The permission repair runs only after a failed first attempt, and the second attempt decides
    // the result.
    std::filesystem::remove_all(path, ec);
    if (!ec) return {};
    restore_write_permission(path);
    ec.clear();
    std::filesystem::remove_all(path, ec);
    if (ec) return std::unexpected(from_error_code(ec));
    return {};
  }

  OsResult<std::unique_ptr<File>> open_read(const std::filesystem::path& path) override {
    const int fd = open_retrying(path.c_str(), O_RDONLY);
    if (fd < 0) return last_error();
    return std::make_unique<PosixFile>(fd);
  }

  OsResult<std::unique_ptr<File>> open_write(const std::filesystem::path& path,
                                             bool truncate) override {
    // Without truncate an existing file keeps its content and writing starts at offset 0,
    // overwriting in place; to continue a file the caller seeks first.
    const int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | (truncate ? O_TRUNC : 0), 0644);
    if (fd < 0) return last_error();
    return std::make_unique<PosixFile>(fd);
  }

  // Fails if link already exists or lies on another file system than target; nothing is replaced.
  OsResult<void> hard_link(const std::filesystem::path& target,
                           const std::filesystem::path& link) override {
    if (::link(target.c_str(), link.c_str()) != 0) return last_error();
    return {};
  }

  OsResult<void> copy_file(const std::filesystem::path& from,
                           const std::filesystem::path& to) override {
    Fd in(open_retrying(from.c_str(), O_RDONLY));
    if (!in.valid()) return last_error();
    Fd out(open_retrying(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (!out.valid()) return last_error();
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      if (n == 0) break;
      if (auto written = write_all(out.get(), std::string_view(buffer, static_cast<size_t>(n)));
          !written) {
        return written;
      }
    }
    // The explicit close lets a late write error fail the copy; the destructor would swallow it.
    // Only the bytes are copied: a new file gets mode 0644 less the umask, not the permissions of
    // the source.
    return out.close();
  }

  OsResult<std::uint64_t> free_space(const std::filesystem::path& path) override {
    struct statvfs st;
    if (::statvfs(path.c_str(), &st) != 0) return last_error();
    // f_bavail counts the blocks open to unprivileged users, leaving out those reserved for root,
    // in units of f_frsize. 1000 blocks of 4096 bytes give 4,096,000.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  }

  OsResult<std::unique_ptr<Process>> start_process(const ProcessSpec& spec) override {
    std::string program = spec.program.string();
    // posix_spawn wants mutable, null-terminated char pointers, so the arguments are copied. argv
    // and envp point into these strings, which must stay unchanged until the spawn has returned.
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
    // The child changes folder before it runs the program, while this process keeps its own
    // working folder. If the action cannot be added, the spawn is skipped and rc carries the error
    // to the common cleanup below.
    int rc = posix_spawn_file_actions_addchdir_np(&actions, spec.working_folder.c_str());
    pid_t pid = 0;
    if (rc == 0) {
      rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    }
    posix_spawn_file_actions_destroy(&actions);
    // The copies may hold a sign-on ticket; the child has its own now.
    for (auto& entry : env) wipe(entry);
    // The posix_spawn functions return the error number and do not promise to set errno, hence rc
    // here and not last_error().
    if (rc != 0) return std::unexpected(os_error_from_errno(rc));
    return std::make_unique<PosixProcess>(pid);
  }

  OsResult<void> make_executable(const std::filesystem::path& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return last_error();
    // Execute rights follow read rights: whoever may read the file may run it.
    const mode_t exec = ((st.st_mode & S_IRUSR) ? S_IXUSR : 0) |
                        ((st.st_mode & S_IRGRP) ? S_IXGRP : 0) |
                        ((st.st_mode & S_IROTH) ? S_IXOTH : 0);
    // Nothing to add means no chmod, which would fail for a file owned by someone else. Mode 0640
    // gives exec 0110 and becomes 0750; 0755 already has its bits and returns here.
    if ((st.st_mode & exec) == exec) return {};
    if (::chmod(path.c_str(), (st.st_mode & 07777) | exec) != 0) return last_error();
    return {};
  }

  bool is_network_folder(const std::filesystem::path& path) override {
    // Magic numbers of the network file systems a player could mount: NFS, SMB/CIFS (three
    // generations), AFS, Coda, 9P, Ceph.
    static constexpr unsigned long kNetworkTypes[] = {
        0x6969, 0x517B, 0xFF534D42, 0xFE534D42, 0x5346414F, 0x73757245, 0x01021997, 0x00C36400};
    std::filesystem::path probe = path;
    struct statfs st;
    // The folder may not exist yet, so the check climbs to the nearest ancestor statfs can answer
    // for: /mnt/share/new falls back to /mnt/share. When nothing relative is left to strip, the
    // answer is false.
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

  // Asks the kernel through /proc, so the result depends neither on argv[0] nor on the working
  // folder.
  OsResult<std::filesystem::path> executable_path() override {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(from_error_code(ec));
    return path;
  }

  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
};

}  // namespace

// Built on first use, with initialisation that is thread-safe by the language, and shared by all
// callers. PosixPlatform has no fields, so there is no state to guard between calls.
Platform& Platform::native() {
  static PosixPlatform platform;
  return platform;
}

}  // namespace orv
