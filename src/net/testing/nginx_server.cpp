/*
 * Reads back what nginx wrote to its access log and switches its speed limit, both through files
 * in the server's folder. Nothing is cached: each call reads the log afresh.
 */
#include "net/testing/nginx_server.hpp"

#include <fstream>
#include <sstream>

#include "base/str_cat.hpp"

namespace orv::testing {

std::string NginxServer::base_url() const { return str_cat("http://127.0.0.1:", port_, "/"); }

std::uint64_t NginxServer::requests() const {
  std::ifstream log(dir_ / "access.log");
  std::uint64_t lines = 0;
  std::string line;
  while (std::getline(log, line)) ++lines;
  return lines;
}

std::vector<NginxServer::Served> NginxServer::served() const {
  std::vector<Served> out;
  std::ifstream log(dir_ / "access.log");
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream in(line);
    double logged = 0;
    double took = 0;
    Served s;
    std::string range;
    if (!(in >> logged >> took >> s.status >> s.body_bytes >> s.uri >> range)) continue;
    // nginx logs the time at the end of the request, so the start is that minus the duration:
    // 100.5 logged after 2.5 s started at 98.
    s.started = logged - took;
    // A Range header never holds a space; nginx writes a missing one as "-".
    if (range.size() >= 2) range = range.substr(1, range.size() - 2);
    if (range != "-") s.range = range;
    out.push_back(std::move(s));
  }
  return out;
}

void NginxServer::set_throttled(bool on, int mib_per_sec) {
  std::error_code ec;
  for (const char* rate : {"1", "4"})
    std::filesystem::remove(dir_ / str_cat("throttled-", rate), ec);
  // The configuration tests for these files, so creating or removing one needs no reload.
  if (on) std::ofstream(dir_ / str_cat("throttled-", mib_per_sec == 4 ? 4 : 1)) << "on";
}

}  // namespace orv::testing
