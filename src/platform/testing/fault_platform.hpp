// A Platform for tests that passes every call to a real one, except those a test told it
// to fail: a full disk while writing state, a refused rename, a folder that cannot be
// created. Running as root, a test could not get these from the real file system.
// It can also stand in for the clock. Calls through a Subtree it opened meet the same rules,
// matched against the full path (the subtree's folder joined with the relative path).
//
// Thread contract: any thread; rules may change while other threads use it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/thread_annotations.hpp"
#include "platform/platform.hpp"

namespace orv::testing {

enum class Op {
  kCreateDirs,
  kLockFile,
  kReadFile,
  kWriteFile,
  kReplaceFile,
  kAppendFile,
  kStat,
  kListDir,
  kRename,
  kRemoveFile,
  kRemoveTree,
  kFreeSpace,
  kStartProcess,
  kMakeExecutable,
  kOpenRead,
  kOpenWrite,
  kWrite,  // a write to a File opened through this platform
  kHardLink,
  kCopyFile,
  kFlush,
  kWritableFolder,  // is_writable_folder answers false where a rule matches
};

class FaultPlatform final : public Platform {
 public:
  explicit FaultPlatform(Platform& base = Platform::native()) : base_(base) {}

  // From now on, `op` on any path whose text ends with `path_suffix` fails with
  // `errno_value` (for a rename, either path matching counts).
  void fail(Op op, std::string path_suffix, int errno_value) EXCLUDES(mu_);
  // From now on, hard links and renames between a path inside `folder` and one outside it
  // fail with EXDEV, as they do between two drives.
  void separate_drive(std::filesystem::path folder) EXCLUDES(mu_);
  // Lets `changes` more calls that change the disk (creating, writing, renaming, linking,
  // removing) through, then fails every later one with EIO: the disk stays as a process
  // killed at that point left it. Returns how many changes were let through since.
  void cut_after(std::size_t changes) EXCLUDES(mu_);
  std::size_t changes_since_cut() EXCLUDES(mu_);
  // From now on flushes count as done without waiting for the disk: what is written is the
  // same, only not forced onto the disk. For tests that run a whole sequence many times, where
  // a disk's flushes (milliseconds each) would make them slow. `clear` keeps this setting.
  void skip_flushes() EXCLUDES(mu_);
  void clear() EXCLUDES(mu_);
  void set_now(std::chrono::system_clock::time_point now) EXCLUDES(mu_);
  // From now on the running program's file is `path`, so its folder (where the launcher
  // keeps "game.location") is a test's own.
  void set_executable_path(std::filesystem::path path) EXCLUDES(mu_);
  // From now on file names compare as `name_case` says, so that a test can see what the
  // launcher makes of a system that ignores letter case.
  void set_name_case(NameCase name_case) EXCLUDES(mu_);

  OsResult<void> create_dirs(const std::filesystem::path& path) override;
  OsResult<std::unique_ptr<Subtree>> open_subtree(const std::filesystem::path& folder) override;
  OsResult<std::unique_ptr<FileLock>> lock_file(const std::filesystem::path& path) override;
  OsResult<std::string> read_file(const std::filesystem::path& path,
                                  std::uint64_t max_bytes) override;
  OsResult<void> write_file(const std::filesystem::path& path, std::string_view data) override;
  using Platform::replace_file;
  OsResult<void> replace_file(const std::filesystem::path& target,
                              const std::filesystem::path& temp_stem, std::string_view data,
                              const AtomicWrite& how) override;
  OsResult<std::filesystem::path> follow_links(const std::filesystem::path& path) override;
  OsResult<FileId> file_id(const std::filesystem::path& path) override;
  NameCase name_case() override EXCLUDES(mu_);
  OsResult<void> append_file(const std::filesystem::path& path, std::string_view data) override;
  OsResult<FileInfo> stat(const std::filesystem::path& path) override;
  OsResult<std::vector<DirEntry>> list_dir(const std::filesystem::path& path) override;
  OsResult<void> rename(const std::filesystem::path& from,
                        const std::filesystem::path& to) override;
  OsResult<void> remove_file(const std::filesystem::path& path) override;
  OsResult<void> remove_tree(const std::filesystem::path& path) override;
  OsResult<std::unique_ptr<File>> open_read(const std::filesystem::path& path) override;
  OsResult<std::unique_ptr<File>> open_write(const std::filesystem::path& path,
                                             ExistingContent existing) override;
  OsResult<void> hard_link(const std::filesystem::path& target,
                           const std::filesystem::path& link) override;
  OsResult<void> copy_file(const std::filesystem::path& from,
                           const std::filesystem::path& to) override;
  OsResult<void> flush(const std::filesystem::path& path) override;
  OsResult<std::uint64_t> free_space(const std::filesystem::path& path) override;
  OsResult<std::unique_ptr<Process>> start_process(const ProcessSpec& spec) override;
  OsResult<void> start_detached(const std::string& program,
                                const std::vector<std::string>& args) override;
  // Never replaces the test's process: records the request and fails with EPERM (or the
  // injected error for kStartProcess).
  OsError replace_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args) override EXCLUDES(mu_);
  struct Replacement {
    std::filesystem::path program;
    std::vector<std::string> args;
  };
  std::vector<Replacement> replacements() const EXCLUDES(mu_);
  OsResult<void> make_executable(const std::filesystem::path& path) override;
  bool is_writable_folder(const std::filesystem::path& path) override;
  bool is_network_folder(const std::filesystem::path& path) override;
  std::vector<SystemPlace> system_places() override;
  OsResult<std::filesystem::path> executable_path() override EXCLUDES(mu_);
  std::chrono::system_clock::time_point now() override EXCLUDES(mu_);

 private:
  friend class FaultFile;
  friend class FaultSubtree;
  struct Rule {
    Op op;
    std::string suffix;
    int errno_value;
  };

  // The errno to fail with, if a rule matches (or the disk was cut off).
  std::optional<int> fault(Op op, const std::filesystem::path& path) EXCLUDES(mu_);
  // EXDEV when `a` and `b` lie on two sides of a separate drive.
  std::optional<int> across_drives(const std::filesystem::path& a, const std::filesystem::path& b)
      EXCLUDES(mu_);
  bool flushes_skipped() EXCLUDES(mu_);

  Platform& base_;
  mutable Mutex mu_;
  std::vector<Rule> rules_ GUARDED_BY(mu_);
  std::optional<std::chrono::system_clock::time_point> now_ GUARDED_BY(mu_);
  std::optional<std::filesystem::path> executable_ GUARDED_BY(mu_);
  std::optional<NameCase> name_case_ GUARDED_BY(mu_);
  std::size_t temp_files_ GUARDED_BY(mu_) = 0;  // names the temporary files of skipped flushes
  std::vector<std::filesystem::path> drives_ GUARDED_BY(mu_);
  std::optional<std::size_t> cut_ GUARDED_BY(mu_);
  std::size_t changes_ GUARDED_BY(mu_) = 0;
  bool skip_flushes_ GUARDED_BY(mu_) = false;
  std::vector<Replacement> replacements_ GUARDED_BY(mu_);
};

}  // namespace orv::testing
