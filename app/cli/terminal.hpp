// Reading a secret the player types: the password is never taken from the command line,
// where other users and the shell's history could read it. One file per system.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/secret_text.hpp"

namespace orv::cli {

// The first line of standard input without its line end, read with the terminal's echo
// off when standard input is a terminal (after showing `prompt` on standard error); none
// when the line is longer than `max_bytes`. The terminal gets its echo back however the
// program ends meanwhile.
std::optional<SecretText> read_secret_line(std::string_view prompt, std::size_t max_bytes);

}  // namespace orv::cli
