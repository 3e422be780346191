// The launcher's one window and the page inside it, behind a narrow interface with one
// implementation per platform (webview_gtk.cpp on Linux). Everything runs on the window
// thread, the thread that created the webview; dispatch() is the only call other threads may make.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orv::webview {

struct WebviewError {
  std::string message;
};

// What the page's own origin answers for one path.
struct Resource {
  int status = 200;
  std::string content_type;
  std::string body;
};

// Serves the page's files. Called on the window thread; must stay quick.
class ResourceSource {
 public:
  virtual ~ResourceSource() = default;
  // `path` starts with "/" and carries no query or fragment.
  virtual Resource serve(std::string_view path) = 0;
};

// The answer a page's request awaits. Send it once, on the window thread; dropping it
// unanswered is allowed (the page then never hears back, as when it has gone away).
class Reply {
 public:
  virtual ~Reply() = default;
  // `json` is one complete JSON text; the page receives it as a value.
  virtual void send(std::string_view json) = 0;
};

// Receives what the page sends. Called on the window thread.
class PageListener {
 public:
  virtual ~PageListener() = default;
  // One message posted to the "ol" handler, as JSON text.
  virtual void on_message(std::string request_json, std::unique_ptr<Reply> reply) = 0;
  // The page is loading anew or its process ended: whatever it subscribed to or awaits is
  // void, and nothing must be delivered to it until it asks again.
  virtual void on_page_reset() = 0;
};

struct WebviewConfig {
  std::string title;
  // Names the program to the desktop (the X11 WM_CLASS, the Wayland app id), which matches
  // the window to its desktop entry; empty leaves the toolkit's default.
  std::string application_id;
  // The themed icon the window shows in task bars and switchers; empty for none.
  std::string icon_name;
  // The page's size in CSS pixels and the window's at zoom 1. A window that would not fit the
  // monitor's work area is made smaller and the page scaled down by the same factor, so every
  // control stays on the screen.
  int width = 0;
  int height = 0;
  // The page's origin is scheme://host; only that origin is ever shown.
  std::string scheme;
  std::string host;
  std::string entry_path;      // "/index.html"
  std::string content_policy;  // sent with every response of the own scheme
  // Where the page's storage (localStorage, cookies) and caches live between runs.
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
};

// The result of evaluate(): the returned value as JSON text ("null" for none), or the error.
using EvaluateDone = std::function<void(std::expected<std::string, WebviewError>)>;

// What the player chose in the folder dialog: a folder, nothing (cancelled), or why the
// choice is not a local folder.
using FolderChoice = std::expected<std::optional<std::filesystem::path>, WebviewError>;
using FolderChosen = std::function<void(FolderChoice)>;

class Webview {
 public:
  virtual ~Webview() = default;
  Webview(const Webview&) = delete;
  Webview& operator=(const Webview&) = delete;

  // Runs the window's event loop until the window closes. The window thread only.
  [[nodiscard]] std::expected<void, WebviewError> run();

  // Runs `script` in the page as the body of an async function (it may await and return a
  // value) and hands the result to `done` on the window thread. Nothing is reported when
  // the webview goes away first. `done` may be empty.
  void evaluate(std::string script, EvaluateDone done);

  // The page's own window operations.
  void minimize();
  void unminimize();
  void focus();
  void close();
  // Lets the window manager move the window with the pointer press in progress. Fails when
  // no press is in progress or this press already started a move, so a duplicate or late
  // request never starts a move that follows a released pointer.
  [[nodiscard]] std::expected<void, WebviewError> start_dragging();

  // Shows a modal dialog of the window for choosing one existing folder, titled `title` and
  // opening in `start`; `done` runs on the window thread once the player closes it.
  void choose_folder(std::string title, std::filesystem::path start, FolderChosen done);

  // Who hears the page; nullptr to stop listening. Messages that arrive without a listener
  // are answered with an error.
  void set_page_listener(PageListener* listener);

  // Runs `fn` on the window thread soon after; never runs it inline and never blocks.
  // Safe from any thread while the webview exists; once it is destroyed, work it queued is
  // dropped unrun.
  void dispatch(std::function<void()> fn);

 protected:
  Webview() = default;

 private:
  virtual std::expected<void, WebviewError> run_impl() = 0;
  virtual void evaluate_impl(std::string script, EvaluateDone done) = 0;
  virtual void minimize_impl() = 0;
  virtual void unminimize_impl() = 0;
  virtual void focus_impl() = 0;
  virtual void close_impl() = 0;
  virtual std::expected<void, WebviewError> start_dragging_impl() = 0;
  virtual void set_page_listener_impl(PageListener* listener) = 0;
  // A webview without a dialog of its own answers that it has none.
  virtual void choose_folder_impl(std::string title, std::filesystem::path start,
                                  FolderChosen done);
  virtual void dispatch_impl(std::function<void()> fn) = 0;
};

// Creates the window from `config`, shows it and starts loading the page. The window
// thread only (the thread that later calls run()). `source` must outlive the webview.
[[nodiscard]] std::expected<std::unique_ptr<Webview>, WebviewError> create_webview(
    const WebviewConfig& config, ResourceSource& source);

// The per-user folders the page's storage and cache live in, outside any game folder.
struct StorageDirs {
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
};
StorageDirs default_storage_dirs(std::string_view application_id);

}  // namespace orv::webview
