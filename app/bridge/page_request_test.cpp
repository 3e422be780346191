/*
 * Feeds request texts through parse_page_request and checks the permission target that comes out,
 * then checks that malformed texts give a reason, and last the exact reply text. The accepted
 * requests go through target_of as well, so a wrong operation in the parser's lookup shows up as a
 * wrong target name.
 */
#include "bridge/page_request.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orv::bridge {
namespace {

// The start_dragging row puts op before kind, since the order of keys in an object must not
// matter.
TEST(PageRequestTest, ReadsEachKindOfRequestTheBridgeScriptSends) {
  struct Case {
    std::string_view json;
    Target target;
  };
  const Case cases[] = {
      {R"({"kind":"invoke","cmd":"pause","args":{"paused":true}})", Target::command("pause")},
      {R"({"kind":"invoke","cmd":"status"})", Target::command("status")},
      {R"({"kind":"app","op":"version"})", Target::shell(ShellOperation::kAppVersion)},
      {R"({"kind":"app","op":"website"})", Target::shell(ShellOperation::kAppWebsite)},
      {R"({"kind":"listen","event":"ol://event"})", Target::shell(ShellOperation::kListen)},
      {R"({"kind":"window","op":"minimize"})", Target::shell(ShellOperation::kWindowMinimize)},
      {R"({"kind":"window","op":"unminimize"})", Target::shell(ShellOperation::kWindowUnminimize)},
      {R"({"kind":"window","op":"close"})", Target::shell(ShellOperation::kWindowClose)},
      {R"({"kind":"window","op":"set_focus"})", Target::shell(ShellOperation::kWindowSetFocus)},
      {R"({"op":"start_dragging","kind":"window"})",
       Target::shell(ShellOperation::kWindowStartDragging)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto request = parse_page_request(c.json);
    ASSERT_TRUE(request.has_value()) << request.error();
    const Target target = target_of(*request);
    // Target has operator< but no equality, so its two fields are compared one by one.
    EXPECT_EQ(target.kind, c.target.kind);
    EXPECT_EQ(target.name, c.target.name);
  }
  // target_of drops the arguments, so the table above cannot show that they survive; this parses
  // the request again and looks inside.
  const auto pause =
      parse_page_request(R"({"kind":"invoke","cmd":"pause","args":{"paused":true}})");
  EXPECT_EQ(std::get<InvokeRequest>(*pause).args.at("paused"), true);
}

// Covers a wrong top-level type, missing and mistyped fields, unknown kinds and operations,
// trailing text, a byte that is not valid UTF-8 and a number too large for a double.
TEST(PageRequestTest, AnythingElseIsAnErrorWithAReason) {
  std::string deep;
  // 200 brackets that open and never close: deeply nested and incomplete at once.
  for (int i = 0; i < 200; ++i) deep += "[";
  // Well-formed JSON with a string of 65536 letters inside. The wrapping pushes it past
  // kMaxRequestBytes, so its size is the only reason to refuse it.
  std::string large = R"({"kind":"invoke","cmd":"status","args":{"x":")";
  large += std::string(kMaxRequestBytes, 'a') + R"("}})";
  const std::string cases[] = {
      "",
      "not json",
      "[]",
      "\"invoke\"",
      "null",
      "{}",
      R"({"kind":5})",
      R"({"kind":"invoke"})",
      R"({"kind":"invoke","cmd":7})",
      R"({"kind":"invoke","cmd":"status","args":[]})",
      R"({"kind":"invoke","cmd":"status","args":"paused"})",
      R"({"kind":"invoke","cmd":"status","args":null})",
      R"({"kind":"listen"})",
      R"({"kind":"app","op":"quit"})",
      R"({"kind":"window","op":"maximize"})",
      R"({"kind":"window","op":"set_size"})",
      R"({"kind":"dialog","op":"open"})",
      R"({"kind":"invoke","cmd":"status"} trailing)",
      "{\"kind\":\"invoke\",\"cmd\":\"st\xff\"}",
      R"({"kind":"invoke","cmd":"status","args":{"n":1e400}})",
      deep,
      large,
  };
  for (const std::string& json : cases) {
    // Cut to 80 characters so that a failure on the oversized case does not print 64 KiB.
    SCOPED_TRACE(json.substr(0, 80));
    const auto request = parse_page_request(json);
    // Must be an ASSERT: calling error() below on a result that holds a value is undefined.
    ASSERT_FALSE(request.has_value());
    EXPECT_FALSE(request.error().empty());
  }
}

TEST(PageRequestTest, RepliesWrapTheValueOrTheError) {
  EXPECT_EQ(ok_reply(nullptr), R"({"ok":null})");
  EXPECT_EQ(ok_reply(boost::json::object{{"phase", "idle"}}), R"({"ok":{"phase":"idle"}})");
  EXPECT_EQ(error_reply(boost::json::value("not allowed")), R"({"err":"not allowed"})");
  // Compares text, which works because a Boost.JSON object keeps its keys in insertion order.
  EXPECT_EQ(error_reply(boost::json::object{{"kind", "busy"}, {"detail", "x"}}),
            R"({"err":{"kind":"busy","detail":"x"}})");
}

}  // namespace
}  // namespace orv::bridge
