// The wide forms, so that a value is not squeezed through the narrow code page; the C runtime
// keeps its narrow copy of the environment and the process's own in step with them.
#include <cstdlib>
#include <string>

#include "base/unicode.hpp"
#include "platform/testing/environment.hpp"

namespace orv::testing {

namespace {

std::wstring wide(std::string_view utf8) {
  const std::u16string units = *unicode::utf8_to_utf16(unicode::to_valid_utf8(utf8));
  return std::wstring(units.begin(), units.end());
}

}  // namespace

std::optional<std::string> get_env(std::string_view name) {
  const wchar_t* value = ::_wgetenv(wide(name).c_str());
  if (value == nullptr) return std::nullopt;
  const std::wstring_view units(value);
  return unicode::utf16_to_valid_utf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(units.data()), units.size()));
}

void set_env(std::string_view name, std::string_view value) {
  ::_wputenv_s(wide(name).c_str(), wide(value).c_str());
}

void unset_env(std::string_view name) { ::_wputenv_s(wide(name).c_str(), L""); }

}  // namespace orv::testing
