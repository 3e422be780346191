// What the Windows platform files share: a system error code (GetLastError) as an OsError,
// classified in this one place, and the conversions between the UTF-8 text the launcher
// speaks and the UTF-16 text Windows speaks. Windows-only, for the *_windows.cpp files.
//
// Thread contract: plain functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/os_error.hpp"

namespace orv {

// The error for a Windows system error code, with the system's message and the code.
// The code is a DWORD on Windows, which is an unsigned long there.
OsError os_error_from_win32(unsigned long code);

// The same, with a text of the platform's own where the system's would mislead.
OsError os_error_from_win32(unsigned long code, std::string text);

// Strict: none when `utf8` is not valid UTF-8.
std::optional<std::wstring> utf8_to_wide(std::string_view utf8);

// Unpaired surrogates, which Windows names may hold, become U+FFFD.
std::string wide_to_utf8(std::wstring_view wide);

// Appends a space and `arg` to a command line for CreateProcessW, quoted as the C runtime
// splits a command line into arguments: quotes around an argument that is empty or has a
// blank or a quote in it, a backslash before each quote inside, and the backslashes before a
// quote (or before the closing one) doubled.
void append_argument(std::wstring& line, std::wstring_view arg);

}  // namespace orv
