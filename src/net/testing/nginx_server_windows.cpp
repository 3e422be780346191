// The tests' nginx is Debian's. A Windows program under Wine could start it but would get no
// process to wait for or stop, so the Windows build starts none and its tests say why.
#include "net/testing/nginx_server.hpp"

namespace orv::testing {

std::expected<std::unique_ptr<NginxServer>, std::string> NginxServer::start(
    const std::filesystem::path&, int) {
  return std::unexpected("the tests' nginx is Debian's, which the Windows build cannot run");
}

NginxServer::~NginxServer() = default;

}  // namespace orv::testing
