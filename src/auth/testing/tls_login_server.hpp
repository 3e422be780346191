// A stand-in for the website's login service in tests: HTTPS on 127.0.0.1 with a
// self-signed certificate made at start, which clients trust through ca_file(). Each
// connection carries one request; a handler chosen by the test decides the answer, which
// may come late or not at all.
//
// Thread contract: construct and destroy on one thread; the handler runs on the server's
// connection threads; requests() may be called from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_annotations.hpp"
#include "platform/testing/loopback_server.hpp"

namespace orv::testing {

struct HttpRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::string location;                // a Location header, for redirects
  std::chrono::milliseconds delay{0};  // before the answer is sent
  bool drop = false;                   // close the connection without an answer
};

inline HttpReply answer(std::string body, int status = 200) {
  HttpReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}
inline HttpReply html_page(std::string body) {
  HttpReply r = answer(std::move(body));
  r.content_type = "text/html";
  return r;
}
inline HttpReply dropped() {
  HttpReply r;
  r.drop = true;
  return r;
}
inline HttpReply late(std::string body, std::chrono::milliseconds delay) {
  HttpReply r = answer(std::move(body));
  r.delay = delay;
  return r;
}
inline HttpReply redirect(std::string location) {
  HttpReply r = answer("", 302);
  r.location = std::move(location);
  return r;
}

class TlsLoginServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  // Writes the certificate into `folder` and starts listening.
  TlsLoginServer(const std::filesystem::path& folder, Handler handler);
  ~TlsLoginServer();
  TlsLoginServer(const TlsLoginServer&) = delete;
  TlsLoginServer& operator=(const TlsLoginServer&) = delete;

  void set_handler(Handler handler) EXCLUDES(mu_);

  // "https://127.0.0.1:{port}"
  std::string origin() const;
  const std::filesystem::path& ca_file() const { return ca_file_; }

  std::vector<HttpRequest> requests() const EXCLUDES(mu_);

 private:
  struct Tls;

  void serve(int fd);

  std::unique_ptr<Tls> tls_;
  std::filesystem::path ca_file_;

  mutable Mutex mu_;
  CondVar stopping_cv_;
  bool stopping_ GUARDED_BY(mu_) = false;
  Handler handler_ GUARDED_BY(mu_);
  std::vector<HttpRequest> requests_ GUARDED_BY(mu_);
  // Last, so that it is made once everything it serves is, and stopped first.
  std::unique_ptr<LoopbackServer> server_;
};

}  // namespace orv::testing
