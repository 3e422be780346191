/*
 * Gives tests the Linux side of processes, file modes, mounts and shell commands. Helpers that
 * change something lasting hand back an object whose destructor undoes it: descriptors are closed,
 * the child is killed, the disk is unmounted, the mask is restored. Those that can fail for lack
 * of rights or resources return the system's reason as text, and the program runners turn a wait
 * status into an exit code.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/str_cat.hpp"
#include "platform/testing/system.hpp"

namespace orv::testing {

namespace {

class PosixInheritableFiles : public InheritableFiles {
 public:
  PosixInheritableFiles(int read_end, int write_end, int file)
      : read_end_(read_end), write_end_(write_end), file_(file) {}
  ~PosixInheritableFiles() override {
    ::close(read_end_);
    ::close(write_end_);
    ::close(file_);
  }

 private:
  const int read_end_;
  const int write_end_;
  const int file_;
};

// Owns the child process. The waitpid() after the kill reaps it, so no zombie is left and the
// process is gone once the destructor returns.
class PosixForkedChild : public ForkedChild {
 public:
  PosixForkedChild(pid_t pid, char reply) : pid_(pid), reply_(reply) {}
  // Killed, the child has no chance to undo what it did.
  ~PosixForkedChild() override {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  char reply() const override { return reply_; }

 private:
  const pid_t pid_;
  const char reply_;
};

class Tmpfs : public SmallDisk {
 public:
  explicit Tmpfs(std::filesystem::path folder) : folder_(std::move(folder)) {}
  // A detached unmount succeeds even while files on the disk are open; the file system itself goes
  // away when the last of them is closed.
  ~Tmpfs() override { ::umount2(folder_.c_str(), MNT_DETACH); }

 private:
  const std::filesystem::path folder_;
};

// Within single quotes the shell takes every character as it is; a single quote itself
// closes them, follows as \', and opens them again.
std::string shell_quoted(const std::string& arg) {
  std::string out = "'";
  // For example, it's becomes 'it'\''s', which the shell joins back into one word.
  for (const char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::uint32_t this_process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool runs_under_wine() { return false; }

std::uint64_t hard_link_count(const std::filesystem::path& path) {
  return std::filesystem::hard_link_count(path);
}

std::filesystem::file_time_type write_time(const std::filesystem::path& path) {
  return std::filesystem::last_write_time(path);
}

void set_write_time(const std::filesystem::path& path, std::filesystem::file_time_type time) {
  std::filesystem::last_write_time(path, time);
}

// Latin-1 for "café".
std::filesystem::path name_that_is_not_text() { return "caf\xE9"; }

// umask() returns the mask it replaces, which is kept for the destructor. The mask belongs to the
// whole process, so nested scopes must end in reverse order.
FileModeMask::FileModeMask(unsigned mask) : saved_(::umask(static_cast<mode_t>(mask))) {}

FileModeMask::~FileModeMask() { ::umask(static_cast<mode_t>(saved_)); }

bool make_fifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

bool make_file_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code error;
  std::filesystem::create_symlink(target, link, error);
  return !error;
}

bool running_as_superuser() { return ::geteuid() == 0; }

std::expected<std::unique_ptr<InheritableFiles>, std::string> open_inheritable_files() {
  int pipe_fds[2];
  // Plain pipe() and an open() without O_CLOEXEC leave the descriptors inheritable, which is the
  // point here.
  if (::pipe(pipe_fds) != 0) return std::unexpected(str_cat("pipe: ", std::strerror(errno)));
  const int file = ::open("/dev/null", O_RDONLY);
  if (file < 0) {
    // Saved because the two closes may change errno before the message is built.
    const int error = errno;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return std::unexpected(str_cat("/dev/null: ", std::strerror(error)));
  }
  return std::make_unique<PosixInheritableFiles>(pipe_fds[0], pipe_fds[1], file);
}

// The pipe carries one byte from child to parent, so when this returns successfully `body` has
// already finished in the child. What `body` does to memory stays in the child's copy; the parent
// sees the byte and outside effects such as files or locks.
std::expected<std::unique_ptr<ForkedChild>, std::string> fork_child(
    const std::function<char()>& body) {
  int ready[2];
  if (::pipe(ready) != 0) return std::unexpected(str_cat("pipe: ", std::strerror(errno)));
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(ready[0]);
    ::close(ready[1]);
    return std::unexpected(str_cat("fork: ", std::strerror(error)));
  }
  if (child == 0) {
    const char byte = body();
    // _exit() skips exit handlers and the flushing of stdio buffers copied from the parent, whose
    // output would otherwise appear twice.
    if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
    ::pause();  // until killed
    ::_exit(0);
  }
  char byte = 0;
  const bool reported = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  ::close(ready[1]);
  // Made before the report is checked, so that the error return below also kills and reaps the
  // child.
  auto forked = std::make_unique<PosixForkedChild>(child, byte);
  if (!reported) return std::unexpected("the child ended before it reported");
  return forked;
}

std::expected<std::unique_ptr<SmallDisk>, std::string> mount_small_disk(
    const std::filesystem::path& folder, std::uint64_t bytes) {
  // The size goes in as a mount option, such as size=65536; tmpfs rounds it up to whole pages.
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, str_cat("size=", bytes).c_str()) != 0) {
    return std::unexpected(str_cat("cannot mount a tmpfs here (", std::strerror(errno),
                                   "); the full-disk test needs CAP_SYS_ADMIN"));
  }
  return std::make_unique<Tmpfs>(folder);
}

ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // popen() takes one shell command line, so the program and every argument are quoted; the
  // redirection is added outside the quotes for the shell to act on.
  std::string command = shell_quoted(program.string());
  for (const std::string& arg : args) command += " " + shell_quoted(arg);
  command += " 2>/dev/null";
  ProgramRun result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  // Output has been read to its end by now, so the program cannot be stuck on a full pipe while
  // pclose() waits for it.
  const int status = ::pclose(pipe);
  result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

int run_shell(const std::string& command) {
  const int status = std::system(command.c_str());
  // The status packs exit code and signal together: an exit with 3 yields 3, while a shell killed
  // by a signal, or a failed system() call, yields -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool is_executable_file(const std::filesystem::path& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace orv::testing
