// orvandale-publish end to end: keygen, sign-pointer, verify-pointer, validate-manifest,
// launcher-release and apt-repository through the built binary, the round trip into the core's
// verify_pointer, launcher releases checked by Debian's minisign and by the core's minisign
// reader, and APT repositories checked with gpgv as apt checks them.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "base/path_text.hpp"
#include "base/sha256.hpp"
#include "base/time_text.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/skip.hpp"
#include "platform/testing/system.hpp"
#include "verify/base64.hpp"
#include "verify/manifest.hpp"
#include "verify/minisign.hpp"
#include "verify/pointer.hpp"
#include "verify/update_document.hpp"

namespace orv {
namespace {

using testing::TempFolder;

namespace fs = std::filesystem;

using ToolRun = testing::ProgramRun;

ToolRun run(const std::vector<std::string>& args) {
  return testing::run_program(path_from_text(ORV_PUBLISH_PATH), args);
}

// Returns the bytes unchanged, or an empty string when the file cannot be opened. Callers that
// need the content must therefore check it, as keygen does before it looks at the last character.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Unix time, the form that --now and verify_pointer take.
std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

std::string timestamp(std::int64_t seconds) {
  return format_utc_seconds(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
}

class PublishTest : public ::testing::Test {
 protected:
  std::string keygen(const std::string& id) {
    const ToolRun r = run({"keygen", "--out", (dir_ / "keys").string(), "--id", id});
    EXPECT_EQ(r.exit, 0) << r.out;
    // A failed run is recorded but does not stop the helper, so the file may be missing here and
    // the result empty. The trailing newline is dropped because --key ID=HEX and
    // parse_public_key_hex are given the bare hex digits.
    std::string pub = read(dir_ / "keys" / (id + ".pub"));
    if (!pub.empty() && pub.back() == '\n') pub.pop_back();
    return pub;
  }

  std::vector<std::string> sign_args(const std::string& id) const {
    const auto now = static_cast<std::int64_t>(now_seconds());
    // A complete set of arguments that sign-pointer accepts; tests change single values to provoke
    // a refusal. The pointer was issued a minute ago and lasts a day, so the current time lies
    // well inside its period. The manifest hash is just 64 lowercase hex digits: no manifest has
    // to exist for signing. The --mirror flag appears twice to cover repeated flags.
    return {"sign-pointer",
            "--key",
            (dir_ / "keys" / (id + ".key")).string(),
            "--channel",
            "alpha",
            "--release",
            "0.7.0-42",
            "--manifest-sha256",
            std::string(64, 'c'),
            "--seq",
            "12",
            "--min-launcher",
            "0.7.0",
            "--issued",
            timestamp(now - 60),
            "--expires",
            timestamp(now + 86400),
            "--mirror",
            "https://cdn.example/",
            "--mirror",
            "http://192.0.2.1:8092/updates/v2/",
            "--out",
            (dir_ / "site").string()};
  }

  // A game of six files in dir_/game, and the arguments that build release 0.7.0-42 of it
  // into dir_/mirror.
  std::vector<std::string> make_game_to_build() const {
    const fs::path game = dir_ / "game";
    fs::create_directories(game / "bin");
    std::ofstream(game / "bin" / "Game.exe") << std::string(4000, 'x');
    for (int i = 0; i < 5; ++i) std::ofstream(game / ("f" + std::to_string(i))) << i;
    return {"build",
            "--from",
            game.string(),
            "--release",
            "0.7.0-42",
            "--exe",
            "bin/game.exe",
            "--arg",
            "--user",
            "--arg",
            "{user}",
            "--out",
            (dir_ / "mirror").string()};
  }

  TempFolder temp_;
  const fs::path dir_ = temp_.path();
};

TEST_F(PublishTest, KeygenWritesAnOwnerOnlyPrivateKeyAndAHexPublicKey) {
  ORV_SKIP_ON_WINDOWS(testing::kWindowsHasNoFileModes);
  const std::string pub = keygen("release-1");
  ASSERT_EQ(pub.size(), 64u);
  for (const char c : pub) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << pub;
  EXPECT_EQ(fs::status(dir_ / "keys" / "release-1.key").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(dir_ / "keys" / "release-1.key.tmp~"));
  // Never overwrites a key.
  EXPECT_EQ(run({"keygen", "--out", (dir_ / "keys").string(), "--id", "release-1"}).exit, 1);
  EXPECT_EQ(read(dir_ / "keys" / "release-1.pub"), pub + "\n");
}

TEST_F(PublishTest, SignedPointerRoundTripsThroughTheToolAndTheCore) {
  const std::string pub = keygen("release-1");
  const std::string other = keygen("other");
  const ToolRun signed_run = run(sign_args("release-1"));
  ASSERT_EQ(signed_run.exit, 0) << signed_run.out;
  const fs::path pointer = dir_ / "site" / "channels" / "alpha.json";
  const fs::path signature = dir_ / "site" / "channels" / "alpha.json.sig";
  const std::string sig_text = read(signature);
  ASSERT_EQ(sig_text.size(), 89u);
  EXPECT_EQ(sig_text.back(), '\n');

  const ToolRun verified =
      run({"verify-pointer", "--pointer", pointer.string(), "--signature", signature.string(),
           "--key", "release-1=" + other, "--key", "release-2-next=" + pub, "--channel", "alpha",
           "--now", std::to_string(now_seconds()), "--last-seq", "12"});
  EXPECT_EQ(verified.exit, 0) << verified.out;
  EXPECT_NE(verified.out.find(R"("seq":12,"release":"0.7.0-42")"), std::string::npos)
      << verified.out;
  EXPECT_NE(verified.out.find(R"("key_id":"release-2-next"})"), std::string::npos) << verified.out;
  EXPECT_EQ(std::count(verified.out.begin(), verified.out.end(), '\n'), 1);

  auto key = parse_public_key_hex(pub);
  ASSERT_TRUE(key);
  const std::vector<EmbeddedKey> keys = {{"release-1", *key}};
  const auto core = verify_pointer(read(pointer), sig_text, keys, "alpha", now_seconds(), 0);
  ASSERT_TRUE(core) << display(core.error());
  EXPECT_EQ(core->pointer.mirrors.size(), 2u);
  EXPECT_EQ(core->pointer.min_launcher, "0.7.0");

  // Failures print the display text and exit 1.
  const ToolRun replayed =
      run({"verify-pointer", "--pointer", pointer.string(), "--signature", signature.string(),
           "--key", "release-1=" + pub, "--channel", "alpha", "--now",
           std::to_string(now_seconds()), "--last-seq", "13"});
  EXPECT_EQ(replayed.exit, 1);
  EXPECT_EQ(replayed.out, "seq 12 is lower than the last seen 13 (replayed pointer)\n");
  const ToolRun wrong_key =
      run({"verify-pointer", "--pointer", pointer.string(), "--signature", signature.string(),
           "--key", "release-1=" + other, "--channel", "alpha", "--now",
           std::to_string(now_seconds()), "--last-seq", "0"});
  EXPECT_EQ(wrong_key.exit, 1);
  EXPECT_EQ(wrong_key.out, "signature: pointer signature does not verify with any embedded key\n");
  const ToolRun wrong_channel =
      run({"verify-pointer", "--pointer", pointer.string(), "--signature", signature.string(),
           "--key", "release-1=" + pub, "--channel", "beta", "--now", std::to_string(now_seconds()),
           "--last-seq", "0"});
  EXPECT_EQ(wrong_channel.out, "pointer is for channel alpha, not beta\n");
}

TEST_F(PublishTest, SignPointerRefusesWhatTheLauncherWouldReject) {
  keygen("k");
  auto args = sign_args("k");
  // Returns a copy of the arguments with the value after each occurrence of the flag replaced. For
  // --mirror this changes both mirrors; for the other flags used here it changes one value.
  auto with = [&](const std::string& flag, const std::string& value) {
    auto copy = args;
    for (std::size_t i = 0; i + 1 < copy.size(); ++i) {
      if (copy[i] == flag) copy[i + 1] = value;
    }
    return copy;
  };
  // Each call breaks one rule: mirror scheme, release name, lowercase hash, three-part version, a
  // sequence number above zero, and the T in the timestamp. 9223372036854775808 is 2^63, one more
  // than a signed 64-bit integer can hold.
  EXPECT_EQ(run(with("--mirror", "ftp://x/")).exit, 1);
  EXPECT_EQ(run(with("--release", "latest")).exit, 1);
  EXPECT_EQ(run(with("--manifest-sha256", std::string(64, 'C'))).exit, 1);
  EXPECT_EQ(run(with("--min-launcher", "1.0")).exit, 1);
  EXPECT_EQ(run(with("--seq", "0")).exit, 1);
  EXPECT_EQ(run(with("--seq", "9223372036854775808")).exit, 1);
  EXPECT_EQ(run(with("--issued", "2026-01-01 00:00:00Z")).exit, 1);
  // No refused call may leave output behind, not even an empty directory. This has to stay ahead
  // of the successful run below, which creates site.
  EXPECT_FALSE(fs::exists(dir_ / "site"));
  // Expires one second ago but still after the issue time of a minute ago, so being expired is the
  // only thing wrong and --allow-expired is enough to let it through.
  const auto expired = with("--expires", timestamp(static_cast<std::int64_t>(now_seconds()) - 1));
  EXPECT_EQ(run(expired).exit, 1);
  auto allowed = expired;
  allowed.push_back("--allow-expired");
  EXPECT_EQ(run(allowed).exit, 0);
  EXPECT_TRUE(fs::exists(dir_ / "site" / "channels" / "alpha.json.sig"));
}

TEST_F(PublishTest, UsageErrorsExitTwo) {
  // In order: no command, an unknown command, a missing --id, an unknown flag, and a --key value
  // without the ID=HEX form. The files p and s in the last call do not exist, yet the result is 2
  // and not 1, so the flags are judged before the files are read.
  EXPECT_EQ(run({}).exit, 2);
  EXPECT_EQ(run({"nonsense"}).exit, 2);
  EXPECT_EQ(run({"keygen", "--out", dir_.string()}).exit, 2);
  EXPECT_EQ(run({"keygen", "--out", dir_.string(), "--id", "a", "--bogus", "1"}).exit, 2);
  EXPECT_EQ(run({"verify-pointer", "--pointer", "p", "--signature", "s", "--key", "bad",
                 "--channel", "alpha", "--now", "1", "--last-seq", "0"})
                .exit,
            2);
}

TEST_F(PublishTest, ValidateManifestPrintsTheSummary) {
  // One hash serves both files and the pack. Validation looks at the manifest alone here, since no
  // content for these entries exists on disk.
  const std::string h(64, 'd');
  const std::string manifest =
      R"({"schema":1,"release":"0.7.0-42","exe":"game.exe","args":[],"files":[)"
      R"({"p":"game.exe","h":")" +
      h +
      R"(","s":10,"z":"raw"},)"
      R"({"p":"data/a","h":")" +
      h +
      R"(","s":32,"z":"zstd","zs":8,"k":0,"o":0}],)"
      R"("packs":[{"h":")" +
      h + R"(","s":8}]})";
  const fs::path file = dir_ / "m.json";
  std::ofstream(file, std::ios::binary) << manifest;
  const ToolRun ok = run({"validate-manifest", "--manifest", file.string(), "--sha256",
                          sha256_hex(manifest), "--release", "0.7.0-42"});
  EXPECT_EQ(ok.exit, 0);
  // 42 is 10 + 32, the "s" values of the two files; the pack's 8 is not added.
  EXPECT_EQ(ok.out, R"({"release":"0.7.0-42","files":2,"packs":1,"bytes":42})"
                    "\n");
  // The hash still matches the file, so the differing release name alone causes the refusal.
  const ToolRun bad = run({"validate-manifest", "--manifest", file.string(), "--sha256",
                           sha256_hex(manifest), "--release", "0.7.0-43"});
  EXPECT_EQ(bad.exit, 1);
  EXPECT_EQ(bad.out, "manifest schema or release name differs\n");
}

// build writes a tree whose manifest the launcher's own validation accepts, prints the line
// sign-pointer needs, and refuses a release name no channel pointer could carry.
TEST_F(PublishTest, BuildWritesAValidTreeAndRefusesUnsafeNames) {
  const std::vector<std::string> args = make_game_to_build();
  const ToolRun built = run(args);
  ASSERT_EQ(built.exit, 0);
  const fs::path manifest = dir_ / "mirror" / "releases" / "0.7.0-42.json";
  const std::string h = sha256_hex(read(manifest));
  EXPECT_EQ(built.out, R"({"release":"0.7.0-42","manifest_sha256":")" + h +
                           R"(","files":6,"bytes":4005})"
                           "\n");
  const ToolRun valid = run({"validate-manifest", "--manifest", manifest.string(), "--sha256", h,
                             "--release", "0.7.0-42"});
  EXPECT_EQ(valid.exit, 0);
  EXPECT_EQ(valid.out, R"({"release":"0.7.0-42","files":6,"packs":1,"bytes":4005})"
                       "\n");
  EXPECT_EQ(run(args).out, built.out);  // deterministic
  std::vector<std::string> unnamed = args;
  unnamed[4] = "latest";  // no release name a pointer could carry
  EXPECT_EQ(run(unnamed).exit, 2);
}

// A name Windows keeps for a device is refused wherever the release is built.
TEST_F(PublishTest, BuildRefusesADeviceNameOfWindows) {
  ORV_SKIP_ON_WINDOWS("Windows opens aux.txt as its AUX device, so no such file can be made there");
  const std::vector<std::string> args = make_game_to_build();
  std::ofstream(dir_ / "game" / "aux.txt") << "x";
  const ToolRun refused = run(args);
  EXPECT_EQ(refused.exit, 1);
  EXPECT_EQ(refused.out, "");
}

// Runs Debian's minisign; -1 when it could not run.
int minisign(const std::string& args) {
  return testing::run_shell("/usr/bin/minisign " + args + " </dev/null >/dev/null 2>&1");
}

bool have_minisign() { return testing::is_executable_file("/usr/bin/minisign"); }

// Adds a launcher file to the shared directory. Its file name matters: the tests expect it in the
// download URL, in the signature's file name and in the trusted comment.
class LauncherReleaseTest : public PublishTest {
 protected:
  void SetUp() override {
    // Must come first, because it sets and creates the directory that exe_ lies in.
    PublishTest::SetUp();
    exe_ = dir_ / "orvandale-launcher";
    std::ofstream(exe_, std::ios::binary) << std::string(
                                                 "\x7f"
                                                 "ELF the new launcher",
                                                 20)
                                          << std::string(300000, 'x');
  }

  // Publishes into site with the given key. The defaults are arguments the tool accepts, so a test
  // that passes its own value changes just that one.
  ToolRun release(const fs::path& key, const std::string& version = "0.8.0",
                  const std::string& url_base = "http://127.0.0.1:8092/updates/v2/launcher/") {
    return run({"launcher-release", "--exe", exe_.string(), "--version", version, "--key",
                key.string(), "--url-base", url_base, "--out", (dir_ / "site").string(), "--notes",
                "Faster start"});
  }

  // The key file with the decoded key line edited by `edit`.
  template <class Edit>
  fs::path edited_key(const fs::path& key, const std::string& name, Edit edit) {
    const std::string text = read(key);
    // The key is on the second line, so decoding starts after the first newline and stops at the
    // next one. The comment line is written back unchanged. An edit should keep the length of the
    // bytes, or the reader refuses the file for its size before it reaches the field under test.
    const std::size_t line = text.find('\n') + 1;
    std::string bytes = *decode_base64_canonical(text.substr(line, text.find('\n', line) - line));
    edit(bytes);
    const fs::path out = dir_ / name;
    std::ofstream(out) << text.substr(0, line) << encode_base64(bytes) << "\n";
    return out;
  }

  fs::path exe_;
};

TEST_F(LauncherReleaseTest, KeygenWritesMinisignKeysAndTheUpdaterKeyString) {
  ORV_SKIP_ON_WINDOWS(testing::kWindowsHasNoFileModes);
  const ToolRun r =
      run({"keygen", "--out", (dir_ / "keys").string(), "--id", "updater", "--minisign"});
  ASSERT_EQ(r.exit, 0);
  const auto printed = boost::json::parse(r.out).as_object();
  const std::string pub = read(dir_ / "keys" / "updater.pub");
  const std::string updater_key(printed.at("updater_key").as_string());
  EXPECT_EQ(updater_key.size(), 152u);
  EXPECT_EQ(updater_key, encode_base64(pub));
  const auto key = minisign::parse_encoded_public_key(updater_key);
  ASSERT_TRUE(key) << display(key.error());
  EXPECT_EQ(printed.at("key_id").as_string(), minisign::key_id_hex(key->key_id));
  EXPECT_EQ(r.out.find(read(dir_ / "keys" / "updater.key").substr(40, 40)), std::string::npos);
  EXPECT_EQ(fs::status(dir_ / "keys" / "updater.key").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(
      run({"keygen", "--out", (dir_ / "keys").string(), "--id", "updater", "--minisign"}).exit, 1);
  EXPECT_EQ(read(dir_ / "keys" / "updater.pub"), pub);
}

TEST_F(LauncherReleaseTest, PublishesWhatTheLauncherAndMinisignAccept) {
  ASSERT_EQ(
      run({"keygen", "--out", (dir_ / "keys").string(), "--id", "updater", "--minisign"}).exit, 0);
  const ToolRun r = release(dir_ / "keys" / "updater.key");
  ASSERT_EQ(r.exit, 0) << r.out;
  const std::string document = read(dir_ / "site" / "latest.json");
  EXPECT_EQ(document, r.out);
  const auto parsed =
      parse_update_document(document, "http://127.0.0.1:8092/updates/v2/launcher/latest.json");
  ASSERT_TRUE(parsed) << display(parsed.error());
  EXPECT_EQ(parsed->version, "0.8.0");
  EXPECT_EQ(parsed->notes, "Faster start");
  EXPECT_EQ(parsed->url, "http://127.0.0.1:8092/updates/v2/launcher/orvandale-launcher");
  const std::string signature = read(dir_ / "site" / "orvandale-launcher.minisig");
  EXPECT_EQ(parsed->signature, signature);
  const auto read_signature = minisign::parse_signature(signature);
  ASSERT_TRUE(read_signature);
  EXPECT_EQ(read_signature->algorithm, minisign::Algorithm::kPrehashed);
  // Minisign's own fields, then the version and platform the launcher matches against the
  // document.
  EXPECT_TRUE(read_signature->trusted_comment.starts_with("timestamp:"));
  EXPECT_TRUE(read_signature->trusted_comment.ends_with(
      "\tfile:orvandale-launcher\thashed\tversion:0.8.0\tplatform:linux-x86_64"))
      << read_signature->trusted_comment;
  EXPECT_EQ(read_signed_launcher(read_signature->trusted_comment),
            (SignedLauncher{"0.8.0", "linux-x86_64"}));
  EXPECT_TRUE(check_signed_launcher(*parsed, read_signature->trusted_comment));

  const auto key = minisign::parse_public_key(read(dir_ / "keys" / "updater.pub"));
  ASSERT_TRUE(key);
  const std::string exe = read(exe_);
  EXPECT_TRUE(minisign::verify(*key, signature, exe));
  EXPECT_FALSE(minisign::verify(*key, signature, exe + "x"));

  ORV_SKIP_ON_WINDOWS("Debian's minisign is a Linux program");
  if (!have_minisign()) GTEST_SKIP() << "minisign is not installed (scripts/setup.sh installs it)";
  const std::string pub = (dir_ / "keys" / "updater.pub").string();
  const std::string sig = (dir_ / "site" / "orvandale-launcher.minisig").string();
  EXPECT_EQ(minisign("-Vm " + exe_.string() + " -x " + sig + " -p " + pub), 0);
  // Minisign refuses a changed file, a changed trusted comment and another key.
  std::ofstream(dir_ / "tampered", std::ios::binary) << exe.substr(0, exe.size() - 1) << "y";
  EXPECT_NE(minisign("-Vm " + (dir_ / "tampered").string() + " -x " + sig + " -p " + pub), 0);
  std::string changed_comment = signature;
  changed_comment.replace(changed_comment.find("timestamp:"), 10, "timestamp:9");
  std::ofstream(dir_ / "comment.minisig") << changed_comment;
  EXPECT_NE(minisign("-Vm " + exe_.string() + " -x " + (dir_ / "comment.minisig").string() +
                     " -p " + pub),
            0);
  ASSERT_EQ(run({"keygen", "--out", (dir_ / "keys").string(), "--id", "other", "--minisign"}).exit,
            0);
  EXPECT_NE(minisign("-Vm " + exe_.string() + " -x " + sig + " -p " +
                     (dir_ / "keys" / "other.pub").string()),
            0);
  // And minisign signs with our secret key file.
  EXPECT_EQ(minisign("-S -s " + (dir_ / "keys" / "updater.key").string() + " -m " + exe_.string() +
                     " -x " + (dir_ / "by-minisign.sig").string()),
            0);
  EXPECT_TRUE(minisign::verify(*key, read(dir_ / "by-minisign.sig"), exe));
}

TEST_F(LauncherReleaseTest, SignsWithAKeyMinisignMade) {
  ORV_SKIP_ON_WINDOWS("Debian's minisign is a Linux program");
  if (!have_minisign()) GTEST_SKIP() << "minisign is not installed (scripts/setup.sh installs it)";
  const std::string pub = (dir_ / "m.pub").string();
  ASSERT_EQ(minisign("-G -W -p " + pub + " -s " + (dir_ / "m.key").string()), 0);
  ASSERT_EQ(release(dir_ / "m.key").exit, 0);
  EXPECT_EQ(minisign("-Vm " + exe_.string() + " -x " +
                     (dir_ / "site" / "orvandale-launcher.minisig").string() + " -p " + pub),
            0);
}

// Default builds embed the development updater key: releases signed with its secret half (the
// demo's) must pass the check a default launcher makes.
TEST_F(LauncherReleaseTest, TheDevelopmentKeySignsForDefaultBuilds) {
  // Both halves come from the test data directory, so this test needs no keygen run.
  const fs::path dev = fs::path(ORV_VERIFY_TESTDATA) / "dev-only-updater.key";
  ASSERT_EQ(release(dev).exit, 0);
  const auto key =
      minisign::parse_public_key(read(fs::path(ORV_VERIFY_TESTDATA) / "dev-only-updater.pub"));
  ASSERT_TRUE(key);
  EXPECT_TRUE(
      minisign::verify(*key, read(dir_ / "site" / "orvandale-launcher.minisig"), read(exe_)));
}

TEST_F(LauncherReleaseTest, RefusesBadKeysAndArguments) {
  ASSERT_EQ(
      run({"keygen", "--out", (dir_ / "keys").string(), "--id", "updater", "--minisign"}).exit, 0);
  const fs::path key = dir_ / "keys" / "updater.key";
  // Byte offsets in the decoded key: 2 kdf algorithm, 54 key id, 62 secret key, 126 checksum.
  const struct {
    const char* name;
    fs::path key;
    std::string version;
    std::string url_base;
    // 1 when the key file is refused or cannot be read, 2 when the version or the URL base is
    // malformed.
    int exit;
  } kCases[] = {
      {"encrypted key", edited_key(key, "enc.key", [](std::string& b) { b.replace(2, 2, "Sc"); }),
       "0.8.0", "https://a.test/", 1},
      {"checksum wrong",
       edited_key(key, "chk.key", [](std::string& b) { b[130] = static_cast<char>(b[130] ^ 1); }),
       "0.8.0", "https://a.test/", 1},
      {"halves differ",
       edited_key(key, "half.key",
                  [](std::string& b) {
                    // Byte 100 is byte 38 of the secret key, which starts at 62, and so lies in
                    // its public half. The checksum is then zeroed, because otherwise the checksum
                    // test would refuse the key first and the comparison of the halves would not
                    // be reached.
                    b[100] = static_cast<char>(b[100] ^ 1);
                    std::fill(b.begin() + 126, b.end(), '\0');
                  }),
       "0.8.0", "https://a.test/", 1},
      {"a public key", dir_ / "keys" / "updater.pub", "0.8.0", "https://a.test/", 1},
      {"no such key", dir_ / "missing.key", "0.8.0", "https://a.test/", 1},
      {"pre-release version", key, "0.8.0-rc.1", "https://a.test/", 2},
      {"leading zero in the version", key, "0.08.0", "https://a.test/", 2},
      {"url base without /", key, "0.8.0", "https://a.test/x", 2},
      {"url base not http", key, "0.8.0", "ftp://a.test/", 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(release(c.key, c.version, c.url_base).exit, c.exit);
    // All cases share one site directory, so a document left by one would be found here. The
    // accepted key must stay after the loop for the same reason.
    EXPECT_FALSE(fs::exists(dir_ / "site" / "latest.json"));
  }
  // The zero checksum that minisign 0.11 writes for keys without a password is accepted.
  const fs::path zero = edited_key(
      key, "zero.key", [](std::string& b) { std::fill(b.begin() + 126, b.end(), '\0'); });
  EXPECT_EQ(release(zero).exit, 0);
}

// Tiny .deb files made with dpkg-deb, and the repository apt-repository builds of them, run
// with a temporary folder of the test's own so that what gpg leaves there can be seen.
class AptRepositoryTest : public PublishTest {
 protected:
  void SetUp() override {
    PublishTest::SetUp();
    ORV_SKIP_ON_WINDOWS("dpkg-deb, apt-ftparchive and gpg are Debian's programs");
    for (const char* tool :
         {"/usr/bin/dpkg-deb", "/usr/bin/apt-ftparchive", "/usr/bin/gpg", "/usr/bin/gpgv"}) {
      if (!testing::is_executable_file(tool)) {
        GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
      }
    }
    fs::create_directories(dir_ / "debs");
    // gpg's agent keeps its sockets in the folder the tool makes under TMPDIR, where the test
    // folder's long name would leave no room for them.
    tmp_ = fs::temp_directory_path() / ("orv-" + std::to_string(testing::this_process_id()));
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
  }
  void TearDown() override {
    if (!tmp_.empty()) fs::remove_all(tmp_);
  }

  // Builds DIR/debs/FILE of one package holding one file.
  void make_deb(const std::string& file, const std::string& package, const std::string& version,
                const std::string& arch, const std::string& content = "") {
    const fs::path tree = dir_ / "tree" / file;
    testing::write_text(tree / "DEBIAN" / "control",
                        "Package: " + package + "\nVersion: " + version +
                            "\nArchitecture: " + arch +
                            "\nMaintainer: Test <test@orvandale.invalid>\nDescription: a test "
                            "package\n of one file\n");
    testing::write_text(tree / "usr" / "share" / package / "README",
                        package + " " + version + content);
    ASSERT_EQ(testing::run_shell("dpkg-deb --root-owner-group --build '" + tree.string() + "' '" +
                                 (dir_ / "debs" / file).string() + "' >/dev/null 2>&1"),
              0);
  }

  // Runs apt-repository on DIR/debs into DIR/out; `err` gets what it wrote on stderr.
  ToolRun publish(const fs::path& key, std::string* err = nullptr) {
    const fs::path out_file = dir_ / "stdout";
    const fs::path err_file = dir_ / "stderr";
    ToolRun r;
    r.exit = testing::run_shell(
        "TMPDIR='" + tmp_.string() + "' '" ORV_PUBLISH_PATH "' apt-repository --debs '" +
        (dir_ / "debs").string() + "' --key '" + key.string() + "' --out '" +
        (dir_ / "out").string() + "' >'" + out_file.string() + "' 2>'" + err_file.string() + "'");
    r.out = read(out_file);
    if (err != nullptr) *err = read(err_file);
    return r;
  }

  // Whether gpgv, which apt runs, accepts the signature with the development key.
  static int gpgv(const std::string& files) {
    return testing::run_shell(
        "gpgv --keyring '" +
        (fs::path(ORV_ARCHIVE_TESTDATA) / "dev-only-archive-keyring.gpg").string() + "' " + files +
        " >/dev/null 2>&1");
  }

  // Every file under DIR/out, relative to it.
  std::set<std::string> out_files() const {
    std::set<std::string> files;
    if (!fs::exists(dir_ / "out")) return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "out")) {
      if (!entry.is_directory()) files.insert(fs::relative(entry.path(), dir_ / "out").string());
    }
    return files;
  }

  const fs::path dev_key_ = fs::path(ORV_ARCHIVE_TESTDATA) / "dev-only-archive.key";
  fs::path tmp_;
};

// The SHA-256 and size lines of a Release file, by index name.
std::map<std::string, std::pair<std::string, std::uint64_t>> release_sums(
    const std::string& release) {
  std::map<std::string, std::pair<std::string, std::uint64_t>> sums;
  std::istringstream lines(release.substr(release.find("\nSHA256:\n") + 9));
  std::string hash;
  std::uint64_t size = 0;
  std::string name;
  while (lines >> hash >> size >> name) sums[name] = {hash, size};
  return sums;
}

TEST_F(AptRepositoryTest, WritesASignedRepositoryOfEveryPackage) {
  make_deb("launcher.deb", "orvandale-launcher", "1:0.7.0", "amd64");
  make_deb("libdata.deb", "libdata", "2.0~rc1", "all");
  std::ofstream(dir_ / "debs" / "notes.txt") << "not a package";
  std::string err;
  const ToolRun r = publish(dev_key_, &err);
  ASSERT_EQ(r.exit, 0) << err;
  EXPECT_EQ(r.out, R"({"suite":"stable","architectures":["amd64"],"packages":[)"
                   R"({"package":"orvandale-launcher","version":"1:0.7.0","architecture":"amd64"},)"
                   R"({"package":"libdata","version":"2.0~rc1","architecture":"all"}]})"
                   "\n");
  // Exactly the repository: no staging folder, no key material, nothing of gpg's.
  const std::string pool_launcher =
      "pool/main/o/orvandale-launcher/orvandale-launcher_0.7.0_amd64.deb";
  const std::string pool_lib = "pool/main/libd/libdata/libdata_2.0~rc1_all.deb";
  EXPECT_EQ(out_files(),
            (std::set<std::string>{
                "dists/stable/InRelease", "dists/stable/Release", "dists/stable/Release.gpg",
                "dists/stable/main/binary-amd64/Packages",
                "dists/stable/main/binary-amd64/Packages.gz", pool_launcher, pool_lib}));
  EXPECT_TRUE(fs::is_empty(tmp_)) << "gpg's folder was left behind";

  const fs::path dists = dir_ / "out" / "dists" / "stable";
  EXPECT_EQ(gpgv("'" + (dists / "InRelease").string() + "'"), 0);
  EXPECT_EQ(
      gpgv("'" + (dists / "Release.gpg").string() + "' '" + (dists / "Release").string() + "'"), 0);
  // The signatures cover the Release text: a changed one no longer verifies.
  const std::string release = read(dists / "Release");
  std::ofstream(dir_ / "Release", std::ios::binary) << release << "Valid-Until: never\n";
  EXPECT_NE(
      gpgv("'" + (dists / "Release.gpg").string() + "' '" + (dir_ / "Release").string() + "'"), 0);
  const std::string in_release = read(dists / "InRelease");
  EXPECT_NE(in_release.find(release), std::string::npos) << in_release;

  EXPECT_NE(release.find("\nSuite: stable\n"), std::string::npos) << release;
  EXPECT_NE(release.find("\nComponents: main\n"), std::string::npos) << release;
  EXPECT_NE(release.find("\nArchitectures: amd64\n"), std::string::npos) << release;
  const auto sums = release_sums(release);
  ASSERT_EQ(sums.size(), 2u) << release;
  for (const std::string name : {"main/binary-amd64/Packages", "main/binary-amd64/Packages.gz"}) {
    SCOPED_TRACE(name);
    const std::string bytes = read(dists / name);
    ASSERT_TRUE(sums.contains(name));
    EXPECT_EQ(sums.at(name), std::make_pair(sha256_hex(bytes), std::uint64_t{bytes.size()}));
  }
  // Both packages are listed for amd64, each at its pool file with that file's hash.
  const std::string packages = read(dists / "main" / "binary-amd64" / "Packages");
  for (const std::string& file : {pool_launcher, pool_lib}) {
    SCOPED_TRACE(file);
    const std::size_t at = packages.find("\nFilename: " + file + "\n");
    ASSERT_NE(at, std::string::npos) << packages;
    const std::size_t paragraph_end = packages.find("\n\n", at);
    EXPECT_NE(packages.substr(at, paragraph_end - at)
                  .find("\nSHA256: " + sha256_hex(read(dir_ / "out" / file)) + "\n"),
              std::string::npos)
        << packages;
  }
}

// Publishing again replaces the suite and the pool, so the repository holds what DIR holds,
// and leaves the rest of the folder as it was.
TEST_F(AptRepositoryTest, PublishingAgainReplacesThePackages) {
  make_deb("a.deb", "orvandale-launcher", "0.7.0", "amd64");
  ASSERT_EQ(publish(dev_key_).exit, 0);
  std::ofstream(dir_ / "out" / "index.html") << "the website";
  fs::remove(dir_ / "debs" / "a.deb");
  make_deb("b.deb", "orvandale-launcher", "0.7.1", "arm64");
  std::string err;
  ASSERT_EQ(publish(dev_key_, &err).exit, 0) << err;
  const std::set<std::string> files = out_files();
  EXPECT_TRUE(files.contains("index.html"));
  EXPECT_TRUE(files.contains("pool/main/o/orvandale-launcher/orvandale-launcher_0.7.1_arm64.deb"));
  EXPECT_FALSE(files.contains("pool/main/o/orvandale-launcher/orvandale-launcher_0.7.0_amd64.deb"));
  EXPECT_FALSE(files.contains("dists/stable/main/binary-amd64/Packages"));
  EXPECT_NE(read(dir_ / "out" / "dists" / "stable" / "main" / "binary-arm64" / "Packages")
                .find("\nVersion: 0.7.1\n"),
            std::string::npos);
  EXPECT_EQ(gpgv("'" + (dir_ / "out" / "dists" / "stable" / "InRelease").string() + "'"), 0);

  // A package rebuilt under the same version is indexed as it is now, not as it was.
  make_deb("b.deb", "orvandale-launcher", "0.7.1", "arm64", " rebuilt");
  ASSERT_EQ(publish(dev_key_, &err).exit, 0) << err;
  const std::string pool =
      read(dir_ / "out" / "pool/main/o/orvandale-launcher/orvandale-launcher_0.7.1_arm64.deb");
  EXPECT_EQ(pool, read(dir_ / "debs" / "b.deb"));
  EXPECT_NE(read(dir_ / "out" / "dists" / "stable" / "main" / "binary-arm64" / "Packages")
                .find("\nSHA256: " + sha256_hex(pool) + "\n"),
            std::string::npos);
}

TEST_F(AptRepositoryTest, RefusesWhatCannotMakeARepository) {
  const fs::path armored_public = dir_ / "public.asc";
  std::ofstream(armored_public)
      << "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmDMEaVW4ABYJKwYBBAHaRw8B\n"
         "-----END PGP PUBLIC KEY BLOCK-----\n";
  const fs::path broken_secret = dir_ / "broken.key";
  std::ofstream(broken_secret) << "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlFgEaVW4ABYJKwYBBAHa\n"
                                  "-----END PGP PRIVATE KEY BLOCK-----\n";
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> debs;  // file, version
    bool not_a_deb;
    fs::path key;
    std::string error;  // a part of the message on stderr
  } kCases[] = {
      {"no .deb", {}, false, dev_key_, "no .deb file in "},
      {"a file that is no package",
       {{"a.deb", "0.7.0"}},
       true,
       dev_key_,
       "junk.deb is not a package dpkg-deb can read"},
      {"the same package twice",
       {{"a.deb", "0.7.0"}, {"b.deb", "0.7.0"}},
       false,
       dev_key_,
       "a.deb and b.deb are both orvandale-launcher 0.7.0 for amd64"},
      {"an armored public key",
       {{"a.deb", "0.7.0"}},
       false,
       armored_public,
       "public.asc is a public key; give the secret key"},
      {"a binary keyring",
       {{"a.deb", "0.7.0"}},
       false,
       fs::path(ORV_ARCHIVE_TESTDATA) / "dev-only-archive-keyring.gpg",
       "is not an OpenPGP secret key"},
      {"no key file", {{"a.deb", "0.7.0"}}, false, dir_ / "missing.key", "cannot read "},
      // gpg's own words follow.
      {"a secret key gpg cannot read",
       {{"a.deb", "0.7.0"}},
       false,
       broken_secret,
       "gpg could not import the key: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "debs");
    fs::create_directories(dir_ / "debs");
    for (const auto& [file, version] : c.debs)
      make_deb(file, "orvandale-launcher", version, "amd64");
    if (c.not_a_deb) std::ofstream(dir_ / "debs" / "junk.deb") << "!<arch>\nnot really";
    std::string err;
    const ToolRun r = publish(c.key, &err);
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(err.find("apt-repository: "), std::string::npos) << err;
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
    EXPECT_EQ(out_files(), std::set<std::string>{});
    EXPECT_TRUE(fs::is_empty(tmp_));
  }
}

}  // namespace
}  // namespace orv
