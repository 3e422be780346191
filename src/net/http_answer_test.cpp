/*
 * Runs tables of inputs through content_range_first and judge_head, then steps one BodyWindow by
 * hand through two chunks. Each table row sets a SCOPED_TRACE, so a failure names its row. Nothing
 * here needs a network: heads and chunk sizes are plain values.
 */
#include "net/http_answer.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orv {
namespace {

TEST(HttpAnswer, ContentRangeFirstPosition) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> first;
  };
  // A row without a dash, such as 5/10, gives none, as does a dash right after the unit. The
  // doubled space fails because the second one counts as a non-digit before the dash.
  const Case cases[] = {
      {"bytes 100-199/250", 100},
      {"bytes 0-", 0},
      {"bytes 18446744073709551615-18446744073709551615/*",
       std::numeric_limits<std::uint64_t>::max()},
      {"bytes 18446744073709551616-1/2", std::nullopt},  // one past 64 bits
      {"bytes 000000000000000000000000042-50/51", 42},   // leading zeros are still a number
      {"bytes +5-9/10", std::nullopt},
      {"bytes -5/10", std::nullopt},
      {"bytes 5/10", std::nullopt},
      {"bytes  5-9/10", std::nullopt},
      {"Bytes 5-9/10", std::nullopt},
      {"bytes */10", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(content_range_first(c.value), c.first);
  }
}

// One ladder for all three purposes: what a document takes, a blob and a pack refuse.
TEST(HttpAnswer, StatusLadder) {
  struct Case {
    AnswerFor purpose;
    unsigned status;
    std::optional<std::string> content_range;
    std::optional<std::uint64_t> offset;  // none: refused
    std::string error;                    // the refusal's text
    // Refused rows that leave this out still assert it: a 204, for one, must not disown the range.
    bool disowned = false;
  };
  // The 206 rows turn on from being 100: a Content-Range starting at 100 is taken, one starting at
  // 101 is disowned.
  const AskedBytes asked{100, 250, true};
  const Case cases[] = {
      {AnswerFor::kDocument, 200, {}, 0, ""},
      {AnswerFor::kDocument, 304, {}, 0, ""},
      {AnswerFor::kDocument, 416, {}, {}, "HTTP 416"},
      {AnswerFor::kDocument, 410, {}, {}, "not found (404)"},
      {AnswerFor::kBlob, 200, {}, 0, ""},
      {AnswerFor::kBlob, 206, "bytes 100-249/250", 100, ""},
      {AnswerFor::kBlob,
       206,
       "bytes 101-249/250",
       {},
       "connection dropped: unexpected Content-Range",
       true},
      {AnswerFor::kBlob, 206, {}, {}, "connection dropped: unexpected Content-Range", true},
      {AnswerFor::kBlob, 416, {}, {}, "connection dropped: range not satisfiable", true},
      {AnswerFor::kBlob, 204, {}, {}, "HTTP 204"},
      {AnswerFor::kBlob, 304, {}, {}, "HTTP 304"},
      {AnswerFor::kBlob, 404, {}, {}, "not found (404)"},
      {AnswerFor::kPack, 503, {}, {}, "HTTP 503"},
      {AnswerFor::kPack, 206, "bytes 100-249/9000", 100, ""},
      {AnswerFor::kPack, 200, {}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.purpose) << " " << c.status);
    auto got = judge_head(c.purpose, asked, c.status, c.content_range);
    if (c.offset) {
      // ASSERT ends the test here, since reading the offset needs a value; the streamed
      // got.error() is evaluated only when the check fails.
      ASSERT_TRUE(got) << to_text(got.error().error());
      EXPECT_EQ(got->offset, *c.offset);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(to_text(got.error().error()), c.error);
      EXPECT_EQ(got.error().range_disowned, c.disowned);
    }
  }
}

// A 200 to a pack range: the bytes before the range are skipped, the range is cut at its
// end and the rest of the pack is not wanted.
TEST(HttpAnswer, PackWindowOverAWholePack) {
  const AskedBytes asked{1000, 1500, true};
  BodyWindow window(AnswerFor::kPack, asked, BodyStart{0, true});
  // This chunk moves the position from 0 to 800, all of it before the range.
  auto take = window.next(800);
  EXPECT_EQ(take.skip, 800u);
  EXPECT_EQ(take.length, 0u);
  EXPECT_EQ(take.then, BodyWindow::Then::kMore);
  // Of these 800 bytes, 200 lead up to offset 1000 and 500 fill the range to 1500; the 100 left
  // over make it kEnough.
  take = window.next(800);
  EXPECT_EQ(take.skip, 200u);
  EXPECT_EQ(take.offset, 1000u);
  EXPECT_EQ(take.length, 500u);
  EXPECT_EQ(take.then, BodyWindow::Then::kEnough);
  EXPECT_TRUE(window.finish());
}

}  // namespace
}  // namespace orv
