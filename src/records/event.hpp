// Everything on the event stream: status, progress, the game's start and exit, log lines,
// the account, the launcher's own update and the update's space plan.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "records/account.hpp"
#include "records/launcher_update.hpp"
#include "records/results.hpp"
#include "records/status.hpp"

namespace orv {

enum class LogLevel { kInfo, kWarn, kError };

std::string_view to_string(LogLevel level);

// Everything on the event stream, tagged by "event". The core publishes the first five and
// the space plan; the shell the others.
namespace event {

// Flattens a tagged family member into the enclosing object: its tag under `tag_key`,
// then its fields.
template <class V, class Family>
void visit_tagged(V& v, std::string_view tag_key, const Family& family) {
  std::visit([&](const auto& alt) { v(tag_key, alt.kTag), alt.visit(v); }, family);
}

struct StatusChanged {
  static constexpr std::string_view kTag = "status", kName = "Status";
  Status status;
  template <class V>
  void visit(V& v) const {
    status.visit(v);
  }
  bool operator==(const StatusChanged&) const = default;
};

struct ProgressMade {
  static constexpr std::string_view kTag = "progress", kName = "Progress";
  Progress progress;
  template <class V>
  void visit(V& v) const {
    progress.visit(v);
  }
  bool operator==(const ProgressMade&) const = default;
};

struct GameStarted {
  static constexpr std::string_view kTag = "game_started", kName = "GameStarted";
  std::string release;
  std::uint32_t pid = 0;
  template <class V>
  void visit(V& v) const {
    v("release", release);
    v("pid", pid);
  }
  bool operator==(const GameStarted&) const = default;
};

struct GameExited {
  static constexpr std::string_view kTag = "game_exited", kName = "GameExited";
  std::string release;
  std::optional<std::int32_t> code;  // none when the exit code could not be read
  std::uint64_t runtime_ms = 0;
  bool crashed = false;
  // The signal that ended the game ("SEGV"), when one did; there is no code then.
  std::optional<std::string> signal = {};
  template <class V>
  void visit(V& v) const {
    v("release", release);
    v("code", code);
    v("runtime_ms", runtime_ms);
    v("crashed", crashed);
    v("signal", signal);
  }
  bool operator==(const GameExited&) const = default;
};

struct Log {
  static constexpr std::string_view kTag = "log", kName = "Log";
  LogLevel level = LogLevel::kInfo;
  std::string message;
  template <class V>
  void visit(V& v) const {
    v("level", level);
    v("message", message);
  }
  bool operator==(const Log&) const = default;
};

struct AccountChanged {
  static constexpr std::string_view kTag = "account", kName = "Account";
  std::optional<AccountRecord> account;
  LoginError error;
  template <class V>
  void visit(V& v) const {
    v("account", account);
    v("error", error);
  }
  bool operator==(const AccountChanged&) const = default;
};

struct LauncherUpdate {
  static constexpr std::string_view kTag = "launcher_update", kName = "LauncherUpdate";
  LauncherUpdateState state;
  template <class V>
  void visit(V& v) const {
    visit_tagged(v, "state", state);
  }
  bool operator==(const LauncherUpdate&) const = default;
};

// The update's space plan, published once it has the manifest and before it downloads.
struct SpacePlanned {
  static constexpr std::string_view kTag = "space_plan", kName = "SpacePlanned";
  SpacePlan plan;
  template <class V>
  void visit(V& v) const {
    plan.visit(v);
  }
  bool operator==(const SpacePlanned&) const = default;
};

// The player chose a folder in the folder dialog; the folder change runs from now on.
struct FolderChosen {
  static constexpr std::string_view kTag = "folder_chosen", kName = "FolderChosen";
  std::string folder;
  template <class V>
  void visit(V& v) const {
    v("folder", folder);
  }
  bool operator==(const FolderChosen&) const = default;
};

}  // namespace event

using Event = std::variant<event::StatusChanged, event::ProgressMade, event::GameStarted,
                           event::GameExited, event::Log, event::AccountChanged,
                           event::LauncherUpdate, event::SpacePlanned, event::FolderChosen>;

boost::json::value to_json_value(const Event& event);
std::string to_json(const Event& event);
std::string to_diagnostic(const Event& event);

}  // namespace orv
