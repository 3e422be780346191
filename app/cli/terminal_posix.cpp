#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iterator>

#include "cli/terminal_system.hpp"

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

struct sigaction g_previous[std::size(kEndingSignals)]{};

void restore_handlers() {
  g_echo_off = 0;
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    ::sigaction(kEndingSignals[i], &g_previous[i], nullptr);
  }
}

}  // namespace

bool input_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

bool read_input_byte(char& c) { return ::read(STDIN_FILENO, &c, 1) == 1; }

NoEcho::NoEcho() {
  if (!input_is_terminal() || ::tcgetattr(STDIN_FILENO, &g_saved_terminal) != 0) return;
  struct sigaction action {};
  action.sa_handler = restore_echo_and_end;
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    ::sigaction(kEndingSignals[i], &action, &g_previous[i]);
  }
  termios quiet = g_saved_terminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  g_echo_off = 1;
  active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  if (!active_) restore_handlers();
}

NoEcho::~NoEcho() {
  if (!active_) return;
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_terminal);
  restore_handlers();
  std::fputc('\n', stderr);
}

}  // namespace orv::cli
