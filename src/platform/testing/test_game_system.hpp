// What the test game reads of its system and how it dies, on Linux and on Windows
// (test_game_posix.cpp, test_game_windows.cpp).
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <string>
#include <vector>

namespace orv::test_game {

// The program's arguments as UTF-8 text, its own name first.
std::vector<std::string> arguments(int argc, char** argv);

// What the process found open when it started, as numbers, in no particular order.
boost::json::array open_descriptors();

// Every environment variable by name, as UTF-8 text.
boost::json::object environment();

// Ends the process as signal `number` ends a crashing game; returns only where the signal
// could not end it.
void die_of_signal(int number);

}  // namespace orv::test_game
