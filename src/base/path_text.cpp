#include "base/path_text.hpp"

#include <type_traits>

#include "base/unicode.hpp"

namespace orv {
namespace {

// Windows keeps a path as UTF-16 units in wchar_t, Linux keeps its bytes in char. The work is
// done in templates over the native string so that the other system's branch is never
// compiled.
using Native = std::filesystem::path::string_type;

template <class String>
std::u16string_view units(const String& native) {
  return {reinterpret_cast<const char16_t*>(native.data()), native.size()};
}

template <class String>
std::string text_of(const String& native) {
  if constexpr (sizeof(typename String::value_type) == sizeof(char16_t)) {
    return unicode::utf16_to_valid_utf8(units(native));
  } else {
    return unicode::to_valid_utf8(native);
  }
}

template <class String>
bool is_text(const String& native) {
  if constexpr (sizeof(typename String::value_type) == sizeof(char16_t)) {
    return unicode::utf16_to_utf8(units(native)).has_value();
  } else {
    return unicode::is_valid_utf8(native);
  }
}

template <class String>
std::optional<std::u16string> utf16_of(const String& native) {
  if constexpr (sizeof(typename String::value_type) == sizeof(char16_t)) {
    if (!is_text(native)) return std::nullopt;
    return std::u16string(units(native));
  } else {
    return unicode::utf8_to_utf16(native);
  }
}

template <class String>
String native_of(std::string_view utf8) {
  if constexpr (sizeof(typename String::value_type) == sizeof(char16_t)) {
    // Converted here, where an invalid sequence becomes U+FFFD, since the library's own
    // conversion throws on one.
    const std::u16string wide =
        unicode::utf8_to_utf16(unicode::to_valid_utf8(utf8)).value_or(std::u16string());
    return String(wide.begin(), wide.end());
  } else {
    return String(utf8);
  }
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return text_of(path.native()); }

bool is_text_path(const std::filesystem::path& path) { return is_text(path.native()); }

std::optional<std::u16string> path_utf16(const std::filesystem::path& path) {
  return utf16_of(path.native());
}

std::filesystem::path path_from_text(std::string_view utf8) {
  return std::filesystem::path(native_of<Native>(utf8));
}

}  // namespace orv
