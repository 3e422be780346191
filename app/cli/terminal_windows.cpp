#include <windows.h>

#include <cstdio>
#include <string>

#include "cli/terminal.hpp"

namespace orv::cli {
namespace {

// The console's input mode before echo was turned off, for a Ctrl+C or a closed console
// while the password is being typed: the player's console must not be left without echo.
HANDLE g_input = INVALID_HANDLE_VALUE;
DWORD g_saved_mode = 0;
volatile LONG g_echo_off = 0;

BOOL WINAPI restore_echo(DWORD) {
  if (InterlockedCompareExchange(&g_echo_off, 0, 1) == 1) SetConsoleMode(g_input, g_saved_mode);
  return FALSE;  // the default handler ends the program, as without us
}

// Turns console echo off for its lifetime when standard input is a console.
class NoEcho {
 public:
  NoEcho() {
    g_input = GetStdHandle(STD_INPUT_HANDLE);
    if (g_input == INVALID_HANDLE_VALUE || !GetConsoleMode(g_input, &g_saved_mode)) return;
    SetConsoleCtrlHandler(restore_echo, TRUE);
    InterlockedExchange(&g_echo_off, 1);
    active_ = SetConsoleMode(g_input, g_saved_mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
    if (!active_) {
      InterlockedExchange(&g_echo_off, 0);
      SetConsoleCtrlHandler(restore_echo, FALSE);
    }
  }
  ~NoEcho() {
    if (!active_) return;
    if (InterlockedCompareExchange(&g_echo_off, 0, 1) == 1) SetConsoleMode(g_input, g_saved_mode);
    SetConsoleCtrlHandler(restore_echo, FALSE);
    std::fputc('\n', stderr);
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;

 private:
  bool active_ = false;
};

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

std::optional<SecretText> read_secret_line(std::string_view prompt, std::size_t max_bytes) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (is_console(input)) {
    std::fwrite(prompt.data(), 1, prompt.size(), stderr);
    std::fflush(stderr);
  }
  NoEcho no_echo;
  SecretText secret;
  std::string& text = secret.buffer();
  text.reserve(max_bytes + 1);
  char c = 0;
  DWORD read = 0;
  // One byte at a time: nothing past the line is taken from a script's standard input.
  while (ReadFile(input, &c, 1, &read, nullptr) && read == 1 && c != '\n') {
    if (text.size() == max_bytes) return std::nullopt;
    text.push_back(c);
  }
  c = 0;
  if (text.ends_with('\r')) text.pop_back();
  return secret;
}

}  // namespace orv::cli
