#include "cli/terminal.hpp"

#include <cstdio>
#include <string>

#include "cli/terminal_system.hpp"

namespace orv::cli {

std::optional<SecretText> read_secret_line(std::string_view prompt, std::size_t max_bytes) {
  if (input_is_terminal()) {
    std::fwrite(prompt.data(), 1, prompt.size(), stderr);
    std::fflush(stderr);
  }
  NoEcho no_echo;
  SecretText secret;
  std::string& text = secret.buffer();
  text.reserve(max_bytes + 1);
  char c = 0;
  // One byte at a time: nothing past the line is taken from a script's standard input.
  while (read_input_byte(c) && c != '\n') {
    if (text.size() == max_bytes) return std::nullopt;
    text.push_back(c);
  }
  c = 0;
  if (text.ends_with('\r')) text.pop_back();
  return secret;
}

}  // namespace orv::cli
