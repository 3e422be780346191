// For window tests: a private X display (Xvfb with the openbox window manager, which
// minimizing and moving windows need), the X tools that inspect windows, and screenshots.
// Tests call these from their main thread; XSession::start() sets DISPLAY and friends in
// this process's environment, so it must run before anything else uses the display.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::webview::testing {

using namespace std::chrono_literals;

struct ProgramResult {
  int exit_code = -1;  // 128 + signal when a signal ended it
  std::string output;  // standard output
};

// A program started in the background with standard output going to a pipe.
class Child {
 public:
  [[nodiscard]] static std::expected<Child, std::string> start(
      const std::vector<std::string>& argv);
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  ~Child();  // ends it (SIGTERM, then SIGKILL) if it still runs

  pid_t pid() const { return pid_; }
  // The exit code once it has ended, without waiting.
  std::optional<int> poll();
  // Waits up to `timeout` for it to end.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  // What it wrote so far (the pipe is drained without blocking).
  const std::string& output();

 private:
  Child(pid_t pid, int out_fd) : pid_(pid), out_fd_(out_fd) {}
  void drain();
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::optional<int> exit_code_;
  std::string output_;
};

// Runs a program to its end, at most `timeout`.
[[nodiscard]] std::expected<ProgramResult, std::string> run_program(
    const std::vector<std::string>& argv, std::chrono::milliseconds timeout = 60s);

// Calls `probe` every 20 ms until it returns true or `timeout` passes.
bool poll_until(const std::function<bool()>& probe, std::chrono::milliseconds timeout = 60s);

class XSession {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<XSession>, std::string> start();
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  // A private folder for the test's files, removed with the session.
  const std::filesystem::path& root() const { return root_; }
  const std::string& display() const { return display_; }

 private:
  XSession() = default;
  std::filesystem::path root_;
  std::string display_;
  std::unique_ptr<Child> xvfb_;
  std::unique_ptr<Child> window_manager_;
};

struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The id of the one visible window titled exactly `title`, once it is there.
[[nodiscard]] std::expected<std::string, std::string> find_window(
    std::string_view title, std::chrono::milliseconds timeout = 60s);
[[nodiscard]] std::expected<WindowGeometry, std::string> window_geometry(const std::string& id);
// `xprop -id ID NAME`'s output.
[[nodiscard]] std::expected<std::string, std::string> window_property(const std::string& id,
                                                                      std::string_view name);
// Saves the whole screen as NAME.png in the build's screenshot folder; returns its path.
[[nodiscard]] std::expected<std::filesystem::path, std::string> screenshot(std::string_view name);

}  // namespace orv::webview::testing
