// The webview on GTK 4 and WebKitGTK 6.0. The window thread is the thread that runs GLib's
// default main context; every GTK and WebKit call below happens there.
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "webview/webview.hpp"

namespace orv::webview {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const {
    if (e != nullptr) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GUriDeleter {
  void operator()(GUri* u) const { g_uri_unref(u); }
};

// True when `uri` is on the page's own origin.
bool is_own_origin(const char* uri, const WebviewConfig& config) {
  if (uri == nullptr) return false;
  std::unique_ptr<GUri, GUriDeleter> parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed.get());
  const char* host = g_uri_get_host(parsed.get());
  return scheme != nullptr && host != nullptr &&
         g_ascii_strcasecmp(scheme, config.scheme.c_str()) == 0 &&
         g_ascii_strcasecmp(host, config.host.c_str()) == 0 && g_uri_get_port(parsed.get()) == -1;
}

class GtkReply final : public Reply {
 public:
  GtkReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~GtkReply() override {
    if (reply_ != nullptr) webkit_script_message_reply_unref(reply_);
  }
  GtkReply(const GtkReply&) = delete;
  GtkReply& operator=(const GtkReply&) = delete;

  void send(std::string_view json) override {
    if (reply_ == nullptr) return;
    const std::string text(json);
    GObjectPtr<JSCValue> value(jsc_value_new_from_json(context_.get(), text.c_str()));
    if (value) {
      webkit_script_message_reply_return_value(reply_, value.get());
    } else {
      jsc_context_clear_exception(context_.get());
      webkit_script_message_reply_return_error_message(reply_, "unreadable reply");
    }
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
  }

 private:
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
};

// The text sizes Ctrl+plus and Ctrl+minus step through, on top of the desktop's text scaling.
constexpr std::array kTextZoomSteps = {0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0};
constexpr std::size_t kTextZoomDefault = 3;

// Where the work area is unknown (Wayland), panels and docks are guessed to take this much of
// each edge of the monitor.
constexpr int kMonitorMarginGuess = 48;

enum class ZoomStep { kIn, kOut, kReset };

// The pointer press a window move may start from, recorded before the page sees it.
struct Press {
  GObjectPtr<GdkDevice> device;
  guint button = 0;
  double x = 0;
  double y = 0;
  guint32 time = 0;
  bool moving = false;
};

class GtkWebview final : public Webview {
 public:
  GtkWebview(const WebviewConfig& config, ResourceSource& source)
      : config_(config), source_(source), alive_(std::make_shared<int>(0)), alive_token_(alive_) {}

  ~GtkWebview() override {
    alive_.reset();
    g_cancellable_cancel(cancellable_.get());
    listener_ = nullptr;
    if (ucm_) g_signal_handlers_disconnect_by_data(ucm_.get(), this);
    if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
    if (desktop_settings_ != nullptr) {
      g_signal_handlers_disconnect_by_data(desktop_settings_, this);
    }
    if (window_ != nullptr) {
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_window_destroy(window_);
    }
    // The scheme callback holds a plain pointer to this webview; the context goes with it.
    if (context_) g_signal_handlers_disconnect_by_data(context_.get(), this);
  }

  std::expected<void, WebviewError> open();

 private:
  std::expected<void, WebviewError> run_impl() override {
    if (window_ == nullptr) return std::unexpected(WebviewError{"the window is closed"});
    loop_.reset(g_main_loop_new(nullptr, FALSE));
    g_main_loop_run(loop_.get());
    loop_.reset();
    return {};
  }

  void evaluate_impl(std::string script, EvaluateDone done) override;

  void minimize_impl() override {
    if (window_ != nullptr) gtk_window_minimize(window_);
  }
  void unminimize_impl() override {
    if (window_ == nullptr) return;
    gtk_window_unminimize(window_);
    gtk_window_present(window_);
  }
  void focus_impl() override {
    if (window_ != nullptr) gtk_window_present(window_);
  }
  void close_impl() override {
    if (window_ != nullptr) gtk_window_close(window_);
  }

  std::expected<void, WebviewError> start_dragging_impl() override {
    if (window_ == nullptr) return std::unexpected(WebviewError{"the window is closed"});
    // A quick click can reach us after its release, and the page may ask twice for one
    // press; a move started then would follow a pointer whose button is already up.
    if (!press_) return std::unexpected(WebviewError{"no pointer press to move the window with"});
    if (press_->moving) return std::unexpected(WebviewError{"this press already moves the window"});
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
    if (surface == nullptr || !GDK_IS_TOPLEVEL(surface)) {
      return std::unexpected(WebviewError{"the window is not shown"});
    }
    gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), press_->device.get(),
                            static_cast<int>(press_->button), press_->x, press_->y, press_->time);
    press_->moving = true;
    return {};
  }

  void set_page_listener_impl(PageListener* listener) override { listener_ = listener; }

  void choose_folder_impl(std::string title, std::filesystem::path start,
                          FolderChosen done) override {
    if (window_ == nullptr) {
      done(std::unexpected(WebviewError{"the window is closed"}));
      return;
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), window_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    GObjectPtr<GFile> folder(g_file_new_for_path(start.c_str()));
    // A start folder that is gone leaves the dialog where GTK opens it.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.get(), nullptr);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, int response, gpointer data) {
          auto* chosen = static_cast<FolderChosen*>(data);
          FolderChoice choice = std::optional<std::filesystem::path>();
          if (response == GTK_RESPONSE_ACCEPT) {
            GObjectPtr<GFile> file(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(native)));
            char* path = file ? g_file_get_path(file.get()) : nullptr;
            if (path != nullptr) {
              choice = std::optional<std::filesystem::path>(path);
              g_free(path);
            } else {
              char* uri = file ? g_file_get_uri(file.get()) : nullptr;
              choice = std::unexpected(WebviewError{std::string("not a local folder: ") +
                                                    (uri != nullptr ? uri : "nothing chosen")});
              g_free(uri);
            }
          }
          (*chosen)(std::move(choice));
          g_object_unref(native);
        }),
        new FolderChosen(std::move(done)),
        +[](gpointer data, GClosure*) { delete static_cast<FolderChosen*>(data); },
        G_CONNECT_DEFAULT);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  void dispatch_impl(std::function<void()> fn) override {
    struct Task {
      std::weak_ptr<int> alive;
      std::function<void()> fn;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* task = static_cast<Task*>(data);
          if (task->alive.lock()) task->fn();
          return G_SOURCE_REMOVE;
        },
        new Task{alive_token_, std::move(fn)},
        [](gpointer data) { delete static_cast<Task*>(data); });
  }

  // The share of the configured size the monitor's work area holds, at most 1.
  double fit_to_work_area() const;
  // The desktop's text scaling (GNOME's text-scaling-factor, Xft.dpi) as a factor.
  double desktop_text_scale() const;
  // Scales the page to the window and its text to the desktop's and the player's choice.
  void apply_scale();
  void step_text_zoom(ZoomStep step);

  // Signal handlers.
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_pointer_event(GtkEventControllerLegacy* controller, GdkEvent* event,
                                   gpointer self);
  static gboolean on_message(WebKitUserContentManager* ucm, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);

  void serve(WebKitURISchemeRequest* request);
  void page_reset() {
    if (listener_ != nullptr) listener_->on_page_reset();
  }

  WebviewConfig config_;
  ResourceSource& source_;
  PageListener* listener_ = nullptr;
  // Queued work holds only a weak reference, so whatever runs after the webview is gone
  // finds it expired instead of a dangling pointer.
  std::shared_ptr<int> alive_;
  const std::weak_ptr<int> alive_token_;
  GObjectPtr<GCancellable> cancellable_{g_cancellable_new()};
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitNetworkSession> session_;
  GObjectPtr<WebKitUserContentManager> ucm_;
  GtkWindow* window_ = nullptr;    // owned by GTK's list of toplevels
  WebKitWebView* view_ = nullptr;  // owned by the window
  struct LoopUnref {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
  };
  std::unique_ptr<GMainLoop, LoopUnref> loop_;
  std::optional<Press> press_;
  int reloads_after_crash_ = 0;
  GtkSettings* desktop_settings_ = nullptr;  // the display's, owned by GTK
  std::size_t text_zoom_step_ = kTextZoomDefault;
  double page_scale_ = 1.0;  // the window's size against the configured one
  struct SheetUnref {
    void operator()(WebKitUserStyleSheet* sheet) const { webkit_user_style_sheet_unref(sheet); }
  };
  std::unique_ptr<WebKitUserStyleSheet, SheetUnref> scale_sheet_;
};

std::expected<void, WebviewError> GtkWebview::open() {
  // GTK's own GL renderer would load the GL driver (llvmpipe where there is no GPU) into this
  // process only to put one web page, already drawn in software, on the screen. With cairo the
  // window benchmark (Xvfb, 2 busy cores, medians of 7 interleaved runs) measured a peak of
  // 218 MB PSS for all the launcher's processes and 3.6 s to the first paint, against 326 MB
  // and 5.5 s with gl, 324 MB and 5.8 s with ngl, and 367 MB and 4.6 s for chromium --app
  // showing the same page. It must be chosen before GTK starts; a renderer named in the
  // environment (the player's or a developer's) is kept.
  g_setenv("GSK_RENDERER", "cairo", FALSE);
  // The program's name is what the desktop matches the window to its entry by (WM_CLASS on
  // X11, the app id on Wayland); without it the task bar shows an unnamed, generic window.
  const std::string application_id = config_.application_id;
  if (!application_id.empty() && g_strcmp0(g_get_prgname(), application_id.c_str()) != 0) {
    g_set_prgname(application_id.c_str());
  }
  if (gtk_init_check() == FALSE) return std::unexpected(WebviewError{"cannot open the display"});
#ifdef GDK_WINDOWING_X11
  // GTK would capitalise the class; the entry's StartupWMClass names the id as it is.
  if (GdkDisplay* display = gdk_display_get_default();
      !application_id.empty() && GDK_IS_X11_DISPLAY(display)) {
    gdk_x11_display_set_program_class(display, application_id.c_str());
  }
#endif

  context_.reset(webkit_web_context_new());
  // One page that never navigates: keeping pages and resources for going back is waste.
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_.get(), config_.scheme.c_str(),
                                         &GtkWebview::on_scheme_request, this, nullptr);
  // Secure makes the page a secure context; CORS lets its origin be named in requests. It
  // must not be registered as local, or the page could not fetch from its own origin.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, config_.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config_.scheme.c_str());

  // A persistent session keeps the page's localStorage (the After Play choice) across runs.
  const std::string data_dir = config_.data_dir.string();
  const std::string cache_dir = config_.cache_dir.string();
  session_.reset(webkit_network_session_new(data_dir.c_str(), cache_dir.c_str()));

  ucm_.reset(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm_.get(), "ol", nullptr);
  g_signal_connect(ucm_.get(), "script-message-with-reply-received::ol",
                   G_CALLBACK(&GtkWebview::on_message), this);

  // Without compositing the page paints where GL is missing (Xvfb, some remote desktops) and
  // the web process needs far less memory; a static page with one progress bar loses nothing.
  // With it on (and cairo) the window benchmark measured 2.1x chromium's start to first paint
  // (median 15.7 s against 7.5 s under Xvfb on 2 busy cores) and 319 MB PSS against 216 MB.
  GObjectPtr<WebKitSettings> settings(WEBKIT_SETTINGS(g_object_new(
      WEBKIT_TYPE_SETTINGS, "enable-developer-extras", FALSE,
      "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls", FALSE,
      "allow-universal-access-from-file-urls", FALSE, "allow-modal-dialogs", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "hardware-acceleration-policy",
      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
      // The page is laid out for one fixed window: larger text must grow within that layout,
      // where zooming the whole page would push its buttons out of the window.
      "zoom-text-only", TRUE, nullptr)));

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                       "network-session", session_.get(), "user-content-manager",
                                       ucm_.get(), "settings", settings.get(), nullptr));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWebview::on_decide_policy), this);
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*,
                                  gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkWebview::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(&GtkWebview::on_web_process_terminated), this);

  window_ = GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(window_, config_.title.c_str());
  if (!config_.icon_name.empty()) gtk_window_set_icon_name(window_, config_.icon_name.c_str());
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_resizable(window_, FALSE);
  gtk_window_set_child(window_, GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkWebview::on_destroy), this);

  // A window larger than the screen (a small laptop, or GDK_SCALE=2 on 1920x1080) would hide
  // the buttons at its bottom and right edge. Realized, it knows its monitor; the window
  // shrinks to the work area and the whole page is scaled by the same factor.
  gtk_widget_realize(GTK_WIDGET(window_));
  const double fit = fit_to_work_area();
  const int width = std::max(1, static_cast<int>(std::floor(config_.width * fit)));
  const int height = std::max(1, static_cast<int>(std::floor(config_.height * fit)));
  gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
  gtk_window_set_default_size(window_, width, height);
  page_scale_ = std::min(static_cast<double>(width) / config_.width,
                         static_cast<double>(height) / config_.height);

  // Text follows the desktop's text scaling, now and when it changes, times the player's own
  // choice: Ctrl+plus, Ctrl+minus, Ctrl+0 as in a browser. The capture phase sees the keys
  // before the page, which has no use for them.
  desktop_settings_ = gtk_widget_get_settings(GTK_WIDGET(window_));
  g_signal_connect_swapped(desktop_settings_, "notify::gtk-xft-dpi",
                           G_CALLBACK(+[](GtkWebview* self) { self->apply_scale(); }), this);
  GtkEventController* keys = gtk_shortcut_controller_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  struct Binding {
    const char* triggers;
    ZoomStep step;
  };
  for (const Binding& binding :
       {Binding{"<Control>plus|<Control>equal|<Control>KP_Add", ZoomStep::kIn},
        Binding{"<Control>minus|<Control>KP_Subtract", ZoomStep::kOut},
        Binding{"<Control>0|<Control>KP_0", ZoomStep::kReset}}) {
    const auto run = [](GtkWidget*, GVariant*, gpointer data) -> gboolean {
      auto* target = static_cast<std::pair<GtkWebview*, ZoomStep>*>(data);
      target->first->step_text_zoom(target->second);
      return TRUE;
    };
    GtkShortcutAction* action = gtk_callback_action_new(
        run, new std::pair<GtkWebview*, ZoomStep>(this, binding.step),
        [](gpointer data) { delete static_cast<std::pair<GtkWebview*, ZoomStep>*>(data); });
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(keys),
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string(binding.triggers), action));
  }
  gtk_widget_add_controller(GTK_WIDGET(window_), keys);
  apply_scale();

  // The capture phase sees every press before the page does; returning FALSE passes it on.
  GtkEventController* pointer = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(pointer, GTK_PHASE_CAPTURE);
  g_signal_connect(pointer, "event", G_CALLBACK(&GtkWebview::on_pointer_event), this);
  gtk_widget_add_controller(GTK_WIDGET(window_), pointer);

  const std::string uri = config_.scheme + "://" + config_.host + config_.entry_path;
  webkit_web_view_load_uri(view_, uri.c_str());
  // GTK 4 cannot place a window; where it appears is the window manager's choice, which
  // centres new windows or places them by its own rules.
  gtk_window_present(window_);
  // Focused at start means the page has the keyboard, not just the window.
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

double GtkWebview::fit_to_work_area() const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
  GdkMonitor* monitor =
      surface != nullptr ? gdk_display_get_monitor_at_surface(display, surface) : nullptr;
  // Before the window is shown Wayland cannot tell its monitor; the first one is the guess.
  GObjectPtr<GdkMonitor> first;
  if (monitor == nullptr) {
    first.reset(GDK_MONITOR(g_list_model_get_item(gdk_display_get_monitors(display), 0)));
    monitor = first.get();
  }
  if (monitor == nullptr) return 1.0;
  GdkRectangle area{};
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_MONITOR(monitor)) {
    // _NET_WORKAREA: the monitor without the panels the window manager keeps clear.
    gdk_x11_monitor_get_workarea(monitor, &area);
  } else
#endif
  {
    gdk_monitor_get_geometry(monitor, &area);
    area.width -= 2 * kMonitorMarginGuess;
    area.height -= 2 * kMonitorMarginGuess;
  }
  if (area.width <= 0 || area.height <= 0) return 1.0;
  return std::min({1.0, static_cast<double>(area.width) / config_.width,
                   static_cast<double>(area.height) / config_.height});
}

double GtkWebview::desktop_text_scale() const {
  // gtk-xft-dpi is 1024 times the font DPI, 96 at no scaling; -1 when the desktop sets none.
  constexpr double kUnscaled = 96.0 * 1024;
  int dpi = -1;
  if (desktop_settings_ != nullptr) g_object_get(desktop_settings_, "gtk-xft-dpi", &dpi, nullptr);
  return dpi > 0 ? dpi / kUnscaled : 1.0;
}

void GtkWebview::apply_scale() {
  if (view_ == nullptr) return;
  const double text_scale = desktop_text_scale();
  // WebKit itself zooms the whole page by the desktop's text scaling, which in a window of
  // fixed size would push the page's lower and right parts out of sight. The root element's
  // CSS zoom undoes that and scales the page to the window; WebKit's zoom level, text only,
  // makes the text larger within the page's layout. A user style sheet is outside the page's
  // content policy.
  const double root_zoom = page_scale_ / text_scale;
  if (scale_sheet_) {
    webkit_user_content_manager_remove_style_sheet(ucm_.get(), scale_sheet_.get());
    scale_sheet_.reset();
  }
  if (std::abs(root_zoom - 1.0) > 1e-4) {
    // Not printf: the locale GTK set may write the decimal point as a comma.
    std::array<char, G_ASCII_DTOSTR_BUF_SIZE> number{};
    g_ascii_formatd(number.data(), number.size(), "%.6f", root_zoom);
    const std::string css = std::string(":root { zoom: ") + number.data() + " !important; }";
    scale_sheet_.reset(webkit_user_style_sheet_new(css.c_str(),
                                                   WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr));
    webkit_user_content_manager_add_style_sheet(ucm_.get(), scale_sheet_.get());
  }
  webkit_web_view_set_zoom_level(view_, text_scale * kTextZoomSteps.at(text_zoom_step_));
}

void GtkWebview::step_text_zoom(ZoomStep step) {
  switch (step) {
    case ZoomStep::kIn:
      if (text_zoom_step_ + 1 < kTextZoomSteps.size()) ++text_zoom_step_;
      break;
    case ZoomStep::kOut:
      if (text_zoom_step_ > 0) --text_zoom_step_;
      break;
    case ZoomStep::kReset:
      text_zoom_step_ = kTextZoomDefault;
      break;
  }
  apply_scale();
}

void GtkWebview::evaluate_impl(std::string script, EvaluateDone done) {
  if (view_ == nullptr) {
    if (done) done(std::unexpected(WebviewError{"the window is closed"}));
    return;
  }
  auto* pending = new EvaluateDone(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      cancellable_.get(),
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<EvaluateDone> on_done(static_cast<EvaluateDone*>(data));
        GError* raw_error = nullptr;
        GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &raw_error));
        GErrorPtr error(raw_error);
        if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        if (!*on_done) return;
        if (error) {
          (*on_done)(std::unexpected(WebviewError{error->message}));
          return;
        }
        if (!value || jsc_value_is_undefined(value.get())) {
          (*on_done)(std::string("null"));
          return;
        }
        GCharPtr json(jsc_value_to_json(value.get(), 0));
        if (!json) {
          (*on_done)(std::unexpected(WebviewError{"the result is not JSON"}));
          return;
        }
        (*on_done)(std::string(json.get()));
      },
      pending);
}

void GtkWebview::on_destroy(GtkWidget* /*widget*/, gpointer self) {
  auto* webview = static_cast<GtkWebview*>(self);
  webview->window_ = nullptr;
  webview->view_ = nullptr;
  webview->press_.reset();
  webview->page_reset();
  if (webview->loop_) g_main_loop_quit(webview->loop_.get());
}

gboolean GtkWebview::on_pointer_event(GtkEventControllerLegacy* /*controller*/, GdkEvent* event,
                                      gpointer self) {
  auto* webview = static_cast<GtkWebview*>(self);
  switch (gdk_event_get_event_type(event)) {
    case GDK_BUTTON_PRESS: {
      Press press;
      press.device.reset(GDK_DEVICE(g_object_ref(gdk_event_get_device(event))));
      press.button = gdk_button_event_get_button(event);
      gdk_event_get_position(event, &press.x, &press.y);
      press.time = gdk_event_get_time(event);
      webview->press_ = std::move(press);
      break;
    }
    case GDK_BUTTON_RELEASE:
      webview->press_.reset();
      break;
    default:
      break;
  }
  return FALSE;
}

gboolean GtkWebview::on_message(WebKitUserContentManager* /*ucm*/, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer self) {
  auto* webview = static_cast<GtkWebview*>(self);
  auto answer = std::make_unique<GtkReply>(reply, jsc_value_get_context(value));
  GCharPtr json(jsc_value_to_json(value, 0));
  if (!json) {
    // Functions, cycles and the like have no JSON form; the page gets a readable refusal.
    jsc_context_clear_exception(jsc_value_get_context(value));
    answer->send(R"({"err":"the request is not JSON"})");
    return TRUE;
  }
  if (webview->listener_ == nullptr) {
    answer->send(R"({"err":"the launcher is not listening"})");
    return TRUE;
  }
  webview->listener_->on_message(std::string(json.get()), std::move(answer));
  return TRUE;
}

void GtkWebview::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkWebview*>(self)->serve(request);
}

void GtkWebview::serve(WebKitURISchemeRequest* request) {
  Resource resource;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!is_own_origin(webkit_uri_scheme_request_get_uri(request), config_)) {
    resource = {404, "text/plain; charset=utf-8", "not found"};
  } else if (method != nullptr && g_strcmp0(method, "GET") != 0) {
    resource = {405, "text/plain; charset=utf-8", "method not allowed"};
  } else {
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string_view wanted = path != nullptr ? path : "/";
    resource = source_.serve(wanted == "/" ? std::string_view(config_.entry_path) : wanted);
  }

  auto* body = new std::string(std::move(resource.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer b) { delete static_cast<std::string*>(b); }, body);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(resource.status),
                                        nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), resource.content_type.c_str());
  // Once headers are given WebKit takes the type from them alone, so Content-Type must be
  // among them; nosniff keeps a mistyped file from being run as a script anyway.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", resource.content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", config_.content_policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean GtkWebview::on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self) {
  auto* webview = static_cast<GtkWebview*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* target = webkit_navigation_action_get_request(action);
      if (is_own_origin(webkit_uri_request_get_uri(target), webview->config_)) {
        webkit_policy_decision_use(decision);
      } else {
        // Links to the website go through open_url to the player's browser instead.
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

void GtkWebview::on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_STARTED) static_cast<GtkWebview*>(self)->page_reset();
}

void GtkWebview::on_web_process_terminated(WebKitWebView* view,
                                           WebKitWebProcessTerminationReason /*reason*/,
                                           gpointer self) {
  auto* webview = static_cast<GtkWebview*>(self);
  if (webview->view_ == nullptr) return;  // the window is going away
  webview->page_reset();
  // A blank window helps no one, but a page that kills its process at every load must not
  // keep the launcher reloading it forever.
  constexpr int kMaxReloads = 3;
  if (webview->reloads_after_crash_ < kMaxReloads) {
    ++webview->reloads_after_crash_;
    webkit_web_view_reload(view);
  }
}

}  // namespace

std::expected<std::unique_ptr<Webview>, WebviewError> create_webview(const WebviewConfig& config,
                                                                     ResourceSource& source) {
  if (config.width <= 0 || config.height <= 0) {
    return std::unexpected(WebviewError{"the window needs a size"});
  }
  if (config.scheme.empty() || config.host.empty() || config.entry_path.empty() ||
      config.entry_path.front() != '/') {
    return std::unexpected(WebviewError{"the page needs a scheme, a host and an entry path"});
  }
  if (config.data_dir.empty() || config.cache_dir.empty()) {
    return std::unexpected(WebviewError{"the page's storage needs a folder"});
  }
  auto webview = std::make_unique<GtkWebview>(config, source);
  if (auto opened = webview->open(); !opened) return std::unexpected(opened.error());
  return webview;
}

StorageDirs default_storage_dirs(std::string_view application_id) {
  return {std::filesystem::path(g_get_user_data_dir()) / application_id / "webview",
          std::filesystem::path(g_get_user_cache_dir()) / application_id / "webview"};
}

}  // namespace orv::webview
