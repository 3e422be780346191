// Fuzzes "game.location" both ways. Read as the file's bytes, the input either names no
// folder or one the launcher can open as its game folder: an absolute path the OS can name
// (no NUL), below the root however the root is spelt, without white space around it; and
// writing that folder back (as a folder change does) must read back as the same folder.
// Read as an absolute folder's UTF-8 path, the input must survive being remembered and read
// back, unless reading refuses it outright.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/path_text.hpp"
#include "base/unicode.hpp"
#include "core/game_folder.hpp"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const fs::path& path) {
  std::fprintf(stderr, "%s: %s\n", what, orv::path_text(path).c_str());
  std::abort();
}

void check_chosen(const fs::path& chosen) {
  const std::string& text = chosen.native();
  if (text.find('\0') != std::string::npos) fail("the folder holds a NUL", chosen);
  if (!orv::unicode::is_valid_utf8(text)) fail("the folder is not UTF-8", chosen);
  if (orv::unicode::trim_white_space(text) != text) fail("white space around the folder", chosen);
  if (!chosen.is_absolute()) fail("the folder is relative", chosen);
  if (!chosen.lexically_normal().has_relative_path()) fail("the folder is the root", chosen);
  const auto bytes = orv::format_game_location(chosen);
  if (!bytes) fail("the chosen folder cannot be written", chosen);
  const auto reread = orv::parse_game_location(*bytes);
  if (!reread || *reread != chosen) fail("the written folder reads back differently", chosen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto chosen = orv::parse_game_location(input)) check_chosen(*chosen);

  const fs::path folder{std::string(input)};
  if (const auto bytes = orv::format_game_location(folder)) {
    if (bytes->size() % 2 != 0) fail("an odd number of bytes written", folder);
    const auto reread = orv::parse_game_location(*bytes);
    if (reread) check_chosen(*reread);
    // Folder changes remember absolute folders only.
    if (reread && folder.is_absolute() && orv::unicode::trim_white_space(input) == input &&
        *reread != folder) {
      fail("a remembered folder reads back as another", folder);
    }
  } else if (orv::unicode::is_valid_utf8(input)) {
    fail("a UTF-8 folder cannot be written", folder);
  }
  return 0;
}
