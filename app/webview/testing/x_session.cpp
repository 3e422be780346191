/*
 * Starts programs with their output piped back and builds a throwaway X session from them.
 * Child::poll() is the core: it empties the pipe and checks for an exit without blocking, and
 * wait_for(), the destructor and run_program() build on it. XSession::start() depends on its
 * order: folder and environment first, then Xvfb, then DISPLAY, then openbox, since programs
 * inherit what was set before they started. The window helpers at the end run X tools through
 * run_program() and read their exit codes and text, so they need that DISPLAY.
 */
#include "webview/testing/x_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <thread>
#include <utility>

#include "base/str_cat.hpp"

extern char** environ;

namespace orv::webview::testing {
namespace {

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // SIGKILL is 9, so a program ended by it reports 137, as in a shell.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::expected<Child, std::string> Child::start(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(std::string("no program"));
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe failed"));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on standard output loses close-on-exec and survives into the program, while both
  // original pipe ends close there.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns the error number instead of setting errno, so rc goes to strerror.
  // Passing environ hands on the variables XSession::start() has set.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return std::unexpected(str_cat("cannot start ", argv[0], ": ", std::strerror(rc)));
  }
  fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
  return Child(pid, pipe_fds[0]);
}

// Clears the source's pid and descriptor, so its destructor neither signals the program nor closes
// the pipe now owned here.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      exit_code_(other.exit_code_),
      output_(std::move(other.output_)) {}

Child::~Child() {
  // poll() also reaps a program that has already ended, so no signal goes to a pid the system may
  // have reused.
  if (pid_ > 0 && !poll()) {
    kill(pid_, SIGTERM);
    if (!wait_for(10s)) {
      kill(pid_, SIGKILL);
      wait_for(10s);
    }
  }
  if (out_fd_ >= 0) close(out_fd_);
}

void Child::drain() {
  if (out_fd_ < 0) return;
  char buffer[4096];
  while (true) {
    const ssize_t n = read(out_fd_, buffer, sizeof buffer);
    if (n <= 0) return;
    output_.append(buffer, static_cast<std::size_t>(n));
  }
}

const std::string& Child::output() {
  drain();
  return output_;
}

std::optional<int> Child::poll() {
  // A program that fills the pipe stops until someone reads, so draining here lets it go on to its
  // exit.
  drain();
  if (exit_code_ || pid_ <= 0) return exit_code_;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    // The code is stored because waitpid can reap a process just once. The drain after it picks up
    // what was written since the first one.
    exit_code_ = exit_code_of(status);
    drain();
  }
  return exit_code_;
}

std::optional<int> Child::wait_for(std::chrono::milliseconds timeout) {
  poll_until([&] { return poll().has_value(); }, timeout);
  return exit_code_;
}

std::expected<ProgramResult, std::string> run_program(const std::vector<std::string>& argv,
                                                      std::chrono::milliseconds timeout) {
  auto child = Child::start(argv);
  if (!child) return std::unexpected(child.error());
  const auto code = child->wait_for(timeout);
  if (!code) return std::unexpected(str_cat(argv[0], " did not finish in time"));
  return ProgramResult{*code, child->output()};
}

bool poll_until(const std::function<bool()>& probe, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The probe runs at least once, and the clock is read between probes, so a slow probe can
  // overrun the timeout.
  while (!probe()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::expected<std::unique_ptr<XSession>, std::string> XSession::start() {
  std::unique_ptr<XSession> session(new XSession);
  char root_template[] = "/tmp/orv-window-test-XXXXXX";
  if (mkdtemp(root_template) == nullptr) return std::unexpected(std::string("mkdtemp failed"));
  session->root_ = root_template;
  // A runtime folder of our own keeps WebKit's sandbox files out of the shared one, and
  // data and cache folders of our own keep the page's storage out of the real profile.
  const auto runtime = session->root_ / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("XDG_DATA_HOME", (session->root_ / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (session->root_ / "cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (session->root_ / "config").c_str(), 1);
  setenv("GTK_A11Y", "none", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("LD_PRELOAD");  // it would reach the sandboxed web process and break it there

  // Xvfb picks a free display itself and writes its number to the descriptor we give it.
  int fds[2];
  // Plain pipe() leaves out close-on-exec, because Xvfb must inherit the write end that -displayfd
  // names.
  if (pipe(fds) != 0) return std::unexpected(std::string("pipe failed"));
  auto xvfb = Child::start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                            "1920x1080x24", "-nolisten", "tcp", "-noreset"});
  // Were this end left open here, the read loop below would hang if Xvfb died without writing a
  // number.
  close(fds[1]);
  if (!xvfb) {
    close(fds[0]);
    return std::unexpected(xvfb.error());
  }
  session->xvfb_ = std::make_unique<Child>(*std::move(xvfb));
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(fds[0]);
  if (number.empty()) return std::unexpected(std::string("Xvfb did not start"));
  // Reading "99" and a newline gives ":99"; openbox and the X tools find the display through the
  // variable set next.
  session->display_ = ":" + number;
  setenv("DISPLAY", session->display_.c_str(), 1);

  auto wm = Child::start({"openbox", "--sm-disable"});
  if (!wm) return std::unexpected(wm.error());
  session->window_manager_ = std::make_unique<Child>(*std::move(wm));
  // A started process is not enough: the window manager counts as ready once this root property
  // names a window.
  const bool wm_ready = poll_until([] {
    auto check = run_program({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
    return check && check->output.find("window id") != std::string::npos;
  });
  if (!wm_ready) return std::unexpected(std::string("openbox did not start"));
  return session;
}

XSession::~XSession() {
  // Openbox goes before the display it is connected to, and the folder goes last, after both
  // programs have been told to end.
  window_manager_.reset();
  xvfb_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::expected<std::string, std::string> find_window(std::string_view title,
                                                    std::chrono::milliseconds timeout) {
  std::string id;
  const std::string pattern = str_cat("^", title, "$");
  poll_until(
      [&] {
        auto found = run_program({"xdotool", "search", "--onlyvisible", "--name", pattern});
        if (!found || found->exit_code != 0) return false;
        id = found->output.substr(0, found->output.find('\n'));
        return !id.empty();
      },
      timeout);
  if (id.empty()) return std::unexpected(str_cat("no window titled \"", title, "\""));
  return id;
}

std::expected<WindowGeometry, std::string> window_geometry(const std::string& id) {
  auto info = run_program({"xwininfo", "-id", id});
  if (!info || info->exit_code != 0) return std::unexpected(str_cat("xwininfo failed for ", id));
  WindowGeometry g;
  // From "Width: 800" this takes 800. The optional minus allows for windows beyond the left or top
  // edge, and a missing line gives -1.
  const auto number = [&](const char* label) -> int {
    std::smatch m;
    const std::regex re(str_cat(label, R"(:\s+(-?\d+))"));
    return std::regex_search(info->output, m, re) ? std::stoi(m[1]) : -1;
  };
  g.x = number("Absolute upper-left X");
  g.y = number("Absolute upper-left Y");
  g.width = number("Width");
  g.height = number("Height");
  return g;
}

std::expected<std::string, std::string> window_property(const std::string& id,
                                                        std::string_view name) {
  auto prop = run_program({"xprop", "-id", id, std::string(name)});
  if (!prop || prop->exit_code != 0) return std::unexpected(str_cat("xprop failed for ", id));
  return prop->output;
}

std::expected<std::filesystem::path, std::string> screenshot(std::string_view name) {
  const std::filesystem::path dir = ORV_SCREENSHOT_DIR;
  std::error_code ec;
  // The error code is not checked here; a folder that could not be made shows up as a failed
  // import.
  std::filesystem::create_directories(dir, ec);
  const auto path = dir / str_cat(name, ".png");
  auto shot = run_program({"import", "-window", "root", path.string()});
  if (!shot || shot->exit_code != 0) return std::unexpected(str_cat("import failed for ", name));
  std::printf("screenshot: %s\n", path.c_str());
  return path;
}

}  // namespace orv::webview::testing
