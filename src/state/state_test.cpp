/*
 * Pins down the JSON form of State from both sides: the exact text written, a round trip, which
 * inputs are read or refused, and which release names are dropped. full_state supplies the
 * populated sample for the first two, and the reading tests use literal JSON. Because the expected
 * text is compared byte for byte, a change to key order or spacing in the writer shows up here.
 */
#include "state/state.hpp"

#include <gtest/gtest.h>

namespace orv {
namespace {

State full_state() {
  State s;
  // Must equal the schema the writer stamps, or the round trip would compare unequal.
  s.schema = 1;
  s.seq = 41;
  s.channel = "alpha";
  s.current = "2026.11.11-3";
  s.previous = "2026.11.01-1";
  s.skip_release = "2026.10.01-9";
  s.crash = CrashStreak{"2026.11.11-3", 2};
  s.mirrors = {"https://m1/", "http://m2/"};
  s.manifests = {{"2026.11.11-3", std::string(64, 'a')}};
  // Listed out of order on purpose of the sorting check, with a negative time and a key outside
  // ASCII.
  s.files = {{"bin/game.exe", {10, -5}}, {"B", {0, 1}}, {"a", {1, 2}}, {"\xC3\xA9", {3, 4}}};
  return s;
}

TEST(State, SerialisesInFixedOrderWithSortedMaps) {
  // A default State holds schema 0, yet the text says 1. Empty fields are written as null, [] or
  // {} and not left out.
  EXPECT_EQ(serialize_state(State{}),
            R"({"schema":1,"seq":0,"channel":"","current":null,"previous":null,"staged":null,)"
            R"("skip_release":null,"crash":null,"mirrors":[],"manifests":{},"files":{}})");
  // Byte order puts "B" (0x42) before "a" (0x61), and the key starting with byte 0xC3 last; that
  // key is written as it is, without an escape.
  EXPECT_EQ(
      serialize_state(full_state()),
      R"({"schema":1,"seq":41,"channel":"alpha","current":"2026.11.11-3",)"
      R"("previous":"2026.11.01-1","staged":null,"skip_release":"2026.10.01-9",)"
      R"("crash":{"release":"2026.11.11-3","count":2},"mirrors":["https://m1/","http://m2/"],)"
      R"("manifests":{"2026.11.11-3":")" +
          std::string(64, 'a') +
          R"("},)"
          R"("files":{"B":[0,1],"a":[1,2],"bin/game.exe":[10,-5],"é":[3,4]}})");
}

TEST(State, RoundTrips) {
  const State s = full_state();
  EXPECT_EQ(parse_state(serialize_state(s)), s);
}

TEST(State, ReadsLeniently) {
  struct Case {
    std::string text;
    std::optional<State> want;
  };
  State seq5;
  seq5.seq = 5;
  State schema9;
  schema9.schema = 9;
  // The first four inputs are read, the others refused. 4294967296 is one more than a 32-bit
  // schema can hold.
  const Case cases[] = {
      {"{}", State{}},
      {R"({"seq":5,"unknown":{"deep":[1]}})", seq5},  // unknown keys ignored
      {R"({"schema":9})", schema9},                   // schema not checked
      {R"({"seq":1,"seq":5})", seq5},                 // last duplicate counts
      {"", std::nullopt},
      {"not json", std::nullopt},
      {R"({"seq":5)", std::nullopt},  // truncated
      {"[]", std::nullopt},
      {R"({"seq":-1})", std::nullopt},
      {R"({"seq":1.5})", std::nullopt},
      {R"({"schema":4294967296})", std::nullopt},
      {R"({"current":7})", std::nullopt},
      {R"({"crash":{"release":"r"}})", std::nullopt},
      {R"({"mirrors":["a",1]})", std::nullopt},
      {R"({"files":{"a":[1]}})", std::nullopt},
      {R"({"files":{"a":[1,2,3]}})", std::nullopt},
      {R"({"files":{"a":[-1,2]}})", std::nullopt},
      {R"({"manifests":{"r":null}})", std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the input in a failure message, since all cases share one assertion.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_state(c.text), c.want);
  }
}

// Names no pointer could carry would turn into paths outside "releases" or into folders the
// opening deletes; they count as absent, and nothing else of the state is lost with them.
TEST(State, ForgetsReleaseNamesNoPointerCouldCarry) {
  const std::string sha(64, 'a');
  // Mixes refused names with one good name in the same text. "r1" shows that a name without dots
  // or slashes can be refused too.
  auto parsed =
      parse_state(R"({"seq":41,"current":"../../etc","previous":".-1","staged":"2026.11.11-3",)"
                  R"("skip_release":"r1","crash":{"release":"..","count":2},)"
                  R"("manifests":{"../../etc":")" +
                  sha + R"(","2026.11.11-3":")" + sha + R"("},"files":{"a":[1,2]}})");
  // Stops the test here on failure, because the lines below dereference the result.
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->seq, 41u);
  EXPECT_EQ(parsed->current, std::nullopt);
  EXPECT_EQ(parsed->previous, std::nullopt);
  EXPECT_EQ(parsed->staged, "2026.11.11-3");
  EXPECT_EQ(parsed->skip_release, std::nullopt);
  EXPECT_EQ(parsed->crash, std::nullopt);
  EXPECT_EQ(parsed->manifests, (std::map<std::string, std::string>{{"2026.11.11-3", sha}}));
  // The stamps stay even though "current", the release they belong to, was dropped.
  EXPECT_EQ(parsed->files.size(), 1u);
}

}  // namespace
}  // namespace orv
