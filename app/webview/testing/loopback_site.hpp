// A stand-in for the game website on 127.0.0.1: answers GETs with JSON bodies and
// Access-Control-Allow-Origin: *, as the website's feeds do, and notes what it was asked.
// Serves on its own thread; the other calls may come from any thread.
#pragma once

#include <atomic>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_annotations.hpp"

namespace orv::webview::testing {

class LoopbackSite {
 public:
  // Every request is answered with `body`.
  [[nodiscard]] static std::expected<std::unique_ptr<LoopbackSite>, std::string> start(
      std::string body);
  // Each path ("/news.json") is answered with its body; any other path is a 404.
  [[nodiscard]] static std::expected<std::unique_ptr<LoopbackSite>, std::string> start(
      std::map<std::string, std::string, std::less<>> bodies);
  ~LoopbackSite();
  LoopbackSite(const LoopbackSite&) = delete;
  LoopbackSite& operator=(const LoopbackSite&) = delete;

  std::string origin() const;  // "http://127.0.0.1:PORT"
  int requests() const { return requests_.load(); }
  // The paths of the requests so far, in order; empty for one that was not plain HTTP.
  std::vector<std::string> paths() const EXCLUDES(mu_);

 private:
  LoopbackSite(int fd, int port, std::string body,
               std::map<std::string, std::string, std::less<>> bodies);
  void serve();

  const int fd_;
  const int port_;
  const std::string body_;
  const std::map<std::string, std::string, std::less<>> bodies_;
  std::atomic<int> requests_{0};
  mutable Mutex mu_;
  std::vector<std::string> paths_ GUARDED_BY(mu_);
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace orv::webview::testing
