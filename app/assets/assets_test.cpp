/*
 * Holds the packed table against the source files: the first test unpacks what all() lists and
 * compares it byte for byte with the file of the same path under ORV_UI_DIR. The other tests look
 * paths up with find(), hand unpack() damaged entries, and check the type chosen for each
 * extension. Damage is done to a copy of an Asset, so the constant table behind it stays as built.
 */
#include "assets/assets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "assets/content_type.hpp"

namespace orv::assets {
namespace {

// Joins the two paths without a separator, so `path` must begin with "/". A file that cannot be
// opened reads as an empty string, not as an error.
std::string read_ui_file(std::string_view path) {
  std::ifstream in(std::string(ORV_UI_DIR) + std::string(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AssetsTest, EveryPageFileUnpacksToTheBytesInUi) {
  // Compared whole with what the table lists, so a page file added or removed must be changed here
  // too.
  const std::set<std::string_view> expected{"/index.html",
                                            "/ipc.js",
                                            "/fixtures.js",
                                            "/model.js",
                                            "/format.js",
                                            "/dock.js",
                                            "/texts.js",
                                            "/actions.js",
                                            "/feeds.js",
                                            "/overlays.js",
                                            "/overlays_uninstall.js",
                                            "/render.js",
                                            "/main.js",
                                            "/theme.css",
                                            "/fonts/Cinzel.woff2",
                                            "/fonts/Inter.woff2",
                                            "/fonts/Inter-SemiBold.woff2",
                                            "/fonts/JetBrainsMono.woff2",
                                            "/fonts/OFL-cinzel.txt",
                                            "/fonts/OFL-inter.txt",
                                            "/fonts/OFL-jetbrainsmono.txt",
                                            "/img/bg.jpg",
                                            "/img/logo_lockup.png",
                                            "/img/logo_lockup_cindermark.png"};
  std::set<std::string_view> seen;
  std::size_t packed = 0;
  std::size_t raw = 0;
  for (const Asset& asset : all()) {
    SCOPED_TRACE(asset.path);
    seen.insert(asset.path);
    const auto bytes = unpack(asset);
    // ASSERT, because the value read below exists only when unpacking succeeded.
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    const std::string original = read_ui_file(asset.path);
    // Tells a source file that could not be read from one whose content differs.
    ASSERT_FALSE(original.empty());
    // Comparing inside EXPECT_TRUE keeps the bytes of fonts and pictures out of the failure
    // message.
    EXPECT_TRUE(*bytes == original);
    packed += asset.compressed.size();
    raw += asset.size;
  }
  EXPECT_EQ(seen, expected);
  // Text dominates the page; pictures and fonts are compressed already.
  EXPECT_LT(packed, raw);
}

TEST(AssetsTest, FindsOnlyWhatWasPacked) {
  EXPECT_TRUE(find("/index.html").has_value());
  // Lookup is by exact text: no case folding, no query stripping, no resolving of "..", and a
  // folder such as "/fonts" is not an entry.
  for (std::string_view path : {"", "/", "index.html", "/INDEX.HTML", "/fonts", "/../ui/main.js",
                                "/index.html?x=1", "/package.json", "/README.md"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(find(path).has_value());
  }
}

TEST(AssetsTest, DamagedDataIsAnErrorNotACrash) {
  const auto index = find("/index.html");
  ASSERT_TRUE(index.has_value());
  Asset truncated = *index;
  // Only the view is shortened, so the decoder runs out of input in the middle of the frame.
  truncated.compressed = truncated.compressed.first(truncated.compressed.size() / 2);
  EXPECT_FALSE(unpack(truncated).has_value());

  Asset wrong_size = *index;
  // The frame is whole here and only the promised size is one byte too large, so unpack() has to
  // compare lengths as well.
  wrong_size.size += 1;
  EXPECT_FALSE(unpack(wrong_size).has_value());

  Asset empty = *index;
  // No bytes means no frame, which must not pass for an empty file.
  empty.compressed = {};
  EXPECT_FALSE(unpack(empty).has_value());
}

TEST(ContentTypeTest, ServesEachKindOfPageFileWithAnExactType) {
  struct Case {
    std::string_view path;
    std::optional<std::string_view> type;
  };
  // In "/img.d/README" the last dot (4) comes before the last slash (6), so it belongs to the
  // folder and there is no extension. "/main.js.map" is judged by ".map" alone, not by the ".js"
  // before it.
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/main.js", "text/javascript; charset=utf-8"},
      {"/theme.css", "text/css; charset=utf-8"},
      {"/fonts/Inter.woff2", "font/woff2"},
      {"/fonts/OFL-inter.txt", "text/plain; charset=utf-8"},
      {"/img/bg.jpg", "image/jpeg"},
      {"/img/logo_lockup.png", "image/png"},
      {"/img.d/README", std::nullopt},
      {"/main.js.map", std::nullopt},
      {"/noextension", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(content_type_for_path(c.path), c.type);
  }
}

}  // namespace
}  // namespace orv::assets
