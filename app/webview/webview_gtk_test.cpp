// The GTK webview in a real window on a private X display, with a small fixture page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cmath>
#include <map>
#include <regex>
#include <thread>

#include "base/json.hpp"
#include "base/str_cat.hpp"
#include "webview/testing/main_loop.hpp"
#include "webview/testing/x_environment.hpp"
#include "webview/testing/x_session.hpp"
#include "webview/webview.hpp"

namespace orv::webview {
namespace {

using testing::evaluate;
using testing::pump_until;
using testing::run_program_pumping;
using namespace std::chrono_literals;

constexpr std::string_view kTitle = "Orvandale Online";
constexpr std::string_view kApplicationId = "online.orvandale.webview-test";
constexpr std::string_view kPolicy = "default-src 'self'; connect-src 'self'";

using testing::XEnvironment;
const auto* const kXEnvironment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

// The page records what reached it: its script ran, pointer buttons, policy violations.
class FixturePage final : public ResourceSource {
 public:
  Resource serve(std::string_view path) override {
    static const std::map<std::string_view, Resource> kFiles{
        {"/index.html",
         {200, "text/html; charset=utf-8",
          "<!doctype html><html><head><meta charset=utf-8><title>fixture</title>"
          "<link rel=\"stylesheet\" href=\"/page.css\">"
          "<script src=\"/page.js\"></script><script src=\"/wrong-type.js\"></script></head>"
          "<body style=\"margin:0;height:680px\"><script>window.inlineRan = true;</script>"
          "<p>fixture</p><span id=\"probe\">Orvandale Online</span><div id=\"box\"></div>"
          "<div id=\"corner\"></div></body></html>"}},
        // Laid out for a fixed 1100 x 680 window, as the launcher's page is: a box of fixed
        // width to hold text against, and a mark in the bottom right corner.
        {"/page.css",
         {200, "text/css",
          "body { margin: 0; width: 1100px; height: 680px; position: relative; }"
          "p { margin: 0; }"
          "#box { width: 100px; height: 10px; }"
          "#corner { position: absolute; right: 0; bottom: 0; width: 4px; height: 4px; }"}},
        {"/page.js",
         {200, "text/javascript",
          "window.violations = [];"
          "document.addEventListener('securitypolicyviolation',"
          "  e => window.violations.push(e.violatedDirective));"
          "window.downs = 0; window.ups = 0;"
          "window.addEventListener('mousedown', () => window.downs++, true);"
          "window.addEventListener('mouseup', () => window.ups++, true);"
          "window.scriptRan = true;"}},
        // A script served as text: with nosniff it must not run.
        {"/wrong-type.js", {200, "text/plain", "window.wrongTypeRan = true;"}},
    };
    const auto it = kFiles.find(path);
    if (it == kFiles.end()) return {404, "text/plain", "not found"};
    return it->second;
  }
};

// Answers every message with {"ok": the message}, and counts page resets.
class EchoListener final : public PageListener {
 public:
  void on_message(std::string request_json, std::unique_ptr<Reply> reply) override {
    reply->send(str_cat(R"({"ok":)", request_json, "}"));
  }
  void on_page_reset() override { ++resets; }
  int resets = 0;
};

class WebviewGtkTest : public ::testing::Test {
 protected:
  std::unique_ptr<Webview> open(const std::filesystem::path& storage) {
    WebviewConfig config;
    config.title = std::string(kTitle);
    config.application_id = std::string(kApplicationId);
    config.width = 1100;
    config.height = 680;
    config.scheme = "orvtest";
    config.host = "page";
    config.entry_path = "/index.html";
    config.content_policy = std::string(kPolicy);
    config.data_dir = storage / "data";
    config.cache_dir = storage / "cache";
    auto view = create_webview(config, page_);
    EXPECT_TRUE(view.has_value()) << view.error().message;
    if (!view) return nullptr;
    (*view)->set_page_listener(&listener_);
    return *std::move(view);
  }

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    storage_ = XEnvironment::root() / info->name();
    view_ = open(storage_);
    ASSERT_TRUE(view_);
    ASSERT_TRUE(page_ready(*view_));
  }

  void TearDown() override {
    view_.reset();
    // Let the window's teardown finish before the next test opens one.
    pump_until([] { return g_list_model_get_n_items(gtk_window_get_toplevels()) == 0; });
  }

  static bool page_ready(Webview& view) {
    return pump_until([&] {
      auto ran = evaluate(
          view, "return window.scriptRan === true && document.readyState === 'complete';", 5s);
      return ran && *ran == true;
    });
  }

  boost::json::value eval(std::string script) {
    auto value = evaluate(*view_, std::move(script));
    EXPECT_TRUE(value.has_value()) << value.error();
    return value ? *value : boost::json::value();
  }

  FixturePage page_;
  EchoListener listener_;
  std::filesystem::path storage_;
  std::unique_ptr<Webview> view_;
};

TEST_F(WebviewGtkTest, WindowIsUndecoratedOfFixedSizeAndTitled) {
  auto id = testing::find_window(kTitle);
  ASSERT_TRUE(id.has_value()) << id.error();
  auto geometry = testing::window_geometry(*id);
  ASSERT_TRUE(geometry.has_value());
  EXPECT_EQ(geometry->width, 1100);
  EXPECT_EQ(geometry->height, 680);
  // GTK 4 cannot place a window: where it lands is the window manager's choice (openbox
  // centres it). Logged rather than asserted.
  std::printf("window at %d,%d on a 1920x1080 screen\n", geometry->x, geometry->y);

  // Motif hints: flags, functions, decorations, ...; the decorations flag set, and none.
  auto motif = testing::window_property(*id, "_MOTIF_WM_HINTS");
  ASSERT_TRUE(motif.has_value());
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(*motif, m, std::regex(R"(= (0x[0-9a-f]+), (0x[0-9a-f]+), (0x[0-9a-f]+))")))
      << *motif;
  EXPECT_NE(std::stoul(m[1], nullptr, 16) & 0x2, 0u) << *motif;
  EXPECT_EQ(std::stoul(m[3], nullptr, 16), 0u) << *motif;

  // The desktop matches the window to its entry by both parts of WM_CLASS.
  auto wm_class = testing::window_property(*id, "WM_CLASS");
  ASSERT_TRUE(wm_class.has_value());
  EXPECT_NE(wm_class->find(str_cat("= \"", kApplicationId, "\", \"", kApplicationId, "\"")),
            std::string::npos)
      << *wm_class;

  // Not resizable, so not maximizable either: the size hints pin it.
  auto hints = testing::window_property(*id, "WM_NORMAL_HINTS");
  ASSERT_TRUE(hints.has_value());
  EXPECT_NE(hints->find("minimum size: 1100 by 680"), std::string::npos) << *hints;
  EXPECT_NE(hints->find("maximum size: 1100 by 680"), std::string::npos) << *hints;
}

TEST_F(WebviewGtkTest, EveryResponseCarriesThePolicyTypeAndNosniff) {
  const boost::json::value headers = eval(R"(
    const out = {};
    for (const path of ['/page.js', '/missing', '/index.html']) {
      const r = await fetch(path);
      out[path] = {status: r.status, csp: r.headers.get('content-security-policy'),
                   type: r.headers.get('content-type'), nosniff: r.headers.get('x-content-type-options')};
    }
    return out;)");
  struct Case {
    std::string_view path;
    int status;
    std::string_view type;
  };
  for (const Case& c :
       {Case{"/page.js", 200, "text/javascript"}, Case{"/missing", 404, "text/plain"},
        Case{"/index.html", 200, "text/html; charset=utf-8"}}) {
    SCOPED_TRACE(c.path);
    const auto& h = headers.at(c.path);
    EXPECT_EQ(h.at("status"), c.status);
    EXPECT_EQ(h.at("csp"), boost::json::value(kPolicy));
    EXPECT_EQ(h.at("type"), boost::json::value(c.type));
    EXPECT_EQ(h.at("nosniff"), "nosniff");
  }
  // Typed and nosniff: the script ran, the one served as text did not.
  EXPECT_EQ(eval("return [window.scriptRan === true, window.wrongTypeRan === undefined];"),
            json::parse("[true,true]").value());
}

TEST_F(WebviewGtkTest, InlineScriptsAreBlockedByThePolicy) {
  EXPECT_EQ(eval("return window.inlineRan === undefined;"), true);
  // One added later is blocked too, and the page hears of the violation.
  EXPECT_EQ(eval(R"(
    const s = document.createElement('script');
    s.textContent = 'window.addedRan = true;';
    document.body.appendChild(s);
    await new Promise(r => setTimeout(r, 0));
    return [window.addedRan === undefined, window.violations.length >= 2];)"),
            json::parse("[true,true]").value());
}

TEST_F(WebviewGtkTest, ThePageNeverLeavesItsOwnOrigin) {
  for (std::string_view target :
       {"https://orvandale.example/", "http://127.0.0.1:9/", "file:///etc/hostname", "about:blank",
        "data:text/html,<p>x</p>", "orvtest://elsewhere/index.html"}) {
    SCOPED_TRACE(target);
    const int resets = listener_.resets;
    // A refused navigation starts no load; the own-origin one after it does, so exactly one
    // new page load shows the first was refused.
    eval(str_cat("location.href = ", json::serialize(boost::json::value(target)),
                 "; setTimeout(() => { location.href = 'orvtest://page/index.html?next'; }, 0);"));
    ASSERT_TRUE(pump_until([&] {
      auto at = evaluate(*view_, "return location.search;", 5s);
      return at && *at == "?next";
    }));
    ASSERT_TRUE(page_ready(*view_));
    EXPECT_EQ(listener_.resets, resets + 1);
    eval("history.replaceState(null, '', '/index.html');");
  }
  // No new windows either.
  EXPECT_EQ(eval("return window.open('orvtest://page/index.html') === null;"), true);
  pump_until([] { return false; }, 200ms);
  EXPECT_EQ(g_list_model_get_n_items(gtk_window_get_toplevels()), 1u);
}

TEST_F(WebviewGtkTest, MessagesAreAnsweredAsValues) {
  EXPECT_EQ(
      eval(
          R"(return await window.webkit.messageHandlers.ol.postMessage({a: 1, s: "\"\\\u2028"});)"),
      json::parse(R"({"ok":{"a":1,"s":"\"\\\u2028"}})").value());
  // A message with no JSON form is refused readably, not dropped.
  for (std::string_view value : {"(() => { const o = {}; o.o = o; return o; })()", "undefined"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(
        eval(str_cat("return await window.webkit.messageHandlers.ol.postMessage(", value, ");")),
        json::parse(R"({"err":"the request is not JSON"})").value());
  }
  // A function cannot even leave the page: WebKit drops the call inside the page's process,
  // so nothing reaches the launcher. The page goes on working.
  EXPECT_FALSE(
      evaluate(*view_, "return await window.webkit.messageHandlers.ol.postMessage({f: () => 1});")
          .has_value());
  EXPECT_EQ(eval("return await window.webkit.messageHandlers.ol.postMessage([]);"),
            json::parse(R"({"ok":[]})").value());
  view_->set_page_listener(nullptr);
  EXPECT_EQ(eval("return await window.webkit.messageHandlers.ol.postMessage({});"),
            json::parse(R"({"err":"the launcher is not listening"})").value());
}

TEST_F(WebviewGtkTest, EvaluateReturnsValuesAndErrors) {
  EXPECT_EQ(eval("return 1 + 1;"), 2);
  EXPECT_EQ(eval("return await Promise.resolve({a: 'b'});"), json::parse(R"({"a":"b"})").value());
  EXPECT_EQ(eval("document.title;"), nullptr);
  EXPECT_FALSE(evaluate(*view_, "throw new Error('boom');").has_value());
  EXPECT_FALSE(evaluate(*view_, "return (;").has_value());
}

TEST_F(WebviewGtkTest, DispatchRunsOnTheWindowThreadNeverInline) {
  const auto window_thread = std::this_thread::get_id();
  int ran = 0;  // touched only on the window thread
  bool elsewhere = false;
  view_->dispatch([&] { ++ran; });
  EXPECT_EQ(ran, 0);
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        view_->dispatch([&] {
          ++ran;
          if (std::this_thread::get_id() != window_thread) elsewhere = true;
        });
      }
    });
  }
  for (auto& s : senders) s.join();
  ASSERT_TRUE(pump_until([&] { return ran == 401; }));
  EXPECT_FALSE(elsewhere);

  // Work queued for a webview that is then destroyed never runs.
  std::thread([&] { view_->dispatch([&] { ran = -1000; }); }).join();
  view_.reset();
  bool later = false;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &later, nullptr);
  ASSERT_TRUE(pump_until([&] { return later; }));
  EXPECT_EQ(ran, 401);
}

// WM_STATE, set by the window manager: "normal" or "iconic".
std::string wm_state(const std::string& id) {
  auto state = testing::window_property(id, "WM_STATE");
  if (!state) return "unknown";
  if (state->find("Iconic") != std::string::npos) return "iconic";
  if (state->find("Normal") != std::string::npos) return "normal";
  return *state;
}

TEST_F(WebviewGtkTest, MinimizeAndUnminimizeUnderAWindowManager) {
  auto found = testing::find_window(kTitle);
  ASSERT_TRUE(found.has_value());
  const std::string id = *found;
  ASSERT_TRUE(pump_until([&] { return wm_state(id) == "normal"; }));
  view_->minimize();
  EXPECT_TRUE(pump_until([&] { return wm_state(id) == "iconic"; })) << wm_state(id);
  view_->unminimize();
  EXPECT_TRUE(pump_until([&] { return wm_state(id) == "normal"; })) << wm_state(id);
  view_->minimize();
  ASSERT_TRUE(pump_until([&] { return wm_state(id) == "iconic"; }));
  view_->focus();  // focusing a minimized window brings it back too
  EXPECT_TRUE(pump_until([&] { return wm_state(id) == "normal"; })) << wm_state(id);
}

TEST_F(WebviewGtkTest, StartDraggingMovesOncePerPressInProgress) {
  auto id = testing::find_window(kTitle);
  ASSERT_TRUE(id.has_value());
  auto before = testing::window_geometry(*id);
  ASSERT_TRUE(before.has_value());
  EXPECT_FALSE(view_->start_dragging().has_value());  // no press at all

  // A quick click: by the time the page asks, the button is up again.
  const std::string x = std::to_string(before->x + 300);
  const std::string y = std::to_string(before->y + 200);
  ASSERT_TRUE(run_program_pumping({"xdotool", "mousemove", x, y, "click", "1"}).has_value());
  ASSERT_TRUE(pump_until([&] { return eval("return window.ups;") == 1; }));
  EXPECT_FALSE(view_->start_dragging().has_value());

  // A press held: one move starts, a second request for the same press is refused.
  ASSERT_TRUE(run_program_pumping({"xdotool", "mousedown", "1"}).has_value());
  ASSERT_TRUE(pump_until([&] { return eval("return window.downs;") == 2; }));
  const auto first = view_->start_dragging();
  EXPECT_TRUE(first.has_value()) << first.error().message;
  EXPECT_FALSE(view_->start_dragging().has_value());
  ASSERT_TRUE(
      run_program_pumping({"xdotool", "mousemove", "--sync", std::to_string(before->x + 420),
                           std::to_string(before->y + 260), "mouseup", "1"})
          .has_value());
  testing::WindowGeometry after_move;
  EXPECT_TRUE(pump_until([&] {
    auto g = testing::window_geometry(*id);
    if (g) after_move = *g;
    return g && g->x == before->x + 120 && g->y == before->y + 60;
  })) << after_move.x
      << "," << after_move.y << " from " << before->x << "," << before->y;
  auto shot = testing::screenshot("webview-after-drag");
  EXPECT_TRUE(shot.has_value());
}

// The desktop's text scaling and the zoom keys make the page's text larger or smaller; the
// window keeps its size and the page its layout, which still fills the window exactly.
TEST_F(WebviewGtkTest, TextFollowsTheDesktopScalingAndTheZoomKeys) {
  // The text's width against a box of fixed width: only the text's own zoom changes it.
  const auto text_size = [&] {
    const auto ratio = eval(
        "return document.getElementById('probe').getBoundingClientRect().width /"
        "       document.getElementById('box').getBoundingClientRect().width;");
    return ratio.is_number() ? ratio.to_number<double>() : -1.0;
  };
  // The page's bottom right corner is where the window's is: not cut off, not shrunk.
  const auto fills_window = [&] {
    return eval(
               "const hit = document.elementFromPoint(innerWidth - 1, innerHeight - 1);"
               "return hit !== null && hit.id === 'corner';") == true;
  };
  const double unscaled = text_size();
  ASSERT_GT(unscaled, 0);
  ASSERT_TRUE(fills_window());

  GtkSettings* settings = gtk_settings_get_default();
  struct Restore {
    GtkSettings* settings;
    ~Restore() { gtk_settings_reset_property(settings, "gtk-xft-dpi"); }
  } restore{settings};
  // GNOME's "large text" is a text-scaling-factor of 1.25, which reaches GTK as 120 DPI.
  g_object_set(settings, "gtk-xft-dpi", 120 * 1024, nullptr);
  // Within a few percent: glyphs are hinted at each size.
  const auto text_reaches = [&](double factor) {
    double last = 0;
    const bool reached = pump_until(
        [&] {
          last = text_size() / unscaled;
          return std::abs(last - factor) < 0.05 * factor;
        },
        10s);
    if (!reached) std::printf("text at %.3fx, not %.3fx\n", last, factor);
    return reached;
  };
  EXPECT_TRUE(text_reaches(1.25));
  EXPECT_TRUE(pump_until([&] { return fills_window(); }, 10s));

  struct Case {
    std::string_view keys;
    double factor;
  };
  for (const Case& c : {Case{"ctrl+plus", 1.25 * 1.1}, Case{"ctrl+plus", 1.25 * 1.25},
                        Case{"ctrl+0", 1.25}, Case{"ctrl+minus", 1.25 * 0.9},
                        Case{"ctrl+KP_Add", 1.25}, Case{"ctrl+equal", 1.25 * 1.1}}) {
    SCOPED_TRACE(c.keys);
    ASSERT_TRUE(run_program_pumping({"xdotool", "key", std::string(c.keys)}).has_value());
    EXPECT_TRUE(text_reaches(c.factor));
    EXPECT_TRUE(fills_window());
  }
  auto id = testing::find_window(kTitle);
  ASSERT_TRUE(id.has_value());
  auto geometry = testing::window_geometry(*id);
  ASSERT_TRUE(geometry.has_value());
  EXPECT_EQ(geometry->width, 1100);
  EXPECT_EQ(geometry->height, 680);

  // A window opened while the desktop scales its text starts with the text scaled.
  view_.reset();
  ASSERT_TRUE(pump_until([] { return g_list_model_get_n_items(gtk_window_get_toplevels()) == 0; }));
  view_ = open(storage_);
  ASSERT_TRUE(view_ && page_ready(*view_));
  EXPECT_TRUE(text_reaches(1.25));
  EXPECT_TRUE(fills_window());
}

TEST_F(WebviewGtkTest, PageStorageSurvivesARestartInTheSameFolderOnly) {
  eval(R"(localStorage.setItem('ol.settings', '{"after":"close"}');)");
  view_.reset();
  ASSERT_TRUE(pump_until([] { return g_list_model_get_n_items(gtk_window_get_toplevels()) == 0; }));

  view_ = open(storage_);
  ASSERT_TRUE(view_ && page_ready(*view_));
  EXPECT_EQ(eval("return localStorage.getItem('ol.settings');"), R"({"after":"close"})");
  view_.reset();
  ASSERT_TRUE(pump_until([] { return g_list_model_get_n_items(gtk_window_get_toplevels()) == 0; }));

  view_ = open(storage_ / "elsewhere");
  ASSERT_TRUE(view_ && page_ready(*view_));
  EXPECT_EQ(eval("return localStorage.getItem('ol.settings');"), nullptr);
}

}  // namespace
}  // namespace orv::webview
