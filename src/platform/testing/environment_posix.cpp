/*
 * Reads and changes the process environment through getenv, setenv and unsetenv, which need
 * null-terminated names and values, so each view is first copied into a std::string.
 */
#include <cstdlib>

#include "platform/testing/environment.hpp"

namespace orv::testing {

std::optional<std::string> get_env(std::string_view name) {
  if (const char* value = std::getenv(std::string(name).c_str())) return value;
  return std::nullopt;
}

void set_env(std::string_view name, std::string_view value) {
  ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void unset_env(std::string_view name) { ::unsetenv(std::string(name).c_str()); }

}  // namespace orv::testing
