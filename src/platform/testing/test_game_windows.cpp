#include <windows.h>

#include <boost/json/string.hpp>
#include <string_view>

#include "base/unicode.hpp"
#include "platform/platform.hpp"
#include "platform/testing/test_game_system.hpp"

namespace orv::test_game {

namespace {

std::string utf8(std::wstring_view wide) {
  return unicode::utf16_to_valid_utf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

}  // namespace

// `argv` is in the narrow code page, which cannot spell every name; the platform reads the
// wide command line.
std::vector<std::string> arguments(int argc, char** argv) { return program_arguments(argc, argv); }

// Windows gives a process no list of the handles it holds, short of undocumented system
// calls, so the record lists none; the test that reads the list runs on Linux only. What a
// started process inherits on Windows is decided where it is started.
boost::json::array open_descriptors() { return {}; }

// Names that begin with '=' are the command processor's current folder of each drive, which
// Windows keeps among the variables but which are none.
boost::json::object environment() {
  boost::json::object env;
  wchar_t* const block = ::GetEnvironmentStringsW();
  if (block == nullptr) return env;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text = entry;
    entry += text.size() + 1;
    if (text.starts_with(L'=')) continue;
    const size_t eq = text.find(L'=');
    env[utf8(text.substr(0, eq))] =
        boost::json::string(eq == text.npos ? "" : utf8(text.substr(eq + 1)));
  }
  ::FreeEnvironmentStringsW(block);
  return env;
}

// Windows has no signals. A crashing program ends with the status of the exception that
// ended it, most often an access violation, so every signal ends the game with that status;
// ending it here rather than raising the exception keeps the system's crash reporting (or
// Wine's debugger) out of the tests.
void die_of_signal(int) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(STATUS_ACCESS_VIOLATION));
}

}  // namespace orv::test_game
