// What reading a secret line needs of the system's terminal or console: terminal_posix.cpp,
// terminal_windows.cpp. For the one thread that reads the password.
#pragma once

namespace orv::cli {

bool input_is_terminal();

// Reads one byte of standard input; false at its end or on an error.
bool read_input_byte(char& c);

// Turns echo off for its lifetime when standard input is a terminal, and gives it back
// however the program ends meanwhile: the player's shell must not be left without echo.
class NoEcho {
 public:
  NoEcho();
  ~NoEcho();
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;

 private:
  bool active_ = false;
};

}  // namespace orv::cli
