// A stand-in for the game client, for tests: records what it was started with and exits
// the way it is told to.
//
//   orv_test_game [--record=FILE] [--sleep-ms=N] [--until=FILE] [--exit=CODE] [--signal=N] [ARG...]
//
// The record is one JSON object {"args": [...], "cwd": "...", "env": {...}, "fds": [...]}
// with every argument (its own options included), the working folder, the environment and
// the descriptors it found open when it started (as numbers, in no particular order; none on
// Windows, see test_game_windows.cpp), written whole (temporary file, then rename) so that a
// reader never sees half of it. With --until it keeps running until FILE exists (a minute at
// most), so that a test decides when the game exits however slowly the machine runs. Windows
// has no signals: there --signal ends the game as an access violation does.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "base/json.hpp"
#include "base/path_text.hpp"
#include "platform/testing/test_game_system.hpp"

int main(int argc, char** argv) {
  // Before anything of this program's own is opened.
  boost::json::array fds = orv::test_game::open_descriptors();
  const std::vector<std::string> argv_text = orv::test_game::arguments(argc, argv);
  std::string record;
  int exit_code = 0;
  int sleep_ms = 0;
  int signal_number = 0;
  std::string until;
  boost::json::array args;
  for (std::size_t i = 1; i < argv_text.size(); ++i) {
    const std::string_view arg = argv_text[i];
    args.push_back(boost::json::string(arg));
    if (arg.starts_with("--record=")) record = arg.substr(9);
    if (arg.starts_with("--exit=")) exit_code = std::atoi(argv_text[i].c_str() + 7);
    if (arg.starts_with("--sleep-ms=")) sleep_ms = std::atoi(argv_text[i].c_str() + 11);
    if (arg.starts_with("--signal=")) signal_number = std::atoi(argv_text[i].c_str() + 9);
    if (arg.starts_with("--until=")) until = arg.substr(8);
  }
  if (!record.empty()) {
    boost::json::object out;
    out["args"] = std::move(args);
    out["cwd"] = boost::json::string(orv::path_text(std::filesystem::current_path()));
    out["env"] = orv::test_game::environment();
    out["fds"] = std::move(fds);
    const std::string text = orv::json::serialize(out);
    const std::filesystem::path path = orv::path_from_text(record);
    std::filesystem::path temp = path;
    temp += ".tmp";
    std::ofstream file(temp, std::ios::binary);
    if (!file) return 120;
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.close();
    std::filesystem::rename(temp, path);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
  if (!until.empty()) {
    const std::filesystem::path until_path = orv::path_from_text(until);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!std::filesystem::exists(until_path) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (signal_number != 0) orv::test_game::die_of_signal(signal_number);
  return exit_code;
}
