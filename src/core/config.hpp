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

#include "base/launcher_version.hpp"
#include "net/net_settings.hpp"

namespace orv {

struct Config {
  std::filesystem::path game_folder;
  std::string channel = "alpha";
  // Tried in this order; each ends with "/".
  std::vector<std::string> update_base_urls = {
      "https://updates.orvandale.invalid/updates/v2/",
      "http://fallback.orvandale.invalid:8092/updates/v2/",
  };
  std::string launcher_version{orv::launcher_version()};
  std::chrono::milliseconds retry_backoff_base{500};
  std::chrono::milliseconds retry_backoff_cap{8000};
  std::chrono::milliseconds preplay_check_limit{5000};
  std::chrono::milliseconds preplay_check_interval{30000};
  std::uint32_t retries = 8;  // extra attempts after a first failed one
  std::uint32_t download_workers = 16;
  std::uint64_t disk_margin = 32ull << 20;
  bool check_free_space = true;
  // Large files with a chunk list are updated by the chunks they lack. Off, they are fetched
  // whole, as launchers before chunk lists did: tests use it to install as those would.
  bool chunked_updates = true;
  std::chrono::milliseconds crash_window{20000};
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds io_timeout{20000};
  // Under 1 KiB/s on average over 30 s counts as a stall, so that a mirror that trickles a
  // byte every few seconds is left for the next one instead of holding a download forever.
  std::uint64_t low_speed_bytes_per_sec = 1024;
  std::chrono::milliseconds low_speed_window{30000};
  // Whole-request limits of the channel pointer and its signature, and of a manifest.
  std::chrono::milliseconds pointer_timeout{30000};
  std::chrono::milliseconds manifest_timeout{600000};

  // The game website's origin for the login service ("https://" and a host, no path). The
  // built-in value is a placeholder for the real site, under ".invalid" like the others.
  std::string website = "https://orvandale.invalid";
  // The origin the launcher asks for its own update when the website does not answer:
  // plain HTTP on port 8092, so that a broken certificate store cannot keep a launcher from
  // the update that mends it (what it fetches is signed). A placeholder like the others.
  std::string launcher_update_fallback = "http://launcher-updates.orvandale.invalid:8092";
  // A PEM file of certificate authorities the login client trusts instead of the system's.
  std::string ca_file;
  std::chrono::milliseconds login_timeout{10000};
  // The proxy for update, content and login requests ("http://", "https://", "socks5://" or
  // "socks5h://" and a host, optionally a port); empty to go direct.
  std::string proxy;
  // Body bytes per second of all downloads together; 0 for no limit.
  std::uint64_t download_limit_bytes_per_sec = 0;
  // While the game runs: the download limit alone, the smaller of it and the playing limit
  // (so that a staged update does not take the game's bandwidth), or no download at all.
  WhilePlaying while_playing = WhilePlaying::kLimit;
  std::uint64_t while_playing_limit_bytes_per_sec = 1 << 20;

  DownloadLimits download_limits() const {
    return {download_limit_bytes_per_sec, while_playing, while_playing_limit_bytes_per_sec};
  }

  std::string user_agent() const { return "OrvandaleLauncher/" + launcher_version; }

  bool operator==(const Config&) const = default;

  // The part of this configuration the transfer layer reads.
  NetSettings net_settings() const {
    NetSettings net;
    net.http.user_agent = user_agent();
    net.http.connect_timeout = connect_timeout;
    net.http.io_timeout = io_timeout;
    net.http.low_speed_bytes_per_sec = low_speed_bytes_per_sec;
    net.http.low_speed_window = low_speed_window;
    net.http.proxy = proxy;
    net.http.download_limits = download_limits();
    net.retries = retries;
    net.retry_backoff_base = retry_backoff_base;
    net.retry_backoff_cap = retry_backoff_cap;
    net.download_workers = download_workers;
    net.disk_margin = disk_margin;
    net.check_free_space = check_free_space;
    net.pointer_timeout = pointer_timeout;
    net.manifest_timeout = manifest_timeout;
    return net;
  }
};

}  // namespace orv
