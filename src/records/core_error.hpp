// The errors of the core's operations, and how an operating-system error becomes one.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/os_error.hpp"
#include "records/status.hpp"

namespace orv {

// Every fallible core operation fails with one of these.
namespace error {

struct Blocked {
  static constexpr std::string_view kTag = "blocked", kName = "Blocked";
  Blocker blocker;
  template <class V>
  void visit(V& v) const {
    v("detail", blocker);
  }
  bool operator==(const Blocked&) const = default;
};

struct Busy {
  static constexpr std::string_view kTag = "busy", kName = "Busy";
  std::string detail;
  template <class V>
  void visit(V& v) const {
    v("detail", detail);
  }
  bool operator==(const Busy&) const = default;
};

struct NothingInstalled {
  static constexpr std::string_view kTag = "nothing_installed", kName = "NothingInstalled";
  template <class V>
  void visit(V&) const {}
  bool operator==(const NothingInstalled&) const = default;
};

struct GameRunning {
  static constexpr std::string_view kTag = "game_running", kName = "GameRunning";
  template <class V>
  void visit(V&) const {}
  bool operator==(const GameRunning&) const = default;
};

struct Io {
  static constexpr std::string_view kTag = "io", kName = "Io";
  std::string detail;
  template <class V>
  void visit(V& v) const {
    v("detail", detail);
  }
  bool operator==(const Io&) const = default;
};

struct Refused {
  static constexpr std::string_view kTag = "refused", kName = "Refused";
  std::string detail;
  template <class V>
  void visit(V& v) const {
    v("detail", detail);
  }
  bool operator==(const Refused&) const = default;
};

}  // namespace error

using CoreError = std::variant<error::Blocked, error::Busy, error::NothingInstalled,
                               error::GameRunning, error::Io, error::Refused>;

// The standard busy details.
inline constexpr std::string_view kBusyWorking = "an update or repair is already running";
inline constexpr std::string_view kBusyFolderMoved = "the game folder moved";
inline constexpr std::string_view kBusyFolderLocked = "another launcher uses this game folder";
inline constexpr std::string_view kBusyPlayUpdating = "Play is already updating the game";

boost::json::value to_json_value(const CoreError& error);
std::string to_json(const CoreError& error);
std::string to_diagnostic(const CoreError& error);
// "busy: {}", "blocked: {}", ...
std::string display(const CoreError& error);

// An operating-system error met at the step named by `context` ("write state.json"): a
// full disk or quota becomes DiskFull { 0, 0 }, anything else LocalError "{context}: {text}".
Blocker blocker_from_os(std::string_view context, const OsError& error);
CoreError core_error_from_os(std::string_view context, const OsError& error);

}  // namespace orv
