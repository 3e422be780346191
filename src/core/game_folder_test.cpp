/*
 * Checks how a game folder is probed for writing, remembered in "game.location" and chosen again
 * at the next start, and where the launcher keeps that file for each kind of install. The fixture
 * gives the tests a temporary launcher folder and a platform whose operations can be made to fail
 * one by one. Remembering and choosing meet only in the file on disk, so the tests write and
 * compare its raw bytes. The last two tests settle the launcher's places, first from plain values,
 * then from the program folder and the environment.
 */
#include "core/game_folder.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/path_text.hpp"
#include "base/unicode.hpp"
#include "core/testing/test_support.hpp"
#include "platform/testing/fault_platform.hpp"
#include "platform/testing/skip.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::FaultPlatform;
using testing::Op;
using testing::read_text;
using testing::write_text;

// Where an absolute path begins: at "/" on Linux, at a drive on Windows.
const std::u16string kRoot = fs::path("/").is_absolute() ? u"" : u"C:";

// Writes the low byte of each unit first and adds no byte-order mark. U+00EF becomes EF 00;
// U+1F3AE is the pair D83C DFAE and becomes 3C D8 AE DF.
std::string utf16le(std::u16string_view units) {
  std::string out;
  for (char16_t u : units) {
    out.push_back(static_cast<char>(u & 0xff));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

class GameFolderTest : public ::testing::Test {
 protected:
  fs::path launcher() const {
    // The umlaut makes every path below this folder pass through the UTF-8 conversion. The escape
    // ends at "u", which is no hex digit.
    return temp_.path() / path_from_text("L\xC3\xA4uncher");
  }  // "Läuncher"
  fs::path location() const { return launcher() / "game.location"; }
  LauncherPlaces places() const { return {launcher(), launcher() / "game"}; }

  testing::TempFolder temp_;
  FaultPlatform platform_;
};

TEST_F(GameFolderTest, WriteProbe) {
  // Neither "a" nor "b" exists yet, so the probe has to create the parents as well.
  const auto folder = temp_.path() / "a" / "b";
  EXPECT_TRUE(write_probe(platform_, folder));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(fs::exists(folder / ".write-probe"));

  // The folder is there from the first probe, so only the failing write can make this one false.
  platform_.fail(Op::kWriteFile, ".write-probe", EROFS);
  EXPECT_FALSE(write_probe(platform_, folder));
  // Each fault is cleared before the next is set, so that every expectation answers to a single
  // failure.
  platform_.clear();
  platform_.fail(Op::kCreateDirs, "/c", EACCES);
  EXPECT_FALSE(write_probe(platform_, temp_.path() / "c"));
  platform_.clear();
  platform_.fail(Op::kRemoveFile, ".write-probe", EACCES);  // the probe's removal does not count
  EXPECT_TRUE(write_probe(platform_, folder));
}

TEST_F(GameFolderTest, RemembersAnyOtherFolderAsUtf16le) {
  fs::create_directories(launcher());
  // One letter outside ASCII and one character that needs a surrogate pair: a file written as
  // UTF-8, or with units cut to one byte, would not match the expected bytes.
  const std::u16string text = kRoot + u"/srv/Sp\u00EFl/\U0001F3AE";
  const fs::path chosen = path_from_text(*unicode::utf16_to_utf8(text));
  ASSERT_TRUE(remember_game_folder(platform_, places(), chosen));
  EXPECT_EQ(read_text(location()), utf16le(text));
  EXPECT_FALSE(fs::exists(launcher() / "game.tmp~"));
  EXPECT_EQ(choose_game_folder(platform_, places()), chosen);
}

// The default folder is left out of "game.location" only when the file system takes the
// chosen path for it: on Linux "GAME" beside "game" is another folder, which the file must
// name, or the next start opens the empty default folder. A system that ignores case (the
// rule a Windows platform gives) takes "GAME" for "game".
TEST_F(GameFolderTest, TheDefaultFolderAsTheFileSystemComparesItRemovesTheFile) {
  ORV_SKIP_ON_WINDOWS(testing::kWindowsTestsMakeNoSymlinks);
  fs::create_directories(launcher() / "game");
  // Gives the default folder a second path whose text has nothing in common with the first, so
  // comparing spellings alone cannot pass.
  fs::create_directory_symlink(launcher() / "game", temp_.path() / "link");
  struct Case {
    fs::path chosen;
    NameCase name_case;
    bool is_default;
  };
  // The exact cases first spell the default folder in other ways: a trailing slash, a "." step, a
  // doubled slash, a link. "GAME" then appears under both rules and changes its result with them.
  // "games" stays another folder even when case is ignored, so a match on the beginning of the
  // name is not enough.
  const Case cases[] = {
      {launcher() / "game", NameCase::kExact, true},
      {launcher() / "game" / "", NameCase::kExact, true},
      {temp_.path() / "." / "L\xC3\xA4uncher//game", NameCase::kExact, true},
      {temp_.path() / "link", NameCase::kExact, true},  // the same folder through a link
      {launcher() / "GAME", NameCase::kExact, false},
      {launcher() / "Game" / "", NameCase::kExact, false},
      {temp_.path() / "L\xC3\x84UNCHER" / "GAME", NameCase::kExact, false},  // "LÄUNCHER/GAME"
      {launcher() / "GAME", NameCase::kIgnored, true},
      {temp_.path() / "L\xC3\x84UNCHER" / "GAME", NameCase::kIgnored, true},
      {launcher() / "games", NameCase::kIgnored, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.chosen) +
                 (c.name_case == NameCase::kExact ? " compared exactly" : " ignoring case"));
    platform_.set_name_case(c.name_case);
    // Every case starts with a file naming some other folder. For the default folder its absence
    // then proves a removal, and for another folder the old text must have been replaced, or the
    // choice below would be "/elsewhere".
    write_text(location(), utf16le(u"/elsewhere"));
    ASSERT_TRUE(remember_game_folder(platform_, places(), c.chosen));
    EXPECT_EQ(fs::exists(location()), !c.is_default);
    // For the default folder the answer is the launcher's own spelling, not the chosen one: after
    // choosing "link" the result is "game" in the launcher folder.
    EXPECT_EQ(choose_game_folder(platform_, places()),
              c.is_default ? launcher() / "game" : c.chosen);
  }
  platform_.set_name_case(NameCase::kExact);
  // Nothing to remove is success too; a failed removal is not.
  EXPECT_TRUE(remember_game_folder(platform_, places(), launcher() / "game"));
  // Puts a file in place, so that there is a removal to fail.
  write_text(location(), utf16le(u"/elsewhere"));
  platform_.fail(Op::kRemoveFile, "game.location", EACCES);
  EXPECT_FALSE(remember_game_folder(platform_, places(), launcher() / "game"));
}

TEST_F(GameFolderTest, ChoosingReadsOnlyAUsableLocation) {
  fs::create_directories(launcher());
  const fs::path fallback = launcher() / "game";
  const std::string root = *unicode::utf16_to_utf8(kRoot);
  struct Case {
    std::string name;
    // Without a value no file is written; an empty string writes a file of no bytes.
    std::optional<std::string> bytes;
    fs::path want;
  };
  // Strings with a NUL are built with a length, since a literal alone would end at it: "/data",
  // NUL, "/g" is 8 units. The odd length case has 3 bytes, one and a half units. The bytes 00 D8
  // are the unit D800, a high surrogate with nothing after it. "/data/.." counts as the root
  // although its text is longer. U+3000 is trimmed like a blank, and a byte-order mark is accepted
  // though none is written.
  const Case cases[] = {
      {"no file", std::nullopt, fallback},
      {"absolute path", utf16le(kRoot + u"/data/orvandale"), root + "/data/orvandale"},
      {"byte-order mark and line break", utf16le(u"\uFEFF" + kRoot + u"/data/g\r\n"),
       root + "/data/g"},
      {"white space around", utf16le(u"\u3000 " + kRoot + u"/data/g \t"), root + "/data/g"},
      {"empty", std::string(), fallback},
      {"odd length", std::string("/\0d", 3), fallback},
      {"relative path", utf16le(u"data/g"), fallback},
      {"root alone", utf16le(kRoot + u"/"), fallback},
      {"root spelt with a dot", utf16le(kRoot + u"/./"), fallback},
      {"root spelt with dots", utf16le(kRoot + u"/data/.."), fallback},
      {"NUL inside", utf16le(kRoot + std::u16string(u"/data\0/g", 8)), fallback},
      {"NUL at the end", utf16le(kRoot + std::u16string(u"/data/g\0", 8)), fallback},
      {"lone surrogate", utf16le(kRoot + u"/data/") + std::string("\x00\xD8", 2), fallback},
      {"only white space", utf16le(u"  "), fallback},
      {"longer than any path", utf16le(kRoot + u"/" + std::u16string(32768, u'a')), fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before wrote, so that a case without bytes really runs without a file.
    fs::remove(location());
    if (c.bytes) write_text(location(), *c.bytes);
    EXPECT_EQ(choose_game_folder(platform_, places()), c.want);
  }
}

TEST(LauncherPlacesTest, ASystemInstallKeepsItsPlacesInThePlayersFolders) {
  ORV_SKIP_ON_WINDOWS(
      "Windows keeps the player's folders in its known folders, not in HOME and the XDG folders");
  const fs::path program = "/opt/orvandale";
  // A portable install keeps both places in the program folder.
  const LauncherPlaces beside{program, program / "game"};
  const LauncherPlaces home{"/home/p/.config/orvandale-online",
                            "/home/p/.local/share/orvandale-online/game"};
  struct Case {
    std::string name;
    InstallKind kind;
    UserFolderVariables variables;
    std::expected<LauncherPlaces, std::string> want;
  };
  const std::string no_home = "HOME is not an absolute path";
  // A relative or empty variable counts as unset, and its place falls back to HOME. HOME matters
  // only when a fallback is needed: with "/d" and "/c" both set its absence is no error, but with
  // "/d" alone the config place needs it and the whole result is the error. One usable place is
  // never returned without the other.
  const Case cases[] = {
      {"portable, whatever the variables say",
       InstallKind::kPortable,
       {"/home/p", "/xdg/data", "/xdg/config"},
       beside},
      {"portable without any variable", InstallKind::kPortable, {}, beside},
      {"system with both variables",
       InstallKind::kSystem,
       {"/home/p", "/xdg/data", "/xdg/config"},
       LauncherPlaces{"/xdg/config/orvandale-online", "/xdg/data/orvandale-online/game"}},
      {"system without the variables", InstallKind::kSystem, {"/home/p", {}, {}}, home},
      {"system with relative variables",
       InstallKind::kSystem,
       {"/home/p", "xdg/data", "./config"},
       home},
      {"system with empty variables", InstallKind::kSystem, {"/home/p", "", ""}, home},
      {"system with only the data variable",
       InstallKind::kSystem,
       {"/home/p", "/d", {}},
       LauncherPlaces{home.location_folder, "/d/orvandale-online/game"}},
      {"system without HOME, the variables suffice",
       InstallKind::kSystem,
       {{}, "/d", "/c"},
       LauncherPlaces{"/c/orvandale-online", "/d/orvandale-online/game"}},
      {"system without HOME or a variable",
       InstallKind::kSystem,
       {{}, "/d", {}},
       std::unexpected(no_home)},
      {"system with a relative HOME",
       InstallKind::kSystem,
       {"home/p", {}, {}},
       std::unexpected(no_home)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the places when both sides hold a value and the message when both hold an error; a
    // value never equals an error.
    EXPECT_EQ(launcher_places_for(program, c.kind, c.variables), c.want);
  }
}

// The running launcher's install is told from its program folder, and its variables come
// from the environment.
TEST_F(GameFolderTest, LauncherPlacesFollowTheProgramFolder) {
  ORV_SKIP_ON_WINDOWS(
      "Windows keeps the player's folders in its known folders, not in HOME and the XDG folders");
  // Asks the real platform, so the folder found must hold this test program itself.
  auto own = launcher_folder(Platform::native());
  ASSERT_TRUE(own);
  EXPECT_TRUE(fs::exists(*own / "orv_core_test"));

  fs::create_directories(launcher());
  platform_.set_executable_path(launcher() / "orvandale-launcher");
  const testing::ScopedEnv home("HOME", "/home/p");
  const testing::ScopedEnv data("XDG_DATA_HOME", "/xdg/data");
  // With this variable unset the two places come from different sources: the location folder from
  // HOME, the game folder from XDG_DATA_HOME.
  const testing::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  const LauncherPlaces system{"/home/p/.config/orvandale-online",
                              "/xdg/data/orvandale-online/game"};
  // The program folder can be written, so the install is portable and the variables set above have
  // no effect.
  EXPECT_EQ(launcher_places(platform_), places());

  // The same folder, no longer writable, makes it a system install.
  platform_.fail(Op::kWritableFolder, "L\xC3\xA4uncher", EACCES);
  EXPECT_EQ(launcher_places(platform_), system);
  platform_.clear();
  // Root may write to /usr/bin, which is the system's all the same.
  platform_.set_executable_path("/usr/bin/orvandale-launcher");
  EXPECT_EQ(launcher_places(platform_), system);

  // XDG_DATA_HOME is still set, but the location folder has only HOME to come from, so the call
  // fails.
  const testing::ScopedEnv no_home("HOME", std::nullopt);
  auto without_home = launcher_places(platform_);
  ASSERT_FALSE(without_home);
  EXPECT_EQ(without_home.error(), "HOME is not an absolute path");
}

}  // namespace
}  // namespace orv
