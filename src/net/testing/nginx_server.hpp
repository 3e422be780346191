// A real nginx for integration tests and benchmarks: started on 127.0.0.1 with its own
// configuration, prefix, logs and pid file in a temporary folder, serving one folder as a
// mirror tree, and stopped when the object goes. It is Debian's nginx, so the Windows build
// has none (nginx_server_windows.cpp says so).
//
// Thread contract: one thread owns the object; the server itself serves any number.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orv::testing {

class NginxServer {
 public:
  ~NginxServer();

  // Starts nginx serving `root`; the error says why it could not (no nginx installed, ...).
  static std::expected<std::unique_ptr<NginxServer>, std::string> start(
      const std::filesystem::path& root, int workers = 2);

  std::string base_url() const;
  // Requests nginx has logged so far (its access log lines).
  std::uint64_t requests() const;

  // One logged request. nginx logs a request when it ends, so one cut off by a killed
  // client may be logged late: `started` tells the runs apart.
  struct Served {
    double started = 0;  // seconds since the epoch
    int status = 0;
    std::uint64_t body_bytes = 0;
    std::string uri;
    std::string range;  // the request's Range header, or empty
  };
  std::vector<Served> served() const;

  // While on, every new response is sent at about `mib_per_sec` MiB/s (1 or 4), so that a
  // test can act in the middle of a download.
  void set_throttled(bool on, int mib_per_sec = 1);

 private:
  NginxServer() = default;
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  int pid_ = -1;  // its master process; none on Windows
};

}  // namespace orv::testing
