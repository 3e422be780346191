#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iterator>
#include <string>

#include "cli/terminal.hpp"

namespace orv::cli {
namespace {

// The terminal as it was before echo was turned off, for a signal that ends the program
// while the password is being typed: the player's shell must not be left without echo.
termios g_saved_terminal{};
volatile std::sig_atomic_t g_echo_off = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restore_echo_and_end(int signal_number) {
  if (g_echo_off != 0) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Turns terminal echo off for its lifetime when standard input is a terminal.
class NoEcho {
 public:
  NoEcho() {
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &g_saved_terminal) != 0) return;
    struct sigaction action {};
    action.sa_handler = restore_echo_and_end;
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      ::sigaction(kEndingSignals[i], &action, &previous_[i]);
    }
    termios quiet = g_saved_terminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    g_echo_off = 1;
    active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    if (!active_) restore_handlers();
  }
  ~NoEcho() {
    if (!active_) return;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_terminal);
    restore_handlers();
    std::fputc('\n', stderr);
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;

 private:
  void restore_handlers() {
    g_echo_off = 0;
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
  }

  struct sigaction previous_[std::size(kEndingSignals)]{};
  bool active_ = false;
};

}  // namespace

std::optional<SecretText> read_secret_line(std::string_view prompt, std::size_t max_bytes) {
  if (::isatty(STDIN_FILENO) == 1) {
    std::fwrite(prompt.data(), 1, prompt.size(), stderr);
    std::fflush(stderr);
  }
  NoEcho no_echo;
  SecretText secret;
  std::string& text = secret.buffer();
  text.reserve(max_bytes + 1);
  char c = 0;
  // One byte at a time: nothing past the line is taken from a script's standard input.
  while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
    if (text.size() == max_bytes) return std::nullopt;
    text.push_back(c);
  }
  c = 0;
  if (text.ends_with('\r')) text.pop_back();
  return secret;
}

}  // namespace orv::cli
