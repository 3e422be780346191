#include <windows.h>

#include <cstdio>

#include "cli/terminal_system.hpp"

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

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

bool input_is_terminal() { return is_console(GetStdHandle(STD_INPUT_HANDLE)); }

bool read_input_byte(char& c) {
  DWORD read = 0;
  return ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &read, nullptr) && read == 1;
}

NoEcho::NoEcho() {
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

NoEcho::~NoEcho() {
  if (!active_) return;
  if (InterlockedCompareExchange(&g_echo_off, 0, 1) == 1) SetConsoleMode(g_input, g_saved_mode);
  SetConsoleCtrlHandler(restore_echo, FALSE);
  std::fputc('\n', stderr);
}

}  // namespace orv::cli
