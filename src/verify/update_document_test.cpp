/*
 * Tests reading the update document and matching its release with a signature's trusted comment.
 * The helper document() builds a valid document whose address and extra members a test can vary,
 * and signature_text() supplies one well-formed minisign signature for the whole run. Most tests
 * walk a table of cases, with SCOPED_TRACE naming the one that failed. The SignedLauncher tests
 * work on trusted comments as text and check no cryptographic signature.
 */
#include "verify/update_document.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "verify/testing/test_signing.hpp"

namespace orv {
namespace {

// Relative addresses resolve against this one: its last segment, latest.json, is dropped and the
// directory /updates/v2/launcher/ stays.
constexpr std::string_view kDocumentUrl = "https://orvandale.test/updates/v2/launcher/latest.json";

std::string signature_text() {
  // The key is random, so a second call to the signer would give another text. The static keeps
  // one for all callers, which lets a test compare a parsed signature with signature_text().
  // Signing "exe" is enough, as the document parser is given neither a key nor an executable.
  static const std::string text = testing::minisign_signature(
      testing::make_minisign_key(), "exe", minisign::Algorithm::kPrehashed, "timestamp:1");
  return text;
}

// A document with `url` in its platform entry; `extra` goes into the top level.
std::string document(std::string_view url, std::string_view extra = "") {
  // `extra` lands between two members, so it must end in a comma unless empty. The Windows entry
  // has a number as its url: reading succeeds only if that entry is left alone.
  return std::string(
             R"({"version":"0.8.1","notes":"Faster start","pub_date":"2026-12-15T10:00:00Z",)") +
         std::string(extra) + R"("platforms":{"windows-x86_64":{"url":7},"linux-x86_64":{"url":)" +
         json::serialize(boost::json::string(url)) + R"(,"signature":)" +
         json::serialize(boost::json::string(signature_text())) + "}}}";
}

// The cases cover the forms a reference can take. An absolute address stands as it is, a bare name
// joins the document's directory, and ".." climbs from /updates/v2/launcher/ to /updates/v2/. A
// leading "/" replaces the whole path, a leading "//" also the host, and a query is kept.
TEST(UpdateDocumentTest, ReadsTheLinuxEntryAndResolvesItsAddress) {
  const struct {
    const char* url;
    const char* resolved;
  } kCases[] = {
      {"https://cdn.test/launcher/orvandale-launcher-0.8.1",
       "https://cdn.test/launcher/orvandale-launcher-0.8.1"},
      {"http://127.0.0.1:8092/x", "http://127.0.0.1:8092/x"},
      {"orvandale-launcher", "https://orvandale.test/updates/v2/launcher/orvandale-launcher"},
      {"0.8.1/orvandale-launcher",
       "https://orvandale.test/updates/v2/launcher/0.8.1/orvandale-launcher"},
      {"../files/orvandale-launcher", "https://orvandale.test/updates/v2/files/orvandale-launcher"},
      {"/dl/orvandale-launcher", "https://orvandale.test/dl/orvandale-launcher"},
      {"//mirror.test/orvandale-launcher", "https://mirror.test/orvandale-launcher"},
      {"orvandale-launcher?sig=1",
       "https://orvandale.test/updates/v2/launcher/orvandale-launcher?sig=1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    const auto release = parse_update_document(document(c.url), kDocumentUrl);
    // Stops the test here on failure, since the lines below dereference the result. The streamed
    // text is evaluated only when the assertion fails, so error() is not called on a success.
    ASSERT_TRUE(release) << display(release.error());
    EXPECT_EQ(release->url, c.resolved);
    EXPECT_EQ(release->version, "0.8.1");
    EXPECT_EQ(release->parsed_version, (Version{0, 8, 1}));
    EXPECT_EQ(release->notes, "Faster start");
    EXPECT_EQ(release->pub_date, "2026-12-15T10:00:00Z");
    EXPECT_EQ(release->signature, signature_text());
  }
}

TEST(UpdateDocumentTest, RefusesWhatItCannotUse) {
  const std::string sig = json::serialize(boost::json::string(signature_text()));
  // Wraps an entry in an otherwise valid document, so that the checks on version and platforms
  // pass and the entry itself is what gets refused.
  const auto platforms = [&](std::string_view entry) {
    return std::string(R"({"version":"1.0.0","platforms":{"linux-x86_64":)") + std::string(entry) +
           "}}";
  };
  // Each body must get past the checks that come before the one it aims at. The entry without a
  // signature has a usable url, because the url is resolved first. The pre-release case adds a
  // second version member after the valid 0.8.1 and counts on the later one being used. The
  // padding alone is as long as the limit, so the text around it takes the document over.
  const struct {
    const char* name;
    std::string body;
    // A part of the display text that tells which check refused the body.
    std::string_view message_part;
  } kCases[] = {
      {"not JSON", "{", "not JSON"},
      {"trailing garbage", document("a") + "x", "not JSON"},
      {"an array", "[]", "not a JSON object"},
      {"no version", R"({"platforms":{}})", "version is missing"},
      {"version a number", R"({"version":1,"platforms":{}})", "version is not a string"},
      {"pre-release", document("a", R"("version":"0.8.1-beta.1",)"), "MAJOR.MINOR.PATCH"},
      {"leading v", R"({"version":"v0.8.1","platforms":{}})", "MAJOR.MINOR.PATCH"},
      {"two parts", R"({"version":"0.8","platforms":{}})", "MAJOR.MINOR.PATCH"},
      {"white space", R"({"version":" 0.8.1","platforms":{}})", "MAJOR.MINOR.PATCH"},
      {"notes not text", R"({"version":"0.8.1","notes":[],"platforms":{}})",
       "notes is not a string"},
      {"pub_date null", R"({"version":"0.8.1","pub_date":null,"platforms":{}})",
       "pub_date is not a string"},
      {"no platforms", R"({"version":"0.8.1"})", "platforms is missing"},
      {"platforms a list", R"({"version":"0.8.1","platforms":[]})", "platforms is not an object"},
      {"no linux entry", R"({"version":"0.8.1","platforms":{"windows-x86_64":{}}})",
       "no entry for linux-x86_64"},
      {"entry not an object", platforms("\"x\""), "is not an object"},
      {"no url", platforms("{\"signature\":" + sig + "}"), "url is missing"},
      {"no signature", platforms(R"({"url":"a"})"), "signature is missing"},
      {"file url", document("file:///usr/bin/sh"), "http or https"},
      {"ftp url", document("ftp://host.test/a"), "http or https"},
      {"space in url", document("orvandale launcher"), "printable ASCII"},
      {"empty url", document(""), "printable ASCII"},
      {"broken signature", platforms(R"({"url":"a","signature":"untrusted comment: x\n"})"),
       "signature: minisign signature"},
      {"over 1 MiB",
       document("a", R"("padding":")" + std::string(kUpdateDocumentLimit, 'x') + "\","),
       "over 1 MiB"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto release = parse_update_document(c.body, kDocumentUrl);
    ASSERT_FALSE(release);
    // The kind is Invalid even for the broken signature, whose minisign error is rewrapped as a
    // document error.
    EXPECT_TRUE(std::holds_alternative<trust_error::Invalid>(release.error()));
    EXPECT_NE(display(release.error()).find(c.message_part), std::string::npos)
        << display(release.error());
    EXPECT_TRUE(display(release.error()).starts_with("launcher update document: "));
  }
}

// Both members are absent here, unlike the null pub_date above, which is refused. Their fields
// keep the empty strings they start with.
TEST(UpdateDocumentTest, NotesAndDateMayBeLeftOut) {
  const std::string body =
      R"({"version":"1.2.3","platforms":{"linux-x86_64":{"url":"a","signature":)" +
      json::serialize(boost::json::string(signature_text())) + "}}}";
  const auto release = parse_update_document(body, kDocumentUrl);
  ASSERT_TRUE(release) << display(release.error());
  EXPECT_EQ(release->notes, "");
  EXPECT_EQ(release->pub_date, "");
}

TEST(UpdateDocumentTest, VersionsCompareAsNumbers) {
  const struct {
    Version offered;
    const char* running;
    bool newer;
  } kCases[] = {
      {{0, 7, 1}, "0.7.0", true},   {{0, 7, 0}, "0.7.0", false},   {{0, 6, 9}, "0.7.0", false},
      {{0, 10, 0}, "0.9.0", true},  {{0, 7, 10}, "0.7.9", true},   {{1, 0, 0}, "0.99.99", true},
      {{0, 0, 1}, "garbage", true}, {{0, 0, 0}, "garbage", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.running);
    EXPECT_EQ(is_newer_launcher(c.offered, c.running), c.newer);
  }
}

// check_signed_launcher compares versions as text, which works only while a version has a single
// spelling. The cases put a leading zero in each of the three parts, and "07.0.0" before a digit
// other than zero.
TEST(UpdateDocumentTest, VersionsWithLeadingZerosAreRefused) {
  for (const char* version : {"00.7.1", "0.07.1", "0.7.01", "07.0.0"}) {
    SCOPED_TRACE(version);
    const auto release = parse_update_document(
        document("a", R"("version":")" + std::string(version) + "\","), kDocumentUrl);
    ASSERT_FALSE(release);
    EXPECT_NE(display(release.error()).find("MAJOR.MINOR.PATCH"), std::string::npos);
  }
}

// The document names a version no signature covers; the trusted comment's does. Only a
// launcher signed as the offered version for this platform may be installed.
TEST(SignedLauncherTest, TheSignatureMustNameTheOfferedVersionAndThisPlatform) {
  const auto release = parse_update_document(document("a"), kDocumentUrl);  // offers 0.8.1
  ASSERT_TRUE(release) << display(release.error());
  // In the cases with a repeated field the first value is the right one, so a reader that took the
  // first and ignored the second would wrongly accept them. The space after the colon is refused
  // because values are not trimmed: the version read is " 0.8.1".
  const struct {
    const char* name;
    std::string comment;
    const char* error;  // empty: accepted
  } kCases[] = {
      {"as published", launcher_trusted_comment(7, "orvandale-launcher", {"0.8.1", "linux-x86_64"}),
       ""},
      {"fields in another order", "version:0.8.1\thashed\tplatform:linux-x86_64\ttimestamp:7", ""},
      {"an older launcher offered as newer",
       launcher_trusted_comment(7, "orvandale-launcher", {"0.6.9", "linux-x86_64"}),
       "signed for a version other than the one offered"},
      {"a newer one than offered",
       launcher_trusted_comment(7, "orvandale-launcher", {"0.8.2", "linux-x86_64"}),
       "signed for a version other than the one offered"},
      {"another platform",
       launcher_trusted_comment(7, "orvandale-launcher", {"0.8.1", "windows-x86_64"}),
       "signed for another platform"},
      {"minisign's own comment only", "timestamp:7\tfile:orvandale-launcher\thashed",
       "the signature names no version"},
      {"no platform", "timestamp:7\tversion:0.8.1", "the signature names no platform"},
      {"empty platform", "version:0.8.1\tplatform:", "the signature names no platform"},
      {"two versions", "version:0.8.1\tplatform:linux-x86_64\tversion:0.6.9",
       "the signature names its version twice"},
      {"two platforms", "version:0.8.1\tplatform:linux-x86_64\tplatform:windows-x86_64",
       "the signature names its platform twice"},
      {"leading zero", "version:0.08.1\tplatform:linux-x86_64",
       "the signed version is not MAJOR.MINOR.PATCH"},
      {"suffix", "version:0.8.1-rc1\tplatform:linux-x86_64",
       "the signed version is not MAJOR.MINOR.PATCH"},
      {"a space after the colon", "version: 0.8.1\tplatform:linux-x86_64",
       "the signed version is not MAJOR.MINOR.PATCH"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The platform argument is left at its default, linux-x86_64, which is what the accepted
    // comments name.
    const auto checked = check_signed_launcher(*release, c.comment);
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(checked) << display(checked.error());
    } else {
      ASSERT_FALSE(checked);
      // Compares the whole error, so both the kind and the exact wording are fixed, unlike the
      // partial match used for document errors.
      EXPECT_EQ(checked.error(), TrustError(trust_error::Signature{c.error}));
    }
  }
}

// The exact text is pinned because the fields are split at their tabs and colons when read back.
TEST(SignedLauncherTest, ThePublishersCommentKeepsMinisignsFieldsFirst) {
  const std::string comment =
      launcher_trusted_comment(1797292800, "orvandale-launcher", {"0.7.1", "linux-x86_64"});
  EXPECT_EQ(comment,
            "timestamp:1797292800\tfile:orvandale-launcher\thashed\tversion:0.7.1\t"
            "platform:linux-x86_64");
  // Comparing the result directly with a SignedLauncher also fails if reading returned an error,
  // so no separate check is needed.
  EXPECT_EQ(read_signed_launcher(comment), (SignedLauncher{"0.7.1", "linux-x86_64"}));
}

}  // namespace
}  // namespace orv
