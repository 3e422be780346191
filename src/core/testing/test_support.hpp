// Shared fixtures for the core's tests: an event recorder, beside the temporary folder and
// text files of platform/testing/files.hpp and the environment variable set for a scope of
// platform/testing/environment.hpp.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "core/open_folder.hpp"
#include "platform/testing/environment.hpp"
#include "platform/testing/files.hpp"

namespace orv::testing {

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
