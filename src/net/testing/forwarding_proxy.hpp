// A small forwarding HTTP proxy for tests, on 127.0.0.1 and an ephemeral port, one thread per
// connection: a request in absolute form ("GET http://host:port/path") is sent on to its
// host and the answer relayed back, one request per connection; CONNECT opens a tunnel for
// https. It logs what it was asked, so a test can see that traffic went through it.
//
// Thread contract: every method may be called from any thread at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/thread_annotations.hpp"
#include "platform/testing/loopback_server.hpp"

namespace orv::testing {

class ForwardingProxy {
 public:
  ForwardingProxy();
  ~ForwardingProxy();
  ForwardingProxy(const ForwardingProxy&) = delete;
  ForwardingProxy& operator=(const ForwardingProxy&) = delete;

  // "http://127.0.0.1:{port}"
  std::string url() const;

  // One line per request: "GET http://127.0.0.1:8080/a" or "CONNECT 127.0.0.1:8443".
  std::vector<std::string> log() const EXCLUDES(mu_);

 private:
  void serve(int fd);

  mutable Mutex mu_;
  std::vector<std::string> log_ GUARDED_BY(mu_);
  // Last, so that it is made once everything it serves is, and stopped first.
  std::unique_ptr<LoopbackServer> server_;
};

}  // namespace orv::testing
