// orvandale-launcher as a player meets it: the program started on a private X display with a
// window manager, used only through the pointer on its page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <thread>
#include <utility>
#include <vector>

#include "base/launcher_version.hpp"
#include "base/str_cat.hpp"
#include "net/testing/nginx_server.hpp"
#include "platform/testing/files.hpp"
#include "webview/testing/loopback_site.hpp"
#include "webview/testing/x_environment.hpp"
#include "webview/testing/x_session.hpp"

namespace orv::app {
namespace {

using testing::read_text;

using namespace std::chrono_literals;
namespace wt = webview::testing;

const auto* const kXEnvironment = ::testing::AddGlobalTestEnvironment(new wt::XEnvironment);

// Whether a rectangle of the window shows red or ember (a red of at least `min_red`, 0-255)
// and nothing light: the window's blank background before the page paints is light grey, as
// red as ember but as blue too.
bool shows_red(const std::string& id, int x, int y, int width, int height, int min_red) {
  auto out = wt::run_program({"import", "-window", id, "-crop",
                              str_cat(width, "x", height, "+", x, "+", y), "-format",
                              "%[fx:int(255*maxima.r)] %[fx:int(255*maxima.b)]", "info:-"});
  if (!out || out->exit_code != 0 || out->output.empty()) return false;
  int red = -1;
  int blue = 256;
  if (std::sscanf(out->output.c_str(), "%d %d", &red, &blue) != 2) return false;
  return red >= min_red && blue < 120;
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

// The pixels of a rectangle of the window, reduced to one signature, to see the page change.
std::string signature(const std::string& id, int x, int y, int width, int height) {
  auto out =
      wt::run_program({"import", "-window", id, "-crop",
                       str_cat(width, "x", height, "+", x, "+", y), "-format", "%#", "info:-"});
  return out && out->exit_code == 0 ? out->output : std::string();
}

// The time `from_now` away, as the publisher's tool reads times.
std::string utc(std::chrono::hours from_now) {
  const std::time_t t =
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + from_now);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

constexpr std::string_view kRelease = "1.0.0-1";

// Signs the channel's pointer into `mirror` (served at `mirror_url`): number `seq`, naming
// release kRelease by its manifest's hash, for launchers from `min_launcher` on.
void sign_pointer(const std::filesystem::path& mirror, const std::string& mirror_url,
                  const std::string& manifest_sha256, int seq, std::string_view min_launcher) {
  auto pointed = wt::run_program({ORV_PUBLISH_PATH,
                                  "sign-pointer",
                                  "--key",
                                  ORV_RELEASE_KEY,
                                  "--channel",
                                  "alpha",
                                  "--release",
                                  std::string(kRelease),
                                  "--manifest-sha256",
                                  manifest_sha256,
                                  "--seq",
                                  std::to_string(seq),
                                  "--min-launcher",
                                  std::string(min_launcher),
                                  "--issued",
                                  utc(-1h),
                                  "--expires",
                                  utc(240h),
                                  "--mirror",
                                  mirror_url,
                                  "--out",
                                  mirror.string()});
  ASSERT_TRUE(pointed && pointed->exit_code == 0) << (pointed ? pointed->output : "");
}

// Publishes release kRelease of the test game into `mirror` (served at `mirror_url`), built
// from `from`: the test game as the release's executable, told to note its start and then keep
// running, beside a few data files; one of them large enough that the download lasts a moment
// at the throttled rate.
void publish_game(const std::filesystem::path& from, const std::filesystem::path& mirror,
                  const std::string& mirror_url) {
  std::filesystem::create_directories(from / "bin");
  std::filesystem::create_directories(from / "data");
  std::filesystem::create_directories(mirror);
  std::filesystem::copy_file(ORV_TEST_GAME_PATH, from / "bin" / "game");
  std::ofstream(from / "readme.txt") << "Orvandale " << kRelease;
  for (int i = 0; i < 6; ++i) {
    std::ofstream(from / "data" / str_cat("map", i))
        << std::string(static_cast<std::size_t>(5000 + i), static_cast<char>('a' + i));
  }
  std::string noise(1500000, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  for (char& c : noise) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 56);
  }
  std::ofstream(from / "data" / "world.pak", std::ios::binary) << noise;
  auto built = wt::run_program({ORV_PUBLISH_PATH, "build", "--from", from.string(), "--release",
                                std::string(kRelease), "--exe", "bin/game", "--arg",
                                "--record={user}/start.json", "--arg", "--sleep-ms=600000", "--out",
                                mirror.string()});
  ASSERT_TRUE(built && built->exit_code == 0) << (built ? built->output : built.error());
  std::smatch sha;
  ASSERT_TRUE(std::regex_search(built->output, sha,
                                std::regex(R"re("manifest_sha256":"([0-9a-f]{64})")re")))
      << built->output;
  ASSERT_NO_FATAL_FAILURE(sign_pointer(mirror, mirror_url, sha[1], 1, "0.7.0"));
}

// Asked for its version, the launcher answers and ends without opening a window.
TEST(LauncherVersionTest, AnswersWithoutAWindow) {
  auto ran = wt::run_program({ORV_LAUNCHER_PATH, "--version"}, 10s);
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_EQ(ran->exit_code, 0);
  EXPECT_EQ(ran->output, str_cat("orvandale-launcher ", launcher_version(), "\n"));
}

class LauncherTest : public ::testing::Test {
 protected:
  // More settings for the launcher, as JSON members after the website's.
  virtual std::string more_settings() { return ""; }
  // More environment for the launcher's process.
  virtual std::vector<std::pair<std::string, std::string>> more_environment() { return {}; }

  // A point of the page (in its 1100 x 680 CSS pixels) on the screen, relative to the window.
  int px(int page_pixels) const {
    return static_cast<int>(std::lround(page_pixels * at_.width / 1100.0));
  }

  void SetUp() override {
    auto site = wt::LoopbackSite::start(R"({"online":7})");
    ASSERT_TRUE(site.has_value()) << site.error();
    site_ = *std::move(site);
    // The pointer starts outside where the window will be, as a player's would.
    ASSERT_TRUE(xdotool({"mousemove", "5", "5"}));
    // A loopback website: the page asks it for its feeds (over https, which it does not
    // answer), so nothing leaves the machine.
    // A game folder and settings of the test's own; the website is the loopback site,
    // spoken to over https, which it does not answer.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    home_ = wt::XEnvironment::root() / info->name();
    std::filesystem::create_directories(home_);
    std::string website = site_->origin();
    website.replace(0, website.find(':'), "https");
    std::ofstream(home_ / "settings.json")
        << "{\"website\": \"" << website << "\"" << more_settings() << "}";
    // The icon where the package puts it, for the window to find by its name.
    const std::filesystem::path icons =
        std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "icons/hicolor/scalable/apps";
    std::filesystem::create_directories(icons);
    std::filesystem::copy_file(ORV_PACKAGING_DIR "/online.orvandale.launcher.svg",
                               icons / "online.orvandale.launcher.svg",
                               std::filesystem::copy_options::skip_existing);
    const auto environment = more_environment();
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    auto launcher =
        wt::Child::start({ORV_LAUNCHER_PATH, "--config", (home_ / "settings.json").string(),
                          "--game", (home_ / "game").string()});
    for (const auto& [name, value] : environment) ::unsetenv(name.c_str());
    ASSERT_TRUE(launcher.has_value()) << launcher.error();
    launcher_ = std::make_unique<wt::Child>(*std::move(launcher));
    auto id = wt::find_window("Orvandale Online");
    ASSERT_TRUE(id.has_value()) << id.error();
    id_ = *id;
    auto g = wt::window_geometry(id_);
    ASSERT_TRUE(g.has_value());
    at_ = *g;
    // The page is up once its script has drawn the status the core answered: the dock's
    // title, "Ready to install" in ember, is empty in the markup.
    ASSERT_TRUE(
        wt::poll_until([&] { return shows_red(id_, px(170), px(585), px(170), px(18), 200); }));
    // Hover the Close button until the page turns it red: then the pointer reaches the page.
    ASSERT_TRUE(xdotool(
        {"mousemove", std::to_string(at_.x + px(1100 - 23)), std::to_string(at_.y + px(18))}));
    ASSERT_TRUE(
        wt::poll_until([&] { return shows_red(id_, px(1100 - 44), px(2), px(6), px(6), 150); }));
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

  std::filesystem::path home_;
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

// The desktop finds the window's entry and icon: WM_CLASS is the entry's StartupWMClass and
// the window carries the icon the entry names, found in the icon theme.
TEST_F(LauncherTest, TheDesktopMatchesTheWindowToItsEntry) {
  const std::string entry = read_text(ORV_PACKAGING_DIR "/online.orvandale.launcher.desktop");
  const auto key = [&](std::string_view name) {
    std::smatch m;
    const std::regex line(str_cat("\n", name, "=([^\n]*)"));
    return std::regex_search(entry, m, line) ? m[1].str() : std::string();
  };
  const std::string wm_class = key("StartupWMClass");
  ASSERT_FALSE(wm_class.empty());
  auto property = wt::window_property(id_, "WM_CLASS");
  ASSERT_TRUE(property.has_value());
  EXPECT_NE(property->find(str_cat("= \"", wm_class, "\", \"", wm_class, "\"")), std::string::npos)
      << *property;
  EXPECT_EQ(key("Icon"), "online.orvandale.launcher");
  // _NET_WM_ICON holds the icon's pixels once GTK found it by its name.
  auto icon = wt::window_property(id_, "_NET_WM_ICON");
  ASSERT_TRUE(icon.has_value());
  EXPECT_NE(icon->find("Icon ("), std::string::npos) << icon->substr(0, 200);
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

// From the keyboard, focus goes round inside the page: Tab on the settings' last control
// (Close, which has the focus when they open) comes to their first, Change, whose Return asks
// for the folder in the window's dialog. Past the page's end WebKit would hand focus to the
// window, and from there no key reaches the page again.
TEST_F(LauncherTest, TabPastTheLastControlComesBackToTheFirst) {
  constexpr std::string_view kDialog = "Choose the Orvandale game folder";
  bool shown = false;
  for (int attempt = 1; attempt <= 5 && !shown; ++attempt) {
    // A key that went to a home screen instead (a press the page missed) may have minimized
    // the window; a try starts from the shown window with its home screen settled, so that
    // only the settings opening changes the panels.
    ASSERT_TRUE(xdotool({"key", "Escape", "windowactivate", "--sync", id_}));
    std::string home = signature(id_, 250, 270, 600, 80);
    ASSERT_TRUE(wt::poll_until([&] {
      std::this_thread::sleep_for(300ms);
      std::string now = signature(id_, 250, 270, 600, 80);
      const bool same = now == home;
      home = std::move(now);
      return same;
    }));
    ASSERT_TRUE(xdotool(
        {"mousemove", std::to_string(at_.x + 985), std::to_string(at_.y + 18), "click", "1"}));
    if (!wt::poll_until([&] { return signature(id_, 250, 270, 600, 80) != home; }, 3s)) continue;
    std::this_thread::sleep_for(500ms);
    // From Close round to the card's first control, Open, and on to Change, whose dialog
    // shows that the focus came round.
    ASSERT_TRUE(xdotool({"key", "Tab", "Tab", "Return"}));
    // The dialog reads the folder it opens in first, which takes a while on a busy machine.
    shown = wt::find_window(kDialog, 15s).has_value();
    if (shown && attempt > 1) std::printf("took effect on attempt %d\n", attempt);
  }
  ASSERT_TRUE(shown);
  EXPECT_TRUE(wt::screenshot("tab-comes-round").has_value());
  ASSERT_TRUE(xdotool({"key", "Escape"}));
}

// At GDK_SCALE=2 the 1100 x 680 window would need 2200 x 1360 pixels of the 1920 x 1080
// screen. It is made as large as the screen's work area allows instead, the page scaled down
// with it, and every control stays on the screen and answers the pointer.
class SmallScreenTest : public LauncherTest {
 protected:
  std::vector<std::pair<std::string, std::string>> more_environment() override {
    return {{"GDK_SCALE", "2"}};
  }
};

TEST_F(SmallScreenTest, TheWindowFitsTheScreenWithThePageScaledDown) {
  // The fixture found the status and hovered Close at the page's scaled positions.
  EXPECT_LE(at_.x + at_.width, 1920);
  EXPECT_LE(at_.y + at_.height, 1080);
  EXPECT_GE(at_.x, 0);
  EXPECT_GE(at_.y, 0);
  // Scaled, not cut: the page's proportions, and more than a token size.
  EXPECT_NEAR(static_cast<double>(at_.width) / at_.height, 1100.0 / 680, 0.01);
  EXPECT_LT(at_.width, 2200);
  EXPECT_GT(at_.height, 1000);
  EXPECT_TRUE(wt::screenshot("launcher-small-screen").has_value());
  // Install, the farthest button from the top left, lights up under the pointer.
  const std::string before = signature(id_, px(700), px(575), px(270), px(60));
  ASSERT_TRUE(
      xdotool({"mousemove", std::to_string(at_.x + px(835)), std::to_string(at_.y + px(603))}));
  EXPECT_TRUE(wt::poll_until(
      [&] { return signature(id_, px(700), px(575), px(270), px(60)) != before; }, 10s));
  ASSERT_TRUE(xdotool({"mousemove", std::to_string(at_.x + px(1100 - 23)),
                       std::to_string(at_.y + px(18)), "click", "1"}));
  const auto code = launcher_->wait_for(60s);
  ASSERT_TRUE(code.has_value()) << "Close did not close the window";
  EXPECT_EQ(*code, 0);
}

// The player sets a download limit of 2 MB/s and "Pause" while playing in the settings and
// saves: the settings file gains both and keeps the website it had, and the open core puts
// them in force (its log says so) while the page shows what was saved.
TEST_F(LauncherTest, TheSettingsSaveTheDownloadLimitIntoTheFileAndTheCore) {
  const std::filesystem::path log = home_ / "game" / "logs" / "launcher.log";
  // By keyboard, as the fields sit higher or lower with the card's other rows: from Close,
  // which has the focus when the settings open, back past Copy diagnostics, Open logs (Verify
  // and repair waits for an install), Save, the playing limit's unit and field, the three
  // choices and the unit to the limit's field; 2 (MB/s) there, then forward to Pause, which
  // hides the playing limit, and on to Save. A try the page missed starts again from a
  // freshly opened card.
  std::vector<std::string> back_to_limit = {"key"};
  for (int i = 0; i < 10; ++i) back_to_limit.emplace_back("shift+Tab");
  const std::string in_force = "download limit 2097152 B/s; while playing pause at 1048576 B/s";
  ASSERT_TRUE(act_until(
      [&] {
        if (!xdotool({"key", "Escape"})) return false;
        std::this_thread::sleep_for(300ms);
        const std::string home = signature(id_, 250, 270, 600, 80);
        if (!xdotool({"mousemove", std::to_string(at_.x + 985), std::to_string(at_.y + 18), "click",
                      "1"})) {
          return false;
        }
        if (!wt::poll_until([&] { return signature(id_, 250, 270, 600, 80) != home; }, 3s)) {
          return true;  // the press went unseen: the check fails and the next try clicks again
        }
        // The page fills the fields with the limits in force once the core answers.
        std::this_thread::sleep_for(500ms);
        return xdotool(back_to_limit) && xdotool({"key", "ctrl+a"}) && xdotool({"type", "2"}) &&
               xdotool({"key", "Tab", "Tab", "Tab", "Tab", "space", "Tab", "Return"});
      },
      [&] { return read_text(log).find(in_force) != std::string::npos; }))
      << read_text(log);

  const std::string settings = read_text(home_ / "settings.json");
  EXPECT_NE(settings.find("\"website\": \"https://127.0.0.1:"), std::string::npos) << settings;
  EXPECT_NE(settings.find("\"download_limit_bytes_per_sec\": 2097152"), std::string::npos)
      << settings;
  EXPECT_NE(settings.find("\"while_playing\": \"pause\""), std::string::npos) << settings;
  EXPECT_EQ(settings.find("while_playing_limit_bytes_per_sec"), std::string::npos)
      << "a choice without a playing limit leaves that key out: " << settings;
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(wt::screenshot("settings-download-limit").has_value());
}

// A player's first run: a release published to an nginx mirror on 127.0.0.1, installed and
// played through the page's one big button, and the window closed while the game plays.
class PlayerFlowTest : public LauncherTest {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path root = wt::XEnvironment::root() / info->name();
    const std::filesystem::path mirror = root / "mirror";
    std::filesystem::create_directories(mirror);
    auto nginx = orv::testing::NginxServer::start(mirror, 1);
    if (!nginx) GTEST_SKIP() << "no nginx on loopback: " << nginx.error();
    nginx_ = *std::move(nginx);
    ASSERT_NO_FATAL_FAILURE(publish(root));
    LauncherTest::SetUp();
  }

  std::string more_settings() override {
    return str_cat(", \"update_base_urls\": [\"", nginx_->base_url(), "\"]");
  }

  void publish(const std::filesystem::path& root) {
    ASSERT_NO_FATAL_FAILURE(publish_game(root / "release", root / "mirror", nginx_->base_url()));
  }

  // A game left running by a failed test ends with it; the path is this test's own.
  void TearDown() override {
    LauncherTest::TearDown();
    if (auto pid = game_pid()) ::kill(*pid, SIGKILL);
  }

  // The game's process: the one running the installed release's executable.
  std::optional<pid_t> game_pid() const {
    const std::string exe = (home_ / "game" / "releases" / kRelease / "bin" / "game").string();
    auto pids = wt::run_program({"pgrep", "-f", "-x", exe + " .*"});
    if (!pids || pids->exit_code != 0) return std::nullopt;
    return std::stoi(pids->output);
  }

  std::size_t served_count(std::string_view uri_part) const {
    std::size_t count = 0;
    for (const auto& r : nginx_->served()) {
      if (r.uri.find(uri_part) != std::string::npos) ++count;
    }
    return count;
  }
  bool served(std::string_view uri_part) const { return served_count(uri_part) > 0; }

  // Waits until the dock stops changing and does not show `unlike`; what it then shows.
  std::optional<std::string> settled_dock(const std::string& unlike) {
    std::string last = dock();
    const bool settled = wt::poll_until([&] {
      std::this_thread::sleep_for(300ms);
      std::string now = dock();
      const bool same = now == last && now != unlike;
      last = std::move(now);
      return same;
    });
    return settled ? std::optional<std::string>(last) : std::nullopt;
  }

  bool installed() const {
    return std::filesystem::exists(home_ / "game" / "releases" / kRelease / "bin" / "game") &&
           read_text(home_ / "game" / "state.json").find(kRelease) != std::string::npos;
  }

  // Clicks the dock's main button (Install, then Play).
  bool click_primary() {
    return xdotool(
        {"mousemove", std::to_string(at_.x + 835), std::to_string(at_.y + 603), "click", "1"});
  }

  std::string dock() { return signature(id_, 130, 560, 840, 80); }

  std::unique_ptr<orv::testing::NginxServer> nginx_;
};

TEST_F(PlayerFlowTest, InstallsAndPlaysThroughThePageAndTheGameOutlivesTheWindow) {
  // Before Install the page asks for the space plan, which reads the manifest and no blob,
  // and shows it in the dock.
  const std::filesystem::path log = home_ / "game" / "logs" / "launcher.log";
  ASSERT_TRUE(wt::poll_until([&] {
    return std::filesystem::exists(log) && read_text(log).find("space plan: ") != std::string::npos;
  }));
  const auto with_plan = settled_dock("");
  ASSERT_TRUE(with_plan.has_value());
  EXPECT_FALSE(served("/blobs/") || served("/packs/"));
  const std::string ready_to_install = *with_plan;
  ASSERT_TRUE(wt::screenshot("player-1-ready-to-install").has_value());

  // Slow enough that the page shows the download under way. The install asks for the
  // pointer again; that shows the click arrived.
  const std::size_t pointers = served_count("channels/");
  nginx_->set_throttled(true);
  ASSERT_TRUE(act_until([&] { return click_primary(); },
                        [&] { return served_count("channels/") > pointers; }));
  ASSERT_TRUE(wt::poll_until([&] { return dock() != ready_to_install; }));
  EXPECT_TRUE(wt::screenshot("player-2-installing").has_value());
  ASSERT_TRUE(wt::poll_until([&] { return installed(); }));
  nginx_->set_throttled(false);
  // The page shows the installed game once the core's status reached it: the dock stops
  // changing.
  const auto installed_dock = settled_dock(ready_to_install);
  ASSERT_TRUE(installed_dock.has_value());
  EXPECT_TRUE(wt::screenshot("player-3-installed").has_value());

  // A file gone from the game: Verify and repair in the settings puts it back, and the
  // settings then say which file it was and what was done.
  std::filesystem::remove(home_ / "game" / "releases" / kRelease / "data" / "map2");
  const auto click = [&](int x, int y) {
    return xdotool(
        {"mousemove", std::to_string(at_.x + x), std::to_string(at_.y + y), "click", "1"});
  };
  const std::string repaired =
      str_cat("repair ", kRelease, ": data/map2: missing, restored_from_store");
  ASSERT_TRUE(act_until(
      [&] {
        if (!click(985, 18)) return false;  // Settings
        std::this_thread::sleep_for(500ms);
        // From Close, which has the focus, back past Copy diagnostics and Open logs.
        return xdotool({"key", "shift+Tab", "shift+Tab", "shift+Tab", "Return"});
      },
      [&] { return read_text(log).find(repaired) != std::string::npos; }));
  ASSERT_TRUE(settled_dock(*installed_dock).has_value());
  ASSERT_TRUE(click(985, 18));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(wt::screenshot("player-3b-repair-explained").has_value());
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  ASSERT_TRUE(settled_dock("").has_value());

  const std::filesystem::path started = home_ / "game" / "user" / "start.json";
  ASSERT_TRUE(
      act_until([&] { return click_primary(); }, [&] { return std::filesystem::exists(started); }));
  // The game records its start before the page hears of it; the page then minimizes the
  // window, the default after Play.
  ASSERT_TRUE(wt::poll_until([&] { return wm_state(id_) == "iconic"; }));
  ASSERT_TRUE(xdotool({"windowactivate", "--sync", id_}));
  ASSERT_TRUE(wt::poll_until([&] { return wm_state(id_) == "normal"; }));
  EXPECT_TRUE(wt::screenshot("player-4-playing").has_value());

  const std::optional<pid_t> game = game_pid();
  ASSERT_TRUE(game.has_value()) << "the game is not running";

  ASSERT_TRUE(xdotool(
      {"mousemove", std::to_string(at_.x + 1100 - 23), std::to_string(at_.y + 18), "click", "1"}));
  const auto code = launcher_->wait_for(60s);
  ASSERT_TRUE(code.has_value()) << "the launcher did not end when its window closed";
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(::kill(*game, 0), 0) << "the game ended with the launcher";
}

// The words in a rectangle of the window (in the page's pixels), read off the screen in lower
// case on one line: light text on the dark page, enlarged for the reader, as the demo reads
// them.
std::string words_in(const std::string& id, int x, int y, int width, int height) {
  auto out = wt::run_program(
      {"sh", "-c",
       str_cat("import -window ", id, " png:- | convert png:- -crop ", width, "x", height, "+", x,
               "+", y,
               " +repage -colorspace gray -negate -resize 300% -threshold 55% png:- | "
               "tesseract stdin - --psm 6 2>/dev/null")});
  if (!out || out->exit_code != 0) return {};
  std::string words;
  for (const char c : out->output) {
    words += c == '\n' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return words;
}

// The bytes below `root` as the disk holds them: each regular file's size shared out among
// its names (a release file and its blob are one file), links not followed, `left_out`
// skipped. Exact when every name of a file lies below `root`, as the game's do.
std::uint64_t bytes_on_disk(const std::filesystem::path& root,
                            const std::filesystem::path& left_out) {
  double total = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (it->path() == left_out) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_symlink() && it->is_regular_file()) {
      total += static_cast<double>(it->file_size()) /
               static_cast<double>(std::filesystem::hard_link_count(it->path()));
    }
  }
  return static_cast<std::uint64_t>(std::llround(total));
}

// A size as the uninstall confirmation writes it.
std::string space_words(std::uint64_t n) {
  constexpr double kMb = 1048576;
  const auto one_decimal = [](double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", std::round(x * 10) / 10);
    return std::string(text);
  };
  if (n < 1048576)
    return str_cat(std::max<long>(1, std::lround(static_cast<double>(n) / 1024)), " kb");
  if (static_cast<double>(n) >= 1024 * kMb)
    return one_decimal(static_cast<double>(n) / 1024 / kMb) + " gb";
  if (static_cast<double>(n) >= 10 * kMb)
    return str_cat(std::lround(static_cast<double>(n) / kMb), " mb");
  return one_decimal(static_cast<double>(n) / kMb) + " mb";
}

// The game installed through the page, then uninstalled from the settings: the confirmation
// names what the disk held, the removal frees that and leaves the player's saves, a link in
// the game folder goes without what it leads to, nothing outside the folder changes, and the
// home offers Install again.
TEST_F(PlayerFlowTest, UninstallInTheSettingsFreesWhatTheDiskHeldAndFollowsNoLink) {
  const std::filesystem::path game = home_ / "game";
  const std::filesystem::path log = game / "logs" / "launcher.log";
  ASSERT_TRUE(wt::poll_until([&] {
    return std::filesystem::exists(log) && read_text(log).find("space plan: ") != std::string::npos;
  }));
  const auto ready = settled_dock("");
  ASSERT_TRUE(ready.has_value());
  ASSERT_TRUE(act_until([&] { return click_primary(); }, [&] { return installed(); }));
  ASSERT_TRUE(settled_dock(*ready).has_value());

  // The player's save, something of another program's beside the game folder, and links in
  // the game folder that lead to it.
  const std::filesystem::path outside = home_ / "outside";
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "big.bin") << std::string(100000, 'o');
  std::filesystem::create_directories(game / "user" / "saves");
  std::ofstream(game / "user" / "saves" / "slot1.sav") << "level 12";
  std::filesystem::create_directory_symlink(outside,
                                            game / "releases" / kRelease / "data" / "outside");
  std::filesystem::create_symlink(outside / "big.bin", game / "store" / "big.bin");
  const std::string settings = read_text(home_ / "settings.json");

  // Settings, then from Close forward past Open and Change to Uninstall the game.
  ASSERT_TRUE(xdotool(
      {"mousemove", std::to_string(at_.x + 985), std::to_string(at_.y + 18), "click", "1"}));
  std::this_thread::sleep_for(800ms);
  ASSERT_TRUE(xdotool({"key", "Tab", "Tab", "Tab", "Return"}));
  std::string shown;
  ASSERT_TRUE(wt::poll_until(
      [&] {
        shown = words_in(id_, 280, 150, 540, 380);
        return shown.find("this frees ") != std::string::npos;
      },
      20s))
      << shown;
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(wt::screenshot("uninstall-1-confirm").has_value());
  const std::uint64_t on_disk = bytes_on_disk(game, game / "user");
  shown = words_in(id_, 280, 150, 540, 380);
  EXPECT_NE(shown.find(str_cat("this frees ", space_words(on_disk), ".")), std::string::npos)
      << shown << " (" << on_disk << " bytes on the disk)";

  // The focus is on Cancel; Uninstall is next to it.
  ASSERT_TRUE(xdotool({"key", "Tab", "Return"}));
  ASSERT_TRUE(wt::poll_until(
      [&] { return read_text(log).find("uninstall: freed ") != std::string::npos; }, 20s))
      << read_text(log);
  EXPECT_NE(
      read_text(log).find(str_cat("uninstall: freed ", on_disk, " bytes, the user folder kept")),
      std::string::npos)
      << read_text(log);
  std::this_thread::sleep_for(800ms);
  EXPECT_TRUE(wt::screenshot("uninstall-2-done").has_value());

  EXPECT_TRUE(std::filesystem::is_empty(game / "releases"));
  EXPECT_FALSE(
      std::filesystem::exists(std::filesystem::symlink_status(game / "store" / "big.bin")));
  EXPECT_EQ(read_text(outside / "big.bin"), std::string(100000, 'o'));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_EQ(read_text(game / "user" / "saves" / "slot1.sav"), "level 12");
  EXPECT_EQ(read_text(home_ / "settings.json"), settings);

  // Back home, the dock offers Install again.
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  std::string dock_words;
  ASSERT_TRUE(wt::poll_until(
      [&] {
        dock_words = words_in(id_, 150, 556, 800, 96);
        return dock_words.find("ready to install") != std::string::npos;
      },
      20s))
      << dock_words;
  EXPECT_TRUE(wt::screenshot("uninstall-3-install-again").has_value());
}

// The launcher's own update in the window: a copy of the launcher, started as a player
// starts it, finds launcher 0.7.1 published with orvandale-publish on an nginx on 127.0.0.1,
// shows the download in its dock, replaces itself and comes back as the new launcher; or,
// when the download is not what the key signed, keeps itself and offers Retry.
class SelfUpdateWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = wt::XEnvironment::root() / info->name();
    std::filesystem::create_directories(root_ / "bin");
    std::filesystem::create_directories(updates());
    std::filesystem::copy_file(ORV_LAUNCHER_PATH, launcher());
    auto nginx = orv::testing::NginxServer::start(root_ / "mirror", 1);
    if (!nginx) GTEST_SKIP() << "no nginx on loopback: " << nginx.error();
    nginx_ = *std::move(nginx);
    ASSERT_NO_FATAL_FAILURE(publish_game(root_ / "release", root_ / "mirror", nginx_->base_url()));
    const std::filesystem::path next = root_ / "next" / "orvandale-launcher";
    std::filesystem::create_directories(next.parent_path());
    std::filesystem::copy_file(ORV_NEXT_LAUNCHER_PATH, next);
    auto published = wt::run_program({ORV_PUBLISH_PATH, "launcher-release", "--exe", next.string(),
                                      "--version", "0.7.1", "--key", ORV_UPDATER_KEY, "--url-base",
                                      str_cat(nginx_->base_url(), "updates/v2/launcher/"), "--out",
                                      updates().string()});
    ASSERT_TRUE(published && published->exit_code == 0) << (published ? published->output : "");
    std::filesystem::copy_file(next, updates() / "orvandale-launcher");

    auto site = wt::LoopbackSite::start(R"({"online":7})");
    ASSERT_TRUE(site.has_value()) << site.error();
    site_ = *std::move(site);
    std::string website = site_->origin();
    website.replace(0, website.find(':'), "https");
    std::string fallback = nginx_->base_url();
    fallback.pop_back();
    std::ofstream(settings()) << "{\"website\": \"" << website
                              << "\", \"launcher_update_fallback\": \"" << fallback
                              << "\", \"update_base_urls\": [\"" << nginx_->base_url() << "\"]}";
  }

  std::filesystem::path launcher() const { return root_ / "bin" / "orvandale-launcher"; }
  std::filesystem::path updates() const { return root_ / "mirror" / "updates" / "v2" / "launcher"; }
  std::filesystem::path settings() const { return root_ / "settings.json"; }
  std::filesystem::path log() const { return root_ / "game" / "logs" / "launcher.log"; }

  std::string version() const {
    auto ran = wt::run_program({launcher().string(), "--version"});
    return ran && ran->exit_code == 0 ? ran->output : std::string();
  }

  // Where the launcher runs from: a folder the player unpacked it to, or one the system keeps
  // for itself, as the package manager's are.
  enum class Install { kPortable, kSystem };

  // The system's copies of the launcher and orvandale-cli, in a folder nobody may change.
  std::filesystem::path system_folder() const { return root_ / "system"; }
  void install_for_the_system() {
    std::filesystem::create_directories(system_folder());
    std::filesystem::copy_file(ORV_LAUNCHER_PATH, system_folder() / "orvandale-launcher");
    std::filesystem::copy_file(ORV_CLI_PATH, system_folder() / "orvandale-cli");
    std::filesystem::permissions(
        system_folder(),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
            std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
            std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  }
  // So the session's folder can be removed again.
  void TearDown() override {
    std::error_code ignored;
    if (std::filesystem::exists(system_folder(), ignored)) {
      std::filesystem::permissions(system_folder(), std::filesystem::perms::owner_all, ignored);
    }
  }

  // A command as a player runs the system's programs. A superuser may change any folder, so
  // it runs without the right to override file modes, as a player would.
  static std::vector<std::string> as_player(std::vector<std::string> argv) {
    if (::geteuid() == 0) {
      argv.insert(argv.begin(),
                  {"setpriv", "--inh-caps=-dac_override", "--bounding-set=-dac_override"});
    }
    return argv;
  }

  // What a program wrote on both its outputs, and how it ended.
  static std::optional<wt::ProgramResult> both_outputs(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"sh", "-c", "\"$0\" \"$@\" 2>&1"});
    auto ran = wt::run_program(argv);
    return ran ? std::optional<wt::ProgramResult>(*ran) : std::nullopt;
  }

  // Whether the dock's Play shows lit (enabled, ember) rather than a flat plate.
  bool play_lit() const { return shows_red(id_, 770, 585, 130, 12, 200); }

  void start(Install install = Install::kPortable) {
    std::vector<std::string> argv = {
        (install == Install::kSystem ? system_folder() / "orvandale-launcher" : launcher())
            .string(),
        "--config", settings().string(), "--game", (root_ / "game").string()};
    auto child = wt::Child::start(install == Install::kSystem ? as_player(argv) : argv);
    ASSERT_TRUE(child.has_value()) << child.error();
    launcher_ = std::make_unique<wt::Child>(*std::move(child));
    auto id = wt::find_window("Orvandale Online");
    ASSERT_TRUE(id.has_value()) << id.error();
    id_ = *id;
    auto g = wt::window_geometry(id_);
    ASSERT_TRUE(g.has_value());
    at_ = *g;
  }

  static std::size_t count(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  std::size_t failures_logged() const {
    return count(read_text(log()), "launcher update failed: ");
  }

  std::filesystem::path root_;
  std::unique_ptr<orv::testing::NginxServer> nginx_;
  std::unique_ptr<wt::LoopbackSite> site_;
  std::unique_ptr<wt::Child> launcher_;
  std::string id_;
  wt::WindowGeometry at_;
};

TEST_F(SelfUpdateWindowTest, DownloadsTheNewLauncherAndComesBackAsIt) {
  ASSERT_EQ(version(), "orvandale-launcher 0.7.0\n");
  // Slow enough (tens of megabytes at 4 MiB/s) that the dock shows the download for seconds.
  nginx_->set_throttled(true, 4);
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(wt::poll_until([&] {
    return read_text(log()).find("launcher update 0.7.0 -> 0.7.1") != std::string::npos;
  }));
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(wt::screenshot("self-update-1-downloading").has_value());

  // The same process comes back as the new launcher: it opens the game folder again, then its
  // window.
  ASSERT_TRUE(wt::poll_until([&] { return count(read_text(log()), "info opened ") == 2; }, 90s));
  ASSERT_TRUE(wt::find_window("Orvandale Online").has_value());
  EXPECT_FALSE(launcher_->poll().has_value()) << "the launcher ended instead of restarting";
  EXPECT_EQ(version(), "orvandale-launcher 0.7.1\n");
  EXPECT_EQ(read_text(launcher()), read_text(updates() / "orvandale-launcher"));
  // The new launcher checks again at its start and finds itself current: no second update.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(failures_logged(), 0u);
  EXPECT_TRUE(wt::screenshot("self-update-2-restarted").has_value());
}

TEST_F(SelfUpdateWindowTest, ADownloadTheKeyDidNotSignLeavesTheLauncherAndOffersRetry) {
  // The dock offers Retry over an installed game, so the game is installed first.
  auto installed = wt::run_program({ORV_CLI_PATH, "--config", settings().string(), "--game",
                                    (root_ / "game").string(), "install"});
  ASSERT_TRUE(installed && installed->exit_code == 0) << (installed ? installed->output : "");
  std::ofstream(updates() / "orvandale-launcher", std::ios::app | std::ios::binary) << '\0';
  const std::string before = read_text(launcher());

  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(wt::poll_until([&] { return failures_logged() == 1; }));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(wt::screenshot("self-update-3-failed").has_value());
  EXPECT_EQ(read_text(launcher()), before);
  EXPECT_EQ(version(), "orvandale-launcher 0.7.0\n");

  // Retry, left of Play in the dock, runs the update again (and it fails again the same way).
  ASSERT_TRUE(act_until(
      [&] {
        return xdotool(
            {"mousemove", std::to_string(at_.x + 690), std::to_string(at_.y + 603), "click", "1"});
      },
      [&] { return failures_logged() == 2; }));
  EXPECT_FALSE(launcher_->poll().has_value());
}

// Installed for the whole system, the launcher leaves launcher 0.7.1 to the system's software
// updates: it fetches nothing and fails nothing, and the dock tells of it while Play stays.
// Once a release needs 0.7.1, Play waits and the dock says why and where 0.7.1 comes from, as
// the command lines do in words.
TEST_F(SelfUpdateWindowTest, ASystemInstallLeavesTheNewerLauncherToTheSystemAndSaysSo) {
  const std::string game = (root_ / "game").string();
  auto installed =
      wt::run_program({ORV_CLI_PATH, "--config", settings().string(), "--game", game, "install"});
  ASSERT_TRUE(installed && installed->exit_code == 0) << (installed ? installed->output : "");
  ASSERT_NO_FATAL_FAILURE(install_for_the_system());
  const std::string before = read_text(system_folder() / "orvandale-launcher");

  ASSERT_NO_FATAL_FAILURE(start(Install::kSystem));
  ASSERT_TRUE(wt::poll_until([&] {
    return read_text(log()).find(
               "launcher update 0.7.0 -> 0.7.1 left to the system's software updates") !=
           std::string::npos;
  })) << read_text(log());
  ASSERT_TRUE(wt::poll_until([&] { return play_lit(); }));
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(play_lit());
  EXPECT_TRUE(wt::screenshot("self-update-4-system-notice").has_value());
  EXPECT_EQ(failures_logged(), 0u);
  EXPECT_EQ(read_text(system_folder() / "orvandale-launcher"), before);
  for (const auto& request : nginx_->served()) {
    EXPECT_FALSE(request.uri.ends_with("/orvandale-launcher")) << "fetched " << request.uri;
  }

  // The channel moves on to a release that needs launcher 0.7.1.
  std::smatch sha;
  const std::string pointer = read_text(root_ / "mirror" / "channels" / "alpha.json");
  ASSERT_TRUE(
      std::regex_search(pointer, sha, std::regex(R"re("manifest_sha256":"([0-9a-f]{64})")re")))
      << pointer;
  ASSERT_NO_FATAL_FAILURE(sign_pointer(root_ / "mirror", nginx_->base_url(), sha[1], 2, "0.7.1"));
  launcher_.reset();
  ASSERT_NO_FATAL_FAILURE(start(Install::kSystem));
  ASSERT_TRUE(wt::poll_until([&] {
    return read_text(log()).find(R"(LauncherOutdated { required: "0.7.1")") != std::string::npos;
  })) << read_text(log());
  ASSERT_TRUE(wt::poll_until([&] { return !play_lit(); }));
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(play_lit());
  EXPECT_TRUE(wt::screenshot("self-update-5-system-outdated").has_value());
  EXPECT_EQ(failures_logged(), 0u);
  // The window lets go of the game folder for the command lines.
  launcher_.reset();

  const std::string needs = "this game version needs launcher 0.7.1 (running 0.7.0): ";
  const std::vector<std::string> install = {"--config", settings().string(), "--game", game,
                                            "install"};
  std::vector<std::string> system_cli = {(system_folder() / "orvandale-cli").string()};
  system_cli.insert(system_cli.end(), install.begin(), install.end());
  const auto system = both_outputs(as_player(system_cli));
  ASSERT_TRUE(system.has_value());
  EXPECT_EQ(system->exit_code, 1);
  EXPECT_NE(system->output.find(str_cat("orvandale-cli: ", needs,
                                        "update it with your system's software updates\n")),
            std::string::npos)
      << system->output;
  std::vector<std::string> portable_cli = {ORV_CLI_PATH};
  portable_cli.insert(portable_cli.end(), install.begin(), install.end());
  const auto portable = both_outputs(portable_cli);
  ASSERT_TRUE(portable.has_value());
  EXPECT_NE(portable->output.find(str_cat("orvandale-cli: ", needs,
                                          "update it with orvandale-launcher --self-update\n")),
            std::string::npos)
      << portable->output;

  const auto self_update =
      both_outputs(as_player({(system_folder() / "orvandale-launcher").string(), "--self-update",
                              "--config", settings().string(), "--game", game}));
  ASSERT_TRUE(self_update.has_value());
  EXPECT_EQ(self_update->exit_code, 1);
  EXPECT_NE(self_update->output.find("{\"state\":\"system_update\",\"version\":\"0.7.1\"}\n"),
            std::string::npos)
      << self_update->output;
  EXPECT_NE(self_update->output.find("orvandale-launcher: A newer launcher, 0.7.1, is available: "
                                     "update it with your system's software updates\n"),
            std::string::npos)
      << self_update->output;
  EXPECT_EQ(read_text(system_folder() / "orvandale-launcher"), before);
}

}  // namespace
}  // namespace orv::app
