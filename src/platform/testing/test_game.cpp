// A stand-in for the game client, for tests: records what it was started with and exits
// the way it is told to.
//
//   orv_test_game [--record=FILE] [--sleep-ms=N] [--until=FILE] [--exit=CODE] [--signal=N] [ARG...]
//
// The record is one JSON object {"args": [...], "cwd": "...", "env": {...}, "fds": [...]}
// with every argument (its own options included), the working folder, the environment and
// the descriptors it found open when it started (as numbers, in no particular order), written
// whole (temporary file, then rename) so that a reader never sees half of it. With --until
// it keeps running until FILE exists (a minute at most), so that a test decides when the
// game exits however slowly the machine runs.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "base/json.hpp"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  // Before anything of this program's own is opened.
  boost::json::array fds = open_descriptors();
  std::string record;
  int exit_code = 0;
  int sleep_ms = 0;
  int signal_number = 0;
  std::string until;
  boost::json::array args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    args.push_back(boost::json::string(arg));
    if (arg.starts_with("--record=")) record = arg.substr(9);
    if (arg.starts_with("--exit=")) exit_code = std::atoi(argv[i] + 7);
    if (arg.starts_with("--sleep-ms=")) sleep_ms = std::atoi(argv[i] + 11);
    if (arg.starts_with("--signal=")) signal_number = std::atoi(argv[i] + 9);
    if (arg.starts_with("--until=")) until = arg.substr(8);
  }
  if (!record.empty()) {
    boost::json::object env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text = *entry;
      const size_t eq = text.find('=');
      env[text.substr(0, eq)] = boost::json::string(eq == text.npos ? "" : text.substr(eq + 1));
    }
    boost::json::object out;
    out["args"] = std::move(args);
    out["cwd"] = boost::json::string(std::filesystem::current_path().string());
    out["env"] = std::move(env);
    out["fds"] = std::move(fds);
    const std::string text = orv::json::serialize(out);
    const std::string temp = record + ".tmp";
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (file == nullptr) return 120;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    std::filesystem::rename(temp, record);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
  if (!until.empty()) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!std::filesystem::exists(until) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (signal_number != 0) {
    // A sanitizer's handler would turn the signal into an exit code; the game must die of it
    // as a crashing game does.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
  }
  return exit_code;
}
