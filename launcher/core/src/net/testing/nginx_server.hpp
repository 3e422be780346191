// A real nginx for integration tests and benchmarks: started on 127.0.0.1 with its own
// configuration, prefix, logs and pid file in a temporary folder, serving one folder as a
// mirror tree, and stopped when the object goes.
//
// Thread contract: one thread owns the object; the server itself serves any number.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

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

 private:
  NginxServer() = default;
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace orv::testing
