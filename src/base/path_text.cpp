#include "base/path_text.hpp"

#include <type_traits>

#include "base/unicode.hpp"

namespace orv {
namespace {

// Windows keeps a path as UTF-16 units in wchar_t; Linux keeps its bytes in char.
constexpr bool kWidePaths = std::is_same_v<std::filesystem::path::value_type, wchar_t>;

std::u16string_view units(const std::filesystem::path& path) {
  const auto& native = path.native();
  return {reinterpret_cast<const char16_t*>(native.data()), native.size()};
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
  if constexpr (kWidePaths) {
    return unicode::utf16_to_valid_utf8(units(path));
  } else {
    return unicode::to_valid_utf8(path.native());
  }
}

bool is_text_path(const std::filesystem::path& path) {
  if constexpr (kWidePaths) {
    return unicode::utf16_to_utf8(units(path)).has_value();
  } else {
    return unicode::is_valid_utf8(path.native());
  }
}

std::optional<std::u16string> path_utf16(const std::filesystem::path& path) {
  if constexpr (kWidePaths) {
    if (!is_text_path(path)) return std::nullopt;
    return std::u16string(units(path));
  } else {
    return unicode::utf8_to_utf16(path.native());
  }
}

std::filesystem::path path_from_text(std::string_view utf8) {
  if constexpr (kWidePaths) {
    // Converted here, where an invalid sequence becomes U+FFFD, since the library's own
    // conversion throws on one.
    const std::u16string wide = *unicode::utf8_to_utf16(unicode::to_valid_utf8(utf8));
    return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
  } else {
    return std::filesystem::path(std::string(utf8));
  }
}

}  // namespace orv
