// The core's configuration, fixed when a game folder is opened. Everything has a built-in
// default; the update base URLs are settings (see settings.hpp) whose built-in values are
// placeholders for the real servers: host names under ".invalid", which never resolve, so
// that a launcher without settings sends nothing anywhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orv {

inline constexpr std::string_view kLauncherVersion = "0.7.0";

struct Config {
  std::filesystem::path game_folder;
  std::string channel = "alpha";
  // Tried in this order; each ends with "/".
  std::vector<std::string> update_base_urls = {
      "https://updates.orvandale.invalid/updates/v2/",
      "http://fallback.orvandale.invalid:8092/updates/v2/",
  };
  std::string launcher_version{kLauncherVersion};
  std::chrono::milliseconds retry_backoff_base{500};
  std::chrono::milliseconds retry_backoff_cap{8000};
  std::chrono::milliseconds preplay_check_limit{5000};
  std::chrono::milliseconds preplay_check_interval{30000};
  std::uint32_t retries = 8;  // extra attempts after a first failed one
  std::uint32_t download_workers = 16;
  std::uint64_t disk_margin = 32ull << 20;
  bool check_free_space = true;
  std::chrono::milliseconds crash_window{20000};
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds io_timeout{20000};

  // The game website's origin for the login service ("https://" and a host, no path). The
  // built-in value is a placeholder for the real site, under ".invalid" like the others.
  std::string website = "https://orvandale.invalid";
  // A PEM file of certificate authorities the login client trusts instead of the system's.
  std::string ca_file;
  std::chrono::milliseconds login_timeout{10000};

  std::string user_agent() const { return "OrvandaleLauncher/" + launcher_version; }

  bool operator==(const Config&) const = default;
};

}  // namespace orv
