// Paths as the UTF-8 text the launcher shows, logs and stores, on systems whose paths are
// bytes (Linux) and on those whose paths are UTF-16 units (Windows). Pure functions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

// The path as UTF-8 text, invalid sequences (bytes, or lone surrogates) replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Whether the path is valid text: valid UTF-8 bytes, or UTF-16 without a lone surrogate.
// Everything the launcher shows or stores names a folder as text, so a folder whose path is
// not is refused rather than shown under a name that leads nowhere.
bool is_text_path(const std::filesystem::path& path);

// The path's UTF-16 units; none when it is not valid text.
std::optional<std::u16string> path_utf16(const std::filesystem::path& path);

// The path that the UTF-8 text names (on Windows, invalid sequences as U+FFFD). A path built
// straight from a std::string would read it in the system's narrow code page on Windows,
// not as UTF-8.
std::filesystem::path path_from_text(std::string_view utf8);

}  // namespace orv
