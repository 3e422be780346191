// The platform on Windows: LockFileEx for folder locks, FlushFileBuffers and a rename that
// replaces the target for atomic replacement, GetDiskFreeSpaceExW for free space,
// CreateProcessW for the game. Paths are UTF-16 in here and UTF-8 text outside (entry
// names, error texts). Every full path is given the "\\?\" form, which lifts the old
// MAX_PATH limit and takes names literally ("a." stays "a.", "CON" is a file's name).
//
// Every file is opened sharing read, write and delete, as a POSIX file is: a reader never
// stops a writer from replacing the file, nor a log from being rotated.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <shellapi.h>
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>

#include "base/result.hpp"
#include "base/str_cat.hpp"
#include "platform/platform.hpp"
#include "platform/win32_error.hpp"

namespace orv {

namespace {

// Codes the system headers this is built with do not name.
constexpr DWORD kErrorDirectoryNotSupported = 336;
constexpr DWORD kErrorStoppedOnSymlink = 681;
constexpr DWORD kErrorDiskQuotaExceeded = 1295;
// The classes of a removal and a rename with POSIX semantics (Windows 10 1607 and later),
// which those headers hide behind a version test that a Windows 10 build never passes.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

OsErrorKind classify(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return OsErrorKind::kNotFound;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return OsErrorKind::kAlreadyExists;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    case kErrorDiskQuotaExceeded:
      return OsErrorKind::kDiskFull;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
      return OsErrorKind::kPermissionDenied;
    // A file another program opened without sharing it is held as a lock is held: it is in
    // use, and free again once that program lets go. Reporting it as a refusal of access
    // would tell the player to reinstall what only needs closing.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return OsErrorKind::kWouldBlock;
    case ERROR_DIRECTORY:
      return OsErrorKind::kNotADirectory;
    case ERROR_NOT_SAME_DEVICE:
      return OsErrorKind::kCrossDevice;
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_CANT_RESOLVE_FILENAME:
    case kErrorStoppedOnSymlink:
      return OsErrorKind::kSymbolicLink;
    default:
      return OsErrorKind::kOther;
  }
}

std::unexpected<OsError> error_of(DWORD code) { return std::unexpected(os_error_from_win32(code)); }

std::unexpected<OsError> last_error() { return error_of(::GetLastError()); }

}  // namespace

OsError os_error_from_win32(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring_view message(buffer, buffer != nullptr ? length : 0);
  // The system's messages end with a line break.
  while (!message.empty() &&
         (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
    message.remove_suffix(1);
  }
  std::string text = message.empty() ? std::string("Unknown error") : wide_to_utf8(message);
  if (buffer != nullptr) ::LocalFree(buffer);
  return OsError{classify(code), static_cast<int>(code), str_cat(text, " (os error ", code, ")")};
}

OsError os_error_from_win32(unsigned long code, std::string text) {
  return OsError{classify(code), static_cast<int>(code), std::move(text)};
}

std::optional<std::wstring> utf8_to_wide(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  if (utf8.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int size = static_cast<int>(utf8.size());
  const int length =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string wide_to_utf8(std::wstring_view wide) {
  if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

const std::string_view kDesktopOpener = "explorer.exe";

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // Without the wide command line the narrow one is all there is.
  if (words == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(wide_to_utf8(words[i]));
  ::LocalFree(words);
  return arguments;
}

void append_argument(std::wstring& line, std::wstring_view arg) {
  line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// ReadFile and WriteFile count in DWORDs; larger transfers go in pieces of this size.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;
// For an entry itself: a link is opened as the link, a folder as a folder.
constexpr DWORD kEntryItself = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

// Closes a handle on every path out of a function.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~Handle() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      if (handle_ != nullptr) ::CloseHandle(handle_);
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr; }

  OsResult<void> close() {
    HANDLE handle = std::exchange(handle_, nullptr);
    if (handle != nullptr && !::CloseHandle(handle)) return last_error();
    return {};
  }

 private:
  HANDLE handle_ = nullptr;
};

Handle open_file(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                 DWORD flags, SECURITY_ATTRIBUTES* security = nullptr) {
  return Handle(::CreateFileW(path.c_str(), access, share, security, disposition, flags, nullptr));
}

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// A link met where none is followed. The system's own texts speak of files that cannot be
// reached, which would send the player looking for a damaged disk.
std::unexpected<OsError> link_refused() {
  return std::unexpected(os_error_from_win32(kErrorStoppedOnSymlink, "symbolic link not followed"));
}

std::unexpected<OsError> not_regular() {
  return std::unexpected(os_error_from_win32(ERROR_INVALID_PARAMETER, "not a regular file"));
}

std::unexpected<OsError> is_a_folder() {
  return std::unexpected(os_error_from_win32(kErrorDirectoryNotSupported, "a folder, not a file"));
}

std::unexpected<OsError> too_large(std::uint64_t max_bytes) {
  return std::unexpected(
      os_error_from_win32(ERROR_FILE_TOO_LARGE, str_cat("larger than ", max_bytes, " bytes")));
}

std::unexpected<OsError> invalid_argument() { return error_of(ERROR_INVALID_PARAMETER); }

std::wstring ascii_wide(std::string_view text) { return std::wstring(text.begin(), text.end()); }

std::wstring join(std::wstring_view folder, std::wstring_view name) {
  std::wstring path(folder);
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  path += name;
  return path;
}

OsResult<std::wstring> full_path_of(const std::wstring& path) {
  if (path.empty()) return error_of(ERROR_PATH_NOT_FOUND);
  // The system would end the name at the NUL and so reach another file.
  if (path.find(L'\0') != std::wstring::npos) return error_of(ERROR_INVALID_NAME);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return last_error();
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // the length asked for, terminator included
  }
}

// `path` made absolute (against the working folder, as the system would) in the "\\?\"
// form; a device ("\\.\NUL", what "NUL" means) stays one.
OsResult<std::wstring> long_path(const std::filesystem::path& path) {
  const std::wstring& given = path.native();
  if (given.starts_with(L"\\\\?\\")) return given;
  ASSIGN_OR_RETURN(std::wstring full, full_path_of(given));
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The folder holding `full` (a long path), or none for a root.
std::optional<std::wstring> parent_folder(std::wstring_view full) {
  while (full.size() > 4 && full.back() == L'\\') full.remove_suffix(1);
  const std::size_t cut = full.find_last_of(L'\\');
  if (cut == std::wstring_view::npos || cut < 4) return std::nullopt;
  std::wstring parent(full.substr(0, cut));
  // "\\?\C:" is the volume, not its root folder.
  if (parent.back() == L':') parent += L'\\';
  return parent;
}

OsResult<FILE_ATTRIBUTE_TAG_INFO> tag_of(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
    return last_error();
  }
  return info;
}

// Symbolic links and junctions, and any other reparse point that stands for another name
// (a WSL link), as the system marks them. Reparse points that are no names (a file that
// "compact" compressed, a deduplicated or a cloud file) are the files themselves.
bool is_link(const FILE_ATTRIBUTE_TAG_INFO& info) {
  return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         IsReparseTagNameSurrogate(info.ReparseTag);
}

bool is_folder(const FILE_ATTRIBUTE_TAG_INFO& info) {
  return (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

OsResult<FileId> id_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return last_error();
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// A file time (100 ns since 1601) as nanoseconds since 1970, held within range.
std::int64_t ns_since_1970(std::int64_t file_time) {
  constexpr std::int64_t kFileTimeOf1970 = 116444736000000000;
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 100;
  const std::int64_t ticks = std::clamp(file_time - kFileTimeOf1970, -kLimit, kLimit);
  return ticks * 100;
}

OsResult<FileInfo> info_of(HANDLE handle) {
  if (::GetFileType(handle) != FILE_TYPE_DISK) return FileInfo{EntryType::kOther, 0, 0};
  ASSIGN_OR_RETURN(auto tag, tag_of(handle));
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      !::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
    return last_error();
  }
  const EntryType type = is_link(tag)     ? EntryType::kSymlink
                         : is_folder(tag) ? EntryType::kDirectory
                                          : EntryType::kFile;
  return FileInfo{type, static_cast<std::uint64_t>(standard.EndOfFile.QuadPart),
                  ns_since_1970(basic.LastWriteTime.QuadPart)};
}

OsResult<FileInfo> stat_entry(const std::wstring& full) {
  Handle handle = open_file(full, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, kEntryItself);
  if (!handle.valid()) return last_error();
  return info_of(handle.get());
}

// Where a symbolic link or a junction leads, as it is written in it.
struct LinkTarget {
  std::wstring path;
  bool relative = false;
};

// The link's own text as a path a person would write: "\??\C:\x" is "C:\x" and
// "\??\UNC\host\share" is "\\host\share".
std::wstring readable_target(std::wstring name) {
  if (name.starts_with(L"\\??\\")) name[1] = L'\\';  // the Win32 "\\?\" form
  if (name.starts_with(L"\\\\?\\UNC\\")) return L"\\" + name.substr(7);
  if (name.size() >= 6 && name.starts_with(L"\\\\?\\") && name[5] == L':') return name.substr(4);
  return name;
}

// What the link `handle` (opened as the entry itself) names; none for anything else, and for
// a reparse point that the Win32 calls cannot follow either (a WSL link).
OsResult<std::optional<LinkTarget>> read_link(HANDLE handle) {
  if (::GetFileType(handle) != FILE_TYPE_DISK) return std::nullopt;
  ASSIGN_OR_RETURN(auto tag, tag_of(handle));
  if (!is_link(tag) ||
      (tag.ReparseTag != IO_REPARSE_TAG_SYMLINK && tag.ReparseTag != IO_REPARSE_TAG_MOUNT_POINT)) {
    return std::nullopt;
  }
  std::vector<std::byte> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD returned = 0;
  if (!::DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                         static_cast<DWORD>(data.size()), &returned, nullptr)) {
    return last_error();
  }
  // The layout of the reparse data: an 8-byte header (tag, length, reserved), then the
  // substitute name's offset and length and the print name's (bytes into the names), then,
  // for a symbolic link only, its flags; then the names.
  const auto word_at = [&](std::size_t at) {
    std::uint16_t value = 0;
    std::memcpy(&value, data.data() + at, sizeof value);
    return std::size_t{value};
  };
  const bool symlink = tag.ReparseTag == IO_REPARSE_TAG_SYMLINK;
  const std::size_t names = symlink ? 20 : 16;
  if (returned < names) return error_of(ERROR_INVALID_DATA);
  std::uint32_t flags = 0;
  if (symlink) std::memcpy(&flags, data.data() + 16, sizeof flags);
  const std::size_t offset = names + word_at(8);
  const std::size_t length = word_at(10);
  if (offset + length > returned || length % sizeof(wchar_t) != 0) {
    return error_of(ERROR_INVALID_DATA);
  }
  std::wstring name(length / sizeof(wchar_t), L'\0');
  std::memcpy(name.data(), data.data() + offset, length);
  const bool relative = symlink && (flags & SYMLINK_FLAG_RELATIVE) != 0;
  return LinkTarget{relative ? std::move(name) : readable_target(std::move(name)), relative};
}

OsResult<void> write_all(HANDLE handle, std::string_view data) {
  while (!data.empty()) {
    const auto piece = static_cast<DWORD>(std::min(data.size(), kMaxTransfer));
    DWORD written = 0;
    if (!::WriteFile(handle, data.data(), piece, &written, nullptr)) return last_error();
    // A disk file takes every byte or fails; nothing written would loop for ever.
    if (written == 0) return error_of(ERROR_WRITE_FAULT);
    data.remove_prefix(written);
  }
  return {};
}

OsResult<std::size_t> read_some(HANDLE handle, char* data, std::size_t size) {
  DWORD got = 0;
  if (!::ReadFile(handle, data, static_cast<DWORD>(std::min(size, kMaxTransfer)), &got, nullptr)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
    return error_of(error);
  }
  return got;
}

// All of the open regular file `handle`, up to `max_bytes`. A file that grows past the
// limit while it is read fails as one that was too large from the start.
OsResult<std::string> read_regular(HANDLE handle, std::uint64_t max_bytes) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle, &size)) return last_error();
  if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes) return too_large(max_bytes);
  std::string data;
  data.reserve(static_cast<std::size_t>(size.QuadPart));
  char buffer[65536];
  for (;;) {
    const std::uint64_t room = max_bytes + 1 - data.size();
    ASSIGN_OR_RETURN(
        const std::size_t got,
        read_some(handle, buffer,
                  static_cast<std::size_t>(std::min<std::uint64_t>(room, sizeof buffer))));
    if (got == 0) break;
    data.append(buffer, got);
    if (data.size() > max_bytes) return too_large(max_bytes);
  }
  return data;
}

OsResult<void> copy_content(HANDLE from, HANDLE to) {
  char buffer[65536];
  for (;;) {
    ASSIGN_OR_RETURN(const std::size_t got, read_some(from, buffer, sizeof buffer));
    if (got == 0) return {};
    RETURN_IF_ERROR(write_all(to, std::string_view(buffer, got)));
  }
}

// Sets the length of the file, keeping the position.
OsResult<void> set_length(HANDLE handle, std::uint64_t length) {
  if (length > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
    return invalid_argument();
  }
  LARGE_INTEGER zero{};
  LARGE_INTEGER position{};
  if (!::SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) return last_error();
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(length);
  if (!::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle)) {
    const DWORD error = ::GetLastError();
    ::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
    return error_of(error);
  }
  if (!::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN)) return last_error();
  return {};
}

// Marks the entry open at `handle` for removal when the handle closes; `attributes` are its
// own. The entry removed is the one the handle holds, whatever has taken its name meanwhile.
OsResult<void> delete_on_close(HANDLE handle, DWORD attributes) {
  // POSIX semantics take the name away at once, even while another program (a virus
  // scanner) still has the file open; without them the name stays until that program lets
  // go, and the folder holding it cannot be removed meanwhile. Systems before Windows 10
  // 1809, and file systems other than NTFS, refuse them.
  FILE_DISPOSITION_INFO_EX posix{FILE_DISPOSITION_FLAG_DELETE |
                                 FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                                 FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
  if (::SetFileInformationByHandle(handle, kFileDispositionInfoEx, &posix, sizeof posix)) return {};
  // A read-only file is removed as POSIX removes a file without write permission: its
  // entry belongs to the folder, and taking it changes nobody's file.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    constexpr DWORD kSettable = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE;
    FILE_BASIC_INFO basic{};  // times of zero are left as they are
    basic.FileAttributes =
        (attributes & kSettable) != 0 ? attributes & kSettable : FILE_ATTRIBUTE_NORMAL;
    // Should this fail, the removal below says why.
    ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
  }
  FILE_DISPOSITION_INFO plain{TRUE};
  if (::SetFileInformationByHandle(handle, FileDispositionInfo, &plain, sizeof plain)) return {};
  return last_error();
}

constexpr DWORD kDeleteAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

// Removes the link at `full` itself; anything that is no longer a link there is left alone,
// for the caller to look at again.
OsResult<void> remove_link(const std::wstring& full) {
  Handle handle = open_file(full, kDeleteAccess, kShareAll, OPEN_EXISTING, kEntryItself);
  if (!handle.valid()) {
    const DWORD error = ::GetLastError();
    if (is_missing(error)) return {};
    return error_of(error);
  }
  ASSIGN_OR_RETURN(auto tag, tag_of(handle.get()));
  if (!is_link(tag)) return {};
  RETURN_IF_ERROR(delete_on_close(handle.get(), tag.FileAttributes));
  return handle.close();
}

enum class Follow { kYes, kNo };

struct WideEntry {
  std::wstring name;
  EntryType type = EntryType::kOther;
};

// The entries of the open folder `folder`, read through its handle, links not followed.
// Names stay UTF-16 here: a name with an unpaired surrogate has no UTF-8 spelling that would
// reach it again.
OsResult<std::vector<WideEntry>> list_open_folder(HANDLE folder) {
  ASSIGN_OR_RETURN(auto tag, tag_of(folder));
  if (!is_folder(tag)) return error_of(ERROR_DIRECTORY);
  std::vector<WideEntry> entries;
  std::vector<std::byte> buffer(65536);
  // Each call goes on where the last one ended, until there is no more.
  while (::GetFileInformationByHandleEx(folder, FileIdBothDirectoryInfo, buffer.data(),
                                        static_cast<DWORD>(buffer.size()))) {
    for (std::size_t at = 0;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
      const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        EntryType type = EntryType::kFile;
        // For a reparse point the field of extended attributes' size holds its tag.
        if ((info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
            IsReparseTagNameSurrogate(info->EaSize)) {
          type = EntryType::kSymlink;
        } else if ((info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          type = EntryType::kDirectory;
        } else if ((info->FileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
          type = EntryType::kOther;
        }
        entries.push_back({std::wstring(name), type});
      }
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
  // A drive's root folder has no "." and "..": when empty, it has nothing at all to give.
  const DWORD error = ::GetLastError();
  if (error != ERROR_NO_MORE_FILES && error != ERROR_FILE_NOT_FOUND) return error_of(error);
  return entries;
}

// The entries of the folder `full`; with kYes a link to a folder is listed as the folder.
OsResult<std::vector<WideEntry>> list_wide(const std::wstring& full, Follow follow) {
  Handle folder =
      open_file(full, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                OPEN_EXISTING, follow == Follow::kYes ? FILE_FLAG_BACKUP_SEMANTICS : kEntryItself);
  if (!folder.valid()) return last_error();
  if (follow == Follow::kNo) {
    ASSIGN_OR_RETURN(auto tag, tag_of(folder.get()));
    if (is_link(tag)) return link_refused();
  }
  return list_open_folder(folder.get());
}

OsResult<std::vector<DirEntry>> list_folder(const std::wstring& full, Follow follow) {
  ASSIGN_OR_RETURN(auto wide, list_wide(full, follow));
  std::vector<DirEntry> entries;
  entries.reserve(wide.size());
  for (const WideEntry& entry : wide) entries.push_back({wide_to_utf8(entry.name), entry.type});
  return entries;
}

enum class Missing { kIsRemoved, kIsAnError };

// Removes the file or link `full`, never a folder.
OsResult<void> remove_file_entry(const std::wstring& full) {
  Handle handle = open_file(full, kDeleteAccess, kShareAll, OPEN_EXISTING, kEntryItself);
  if (!handle.valid()) return last_error();
  ASSIGN_OR_RETURN(auto tag, tag_of(handle.get()));
  if (is_folder(tag) && !is_link(tag)) return is_a_folder();
  RETURN_IF_ERROR(delete_on_close(handle.get(), tag.FileAttributes));
  return handle.close();
}

// Removes `full` and everything in it, never following a link: a link is removed itself.
// A read-only entry is removed all the same.
OsResult<void> remove_entry(const std::wstring& full, Missing missing) {
  // Without FILE_SHARE_DELETE nobody else can rename the folder, and so put a link in its
  // place, while this removes what is inside it.
  Handle handle = open_file(full, kDeleteAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                            kEntryItself);
  if (!handle.valid()) {
    const DWORD error = ::GetLastError();
    if (is_missing(error) && missing == Missing::kIsRemoved) return {};
    return error_of(error);
  }
  ASSIGN_OR_RETURN(auto tag, tag_of(handle.get()));
  if (is_folder(tag) && !is_link(tag)) {
    ASSIGN_OR_RETURN(auto entries, list_wide(full, Follow::kNo));
    for (const WideEntry& entry : entries) {
      RETURN_IF_ERROR(remove_entry(join(full, entry.name), Missing::kIsRemoved));
    }
  }
  RETURN_IF_ERROR(delete_on_close(handle.get(), tag.FileAttributes));
  return handle.close();
}

// A handle opened as the entry itself is of the link when there is one, which is the point;
// but the files that a file system filter keeps behind a reparse point of its own (a file
// compressed by "compact", a deduplicated or a cloud file) are read and written only through
// that filter, which such a handle passes by. Those are opened again through the filter by
// handle, so no other name can be swapped in between; a link is refused.
OsResult<Handle> through_filter(Handle handle, const FILE_ATTRIBUTE_TAG_INFO& tag, DWORD access) {
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return handle;
  if (is_link(tag)) return link_refused();
  Handle reopened(::ReOpenFile(handle.get(), access, kShareAll, FILE_FLAG_BACKUP_SEMANTICS));
  if (!reopened.valid()) return last_error();
  ASSIGN_OR_RETURN(auto before, id_of(handle.get()));
  ASSIGN_OR_RETURN(auto after, id_of(reopened.get()));
  if (before != after) return link_refused();
  return reopened;
}

// Opens `full` as a regular file for reading. With kNo a link there is refused.
OsResult<Handle> open_regular(const std::wstring& full, Follow follow) {
  // A folder opens too (with backup semantics), so that it is refused as no regular file
  // rather than as access denied. A pipe without a free instance fails at once, so the open
  // cannot hang.
  Handle handle = open_file(full, GENERIC_READ, kShareAll, OPEN_EXISTING,
                            follow == Follow::kNo ? kEntryItself : FILE_FLAG_BACKUP_SEMANTICS);
  if (!handle.valid()) return last_error();
  if (::GetFileType(handle.get()) != FILE_TYPE_DISK) return not_regular();
  ASSIGN_OR_RETURN(auto tag, tag_of(handle.get()));
  if (is_folder(tag) && !is_link(tag)) return not_regular();
  if (follow == Follow::kNo) return through_filter(std::move(handle), tag, GENERIC_READ);
  return handle;
}

enum class WriteMode { kKeep, kTruncate, kAppend };

// Opens `full` for writing, creating it. A link there is removed first, so that the write
// lands in a new file of our own instead of going through it.
OsResult<Handle> open_for_write(const std::wstring& full, WriteMode mode) {
  // Without FILE_WRITE_DATA every write goes to the end, as O_APPEND's do, so that two
  // processes appending to one log never overwrite each other.
  const DWORD access = mode == WriteMode::kAppend
                           ? FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE
                           : GENERIC_WRITE | FILE_READ_ATTRIBUTES;
  // Each round either opens the file or removes a link; a few rounds cover an entry that
  // changes meanwhile.
  for (int round = 0; round < 4; ++round) {
    // Opened as the entry itself, a link is never followed, not even to create what a
    // dangling one names.
    Handle handle = open_file(full, access, kShareAll, OPEN_ALWAYS, kEntryItself);
    if (!handle.valid()) return last_error();
    if (::GetFileType(handle.get()) != FILE_TYPE_DISK) return not_regular();
    ASSIGN_OR_RETURN(auto tag, tag_of(handle.get()));
    if (is_link(tag)) {
      handle = Handle();
      RETURN_IF_ERROR(remove_link(full));
      continue;
    }
    if (is_folder(tag)) return is_a_folder();
    ASSIGN_OR_RETURN(handle, through_filter(std::move(handle), tag, access));
    if (mode == WriteMode::kTruncate) RETURN_IF_ERROR(set_length(handle.get(), 0));
    return handle;
  }
  return error_of(ERROR_RETRY);
}

class WindowsFile final : public File {
 public:
  explicit WindowsFile(Handle handle) : handle_(std::move(handle)) {}

  OsResult<std::size_t> read(char* data, std::size_t size) override {
    return read_some(handle_.get(), data, size);
  }
  OsResult<void> write(std::string_view data) override { return write_all(handle_.get(), data); }
  OsResult<std::uint64_t> size() override {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_.get(), &size)) return last_error();
    return static_cast<std::uint64_t>(size.QuadPart);
  }
  OsResult<void> truncate(std::uint64_t length) override {
    return set_length(handle_.get(), length);
  }
  OsResult<void> seek(std::uint64_t offset) override {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
      return invalid_argument();
    }
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(handle_.get(), to, nullptr, FILE_BEGIN)) return last_error();
    return {};
  }
  OsResult<void> sync() override {
    if (!::FlushFileBuffers(handle_.get())) return last_error();
    return {};
  }
  OsResult<void> close() override { return handle_.close(); }

 private:
  Handle handle_;
};

class WindowsFileLock final : public FileLock {
 public:
  explicit WindowsFileLock(Handle handle) : handle_(std::move(handle)) {}  // closing unlocks

 private:
  Handle handle_;
};

OsResult<void> write_and_close(Handle handle, std::string_view data) {
  RETURN_IF_ERROR(write_all(handle.get(), data));
  return handle.close();
}

// Renames `from` to `to` (long paths), replacing a file at `to` when asked. A link at
// either end is renamed or replaced itself, never followed.
OsResult<void> move_entry(const std::wstring& from, const std::wstring& to,
                          AtomicWrite::IfExists if_exists) {
  const DWORD flags =
      MOVEFILE_WRITE_THROUGH |
      (if_exists == AtomicWrite::IfExists::kReplace ? MOVEFILE_REPLACE_EXISTING : 0);
  // A file another program holds open (a reader, a virus scanner, the search indexer)
  // cannot be replaced, nor a folder with such a file in it be renamed, until it lets go:
  // that takes moments, so the rename is tried again for a while. A folder or a read-only
  // file at `to` is never replaced, and fails at once.
  constexpr std::chrono::milliseconds kPatience(500);
  std::chrono::milliseconds waited(0);
  std::chrono::milliseconds nap(1);
  for (;;) {
    if (::MoveFileExW(from.c_str(), to.c_str(), flags)) return {};
    const DWORD error = ::GetLastError();
    const DWORD at_target = ::GetFileAttributesW(to.c_str());
    const bool replaceable =
        at_target == INVALID_FILE_ATTRIBUTES ||
        (at_target & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || !replaceable ||
        waited >= kPatience) {
      return error_of(error);
    }
    ::Sleep(static_cast<DWORD>(nap.count()));
    waited += nap;
    nap = std::min(nap * 2, std::chrono::milliseconds(50));
  }
}

// Renames the open file `handle` to `to` (a long path) with POSIX semantics: a target that
// readers hold open is replaced all the same, as rename() replaces it. False when that
// failed; GetLastError says why. Systems before Windows 10 1809 refuse this.
bool rename_open_file(HANDLE handle, const std::wstring& to, AtomicWrite::IfExists if_exists) {
  if (!to.starts_with(L"\\\\?\\")) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The call takes the system's own form of the path: "\??\" where Win32 writes "\\?\".
  std::wstring name = to;
  name[1] = L'?';
  const std::size_t bytes = name.size() * sizeof(wchar_t);
  // FileName[1] at the end of the structure leaves room for the terminator.
  std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags =
      FILE_RENAME_FLAG_POSIX_SEMANTICS |
      (if_exists == AtomicWrite::IfExists::kReplace ? FILE_RENAME_FLAG_REPLACE_IF_EXISTS : 0);
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, name.data(), bytes);
  return ::SetFileInformationByHandle(handle, kFileRenameInfoEx, info,
                                      static_cast<DWORD>(buffer.size())) != FALSE;
}

// A security descriptor that gives this user, and nobody else, all access to a new file,
// taking nothing from its folder: the file is private from the moment it exists. Not
// movable: the attributes point into it.
class OwnerOnly {
 public:
  OwnerOnly() = default;
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;

  OsResult<void> init() {
    HANDLE token_handle = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token_handle)) {
      return last_error();
    }
    const Handle token(token_handle);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    user_.resize(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, user_.data(), size, &size)) {
      return last_error();
    }
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    const DWORD acl_size =
        sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(sid);
    acl_.resize(acl_size);
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    if (!::InitializeAcl(acl, acl_size, ACL_REVISION) ||
        !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return last_error();
    }
    attributes_ = SECURITY_ATTRIBUTES{sizeof attributes_, &descriptor_, FALSE};
    return {};
  }

  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  std::vector<std::byte> user_;
  std::vector<std::byte> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// The access list a file has of its own, kept for the file that replaces it. A file whose
// access is only what its folder gives everything in it has none: the new file, in the same
// folder, is given the same by the system.
class KeptAccess {
 public:
  KeptAccess(PSECURITY_DESCRIPTOR descriptor, PACL dacl, bool is_protected)
      : descriptor_(descriptor), dacl_(dacl), protected_(is_protected) {}
  ~KeptAccess() { ::LocalFree(descriptor_); }
  KeptAccess(const KeptAccess&) = delete;
  KeptAccess& operator=(const KeptAccess&) = delete;

  // A protected list (the player turned inheritance off to make the file private) stays
  // protected; otherwise the folder's entries are inherited anew beside the file's own.
  OsResult<void> apply(HANDLE file) const {
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        (protected_ ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const DWORD error =
        ::SetSecurityInfo(file, SE_FILE_OBJECT, what, nullptr, nullptr, dacl_, nullptr);
    if (error != ERROR_SUCCESS) return error_of(error);
    return {};
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_;
  PACL dacl_;  // inside descriptor_
  bool protected_;
};

// What a regular file at `full` has of its own access, or nothing (no file, a link, a file
// system without access lists, or nothing but what the folder gives).
std::unique_ptr<KeptAccess> access_of(const std::wstring& full) {
  Handle handle =
      open_file(full, READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, kEntryItself);
  if (!handle.valid()) return nullptr;
  auto tag = tag_of(handle.get());
  if (!tag || (tag->FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    return nullptr;
  }
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return nullptr;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  const bool is_protected = (control & SE_DACL_PROTECTED) != 0;
  bool own = is_protected;
  for (DWORD i = 0; dacl != nullptr && !own && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    own = ::GetAce(dacl, i, &ace) && (static_cast<ACE_HEADER*>(ace)->AceFlags & INHERITED_ACE) == 0;
  }
  if (dacl == nullptr || !own) {
    ::LocalFree(descriptor);
    return nullptr;
  }
  return std::make_unique<KeptAccess>(descriptor, dacl, is_protected);
}

// A temporary file of a write, made afresh beside `stem` under a name no other write uses:
// two writers (threads of this process, or other processes on this or another machine
// sharing the folder) never write into or rename away each other's file. Nothing found at a
// name is reused, a link included.
struct TempFile {
  Handle handle;  // until the file is put in place or closed for a rename by name
  std::wstring path;
};

OsResult<TempFile> create_temp_file(const std::wstring& stem, SECURITY_ATTRIBUTES* security) {
  static std::atomic<std::uint64_t> writes{0};
  for (int attempt = 0;; ++attempt) {
    // The performance counter tells apart the writes of processes on other machines that
    // share the folder and happen to have this process's id.
    LARGE_INTEGER counter{};
    ::QueryPerformanceCounter(&counter);
    std::wstring path =
        stem + ascii_wide(str_cat(".", ::GetCurrentProcessId(), "-", writes.fetch_add(1), "-",
                                  static_cast<std::uint32_t>(counter.LowPart)));
    Handle handle =
        open_file(path, GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC, kShareAll, CREATE_NEW,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, security);
    if (handle.valid()) return TempFile{std::move(handle), std::move(path)};
    const DWORD error = ::GetLastError();
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 16) {
      return error_of(error);
    }
  }
}

// Flushes the folder `full`'s entries where the system allows that. NTFS keeps a folder's
// entries in its journal and writes them out on its own; a flush of the folder asks for
// that at once, and where the file system refuses it (access denied, or no such call on
// FAT) there is no other way to ask, so that counts as done.
void flush_folder_entries(const std::wstring& full) {
  Handle folder =
      open_file(full, GENERIC_WRITE, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (folder.valid()) ::FlushFileBuffers(folder.get());
}

// One component of a Subtree path, as given and as Windows spells it.
struct PathComponent {
  std::string text;
  std::wstring wide;
};

// The components of a Subtree path; ERROR_INVALID_PARAMETER for one that could leave the
// folder or name it twice. A backslash would separate components and a colon name a stream
// or a drive, so neither is part of a name here.
OsResult<std::vector<PathComponent>> split_relative(std::string_view path) {
  std::vector<PathComponent> parts;
  if (path.empty()) return parts;
  for (;;) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (part.empty() || part == "." || part == ".." ||
        part.find_first_of(std::string_view("\0\\:", 3)) != std::string_view::npos) {
      return invalid_argument();
    }
    auto wide = utf8_to_wide(part);
    if (!wide) return invalid_argument();
    parts.push_back({std::string(part), *std::move(wide)});
    if (slash == std::string_view::npos) return parts;
    path.remove_prefix(slash + 1);
  }
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Win32 has no openat: a name below a folder is reached by its full path, which the system
// walks again, links and all. So the walk is made here, one component at a time from the
// root: each folder is opened as itself (FILE_FLAG_OPEN_REPARSE_POINT) and judged by its
// handle, so a link is seen as a link however it got there; and each stays open, without
// FILE_SHARE_DELETE, for as long as the Subtree keeps it, so that nobody can rename or
// remove it, and so put a link in its place, while work goes on below it. The last
// component is opened as itself as well and judged by that handle. What remains open to a
// race is a folder on the way that someone with write access to it turns into a junction in
// place (possible only while it is empty), between the walk and the call that uses the
// path; that program could change the game's files anyway.
class WindowsSubtree final : public Subtree {
 public:
  WindowsSubtree(std::filesystem::path root, std::wstring base, Handle handle)
      : root_(std::move(root)), base_(std::move(base)), root_handle_(std::move(handle)) {}

  const std::filesystem::path& root() const override { return root_; }

  OsResult<FileInfo> stat(std::string_view path) override {
    if (path.empty()) return info_of(root_handle_.get());
    ASSIGN_OR_RETURN(auto at, parent_of(path, Walk::kOpen));
    return stat_entry(at.full);
  }

  OsResult<std::vector<DirEntry>> list_dir(std::string_view path) override {
    ASSIGN_OR_RETURN(auto parts, split_relative(path));
    ASSIGN_OR_RETURN(auto dir, folder(parts, parts.size(), Walk::kOpen));
    // The root is opened as the system finds it, links and all.
    return list_folder(dir, parts.empty() ? Follow::kYes : Follow::kNo);
  }

  OsResult<std::unique_ptr<File>> open_read(std::string_view path) override {
    ASSIGN_OR_RETURN(auto handle, open_leaf_for_read(path));
    return std::make_unique<WindowsFile>(std::move(handle));
  }

  OsResult<std::string> read_file(std::string_view path, std::uint64_t max_bytes) override {
    ASSIGN_OR_RETURN(auto handle, open_leaf_for_read(path));
    return read_regular(handle.get(), max_bytes);
  }

  OsResult<std::unique_ptr<File>> open_write(std::string_view path,
                                             ExistingContent existing) override {
    ASSIGN_OR_RETURN(auto at, parent_of(path, Walk::kOpen));
    ASSIGN_OR_RETURN(auto handle, open_for_write(at.full, existing == ExistingContent::kTruncate
                                                              ? WriteMode::kTruncate
                                                              : WriteMode::kKeep));
    return std::make_unique<WindowsFile>(std::move(handle));
  }

  OsResult<void> create_dirs(std::string_view path) override {
    ASSIGN_OR_RETURN(auto parts, split_relative(path));
    RETURN_IF_ERROR(folder(parts, parts.size(), Walk::kCreate));
    return {};
  }

  OsResult<void> remove_file(std::string_view path) override {
    ASSIGN_OR_RETURN(auto at, parent_of(path, Walk::kOpen));
    forget(at.parts);
    return remove_file_entry(at.full);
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
    // The folders kept open below the path would stand in the way of their own removal.
    forget(at->parts);
    return remove_entry(at->full, Missing::kIsRemoved);
  }

  OsResult<void> rename(std::string_view from, std::string_view to) override {
    // The folders on both ways stay open for the whole call. What is renamed, and what lies
    // below it, is let go first: a folder held open without FILE_SHARE_DELETE cannot be
    // renamed, by this process either.
    const CallScope call(*this);
    ASSIGN_OR_RETURN(auto source, parent_of(from, Walk::kOpen));
    ASSIGN_OR_RETURN(auto target, parent_of(to, Walk::kOpen));
    forget(source.parts);
    forget(target.parts);
    return move_entry(source.full, target.full, AtomicWrite::IfExists::kReplace);
  }

  OsResult<void> hard_link(std::string_view target, std::string_view link) override {
    const CallScope call(*this);
    ASSIGN_OR_RETURN(auto source, parent_of(target, Walk::kOpen));
    // CreateHardLinkW links whatever has the name by then, a link included. So the file is
    // opened as itself and judged first, and held open while it is linked; should the new
    // name not lead to that very file, another entry took its name meanwhile, and the new
    // name goes again.
    Handle file =
        open_file(source.full, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, kEntryItself);
    if (!file.valid()) return last_error();
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return not_regular();
    ASSIGN_OR_RETURN(auto tag, tag_of(file.get()));
    if (is_link(tag)) return link_refused();
    if (is_folder(tag)) return not_regular();
    ASSIGN_OR_RETURN(auto id, id_of(file.get()));
    ASSIGN_OR_RETURN(auto at, parent_of(link, Walk::kOpen));
    if (!::CreateHardLinkW(at.full.c_str(), source.full.c_str(), nullptr)) return last_error();
    Handle made = open_file(at.full, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, kEntryItself);
    auto made_id = made.valid() ? id_of(made.get()) : last_error();
    if (made_id && *made_id == id) return {};
    made = Handle();
    std::ignore = remove_file_entry(at.full);
    return link_refused();
  }

  OsResult<void> copy_file(std::string_view from, std::string_view to) override {
    ASSIGN_OR_RETURN(auto in, open_leaf_for_read(from));
    ASSIGN_OR_RETURN(auto at, parent_of(to, Walk::kOpen));
    ASSIGN_OR_RETURN(auto out, open_for_write(at.full, WriteMode::kTruncate));
    RETURN_IF_ERROR(copy_content(in.get(), out.get()));
    return out.close();
  }

 private:
  enum class Walk { kOpen, kCreate };

  // Enough for a walk that goes back and forth between a release folder and the store;
  // few enough to hold few folders against the player's own renames.
  static constexpr std::size_t kCachedFolders = 16;

  struct OpenFolder {
    std::wstring key;  // the components joined with "\", compared without regard to case
    std::wstring full;
    Handle handle;
    std::uint64_t used = 0;
  };

  struct Leaf {
    std::vector<PathComponent> parts;
    std::wstring full;  // the entry's full path, its folders walked and held
  };

  // The parent folder of `path` walked, and the full path of its last component; `path`
  // must not be "".
  OsResult<Leaf> parent_of(std::string_view path, Walk walk) {
    ASSIGN_OR_RETURN(auto parts, split_relative(path));
    if (parts.empty()) return invalid_argument();
    ASSIGN_OR_RETURN(auto dir, folder(parts, parts.size() - 1, walk));
    std::wstring full = join(dir, parts.back().wide);
    return Leaf{std::move(parts), std::move(full)};
  }

  OsResult<Handle> open_leaf_for_read(std::string_view path) {
    ASSIGN_OR_RETURN(auto at, parent_of(path, Walk::kOpen));
    return open_regular(at.full, Follow::kNo);
  }

  // The full path of the folder made of the first `count` components of `parts`, each
  // opened as itself and held (with kCreate, missing ones are made and links in the way
  // replaced).
  OsResult<std::wstring> folder(const std::vector<PathComponent>& parts, std::size_t count,
                                Walk walk) {
    const CallScope walking(*this);
    std::wstring dir = base_;
    std::size_t have = 0;
    for (std::size_t k = count; k > 0; --k) {
      if (OpenFolder* known = cached(key_of(parts, k))) {
        dir = known->full;
        have = k;
        break;
      }
    }
    for (; have < count; ++have) {
      std::wstring full = join(dir, parts[have].wide);
      ASSIGN_OR_RETURN(auto opened, open_folder(full, walk));
      remember(key_of(parts, have + 1), full, std::move(opened));
      dir = std::move(full);
    }
    return dir;
  }

  static std::wstring key_of(const std::vector<PathComponent>& parts, std::size_t count) {
    std::wstring key;
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) key += L'\\';
      key += parts[i].wide;
    }
    return key;
  }

  OpenFolder* cached(const std::wstring& key) {
    for (OpenFolder& known : cache_) {
      if (same_name(known.key, key)) {
        known.used = ++clock_;
        return &known;
      }
    }
    return nullptr;
  }

  // Keeps `handle` open for later walks, closing the folder used longest ago when the cache
  // is full. Folders used by the call under way are never closed (the cache grows instead),
  // so a call that walks two paths keeps both held.
  void remember(std::wstring key, std::wstring full, Handle handle) {
    if (cache_.size() >= kCachedFolders) {
      auto oldest = std::min_element(cache_.begin(), cache_.end(),
                                     [](const auto& a, const auto& b) { return a.used < b.used; });
      if (oldest->used < call_start_) cache_.erase(oldest);
    }
    cache_.push_back({std::move(key), std::move(full), std::move(handle), ++clock_});
  }

  // Marks every folder walked from now on as in use until the scope ends; scopes nest.
  class CallScope {
   public:
    explicit CallScope(WindowsSubtree& tree) : tree_(tree), saved_(tree.call_start_) {
      tree_.call_start_ = std::min(saved_, tree_.clock_ + 1);
    }
    ~CallScope() { tree_.call_start_ = saved_; }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

   private:
    WindowsSubtree& tree_;
    std::uint64_t saved_;
  };

  static OsResult<Handle> open_folder(const std::wstring& full, Walk walk) {
    // Each round either opens the folder or removes one obstacle; a few rounds cover an
    // entry that changes meanwhile.
    for (int round = 0; round < 4; ++round) {
      // A handle with data access (listing) records its sharing, so leaving out
      // FILE_SHARE_DELETE holds the folder in place; renames into it and new files in it
      // stay possible.
      Handle handle = open_file(full, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, kEntryItself);
      if (handle.valid()) {
        ASSIGN_OR_RETURN(auto tag, tag_of(handle.get()));
        if (is_link(tag)) {
          if (walk == Walk::kOpen) return link_refused();
          handle = Handle();
          RETURN_IF_ERROR(remove_link(full));
          continue;
        }
        if (!is_folder(tag)) return error_of(ERROR_DIRECTORY);
        return handle;
      }
      const DWORD error = ::GetLastError();
      if (!is_missing(error) || walk == Walk::kOpen) return error_of(error);
      if (!::CreateDirectoryW(full.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return last_error();
      }
    }
    return error_of(ERROR_RETRY);
  }

  // Lets go of the folders held at `parts` and below: they are about to be removed or
  // renamed.
  void forget(const std::vector<PathComponent>& parts) {
    const std::wstring key = key_of(parts, parts.size());
    std::erase_if(cache_, [&](const OpenFolder& known) {
      return same_name(known.key, key) ||
             (known.key.size() > key.size() && known.key[key.size()] == L'\\' &&
              same_name(std::wstring_view(known.key).substr(0, key.size()), key));
    });
  }

  std::filesystem::path root_;
  // The root's full path with the links to it followed, as its handle found it.
  std::wstring base_;
  Handle root_handle_;
  std::vector<OpenFolder> cache_;  // folders held by earlier walks
  std::uint64_t clock_ = 0;        // counts the uses of cached folders
  // The first use made by the call under way; none outside a CallScope.
  static constexpr std::uint64_t kNoCall = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t call_start_ = kNoCall;
};

// The command line of `program` with `args`. The program's own name is read up to the
// next quote, without escapes, and no Windows path holds a quote.
OsResult<std::wstring> command_line(const std::wstring& program,
                                    const std::vector<std::string>& args) {
  if (program.find_first_of(std::wstring_view(L"\"\0", 2)) != std::wstring::npos) {
    return error_of(ERROR_INVALID_NAME);
  }
  std::wstring line = L"\"" + program + L"\"";
  for (const std::string& arg : args) {
    // A NUL would end the command line there, and the arguments after it with it.
    auto wide = utf8_to_wide(arg);
    if (!wide || wide->find(L'\0') != std::wstring::npos) return invalid_argument();
    append_argument(line, *wide);
  }
  return line;
}

// A Unicode environment block for CreateProcessW, wiped when dropped: it may hold a sign-on
// ticket. Filled once at its final size, so no copy of the ticket is left in a freed buffer.
class EnvironmentBlock {
 public:
  EnvironmentBlock() = default;
  EnvironmentBlock(const EnvironmentBlock&) = delete;
  EnvironmentBlock& operator=(const EnvironmentBlock&) = delete;
  ~EnvironmentBlock() { wipe_bytes(block_.data(), block_.capacity() * sizeof(wchar_t)); }

  // This process's environment with `extra` laid over it, names compared without regard to
  // case as Windows compares them.
  OsResult<void> fill(const std::vector<EnvValue>& extra);

  wchar_t* data() { return block_.data(); }

 private:
  std::wstring block_;
};

OsResult<void> EnvironmentBlock::fill(const std::vector<EnvValue>& extra) {
  struct Added {
    std::wstring name;
    std::string_view value;
    int wide_length = 0;
  };
  std::vector<Added> added;
  for (const EnvValue& value : extra) {
    const std::string_view text = value.value.view();
    // A name with "=" or either with a NUL would end up as another variable than the one meant.
    if (value.name.empty() ||
        value.name.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
        text.find('\0') != std::string_view::npos ||
        text.size() > static_cast<std::size_t>(INT_MAX)) {
      return invalid_argument();
    }
    auto name = utf8_to_wide(value.name);
    if (!name) return invalid_argument();
    int length = 0;
    if (!text.empty()) {
      length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                     static_cast<int>(text.size()), nullptr, 0);
      if (length <= 0) return invalid_argument();
    }
    std::erase_if(added, [&](const Added& earlier) { return same_name(earlier.name, *name); });
    added.push_back({*std::move(name), text, length});
  }

  struct Item {
    std::wstring_view name;
    std::wstring_view whole;       // an entry of this process's environment
    const Added* added = nullptr;  // or one laid over it
  };
  wchar_t* own = ::GetEnvironmentStringsW();
  if (own == nullptr) return last_error();
  std::vector<Item> items;
  for (const wchar_t* entry = own; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view whole = entry;
    // "=C:=C:\Games" keeps a drive's working folder: its name starts with the "=".
    const std::wstring_view name = whole.substr(0, whole.find(L'=', 1));
    const bool replaced = std::any_of(added.begin(), added.end(),
                                      [&](const Added& a) { return same_name(a.name, name); });
    if (!replaced) items.push_back({name, whole, nullptr});
  }
  for (const Added& a : added) items.push_back({a.name, {}, &a});
  // Windows wants the block sorted by name, without regard to case or locale.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return ::CompareStringOrdinal(a.name.data(), static_cast<int>(a.name.size()), b.name.data(),
                                  static_cast<int>(b.name.size()), TRUE) == CSTR_LESS_THAN;
  });

  std::size_t total = 1;
  for (const Item& item : items) {
    total += item.added == nullptr
                 ? item.whole.size() + 1
                 : item.name.size() + 1 + static_cast<std::size_t>(item.added->wide_length) + 1;
  }
  block_.assign(std::max<std::size_t>(total, 2), L'\0');
  std::size_t at = 0;
  for (const Item& item : items) {
    if (item.added == nullptr) {
      item.whole.copy(block_.data() + at, item.whole.size());
      at += item.whole.size() + 1;
      continue;
    }
    item.name.copy(block_.data() + at, item.name.size());
    at += item.name.size();
    block_[at++] = L'=';
    if (item.added->wide_length > 0) {
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, item.added->value.data(),
                            static_cast<int>(item.added->value.size()), block_.data() + at,
                            item.added->wide_length);
    }
    at += static_cast<std::size_t>(item.added->wide_length) + 1;
  }
  ::FreeEnvironmentStringsW(own);
  return {};
}

// This process's standard streams, as inheritable copies that only the started program
// gets: the handle list names them, so nothing else of this process (a file, a socket, a
// pipe, even one a library marked inheritable) passes to it. Without standard streams (the
// window has none) nothing is inherited at all. The copies close when this is dropped.
class ChildStreams {
 public:
  ChildStreams() = default;
  ChildStreams(const ChildStreams&) = delete;
  ChildStreams& operator=(const ChildStreams&) = delete;
  ~ChildStreams() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
    for (HANDLE handle : handles_) ::CloseHandle(handle);
  }

  OsResult<void> prepare(STARTUPINFOEXW& info) {
    info.StartupInfo.cb = sizeof(STARTUPINFOW);
    HANDLE* const fields[] = {&info.StartupInfo.hStdInput, &info.StartupInfo.hStdOutput,
                              &info.StartupInfo.hStdError};
    const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
      *fields[i] = nullptr;
      HANDLE own = ::GetStdHandle(streams[i]);
      if (own == nullptr || own == INVALID_HANDLE_VALUE) continue;
      HANDLE copy = nullptr;
      // A stream that cannot be copied is one the program goes without.
      if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                             DUPLICATE_SAME_ACCESS)) {
        continue;
      }
      handles_.push_back(copy);
      *fields[i] = copy;
    }
    if (handles_.empty()) return {};
    info.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    list_buffer_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buffer_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return last_error();
    list_ = list;
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return last_error();
    }
    info.lpAttributeList = list;
    info.StartupInfo.cb = sizeof(STARTUPINFOEXW);
    return {};
  }

  BOOL inherit() const { return handles_.empty() ? FALSE : TRUE; }
  DWORD flags() const { return list_ != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0; }

 private:
  std::vector<HANDLE> handles_;  // the list points here until the process is created
  std::vector<std::byte> list_buffer_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Starts `application` directly (no shell, no search) with `line`, the environment
// `environment` (this process's own when null) and the working folder `folder` (this
// process's own when null). The caller closes both handles.
OsResult<PROCESS_INFORMATION> create_process(const std::wstring& application, std::wstring& line,
                                             wchar_t* environment, const wchar_t* folder) {
  STARTUPINFOEXW info{};
  ChildStreams streams;
  RETURN_IF_ERROR(streams.prepare(info));
  PROCESS_INFORMATION process{};
  const DWORD flags = streams.flags() | (environment != nullptr ? CREATE_UNICODE_ENVIRONMENT : 0);
  if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, streams.inherit(),
                        flags, environment, folder, &info.StartupInfo, &process)) {
    return last_error();
  }
  return process;
}

class WindowsProcess final : public Process {
 public:
  WindowsProcess(Handle process, DWORD pid) : process_(std::move(process)), pid_(pid) {}

  std::uint32_t pid() const override { return pid_; }

  ProcessEnd wait() override {
    if (::WaitForSingleObject(process_.get(), INFINITE) != WAIT_OBJECT_0) return {};
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code)) return {};
    // Windows has no signals: a crash ends the process with its exception's code as the exit
    // code (0xC0000005 for an access violation, negative as a signed 32-bit number), which
    // the crash rule counts as any other failing exit.
    return {.code = static_cast<std::int32_t>(code), .signal = std::nullopt};
  }

 private:
  Handle process_;
  DWORD pid_;
};

std::optional<std::wstring> environment_variable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD length =
        ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return std::nullopt;  // unset or empty: either names nothing
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);
  }
}

// The full path of what `handle` is open at, links followed; none where the system cannot
// tell.
std::optional<std::wstring> final_path(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::nullopt;
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);
  }
}

// Where `program` is on PATH when its name holds no separator, as a shell would find it; the
// working folder is not searched, so a file planted there cannot stand in for it.
OsResult<std::wstring> find_program(const std::wstring& program) {
  if (program.find_first_of(L"\\/") != std::wstring::npos) return program;
  const std::optional<std::wstring> path = environment_variable(L"PATH");
  if (!path) return error_of(ERROR_FILE_NOT_FOUND);
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::SearchPathW(path->c_str(), program.c_str(), L".exe",
                                       static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (length == 0) return last_error();
    if (length < found.size()) {
      found.resize(length);
      return found;
    }
    found.resize(length);
  }
}

class WindowsPlatform final : public Platform {
 public:
  OsResult<void> create_dirs(const std::filesystem::path& path) override {
    ASSIGN_OR_RETURN(auto full, long_path(path));
    return create_folders(full);
  }

  OsResult<std::unique_ptr<Subtree>> open_subtree(const std::filesystem::path& folder) override {
    ASSIGN_OR_RETURN(auto full, long_path(folder));
    Handle handle =
        open_file(full, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (!handle.valid()) return last_error();
    ASSIGN_OR_RETURN(auto tag, tag_of(handle.get()));
    if (!is_folder(tag)) return error_of(ERROR_DIRECTORY);
    // Below the folder, paths start from where its handle found it, so the links that led
    // there are not walked again by every call.
    std::wstring base = final_path(handle.get()).value_or(full);
    return std::make_unique<WindowsSubtree>(folder, std::move(base), std::move(handle));
  }

  OsResult<std::unique_ptr<FileLock>> lock_file(const std::filesystem::path& path) override {
    ASSIGN_OR_RETURN(auto full, long_path(path));
    ASSIGN_OR_RETURN(auto handle, open_for_write(full, WriteMode::kKeep));
    // Byte-range locks belong to the handle, so a second open of the same file in this very
    // process is refused too, as it would be from another process. The whole range is
    // locked; the file holds nothing to read.
    OVERLAPPED whole{};
    if (!::LockFileEx(handle.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                      MAXDWORD, MAXDWORD, &whole)) {
      return last_error();
    }
    return std::make_unique<WindowsFileLock>(std::move(handle));
  }

  OsResult<std::string> read_file(const std::filesystem::path& path,
                                  std::uint64_t max_bytes) override {
    ASSIGN_OR_RETURN(auto full, long_path(path));
    ASSIGN_OR_RETURN(auto handle, open_regular(full, Follow::kYes));
    return read_regular(handle.get(), max_bytes);
  }

  OsResult<void> write_file(const std::filesystem::path& path, std::string_view data) override {
    ASSIGN_OR_RETURN(auto full, long_path(path));
    ASSIGN_OR_RETURN(auto handle, open_for_write(full, WriteMode::kTruncate));
    return write_and_close(std::move(handle), data);
  }

  using Platform::replace_file;
  // Access on Windows is an access list, which a new file inherits from its folder; in the
  // player's profile that is the player's alone (with the system and the administrators).
  // kEveryone leaves the file what its folder gives; kOwnerOnly gives it a protected list
  // for this user only from the start; kAsBefore gives it the replaced file's own list,
  // when it has one (and is private until then).
  OsResult<void> replace_file(const std::filesystem::path& target,
                              const std::filesystem::path& temp_stem, std::string_view data,
                              const AtomicWrite& how) override {
    ASSIGN_OR_RETURN(auto target_full, long_path(target));
    ASSIGN_OR_RETURN(auto stem_full, long_path(temp_stem));
    std::unique_ptr<KeptAccess> kept;
    if (how.readers == AtomicWrite::Readers::kAsBefore) kept = access_of(target_full);
    OwnerOnly owner_only;
    SECURITY_ATTRIBUTES* security = nullptr;
    if (how.readers == AtomicWrite::Readers::kOwnerOnly || kept != nullptr) {
      RETURN_IF_ERROR(owner_only.init());
      security = owner_only.attributes();
    }
    ASSIGN_OR_RETURN(auto temp, create_temp_file(stem_full, security));
    auto replaced = [&]() -> OsResult<void> {
      if (kept != nullptr) RETURN_IF_ERROR(kept->apply(temp.handle.get()));
      RETURN_IF_ERROR(write_all(temp.handle.get(), data));
      if (!::FlushFileBuffers(temp.handle.get())) return last_error();
      // Renamed by its handle, the file put in place is the one written, whatever took the
      // temporary name meanwhile. Closing it afterwards cannot lose what was flushed.
      if (rename_open_file(temp.handle.get(), target_full, how.if_exists)) {
        temp.handle = Handle();
        return {};
      }
      const DWORD error = ::GetLastError();
      if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return error_of(error);
      // Without POSIX renames (older systems, FAT, Wine), by name; the handle would stand
      // in the way.
      RETURN_IF_ERROR(temp.handle.close());
      return move_entry(temp.path, target_full, how.if_exists);
    }();
    if (!replaced) {
      // A half-written temporary file (a full disk, say) would only take space.
      if (temp.handle.valid()) {
        std::ignore = delete_on_close(temp.handle.get(), 0);
      } else {
        ::DeleteFileW(temp.path.c_str());
      }
      return replaced;
    }
    // The rename is durable only once the folder's entry is on the disk; a failure here
    // changes nothing for the caller, whose file is already replaced.
    if (auto folder = parent_folder(target_full)) flush_folder_entries(*folder);
    return {};
  }

  OsResult<std::filesystem::path> follow_links(const std::filesystem::path& path) override {
    std::filesystem::path at = path;
    for (int links = 0; links <= 40; ++links) {
      ASSIGN_OR_RETURN(auto full, long_path(at));
      Handle handle = open_file(full, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, kEntryItself);
      if (!handle.valid()) {
        const DWORD error = ::GetLastError();
        if (is_missing(error)) return at;
        return error_of(error);
      }
      ASSIGN_OR_RETURN(auto target, read_link(handle.get()));
      if (!target) return at;
      at = target->relative ? at.parent_path() / target->path : std::filesystem::path(target->path);
    }
    return std::unexpected(
        os_error_from_win32(ERROR_CANT_RESOLVE_FILENAME, "too many symbolic links in a row"));
  }

  OsResult<void> append_file(const std::filesystem::path& path, std::string_view data) override {
    ASSIGN_OR_RETURN(auto full, long_path(path));
    ASSIGN_OR_RETURN(auto handle, open_for_write(full, WriteMode::kAppend));
    return write_and_close(std::move(handle), data);
  }

  OsResult<FileInfo> stat(const std::filesystem::path& path) override {
    ASSIGN_OR_RETURN(auto full, long_path(path));
    return stat_entry(full);
  }

  OsResult<FileId> file_id(const std::filesystem::path& path) override {
    ASSIGN_OR_RETURN(auto full, long_path(path));
    Handle handle =
        open_file(full, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (!handle.valid()) return last_error();
    return id_of(handle.get());
  }

  NameCase name_case() override { return NameCase::kIgnored; }

  OsResult<std::vector<DirEntry>> list_dir(const std::filesystem::path& path) override {
    ASSIGN_OR_RETURN(auto full, long_path(path));
    return list_folder(full, Follow::kYes);
  }

  OsResult<void> rename(const std::filesystem::path& from,
                        const std::filesystem::path& to) override {
    ASSIGN_OR_RETURN(auto from_full, long_path(from));
    ASSIGN_OR_RETURN(auto to_full, long_path(to));
    return move_entry(from_full, to_full, AtomicWrite::IfExists::kReplace);
  }

  OsResult<void> remove_file(const std::filesystem::path& path) override {
    ASSIGN_OR_RETURN(auto full, long_path(path));
    return remove_file_entry(full);
  }

  // A read-only entry, the nearest Windows has to a folder without write permission, is
  // removed in the one pass; there is nothing to give back before a second.
  OsResult<void> remove_tree(const std::filesystem::path& path) override {
    ASSIGN_OR_RETURN(auto full, long_path(path));
    return remove_entry(full, Missing::kIsRemoved);
  }

  OsResult<std::unique_ptr<File>> open_read(const std::filesystem::path& path) override {
    ASSIGN_OR_RETURN(auto full, long_path(path));
    Handle handle = open_file(full, GENERIC_READ, kShareAll, OPEN_EXISTING, 0);
    if (!handle.valid()) return last_error();
    return std::make_unique<WindowsFile>(std::move(handle));
  }

  OsResult<std::unique_ptr<File>> open_write(const std::filesystem::path& path,
                                             ExistingContent existing) override {
    ASSIGN_OR_RETURN(auto full, long_path(path));
    ASSIGN_OR_RETURN(auto handle, open_for_write(full, existing == ExistingContent::kTruncate
                                                           ? WriteMode::kTruncate
                                                           : WriteMode::kKeep));
    return std::make_unique<WindowsFile>(std::move(handle));
  }

  OsResult<void> hard_link(const std::filesystem::path& target,
                           const std::filesystem::path& link) override {
    ASSIGN_OR_RETURN(auto target_full, long_path(target));
    ASSIGN_OR_RETURN(auto link_full, long_path(link));
    if (!::CreateHardLinkW(link_full.c_str(), target_full.c_str(), nullptr)) return last_error();
    return {};
  }

  OsResult<void> copy_file(const std::filesystem::path& from,
                           const std::filesystem::path& to) override {
    ASSIGN_OR_RETURN(auto from_full, long_path(from));
    ASSIGN_OR_RETURN(auto to_full, long_path(to));
    ASSIGN_OR_RETURN(auto in, open_regular(from_full, Follow::kYes));
    ASSIGN_OR_RETURN(auto out, open_for_write(to_full, WriteMode::kTruncate));
    RETURN_IF_ERROR(copy_content(in.get(), out.get()));
    return out.close();
  }

  OsResult<void> flush(const std::filesystem::path& path) override {
    ASSIGN_OR_RETURN(auto full, long_path(path));
    // FlushFileBuffers needs write access, which a folder may refuse; what the entry is then
    // decides whether that matters (see flush_folder_entries).
    Handle handle = open_file(full, GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                              kEntryItself);
    const DWORD open_error = handle.valid() ? ERROR_SUCCESS : ::GetLastError();
    if (!handle.valid()) {
      if (open_error != ERROR_ACCESS_DENIED) return error_of(open_error);
      handle = open_file(full, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, kEntryItself);
      if (!handle.valid()) return error_of(open_error);
    }
    ASSIGN_OR_RETURN(auto tag, tag_of(handle.get()));
    if (is_link(tag)) return link_refused();
    if (open_error != ERROR_SUCCESS) {
      if (is_folder(tag)) return {};
      return error_of(open_error);
    }
    if (::FlushFileBuffers(handle.get()) || is_folder(tag)) return {};
    return last_error();
  }

  OsResult<std::uint64_t> free_space(const std::filesystem::path& path) override {
    ASSIGN_OR_RETURN(auto full, long_path(path));
    const DWORD attributes = ::GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
    // The call takes a folder; a file's space is its folder's.
    std::wstring folder = full;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      folder = parent_folder(full).value_or(full);
    }
    if (folder.back() != L'\\') folder += L'\\';
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return last_error();
    return available.QuadPart;
  }

  OsResult<std::unique_ptr<Process>> start_process(const ProcessSpec& spec) override {
    const std::wstring& program = spec.program.native();
    ASSIGN_OR_RETURN(auto line, command_line(program, spec.args));
    // The ticket reaches the game through this block only, never this process's own
    // environment, and the block is wiped once the game has its copy.
    EnvironmentBlock environment;
    RETURN_IF_ERROR(environment.fill(spec.extra_env));
    const std::wstring& folder = spec.working_folder.native();
    ASSIGN_OR_RETURN(auto process, create_process(program, line, environment.data(),
                                                  folder.empty() ? nullptr : folder.c_str()));
    ::CloseHandle(process.hThread);
    return std::make_unique<WindowsProcess>(Handle(process.hProcess), process.dwProcessId);
  }

  OsResult<void> start_detached(const std::string& program,
                                const std::vector<std::string>& args) override {
    auto name = utf8_to_wide(program);
    if (!name) return invalid_argument();
    ASSIGN_OR_RETURN(auto application, find_program(*name));
    ASSIGN_OR_RETURN(auto line, command_line(*name, args));
    ASSIGN_OR_RETURN(auto process, create_process(application, line, nullptr, nullptr));
    // Nobody waits for a desktop helper, and a Windows process leaves nothing behind to be
    // collected: closing its handles is all.
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return {};
  }

  // Windows cannot run another program in this process's place. The new program is started
  // instead, with this process's environment and standard streams (and nothing else of
  // its), and this process ends at once with code 0, as an exec would have ended it: no
  // exit handlers, no library shutdown, which other threads cut off mid-call could hang.
  // So the new program has its own process id, and whoever waits for this process sees it
  // end (with 0) while the new one runs on.
  OsError replace_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args) override {
    const std::wstring& application = program.native();
    auto line = command_line(application, args);
    if (!line) return line.error();
    auto process = create_process(application, *line, nullptr, nullptr);
    if (!process) return process.error();
    ::CloseHandle(process->hThread);
    ::CloseHandle(process->hProcess);
    // What this process printed last is on its way out before it ends.
    std::fflush(nullptr);
    ::TerminateProcess(::GetCurrentProcess(), 0);
    ::ExitProcess(0);
  }

  OsResult<void> make_executable(const std::filesystem::path& path) override {
    ASSIGN_OR_RETURN(auto full, long_path(path));
    Handle handle = open_file(full, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, kEntryItself);
    if (!handle.valid()) return last_error();
    if (::GetFileType(handle.get()) != FILE_TYPE_DISK) return not_regular();
    ASSIGN_OR_RETURN(auto tag, tag_of(handle.get()));
    if (is_link(tag)) return link_refused();
    if (is_folder(tag)) return not_regular();
    // Windows runs a file by its name's ending, and whoever may read a file may run it unless
    // its access list says otherwise: there is nothing to change.
    return {};
  }

  bool is_writable_folder(const std::filesystem::path& path) override {
    auto full = long_path(path);
    if (!full) return false;
    Handle folder = open_file(*full, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS);
    if (!folder.valid()) return false;
    auto tag = tag_of(folder.get());
    if (!tag || !is_folder(*tag)) return false;
    // The folder's access list, this process's token, a read-only medium and policies such
    // as Controlled Folder Access all have their say, and no one question asks them all:
    // so a file is made, and removed as its handle closes.
    static std::atomic<std::uint64_t> probes{0};
    LARGE_INTEGER counter{};
    ::QueryPerformanceCounter(&counter);
    const std::wstring probe = join(
        *full, ascii_wide(str_cat(".orv-probe-", ::GetCurrentProcessId(), "-", probes.fetch_add(1),
                                  "-", static_cast<std::uint32_t>(counter.LowPart))));
    const Handle file = open_file(probe, GENERIC_WRITE | DELETE, 0, CREATE_NEW,
                                  FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY |
                                      FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT);
    return file.valid();
  }

  bool is_network_folder(const std::filesystem::path& path) override {
    auto full = full_path_of(path.native());
    if (!full) return false;
    if (full->starts_with(L"\\\\?\\UNC\\") ||
        (full->starts_with(L"\\\\") && !full->starts_with(L"\\\\?\\") &&
         !full->starts_with(L"\\\\.\\"))) {
      return true;
    }
    // The nearest existing folder, with the links on its way followed: a mapped drive, or
    // a link to a share, names the share there.
    std::filesystem::path probe = *full;
    for (;;) {
      auto probe_full = long_path(probe);
      if (probe_full) {
        Handle handle = open_file(*probe_full, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS);
        if (handle.valid()) {
          const auto found = final_path(handle.get());
          if (found && found->starts_with(L"\\\\?\\UNC\\")) return true;
          break;
        }
      }
      if (!probe.has_relative_path()) break;
      probe = probe.parent_path();
    }
    wchar_t volume[MAX_PATH + 1];
    if (!::GetVolumePathNameW(probe.c_str(), volume, MAX_PATH + 1)) return false;
    return ::GetDriveTypeW(volume) == DRIVE_REMOTE;
  }

  std::vector<SystemPlace> system_places() override {
    static const std::string kProgramFiles =
        "the folder is under Program Files (needs administrator rights)";
    static const std::string kWindows = "the folder is inside Windows";
    // OneDrive's folders are no system places: folder_warnings names them on its own, and a
    // launcher kept there is still the player's to update.
    const struct {
      const wchar_t* variable;
      const std::string& warning;
    } sources[] = {{L"ProgramFiles", kProgramFiles},
                   {L"ProgramFiles(x86)", kProgramFiles},
                   {L"ProgramW6432", kProgramFiles},
                   {L"SystemRoot", kWindows},
                   {L"windir", kWindows}};
    std::vector<SystemPlace> places;
    for (const auto& source : sources) {
      std::optional<std::wstring> folder = environment_variable(source.variable);
      if (!folder) continue;
      while (folder->size() > 3 && (folder->back() == L'\\' || folder->back() == L'/')) {
        folder->pop_back();
      }
      // A 64-bit process sees one Program Files folder under two names, and one Windows
      // folder under two more.
      const bool known = std::any_of(places.begin(), places.end(), [&](const SystemPlace& place) {
        return same_name(place.folder.native(), *folder);
      });
      if (!known) places.push_back({std::filesystem::path(*folder), source.warning});
    }
    return places;
  }

  OsResult<std::filesystem::path> executable_path() override {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length =
          ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (length == 0) return last_error();
      if (length < path.size()) {
        path.resize(length);
        return std::filesystem::path(path);
      }
      // Cut short: no path is longer than 32,767 units.
      if (path.size() > 32768) return error_of(ERROR_INSUFFICIENT_BUFFER);
      path.resize(path.size() * 2);
    }
  }

  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }

 private:
  static OsResult<void> create_folders(const std::wstring& full) {
    if (::CreateDirectoryW(full.c_str(), nullptr)) return {};
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS) return existing_folder(full);
    if (error != ERROR_PATH_NOT_FOUND) return error_of(error);
    const std::optional<std::wstring> parent = parent_folder(full);
    if (!parent) return error_of(error);
    RETURN_IF_ERROR(create_folders(*parent));
    if (::CreateDirectoryW(full.c_str(), nullptr)) return {};
    if (::GetLastError() == ERROR_ALREADY_EXISTS) return existing_folder(full);
    return last_error();
  }

  // An existing entry counts when it is a folder, or a link to one.
  static OsResult<void> existing_folder(const std::wstring& full) {
    const DWORD attributes = ::GetFileAttributesW(full.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return {};
    }
    return error_of(ERROR_ALREADY_EXISTS);
  }
};

}  // namespace

Platform& Platform::native() {
  static WindowsPlatform platform;
  return platform;
}

}  // namespace orv
