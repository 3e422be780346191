/*
 * Carries out, through the Win32 API, what tests need from the system: link counts and write times
 * of files, handles that a child can inherit, and runs of a program or a shell command. The file
 * queries make one system call or open a short-lived handle, and they throw when the system
 * refuses; the functions that return std::expected hand the failure back as text instead. Where a
 * facility has no counterpart here, the function answers false or an error without trying. The
 * longest path is run_program, whose steps depend on their order: pipe, null device, handle list,
 * process, reading to the end, and only then the wait for the exit code.
 */
#include <windows.h>

#include <cstdlib>

#include "base/unicode.hpp"
#include "platform/testing/system.hpp"
#include "platform/win32_error.hpp"

namespace orv::testing {

namespace {

// Failures throw, as std::filesystem's own functions do in the tests that these stand in for.
[[noreturn]] void throw_last_error(const char* what, const std::filesystem::path& path) {
  // GetLastError holds only the latest failure of this thread, so call this before another system
  // call can replace the code.
  throw std::filesystem::filesystem_error(
      what, path, std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
}

// Keeps three inheritable handles open for as long as the object lives. It does nothing else with
// them: a test looks at what a child started meanwhile receives.
class WindowsInheritableFiles : public InheritableFiles {
 public:
  // Takes ownership of the handles. The destructor closes them unchecked, so
  // open_inheritable_files builds this object only after all three have been opened.
  WindowsInheritableFiles(HANDLE read_end, HANDLE write_end, HANDLE file)
      : read_end_(read_end), write_end_(write_end), file_(file) {}
  ~WindowsInheritableFiles() override {
    ::CloseHandle(read_end_);
    ::CloseHandle(write_end_);
    ::CloseHandle(file_);
  }

 private:
  const HANDLE read_end_;
  const HANDLE write_end_;
  const HANDLE file_;
};

// The text is made valid first, because the strict conversion gives an optional that is
// dereferenced here without a check. A wchar_t is 16 bits on Windows, so each UTF-16 unit is
// copied over as it is and surrogate pairs stay pairs.
std::wstring wide(std::string_view utf8) {
  const std::u16string units = *unicode::utf8_to_utf16(unicode::to_valid_utf8(utf8));
  return std::wstring(units.begin(), units.end());
}

// Closes its handle at the end of the scope, which lets run_program return early at any step. Both
// null and INVALID_HANDLE_VALUE count as empty, since CreateFileW reports failure with the latter.
// Copying is deleted because two owners would close the same handle twice.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  // For calls that write a handle through a pointer, such as CreatePipe. What is already held is
  // overwritten and not closed, so use it on an empty Handle only.
  HANDLE* out() { return &handle_; }
  // Resetting to null makes a second call harmless, so the destructor may still run after an early
  // close.
  void close() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::uint32_t this_process_id() { return ::GetCurrentProcessId(); }

// Wine's own ntdll exports its version; Windows's has no such function.
bool runs_under_wine() {
  // GetModuleHandleW adds no reference to the module, so there is nothing to release.
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Counts the names the file has on its volume: 1 for an ordinary file, 2 after one hard link to it
// was made. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder as well.
std::uint64_t hard_link_count(const std::filesystem::path& path) {
  // Without access rights asked for, which even a file open elsewhere without sharing grants.
  const HANDLE file =
      ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw_last_error("hard_link_count", path);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(file, &info) != 0;
  ::CloseHandle(file);
  if (!known) throw_last_error("hard_link_count", path);
  return info.nNumberOfLinks;
}

namespace {

// FILETIME counts 100 ns since 1601, 11644473600 s before the Unix epoch.
constexpr std::int64_t kFileTimeToUnix = 116444736000000000;

// Joins the two 32-bit halves and moves the epoch: a count of 116444736000000001 leaves 1 tick,
// which is 100 ns after the start of 1970. Nanoseconds in 64 bits reach about 292 years to either
// side of 1970, so the time must lie within that span.
std::filesystem::file_time_type from_file_time(const FILETIME& time) {
  const std::int64_t ticks =
      (static_cast<std::int64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime) - kFileTimeToUnix;
  const std::chrono::sys_time<std::chrono::nanoseconds> sys{std::chrono::nanoseconds(ticks * 100)};
  return std::chrono::file_clock::from_sys(sys);
}

// The inverse of from_file_time. One second after the Unix epoch is 1000000000 ns, so 10000000
// ticks, and gives 116444736010000000. Whatever is finer than 100 ns is cut off, so a time may
// come back slightly changed.
FILETIME to_file_time(std::filesystem::file_time_type time) {
  const auto since_unix = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::file_clock::to_sys(time).time_since_epoch());
  const auto ticks = static_cast<std::uint64_t>(since_unix.count() / 100 + kFileTimeToUnix);
  // The first cast keeps the low 32 bits and drops the rest; the shift brings the high half down
  // for the second.
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace

std::filesystem::file_time_type write_time(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    throw_last_error("write_time", path);
  }
  return from_file_time(data.ftLastWriteTime);
}

void set_write_time(const std::filesystem::path& path, std::filesystem::file_time_type time) {
  // Asks for no more than the right SetFileTime needs and shares everything, so a file that others
  // hold open with sharing can still be changed.
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw_last_error("set_write_time", path);
  const FILETIME written = to_file_time(time);
  // The two null pointers leave the creation and last access times as they are.
  const bool set = ::SetFileTime(file, nullptr, nullptr, &written) != 0;
  ::CloseHandle(file);
  if (!set) throw_last_error("set_write_time", path);
}

// A high surrogate with no low one after it.
std::filesystem::path name_that_is_not_text() { return std::wstring(L"caf\xD800"); }

// Only stores the number; no setting of the process changes, so the destructor has nothing to put
// back.
FileModeMask::FileModeMask(unsigned mask) : saved_(mask) {}

FileModeMask::~FileModeMask() = default;

// Creates nothing, and false tells the caller that there is no FIFO at the path.
bool make_fifo(const std::filesystem::path&) { return false; }

bool make_file_symlink(const std::filesystem::path&, const std::filesystem::path&) { return false; }

bool running_as_superuser() { return false; }

// Opens both ends of a pipe and the null device, each marked inheritable. On success the returned
// object owns them; on failure whatever was opened before is closed here.
std::expected<std::unique_ptr<InheritableFiles>, std::string> open_inheritable_files() {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherited, 0)) {
    return std::unexpected("CreatePipe: " + os_error_from_win32(::GetLastError()).text);
  }
  const HANDLE file = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherited, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Saved before the pipe is closed, since CloseHandle may set an error code of its own.
    const DWORD error = ::GetLastError();
    ::CloseHandle(read_end);
    ::CloseHandle(write_end);
    return std::unexpected("NUL: " + os_error_from_win32(error).text);
  }
  return std::make_unique<WindowsInheritableFiles>(read_end, write_end, file);
}

std::expected<std::unique_ptr<ForkedChild>, std::string> fork_child(const std::function<char()>&) {
  return std::unexpected("Windows cannot start a copy of a running process");
}

std::expected<std::unique_ptr<SmallDisk>, std::string> mount_small_disk(
    const std::filesystem::path&, std::uint64_t) {
  return std::unexpected("Windows has no small file system that a test can mount");
}

// The program gets the null device for its input and its error output, and the write end of a
// pipe for its output; only those three are inherited.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // Returned as it was constructed whenever a step before the start of the program fails, so no
  // exit code is filled in then.
  ProgramRun result;
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle read_end;
  Handle write_end;
  // Both ends are created inheritable, then the read end is withdrawn: the child needs only the
  // end it writes to.
  if (!::CreatePipe(read_end.out(), write_end.out(), &inherited, 0)) return result;
  ::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  // Opened for reading and writing because the one handle serves as both input and error output.
  Handle null_device(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0,
                                   nullptr));
  if (null_device.get() == INVALID_HANDLE_VALUE) return result;

  // The quotes keep a path with spaces together as the first argument. A Windows file name cannot
  // contain a quote, so nothing inside needs escaping.
  std::wstring command_line = L"\"" + program.native() + L"\"";
  for (const std::string& arg : args) append_argument(command_line, wide(arg));
  // The attribute list stores a pointer to this array, not a copy, so the array must outlive the
  // list. The null device appears once although it fills two of the standard handles.
  HANDLE handles[] = {null_device.get(), write_end.get()};
  // The first call is expected to fail: it only reports how many bytes a list with one attribute
  // takes. The second call sets the list up in storage of that size.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return result;
  ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                              sizeof handles, nullptr, nullptr);
  STARTUPINFOEXW startup{};
  // The size of the extended structure, which together with EXTENDED_STARTUPINFO_PRESENT makes the
  // system look at lpAttributeList.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_device.get();
  startup.StartupInfo.hStdOutput = write_end.get();
  startup.StartupInfo.hStdError = null_device.get();
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, hence the mutable buffer. Inheritance has to
  // be switched on with TRUE even though the handle list narrows it down.
  const bool started = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                                        TRUE, EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW,
                                        nullptr, nullptr, &startup.StartupInfo, &process) != 0;
  ::DeleteProcThreadAttributeList(attributes);
  if (!started) return result;
  const Handle process_handle(process.hProcess);
  const Handle thread_handle(process.hThread);
  // The pipe ends when the program has closed its end, so this process must close its own.
  write_end.close();
  char buffer[4096];
  DWORD n = 0;
  // Reading comes before waiting: a program that fills the pipe blocks until someone reads, and a
  // wait for its exit would then never end. ReadFile fails once the last write end is closed,
  // which ends the loop.
  while (::ReadFile(read_end.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) {
    result.out.append(buffer, n);
  }
  // Read as text, as popen() reads on Windows: the C runtime writes a line's end as CRLF.
  for (std::size_t at = result.out.find("\r\n"); at != std::string::npos;
       at = result.out.find("\r\n", at)) {
    // Removes only the CR, and the search goes on from the LF now at that place: "a\r\nb" becomes
    // "a\nb". A CR without an LF after it stays.
    result.out.erase(at, 1);
  }
  DWORD code = 0;
  if (::WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
      ::GetExitCodeProcess(process.hProcess, &code)) {
    // Codes above the range of int turn negative: 0xC0000005, an access violation, becomes
    // -1073741819.
    result.exit = static_cast<int>(code);
  }
  return result;
}

// The C runtime runs the command with cmd.exe and answers with its exit code.
int run_shell(const std::string& command) { return ::_wsystem(wide(command).c_str()); }

// Windows has no execute permission bit, so being a regular file is enough. With the error_code
// overload a missing or unreadable path gives false and does not throw.
bool is_executable_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace orv::testing
