// orvandale-launcher as a player meets it: the program started on a private X display with a
// window manager, used only through the pointer on its page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "base/str_cat.hpp"
#include "webview/testing/loopback_site.hpp"
#include "webview/testing/x_environment.hpp"
#include "webview/testing/x_session.hpp"

namespace orv::app {
namespace {

using namespace std::chrono_literals;
namespace wt = webview::testing;

const auto* const kXEnvironment = ::testing::AddGlobalTestEnvironment(new wt::XEnvironment);

// The largest red value (0-255) in a rectangle of the window, read back from the X server.
int brightest_red(const std::string& id, int x, int y, int width, int height) {
  auto out = wt::run_program({"import", "-window", id, "-crop",
                              str_cat(width, "x", height, "+", x, "+", y), "-format",
                              "%[fx:int(255*maxima.r)]", "info:-"});
  if (!out || out->exit_code != 0 || out->output.empty()) return -1;
  return std::atoi(out->output.c_str());
}

std::string wm_state(const std::string& id) {
  auto state = wt::window_property(id, "WM_STATE");
  if (!state) return "unknown";
  if (state->find("Iconic") != std::string::npos) return "iconic";
  if (state->find("Normal") != std::string::npos) return "normal";
  return *state;
}

bool xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  auto ran = wt::run_program(args);
  return ran && ran->exit_code == 0;
}

// Under openbox on Xvfb a pointer press right after start is now and then never seen by
// the page (about one run in three; a later press always is). So an action whose effect
// does not show within a few seconds is tried again, at most five times, and the number of
// tries is printed.
bool act_until(const std::function<bool()>& act, const std::function<bool()>& took_effect) {
  for (int attempt = 1; attempt <= 5; ++attempt) {
    if (!act()) return false;
    if (wt::poll_until(took_effect, 3s)) {
      if (attempt > 1) std::printf("took effect on attempt %d\n", attempt);
      return true;
    }
  }
  return false;
}

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto site = wt::LoopbackSite::start(R"({"online":7})");
    ASSERT_TRUE(site.has_value()) << site.error();
    site_ = *std::move(site);
    // The pointer starts outside where the window will be, as a player's would.
    ASSERT_TRUE(xdotool({"mousemove", "5", "5"}));
    // A loopback website: the page's feeds for its built-in website are then refused by
    // the policy, so nothing leaves the machine.
    // A game folder and settings of the test's own; the website is the loopback site,
    // spoken to over https, which it does not answer.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path home = wt::XEnvironment::root() / info->name();
    std::filesystem::create_directories(home);
    std::string website = site_->origin();
    website.replace(0, website.find(':'), "https");
    std::ofstream(home / "settings.json") << "{\"website\": \"" << website << "\"}";
    auto launcher =
        wt::Child::start({ORV_LAUNCHER_PATH, "--config", (home / "settings.json").string(),
                          "--game", (home / "game").string()});
    ASSERT_TRUE(launcher.has_value()) << launcher.error();
    launcher_ = std::make_unique<wt::Child>(*std::move(launcher));
    auto id = wt::find_window("Orvandale Online");
    ASSERT_TRUE(id.has_value()) << id.error();
    id_ = *id;
    // The page is up once its script has drawn the status the core answered: the dock's
    // title, "Ready to install" in ember, is empty in the markup.
    ASSERT_TRUE(wt::poll_until([&] { return brightest_red(id_, 170, 585, 170, 18) > 200; }));
    auto g = wt::window_geometry(id_);
    ASSERT_TRUE(g.has_value());
    at_ = *g;
    // Hover the Close button until the page turns it red: then the pointer reaches the page.
    ASSERT_TRUE(
        xdotool({"mousemove", std::to_string(at_.x + 1100 - 23), std::to_string(at_.y + 18)}));
    ASSERT_TRUE(wt::poll_until([&] { return brightest_red(id_, 1100 - 44, 2, 6, 6) > 150; }));
    // The window is shown focused: the window manager names it the active window.
    ASSERT_TRUE(wt::poll_until([&] {
      auto active = wt::run_program({"xprop", "-root", "_NET_ACTIVE_WINDOW"});
      char hex[32];
      std::snprintf(hex, sizeof hex, "0x%lx", std::stoul(id_));
      return active && active->output.find(hex) != std::string::npos;
    }));
  }

  void TearDown() override { launcher_.reset(); }

  // Waits until the window's top-left corner is at (x, y).
  bool window_reaches(int x, int y) {
    wt::WindowGeometry last;
    const bool reached = wt::poll_until([&] {
      auto g = wt::window_geometry(id_);
      if (g) last = *g;
      return g && g->x == x && g->y == y;
    });
    if (!reached) std::printf("window at %d,%d, not %d,%d\n", last.x, last.y, x, y);
    return reached;
  }

  std::unique_ptr<wt::LoopbackSite> site_;
  std::unique_ptr<wt::Child> launcher_;
  std::string id_;
  wt::WindowGeometry at_;
};

TEST_F(LauncherTest, WindowIsTheFixedUndecoratedOne) {
  EXPECT_EQ(at_.width, 1100);
  EXPECT_EQ(at_.height, 680);
  auto motif = wt::window_property(id_, "_MOTIF_WM_HINTS");
  ASSERT_TRUE(motif.has_value());
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(*motif, m, std::regex(R"(= (0x[0-9a-f]+), (0x[0-9a-f]+), (0x[0-9a-f]+))")));
  EXPECT_NE(std::stoul(m[1], nullptr, 16) & 0x2, 0u) << *motif;
  EXPECT_EQ(std::stoul(m[3], nullptr, 16), 0u) << *motif;
  auto hints = wt::window_property(id_, "WM_NORMAL_HINTS");
  ASSERT_TRUE(hints.has_value());
  EXPECT_NE(hints->find("minimum size: 1100 by 680"), std::string::npos) << *hints;
  EXPECT_NE(hints->find("maximum size: 1100 by 680"), std::string::npos) << *hints;
  // The page's own title bar is drawn at the top: its brand is there, not a system frame.
  EXPECT_TRUE(wt::screenshot("launcher-window").has_value());
}

TEST_F(LauncherTest, DraggingThePagesTitleBarMovesTheWindow) {
  // The brand sits inside the title bar and both are drag regions, so this one press asks
  // for a move twice; the window must still follow the pointer exactly once.
  const int press_x = at_.x + 60;
  const int press_y = at_.y + 18;
  // The move starts when the page's request reaches the window manager; until then moving
  // the pointer moves nothing, so nudge it until the window follows.
  int nudge = 0;
  wt::WindowGeometry moving;
  ASSERT_TRUE(act_until(
      [&] {
        return xdotool({"mouseup", "1", "mousemove", std::to_string(press_x),
                        std::to_string(press_y), "mousedown", "1"});
      },
      [&] {
        ++nudge;
        xdotool({"mousemove", std::to_string(press_x + nudge % 8), std::to_string(press_y)});
        auto g = wt::window_geometry(id_);
        if (g) moving = *g;
        return g && g->x != at_.x;
      }));
  // From here on the window follows the pointer one to one.
  const int from_x = press_x + nudge % 8;
  ASSERT_TRUE(xdotool({"mousemove", std::to_string(from_x + 100), std::to_string(press_y + 30)}));
  EXPECT_TRUE(window_reaches(moving.x + 100, moving.y + 30));
  ASSERT_TRUE(xdotool({"mousemove", std::to_string(from_x + 140), std::to_string(press_y + 40)}));
  const int end_x = moving.x + 140;
  const int end_y = moving.y + 40;
  EXPECT_TRUE(window_reaches(end_x, end_y));
  ASSERT_TRUE(xdotool({"mouseup", "1"}));
  EXPECT_TRUE(wt::screenshot("launcher-dragged").has_value());

  // Released: moving the pointer no longer moves the window. A quick click on the title bar
  // asks for a move after its release; that must not start one either. Nothing signals
  // "no move happened", so this looks for a while.
  ASSERT_TRUE(
      xdotool({"mousemove", std::to_string(end_x + 600), std::to_string(end_y + 18), "click", "1",
               "mousemove", std::to_string(end_x + 750), std::to_string(end_y + 150)}));
  EXPECT_FALSE(wt::poll_until(
      [&] {
        auto g = wt::window_geometry(id_);
        return !g || g->x != end_x || g->y != end_y;
      },
      1500ms));
}

TEST_F(LauncherTest, ThePagesButtonsMinimizeAndClose) {
  ASSERT_TRUE(wt::poll_until([&] { return wm_state(id_) == "normal"; }));
  // Minimize and Close are the last two 46 px buttons of the 36 px title bar.
  EXPECT_TRUE(act_until(
      [&] {
        return xdotool({"mousemove", std::to_string(at_.x + 1100 - 69), std::to_string(at_.y + 18),
                        "click", "1"});
      },
      [&] { return wm_state(id_) == "iconic"; }))
      << wm_state(id_);

  ASSERT_TRUE(xdotool({"windowactivate", "--sync", id_}));
  ASSERT_TRUE(wt::poll_until([&] { return wm_state(id_) == "normal"; }));
  ASSERT_TRUE(xdotool(
      {"mousemove", std::to_string(at_.x + 1100 - 23), std::to_string(at_.y + 18), "click", "1"}));
  const auto code = launcher_->wait_for(60s);
  ASSERT_TRUE(code.has_value()) << "the launcher did not end when its window closed";
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace orv::app
