// Shared fixtures for the core's tests: an environment variable set for a scope and an event
// recorder, beside the temporary folder and text files of platform/testing/files.hpp.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "core/open_folder.hpp"
#include "platform/testing/files.hpp"

namespace orv::testing {

// Sets an environment variable, or unsets it given none, until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    set(value);
  }
  ~ScopedEnv() { set(saved_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> saved_;
};

// Collects every event, from any thread.
class EventRecorder {
 public:
  EventSink sink() {
    return [this](Event e) {
      std::lock_guard lock(mu_);
      events_.push_back(std::move(e));
    };
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  template <class T>
  std::vector<T> of() const {
    std::vector<T> out;
    for (const auto& e : events()) {
      if (const T* t = std::get_if<T>(&e)) out.push_back(*t);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

}  // namespace orv::testing
