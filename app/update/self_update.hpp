// The self_update command: checks for a newer launcher and, when one is published, downloads,
// verifies and installs it and starts it in this process's place, reporting each step as a
// "launcher_update" event. Its result is the state it ended in; a successful update never
// returns one, the process having become the new launcher. A launcher installed for the whole
// system downloads nothing and answers system_update: the newer launcher is news to pass on.
//
// Thread contract: run_self_update blocks its caller (a worker) for the whole update; the
// callbacks run on that thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "records/event.hpp"
#include "records/launcher_update.hpp"
#include "update/updater.hpp"

namespace orv::update {

inline constexpr std::chrono::nanoseconds kProgressInterval = std::chrono::milliseconds(200);
inline constexpr std::string_view kCloseTheGame = "close the game to update the launcher";

// What the command reaches of the open game folder, when there is one.
struct OpenCore {
  std::function<bool()> game_running;
  std::function<void(LogLevel, std::string_view)> log;
};

struct SelfUpdate {
  UpdaterFactory make_updater;
  // Empty when the launcher has no open game folder (another launcher holds it, say): the
  // update then goes ahead without the game test and without log lines.
  std::optional<OpenCore> core;
  std::string running_version;
  std::function<void(Event)> publish;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

LauncherUpdateState run_self_update(const SelfUpdate& update);

// What a launcher installed for the whole system says when `version` is published: that it
// is there and where it comes from.
std::string system_update_notice(std::string_view version);

}  // namespace orv::update
