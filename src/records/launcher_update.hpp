// The state of the launcher's own update, as a command result and as an event.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orv {

// The launcher's own update, as a command result and as the "launcher_update" event.
namespace launcher_update {

struct Current {
  static constexpr std::string_view kTag = "current", kName = "Current";
  template <class V>
  void visit(V&) const {}
  bool operator==(const Current&) const = default;
};

struct CheckFailed {
  static constexpr std::string_view kTag = "check_failed", kName = "CheckFailed";
  std::string detail;
  template <class V>
  void visit(V& v) const {
    v("detail", detail);
  }
  bool operator==(const CheckFailed&) const = default;
};

struct Downloading {
  static constexpr std::string_view kTag = "downloading", kName = "Downloading";
  std::string version;
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
  template <class V>
  void visit(V& v) const {
    v("version", version);
    v("done", done);
    v("total", total);
  }
  bool operator==(const Downloading&) const = default;
};

struct Installing {
  static constexpr std::string_view kTag = "installing", kName = "Installing";
  std::string version;
  template <class V>
  void visit(V& v) const {
    v("version", version);
  }
  bool operator==(const Installing&) const = default;
};

// A newer launcher is published and this one, installed for the whole system, leaves it to
// the system's software updates: news for the player, not a failure to retry.
struct SystemUpdate {
  static constexpr std::string_view kTag = "system_update", kName = "SystemUpdate";
  std::string version;
  template <class V>
  void visit(V& v) const {
    v("version", version);
  }
  bool operator==(const SystemUpdate&) const = default;
};

struct Failed {
  static constexpr std::string_view kTag = "failed", kName = "Failed";
  std::string version;
  std::string detail;
  template <class V>
  void visit(V& v) const {
    v("version", version);
    v("detail", detail);
  }
  bool operator==(const Failed&) const = default;
};

}  // namespace launcher_update

using LauncherUpdateState = std::variant<launcher_update::Current, launcher_update::CheckFailed,
                                         launcher_update::Downloading, launcher_update::Installing,
                                         launcher_update::SystemUpdate, launcher_update::Failed>;

boost::json::value to_json_value(const LauncherUpdateState& state);
std::string to_json(const LauncherUpdateState& state);
std::string to_diagnostic(const LauncherUpdateState& state);

}  // namespace orv
