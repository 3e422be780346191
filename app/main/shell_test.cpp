// The real page in the real window, through the real bridge, with the stand-in commands.
#include "main/shell.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "base/str_cat.hpp"
#include "core/game_folder.hpp"
#include "core/testing/mirror_release.hpp"
#include "main/startup.hpp"
#include "main/testing/stub_commands.hpp"
#include "net/testing/fault_mirror.hpp"
#include "platform/testing/fault_platform.hpp"
#include "platform/testing/loopback.hpp"
#include "records/status.hpp"
#include "webview/testing/loopback_site.hpp"
#include "webview/testing/main_loop.hpp"
#include "webview/testing/x_environment.hpp"

namespace orv::app {
namespace {

using namespace std::chrono_literals;
using webview::testing::evaluate;
using webview::testing::pump_until;
using webview::testing::XEnvironment;

// Runs as an initializer at namespace scope, so the environment is registered before the tests
// start. GoogleTest owns the object from then on and deletes it; the pointer here is only what
// lets the call stand outside a function.
const auto* const kXEnvironment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The page's feeds go to the website the shell names, here one on loopback.
    auto site = webview::testing::LoopbackSite::start(R"({"online":42})");
    ASSERT_TRUE(site.has_value()) << site.error();
    site_ = *std::move(site);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    ShellOptions options;
    options.website = site_->origin();
    // The folders carry the test's name, so no page finds data or cache that another test's page
    // left.
    options.storage = {XEnvironment::root() / info->name() / "data",
                       XEnvironment::root() / info->name() / "cache"};
    auto shell = Shell::create(options, commands_);
    ASSERT_TRUE(shell.has_value()) << shell.error();
    shell_ = *std::move(shell);
    // Started: the page drew the status the stand-in answered.
    ASSERT_TRUE(pump_until([&] {
      // An evaluate that fails while the page is still loading counts as not ready: title is
      // tested before it is read, and the wait tries again.
      auto title = evaluate(shell_->webview(),
                            "return document.getElementById('dock-title').textContent;", 5s);
      return title && *title == "Ready to install";
    }));
    // And asked the website for both feeds, so no request of its own lands in a test's count.
    ASSERT_TRUE(pump_until([&] { return site_->requests() >= 2; }));
  }

  void TearDown() override {
    // The shell is destroyed first, then the main loop is pumped until GTK lists no top-level
    // window, so the next test does not begin beside this one's window.
    shell_.reset();
    pump_until([] { return g_list_model_get_n_items(gtk_window_get_toplevels()) == 0; });
  }

  boost::json::value eval(std::string script) {
    auto value = evaluate(shell_->webview(), std::move(script));
    EXPECT_TRUE(value.has_value()) << value.error();
    return value ? *value : boost::json::value();
  }

  // Declared before shell_ and so destroyed after it, as Shell::create asks of the command
  // handler.
  StubCommands commands_;
  std::unique_ptr<webview::testing::LoopbackSite> site_;
  std::unique_ptr<Shell> shell_;
};

// The page lists each font face by itself, so the script reduces the loaded ones to sorted, unique
// family names. The logo's natural width is 0 unless the image was really loaded and decoded,
// which makes 241 a check of the image and not just of its tag.
TEST_F(ShellTest, PageShowsWithItsStylesScriptsAndFonts) {
  EXPECT_EQ(
      eval(R"(
    await document.fonts.ready;
    const loaded = [...document.fonts].filter(f => f.status === 'loaded').map(f => f.family.replace(/"/g, ''));
    return {
      fonts: [...new Set(loaded)].sort(),
      background: getComputedStyle(document.body).backgroundColor,
      bridge: window.OL_IPC !== null,
      version: document.getElementById('version').textContent,
      logo: document.querySelector('.logo img').naturalWidth,
    };)"),
      json::parse(R"js({"fonts":["Cinzel","Inter","JetBrains Mono"],"background":"rgb(7, 6, 11)",
                              "bridge":true,"version":"launcher v0.7.0","logo":241})js")
          .value());
  auto shot = webview::testing::screenshot("launcher-page");
  EXPECT_TRUE(shot.has_value());
}

TEST_F(ShellTest, CommandsAndOperationsRoundTripThroughTheBridge) {
  const boost::json::value results = eval(R"(
    const call = (f) => f();  // every call resolves to its {ok} or {err} reply
    const w = OL_IPC.window.getCurrentWindow();
    return {
      status: await call(() => OL_IPC.core.invoke('status')),
      install: await call(() => OL_IPC.core.invoke('install')),
      refused: await call(() => OL_IPC.core.invoke('open_folder_dialog', {})),
      updater: await call(() => OL_IPC.core.invoke('updater_install')),
      bad_args: await call(() => OL_IPC.core.invoke('status', 'paused')),
      version: await call(() => OL_IPC.app.getVersion()),
      website: await call(() => OL_IPC.app.getWebsite()),
      drag: await call(() => w.startDragging()),
      focus: await call(() => w.setFocus()),
    };)");
  boost::json::value expected = json::parse(R"({
    "install": {"err": {"kind":"io","detail":"not available in this build: install"}},
    "refused": {"err": "not allowed: command open_folder_dialog"},
    "updater": {"err": "not allowed: command updater_install"},
    "bad_args": {"err": "\"args\" must be an object"},
    "version": {"ok": "0.7.0"},
    "drag": {"err": "no pointer press to move the window with"},
    "focus": {"ok": null}
  })")
                                    .value();
  // The stand-in answers a fresh launcher's status, in the records' own form.
  expected.as_object()["status"] = boost::json::object{{"ok", to_json_value(Status{})}};
  for (const auto& [key, value] : expected.as_object()) {
    SCOPED_TRACE(key);
    EXPECT_EQ(results.at(key), value);
  }
  // The website the shell was given, for the page's feeds and links.
  EXPECT_EQ(results.at("website"), (boost::json::object{{"ok", site_->origin()}}));
}

// The 10 second timer resolves the race to 'none' when no violation is reported, so a policy that
// lets the frame through fails the comparison and does not hang the test. Reading into a frame of
// another origin throws, which counts as the page's script not having run there.
TEST_F(ShellTest, ThePageCannotFrameItself) {
  // A framed copy of the page would have the bridge and run its start-up a second time.
  EXPECT_EQ(eval(R"(
    const reported = new Promise(r => document.addEventListener(
        'securitypolicyviolation', e => r(e.violatedDirective), {once: true}));
    const frame = document.createElement('iframe');
    frame.src = 'orvandale://launcher/index.html';
    document.body.appendChild(frame);
    const violated = await Promise.race([reported, new Promise(r => setTimeout(r, 10000, 'none'))]);
    // Time for a copy that did load to run its script.
    await new Promise(r => setTimeout(r, 1000));
    let ran;
    try { ran = frame.contentWindow.M !== undefined; } catch (e) { ran = false; }
    return {violated, ran};)"),
            json::parse(R"({"violated":"frame-src","ran":false})").value());
}

TEST_F(ShellTest, EventsFromAnyThreadReachThePageIntact) {
  // The listener has to be in place before the event is sent, since the page does not replay
  // events to a listener added later.
  eval("window.got = []; window.addEventListener('ol-ipc', e => window.got.push(e.detail));");
  // The message holds what could break a value on its way through script text or markup: quotes, a
  // backslash, the separators U+2028 and U+2029, a closing script tag and a template placeholder.
  // The bytes c3 bc are U+00FC, and f0 9f 98 80 are U+1F600, which takes two UTF-16 units in the
  // page.
  const boost::json::value event = boost::json::object{
      {"event", "log"},
      {"level", "info"},
      {"message",
       "quote \" backslash \\ line\u2028para\u2029 </script><script>window.x=1</script> "
       "\xc3\xbc \xf0\x9f\x98\x80 ${x} `tick`"}};
  // The join shows only that emit() returned on the other thread. The page receives the event
  // while the main loop is pumped, hence the wait that follows.
  std::thread publisher([&] { shell_->bridge().emit(event); });
  publisher.join();
  ASSERT_TRUE(pump_until([&] {
    auto n = evaluate(shell_->webview(), "return window.got.length;", 5s);
    return n && *n == 1;
  }));
  EXPECT_EQ(eval("return window.got[0];"),
            (boost::json::object{{"event", "ol://event"}, {"payload", event}}));
  // Had the message been taken as markup, its script element would have set window.x.
  EXPECT_EQ(eval("return window.x === undefined;"), true);
  // The page's own handler took it too: the line is in its log.
  EXPECT_EQ(eval("return M.logs.some(l => l.includes('</script><script>'));"), true);
}

TEST_F(ShellTest, ThePolicyBlocksInlineScriptsAndStylesAndForeignConnections) {
  // The style is set with setAttribute because that falls under the policy for inline styles,
  // while a change through p.style would not. The script checks the effects as well as the
  // reports: inlineRan stays undefined and the colour is not the one asked for. The 30 second
  // timer only bounds the wait, and reported is then false.
  EXPECT_EQ(eval(R"(
    // The reports arrive as tasks of their own, later on a loaded machine: wait for both,
    // giving up only after a generous while.
    const violations = [];
    let reportedBoth;
    const both = new Promise(r => { reportedBoth = r; });
    document.addEventListener('securitypolicyviolation', e => {
      violations.push(e.violatedDirective);
      if (violations.length >= 2) reportedBoth();
    });
    const s = document.createElement('script');
    s.textContent = 'window.inlineRan = true;';
    document.body.appendChild(s);
    const p = document.createElement('p');
    p.setAttribute('style', 'color: rgb(1, 2, 3)');
    document.body.appendChild(p);
    await Promise.race([both, new Promise(r => setTimeout(r, 30000))]);
    return {script: window.inlineRan === undefined, style: getComputedStyle(p).color !== 'rgb(1, 2, 3)',
            reported: violations.length >= 2};)"),
            json::parse(R"({"script":true,"style":true,"reported":true})").value());

  // The website is reachable, with its CORS header; another server on the same machine,
  // which would answer just the same, is not even asked.
  auto other = webview::testing::LoopbackSite::start(R"({"online":1})");
  ASSERT_TRUE(other.has_value());
  // The page has already fetched its feeds from this site, so the check below is on the
  // difference: with 2 requests before, 3 are expected after.
  const int site_before = site_->requests();
  // The no-store option keeps the cache from answering, so the allowed fetch must reach the
  // server. The last address is the shell's default website, refused here because the options
  // named the loopback one instead.
  EXPECT_EQ(
      eval(str_cat(R"(
    const get = async (u) => { try { return (await (await fetch(u, {cache: 'no-store'})).json()).online; }
                               catch (e) { return 'refused'; } };
    return [await get(')",
                   site_->origin(), R"(/status.json'), await get(')", (*other)->origin(),
                   R"(/status.json'), await get('https://orvandale.example/status.json')];)")),
      json::parse(R"([42,"refused","refused"])").value());
  EXPECT_EQ(site_->requests(), site_before + 1);
  // A refusal by CORS alone would come after the server had been asked. Zero requests show that
  // the policy stopped the fetch before it left the page.
  EXPECT_EQ((*other)->requests(), 0);
}

// The marker is needed beside the address: a reload of the same page would keep location.href but
// lose window.marker.
TEST_F(ShellTest, NavigationAwayFromThePageIsRefused) {
  // A refused navigation leaves the page as it was; an allowed one would have replaced it
  // (and this script with it) within the wait.
  EXPECT_EQ(eval(R"(
    window.marker = 'still here';
    location.href = 'https://orvandale.example/';
    await new Promise(r => setTimeout(r, 1500));
    return [location.href, window.marker];)"),
            json::parse(R"(["orvandale://launcher/index.html","still here"])").value());
}

// The window on a real core: commands answered by the command table, events of the core
// reaching the page.
class CoreShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    home_ = XEnvironment::root() / info->name();
    std::filesystem::create_directories(home_ / "launcher");
    // The launcher's own folder, where a folder change is remembered, is the test's; the
    // test binary's folder stays untouched.
    platform_.set_executable_path(home_ / "launcher" / "orvandale-launcher");
    context_.config.game_folder = home_ / "game";
    configure(context_.config);
    commands_ = std::make_unique<commands::Commands>(commands::CommandsSetup{
        &platform_, commands::folder_opener(context_.config, events_.sink(), platform_),
        commands::RestoreLogin::kNo, update::launcher_updater(context_.config, {}, platform_),
        events_.sink()});
    auto site = webview::testing::LoopbackSite::start({
        {"/news.json",
         R"({"items":[{"title":"Harvest festival","date":"2026-11-12","text":"Lanterns",)"
         R"("url":"/news/7"}]})"},
        {"/status.json", R"({"online":3})"},
    });
    ASSERT_TRUE(site.has_value()) << site.error();
    site_ = *std::move(site);
    ShellOptions options;
    options.website = site_->origin();
    options.storage = {home_ / "data", home_ / "cache"};
    auto shell = Shell::create(options, *commands_);
    ASSERT_TRUE(shell.has_value()) << shell.error();
    shell_ = *std::move(shell);
    events_.attach(&shell_->bridge());
  }

  // More configuration for the core, before anything opens it.
  virtual void configure(Config&) {}

  void TearDown() override {
    // Detached before the shell goes, because the bridge is destroyed with it while commands_
    // lives on and still holds the sink of events_.
    events_.attach(nullptr);
    shell_.reset();
    pump_until([] { return g_list_model_get_n_items(gtk_window_get_toplevels()) == 0; });
    // Only a test that called stub_opener() has a saved value. PATH belongs to the whole process,
    // so it is put back for the tests that follow.
    if (saved_path_) ::setenv("PATH", saved_path_->c_str(), 1);
  }

  // Puts a stand-in for the desktop's opener first on PATH, which notes each call's argument
  // count and first argument as one line of the file it returns.
  std::filesystem::path stub_opener() {
    const std::filesystem::path bin = home_ / "bin";
    const std::filesystem::path opened = home_ / "opened.txt";
    std::filesystem::create_directories(bin);
    // The argument count shows whether an address arrived in one piece: whole it is noted as
    // 1|address, while one split at a space would begin with 2. The stream is a temporary, so the
    // script is written out and closed before its permissions change.
    std::ofstream(bin / "xdg-open")
        << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> \"" << opened.string() << "\"\n";
    // Without the execute bit the search along PATH would pass over this file and go on to another
    // opener.
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    // An unset PATH is kept as an empty string, so that the line below and TearDown have a value
    // to work with.
    saved_path_ = path != nullptr ? path : "";
    ::setenv("PATH", str_cat(bin.string(), ":", *saved_path_).c_str(), 1);
    return opened;
  }

  // Runs the setup step and waits until the page shows a status. Any text in the dock will do,
  // because the tests reach different states: a folder held by another core does not give the same
  // title as a free one.
  void start(const OpenGameFolder& open) {
    run_setup(*commands_, context_, open);
    ASSERT_TRUE(pump_until([&] {
      auto title = evaluate(shell_->webview(),
                            "return document.getElementById('dock-title').textContent;", 5s);
      return title && !title->as_string().empty();
    }));
  }

  boost::json::value eval(std::string script) {
    auto value = evaluate(shell_->webview(), std::move(script));
    EXPECT_TRUE(value.has_value()) << value.error();
    return value ? *value : boost::json::value();
  }

  std::filesystem::path home_;
  testing::FaultPlatform platform_;
  std::unique_ptr<webview::testing::LoopbackSite> site_;
  commands::LaunchContext context_;
  EventForwarder events_;
  std::unique_ptr<commands::Commands> commands_;
  std::unique_ptr<Shell> shell_;
  std::optional<std::string> saved_path_;
};

// A file that does not exist gives an empty list, so a wait can poll it before the opener has run
// for the first time.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Put in front of a script with str_cat. The line break at the end must stay: it closes the script
// comment, and without it the text appended next would become part of that comment.
constexpr std::string_view kCall = R"(
    const call = (name, args) => OL_IPC.core.invoke(name, args);  // its {ok} or {err} reply
)";

TEST_F(CoreShellTest, CommandsAndEventsGoThroughTheRealCore) {
  start(commands::folder_opener(context_.config, events_.sink(), platform_));
  // The page checks for a launcher update at its start; its event must not count as this
  // test's.
  ASSERT_TRUE(pump_until([&] {
    auto state =
        evaluate(shell_->webview(), "return M.ui.selfUpdate ? M.ui.selfUpdate.state : null;", 5s);
    return state && *state == "check_failed";
  }));
  eval("window.got = []; window.addEventListener('ol-ipc', e => window.got.push(e.detail));");
  const boost::json::value results = eval(str_cat(kCall, R"(
    return {
      folder: await call('data_folder'),
      paused: (await call('pause', {paused: true})).ok.paused,
      bad_args: await call('pause', {paused: 'yes'}),
      refused: await call('open_folder_dialog'),
      url: await call('open_url', {url: 'HTTPS://orvandale.example/'}),
      self_update: await call('self_update'),
    };)"));
  const boost::json::value expected = boost::json::object{
      {"folder", {{"ok", (home_ / "game").string()}}},
      {"paused", true},
      {"bad_args", {{"err", "the argument \"paused\" of pause must be a boolean"}}},
      {"refused", {{"err", "not allowed: command open_folder_dialog"}}},
      {"url", {{"err", {{"kind", "io"}, {"detail", "refused url"}}}}},
  };
  for (const auto& [key, value] : expected.as_object()) {
    SCOPED_TRACE(key);
    EXPECT_EQ(results.at(key), value);
  }
  // The built-in update endpoints are placeholders that are never asked: the launcher's own
  // update ends in check_failed, as a command result and as the one event the page gets.
  EXPECT_EQ(results.at("self_update").at("ok").at("state"), "check_failed");
  ASSERT_TRUE(pump_until([&] {
    auto seen = evaluate(shell_->webview(),
                         "return window.got.filter(d => d.payload.event === 'launcher_update' && "
                         "d.payload.state === 'check_failed').length;",
                         5s);
    return seen && *seen == 1;
  }));
  // The pause changed the core's status, which it published to the page.
  ASSERT_TRUE(pump_until([&] {
    auto seen = evaluate(shell_->webview(),
                         "return window.got.some(d => d.payload.event === 'status' && "
                         "d.payload.paused);",
                         5s);
    return seen && *seen == true;
  }));
  EXPECT_TRUE(webview::testing::screenshot("launcher-real-core").has_value());
}

TEST_F(CoreShellTest, ASecondLauncherOnTheFolderAnswersBusy) {
  auto first = Core::open(context_.config, {});
  ASSERT_TRUE(first.has_value());
  start(commands::folder_opener(context_.config, events_.sink(), platform_));
  const boost::json::value busy =
      json::parse(R"({"err":{"kind":"busy","detail":"another launcher uses this game folder"}})")
          .value();
  const boost::json::value results = eval(str_cat(kCall, R"(
    return [await call('status'), await call('install'), await call('check_folder')];)"));
  for (const auto& result : results.as_array()) EXPECT_EQ(result, busy);
}

// Answers the folder picker as the test says, as the player would in the window's dialog.
class ScriptedPicker final : public commands::FolderPicker {
 public:
  // No value means the player closed the dialog without choosing, which is what the picker answers
  // until a test sets a folder.
  commands::FolderChoice answer = std::nullopt;
  commands::FolderChoice pick(const std::filesystem::path&) override { return answer; }
};

TEST_F(CoreShellTest, ChangeFolderFromThePageMovesTheGameOrLeavesItOnCancel) {
  ScriptedPicker picker;
  commands_->set_folder_picker(&picker);
  start(commands::folder_opener(context_.config, events_.sink(), platform_));
  ASSERT_TRUE(std::filesystem::exists(home_ / "game" / "releases"));

  EXPECT_EQ(eval(str_cat(kCall, "return await call('change_folder');")),
            (boost::json::object{{"ok", nullptr}}));
  EXPECT_TRUE(std::filesystem::exists(home_ / "game" / "releases"));
  EXPECT_FALSE(std::filesystem::exists(home_ / "launcher" / "game.location"));

  const std::filesystem::path chosen = home_ / "chosen";
  std::filesystem::create_directories(chosen);
  picker.answer = chosen;
  const boost::json::value results = eval(str_cat(kCall, R"(
    return {move: await call('change_folder'), folder: await call('data_folder')};)"));
  EXPECT_EQ(results.at("move"), (boost::json::object{{"ok",
                                                      {{"from", (home_ / "game").string()},
                                                       {"to", chosen.string()},
                                                       {"kind", "empty"},
                                                       {"copied", false}}}}));
  EXPECT_EQ(results.at("folder"), (boost::json::object{{"ok", chosen.string()}}));
  // The game now lives in the chosen folder, and the next start finds it there.
  EXPECT_TRUE(std::filesystem::exists(chosen / "releases"));
  EXPECT_FALSE(std::filesystem::exists(home_ / "game" / "releases"));
  std::ifstream location(home_ / "launcher" / "game.location", std::ios::binary);
  const std::string named((std::istreambuf_iterator<char>(location)),
                          std::istreambuf_iterator<char>());
  EXPECT_EQ(parse_game_location(named), std::optional<std::filesystem::path>(chosen));
}

TEST_F(CoreShellTest, OpenUrlFromThePageReachesTheDesktopOpenerOnlyForWebAddresses) {
  const std::filesystem::path opened = stub_opener();
  start(commands::folder_opener(context_.config, events_.sink(), platform_));

  const std::string accepted = "https://orvandale.example/news?id=7&lang=en#top";
  EXPECT_EQ(eval(str_cat(kCall, "return await call('open_url', {url: ",
                         json::serialize(boost::json::value(accepted)), "});")),
            (boost::json::object{{"ok", nullptr}}));
  const bool recorded = pump_until([&] {
    std::ifstream in(opened);
    std::string line;
    return std::getline(in, line) && line == "1|" + accepted;
  });
  EXPECT_TRUE(recorded) << "the opener did not get " << accepted;

  const std::string refused_cases[] = {
      "file:///etc/passwd",
      "javascript:alert(1)",
      "https://orvandale.example/a b",
      "https://orvandale.example/\"onload",
      "https://orvandale.example/\u0007",
      "https://orvandale.example/" + std::string(512, 'a'),
  };
  for (const std::string& url : refused_cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(eval(str_cat(kCall, "return await call('open_url', {url: ",
                           json::serialize(boost::json::value(url)), "});")),
              json::parse(R"({"err":{"kind":"io","detail":"refused url"}})").value());
  }
  // Only the accepted address reached the opener.
  std::ifstream in(opened);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "1|" + accepted + "\n");
}

// The page takes its website from the shell: both feeds come from it and are shown, and its
// links, the fixed ones and a news item's, open addresses on it.
TEST_F(CoreShellTest, ThePagesFeedsAndLinksGoToTheWebsiteOfTheSettings) {
  const std::filesystem::path opened = stub_opener();
  start(commands::folder_opener(context_.config, events_.sink(), platform_));
  ASSERT_TRUE(pump_until([&] {
    auto shown = evaluate(shell_->webview(), R"(
      return [...document.querySelectorAll('.news-title')].map(e => e.textContent).join('|') + ' / ' +
             document.getElementById('realm-text').textContent;)",
                          5s);
    return shown && *shown == "Harvest festival / Online, 3 players";
  }));
  const std::vector<std::string> asked = site_->paths();
  EXPECT_NE(std::find(asked.begin(), asked.end(), "/news.json"), asked.end());
  EXPECT_NE(std::find(asked.begin(), asked.end(), "/status.json"), asked.end());

  eval(R"(
    document.querySelector('#links [data-url="/account/register"]').click();
    document.querySelector('.news-item').click();)");
  ASSERT_TRUE(pump_until([&] { return lines_of(opened).size() == 2; }));
  std::vector<std::string> urls = lines_of(opened);
  std::sort(urls.begin(), urls.end());
  EXPECT_EQ(urls, (std::vector<std::string>{str_cat("1|", site_->origin(), "/account/register"),
                                            str_cat("1|", site_->origin(), "/news/7")}));
  EXPECT_TRUE(webview::testing::screenshot("launcher-website-feeds").has_value());
}

// The window on a real core whose game comes from a fault mirror on loopback: what the dock
// tells the player when the folder is held or the servers fail, and that it recovers.
class MirroredShellTest : public CoreShellTest {
 protected:
  void configure(Config& config) override {
    config.update_base_urls = {mirror_url()};
    config.retry_backoff_base = 2ms;
    config.retry_backoff_cap = 10ms;
    config.io_timeout = 8s;
  }

  virtual std::string mirror_url() { return mirror_.base_url(); }

  // A release with one file large enough to show a download under way, published into
  // `mirror`; the path of that file's blob on the mirror.
  std::string publish(orv::testing::FaultMirror& mirror) {
    orv::testing::Release release = orv::testing::small_release("1.0.0-1");
    // Bytes no compressor shrinks, so the download is as large as the file.
    std::mt19937_64 bits(7);
    std::string noise(2 << 20, '\0');
    for (char& c : noise) c = static_cast<char>(bits());
    release.files["data/world.pak"] = std::move(noise);
    const auto published =
        orv::testing::put_release(mirror, home_ / "publish", ORV_TEST_GAME_PATH, release);
    orv::testing::put_pointer(mirror, orv::testing::dev_key_pair("release-1"),
                              {.release = release.name,
                               .manifest_sha256 = published.manifest_sha256,
                               .mirrors = {mirror.base_url()}});
    std::string largest;
    for (const auto& [path, size] : published.sizes) {
      if (path.starts_with("blobs/") && (largest.empty() || size > published.sizes.at(largest))) {
        largest = path;
      }
    }
    return largest;
  }

  // The dock's title and detail, as the player reads them.
  std::string dock() {
    auto shown = evaluate(shell_->webview(), R"(
      return document.getElementById('dock-title').textContent + ' | ' +
             document.getElementById('dock-detail').textContent;)",
                          5s);
    return shown && shown->is_string() ? std::string(shown->as_string()) : std::string();
  }

  // Waits until the dock matches `pattern`; what it showed last either way.
  std::string dock_until(const std::string& pattern, std::chrono::milliseconds limit = 30s) {
    const std::regex wanted(pattern);
    std::string last;
    pump_until(
        [&] {
          last = dock();
          return std::regex_search(last, wanted);
        },
        limit);
    return last;
  }

  bool dock_shows(const std::string& pattern, std::chrono::milliseconds limit = 30s) {
    const std::string last = dock_until(pattern, limit);
    const bool shown = std::regex_search(last, std::regex(pattern));
    if (!shown) std::printf("the dock shows \"%s\", not /%s/\n", last.c_str(), pattern.c_str());
    return shown;
  }

  // The dock's buttons as "label[ (disabled)]" from left to right, the hidden ones left out.
  std::string buttons() {
    auto shown = evaluate(shell_->webview(), R"(
      return ['aux', 'primary'].map(id => document.getElementById(id))
          .filter(b => !b.hidden)
          .map(b => b.textContent + (b.disabled ? ' (disabled)' : '')).join(', ');)",
                          5s);
    return shown && shown->is_string() ? std::string(shown->as_string()) : std::string();
  }

  // Saves the screen once the window shows what the page last drew: two animation frames on,
  // the page has painted, and the event loop turning a moment longer puts it on the screen.
  void shot(std::string_view name) {
    eval("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));");
    pump_until([] { return false; }, 300ms);
    EXPECT_TRUE(webview::testing::screenshot(name).has_value());
  }

  void click(std::string_view id) { eval(str_cat("document.getElementById('", id, "').click();")); }

  orv::testing::FaultMirror mirror_;
};

// A second launcher on the folder (a double click): the dock says so and offers Retry, with
// Install shown but not live; once the other launcher has closed, Retry opens the folder and
// the install can go ahead.
TEST_F(MirroredShellTest, AFolderInUseIsShownAndRetryOpensItOnceFree) {
  publish(mirror_);
  auto other = Core::open(context_.config, {});
  ASSERT_TRUE(other.has_value());
  start(commands::folder_opener(context_.config, events_.sink(), platform_));
  EXPECT_TRUE(dock_shows(
      "^Game folder in use \\| Another Orvandale launcher is using this game folder\\. Close it, "
      "then press Retry\\.$"));
  EXPECT_EQ(buttons(), "Retry, Install (disabled)");
  shot("dock-folder-in-use");

  other->reset();
  // The folder is tried again at most every 2 s; a player takes longer to close a window.
  std::this_thread::sleep_for(2100ms);
  click("aux");
  EXPECT_TRUE(dock_shows("^Ready to install \\| Needs [0-9.]+ MB"));
  EXPECT_EQ(buttons(), "Install");
}

// The servers down at the first start: the dock says the launcher cannot reach them and when
// it tries again, and it does so by itself; then a mirror that stops sending mid-download is
// shown waiting, with the seconds since the last byte, until the next attempt completes.
class ServersDownShellTest : public MirroredShellTest {
 protected:
  std::string mirror_url() override {
    port_ = orv::testing::unused_loopback_port();
    return str_cat("http://127.0.0.1:", port_, "/");
  }
  std::uint16_t port_ = 0;
};

TEST_F(ServersDownShellTest, TheDockRetriesUnreachableServersAndWaitsOutAStalledMirror) {
  start(commands::folder_opener(context_.config, events_.sink(), platform_));
  EXPECT_TRUE(dock_shows(
      "^Cannot reach the Orvandale servers \\| The launcher cannot reach the Orvandale servers\\. "
      "The first install starts when they answer\\. Trying again in 0:(09|10)\\.$"));
  shot("dock-servers-unreachable");

  // The servers come back; nobody clicks, and the dock shows the install's size.
  orv::testing::FaultMirror back(port_);
  const std::string blob = publish(back);
  EXPECT_TRUE(dock_shows("^Ready to install \\| Needs [0-9.]+ MB", 20s));

  // The big file's mirror stalls after its first 256 KiB; the launcher gives up on that
  // connection after 8 s and fetches the file again.
  back.set_fault(
      blob, {.fault = orv::testing::Fault::kStall, .bytes = 256 << 10, .delay = 30s, .times = 1});
  click("primary");
  EXPECT_TRUE(dock_shows("Waiting for the server\u2026 no data for [5-7] s   "));
  shot("dock-waiting-for-the-server");
  EXPECT_TRUE(dock_shows("^Up to date \\| ", 30s));
  EXPECT_EQ(back.request_count(blob), 2u);
}

}  // namespace
}  // namespace orv::app
