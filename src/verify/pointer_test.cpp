/*
 * Checks the pointer verification from outside by comparing results with exact error texts. The
 * fixture signs a body with a test key and passes it to verify_pointer, so tests that use its
 * helpers get past the signature and reach the JSON and field rules, while the signature tests
 * call verify_pointer directly with keys and signature texts of their own. Where several rules are
 * broken at once, the expected text also fixes which one is reported first. The tests after the
 * fixture's exercise the helper functions on their own: error texts, timestamps, versions, mirror
 * URLs, release names and the merging of mirror lists.
 */
#include "verify/pointer.hpp"

#include <gtest/gtest.h>

#include "verify/base64.hpp"
#include "verify/pointer_internal.hpp"
#include "verify/testing/test_signing.hpp"

namespace orv {
namespace {

using testing::kTestNow;
using testing::PointerFields;

// The tests vary one input at a time against a pointer that otherwise verifies for channel alpha
// at kTestNow, so an error can be put down to the changed part.
class PointerTest : public ::testing::Test {
 protected:
  testing::KeyPair first_ = testing::dev_key_pair("release-1");
  testing::KeyPair second_ = testing::dev_key_pair("release-2-next");
  // Members are initialised in declaration order, so both key pairs must stay declared above this
  // list, which is built from them.
  std::vector<EmbeddedKey> keys_ = {first_.embedded(), second_.embedded()};

  // Signs exactly the bytes it passes on, so even a malformed body carries a good signature and
  // the content steps decide the result. With last_seq at 0 the replay rule accepts any seq from 1
  // upwards.
  std::expected<VerifiedPointer, TrustError> verify(const std::string& body,
                                                    std::uint64_t now = kTestNow,
                                                    std::uint64_t last_seq = 0) {
    // The newline stands outside the signed bytes. It is added to the signature text, so calls
    // through this helper also depend on that text being trimmed.
    return verify_pointer(body, testing::sign_base64(first_, body) + "\n", keys_, "alpha", now,
                          last_seq);
  }
  // The members of PointerFields hold raw JSON text, quotes included. That lets a test write 5 or
  // null where a string belongs, and it is why string values below appear as "\"alpha\"".
  std::expected<VerifiedPointer, TrustError> verify(const PointerFields& fields,
                                                    std::uint64_t now = kTestNow,
                                                    std::uint64_t last_seq = 0) {
    return verify(fields.json(), now, last_seq);
  }
  // Folds success and failure into one string, so a single comparison covers both and a mismatch
  // prints the actual error text.
  static std::string error_of(const std::expected<VerifiedPointer, TrustError>& result) {
    return result ? std::string("verified") : display(result.error());
  }
};

TEST_F(PointerTest, AValidPointerVerifiesWithTheFirstKey) {
  const auto result = verify(PointerFields{});
  // The streamed part is evaluated only when the assertion fails, so error() is not called on a
  // result that holds a value. A failed ASSERT also leaves the test before result-> is used.
  ASSERT_TRUE(result) << display(result.error());
  EXPECT_EQ(result->key_id, "release-1");
  EXPECT_EQ(result->pointer.schema, 1);
  EXPECT_EQ(result->pointer.channel, "alpha");
  EXPECT_EQ(result->pointer.seq, 7u);
  EXPECT_EQ(result->pointer.release, "0.7.0-1234");
  EXPECT_EQ(result->pointer.mirrors, std::vector<std::string>{"https://cdn.example/"});
}

// The reported id must belong to the key that verified, not to the head of the list. The signature
// text has no trailing newline here, so one is not required.
TEST_F(PointerTest, TheSecondKeyReportsItsId) {
  const std::string body = PointerFields{}.json();
  const auto result =
      verify_pointer(body, testing::sign_base64(second_, body), keys_, "alpha", kTestNow, 0);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->key_id, "release-2-next");
}

// The signature is well formed and made over the same body; the signing key is merely absent from
// the list. This separates "does not verify" from the decoding errors tested further down.
TEST_F(PointerTest, AnotherKeysSignatureFails) {
  const std::string body = PointerFields{}.json();
  const auto other = testing::make_key_pair("other");
  const auto result =
      verify_pointer(body, testing::sign_base64(other, body), keys_, "alpha", kTestNow, 0);
  EXPECT_EQ(error_of(result), "signature: pointer signature does not verify with any embedded key");
  // Callers can branch on the kind of error, so the alternative is checked as well as its text.
  EXPECT_TRUE(std::holds_alternative<trust_error::Signature>(result.error()));
}

// With no key to try, the result must be a failure. A loop over the keys that started out from
// success would pass here by mistake.
TEST_F(PointerTest, AnEmptyKeyListVerifiesNothing) {
  const std::string body = PointerFields{}.json();
  EXPECT_EQ(
      error_of(verify_pointer(body, testing::sign_base64(first_, body), {}, "alpha", kTestNow, 0)),
      "signature: pointer signature does not verify with any embedded key");
}

TEST_F(PointerTest, AKeyThatIsNotAPointIsSkipped) {
  const std::string body = PointerFields{}.json();
  EmbeddedKey not_a_point{"bad", {}};
  not_a_point.public_key[0] = 2;  // y = 2 has no x on the curve
  // The unusable key comes first, so the test passes only if verification goes on to the next key
  // instead of stopping with an error.
  std::vector<EmbeddedKey> keys = {not_a_point, second_.embedded()};
  const auto result =
      verify_pointer(body, testing::sign_base64(second_, body), keys, "alpha", kTestNow, 0);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->key_id, "release-2-next");
}

TEST_F(PointerTest, ASmallOrderKeyCannotBeUsedForAForgery) {
  // Key = identity, R = identity, S = 0 satisfies the cofactorless equation for every message.
  const std::string body = PointerFields{}.json();
  EmbeddedKey identity{"release-1", {}};
  // A public key is encoded as y in little-endian order, so a first byte of 1 followed by zeros
  // means y = 1, the identity point. The same pattern in the first half of the signature gives R,
  // and the zero second half gives S.
  identity.public_key[0] = 1;
  std::string forged(64, '\0');
  forged[0] = 1;
  const std::vector<EmbeddedKey> keys = {identity};
  // The equation alone would hold for these values, so the expected failure depends on the
  // verification refusing such a key or R before relying on the equation.
  EXPECT_EQ(error_of(verify_pointer(body, encode_base64(forged), keys, "alpha", kTestNow, 0)),
            "signature: pointer signature does not verify with any embedded key");
}

// Trimming works on Unicode characters, not single bytes: U+00A0, U+0085 and U+3000 each take more
// than one byte in UTF-8. It applies to the ends only; white space inside the text is an error, as
// the next test shows.
TEST_F(PointerTest, SignatureTextIsTrimmedOfUnicodeWhiteSpace) {
  const std::string body = PointerFields{}.json();
  const std::string sig = testing::sign_base64(first_, body);
  for (const std::string& text :
       {sig + "\n", "  " + sig + " \r\n", "\u00a0" + sig + "\u3000", "\t" + sig + "\u0085"}) {
    EXPECT_TRUE(verify_pointer(body, text, keys_, "alpha", kTestNow, 0)) << text;
  }
}

TEST_F(PointerTest, NonCanonicalSignatureTextIsNotBase64) {
  const std::string body = PointerFields{}.json();
  const std::string sig = testing::sign_base64(first_, body);
  // 64 bytes make 21 full groups of three (84 symbols) and one byte left over (two symbols and
  // "=="), 88 characters in all. The cut positions below rely on this: 86 is where the padding
  // starts.
  ASSERT_EQ(sig.size(), 88u);
  std::string url_safe = sig;
  for (char& c : url_safe) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  std::vector<std::string> bad = {
      sig.substr(0, 40) + "\n" + sig.substr(40),  // a line break inside
      sig.substr(0, 86),                          // no padding
      sig.substr(0, 40) + " " + sig.substr(40),
      sig + "=",
      sig.substr(0, 86) + "=A",
  };
  // A signature may happen to contain neither '+' nor '/'. The replaced text then equals the valid
  // one and would verify, so it is left out.
  if (url_safe != sig) bad.push_back(url_safe);
  for (std::size_t i = 0; i < bad.size(); ++i) {
    EXPECT_EQ(error_of(verify_pointer(body, bad[i], keys_, "alpha", kTestNow, 0)),
              "signature: signature is not base64")
        << bad[i];
  }
  // A URL-safe alphabet always fails, whichever symbols the signature happens to use.
  EXPECT_EQ(
      error_of(verify_pointer(body, std::string(86, '-') + "==", keys_, "alpha", kTestNow, 0)),
      "signature: signature is not base64");
  EXPECT_EQ(
      error_of(verify_pointer(body, std::string(86, '_') + "==", keys_, "alpha", kTestNow, 0)),
      "signature: signature is not base64");
}

TEST_F(PointerTest, NonZeroSpareBitsAreNotBase64) {
  const std::string body = PointerFields{}.json();
  std::string sig = testing::sign_base64(first_, body);
  // 64 bytes end in a symbol carrying 4 data bits and 2 spare bits: flip the lowest spare bit.
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Index 85 is the last symbol before the padding. Changing its lowest bit turns Q (16) into R
  // (17), for example. A lenient decoder would return the same 64 bytes for both, so accepting it
  // would give one signature several spellings.
  const std::size_t index = kAlphabet.find(sig[85]);
  sig[85] = kAlphabet[index ^ 1];
  EXPECT_EQ(error_of(verify_pointer(body, sig, keys_, "alpha", kTestNow, 0)),
            "signature: signature is not base64");
}

TEST_F(PointerTest, HighBytesThatLibsodiumMisreadsAreNotBase64) {
  const std::string body = PointerFields{}.json();
  std::string sig = testing::sign_base64(first_, body);
  for (const int high : {0x80, 0xC3, 0xFF}) {
    std::string text = sig;
    // Replacing one character keeps the length at 88 and the padding intact, which leaves the high
    // byte as the sole reason for the failure.
    text[10] = static_cast<char>(high);
    EXPECT_EQ(error_of(verify_pointer(body, text, keys_, "alpha", kTestNow, 0)),
              "signature: signature is not base64");
  }
  // The replacement character the caller puts in for invalid UTF-8 is not base64 either.
  EXPECT_EQ(
      error_of(verify_pointer(body, sig.substr(0, 84) + "\uFFFD==", keys_, "alpha", kTestNow, 0)),
      "signature: signature is not base64");
}

// These texts are valid base64, so decoding succeeds and the length check on the decoded bytes has
// to catch them.
TEST_F(PointerTest, WrongLengthsAreNot64Bytes) {
  const std::string body = PointerFields{}.json();
  EXPECT_EQ(error_of(verify_pointer(body, encode_base64(std::string(63, 'x')), keys_, "alpha",
                                    kTestNow, 0)),
            "signature: signature is not 64 bytes");
  // 65 bytes also encode to 88 characters, with one "=" instead of two, so the length of the text
  // cannot stand in for the length of the decoded signature.
  EXPECT_EQ(error_of(verify_pointer(body, encode_base64(std::string(65, 'x')), keys_, "alpha",
                                    kTestNow, 0)),
            "signature: signature is not 64 bytes");
  // Empty text decodes to zero bytes without an error, hence the length message and not the base64
  // one.
  EXPECT_EQ(error_of(verify_pointer(body, "", keys_, "alpha", kTestNow, 0)),
            "signature: signature is not 64 bytes");
}

TEST_F(PointerTest, OneChangedByteFailsAndReorderedKeysSignedAnewVerify) {
  const std::string body = PointerFields{}.json();
  const std::string sig = testing::sign_base64(first_, body);
  // A trailing space leaves the JSON valid and its values unchanged. The failure shows that the
  // signature covers the raw bytes, so a body must not be parsed and rewritten before it is
  // verified.
  std::string changed = body + " ";
  EXPECT_EQ(error_of(verify_pointer(changed, sig, keys_, "alpha", kTestNow, 0)),
            "signature: pointer signature does not verify with any embedded key");
  const std::string reordered =
      R"({"mirrors":["https://cdn.example/"],"expires":"2026-12-31T00:00:00Z","issued":"2026-12-01T00:00:00Z","min_launcher":"0.7.0","manifest_sha256":")" +
      std::string(64, 'a') + R"(","release":"0.7.0-1234","seq":7,"channel":"alpha","schema":1})";
  EXPECT_TRUE(verify(reordered));
}

// Nothing in the body may influence the result until a signature has verified. The bodies cover
// broken JSON, a wrong top-level type, an unknown schema and an expired pointer, and the error
// stays the signature's each time.
TEST_F(PointerTest, ASignatureFailureWinsOverEveryContentProblem) {
  for (const std::string& body :
       {std::string("not json"), std::string("[]"), std::string(R"({"schema":2})"),
        PointerFields{.expires = "\"2020-01-01T00:00:00Z\""}.json()}) {
    EXPECT_EQ(error_of(verify_pointer(body, testing::sign_base64(testing::make_key_pair("x"), body),
                                      keys_, "alpha", kTestNow, 0)),
              "signature: pointer signature does not verify with any embedded key");
    EXPECT_EQ(error_of(verify_pointer(body, "@@", keys_, "alpha", kTestNow, 0)),
              "signature: signature is not base64");
  }
}

TEST_F(PointerTest, JsonAndFieldTypes) {
  EXPECT_EQ(error_of(verify("{")), "pointer is not JSON");
  EXPECT_EQ(error_of(verify(PointerFields{}.json() + "x")), "pointer is not JSON");
  EXPECT_EQ(error_of(verify("\xff")), "pointer is not JSON");
  // The brackets balance, so the syntax is correct; it is the nesting depth of 200 that gets
  // refused.
  EXPECT_EQ(error_of(verify(std::string(200, '[') + std::string(200, ']'))), "pointer is not JSON");
  EXPECT_EQ(error_of(verify(PointerFields{}.json() + " \n\t")), "verified");
  // An array is valid JSON, so the error comes from the field lookup, which reports schema because
  // it is looked up first.
  EXPECT_EQ(error_of(verify("[]")), "pointer field schema missing or of the wrong type");
  EXPECT_EQ(error_of(verify(PointerFields{.mirrors = ""})),
            "pointer field mirrors missing or of the wrong type");
  EXPECT_EQ(error_of(verify(PointerFields{.schema = "\"1\""})),
            "pointer field schema missing or of the wrong type");
  // An integer field needs an integer literal: 1.0, and 1e3 for seq below, are refused although
  // their values are whole numbers.
  EXPECT_EQ(error_of(verify(PointerFields{.schema = "1.0"})),
            "pointer field schema missing or of the wrong type");
  EXPECT_EQ(error_of(verify(PointerFields{.channel = "5"})),
            "pointer field channel missing or of the wrong type");
  // This is 2^63, one above the signed 64-bit maximum. Although Pointer::seq is unsigned, the
  // accepted range ends at 9223372036854775807, which the last line of this test verifies.
  EXPECT_EQ(error_of(verify(PointerFields{.seq = "9223372036854775808"})),
            "pointer field seq missing or of the wrong type");
  EXPECT_EQ(error_of(verify(PointerFields{.seq = "1e3"})),
            "pointer field seq missing or of the wrong type");
  // Both release and issued are bad here; the one that comes first in declaration order is
  // reported.
  EXPECT_EQ(error_of(verify(PointerFields{.release = "", .issued = "1"})),
            "pointer field release missing or of the wrong type");
  EXPECT_EQ(error_of(verify(PointerFields{.issued = "null"})),
            "pointer field issued missing or of the wrong type");
  EXPECT_EQ(error_of(verify(PointerFields{.mirrors = "{}"})),
            "pointer field mirrors missing or of the wrong type");
  EXPECT_EQ(error_of(verify(PointerFields{.seq = "9223372036854775807"})), "verified");
}

TEST_F(PointerTest, DuplicateKeysTakeTheLastOccurrence) {
  // substr(1) drops the opening brace so that a second schema can be put in front. Had the first
  // occurrence counted, the result would be "pointer schema 2 unknown".
  const std::string body = R"({"schema":2,)" + PointerFields{}.json().substr(1);
  EXPECT_EQ(error_of(verify(body)), "verified");
}

TEST_F(PointerTest, SequenceNumbers) {
  EXPECT_EQ(error_of(verify(PointerFields{.seq = "0"})), "seq < 1");
  // The lower bound has to be tested while the number is still signed; converted to unsigned
  // first, -3 would become a huge sequence number and pass.
  EXPECT_EQ(error_of(verify(PointerFields{.seq = "-3"})), "seq < 1");
  // Equality is accepted, so a pointer that has been seen before can be verified again. Only a
  // lower number counts as a replay.
  EXPECT_EQ(error_of(verify(PointerFields{.seq = "7"}, kTestNow, 7)), "verified");
  const auto replayed = verify(PointerFields{.seq = "6"}, kTestNow, 7);
  ASSERT_FALSE(replayed);
  EXPECT_EQ(replayed.error(), TrustError(trust_error::Replayed{7, 6}));
  EXPECT_EQ(display(replayed.error()), "seq 6 is lower than the last seen 7 (replayed pointer)");
  EXPECT_EQ(diagnostic(replayed.error()), "Replayed { seen: 7, got: 6 }");
}

// The array itself passes the field type check and the failure comes from reading its elements, so
// the message has another form. Only its prefix is fixed here.
TEST_F(PointerTest, MirrorElementsMustBeStrings) {
  const auto result = verify(PointerFields{.mirrors = R"(["https://a/",5])"});
  ASSERT_FALSE(result);
  EXPECT_TRUE(display(result.error()).starts_with("pointer: ")) << display(result.error());
}

// Starts with every field broken and repairs them one by one, so each message shows which check
// comes next. Moving a check in the verification breaks this test even if the set of accepted
// pointers stays the same.
TEST_F(PointerTest, StepOrderAfterTheFields) {
  // schema, then channel, then replay, then timestamps ... each hides the later ones.
  const PointerFields all_bad{.schema = "2",
                              .channel = "\"beta\"",
                              .seq = "3",
                              .release = "\"x\"",
                              .manifest_sha256 = "\"A\"",
                              .min_launcher = "\"1\"",
                              .issued = "\"bad\"",
                              .expires = "\"bad\"",
                              .mirrors = "[]"};
  EXPECT_EQ(error_of(verify(all_bad, kTestNow, 5)), "pointer schema 2 unknown");
  PointerFields f = all_bad;
  f.schema = "1";
  EXPECT_EQ(error_of(verify(f, kTestNow, 5)), "pointer is for channel beta, not alpha");
  f.channel = "\"alpha\"";
  EXPECT_EQ(error_of(verify(f, kTestNow, 5)),
            "seq 3 is lower than the last seen 5 (replayed pointer)");
  // Equal to the last seen 5, which is enough to pass the replay check and reach the timestamps.
  f.seq = "5";
  EXPECT_EQ(error_of(verify(f, kTestNow, 5)), "bad timestamp bad");
  f.issued = "\"2026-12-01T00:00:00Z\"";
  // Both timestamps hold the same bad text. With issued repaired, this second identical message
  // can only come from expires.
  EXPECT_EQ(error_of(verify(f, kTestNow, 5)), "bad timestamp bad");
  f.expires = "\"2020-01-01T00:00:00Z\"";  // expired, but other problems come first
  EXPECT_EQ(error_of(verify(f, kTestNow, 5)), "manifest_sha256 malformed");
  f.manifest_sha256 = "\"" + std::string(64, 'f') + "\"";
  EXPECT_EQ(error_of(verify(f, kTestNow, 5)), "min_launcher malformed");
  f.min_launcher = "\"0.7.0\"";
  // An empty mirror list is refused with the same message as a malformed URL, so a verified
  // pointer has at least one mirror.
  EXPECT_EQ(error_of(verify(f, kTestNow, 5)), "mirrors must be http(s) URLs ending in '/'");
  f.mirrors = R"(["http://a/"])";
  // The release name is checked after the mirrors, although the field is declared well before
  // them.
  EXPECT_EQ(error_of(verify(f, kTestNow, 5)), "release name malformed");
  f.release = "\"1-1\"";
  // Expiry is reported last, so Expired tells the caller that the pointer was otherwise valid. The
  // error carries the timestamp text as it stood in the pointer.
  const auto expired = verify(f, kTestNow, 5);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error(), TrustError(trust_error::Expired{"2020-01-01T00:00:00Z"}));
  EXPECT_EQ(display(expired.error()), "pointer expired at 2020-01-01T00:00:00Z");
  EXPECT_EQ(diagnostic(expired.error()), "Expired(\"2020-01-01T00:00:00Z\")");
}

// The two cases fail for different reasons: the first has the right length of 64 but one uppercase
// digit, the second is all lowercase but 65 long.
TEST_F(PointerTest, UppercaseManifestHashIsMalformed) {
  EXPECT_EQ(error_of(verify(PointerFields{.manifest_sha256 = "\"" + std::string(63, 'a') + "A\""})),
            "manifest_sha256 malformed");
  EXPECT_EQ(error_of(verify(PointerFields{.manifest_sha256 = "\"" + std::string(65, 'a') + "\""})),
            "manifest_sha256 malformed");
}

TEST_F(PointerTest, IssuedClockToleranceAndLifetime) {
  const std::uint64_t issued = 1796083200;  // 2026-12-01T00:00:00Z
  // The tolerance is inclusive: a clock exactly 600 seconds behind issued still passes, and 601
  // seconds does not.
  EXPECT_EQ(error_of(verify(PointerFields{}, issued - 600)), "verified");
  EXPECT_EQ(error_of(verify(PointerFields{}, issued - 601)), "pointer issued in the future");
  // 5,184,000 s after 2026-12-01 is 2027-01-30T00:00:00Z.
  EXPECT_EQ(error_of(verify(PointerFields{.expires = "\"2027-01-30T00:00:00Z\""})), "verified");
  // The lifetime runs from issued to expires, independent of the current time. 60 days are exactly
  // 5,184,000 seconds and allowed; this is one second more.
  EXPECT_EQ(error_of(verify(PointerFields{.expires = "\"2027-01-30T00:00:01Z\""})),
            "pointer lifetime above the maximum");
  // expires before issued is allowed by the lifetime rule (and is then simply expired).
  EXPECT_EQ(error_of(verify(PointerFields{.expires = "\"2026-11-30T00:00:00Z\""})),
            "pointer expired at 2026-11-30T00:00:00Z");
}

TEST_F(PointerTest, ExpiryHasNoTolerance) {
  const std::uint64_t expires = 1798675200;  // 2026-12-31T00:00:00Z
  // The pointer is already expired at the very second in expires, so its last valid second is
  // 1798675199. The tolerance for issued does not carry over.
  EXPECT_EQ(error_of(verify(PointerFields{}, expires)), "pointer expired at 2026-12-31T00:00:00Z");
  EXPECT_EQ(error_of(verify(PointerFields{}, expires - 1)), "verified");
}

TEST_F(PointerTest, TheSeamRunsTheContentSteps) {
  const auto result =
      pointer_internal::check_signed_content(PointerFields{}.json(), "k", "alpha", kTestNow, 0);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->key_id, "k");
}

TEST_F(PointerTest, ToJsonWritesTheNineFieldsAndKeyId) {
  const auto result = verify(PointerFields{});
  ASSERT_TRUE(result);
  // Comparing the whole text fixes the field order, the absence of white space and that schema and
  // seq are written as numbers.
  EXPECT_EQ(
      to_json(*result),
      R"({"schema":1,"channel":"alpha","seq":7,"release":"0.7.0-1234","manifest_sha256":")" +
          std::string(64, 'a') +
          R"(","min_launcher":"0.7.0","issued":"2026-12-01T00:00:00Z","expires":"2026-12-31T00:00:00Z","mirrors":["https://cdn.example/"],"key_id":"release-1"})");
}

// display gives the message as it is, with a prefix for Signature but none for Invalid. diagnostic
// names the alternative and escapes quotes, backslashes and line breaks, so its output stays on
// one line.
TEST(TrustErrorTest, DisplayAndDiagnosticForms) {
  EXPECT_EQ(display(TrustError(trust_error::Signature{"x"})), "signature: x");
  EXPECT_EQ(diagnostic(TrustError(trust_error::Signature{"x"})), "Signature(\"x\")");
  EXPECT_EQ(display(TrustError(trust_error::Invalid{"a \"b\"\\"})), "a \"b\"\\");
  EXPECT_EQ(diagnostic(TrustError(trust_error::Invalid{"a \"b\"\\\n"})),
            "Invalid(\"a \\\"b\\\"\\\\\\n\")");
}

// ---- Timestamps ----

std::int64_t ts(std::string_view text) {
  const auto v = parse_timestamp(text);
  EXPECT_TRUE(v) << text;
  // -1 is also the correct result for 1969-12-31T23:59:59Z, so the fallback alone would not reveal
  // a failure; the expectation above does.
  return v.value_or(-1);
}

TEST(TimestampTest, KnownValues) {
  EXPECT_EQ(ts("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(ts("2026-12-15T00:00:00Z"), 1797292800);
  EXPECT_EQ(ts("2000-02-29T12:34:56Z"), 951827696);
  // Times before 1970 count down from zero, so the result must be signed and the day arithmetic
  // must hold for negative values.
  EXPECT_EQ(ts("1969-12-31T23:59:59Z"), -1);
  EXPECT_EQ(ts("0000-01-01T00:00:00Z"), -62167219200);
  EXPECT_EQ(ts("9999-12-31T23:59:59Z"), 253402300799);
  // The day after a leap day in a year divisible by 400. A 400-year cycle has 146,097 days, and
  // 11,017 lie between 1970-01-01 and 2000-03-01, which leaves 135,080 days before the epoch.
  EXPECT_EQ(ts("1600-03-01T00:00:00Z"), -11670912000);
}

// A day is checked against 1 to 31, not against the month's length, and the excess runs on:
// February 2023 has 28 days, so the 30th is March 2nd, while in 2024 it is March 1st. Second 60 is
// simply one more second, equal to the next midnight here.
TEST(TimestampTest, SecondSixtyAndDayOverflow) {
  EXPECT_EQ(ts("2026-12-31T23:59:60Z"), ts("2026-12-31T23:59:59Z") + 1);
  EXPECT_EQ(ts("2026-12-31T23:59:60Z"), ts("2027-01-01T00:00:00Z"));
  EXPECT_EQ(ts("2023-02-30T00:00:00Z"), ts("2023-03-02T00:00:00Z"));
  EXPECT_EQ(ts("2024-02-30T00:00:00Z"), ts("2024-03-01T00:00:00Z"));
  EXPECT_EQ(ts("2023-04-31T00:00:00Z"), ts("2023-05-01T00:00:00Z"));
  EXPECT_EQ(ts("2023-12-31T00:00:00Z") + 86400, ts("2024-01-01T00:00:00Z"));
  EXPECT_EQ(ts("2023-02-31T00:00:00Z"), ts("2023-03-03T00:00:00Z"));
}

TEST(TimestampTest, GrammarViolations) {
  // The form is fixed to the character: no offset, fraction, lower-case letter, sign or
  // surrounding space. The last entry begins with a full-width digit, which must not count as an
  // ASCII one.
  for (const char* text : {"2026-12-15 00:00:00Z",   "2026-12-15T00:00:00+00:00",
                           "2026-12-15T00:00:00.5Z", "2026-13-01T00:00:00Z",
                           "2026-00-01T00:00:00Z",   "2026-01-00T00:00:00Z",
                           "2026-01-32T00:00:00Z",   "2026-01-01T24:00:00Z",
                           "2026-01-01T00:60:00Z",   "2026-01-01T00:00:61Z",
                           "2026-01-01t00:00:00Z",   "2026-01-01T00:00:00z",
                           "2026-01-01T00:00:00",    "+026-01-01T00:00:00Z",
                           "2026-1-01T00:00:00Z",    "",
                           " 2026-01-01T00:00:00Z",  "2026-01-01T00:00:00Z ",
                           "2026/01/01T00:00:00Z",   "２026-01-01T00:00:00Z"}) {
    const auto v = parse_timestamp(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error(), TrustError(trust_error::Invalid{std::string("bad timestamp ") + text}));
  }
}

// ---- Versions, mirrors, release names ----

TEST(VersionTest, Grammar) {
  EXPECT_EQ(parse_version("0.7.0"), (Version{0, 7, 0}));
  EXPECT_EQ(parse_version("10.0.100"), (Version{10, 0, 100}));
  // The largest 64-bit value is accepted. One more, the first entry of the list below, has to fail
  // instead of wrapping round to 0.
  EXPECT_EQ(parse_version("18446744073709551615.0.18446744073709551615"),
            (Version{UINT64_MAX, 0, UINT64_MAX}));
  for (const char* text : {"18446744073709551616.0.0", "1.2", "1.2.3.4", "1.a.3", "1..3", ".1.2",
                           "1.2.", "+1.2.3", "-1.2.3", " 1.2.3", "1.2.3 ", "", "1.2.3-rc", "00.7.1",
                           "0.07.1", "0.7.01", "007.0.10", "0.0.00"}) {
    EXPECT_FALSE(parse_version(text)) << text;
  }
}

TEST(VersionTest, LauncherOutdated) {
  EXPECT_TRUE(is_launcher_outdated("0.7.1", "0.7.0"));
  EXPECT_FALSE(is_launcher_outdated("0.7.0", "0.7.0"));
  EXPECT_FALSE(is_launcher_outdated("0.6.99", "0.7.0"));
  // Parts are compared as numbers from the left, so a higher major decides whatever follows.
  EXPECT_TRUE(is_launcher_outdated("1.0.0", "0.99.99"));
  // An unreadable running version counts as 0.0.0: outdated against 0.0.1, but not against 0.0.0
  // in the next line, since equal versions are not outdated.
  EXPECT_TRUE(is_launcher_outdated("0.0.1", "garbage"));
  EXPECT_FALSE(is_launcher_outdated("0.0.0", "garbage"));
  EXPECT_FALSE(is_launcher_outdated("10.0.0", "18446744073709551615.0.0"));
}

TEST(MirrorTest, Rule) {
  EXPECT_TRUE(is_mirror_url("http://a/"));
  EXPECT_TRUE(is_mirror_url("https://a/"));
  EXPECT_TRUE(is_mirror_url("https://cdn.example/path/"));
  // Once the scheme is taken off, just the closing slash remains. It cannot serve as the host too,
  // so something must stand between them.
  EXPECT_FALSE(is_mirror_url("https:///"));
  EXPECT_FALSE(is_mirror_url("http:///"));
  EXPECT_FALSE(is_mirror_url("ftp://a/"));
  EXPECT_FALSE(is_mirror_url("HTTP://a/"));
  EXPECT_FALSE(is_mirror_url("https://a"));
  EXPECT_FALSE(is_mirror_url("https://a b/"));
  // White space is refused in its Unicode forms as well: a no-break space here, a line separator
  // in the next case.
  EXPECT_FALSE(is_mirror_url("https://a\u00a0b/"));
  EXPECT_FALSE(is_mirror_url("https://a\u2028/"));
  EXPECT_FALSE(is_mirror_url(""));
}

TEST(ReleaseNameTest, Grammar) {
  EXPECT_TRUE(is_release_name("0.7.0-1234"));
  EXPECT_TRUE(is_release_name("2026.11.11-3"));
  EXPECT_TRUE(is_release_name("1-1"));
  // The part before the hyphen need not be a proper version: a digit first, then digits and dots
  // in any arrangement. After the single hyphen only digits may follow.
  EXPECT_TRUE(is_release_name("1..-0"));
  // A leading dot would name a hidden folder that the opening of a game folder deletes as a
  // half-built release.
  for (const char* text :
       {"0.7.0", "-1", "0.7.0-", "0.7-0-1", "a.1-2", "1-2a", "1 -2", "", ".-1", "..-0", ".7.0-1"}) {
    EXPECT_FALSE(is_release_name(text)) << text;
  }
}

TEST(ContentMirrorsTest, FirstOccurrenceOnly) {
  const std::vector<std::string> mirrors = {"M1", "M2", "M1"};
  const std::vector<std::string> bases = {"M2", "U1"};
  // The second M1 repeats an entry of its own list and M2 one of the other list; both are dropped,
  // and U1 is added after the pointer's mirrors.
  EXPECT_EQ(content_mirrors(mirrors, bases), (std::vector<std::string>{"M1", "M2", "U1"}));
}

}  // namespace
}  // namespace orv
