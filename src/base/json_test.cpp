/*
 * Checks parse() and the typed integer getters against tables of JSON texts: which ones are
 * refused, what becomes of a duplicate key, and which getter accepts which number. The integer
 * cases go through parse() first, so a parsing fault shows up there too. The tests ask whether an
 * error came back, not what it says.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orv::json {
namespace {

// The innermost array is empty, so the nesting is exactly `depth`: 2 gives "[[]]".
std::string nested_arrays(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonParse, AcceptsAndRejectsStrictly) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"a":[1,2.5,"x",null,true]})", true},
      {" \t\n{}\r\n ", true},
      {nested_arrays(128), true},
      {nested_arrays(129), false},  // deeper than the limit
      {"{} x", false},              // something after the value
      {"{}{}", false},
      {"{\"a\":1,}", false},        // trailing comma
      {"// c\n{}", false},          // comment
      {"\xEF\xBB\xBF{}", false},    // byte-order mark
      {"\"\xC3\x28\"", false},      // invalid UTF-8 in a string
      {"\"\xED\xA0\x80\"", false},  // an encoded surrogate
      {"1e400", false},             // not finite
      {"-1e400", false},
      {"NaN", false},
      {R"({"a":1e400,"a":1})", false},  // not finite, though a duplicate drops it from the tree
      {"", false},
  };
  for (const Case& c : cases) {
    // The nested-array texts run to 256 characters and more, so the trace is cut to 40.
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(parse(c.text).has_value(), c.ok);
  }
}

TEST(JsonParse, LastDuplicateKeyWins) {
  auto v = parse(R"({"k":1,"k":2})");
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->is_object());
  EXPECT_EQ(v->get_object().size(), 1u);
  EXPECT_EQ(as_u64(v->at("k")), 2u);
}

TEST(JsonIntegers, ReadOnlyWholeNumbersInRange) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> u64;
    std::optional<std::uint32_t> u32;
    std::optional<std::int64_t> i64;
    std::optional<std::int32_t> i32;
  };
  // An empty {} means nullopt. 4294967295 is the largest uint32_t and too big for int32_t; one
  // more leaves only the 64-bit getters.
  const Case cases[] = {
      {"0", 0, 0, 0, 0},
      {"-1", {}, {}, -1, -1},
      {"1.0", {}, {}, {}, {}},
      {"1e2", {}, {}, {}, {}},
      {"4294967295", 4294967295u, 4294967295u, 4294967295, {}},
      {"4294967296", 4294967296u, {}, 4294967296, {}},
      {"18446744073709551615", 18446744073709551615u, {}, {}, {}},
      {"-9223372036854775808", {}, {}, INT64_MIN, {}},
      {"-2147483648", {}, {}, -2147483648, INT32_MIN},
      {"\"5\"", {}, {}, {}, {}},
      {"true", {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse(c.text);
    // The getters below dereference `v`, which is undefined when it holds an error. A failure here
    // ends the whole test, so later rows do not run.
    ASSERT_TRUE(v);
    EXPECT_EQ(as_u64(*v), c.u64);
    EXPECT_EQ(as_u32(*v), c.u32);
    EXPECT_EQ(as_i64(*v), c.i64);
    EXPECT_EQ(as_i32(*v), c.i32);
  }
}

}  // namespace
}  // namespace orv::json
