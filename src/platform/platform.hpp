// The launcher's one door to the operating system: files, atomic replacement, folder
// locks, free space, access rights and the clock. Everything above it is portable; each system has
// one implementation (platform_posix.cpp now, a Windows one later), and tests wrap it to inject
// faults that a real file system cannot be made to produce on demand.
//
// Symbolic links: nothing here writes through one. A write, lock or copy aimed at a link
// replaces the link, never its target. Reads by full path follow links (a settings file may
// well be one), and so does follow_links for a caller that means to write where a link
// leads; what lies inside a game folder is reached through a Subtree, which follows none at
// all.
//
// Thread contract: every method may be called from any thread at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/os_error.hpp"
#include "base/secret_text.hpp"

namespace orv {

template <class T>
using OsResult = std::expected<T, OsError>;

enum class EntryType { kFile, kDirectory, kSymlink, kOther };

// What opening a file for writing does with the content it already has.
enum class ExistingContent { kKeep, kTruncate };

struct DirEntry {
  std::string name;
  EntryType type = EntryType::kOther;  // as the entry itself is, links not followed
};

// Which file or folder a path leads to, as the system tells them apart: two paths with the
// same FileId name one entry, however they are spelt or whichever links they pass.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t number = 0;  // the entry's number on its device (an inode on Linux)
  bool operator==(const FileId&) const = default;
};

// How the system's file names compare: exactly (Linux: "Game" and "game" are two folders) or
// without regard to letter case (Windows).
enum class NameCase { kExact, kIgnored };

struct FileInfo {
  EntryType type = EntryType::kOther;  // links not followed
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // last write, nanoseconds since 1970-01-01 UTC
};

// An open file: a partial download being appended to, or a file being read through.
// Closing (or destroying) it releases the descriptor; a late write error surfaces in close.
// One thread at a time uses a File.
class File {
 public:
  virtual ~File() = default;
  // Reads up to `size` bytes at the current position; 0 at the end.
  virtual OsResult<std::size_t> read(char* data, std::size_t size) = 0;
  // Writes all of `data` at the current position.
  virtual OsResult<void> write(std::string_view data) = 0;
  virtual OsResult<std::uint64_t> size() = 0;
  // Sets the length, keeping the position.
  virtual OsResult<void> truncate(std::uint64_t length) = 0;
  virtual OsResult<void> seek(std::uint64_t offset) = 0;
  // Flushes what was written to the disk.
  virtual OsResult<void> sync() = 0;
  virtual OsResult<void> close() = 0;
};

// A folder and everything below it, reached without following symbolic links. The folder
// itself is opened as the system finds it (the player may keep the game behind a link);
// below it, every folder on a path is opened from the one above it without following a
// link, so nothing done through a Subtree reads, writes or deletes outside it, whatever
// links appear inside: a link on the way fails with kSymbolicLink, and a link where a file
// or a folder is to be created is replaced, never followed.
//
// Paths are relative and "/"-separated, without empty, "." or ".." components (manifest
// paths are); "" is the folder itself. Anything else fails with EINVAL.
//
// One thread at a time uses a Subtree. It keeps the folders it walked through lately open,
// so that going through many files in few folders opens each folder about once.
class Subtree {
 public:
  virtual ~Subtree() = default;

  // The folder as it was given to Platform::open_subtree.
  virtual const std::filesystem::path& root() const = 0;

  // What is at `path`; a link there is reported as kSymlink.
  virtual OsResult<FileInfo> stat(std::string_view path) = 0;

  virtual OsResult<std::vector<DirEntry>> list_dir(std::string_view path) = 0;

  // Opens a regular file for reading from its start; anything else fails.
  virtual OsResult<std::unique_ptr<File>> open_read(std::string_view path) = 0;

  // As Platform::read_file.
  virtual OsResult<std::string> read_file(std::string_view path, std::uint64_t max_bytes) = 0;

  // Opens `path` for writing, creating it when missing; its content is kept or emptied as
  // `existing` says. Anything at `path` that is neither a regular file nor a folder (a link,
  // a FIFO) is replaced by a new file.
  virtual OsResult<std::unique_ptr<File>> open_write(std::string_view path,
                                                     ExistingContent existing) = 0;

  // Creates every missing folder of `path`; a link where a folder belongs is replaced by one.
  virtual OsResult<void> create_dirs(std::string_view path) = 0;

  // Removes a file or a link (never what the link points to).
  virtual OsResult<void> remove_file(std::string_view path) = 0;

  // Removes a folder with everything in it, or a file or a link. A missing path is success,
  // and so is one whose folders on the way are links or files: nothing of the tree is there.
  // Folders left without write permission by an earlier run are made writable first.
  virtual OsResult<void> remove_tree(std::string_view path) = 0;

  // Renames, replacing an existing file at `to`.
  virtual OsResult<void> rename(std::string_view from, std::string_view to) = 0;

  // Makes `link` a hard link to the regular file `target`.
  virtual OsResult<void> hard_link(std::string_view target, std::string_view link) = 0;

  // Copies the content of the regular file `from` to `to`, replacing `to`.
  virtual OsResult<void> copy_file(std::string_view from, std::string_view to) = 0;
};

// An exclusive lock on a file, held until the object is destroyed (or the process ends).
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// How a process ended: its exit code, or the signal that ended it (its short name, "SEGV"),
// or neither when its end could not be read.
struct ProcessEnd {
  std::optional<std::int32_t> code;
  std::optional<std::string> signal;
  bool operator==(const ProcessEnd&) const = default;
};

// A started process, owned by whoever waits for it.
class Process {
 public:
  virtual ~Process() = default;
  virtual std::uint32_t pid() const = 0;
  // Blocks until the process ends. Call once.
  virtual ProcessEnd wait() = 0;
};

// One variable for a started process's environment. Its value may be a secret (a sign-on
// ticket), so it is wiped when dropped.
struct EnvValue {
  std::string name;
  SecretText value;
};

struct ProcessSpec {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program itself
  std::filesystem::path working_folder;
  // Added to this process's own environment, replacing values of the same name.
  std::vector<EnvValue> extra_env;
};

// How an atomic write treats the new file and a file already at its target.
struct AtomicWrite {
  // kAsBefore gives the new file the access rights of the file it replaces (a settings file
  // the player made private stays private), and everyone's read access when there is none.
  enum class Readers { kEveryone, kOwnerOnly, kAsBefore };
  enum class IfExists { kReplace, kFail };
  // A private key is for its owner's eyes only, from the moment the file exists.
  Readers readers = Readers::kEveryone;
  // With kFail an existing target stays as it is and the write fails with kAlreadyExists.
  IfExists if_exists = IfExists::kReplace;
};

// A folder of the operating system where a game folder must not live, with the reason
// shown to the player.
struct SystemPlace {
  std::filesystem::path folder;
  std::string warning;
};

// The desktop's opener for web addresses and folders, which shows its one argument the way
// the player's desktop does: "xdg-open" on Linux, "explorer.exe" on Windows.
extern const std::string_view kDesktopOpener;

// This program's arguments as UTF-8 text, its own name first. On Windows `argv` is in the
// narrow code page, which cannot spell every folder name, so the wide command line is read
// instead.
std::vector<std::string> program_arguments(int argc, char** argv);

class Platform {
 public:
  virtual ~Platform() = default;

  // The implementation for this system.
  static Platform& native();

  // Creates a folder with all missing parents; an existing folder is success.
  virtual OsResult<void> create_dirs(const std::filesystem::path& path) = 0;

  // Opens `folder` (following links to it, as the system does) as the root of a Subtree.
  virtual OsResult<std::unique_ptr<Subtree>> open_subtree(const std::filesystem::path& folder) = 0;

  // Opens (creating, never truncating) `path` and locks it exclusively without waiting.
  // A lock held by anyone else, this process included, fails with kWouldBlock.
  virtual OsResult<std::unique_ptr<FileLock>> lock_file(const std::filesystem::path& path) = 0;

  // As lock_file, but a lock held by someone else is tried again until it is free or
  // `patience` has passed (then kWouldBlock). For locks held only for a moment, such as one
  // around a read and rewrite of a small file.
  OsResult<std::unique_ptr<FileLock>> lock_file_waiting(const std::filesystem::path& path,
                                                        std::chrono::milliseconds patience);

  // The whole content of a regular file of at most `max_bytes` bytes. Anything else (a
  // folder, a FIFO, a device such as /dev/zero) and anything larger fails without reading
  // more than `max_bytes` + 1 bytes; the open does not block, so a FIFO without a writer
  // cannot hang it.
  virtual OsResult<std::string> read_file(const std::filesystem::path& path,
                                          std::uint64_t max_bytes) = 0;

  // Creates or truncates `path` and writes `data`; no flush to the disk.
  virtual OsResult<void> write_file(const std::filesystem::path& path, std::string_view data) = 0;

  // The one atomic writer (state, manifests, game.location, settings, the publisher's
  // files): writes `data` to a new temporary file, flushes it to the disk, puts it in place
  // of `target` and flushes the folder's entry. The temporary file's name is `temp_stem`
  // followed by a suffix no other write uses, in the stem's folder (which must lie on the
  // target's drive), so that writers in several threads or processes never meet in one
  // temporary file; it is created afresh (never a file or link found there), with the access
  // `how` asks for. On any failure `target` keeps its previous content and the temporary
  // file is removed. A link at `target` is replaced (see follow_links).
  virtual OsResult<void> replace_file(const std::filesystem::path& target,
                                      const std::filesystem::path& temp_stem, std::string_view data,
                                      const AtomicWrite& how) = 0;
  OsResult<void> replace_file(const std::filesystem::path& target,
                              const std::filesystem::path& temp_stem, std::string_view data) {
    return replace_file(target, temp_stem, data, AtomicWrite{});
  }

  // Where `path` leads once the symbolic links at its end are followed (a chain of them, a
  // relative one read from its link's folder): `path` itself when it is no link or is not
  // there, and the path a dangling link names. More than 40 links in a row fail with
  // kSymbolicLink, as a loop does.
  virtual OsResult<std::filesystem::path> follow_links(const std::filesystem::path& path) = 0;

  // Appends `data` to `path`, creating it if needed.
  virtual OsResult<void> append_file(const std::filesystem::path& path, std::string_view data) = 0;

  // What is at `path`, without following a symbolic link.
  virtual OsResult<FileInfo> stat(const std::filesystem::path& path) = 0;

  // Which entry `path` leads to, links followed (the game folder may be reached through
  // one).
  virtual OsResult<FileId> file_id(const std::filesystem::path& path) = 0;

  // How this system compares file names.
  virtual NameCase name_case() = 0;

  virtual OsResult<std::vector<DirEntry>> list_dir(const std::filesystem::path& path) = 0;

  // Renames, replacing an existing file at `to`.
  virtual OsResult<void> rename(const std::filesystem::path& from,
                                const std::filesystem::path& to) = 0;

  virtual OsResult<void> remove_file(const std::filesystem::path& path) = 0;

  // Removes a folder (or file) with everything in it; a missing path is success. When the
  // first attempt fails, write permission is restored on every folder below (links are not
  // followed) and the removal is tried once more.
  virtual OsResult<void> remove_tree(const std::filesystem::path& path) = 0;

  // Opens an existing file for reading from its start (following a link to it).
  virtual OsResult<std::unique_ptr<File>> open_read(const std::filesystem::path& path) = 0;

  // Opens `path` for writing, creating it when missing; its content is kept or emptied as
  // `existing` says. The position is the start of the file.
  virtual OsResult<std::unique_ptr<File>> open_write(const std::filesystem::path& path,
                                                     ExistingContent existing) = 0;

  // Makes `link` a hard link to the existing file `target` (a link at `target` is linked
  // itself, not followed).
  virtual OsResult<void> hard_link(const std::filesystem::path& target,
                                   const std::filesystem::path& link) = 0;

  // Copies the content of `from` to `to`, replacing `to` (attributes and times not kept).
  virtual OsResult<void> copy_file(const std::filesystem::path& from,
                                   const std::filesystem::path& to) = 0;

  // Flushes a file's content, or a folder's entries, to the disk (a link is refused).
  virtual OsResult<void> flush(const std::filesystem::path& path) = 0;

  // Bytes available to this user on the file system holding `path`.
  virtual OsResult<std::uint64_t> free_space(const std::filesystem::path& path) = 0;

  // Starts a program directly (no shell): nothing in the arguments is interpreted. The
  // program gets this process's standard input, output and error and no other descriptor.
  virtual OsResult<std::unique_ptr<Process>> start_process(const ProcessSpec& spec) = 0;

  // Starts `program` (looked up on PATH when its name holds no "/") with `args`, directly
  // and without waiting for it: for handing a web address or a folder to the desktop. Its
  // end is collected in the background, so it never lingers as a zombie. As with
  // start_process, only the standard streams pass to it.
  virtual OsResult<void> start_detached(const std::string& program,
                                        const std::vector<std::string>& args) = 0;

  // Replaces this process by `program` started with `args` (after the program itself): the
  // same process id, this process's environment, nothing but the standard streams left
  // open. Returns only when that failed, with why.
  virtual OsError replace_process(const std::filesystem::path& program,
                                  const std::vector<std::string>& args) = 0;

  // Lets whoever may read the file also run it. A link is refused, not followed.
  virtual OsResult<void> make_executable(const std::filesystem::path& path) = 0;

  // Whether this process may create and remove entries in the folder `path` (a link to it
  // followed), as the system judges its effective ids and a read-only mount. False for a
  // missing path and for anything that is not a folder.
  virtual bool is_writable_folder(const std::filesystem::path& path) = 0;

  // Whether `path` (or, when it does not exist yet, its nearest existing parent) lies on a
  // network file system.
  virtual bool is_network_folder(const std::filesystem::path& path) = 0;

  // The system's own folders, in the order their warnings are given.
  virtual std::vector<SystemPlace> system_places() = 0;

  // The running program's own file.
  virtual OsResult<std::filesystem::path> executable_path() = 0;

  virtual std::chrono::system_clock::time_point now() = 0;
};

}  // namespace orv
