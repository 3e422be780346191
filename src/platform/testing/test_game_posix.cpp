#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <boost/json/string.hpp>
#include <cstdlib>
#include <string_view>

#include "platform/testing/test_game_system.hpp"

namespace orv::test_game {

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// The descriptors open in this process, without the one that reads the list.
boost::json::array open_descriptors() {
  boost::json::array fds;
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return fds;
  const int own = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(listing);
  return fds;
}

boost::json::object environment() {
  boost::json::object env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const size_t eq = text.find('=');
    env[text.substr(0, eq)] = boost::json::string(eq == text.npos ? "" : text.substr(eq + 1));
  }
  return env;
}

// A sanitizer's handler would turn the signal into an exit code; the game must die of it as a
// crashing game does.
void die_of_signal(int number) {
  ::signal(number, SIG_DFL);
  ::raise(number);
}

}  // namespace orv::test_game
