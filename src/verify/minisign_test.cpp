/*
 * Tests the minisign code against signatures made in the process by the signing helpers, and then
 * against ones made by the minisign program where it is installed. The text helpers rework a good
 * file by line or by byte, so that a bad case differs from a passing one in a known place. The
 * tables pair each bad text with a part of the expected message, which shows that the intended
 * check refused it and not another one.
 */
#include "verify/minisign.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/testing/files.hpp"
#include "platform/testing/skip.hpp"
#include "platform/testing/system.hpp"
#include "verify/base64.hpp"
#include "verify/testing/test_signing.hpp"
#include "verify/updater_key.hpp"

namespace orv::minisign {
namespace {

using testing::read_text;

namespace fs = std::filesystem;

using testing::make_minisign_key;
using testing::minisign_signature;

// The search goes on after the inserted text. Otherwise replacing "\n" with "\r\n" would find the
// new "\n" again and never end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The line `index` of a text, replaced.
std::string with_line(const std::string& text, std::size_t index, std::string_view line) {
  // getline drops the line breaks and the loop adds one after each line, so the result ends with
  // "\n" even if `text` did not.
  std::istringstream in(text);
  std::string out;
  std::string current;
  for (std::size_t i = 0; std::getline(in, current); ++i) {
    out += i == index ? std::string(line) : current;
    out += "\n";
  }
  return out;
}

std::string line_of(const std::string& text, std::size_t index) {
  std::istringstream in(text);
  std::string current;
  for (std::size_t i = 0; std::getline(in, current); ++i) {
    if (i == index) return current;
  }
  return {};
}

// The signature line's bytes with `edit` applied, encoded again.
template <class Edit>
std::string edit_signature_line(const std::string& text, Edit edit) {
  std::string bytes = *decode_base64_canonical(line_of(text, 1));
  edit(bytes);
  return with_line(text, 1, encode_base64(bytes));
}

// 64 bytes in base64 leave four spare bits in the last symbol; canonical text has them zero.
std::string spare_bits_set(std::string line) {
  // 64 bytes are 21 groups of three and one byte over: 84 symbols, two more at 84 and 85, then
  // "==". Raising the symbol at 85 sets a spare bit and leaves the 64 bytes as they were.
  ++line[85];  // A, Q, g and w are the symbols with those bits zero; the next one sets one
  return line;
}

// The literal is split after \x7f because a hex escape takes in all hex digits that follow, and
// the E of ELF is one.
constexpr std::string_view kFile =
    "the launcher's executable\n\x7f"
    "ELF\x00\x01";

TEST(MinisignTest, BothAlgorithmsVerifyWhateverTheLineEnds) {
  const auto key = make_minisign_key();
  const std::string file(kFile);
  for (const Algorithm algorithm : {Algorithm::kPlain, Algorithm::kPrehashed}) {
    const std::string text =
        minisign_signature(key, file, algorithm, "timestamp:1797292800\tfile:orvandale-launcher");
    // The forms differ only in line ends, which no signature covers, so one signing serves them
    // all.
    const struct {
      const char* name;
      std::string text;
    } kForms[] = {
        {"as written", text},
        {"CRLF", replace_all(text, "\n", "\r\n")},
        // minisign drops every carriage return before a line break, not just one.
        {"CR CR LF", replace_all(text, "\n", "\r\r\n")},
        {"no final line break", text.substr(0, text.size() - 1)},
        {"blank lines after", text + "\n\r\n"},
    };
    for (const auto& form : kForms) {
      SCOPED_TRACE(std::string(form.name) +
                   (algorithm == Algorithm::kPlain ? " plain" : " prehashed"));
      const auto verified = verify(key.public_key(), form.text, file);
      EXPECT_TRUE(verified) << display(verified.error());
      const auto parsed = parse_signature(form.text);
      ASSERT_TRUE(parsed);
      EXPECT_EQ(parsed->algorithm, algorithm);
      EXPECT_EQ(parsed->trusted_comment, "timestamp:1797292800\tfile:orvandale-launcher");
    }
  }
}

TEST(MinisignTest, RefusesEveryTamperedPart) {
  const auto key = make_minisign_key();
  const auto other_key = make_minisign_key();
  // With the id copied, the id comparison passes, so the refusal has to come from the key itself.
  auto same_id_other_key = make_minisign_key();
  same_id_other_key.key_id = key.key_id;
  const std::string file(kFile);
  const std::string good = minisign_signature(key, file, Algorithm::kPrehashed, "timestamp:1");
  const std::string good_plain = minisign_signature(key, file, Algorithm::kPlain, "timestamp:1");

  // Of `kind`, only the variant's alternative is compared; message_part tells apart the steps that
  // share one. In the switched-algorithm cases the key id and the global signature still match, so
  // start() succeeds and the mismatch shows in finish(), which holds the signature against the
  // file instead of its hash, or the other way round. The huge case would parse without the length
  // limit, because blank lines at the end are dropped.
  const struct {
    const char* name;
    std::string signature;
    std::string file;
    TrustError kind;
    std::string_view message_part;
  } kCases[] = {
      {"file changed", good, file + "x", trust_error::Signature{}, "file's signature"},
      {"plain file changed", good_plain, "x" + file, trust_error::Signature{}, "file's signature"},
      {"empty file", good, "", trust_error::Signature{}, "file's signature"},
      {"trusted comment changed", with_line(good, 2, "trusted comment: timestamp:2"), file,
       trust_error::Signature{}, "trusted comment"},
      {"trusted comment gone", with_line(good, 2, "trusted comment: "), file,
       trust_error::Signature{}, "trusted comment"},
      {"another key's id", minisign_signature(other_key, file, Algorithm::kPrehashed, "t"), file,
       trust_error::Signature{}, "made with key"},
      {"another key under the same id",
       minisign_signature(same_id_other_key, file, Algorithm::kPrehashed, "t"), file,
       trust_error::Signature{}, "trusted comment"},
      {"key id edited",
       edit_signature_line(good, [](std::string& b) { b[2] = static_cast<char>(b[2] ^ 1); }), file,
       trust_error::Signature{}, "made with key"},
      // The algorithm is not covered by the signature: switching it must still fail.
      {"prehashed read as plain", edit_signature_line(good, [](std::string& b) { b[1] = 'd'; }),
       file, trust_error::Signature{}, "file's signature"},
      {"plain read as prehashed",
       edit_signature_line(good_plain, [](std::string& b) { b[1] = 'D'; }), file,
       trust_error::Signature{}, "file's signature"},
      {"unknown algorithm", edit_signature_line(good, [](std::string& b) { b[1] = 'X'; }), file,
       trust_error::Invalid{}, "unknown algorithm"},
      {"signature bytes short", edit_signature_line(good, [](std::string& b) { b.pop_back(); }),
       file, trust_error::Invalid{}, "74 bytes"},
      {"global signature short", with_line(good, 3, encode_base64(std::string(63, 'a'))), file,
       trust_error::Invalid{}, "64 bytes"},
      {"global signature not canonical base64",
       with_line(good, 3, spare_bits_set(line_of(good, 3))), file, trust_error::Invalid{},
       "64 bytes"},
      {"no untrusted comment", with_line(good, 0, "comment: x"), file, trust_error::Invalid{},
       "untrusted comment"},
      {"no trusted comment prefix", with_line(good, 2, "timestamp:1"), file, trust_error::Invalid{},
       "trusted comment"},
      {"a line missing", good.substr(good.find('\n') + 1), file, trust_error::Invalid{},
       "four lines"},
      {"a fifth line", good + "extra\n", file, trust_error::Invalid{}, "four lines"},
      {"empty", "", file, trust_error::Invalid{}, "four lines"},
      {"huge", good + std::string(kSignatureTextLimit, '\n'), file, trust_error::Invalid{},
       "too long"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto verified = verify(key.public_key(), c.signature, c.file);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().index(), c.kind.index());
    EXPECT_NE(display(verified.error()).find(c.message_part), std::string::npos)
        << display(verified.error());
  }
}

TEST(MinisignTest, TheFileStreamsThroughInAnyChunks) {
  const auto key = make_minisign_key();
  std::string file;
  // The cast keeps the low byte, and the i / 13 term stops the pattern from repeating every 256
  // bytes: i = 40 gives 280 + 3 = 283, stored as 27.
  for (int i = 0; i < 5000; ++i) file += static_cast<char>(i * 7 + i / 13);
  for (const Algorithm algorithm : {Algorithm::kPlain, Algorithm::kPrehashed}) {
    const std::string text = minisign_signature(key, file, algorithm, "t");
    // 1 and 64 are below BLAKE2b's 128-byte block. Two sizes leave a short last chunk: 5000 bytes
    // are 78 chunks of 64 and 8 over, or one of 4099 and 901 over.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{64}, std::size_t{4099}}) {
      SCOPED_TRACE(chunk);
      auto verifier = Verifier::start(key.public_key(), text);
      ASSERT_TRUE(verifier);
      for (std::size_t at = 0; at < file.size(); at += chunk) {
        ASSERT_TRUE(verifier->update(std::string_view(file).substr(at, chunk)));
      }
      EXPECT_TRUE(verifier->finish());
      // A check is over once finished: nothing more can be fed or finished.
      EXPECT_FALSE(verifier->update("x"));
      EXPECT_FALSE(verifier->finish());
    }
  }
}

TEST(MinisignTest, PublicKeysReadAsFileOrAsTheEmbeddedString) {
  const auto key = make_minisign_key();
  const std::string file = public_key_file(key.public_key());
  // The first line is 19 + 20 + 16 characters and a break, the second 56 symbols for 42 bytes and
  // a break: 56 + 57 = 113 bytes, or 38 groups of up to three, at four symbols a group.
  const std::string encoded = encode_base64(file);
  // A key from our own tool always has a 16-digit id in its comment: 152 characters.
  EXPECT_EQ(encoded.size(), 152u);
  EXPECT_EQ(parse_public_key(file), key.public_key());
  EXPECT_EQ(parse_public_key(replace_all(file, "\n", "\r\n")), key.public_key());
  EXPECT_EQ(parse_encoded_public_key(encoded), key.public_key());

  const auto key_line_bytes = *decode_base64_canonical(line_of(file, 1));
  std::string other_algorithm = key_line_bytes;
  other_algorithm[1] = 'D';
  std::string small_order = key_line_bytes;
  // The tag and the id, bytes 0 to 9, stay as they are, so only the point check can refuse this
  // key. A key holds y in little-endian order, so 1 followed by zeros is y = 1.
  std::fill(small_order.begin() + 10, small_order.end(), '\0');
  small_order[10] = 1;  // the identity point

  const struct {
    const char* name;
    std::string text;
    bool encoded;
    std::string_view message_part;
  } kBad[] = {
      {"one line", line_of(file, 1) + "\n", false, "two lines"},
      {"no comment prefix", with_line(file, 0, "minisign public key"), false, "untrusted comment"},
      {"key line short", with_line(file, 1, encode_base64(key_line_bytes.substr(0, 41))), false,
       "42 bytes"},
      {"algorithm ED", with_line(file, 1, encode_base64(other_algorithm)), false, "not Ed"},
      {"small-order key", with_line(file, 1, encode_base64(small_order)), false, "Ed25519"},
      {"encoded with a line break", encoded.substr(0, 76) + "\n" + encoded.substr(76), true,
       "base64"},
      {"encoded without padding", encode_base64(file.substr(0, 112)) + "AA", true, "base64"},
      {"the key line alone, encoded", encode_base64(line_of(file, 1)), true, "two lines"},
      {"empty", "", true, "two lines"},
  };
  for (const auto& c : kBad) {
    SCOPED_TRACE(c.name);
    const auto parsed = c.encoded ? parse_encoded_public_key(c.text) : parse_public_key(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(std::holds_alternative<trust_error::Invalid>(parsed.error()));
    EXPECT_NE(display(parsed.error()).find(c.message_part), std::string::npos)
        << display(parsed.error());
  }
}

TEST(MinisignTest, KeyIdsShowAsMinisignShowsThem) {
  // The first id has eight different bytes, so a wrong byte order would show; the second shows
  // that leading zero digits are kept.
  EXPECT_EQ(key_id_hex({0xd5, 0x63, 0x5f, 0x82, 0x81, 0x4d, 0x67, 0x51}), "51674D81825F63D5");
  EXPECT_EQ(key_id_hex({0x81, 0, 0, 0, 0, 0, 0, 0}), "0000000000000081");
}

TEST(MinisignTest, DefaultBuildsEmbedTheDevelopmentUpdaterKey) {
  const std::string dev_file = read_text(fs::path(ORV_VERIFY_TESTDATA) / "dev-only-updater.pub");
  const auto dev = parse_public_key(dev_file);
  ASSERT_TRUE(dev) << display(dev.error());
  // A build may embed another key; then only the parsing of the development file has been tested.
  if (embedded_updater_key_text() != encode_base64(dev_file)) GTEST_SKIP() << "custom key";
  EXPECT_EQ(embedded_updater_key_text().size(), 152u);
  EXPECT_EQ(embedded_updater_key(), *dev);
}

// Signatures made by Debian's minisign, with a key it made, checked by ours.
class MinisignToolTest : public ::testing::Test {
 protected:
  // A skip here keeps the test body from running but not TearDown, which finds dir_ still empty
  // and deletes nothing.
  void SetUp() override {
    ORV_SKIP_ON_WINDOWS("Debian's minisign is a Linux program");
    if (!testing::is_executable_file("/usr/bin/minisign")) {
      GTEST_SKIP() << "minisign is not installed (scripts/setup.sh installs it)";
    }
    // The process id keeps test processes that run at the same time apart; remove_all clears what
    // an earlier process with the same id may have left.
    dir_ =
        fs::temp_directory_path() / ("orv-minisign-" + std::to_string(testing::this_process_id()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // -W makes a secret key without a password, so neither this step nor the later signing asks
    // for one.
    ASSERT_EQ(minisign("-G -W -p " + path("k.pub") + " -s " + path("k.key")), 0);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::string path(std::string_view name) const { return (dir_ / name).string(); }
  // Input comes from /dev/null, so a prompt would meet the end of input instead of waiting.
  static int minisign(const std::string& args) {
    return testing::run_shell("/usr/bin/minisign " + args + " </dev/null >/dev/null 2>&1");
  }

  fs::path dir_;
};

TEST_F(MinisignToolTest, WeVerifyWhatMinisignSignsInBothAlgorithms) {
  const auto key = parse_public_key(read_text(path("k.pub")));
  ASSERT_TRUE(key) << display(key.error());
  const auto other = make_minisign_key();
  const std::string file(kFile);
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // minisign reads it.
  std::ofstream(path("exe"), std::ios::binary) << file;
  // Without -l the tool signs the hash; the next call's -l asks for the form that signs the file's
  // own bytes.
  ASSERT_EQ(minisign("-S -s " + path("k.key") + " -m " + path("exe") + " -x " + path("ed.sig")), 0);
  ASSERT_EQ(minisign("-S -l -s " + path("k.key") + " -m " + path("exe") + " -x " +
                     path("legacy.sig") + " -t 'legacy comment'"),
            0);
  const struct {
    const char* name;
    Algorithm algorithm;
  } kForms[] = {{"ed.sig", Algorithm::kPrehashed}, {"legacy.sig", Algorithm::kPlain}};
  for (const auto& form : kForms) {
    SCOPED_TRACE(form.name);
    const std::string text = read_text(path(form.name));
    ASSERT_EQ(parse_signature(text)->algorithm, form.algorithm);
    const auto good = verify(*key, text, file);
    EXPECT_TRUE(good) << display(good.error());
    EXPECT_FALSE(verify(*key, text, file.substr(1)));
    const std::string comment = line_of(text, 2);
    // The parser keeps the added space, as it drops only "\r" at a line's end, so this reaches the
    // global signature check and fails there.
    EXPECT_FALSE(verify(*key, with_line(text, 2, comment + " "), file));
    EXPECT_FALSE(verify(other.public_key(), text, file));
  }
}

}  // namespace
}  // namespace orv::minisign
