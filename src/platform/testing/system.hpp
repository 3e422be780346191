// What some tests need of the system beyond the platform interface, on Linux and on Windows
// (system_posix.cpp, system_windows.cpp). A helper for something Windows lacks says so there;
// the tests that need it are skipped on Windows (skip.hpp).
//
// Thread contract: plain functions and scoped objects for the test's own thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orv::testing {

std::uint32_t this_process_id();

// Whether this is a Windows program that Wine runs.
bool runs_under_wine();

// The number of names a file has. The C++ library's answer on Windows is always 1.
std::uint64_t hard_link_count(const std::filesystem::path& path);

// A file's last write time as the system keeps it, read and set. GCC's std::filesystem on
// Windows keeps whole seconds only, so a time it writes back is not the one the file had.
std::filesystem::file_time_type write_time(const std::filesystem::path& path);
void set_write_time(const std::filesystem::path& path, std::filesystem::file_time_type time);

// A file name that no text can spell: bytes that are not UTF-8 on Linux, a lone surrogate
// on Windows.
std::filesystem::path name_that_is_not_text();

// The file-mode creation mask (umask) for a scope, so that the modes a test expects do not
// depend on the runner's. Windows has no such mask; there it does nothing.
class FileModeMask {
 public:
  explicit FileModeMask(unsigned mask);
  ~FileModeMask();
  FileModeMask(const FileModeMask&) = delete;
  FileModeMask& operator=(const FileModeMask&) = delete;

 private:
  unsigned saved_;
};

// A FIFO (a named pipe in the file system) at `path`; false when none could be made, as on
// Windows, which has none.
bool make_fifo(const std::filesystem::path& path);

// A symbolic link at `link` to the file `target`; false when none could be made, as on
// Windows, where GCC's library makes none.
bool make_file_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

// Whether this process is the superuser, whom file modes do not stop (root on Linux; never
// on Windows, where file modes do not decide access).
bool running_as_superuser();

// Files this process holds open in a way that processes it starts could inherit (a pipe's
// two ends and a file, not marked close-on-exec or non-inheritable), closed when dropped.
class InheritableFiles {
 public:
  virtual ~InheritableFiles() = default;
};

std::expected<std::unique_ptr<InheritableFiles>, std::string> open_inheritable_files();

// Another process, a copy of this one made by fork(), that has run a function, reported the
// byte it returned, and waits until it is killed, which dropping the object does.
class ForkedChild {
 public:
  virtual ~ForkedChild() = default;
  virtual char reply() const = 0;
};

// Windows cannot copy a running process, so there the answer is the reason why there is none.
std::expected<std::unique_ptr<ForkedChild>, std::string> fork_child(
    const std::function<char()>& body);

// A small file system mounted at `folder` that holds about `bytes`, unmounted when dropped:
// a disk that fills up. Mounting a tmpfs needs CAP_SYS_ADMIN; the error says why there is none.
class SmallDisk {
 public:
  virtual ~SmallDisk() = default;
};

std::expected<std::unique_ptr<SmallDisk>, std::string> mount_small_disk(
    const std::filesystem::path& folder, std::uint64_t bytes);

struct ProgramRun {
  int exit = -1;  // -1: it did not start or did not exit
  std::string out;
};

// Runs `program` with `args`, which reach it verbatim, drops what it writes to its error
// output and collects what it writes to its output.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args);

// The exit code of `command` run by the system's shell (sh, cmd.exe), or -1 when it did not
// exit.
int run_shell(const std::string& command);

bool is_executable_file(const std::filesystem::path& path);

}  // namespace orv::testing
