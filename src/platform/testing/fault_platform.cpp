/*
 * Puts a test's chosen failures in front of a real platform. Most calls first ask fault() whether
 * their operation and path are to fail; if so they return the injected error, otherwise they go on
 * to base_. Files and subtrees opened here come back wrapped, and the wrappers ask the same
 * platform again on later calls, so a rule added after opening still takes effect. The wrappers
 * hold a plain reference to the platform, which must therefore outlive them. mu_ guards the
 * settings, and is released before base_ is called, so slow disk work never holds up a thread that
 * changes the rules.
 */
#include "platform/testing/fault_platform.hpp"

#include <algorithm>
#include <cerrno>

#include "base/path_text.hpp"
#include "base/str_cat.hpp"

namespace orv::testing {

namespace {

std::unexpected<OsError> injected(int errno_value) {
  return std::unexpected(os_error_from_errno(errno_value));
}

// Rules name paths by UTF-8 text with '/' between names, which is what a path holds on Linux;
// a Windows path holds UTF-16 and may separate names with '\\' as well. One overload serves
// each system, chosen by the path's own string type.
[[maybe_unused]] std::string rule_text(const std::string& native, const std::filesystem::path&) {
  // A backslash is an ordinary character in a Linux file name, so the text must stay as it is
  // here.
  return native;
}

[[maybe_unused]] std::string rule_text(const std::wstring&, const std::filesystem::path& path) {
  // A path C:\games\state.json becomes C:/games/state.json, so a rule written as
  // "games/state.json" matches on Windows too.
  std::string text = path_text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace

// A file whose writes fail while a kWrite rule matches its path.
class FaultFile final : public File {
 public:
  FaultFile(FaultPlatform& platform, std::filesystem::path path, std::unique_ptr<File> base)
      : platform_(platform), path_(std::move(path)), base_(std::move(base)) {}
  // Reading has no operation of its own among the rules: to make a read fail, a test fails the
  // opening (kOpenRead) or the whole-file read (kReadFile).
  OsResult<std::size_t> read(char* data, std::size_t size) override {
    return base_->read(data, size);
  }
  OsResult<void> write(std::string_view data) override {
    // The rules are asked at each write, not once at opening, so a file can take some writes and
    // then fail. A refused write passes none of its data to the real file.
    if (auto e = platform_.fault(Op::kWrite, path_)) return injected(*e);
    return base_->write(data);
  }
  OsResult<std::uint64_t> size() override { return base_->size(); }
  OsResult<void> truncate(std::uint64_t length) override { return base_->truncate(length); }
  OsResult<void> seek(std::uint64_t offset) override { return base_->seek(offset); }
  OsResult<void> sync() override {
    // The rule comes before the skip, so a test that skips flushes can still make one fail.
    if (auto e = platform_.fault(Op::kFlush, path_)) return injected(*e);
    if (platform_.flushes_skipped()) return {};
    return base_->sync();
  }
  OsResult<void> close() override { return base_->close(); }

 private:
  FaultPlatform& platform_;
  std::filesystem::path path_;
  std::unique_ptr<File> base_;
};

// A Subtree whose calls fail where a rule matches the full path.
class FaultSubtree final : public Subtree {
 public:
  // Takes ownership of the real subtree. The platform is only referred to, since its rules and
  // counters must be shared by everything opened through it.
  FaultSubtree(FaultPlatform& platform, std::unique_ptr<Subtree> base)
      : platform_(platform), base_(std::move(base)) {}

  const std::filesystem::path& root() const override { return base_->root(); }
  OsResult<FileInfo> stat(std::string_view path) override {
    if (auto e = fault(Op::kStat, path)) return injected(*e);
    return base_->stat(path);
  }
  OsResult<std::vector<DirEntry>> list_dir(std::string_view path) override {
    if (auto e = fault(Op::kListDir, path)) return injected(*e);
    return base_->list_dir(path);
  }
  OsResult<std::unique_ptr<File>> open_read(std::string_view path) override {
    if (auto e = fault(Op::kOpenRead, path)) return injected(*e);
    return wrap(path, base_->open_read(path));
  }
  OsResult<std::string> read_file(std::string_view path, std::uint64_t max_bytes) override {
    if (auto e = fault(Op::kReadFile, path)) return injected(*e);
    return base_->read_file(path, max_bytes);
  }
  OsResult<std::unique_ptr<File>> open_write(std::string_view path,
                                             ExistingContent existing) override {
    if (auto e = fault(Op::kOpenWrite, path)) return injected(*e);
    return wrap(path, base_->open_write(path, existing));
  }
  OsResult<void> create_dirs(std::string_view path) override {
    if (auto e = fault(Op::kCreateDirs, path)) return injected(*e);
    return base_->create_dirs(path);
  }
  OsResult<void> remove_file(std::string_view path) override {
    if (auto e = fault(Op::kRemoveFile, path)) return injected(*e);
    return base_->remove_file(path);
  }
  OsResult<void> remove_tree(std::string_view path) override {
    if (auto e = fault(Op::kRemoveTree, path)) return injected(*e);
    return base_->remove_tree(path);
  }
  OsResult<void> rename(std::string_view from, std::string_view to) override {
    // Both ends are asked about, as in FaultPlatform::rename, so a rule on either the old or the
    // new name refuses the call before anything moves.
    if (auto e = fault(Op::kRename, from)) return injected(*e);
    if (auto e = fault(Op::kRename, to)) return injected(*e);
    return base_->rename(from, to);
  }
  OsResult<void> hard_link(std::string_view target, std::string_view link) override {
    // Only the new link's path is matched; a rule that names the existing target does not stop the
    // call. copy_file likewise matches only its destination.
    if (auto e = fault(Op::kHardLink, link)) return injected(*e);
    return base_->hard_link(target, link);
  }
  OsResult<void> copy_file(std::string_view from, std::string_view to) override {
    if (auto e = fault(Op::kCopyFile, to)) return injected(*e);
    return base_->copy_file(from, to);
  }

 private:
  std::filesystem::path full(std::string_view path) const {
    // An empty path means the subtree's own folder. Joining it would add a trailing separator,
    // "/g/" instead of "/g", and a rule ending in "g" would no longer match.
    return path.empty() ? base_->root() : base_->root() / path;
  }
  std::optional<int> fault(Op op, std::string_view path) { return platform_.fault(op, full(path)); }
  OsResult<std::unique_ptr<File>> wrap(std::string_view path,
                                       OsResult<std::unique_ptr<File>> file) {
    // A real failure to open passes through unchanged; only a file that did open is wrapped, under
    // its full path so that later writes meet the same rules.
    if (!file) return file;
    return std::make_unique<FaultFile>(platform_, full(path), std::move(*file));
  }

  FaultPlatform& platform_;
  std::unique_ptr<Subtree> base_;
};

OsResult<std::unique_ptr<Subtree>> FaultPlatform::open_subtree(
    const std::filesystem::path& folder) {
  // Opening the subtree asks no rule itself. Its later calls do, through the wrapper.
  auto base = base_.open_subtree(folder);
  if (!base) return std::unexpected(base.error());
  return std::make_unique<FaultSubtree>(*this, std::move(*base));
}

OsResult<std::unique_ptr<File>> FaultPlatform::open_read(const std::filesystem::path& path) {
  if (auto e = fault(Op::kOpenRead, path)) return injected(*e);
  auto file = base_.open_read(path);
  if (!file) return file;
  return std::make_unique<FaultFile>(*this, path, std::move(*file));
}

OsResult<std::unique_ptr<File>> FaultPlatform::open_write(const std::filesystem::path& path,
                                                          ExistingContent existing) {
  if (auto e = fault(Op::kOpenWrite, path)) return injected(*e);
  auto file = base_.open_write(path, existing);
  if (!file) return file;
  return std::make_unique<FaultFile>(*this, path, std::move(*file));
}

OsResult<void> FaultPlatform::hard_link(const std::filesystem::path& target,
                                        const std::filesystem::path& link) {
  if (auto e = fault(Op::kHardLink, link)) return injected(*e);
  // The rule goes first, so where both apply the test sees the rule's own errno rather than EXDEV.
  if (auto e = across_drives(target, link)) return injected(*e);
  return base_.hard_link(target, link);
}

OsResult<void> FaultPlatform::copy_file(const std::filesystem::path& from,
                                        const std::filesystem::path& to) {
  if (auto e = fault(Op::kCopyFile, to)) return injected(*e);
  return base_.copy_file(from, to);
}

void FaultPlatform::fail(Op op, std::string path_suffix, int errno_value) {
  MutexLock lock(mu_);
  // Rules are kept in the order they were added, and fault() takes the first that matches. A
  // second rule for the same operation and suffix therefore has no effect until clear() drops the
  // first.
  rules_.push_back({op, std::move(path_suffix), errno_value});
}

void FaultPlatform::separate_drive(std::filesystem::path folder) {
  MutexLock lock(mu_);
  drives_.push_back(std::move(folder));
}

void FaultPlatform::cut_after(std::size_t changes) {
  MutexLock lock(mu_);
  // Setting a cut also starts the count again from zero. cut_after(0) refuses the very next
  // change.
  cut_ = changes;
  changes_ = 0;
}

std::size_t FaultPlatform::changes_since_cut() {
  MutexLock lock(mu_);
  return changes_;
}

void FaultPlatform::skip_flushes() {
  MutexLock lock(mu_);
  skip_flushes_ = true;
}

bool FaultPlatform::flushes_skipped() {
  MutexLock lock(mu_);
  return skip_flushes_;
}

void FaultPlatform::clear() {
  MutexLock lock(mu_);
  rules_.clear();
  drives_.clear();
  // Only the cut is lifted: changes_ keeps its value, so the count can still be read afterwards.
  // The clock, executable path, name case and recorded replacements also stay as they were.
  cut_.reset();
}

void FaultPlatform::set_now(std::chrono::system_clock::time_point now) {
  MutexLock lock(mu_);
  now_ = now;
}

std::optional<int> FaultPlatform::fault(Op op, const std::filesystem::path& path) {
  const std::string text = rule_text(path.native(), path);
  // Lists the operations that do not count as changes, so a new Op counts as one unless it is
  // added here. Opening for writing and each write count separately: one opening and two writes
  // make three changes.
  const bool changes_disk = op != Op::kReadFile && op != Op::kStat && op != Op::kListDir &&
                            op != Op::kFreeSpace && op != Op::kOpenRead && op != Op::kFlush &&
                            op != Op::kStartProcess && op != Op::kWritableFolder;
  MutexLock lock(mu_);
  // The order of the tests matters: the counter moves only while a cut is set and only for a
  // change. With cut_ at 2, changes_ is 0 and 1 for the two calls that pass and 2 for the third,
  // which gets EIO. A rename asks once for each path, so it takes two from the allowance.
  if (cut_ && changes_disk && changes_++ >= *cut_) return EIO;
  for (const Rule& rule : rules_) {
    // An empty suffix matches any path, which makes the operation fail everywhere.
    if (rule.op == op && text.ends_with(rule.suffix)) return rule.errno_value;
  }
  return std::nullopt;
}

std::optional<int> FaultPlatform::across_drives(const std::filesystem::path& a,
                                                const std::filesystem::path& b) {
  auto inside = [](const std::filesystem::path& path, const std::filesystem::path& folder) {
    // Compares whole names rather than characters, so "/a/bc" is not inside "/a/b", while "/a/b"
    // itself is. A folder given with a trailing separator ends in an empty name that "/a/b/c" does
    // not have, so it must be given without one. Links are not followed.
    auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end();
  };
  MutexLock lock(mu_);
  for (const auto& drive : drives_) {
    // Exactly one of the two paths inside the folder means the call crosses drives. Both inside,
    // or both outside, is no obstacle as far as this drive goes.
    if (inside(a, drive) != inside(b, drive)) return EXDEV;
  }
  return std::nullopt;
}

OsResult<void> FaultPlatform::create_dirs(const std::filesystem::path& path) {
  if (auto e = fault(Op::kCreateDirs, path)) return injected(*e);
  return base_.create_dirs(path);
}

OsResult<std::unique_ptr<FileLock>> FaultPlatform::lock_file(const std::filesystem::path& path) {
  if (auto e = fault(Op::kLockFile, path)) return injected(*e);
  return base_.lock_file(path);
}

OsResult<std::string> FaultPlatform::read_file(const std::filesystem::path& path,
                                               std::uint64_t max_bytes) {
  if (auto e = fault(Op::kReadFile, path)) return injected(*e);
  return base_.read_file(path, max_bytes);
}

OsResult<void> FaultPlatform::write_file(const std::filesystem::path& path, std::string_view data) {
  if (auto e = fault(Op::kWriteFile, path)) return injected(*e);
  return base_.write_file(path, data);
}

OsResult<void> FaultPlatform::replace_file(const std::filesystem::path& target,
                                           const std::filesystem::path& temp_stem,
                                           std::string_view data, const AtomicWrite& how) {
  if (auto e = fault(Op::kReplaceFile, target)) {
    // Fail the way a real full disk does: the temporary file is half written, and the
    // platform removes it again.
    std::ignore = base_.write_file(temp_stem, data.substr(0, data.size() / 2));
    // For 9 bytes of data the temporary file briefly held 4. The results of both steps are dropped
    // because the caller must see the injected error, and the target is never touched.
    std::ignore = base_.remove_file(temp_stem);
    return injected(*e);
  }
  // Only a plain replacement takes the short way. A write that must treat an existing file
  // differently, or that asks for kAsBefore, needs the real platform's own handling and goes to
  // base_ below, flushes included.
  if (flushes_skipped() && how.if_exists == AtomicWrite::IfExists::kReplace &&
      how.readers != AtomicWrite::Readers::kAsBefore) {
    // The same steps without the flushes: a new temporary file of this write's own, then the
    // rename.
    std::filesystem::path temp = temp_stem;
    {
      MutexLock lock(mu_);
      // The number keeps two threads that pass the same stem apart: "state.tmp" becomes
      // "state.tmp.fault-1", then "state.tmp.fault-2". The lock covers just this step, as fault()
      // and flushes_skipped() take mu_ themselves.
      temp += str_cat(".fault-", ++temp_files_);
    }
    // Numbering starts again with each FaultPlatform, so an earlier one may have left a file of
    // this name.
    std::ignore = base_.remove_file(temp);
    if (auto written = base_.write_file(temp, data); !written) return written;
    // These steps go straight to base_, so rules for kWriteFile and kRename do not apply, and the
    // whole replacement counts as one change against a cut.
    if (auto renamed = base_.rename(temp, target); !renamed) {
      std::ignore = base_.remove_file(temp);
      return renamed;
    }
    return {};
  }
  return base_.replace_file(target, temp_stem, data, how);
}

OsResult<std::filesystem::path> FaultPlatform::follow_links(const std::filesystem::path& path) {
  // Following links and asking for a file's identity have no operations of their own; a kStat rule
  // fails them along with stat().
  if (auto e = fault(Op::kStat, path)) return injected(*e);
  return base_.follow_links(path);
}

OsResult<FileId> FaultPlatform::file_id(const std::filesystem::path& path) {
  if (auto e = fault(Op::kStat, path)) return injected(*e);
  return base_.file_id(path);
}

void FaultPlatform::set_name_case(NameCase name_case) {
  MutexLock lock(mu_);
  name_case_ = name_case;
}

NameCase FaultPlatform::name_case() {
  {
    MutexLock lock(mu_);
    // The lock ends with this block, so the real platform is asked without it. executable_path()
    // and now() work the same way.
    if (name_case_) return *name_case_;
  }
  return base_.name_case();
}

OsResult<void> FaultPlatform::append_file(const std::filesystem::path& path,
                                          std::string_view data) {
  if (auto e = fault(Op::kAppendFile, path)) return injected(*e);
  return base_.append_file(path, data);
}

OsResult<FileInfo> FaultPlatform::stat(const std::filesystem::path& path) {
  if (auto e = fault(Op::kStat, path)) return injected(*e);
  return base_.stat(path);
}

OsResult<std::vector<DirEntry>> FaultPlatform::list_dir(const std::filesystem::path& path) {
  if (auto e = fault(Op::kListDir, path)) return injected(*e);
  return base_.list_dir(path);
}

OsResult<void> FaultPlatform::rename(const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
  if (auto e = fault(Op::kRename, from)) return injected(*e);
  if (auto e = fault(Op::kRename, to)) return injected(*e);
  // Asked last, after the rules for both names, and before the real rename, which would succeed
  // because the two folders really share a disk in a test that only pretends they do not.
  if (auto e = across_drives(from, to)) return injected(*e);
  return base_.rename(from, to);
}

OsResult<void> FaultPlatform::remove_file(const std::filesystem::path& path) {
  if (auto e = fault(Op::kRemoveFile, path)) return injected(*e);
  return base_.remove_file(path);
}

OsResult<void> FaultPlatform::remove_tree(const std::filesystem::path& path) {
  if (auto e = fault(Op::kRemoveTree, path)) return injected(*e);
  return base_.remove_tree(path);
}

OsResult<void> FaultPlatform::flush(const std::filesystem::path& path) {
  if (auto e = fault(Op::kFlush, path)) return injected(*e);
  // As in FaultFile::sync, an injected flush failure wins over skipping.
  if (flushes_skipped()) return {};
  return base_.flush(path);
}

OsResult<std::uint64_t> FaultPlatform::free_space(const std::filesystem::path& path) {
  if (auto e = fault(Op::kFreeSpace, path)) return injected(*e);
  return base_.free_space(path);
}

OsResult<std::unique_ptr<Process>> FaultPlatform::start_process(const ProcessSpec& spec) {
  // The program is matched by its text as if it were a path, so a rule can name just the end of
  // it. start_detached() obeys the same kStartProcess rules.
  if (auto e = fault(Op::kStartProcess, spec.program)) return injected(*e);
  return base_.start_process(spec);
}

OsResult<void> FaultPlatform::start_detached(const std::string& program,
                                             const std::vector<std::string>& args) {
  if (auto e = fault(Op::kStartProcess, program)) return injected(*e);
  return base_.start_detached(program, args);
}

OsError FaultPlatform::replace_process(const std::filesystem::path& program,
                                       const std::vector<std::string>& args) {
  {
    MutexLock lock(mu_);
    // Recorded before the rules are asked, so replacements() also shows requests that an injected
    // error refused.
    replacements_.push_back({program, args});
  }
  if (auto e = fault(Op::kStartProcess, program)) return injected(*e).error();
  // On a real system a successful replacement does not return. Here the call must return, so it
  // reports an error even when no rule matches.
  return injected(EPERM).error();
}

std::vector<FaultPlatform::Replacement> FaultPlatform::replacements() const {
  MutexLock lock(mu_);
  return replacements_;
}

OsResult<void> FaultPlatform::make_executable(const std::filesystem::path& path) {
  if (auto e = fault(Op::kMakeExecutable, path)) return injected(*e);
  return base_.make_executable(path);
}

bool FaultPlatform::is_writable_folder(const std::filesystem::path& path) {
  // The answer is a plain bool, so the rule's errno value is not used; that a rule matched is
  // enough.
  if (fault(Op::kWritableFolder, path)) return false;
  return base_.is_writable_folder(path);
}

bool FaultPlatform::is_network_folder(const std::filesystem::path& path) {
  return base_.is_network_folder(path);
}

std::vector<SystemPlace> FaultPlatform::system_places() { return base_.system_places(); }

void FaultPlatform::set_executable_path(std::filesystem::path path) {
  MutexLock lock(mu_);
  executable_ = std::move(path);
}

OsResult<std::filesystem::path> FaultPlatform::executable_path() {
  {
    MutexLock lock(mu_);
    if (executable_) return *executable_;
  }
  return base_.executable_path();
}

std::chrono::system_clock::time_point FaultPlatform::now() {
  {
    MutexLock lock(mu_);
    // A set time stands still: each call gives the same moment until set_now() is called again.
    if (now_) return *now_;
  }
  return base_.now();
}

}  // namespace orv::testing
