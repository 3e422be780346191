// Text in double quotes as diagnostic forms write it: \" \\ \n \r \t, other control
// characters as \u{hex}; everything else as it is.
#pragma once

#include <string>
#include <string_view>

namespace orv {

void append_quoted(std::string& out, std::string_view text);

inline std::string quoted(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

}  // namespace orv
