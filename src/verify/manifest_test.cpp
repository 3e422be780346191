/*
 * Checks that manifest bytes are accepted, refused and described exactly as expected, and that the
 * record built from them has the right values. Small helpers paste together JSON text, so a test
 * can vary one field and keep the rest well-formed. Most cases go through validate, which hashes
 * the bytes itself, runs two implementations over them and compares their results; error_of then
 * turns the outcome into one string to compare. The hash mismatch cases call validate_manifest
 * directly, since they need a digest that does not fit. The last part covers read_manifest, which
 * applies no path, release or size rules but refuses repeated known keys, and to_json, whose
 * output must read back to an equal record.
 */
#include "verify/manifest.hpp"

#include <gtest/gtest.h>

#include "base/sha256.hpp"
#include "verify/manifest_internal.hpp"

namespace orv {
namespace {

// Has the form the validator asks of a hash, 64 lower-case hex digits, but is the digest of no
// content used here. Tests that need a bad hash change a single character of it.
const std::string kH = std::string(64, 'b');
// Several tests spell this release out inside raw JSON literals, so changing it here means
// changing those too; otherwise they stop at the release check before reaching what they test.
const std::string kRelease = "0.7.0-1234";

// The path is pasted in without escaping, so callers pass JSON text: a backslash must already be
// doubled. The size is fixed at 10, which the pack segment sums rely on, and `extra` has to bring
// its own "z" because replacing the default drops it.
std::string entry(std::string_view path, std::string_view extra = R"("z":"raw")") {
  return R"({"p":")" + std::string(path) + R"(","h":")" + kH + R"(","s":10,)" + std::string(extra) +
         "}";
}

// A manifest whose files are `files` (JSON texts) and whose remaining top-level keys are
// `rest` (JSON members, with a leading comma when non-empty).
std::string manifest(const std::vector<std::string>& files,
                     std::string_view rest = R"(,"exe":"game.exe","args":["--user={user}"])") {
  // Replacing `rest` also drops the default exe and args. With the default, some entry must be
  // game.exe in any letter case, or an exe problem joins the expected message.
  std::string out = R"({"schema":1,"release":")" + kRelease + R"(","files":[)";
  for (std::size_t i = 0; i < files.size(); ++i) out += (i ? "," : "") + files[i];
  return out + "]" + std::string(rest) + "}";
}

// Every case runs through the streaming validation and the reference over a generic value;
// both must agree exactly.
std::expected<Manifest, TrustError> validate(const std::string& bytes,
                                             std::string_view release = kRelease) {
  // The digest is taken from these same bytes, so the hash check passes and the later rules are
  // reached, even for text that is not JSON.
  auto streamed = validate_manifest(bytes, sha256_hex(bytes), release);
  const auto reference =
      manifest_internal::validate_manifest_reference(bytes, sha256_hex(bytes), release);
  // Non-fatal checks are needed in this helper, as the fatal ASSERT macros work only in functions
  // returning void. The manifest text is printed on failure because callers pass many different
  // ones.
  EXPECT_EQ(streamed.has_value(), reference.has_value()) << bytes;
  // When one side accepts and the other refuses, the check above has already failed, and there is
  // no pair of values or errors left to compare.
  if (streamed && reference) {
    EXPECT_EQ(*streamed, *reference) << bytes;
  } else if (!streamed && !reference) {
    EXPECT_EQ(streamed.error(), reference.error()) << bytes;
  }
  return streamed;
}

// Mapping success to "valid" lets one string comparison cover both outcomes, and an unexpected
// refusal shows its full message in the test output.
std::string error_of(const std::expected<Manifest, TrustError>& result) {
  return result ? std::string("valid") : display(result.error());
}

// The hash a chunk list is pinned by, apart from the entries' own kH so that a mix-up shows.
const std::string kListHash = std::string(64, 'c');

// `h` is put in quotes, while `s` is pasted as bare JSON, so a caller can pass a negative number,
// null, a fraction or a quoted string as the size.
std::string chunk_list(std::string_view h, std::string_view s) {
  return R"({"h":")" + std::string(h) + R"(","s":)" + std::string(s) + "}";
}

// A raw entry of `size` bytes whose "c" is the JSON text `list`.
std::string chunked(std::string_view path, std::uint64_t size, std::string_view list) {
  // The list is the last member and is pasted unchecked, so a caller can append more members after
  // it, such as a second "c".
  return R"({"p":")" + std::string(path) + R"(","h":")" + kH + R"(","s":)" + std::to_string(size) +
         R"(,"z":"raw","c":)" + std::string(list) + "}";
}

// The expected digest is the published SHA-256 test vector for "abc". It is needed because the
// manifest tests compute their digests with sha256_hex itself and would not notice if it were
// consistently wrong.
TEST(Sha256Test, KnownValue) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Covers a manifest using the optional parts together. The second entry stores 4 bytes at offset
// 6, so it ends exactly at the pack size of 10. The exe matches game.exe without regard to case
// but keeps its own spelling in the record, a lone "}" is a legal argument, and the unknown key
// "x" is ignored.
TEST(ManifestTest, AValidManifestBecomesTheRecord) {
  const std::string bytes =
      manifest({entry("game.exe"), entry("data/a.pak", R"("z":"zstd","zs":4,"k":0,"o":6)")},
               R"(,"exe":"GAME.EXE","args":["{user}","}"],"packs":[{"h":")" + kH +
                   R"(","s":10}],"client_commit":null,"exe_commit":"abc","x":{"y":[1]})");
  const auto result = validate(bytes);
  ASSERT_TRUE(result) << display(result.error());
  EXPECT_EQ(result->schema, 1);
  EXPECT_EQ(result->release, kRelease);
  EXPECT_EQ(result->exe, "GAME.EXE");
  EXPECT_EQ(result->args, (std::vector<std::string>{"{user}", "}"}));
  ASSERT_EQ(result->files.size(), 2u);
  EXPECT_EQ(result->files[1].p, "data/a.pak");
  EXPECT_EQ(result->files[1].zs, 4u);
  EXPECT_EQ(result->files[1].k, 0u);
  EXPECT_EQ(result->files[1].o, 6u);
  EXPECT_EQ(result->files[0].zs, std::nullopt);
  ASSERT_EQ(result->packs.size(), 1u);
  EXPECT_EQ(result->packs[0].s, 10u);
  // A null commit and the absent "assets" key below both end up as an empty optional, so the
  // record does not tell them apart.
  EXPECT_EQ(result->client_commit, std::nullopt);
  EXPECT_EQ(result->exe_commit, "abc");
  EXPECT_EQ(result->assets, std::nullopt);
}

TEST(ManifestTest, HashMismatchIsReportedAlone) {
  // Text that cannot be parsed shows that the digest is compared first: the mismatch is the whole
  // message and no JSON error appears.
  const std::string bytes = "not even json";
  const std::string expected = std::string(64, '0');
  const auto result = validate_manifest(bytes, expected, kRelease);
  EXPECT_EQ(error_of(result), "manifest sha256 " + sha256_hex(bytes).substr(0, 16) +
                                  " != pointer " + std::string(16, '0'));
  // Both digests are cut to 16 characters for the message, and an expected text shorter than that
  // is shown whole.
  EXPECT_EQ(error_of(validate_manifest(bytes, "abc", kRelease)),
            "manifest sha256 " + sha256_hex(bytes).substr(0, 16) + " != pointer abc");
  // Characters, not bytes: sixteen "ä" are 32 bytes.
  std::string umlauts;
  // Twenty two-byte characters make 40 bytes. The first sixteen characters are 32 bytes, so a cut
  // at 16 bytes would show only eight of them.
  for (int i = 0; i < 20; ++i) umlauts += "\xc3\xa4";
  EXPECT_EQ(error_of(validate_manifest(bytes, umlauts, kRelease)),
            "manifest sha256 " + sha256_hex(bytes).substr(0, 16) + " != pointer " +
                umlauts.substr(0, 32));
  // Upper-case expected text never matches the lower-case computed one.
  std::string upper = sha256_hex(bytes);
  // The cast to unsigned char is required by std::toupper, whose behaviour is undefined for
  // negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(validate_manifest(bytes, upper, kRelease));
}

// These checks end validation at the first failure, so each message stands alone. Several inputs
// here also lack exe and args, and neither is mentioned.
TEST(ManifestTest, StructureSteps) {
  EXPECT_EQ(error_of(validate("{")), "manifest is not JSON");
  EXPECT_EQ(error_of(validate(manifest({entry("a")}) + "x")), "manifest is not JSON");
  // The brackets are balanced, so this is well-formed JSON; it is refused because 129 levels are
  // nested too deeply for the parser.
  EXPECT_EQ(error_of(validate(std::string(129, '[') + std::string(129, ']'))),
            "manifest is not JSON");
  // An array is valid JSON, so it gets past parsing and fails at the next step, where schema and
  // release are looked up.
  EXPECT_EQ(error_of(validate("[]")), "manifest schema or release name differs");
  EXPECT_EQ(error_of(validate(R"({"schema":2,"release":"0.7.0-1234"})")),
            "manifest schema or release name differs");
  // The schema must be the integer 1; a floating-point 1.0 does not count although the values are
  // equal.
  EXPECT_EQ(error_of(validate(R"({"schema":1.0,"release":"0.7.0-1234"})")),
            "manifest schema or release name differs");
  // Here the manifest is sound in itself, but the caller asked for a different release than the
  // one it names.
  EXPECT_EQ(error_of(validate(manifest({entry("game.exe")}), "0.7.0-1235")),
            "manifest schema or release name differs");
  EXPECT_EQ(error_of(validate(R"({"schema":1,"release":"0.7.0-1234"})")), "manifest has no files");
  EXPECT_EQ(error_of(validate(R"({"schema":1,"release":"0.7.0-1234","files":{}})")),
            "manifest has no files");
  EXPECT_EQ(error_of(validate(manifest({}))), "manifest has no files");
  EXPECT_EQ(error_of(validate(manifest({entry("game.exe")}, R"(,"packs":{})"))),
            "manifest packs malformed");
  // For packs, null is not the same as leaving the key out: absent is accepted, null is malformed.
  EXPECT_EQ(error_of(validate(manifest({entry("game.exe")}, R"(,"packs":null)"))),
            "manifest packs malformed");
  // The hash has the right length, but its last digit is upper case, and hashes must be lower
  // case.
  EXPECT_EQ(
      error_of(validate(manifest({entry("game.exe")},
                                 R"(,"packs":[{"h":")" + std::string(63, 'b') + R"(B","s":1}])"))),
      "manifest packs malformed");
  EXPECT_EQ(error_of(validate(
                manifest({entry("game.exe")}, R"(,"packs":[{"h":")" + kH + R"(","s":-1}])"))),
            "manifest packs malformed");
}

TEST(ManifestTest, CaseInsensitiveDuplicates) {
  // The message names the later entry in its own spelling, not the earlier one it collides with.
  EXPECT_EQ(error_of(validate(
                manifest({entry("Data/Game.bin"), entry("data/game.BIN"), entry("game.exe")}))),
            "duplicate path: data/game.BIN");
  // Full Unicode lower-casing: "Ä" and "ä", "Σ" and "σ".
  EXPECT_EQ(error_of(validate(
                manifest({entry("\xc3\x84.txt"), entry("\xc3\xa4.txt"), entry("game.exe")}))),
            "duplicate path: \xc3\xa4.txt");
}

TEST(ManifestTest, PathRules) {
  // The second entry satisfies the default exe, so the refused path is the problem being tested.
  // Only the start of the message is compared because the path in it is the decoded text, which
  // differs from `bad` where escapes are used.
  for (const std::string& bad :
       {std::string("../x"),   std::string("a//b"),      std::string("a/./b"),
        std::string("a/"),     std::string("/abs"),      std::string("C:/x"),
        std::string("a\\\\b"), std::string("con.txt"),   std::string("Aux"),
        std::string("COM1"),   std::string("lpt9.log"),  std::string("a<b"),
        std::string("name."),  std::string("dir /x"),    std::string(241, 'x'),
        std::string(""),       std::string("."),         std::string(".."),
        std::string("a/.."),   std::string("a\\u0001b"), std::string("a|b"),
        std::string("a?b"),    std::string("a*b"),       std::string("a>b"),
        std::string("a\\\"b"), std::string("nul"),       std::string("x/prn.a.b")}) {
    // `bad` is JSON text here (escapes included).
    EXPECT_TRUE(
        error_of(validate(manifest({entry(bad), entry("game.exe")}))).starts_with("path refused: "))
        << bad;
  }
  // The direct rule, on decoded text.
  for (const std::string& bad : {std::string("../x"),
                                 std::string("a//b"),
                                 std::string("a/./b"),
                                 std::string("a/"),
                                 std::string("/abs"),
                                 std::string("C:/x"),
                                 std::string("a\\b"),
                                 std::string("con.txt"),
                                 std::string("Aux"),
                                 std::string("COM1"),
                                 std::string("lpt9.log"),
                                 std::string("a<b"),
                                 std::string("name."),
                                 std::string("end /x"),
                                 std::string(241, 'x'),
                                 std::string(""),
                                 std::string("a\x01"),
                                 std::string("a\x1f"),
                                 std::string("com0"),
                                 std::string("LPT5.txt"),
                                 std::string(239, 'x') + "\xc3\xa4\xc3\xa4"}) {
    // The last case has 239 + 2 = 241 characters, one over the limit of 240. A name such as com0
    // or LPT5.txt is refused in any letter case and with any extension, and a trailing space or
    // dot is refused in directory names too.
    EXPECT_FALSE(is_safe_path(bad)) << bad;
  }
  // Near misses that must stay allowed. The length limit counts characters: 238 + 2 is 240
  // characters although it takes 242 bytes. A reserved name must match the whole part before the
  // first dot, so com10, console, comx and lpt without a digit pass. A leading dot and a space
  // inside a name are fine.
  for (const std::string& good :
       {std::string(".gitignore"), std::string("com10.txt"), std::string("console/log.txt"),
        std::string("lpt"), std::string(240, 'x'), std::string(238, 'x') + "\xc3\xa4\xc3\xa4",
        std::string("a b/c"), std::string("\xe6\x97\xa5\xe6\x9c\xac/\xc3\xa4"),
        std::string("a.b.c"), std::string("con10"), std::string("comx")}) {
    EXPECT_TRUE(is_safe_path(good)) << good;
  }
}

TEST(ManifestTest, RefusedPathsAreNamedInTheMessage) {
  EXPECT_EQ(error_of(validate(manifest({entry("../x"), entry("game.exe")}))), "path refused: ../x");
  // A path that is not a string has no text to show, so the message ends after the colon. An entry
  // that is not an object at all, as in the next check, reads the same.
  EXPECT_EQ(error_of(validate(
                manifest({R"({"p":5,"h":")" + kH + R"(","s":1,"z":"raw"})", entry("game.exe")}))),
            "path refused: ");
  EXPECT_EQ(error_of(validate(manifest({"7", entry("game.exe")}))), "path refused: ");
}

TEST(ManifestTest, EntryForms) {
  // The entry under test is placed beside a good game.exe, so the message holds this entry's
  // problems and nothing about the exe.
  const auto one = [](const std::string& e) {
    return error_of(validate(manifest({e, entry("game.exe")})));
  };
  // A Zstandard entry needs its packed size as an integer; the next check shows that null is
  // treated like a missing one. A raw entry may carry a null "zs".
  EXPECT_EQ(one(entry("a", R"("z":"zstd")")), "entry malformed: a");
  EXPECT_EQ(one(entry("a", R"("z":"zstd","zs":null)")), "entry malformed: a");
  EXPECT_EQ(one(entry("a", R"("z":"gzip")")), "entry malformed: a");
  // The packing name is compared with its exact letter case, unlike file paths.
  EXPECT_EQ(one(entry("a", R"("z":"RAW")")), "entry malformed: a");
  EXPECT_EQ(one(R"({"p":"a","h":")" + kH + R"(","s":10})"), "entry malformed: a");
  EXPECT_EQ(one(R"({"p":"a","h":")" + kH + R"(","s":-1,"z":"raw"})"), "entry malformed: a");
  EXPECT_EQ(one(R"({"p":"a","h":")" + kH + R"(","s":1.5,"z":"raw"})"), "entry malformed: a");
  EXPECT_EQ(one(R"({"p":"a","h":"B)" + kH.substr(1) + R"(","s":1,"z":"raw"})"),
            "entry malformed: a");
  EXPECT_EQ(one(entry("a", R"("z":"zstd","zs":3)")), "valid");
  EXPECT_EQ(one(entry("a", R"("z":"raw","zs":null)")), "valid");
  // A non-integer zs on a raw entry passes the rules but not the conversion.
  EXPECT_TRUE(one(entry("a", R"("z":"raw","zs":"x")")).starts_with("manifest: "))
      << one(entry("a", R"("z":"raw","zs":"x")"));
}

TEST(ManifestTest, MalformedChunkListsAreNamed) {
  // A 640-byte file has at most 11 chunks of 64 bytes: a list of 72 + 40 * 11 = 512 bytes.
  const std::string upper = std::string(63, 'c') + "C";
  // Each list breaks one rule, mostly around 112, the smallest legal size: 72 + 40 * 1. Sizes 111,
  // 113 and 151 are not 72 plus a multiple of 40, while 552 = 72 + 40 * 12 has the right form but
  // one chunk too many for 640 bytes.
  for (const std::string& list : {
           std::string("5"),
           std::string(R"("x")"),
           std::string("[]"),
           std::string("true"),
           std::string(R"({"s":112})"),
           chunk_list("", "112"),
           std::string(R"({"h":5,"s":112})"),
           chunk_list(std::string(63, 'c'), "112"),
           chunk_list(std::string(65, 'c'), "112"),
           chunk_list(upper, "112"),
           chunk_list(std::string(63, 'c') + "g", "112"),
           R"({"h":")" + kListHash + R"("})",
           chunk_list(kListHash, R"("112")"),
           chunk_list(kListHash, "-112"),
           chunk_list(kListHash, "112.0"),
           chunk_list(kListHash, "null"),
           chunk_list(kListHash, "0"),
           chunk_list(kListHash, "72"),  // a header and no chunk
           chunk_list(kListHash, "111"),
           chunk_list(kListHash, "113"),
           chunk_list(kListHash, "151"),
           chunk_list(kListHash, "552"),  // one record past the bound
           chunk_list(kListHash, "18446744073709551615"),
           // The last "c" counts, and the last "h" in it.
           chunk_list(kListHash, "112") + R"(,"c":5)",
           R"({"h":")" + kListHash + R"(","s":112,"h":"x"})",
           // Keys of an unknown object inside "c" are not its own.
           R"({"x":{"h":")" + kListHash + R"(","s":112}})",
       }) {
    // Adds the list to any failure inside this pass, since the path and the expected message are
    // the same for all rows.
    SCOPED_TRACE(list);
    EXPECT_EQ(error_of(validate(manifest({chunked("a", 640, list), entry("game.exe")}))),
              "chunk list malformed: a");
  }
  // Without a size the entry allows no list, and both problems are named.
  EXPECT_EQ(error_of(validate(manifest({R"({"p":"a","h":")" + kH + R"(","s":-1,"z":"raw","c":)" +
                                            chunk_list(kListHash, "112") + "}",
                                        entry("game.exe")}))),
            "entry malformed: a; chunk list malformed: a");
}

// A file may have at most size / 64 + 1 chunks, with the division rounded down, and the list takes
// 72 + 40 bytes per chunk. So 63 bytes allow one chunk and 152 is refused, while 64 bytes allow
// two and 152 = 72 + 40 * 2 is accepted. An empty file may still have a list of one chunk.
TEST(ManifestTest, AChunkListIsHeldToWhatItsFileAllows) {
  struct Case {
    std::uint64_t file_size;
    // Kept as text because it is pasted straight into the JSON as the number.
    std::string list_size;
    bool valid;
  };
  const Case cases[] = {
      {0, "112", true},
      {0, "152", false},
      {63, "152", false},
      {64, "152", true},
      {127, "192", false},
      {128, "192", true},
      {640, "512", true},
      {8 * 1024 * 1024, "5242992", true},  // 72 + 40 * (131072 + 1)
      {8 * 1024 * 1024, "5243032", false},
      // The bound of the largest file, 72 + 40 * (2^58 - 1 + 1), does not overflow.
      {18446744073709551615u, "11529215046068469832", true},
      {18446744073709551615u, "11529215046068469872", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.file_size) + " " + c.list_size);
    const auto result = validate(manifest(
        {chunked("a", c.file_size, chunk_list(kListHash, c.list_size)), entry("game.exe")}));
    EXPECT_EQ(error_of(result), c.valid ? "valid" : "chunk list malformed: a");
  }
}

TEST(ManifestTest, AChunkListChangesTheRecordByItselfOnly) {
  // "c" first and last in its entry, on a packed Zstandard entry and a raw one, with keys of
  // its own that the entry has too, and null for none.
  const std::string big_list = R"("c":{"x":{"h":"no","s":1},"s":152,"h":")" + kListHash + R"("},)";
  const std::string other_hash = std::string(64, 'd');
  // Builds the same manifest twice, differing only in the "c" members. The packed entry takes 40
  // bytes from offset 0 and so fills its pack exactly.
  const auto bytes = [&](bool with_lists) {
    return manifest({"{" + (with_lists ? big_list : std::string()) + R"("p":"data/big.pak","h":")" +
                         kH + R"(","s":100,"z":"zstd","zs":40,"k":0,"o":0})",
                     entry("game.exe", with_lists ? R"("z":"raw","c":null)" : R"("z":"raw")"),
                     entry("data/c.bin", with_lists ? R"("z":"raw","c":{"h":")" + other_hash +
                                                          R"(","s":112,"y":[1,{}]})"
                                                    : R"("z":"raw")")},
                    R"(,"exe":"game.exe","args":[],"packs":[{"h":")" + kH + R"(","s":40}])");
  };
  const auto with = validate(bytes(true));
  ASSERT_TRUE(with) << display(with.error());
  auto without = validate(bytes(false));
  ASSERT_TRUE(without) << display(without.error());
  EXPECT_EQ(without->files[0].c, std::nullopt);
  // Putting the two expected lists into the record read without them must give the record read
  // with them. Comparing whole records shows that no other field was disturbed; files[1] is left
  // alone because its "c" was null.
  without->files[0].c = ChunkListRef{kListHash, 152};
  without->files[2].c = ChunkListRef{other_hash, 112};
  EXPECT_EQ(*with, *without);

  // For a manifest that passes the rules, the direct read has to give the same record as
  // validation.
  const auto read = read_manifest(bytes(true));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, *with);
}

TEST(ManifestTest, TheDirectReadTakesAChunkListAsItIs) {
  // The list is pasted last in the entry, so a row can follow it with further keys of that entry,
  // such as a second "c" or "p".
  const auto read = [](std::string_view list) {
    return read_manifest(
        R"({"schema":1,"release":"r","exe":"e","args":[],"files":[{"p":"a","h":"x","s":1,"z":"raw","c":)" +
        std::string(list) + "}]}");
  };
  // No rules: a short hash and a size no list has.
  const auto lenient = read(R"({"h":"x","s":1,"q":{"h":2}})");
  ASSERT_TRUE(lenient) << lenient.error();
  EXPECT_EQ(lenient->files[0].c, (ChunkListRef{"x", 1}));
  const auto none = read("null");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->files[0].c, std::nullopt);

  // Repeated keys are reported by name alone, while wrong types and missing fields inside the list
  // carry the way to them, as in "files[0]: c: s:". Whole messages are compared, so changing their
  // wording breaks these rows.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"h":"x","s":1,"h":"y"})", "duplicate field `h`"},
      {R"({"h":"x","s":1},"c":null)", "duplicate field `c`"},
      // The entry's own keys are still checked after its "c".
      {R"({"h":"x","s":1},"p":"b")", "duplicate field `p`"},
      {"5", "files[0]: c: invalid type: int64, expected an object"},
      {R"({"h":"x"})", "files[0]: c: missing field `s`"},
      {R"({"h":1,"s":1})", "files[0]: c: h: invalid type: int64, expected a string"},
      {R"({"h":"x","s":-1})", "files[0]: c: s: invalid type: int64, expected u64"},
  };
  for (const auto& [list, error] : refused) {
    SCOPED_TRACE(list);
    const auto result = read(list);
    EXPECT_EQ(result ? std::string("read") : result.error(), error);
  }
}

// With one pack of 100 bytes, a segment is its offset plus its stored size, and it may end at 100
// but not beyond. The stored size is "s", 10 here, for raw entries and "zs" for Zstandard ones.
TEST(ManifestTest, PackSegments) {
  const std::string packs =
      R"(,"exe":"game.exe","args":[],"packs":[{"h":")" + kH + R"(","s":100}])";
  const auto one = [&](const std::string& extra) {
    return error_of(validate(manifest({entry("a", extra), entry("game.exe")}, packs)));
  };
  // "k" and "o" must appear together. What counts is that the key is there: a null "k" alone is
  // incomplete, whereas both as null are complete and then fail the range check.
  EXPECT_EQ(one(R"("z":"raw","k":0)"), "pack fields incomplete: a");
  EXPECT_EQ(one(R"("z":"raw","o":0)"), "pack fields incomplete: a");
  EXPECT_EQ(one(R"("z":"raw","k":null)"), "pack fields incomplete: a");
  EXPECT_EQ(one(R"("z":"raw","k":1,"o":0)"), "pack segment out of range: a");
  EXPECT_EQ(one(R"("z":"raw","k":0,"o":90)"), "valid");  // 90 + 10 = 100
  EXPECT_EQ(one(R"("z":"raw","k":0,"o":91)"), "pack segment out of range: a");
  EXPECT_EQ(one(R"("z":"zstd","zs":5,"k":0,"o":95)"), "valid");  // zs counts, not s
  EXPECT_EQ(one(R"("z":"zstd","zs":5,"k":0,"o":96)"), "pack segment out of range: a");
  // The offset is 2^64 - 1, so adding the size of 10 in 64 bits would wrap around to 9 and look as
  // if it fitted. The range check must refuse it all the same.
  EXPECT_EQ(one(R"("z":"raw","k":0,"o":18446744073709551615)"), "pack segment out of range: a");
  EXPECT_EQ(one(R"("z":"raw","k":-1,"o":0)"), "pack segment out of range: a");
  EXPECT_EQ(one(R"("z":"raw","k":null,"o":null)"), "pack segment out of range: a");
  // Without packs every index is out of range.
  EXPECT_EQ(
      error_of(validate(manifest({entry("a", R"("z":"raw","k":0,"o":0)"), entry("game.exe")}))),
      "pack segment out of range: a");
}

TEST(ManifestTest, ExecutableAndArguments) {
  // The given text replaces everything after the files, so each check decides for itself whether
  // exe and args are there.
  const auto with = [](std::string_view rest) {
    return error_of(validate(manifest({entry("bin/Game.exe")}, rest)));
  };
  EXPECT_EQ(with(R"(,"exe":"BIN/game.EXE","args":[])"), "valid");
  EXPECT_EQ(with(R"(,"exe":"other.exe","args":[])"), "exe other.exe is not a listed file");
  // A missing exe is treated as an empty name, which leaves two spaces in the message.
  EXPECT_EQ(with(R"(,"args":[])"), "exe  is not a listed file");
  EXPECT_EQ(with(R"(,"exe":"bin/Game.exe")"),
            "args must be strings with only the {user} placeholder");
  EXPECT_EQ(with(R"(,"exe":"bin/Game.exe","args":[1])"),
            "args must be strings with only the {user} placeholder");
  EXPECT_EQ(with(R"(,"exe":"bin/Game.exe","args":["{game}"])"),
            "args must be strings with only the {user} placeholder");
  // The placeholder is matched with its exact letter case, and an opening brace that does not
  // begin "{user}" is refused, closed or not.
  EXPECT_EQ(with(R"(,"exe":"bin/Game.exe","args":["{USER}"])"),
            "args must be strings with only the {user} placeholder");
  EXPECT_EQ(with(R"(,"exe":"bin/Game.exe","args":["{user"])"),
            "args must be strings with only the {user} placeholder");
  EXPECT_EQ(with(R"(,"exe":"bin/Game.exe","args":"x")"),
            "args must be strings with only the {user} placeholder");
  // A closing brace on its own is ordinary text, and the placeholder may occur more than once in
  // an argument.
  EXPECT_EQ(with(R"(,"exe":"bin/Game.exe","args":["a}b","{user}{user}"])"), "valid");
  // An exe that is only listed under a refused path is not listed.
  EXPECT_EQ(error_of(validate(manifest({entry("a/"), entry("b")}, R"(,"exe":"a/","args":[])"))),
            "path refused: a/; exe a/ is not a listed file");
}

TEST(ManifestTest, CollectedProblems) {
  std::vector<std::string> files;
  // The trailing dot is what makes these paths refused. Twelve problems arise: the first ten are
  // spelled out in file order and the other two are only counted.
  for (int i = 0; i < 12; ++i) files.push_back(entry("bad" + std::to_string(i) + "."));
  files.push_back(entry("game.exe"));
  const auto result = validate(manifest(files));
  std::string expected;
  for (int i = 0; i < 10; ++i)
    expected += (i ? "; " : "") + std::string("path refused: bad") + std::to_string(i) + ".";
  EXPECT_EQ(error_of(result), expected + " (+2 more)");
  // Collected problems arrive as this alternative of the error type, so callers can tell them
  // apart without looking at the text.
  EXPECT_TRUE(std::holds_alternative<trust_error::Invalid>(result.error()));
  // Up to three problems per entry, then exe and args, in order.
  const auto mixed = validate(
      manifest({entry("a"), entry("A", R"("z":"x","k":0)")}, R"(,"exe":"nope","args":[5])"));
  // The entry "A" collides with "a", has an unknown packing and has "k" without "o". All three are
  // reported, so one problem in an entry does not hide the next.
  EXPECT_EQ(error_of(mixed),
            "duplicate path: A; entry malformed: A; pack fields incomplete: A; exe nope is not a "
            "listed file; args must be strings with only the {user} placeholder");
  // Refused paths past the tenth still count, and later problems of other kinds too.
  files.clear();
  // Even positions are not objects and give an empty path; odd ones contain "..". That makes
  // twelve refused entries, and GAME.exe below repeats game.exe, so 13 problems leave three beyond
  // the ten shown.
  for (int i = 0; i < 12; ++i) files.push_back(i % 2 ? entry("x/../" + std::to_string(i)) : "7");
  files.push_back(entry("game.exe"));
  files.push_back(entry("GAME.exe"));
  const auto many = validate(manifest(files));
  EXPECT_TRUE(error_of(many).ends_with(" (+3 more)")) << error_of(many);
  EXPECT_TRUE(error_of(many).starts_with("path refused: ; path refused: x/../1; "))
      << error_of(many);
  // Exactly ten: no suffix.
  files.clear();
  // The limit itself: ten problems are all spelled out, so nothing is left to count.
  for (int i = 0; i < 10; ++i) files.push_back(entry("bad" + std::to_string(i) + "."));
  files.push_back(entry("game.exe"));
  EXPECT_FALSE(error_of(validate(manifest(files))).ends_with("more)"));
}

// A commit text may be null, but a value of another type fails when the record is built. That
// error starts with "manifest: " and does not name a rule.
TEST(ManifestTest, InformationalTexts) {
  EXPECT_EQ(error_of(validate(manifest({entry("game.exe")},
                                       R"(,"exe":"game.exe","args":[],"client_commit":null)"))),
            "valid");
  EXPECT_TRUE(error_of(validate(manifest({entry("game.exe")},
                                         R"(,"exe":"game.exe","args":[],"client_commit":5)")))
                  .starts_with("manifest: "));
}

// The first schema and the first exe would each be refused, so the result is valid only if the
// later values replace them. The direct read differs here and reports a repeated known key as an
// error.
TEST(ManifestTest, DuplicateKeysTakeTheLastOccurrenceWhenValidating) {
  const std::string bytes = R"({"schema":2,"schema":1,"release":"0.7.0-1234","files":[)" +
                            entry("game.exe") + R"(],"exe":"x","exe":"game.exe","args":[]})";
  EXPECT_EQ(error_of(validate(bytes)), "valid");
}

// No outcome is written down for these inputs; the checks inside validate compare the two
// implementations, and its result is dropped. A new odd shape can be added without working out its
// message.
TEST(ManifestTest, RepeatedListsAndOddShapesAgreeWithTheReference) {
  const std::string e = entry("game.exe");
  // The two large pack cases sit at the edge of 64 bits. A size of 2^64 - 1 at offset 0 fills the
  // pack exactly, while offset 2^64 - 2 plus 2 stored bytes is 2^64, which wraps to 0. Others
  // cover values replaced by another type, a number too large for a double, an escaped non-ASCII
  // exe in other letter case and a space after the end.
  for (
      const std::string& bytes : {
          R"({"schema":1,"release":"0.7.0-1234","files":5,"files":[)" + e +
              R"(],"exe":"game.exe","args":[]})",
          R"({"schema":1,"release":"0.7.0-1234","files":[)" + e +
              R"(],"files":[],"exe":"game.exe","args":[]})",
          R"({"schema":1,"release":"0.7.0-1234","files":[)" + e +
              R"(],"exe":"game.exe","args":[5],"args":["a"]})",
          R"({"schema":1,"release":"0.7.0-1234","files":[)" + e +
              R"(],"exe":"game.exe","args":["a"],"args":[{}]})",
          R"({"schema":1,"release":"0.7.0-1234","files":[)" + e +
              R"(],"exe":"game.exe","args":[],"packs":[],"packs":null})",
          R"({"schema":1,"release":"0.7.0-1234","files":[)" + e +
              R"(],"exe":"game.exe","args":[],"packs":null,"packs":[]})",
          R"({"schema":1,"release":"0.7.0-1234","files":[{"p":"game.exe","p":{"a":[1]},"h":")" +
              kH + R"(","s":1,"z":"raw"}],"exe":"game.exe","args":[]})",
          R"({"schema":1,"release":"0.7.0-1234","files":[{"p":[],"p":"game.exe","h":")" + kH +
              R"(","s":-1,"s":2,"z":"raw","zs":-4}],"exe":"game.exe","args":[]})",
          R"({"schema":1,"release":"0.7.0-1234","files":[)" + e +
              R"(],"exe":"game.exe","args":[],"assets":[1]})",
          R"({"schema":1,"release":"0.7.0-1234","files":[)" + e +
              R"(],"exe":"game.exe","args":[],"exe_commit":true})",
          R"({"schema":1,"release":"0.7.0-1234","files":[)" + e +
              R"(,[],"x",null],"exe":"game.exe","args":[]})",
          R"({"schema":1,"release":"0.7.0-1234","files":[)" + e +
              R"(],"exe":"game.exe","args":[],"packs":[{"h":")" + kH + R"(","s":1},[]]})",
          R"({"schema":1,"release":"0.7.0-1234","files":[)" + e +
              R"(],"exe":"game.exe","args":[],"n":1e400})",
          std::string(R"({"schema":18446744073709551615,"release":"0.7.0-1234"})"),
          R"({"schema":1,"release":"0.7.0-1234","files":[{"p":"game.exe","h":")" + kH +
              R"(","s":18446744073709551615,"z":"raw","k":0,"o":0}],"exe":"game.exe","args":[],"packs":[{"h":")" +
              kH + R"(","s":18446744073709551615}]})",
          R"({"schema":1,"release":"0.7.0-1234","files":[{"p":"game.exe","h":")" + kH +
              R"(","s":1,"z":"zstd","zs":2,"k":0,"o":18446744073709551614}],"exe":"game.exe","args":[],"packs":[{"h":")" +
              kH + R"(","s":18446744073709551615}]})",
          R"({"schema":1,"release":"0.7.0-1234","files":[{"p":"G\u00c4ME.exe","h":")" + kH +
              R"(","s":1,"z":"raw"}],"exe":"g\u00e4me.EXE","args":[]})",
          std::string(R"({"schema":1,"release":"0.7.0-1234","files":[)") + e +
              R"(],"exe":"game.exe","args":[]} )",
      }) {
    validate(bytes);
  }
}

TEST(ManifestTest, DirectRead) {
  const std::string good = manifest({entry("game.exe")});
  const auto read = read_manifest(good);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->files.size(), 1u);
  // No rules: a refused path and a wrong release are read as they are.
  EXPECT_TRUE(read_manifest(manifest({entry("../x")})));
  // Most required fields are missing here as well, yet the repeated key is the error reported. The
  // nested case below behaves the same way for an entry without a hash or size.
  EXPECT_EQ(read_manifest(R"({"schema":1,"schema":1})").error(), "duplicate field `schema`");
  const std::string nested =
      R"({"schema":1,"release":"r","exe":"e","args":[],"files":[{"p":"a","p":"b"}]})";
  EXPECT_EQ(read_manifest(nested).error(), "duplicate field `p`");
  // Same key in different objects is fine.
  EXPECT_TRUE(read_manifest(manifest({entry("a"), entry("b")})));
  EXPECT_EQ(read_manifest(R"({"schema":1,"release":"r","exe":"e","args":[]})").error(),
            "missing field `files`");
  EXPECT_FALSE(read_manifest("{"));
  // Keys the records do not define are ignored, repeated or not, at any level.
  const std::string e = entry("game.exe");
  // The repeated "x" and the repeated "a" inside "y" are both accepted, so the check for
  // duplicates covers only keys the records define.
  EXPECT_TRUE(
      read_manifest(R"({"x":1,"x":2,"schema":1,"release":"r","exe":"e","args":[],"files":[)" + e +
                    R"(],"y":{"a":1,"a":2}})"));
  EXPECT_TRUE(read_manifest(
      R"({"schema":1,"release":"r","exe":"e","args":[],"files":[{"p":"a","h":"x","s":1,"z":"raw","q":1,"q":2}]})"));
  EXPECT_EQ(
      read_manifest(
          R"({"schema":1,"release":"r","exe":"e","args":[],"files":[],"packs":[{"h":"x","s":1,"s":2}]})")
          .error(),
      "duplicate field `s`");
  EXPECT_FALSE(read_manifest(
      R"({"schema":1,"release":"r","exe":"e","args":[],"files":[{"p":"a","h":"x","s":1,"z":"raw","zs":"x"}]})"));
  // Packs may be left out but not null, while the commit, "assets" and "zs" fields accept null.
  EXPECT_FALSE(
      read_manifest(R"({"schema":1,"release":"r","exe":"e","args":[],"files":[],"packs":null})"));
  EXPECT_FALSE(read_manifest(R"({"schema":1,"release":"r","exe":"e","args":[1],"files":[]})"));
  EXPECT_FALSE(
      read_manifest(R"({"schema":1,"release":"r","exe":"e","args":[],"files":[],"assets":1})"));
  EXPECT_FALSE(read_manifest(
      R"({"schema":1,"release":"r","exe":"e","args":[],"files":[{"p":"a","h":"x","z":"raw"}]})"));
  EXPECT_FALSE(read_manifest("[]"));
  // Pack index 2 is kept although the manifest has no packs, since segments are not range checked
  // here. A null "zs" reads as an empty optional.
  const auto read_back = read_manifest(
      R"({"schema":1,"release":"r","exe":"e","args":["a"],"files":[{"p":"a","h":"x","s":1,"z":"raw","zs":null,"k":2,"o":3}],"client_commit":"c","assets":null})");
  ASSERT_TRUE(read_back) << read_back.error();
  EXPECT_EQ(read_back->files[0].k, 2u);
  EXPECT_EQ(read_back->files[0].zs, std::nullopt);
  EXPECT_EQ(read_back->client_commit, "c");
  EXPECT_EQ(read_back->assets, std::nullopt);
}

TEST(ManifestTest, ToJsonRoundTripsThroughTheDirectRead) {
  // Mixes a raw entry, a Zstandard entry and one with a chunk list, so the output holds both
  // filled and empty optionals. The list of 512 bytes is the largest a 640-byte file allows.
  const std::string bytes = manifest({entry("game.exe"), entry("b", R"("z":"zstd","zs":3)"),
                                      chunked("big", 640, chunk_list(kListHash, "512"))});
  const auto valid = validate(bytes);
  ASSERT_TRUE(valid) << display(valid.error());
  const std::string text = to_json(*valid);
  // Empty optionals are written as null and not left out, and "c" comes last in the entry. The
  // search text includes the closing brace, so adding a field after "c" breaks this check.
  EXPECT_NE(text.find(R"("o":null,"c":null})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("o":null,"c":{"h":")" + kListHash + R"(","s":512}})"), std::string::npos)
      << text;
  const auto again = read_manifest(text);
  ASSERT_TRUE(again) << again.error();
  // Comparing whole records catches a field that is written but not read back, or the reverse,
  // without listing the fields here.
  EXPECT_EQ(*again, *valid);
}

}  // namespace
}  // namespace orv
