// Updates of a large file by its changed chunks, end to end against the fault mirror: what
// is fetched for each kind of edit and whether the plan said so, hostile mirrors on the
// frame ranges, an install killed at every step, damaged sources in the store, and the
// paths of launchers that keep no chunk lists.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "base/sha256.hpp"
#include "base/str_cat.hpp"
#include "core/repair.hpp"
#include "core/testing/engine_fixture.hpp"
#include "core/update.hpp"
#include "platform/testing/system.hpp"
#include "store/blob_store.hpp"
#include "store/chunk_list.hpp"
#include "verify/keys.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::Fault;
using testing::FaultMirror;
using testing::FaultRule;
using testing::read_text;
using testing::Release;
using testing::write_text;

// Small chunks, so that a file of a few hundred KiB has the shape of a large one.
constexpr ChunkParams kParams{1024, 4096, 16384};
constexpr ChunkParams kOtherParams{2048, 8192, 32768};
constexpr std::size_t kSize = 600 * 1024;
const std::string kPath = "data/world.pak";

std::string generated(std::size_t size, std::uint64_t seed, bool compressible) {
  std::mt19937_64 rng(seed);
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // Compressible: words from a small alphabet; incompressible: random bytes.
    out[i] = compressible ? static_cast<char>('a' + rng() % 6) : static_cast<char>(rng());
  }
  return out;
}

// The bytes [from, to) a "bytes=a-b" or "bytes=a-" range asks of an object of `size` bytes.
std::pair<std::uint64_t, std::uint64_t> asked_range(const std::string& range, std::uint64_t size) {
  const auto dash = range.find('-');
  const std::uint64_t from = std::stoull(range.substr(6, dash - 6));
  const std::string last = range.substr(dash + 1);
  return {from, last.empty() ? size : std::stoull(last) + 1};
}

class ChunkedUpdateTest : public testing::EngineFixture {
 protected:
  // A release of the test game with `big` as its large file and nothing else that changes.
  static Release with(std::string name, std::string big, std::string path = kPath) {
    Release r{std::move(name), {}, {"--exit=0"}};
    r.files["readme.txt"] = "welcome";
    r.files[path] = std::move(big);
    return r;
  }

  void publish_chunked(const Release& r, std::uint64_t seq, ChunkParams params = kParams) {
    auto published = testing::put_release(mirror_, temp_.path(), ORV_TEST_GAME_PATH, r,
                                          [&](publish::BuildOptions& o) {
                                            o.chunk_threshold = 64 * 1024;
                                            o.chunk_params = params;
                                          });
    for (const auto& [path, size] : published.sizes) sizes_[path] = size;
    point(r.name, published.manifest_sha256, seq);
  }

  // Bytes the mirror sent for blobs and chunk lists since the last clear_requests, from the
  // ranges asked (a whole object when none was).
  std::uint64_t served() const {
    std::uint64_t total = 0;
    for (const testing::SeenRequest& r : mirror_.requests()) {
      if (!r.path.starts_with("blobs/") && !r.path.starts_with("chunks/")) continue;
      if (!r.range) {
        total += sizes_.at(r.path);
        continue;
      }
      const auto [from, to] = asked_range(*r.range, sizes_.at(r.path));
      total += to - from;
    }
    return total;
  }

  std::size_t requests_starting(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& r : mirror_.requests()) n += r.path.starts_with(prefix);
    return n;
  }

  std::string installed(const std::string& release, const std::string& path = kPath) const {
    return read_text(game() / "releases" / release / path);
  }

  std::string blob_of(const std::string& content) const {
    return (game() / blob_in_data(sha256_hex(content))).string();
  }

  // Nothing of an assembly or of a frame fetch stays once the update is done.
  void expect_no_leftovers() const {
    for (const auto& e : fs::directory_iterator(game() / "store" / "tmp")) {
      ADD_FAILURE() << "left in store/tmp: " << e.path().filename();
    }
  }

  std::string log_text() const { return read_text(game() / "logs" / "launcher.log"); }

  std::map<std::string, std::uint64_t> sizes_;
};

struct Edit {
  std::string name;
  std::function<std::string(std::string)> apply;
  std::size_t places;
};

std::string overwrite(std::string s, std::size_t at, std::size_t n) {
  for (std::size_t i = at; i < at + n; ++i) s[i] = static_cast<char>(s[i] ^ 0x5a);
  return s;
}

// For every kind of edit, the update fetches the list and the frames of the chunks around
// the edit, in few requests, as the plan said beforehand, and the file ends byte-identical.
TEST_F(ChunkedUpdateTest, AnEditFetchesOnlyTheChunksAroundItAsPlanned) {
  const Edit edits[] = {
      {"an overwrite", [](std::string s) { return overwrite(std::move(s), 200000, 300); }, 1},
      {"two overwrites far apart",
       [](std::string s) { return overwrite(overwrite(std::move(s), 20000, 40), 580000, 40); }, 2},
      {"an insertion", [](std::string s) { return s.insert(310000, "inserted bytes"); }, 1},
      {"a deletion", [](std::string s) { return s.erase(123456, 5000); }, 1},
      {"the file growing", [](std::string s) { return s + std::string(20000, 'z'); }, 1},
      {"the file shrinking", [](std::string s) { return s.substr(0, s.size() - 30000); }, 1},
  };
  std::uint64_t seq = 0;
  int round = 0;
  for (const bool compressible : {false, true}) {
    for (const Edit& edit : edits) {
      SCOPED_TRACE(str_cat(edit.name, compressible ? ", compressible" : ", incompressible"));
      const std::string before = generated(kSize, 7 + round, compressible);
      const std::string after = edit.apply(before);
      const std::string r1 = str_cat("1.0.", round, "-1");
      const std::string r2 = str_cat("1.0.", round, "-2");
      ++round;
      publish_chunked(with(r1, before), ++seq);
      auto core = open();
      ASSERT_TRUE(core);
      ASSERT_TRUE(update(*core));

      publish_chunked(with(r2, after), ++seq);
      auto plan = plan_update(*core);
      ASSERT_TRUE(plan && *plan);
      mirror_.clear_requests();
      auto done = update(*core);
      ASSERT_TRUE(done) << to_json(done.error());
      EXPECT_EQ(installed(r2), after);
      EXPECT_EQ(served(), (*plan)->download_bytes);
      // The list, and a request or two per edited place.
      EXPECT_EQ(requests_starting("chunks/"), 1u);
      EXPECT_LE(requests_starting("blobs/"), 2 * edit.places);
      // Frames near each other come in one request with the bytes between them.
      EXPECT_LT(served(), edit.places == 1 ? kSize / 10 : kSize / 2);
      EXPECT_TRUE(fs::exists(game() / chunk_list_in_data(sha256_hex(after))));
      expect_no_leftovers();
      core.reset();
      fs::remove_all(game());
    }
  }
}

// Chunks are found in any file of the releases kept, whatever its path: a renamed file, and
// a new file made of pieces of two others, come mostly from what is there.
TEST_F(ChunkedUpdateTest, ChunksAreReusedAcrossPathsAndFiles) {
  const std::string a = generated(kSize, 21, false);
  const std::string b = generated(kSize, 22, false);
  Release r1 = with("1.0.0-1", a);
  r1.files["data/other.pak"] = b;
  publish_chunked(r1, 1);
  auto core = open();
  ASSERT_TRUE(core);
  ASSERT_TRUE(update(*core));

  Release r2 = with("1.0.0-2", overwrite(a, 1000, 10), "data/renamed.pak");
  r2.files["data/mixed.pak"] = a.substr(0, kSize / 2) + b.substr(kSize / 2);
  publish_chunked(r2, 2);
  mirror_.clear_requests();
  ASSERT_TRUE(update(*core));
  EXPECT_EQ(installed("1.0.0-2", "data/renamed.pak"), r2.files["data/renamed.pak"]);
  EXPECT_EQ(installed("1.0.0-2", "data/mixed.pak"), r2.files["data/mixed.pak"]);
  EXPECT_LT(served(), kSize / 10);
  expect_no_leftovers();
}

// A mirror that misbehaves on the frame ranges never gets a bad chunk into the file: it is
// blamed, and the frames come from the good mirror.
TEST_F(ChunkedUpdateTest, AHostileMirrorOnFrameRangesIsBlamedAndTheGoodOneServes) {
  struct Case {
    std::string name;
    FaultRule rule;
  };
  const Case cases[] = {
      {"wrong bytes", {.fault = Fault::kWrongBytes}},
      {"poisoned then closed", {.fault = Fault::kPoison, .bytes = 100}},
      {"ranges ignored", {.fault = Fault::kIgnoreRange}},
      {"a Content-Range one byte off", {.fault = Fault::kBadContentRange}},
      {"a body too long", {.fault = Fault::kLong, .bytes = 10}},
      {"a body too short", {.fault = Fault::kShort, .bytes = 100}},
  };
  FaultMirror good;
  const std::string before = generated(kSize, 31, true);
  const std::string after = overwrite(before, 250000, 64);
  std::uint64_t seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mirror_.clear_faults();
    pointer_mirrors_ = {mirror_.base_url(), good.base_url()};
    publish_chunked(with("1.0.0-1", before), ++seq);
    auto core = open();
    ASSERT_TRUE(core);
    ASSERT_TRUE(update(*core));

    publish_chunked(with("1.0.0-2", after), ++seq);
    const fs::path out = temp_.path() / "out-1.0.0-2";
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (e.is_regular_file()) {
        good.put(fs::relative(e.path(), out).generic_string(), read_text(e.path()));
      }
    }
    const std::string object = blob_in_data(sha256_hex(after)).substr(6);  // "hh/hash"
    mirror_.set_fault("blobs/" + object, c.rule);
    auto done = update(*core);
    ASSERT_TRUE(done) << to_json(done.error());
    EXPECT_EQ(installed("1.0.0-2"), after);
    EXPECT_EQ(read_text(blob_of(after)), after);
    EXPECT_NE(log_text().find(mirror_.base_url()), std::string::npos);
    expect_no_leftovers();
    core.reset();
    fs::remove_all(game());
  }
}

// With every mirror bad on the frames, the file is fetched whole where that works, and the
// update fails as a download does where nothing does; no bad blob is stored either way.
TEST_F(ChunkedUpdateTest, WithEveryMirrorBadTheFileComesWholeOrTheUpdateFails) {
  const std::string before = generated(kSize, 41, false);
  const std::string after = overwrite(before, 100000, 64);
  for (const bool whole_works : {true, false}) {
    SCOPED_TRACE(whole_works ? "ranges ignored" : "wrong bytes everywhere");
    mirror_.clear_faults();
    publish_chunked(with("1.0.0-1", before), whole_works ? 1 : 3);
    auto core = open();
    ASSERT_TRUE(core);
    ASSERT_TRUE(update(*core));
    publish_chunked(with("1.0.0-2", after), whole_works ? 2 : 4);
    const std::string object = blob_in_data(sha256_hex(after)).substr(6);
    mirror_.set_fault("blobs/" + object,
                      {.fault = whole_works ? Fault::kIgnoreRange : Fault::kWrongBytes});
    auto done = update(*core);
    if (whole_works) {
      ASSERT_TRUE(done) << to_json(done.error());
      EXPECT_EQ(installed("1.0.0-2"), after);
    } else {
      ASSERT_FALSE(done);
      const auto* blocked = std::get_if<error::Blocked>(&done.error());
      ASSERT_TRUE(blocked);
      EXPECT_TRUE(std::holds_alternative<blocker::DownloadFailed>(blocked->blocker))
          << to_json(done.error());
      EXPECT_FALSE(fs::exists(blob_of(after)));
    }
    core.reset();
    fs::remove_all(game());
  }
}

// Killed after any number of changes to the disk, the next run ends with the same file,
// fetches no frame byte a second time and leaves nothing behind; the state never names a
// release whose files are not all there.
TEST_F(ChunkedUpdateTest, AnUpdateKilledAtAnyStepResumesWithoutFetchingAFrameTwice) {
  // Incompressible, so that the two edits lie further apart in the object than the longest
  // gap a request reads through: two requests.
  const std::string before = generated(kSize, 51, false);
  const std::string after = overwrite(overwrite(before, 90000, 50), 420000, 50);
  publish_chunked(with("1.0.0-1", before), 1);
  {
    auto core = open();
    ASSERT_TRUE(core);
    ASSERT_TRUE(update(*core));
  }
  publish_chunked(with("1.0.0-2", after), 2);
  // Where each chunk's frame lies in the new object: id -> (offset, frame length).
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> frames;
  {
    const fs::path out = temp_.path() / "out-1.0.0-2";
    auto manifest = read_manifest(read_text(out / "releases" / "1.0.0-2.json"));
    ASSERT_TRUE(manifest);
    FileEntry entry;
    for (const FileEntry& e : manifest->files) {
      if (e.p == kPath) entry = e;
    }
    ASSERT_TRUE(entry.c);
    const std::string bytes = read_text(out / "chunks" / entry.c->h.substr(0, 2) / entry.c->h);
    auto list = parse_chunk_list(bytes, entry.c->h, entry);
    ASSERT_TRUE(list) << list.error();
    std::uint64_t at = 0;
    for (const ChunkRecord& c : list->chunks) {
      frames[to_hex(c.sha256)] = {at, c.frame_length};
      at += c.frame_length;
    }
  }
  const fs::path original = temp_.path() / "original";
  fs::copy(game(), original, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  platform_.skip_flushes();
  for (std::size_t cut = 0;; ++cut) {
    SCOPED_TRACE(str_cat("killed after ", cut, " changes"));
    platform_.clear();
    fs::remove_all(game());
    fs::copy(original, game(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    bool ran_whole = false;
    {
      auto core = open();
      ASSERT_TRUE(core);
      platform_.cut_after(cut);
      auto killed = update(*core);
      ran_whole = platform_.changes_since_cut() <= cut;
      platform_.clear();
      if (ran_whole) {
        ASSERT_TRUE(killed) << to_json(killed.error());
      }
    }
    // The object's bytes the killed run kept: frames in part and chunks committed.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> kept;
    for (const auto& e : fs::directory_iterator(game() / "store" / "tmp")) {
      const std::string name = e.path().filename().string();
      const std::string id = name.substr(0, name.find('.'));
      if (const auto at = frames.find(id); at != frames.end()) {
        if (name.ends_with(".frame")) kept.emplace_back(at->second.first, fs::file_size(e.path()));
        if (name.ends_with(".chunk")) kept.emplace_back(at->second.first, at->second.second);
      }
    }
    mirror_.clear_requests();
    {
      auto core = open();
      ASSERT_TRUE(core);
      const State state = core->state();
      ASSERT_TRUE(state.current);
      auto manifest = read_local_manifest(*core, *state.current);
      ASSERT_TRUE(manifest);
      for (const FileEntry& e : manifest->files) {
        EXPECT_EQ(sha256_hex(read_text(game() / blob_in_data(e.h))), e.h) << e.p;
      }
      auto resumed = update(*core);
      ASSERT_TRUE(resumed) << to_json(resumed.error());
    }
    EXPECT_EQ(installed("1.0.0-2"), after);
    expect_no_leftovers();
    for (const auto& r : mirror_.requests()) {
      if (!r.path.starts_with("blobs/") || !r.range) continue;
      const auto [from, to] = asked_range(*r.range, sizes_.at(r.path));
      for (const auto& [at, length] : kept) {
        EXPECT_FALSE(from < at + length && at < to)
            << "asked again for " << from << "-" << to << ", kept " << at << "+" << length;
      }
    }
    if (ran_whole) break;
  }
}

// A source in the store that is damaged is found out: a flipped byte by the file's hash and
// then chunk by chunk, after which only its chunks are fetched; a truncated blob or a link in
// a blob's place is never used as a source, and the link is never followed.
TEST_F(ChunkedUpdateTest, ADamagedSourceIsDiagnosedOrNotUsedAndOnlyItsChunksAreFetched) {
  const std::string base = generated(kSize, 61, false);
  const std::string r2_content = overwrite(base, 150000, 40);
  const std::string r3_content = overwrite(base, 450000, 40);
  enum class Damage { kFlippedByte, kTruncated, kLink };
  const std::pair<std::string, Damage> cases[] = {{"a flipped byte", Damage::kFlippedByte},
                                                  {"a truncated blob", Damage::kTruncated},
                                                  {"a link in its place", Damage::kLink}};
  std::uint64_t seq = 0;
  for (const auto& [name, damage] : cases) {
    SCOPED_TRACE(name);
    auto core = open();
    ASSERT_TRUE(core);
    publish_chunked(with("1.0.0-1", base), ++seq);
    ASSERT_TRUE(update(*core));
    publish_chunked(with("1.0.0-2", r2_content), ++seq);
    ASSERT_TRUE(update(*core));
    // The chunks around 150000 of the new release are found only in the previous release's
    // blob, the one damaged here.
    const fs::path source = blob_of(base);
    const fs::path elsewhere = temp_.path() / "elsewhere";
    switch (damage) {
      case Damage::kFlippedByte:
        write_text(source, overwrite(base, 150020, 1));
        break;
      case Damage::kTruncated:
        write_text(source, base.substr(0, 140000));
        break;
      case Damage::kLink:
        write_text(elsewhere, overwrite(base, 150020, 1));
        fs::remove(source);
        if (!testing::make_file_symlink(elsewhere, source)) {
          // Where the tests can make no link (Windows), the case has nothing to show.
          write_text(source, base.substr(0, 140000));
        }
        break;
    }
    publish_chunked(with("1.0.0-3", r3_content), ++seq);
    mirror_.clear_requests();
    auto done = update(*core);
    ASSERT_TRUE(done) << to_json(done.error());
    EXPECT_EQ(installed("1.0.0-3"), r3_content);
    const bool diagnosed = log_text().find("damaged chunk source") != std::string::npos;
    EXPECT_EQ(diagnosed, damage == Damage::kFlippedByte);
    EXPECT_LT(served(), kSize / 5);
    if (damage == Damage::kLink) {
      EXPECT_EQ(read_text(elsewhere), overwrite(base, 150020, 1));
    }
    expect_no_leftovers();
    core.reset();
    fs::remove_all(game());
    fs::remove(elsewhere);
  }
}

// A launcher that predates chunk lists (the chunked path switched off) installs and updates
// a chunked release byte-identical and never asks for a list.
TEST_F(ChunkedUpdateTest, WithTheChunkedPathOffTheReleaseInstallsAsBefore) {
  Config c = config();
  c.chunked_updates = false;
  auto core = open(c);
  ASSERT_TRUE(core);
  const std::string before = generated(kSize, 71, true);
  const std::string after = overwrite(before, 300000, 20);
  publish_chunked(with("1.0.0-1", before), 1);
  ASSERT_TRUE(update(*core));
  publish_chunked(with("1.0.0-2", after), 2);
  ASSERT_TRUE(update(*core));
  EXPECT_EQ(installed("1.0.0-2"), after);
  EXPECT_EQ(requests_starting("chunks/"), 0u);
  EXPECT_FALSE(fs::exists(game() / chunk_list_in_data(sha256_hex(after))));
}

// A previous file without a usable list (installed by a launcher that kept none, or cut with
// other parameters) is cut again, and the update fetches just what it would with the list.
TEST_F(ChunkedUpdateTest, AFileWithoutAUsableListIsCutAgainAndFetchesTheSame) {
  const std::string before = generated(kSize, 81, false);
  const std::string after = overwrite(before, 200000, 30);
  struct Case {
    std::string name;
    bool first_install_chunked;
    ChunkParams first_params;
  };
  const Case cases[] = {{"the list kept", true, kParams},
                        {"installed by a launcher that keeps no lists", false, kParams},
                        {"a list of other parameters", true, kOtherParams}};
  std::optional<std::uint64_t> with_list;
  std::uint64_t seq = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Config first = config();
    first.chunked_updates = k.first_install_chunked;
    {
      auto core = open(first);
      ASSERT_TRUE(core);
      publish_chunked(with("1.0.0-1", before), ++seq, k.first_params);
      ASSERT_TRUE(update(*core));
    }
    auto core = open();
    ASSERT_TRUE(core);
    publish_chunked(with("1.0.0-2", after), ++seq);
    mirror_.clear_requests();
    ASSERT_TRUE(update(*core));
    EXPECT_EQ(installed("1.0.0-2"), after);
    if (!with_list) with_list = served();
    EXPECT_EQ(served(), *with_list);
    core.reset();
    fs::remove_all(game());
  }
}

}  // namespace
}  // namespace orv
