// A stand-in for the game website on 127.0.0.1: answers every GET with one JSON body and
// Access-Control-Allow-Origin: *, as the website's feeds do, and counts the requests.
// Serves on its own thread; the other calls may come from any thread.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <thread>

namespace orv::webview::testing {

class LoopbackSite {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<LoopbackSite>, std::string> start(
      std::string body);
  ~LoopbackSite();
  LoopbackSite(const LoopbackSite&) = delete;
  LoopbackSite& operator=(const LoopbackSite&) = delete;

  std::string origin() const;  // "http://127.0.0.1:PORT"
  int requests() const { return requests_.load(); }

 private:
  LoopbackSite(int fd, int port, std::string body);
  void serve();

  const int fd_;
  const int port_;
  const std::string body_;
  std::atomic<int> requests_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace orv::webview::testing
