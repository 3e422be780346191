// This process's environment for tests, as UTF-8 text on every system (environment_posix.cpp,
// environment_windows.cpp), and a variable changed for one scope. Tests change it only on the
// test's own thread, while no other thread of the test reads it.
//
// On Windows a variable set to the empty string is removed: the C runtime's environment, which
// both getenv() and started processes see, holds no empty values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orv::testing {

std::optional<std::string> get_env(std::string_view name);
void set_env(std::string_view name, std::string_view value);
void unset_env(std::string_view name);

// Sets an environment variable, or unsets it given none, until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), saved_(get_env(name_)) {
    set(value);
  }
  ~ScopedEnv() { set(saved_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      set_env(name_, *value);
    } else {
      unset_env(name_);
    }
  }
  const std::string name_;
  const std::optional<std::string> saved_;
};

}  // namespace orv::testing
