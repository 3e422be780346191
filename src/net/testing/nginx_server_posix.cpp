// nginx as Debian installs it, started and stopped as a child process.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "base/str_cat.hpp"
#include "net/testing/nginx_server.hpp"
#include "platform/testing/loopback.hpp"
#include "platform/testing/sockets.hpp"

namespace orv::testing {

namespace {

// Tells whether something accepts connections on the port; the probe connection is closed at once
// and sends no request.
bool can_connect(std::uint16_t port) {
  const int fd = connect_to_loopback(port);
  if (fd < 0) return false;
  close_socket(fd);
  return true;
}

std::string find_nginx() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return {};
}

}  // namespace

std::expected<std::unique_ptr<NginxServer>, std::string> NginxServer::start(
    const std::filesystem::path& root, int workers) {
  const std::string nginx = find_nginx();
  if (nginx.empty())
    return std::unexpected("nginx is not installed (scripts/setup.sh installs it)");
  std::unique_ptr<NginxServer> server(new NginxServer());
  // Process id and a port number in the name keep servers of parallel test runs in separate
  // folders.
  server->dir_ = std::filesystem::temp_directory_path() /
                 str_cat("orv-nginx-", ::getpid(), "-", unused_loopback_port());
  std::filesystem::create_directories(server->dir_);
  server->port_ = unused_loopback_port();
  const std::string d = server->dir_.string();
  // "daemon off" keeps the master as our direct child, so that waitpid() and kill() reach it. Run
  // as root, nginx would otherwise switch its workers to another user, who may not be able to read
  // the served folder. The "if (-f ...)" tests run for each request, which lets set_throttled()
  // act on a running server.
  const std::string conf = str_cat(
      ::geteuid() == 0 ? "user root;\n" : "", "worker_processes ", workers, ";\n", "pid ", d,
      "/nginx.pid;\n", "error_log ", d, "/error.log;\n", "daemon off;\n",
      "events { worker_connections 1024; }\n", "http {\n",
      "  log_format served '$msec $request_time $status $body_bytes_sent ",
      "$request_uri \"$http_range\"';\n", "  access_log ", d, "/access.log served;\n",
      "  client_body_temp_path ", d, "/body;\n", "  proxy_temp_path ", d, "/proxy;\n",
      "  fastcgi_temp_path ", d, "/fastcgi;\n", "  uwsgi_temp_path ", d, "/uwsgi;\n",
      "  scgi_temp_path ", d, "/scgi;\n", "  sendfile on;\n", "  tcp_nopush on;\n",
      "  keepalive_requests 1000000;\n", "  keepalive_timeout 60s;\n",
      "  default_type application/octet-stream;\n", "  server {\n",
      "    listen 127.0.0.1:", server->port_, ";\n", "    root ", root.string(), ";\n",
      "    location / {\n", "      if (-f ", d, "/throttled-1) { set $limit_rate 1m; }\n",
      "      if (-f ", d, "/throttled-4) { set $limit_rate 4m; }\n", "    }\n", "  }\n", "}\n");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // child reads it.
  std::ofstream(server->dir_ / "nginx.conf") << conf;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string conf_path = (server->dir_ / "nginx.conf").string();
    ::execl(nginx.c_str(), "nginx", "-p", d.c_str(), "-c", conf_path.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Stored before the wait below, so that if start() gives up, destroying `server` also stops the
  // process.
  server->pid_ = pid;
  // 500 tries with 10 ms between them make the 5 s named in the last error.
  for (int i = 0; i < 500; ++i) {
    if (can_connect(server->port_)) return server;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // The child has been reaped and its id may be reused, so the destructor must not signal it.
      server->pid_ = -1;
      std::ifstream log(server->dir_ / "error.log");
      std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      return std::unexpected("nginx did not start: " + text);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::unexpected("nginx did not start listening within 5 s");
}

NginxServer::~NginxServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGQUIT);  // graceful stop of master and workers
    int status = 0;
    // Up to 300 waits of 10 ms give open requests about 3 s to finish; after that the master is
    // killed and reaped.
    for (int i = 0; i < 300; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  std::error_code ec;
  // Removed only after the wait for nginx, which writes its logs here. The error code keeps a
  // failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace orv::testing
