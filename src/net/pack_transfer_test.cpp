/*
 * Checks how wanted blobs are grouped into range requests on a pack, and how the fetch copes with
 * HTTP mirrors on loopback that misbehave on demand. The Plan tests work on numbers alone: entries
 * with offsets go in, segments and a loose list come out. The Packs tests build a pack that is
 * published on the mirror together with the loose form of each blob, set faults or settings, run
 * the fetch, and then compare the store, the request list and the log. Faults and settings have to
 * be in place before the fetch, since it runs to its end inside the call.
 */
#include "net/pack_transfer.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "net/testing/fetch_fixture.hpp"
#include "platform/testing/system.hpp"

namespace orv {
namespace {

using testing::Fault;
using testing::FaultRule;

// Builds a raw entry of `size` bytes at offset `o` of pack `k`. The hash is taken from the name,
// and the name from the offset, so entries at different offsets never look like duplicates of one
// blob.
FileEntry at(std::uint64_t o, std::uint64_t size, std::uint64_t k = 0) {
  FileEntry e{"f" + std::to_string(o), std::string(64, 'a'), size, "raw", {}, k, o, {}};
  e.h = sha256_hex(e.p);
  return e;
}

// Reduces a segment to the offsets of its members, in segment order, for comparing with a literal
// list. Each entry must have an offset, because it is dereferenced unchecked.
std::vector<std::uint64_t> offsets(const PackSegment& s) {
  std::vector<std::uint64_t> out;
  for (const auto& e : s.entries) out.push_back(*e.o);
  return out;
}

// The four blobs are adjacent, so the single segment runs from 0 to the end of the last one, 30 +
// 10 = 40; `end` is exclusive.
TEST(Plan, ThreeBlobsGoLooseFourUseThePack) {
  const std::vector<PackRef> packs{{std::string(64, 'b'), 1000}};
  auto plan = plan_transfer({at(0, 10), at(10, 10), at(20, 10)}, {}, packs);
  EXPECT_TRUE(plan.segments.empty());
  EXPECT_EQ(plan.loose.size(), 3u);
  plan = plan_transfer({at(0, 10), at(10, 10), at(20, 10), at(30, 10)}, {}, packs);
  ASSERT_EQ(plan.segments.size(), 1u);
  EXPECT_EQ(plan.segments[0].start, 0u);
  EXPECT_EQ(plan.segments[0].end, 40u);
  EXPECT_TRUE(plan.loose.empty());
}

// A chunked file's wanted frames are merged as a pack's members are, but even one frame gets
// its request, and a frame already complete on disk asks for nothing.
TEST(Plan, FramesOfAChunkedFile) {
  // The entry stands for the whole chunked file. Each segment carries it along, next to kFrames,
  // to say what its offsets count from.
  FileEntry file = at(0, 1u << 30);
  auto segments = plan_frames(file, {at(5000, 100)}, {});
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].of, RangeOf::kFrames);
  EXPECT_EQ(segments[0].file, file);
  EXPECT_EQ(segments[0].start, 5000u);
  EXPECT_EQ(segments[0].end, 5100u);
  // The last argument runs parallel to the frames and gives the bytes each already has on disk.
  // The third frame therefore starts at 262,344 + 30 = 262,374 and still ends at 262,444.
  segments = plan_frames(file, {at(0, 100), at(100, 100), at(262344, 100), at(600000, 100)},
                         {0, 100, 30, 0});
  // The frame at 100 is complete; the one at 262,344 has 30 bytes and opens its own request.
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(offsets(segments[0]), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(segments[0].start, 0u);
  EXPECT_EQ(offsets(segments[1]), (std::vector<std::uint64_t>{262344}));
  EXPECT_EQ(segments[1].start, 262374u);
  EXPECT_EQ(segments[1].end, 262444u);
  // 600,000 lies more than 256 KiB past 262,444: a request of its own.
  EXPECT_EQ(offsets(segments[2]), (std::vector<std::uint64_t>{600000}));
  // 524,588 lies exactly 256 KiB past: read through.
  segments = plan_frames(file, {at(262344, 100), at(524588, 100)}, {});
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].end, 524688u);
}

// Four blobs are wanted in each of these plans so that the pack is used at all; the numbers then
// probe one limit at a time, once just inside it and once just past it.
TEST(Plan, GapsSpansAndPartials) {
  const std::vector<PackRef> packs{{std::string(64, 'b'), 1u << 30}};
  // Gap after the second blob: exactly 262,144 bytes joins; the fourth is far away.
  auto plan =
      plan_transfer({at(0, 100), at(100, 100), at(262344, 100), at(5000000, 100)}, {}, packs);
  // The second blob ends at 200 and the third starts at 262,344, a gap of 262,144, so they share a
  // request. The far blob makes the second segment.
  ASSERT_EQ(plan.segments.size(), 2u);
  EXPECT_EQ(offsets(plan.segments[0]), (std::vector<std::uint64_t>{0, 100, 262344}));
  // One byte more, a gap of 262,145, and the third blob no longer joins.
  plan = plan_transfer({at(0, 100), at(100, 100), at(262345, 100), at(5000000, 100)}, {}, packs);
  ASSERT_EQ(plan.segments.size(), 3u);
  // A span that would reach 8,388,609 bytes starts a new segment.
  plan = plan_transfer({at(0, 4194304), at(4194304, 4194304), at(8388608, 1), at(8388609, 1)}, {},
                       packs);
  // The first two blobs fill 2 x 4,194,304 = 8,388,608 bytes exactly, which is still allowed. The
  // one-byte blob after them would go over, so it opens a segment that its neighbour then joins.
  ASSERT_EQ(plan.segments.size(), 2u);
  EXPECT_EQ(plan.segments[0].end, 8388608u);
  EXPECT_EQ(offsets(plan.segments[1]), (std::vector<std::uint64_t>{8388608, 8388609}));
  // A blob of 20 MiB is a segment of its own.
  plan = plan_transfer(
      {at(0, 10), at(10, 20u << 20), at((20u << 20) + 10, 10), at((20u << 20) + 20, 10)}, {},
      packs);
  // The large blob touches its neighbours on both sides, yet neither is merged with it: the ten
  // bytes before it, the blob itself and the two small blobs after it make three requests.
  ASSERT_EQ(plan.segments.size(), 3u);
  // A partial file of 1,000 bytes at offset 5,000 opens its own segment from 6,000.
  plan = plan_transfer({at(0, 10), at(10, 10), at(20, 10), at(5000, 3000)}, {0, 0, 0, 1000}, packs);
  // The gap from 30 to 5,000 is small enough to be read through, so it is the partial file alone
  // that splits the plan here.
  ASSERT_EQ(plan.segments.size(), 2u);
  EXPECT_EQ(plan.segments[1].start, 6000u);
  EXPECT_EQ(plan.segments[1].end, 8000u);
  // Complete partials and bad pack indexes go loose.
  plan = plan_transfer({at(0, 10), at(10, 10), at(20, 10), at(30, 10), at(40, 10, 7)},
                       {10, 0, 0, 0, 0}, packs);
  EXPECT_EQ(plan.loose.size(), 5u);
}

// Holds one pack and the blobs inside it. `entries_` and `contents_` run parallel, so a test that
// drops or adds an entry has to do the same to the contents before it calls expect_all_stored.
class Packs : public testing::FetchFixture {
 protected:
  // A pack of `count` blobs (every third a zstd frame) with gaps of `gap` bytes.
  void make_pack(std::size_t count, std::size_t size, std::size_t gap = 0) {
    std::string pack;
    for (std::size_t i = 0; i < count; ++i) {
      // Length and seed both change with `i`, which gives each blob its own content and hash.
      const std::string data = content(size + i * 37, static_cast<unsigned>(100 + i));
      FileEntry e;
      std::string form;
      // The third, sixth, ninth blob and so on go in as zstd frames. `form` is what travels and
      // lies in the pack, while `contents_` keeps the decoded bytes that the store must end up
      // with.
      if (i % 3 == 2) {
        auto [z, frame] = zstd_entry(data, "z/" + std::to_string(i));
        e = z;
        form = frame;
      } else {
        e = raw_entry(data, "r/" + std::to_string(i));
        form = data;
      }
      // The gap goes in before the offset is taken, so `e.o` points at the blob and not at the
      // padding.
      pack.append(gap, '\0');
      e.k = 0;
      e.o = pack.size();
      pack += form;
      // The loose copy is published too, so a blob that fails in the pack can still be fetched on
      // its own.
      mirror_.put(blob_key(e), form);
      entries_.push_back(e);
      contents_.push_back(data);
    }
    // The hash names the pack on the mirror, so it can only be taken once the last blob is in.
    pack_ = PackRef{sha256_hex(pack), pack.size()};
    pack_bytes_ = pack;
    mirror_.put(pack_key(), pack);
  }
  // Packs lie in folders named by the first two digits of their hash.
  std::string pack_key() const { return "packs/" + pack_.h.substr(0, 2) + "/" + pack_.h; }
  // Fetches `entries_` from the one pack, using the fixture's own mirror when none is given. The
  // environment is built anew on each call, so a test may change `root_` or `config_` between two
  // fetches.
  std::expected<std::uint64_t, CoreError> fetch(std::vector<std::string> mirrors = {}) {
    if (mirrors.empty()) mirrors = {mirror_.base_url()};
    env_ = std::make_unique<FetchEnv>(env());
    return fetch_blobs(*env_, "r1", entries_, {pack_}, mirrors, Phase::kDownloading);
  }
  // Compares the stored files with the decoded contents, so it also proves that zstd frames were
  // unpacked on the way in.
  void expect_all_stored() {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      EXPECT_TRUE(read(blob_path(root_, entries_[i].h)) == contents_[i]) << entries_[i].p;
    }
  }
  // Counts requests for single blobs. Zero means that the blobs came out of the pack, which the
  // store alone can't show.
  std::size_t loose_requests() {
    std::size_t n = 0;
    for (const auto& r : mirror_.requests()) n += r.path.starts_with("blobs/");
    return n;
  }

  std::vector<FileEntry> entries_;
  std::vector<std::string> contents_;
  PackRef pack_;
  std::string pack_bytes_;
  std::unique_ptr<FetchEnv> env_;
};

TEST_F(Packs, WholePackInOneRequestWithoutRange) {
  make_pack(12, 3000);
  auto got = fetch();
  ASSERT_TRUE(got) << to_diagnostic(got.error());
  // The result counts bytes transferred, not bytes decoded: here exactly one pack.
  EXPECT_EQ(*got, pack_.s);
  expect_all_stored();
  ASSERT_EQ(mirror_.requests().size(), 1u);
  EXPECT_FALSE(mirror_.requests()[0].range.has_value());
  // Twelve blobs of about 3,000 bytes come to some 38,000, which rounds to 0.0 MB.
  EXPECT_EQ(logs()[0], "info r1: 1 pack request(s), 0.0 MB; 0 loose blob(s)");
  ASSERT_EQ(phases_.size(), 1u);
  const auto p = progress_events();
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p.back().done_files, 12u);
  EXPECT_EQ(p.back().done_bytes, p.back().total_bytes);
}

TEST_F(Packs, RangeRequestsForPartOfThePack) {
  make_pack(12, 3000);
  entries_.erase(entries_.begin());  // the first blob is not needed
  contents_.erase(contents_.begin());
  ASSERT_TRUE(fetch());
  expect_all_stored();
  ASSERT_EQ(mirror_.requests().size(), 1u);
  // The range starts at the first blob still wanted. Its end is inclusive, hence the pack size
  // less one.
  EXPECT_EQ(mirror_.requests()[0].range,
            "bytes=" + std::to_string(*entries_[0].o) + "-" + std::to_string(pack_.s - 1));
}

TEST_F(Packs, TwoHundredToARangeIsSkippedAndCut) {
  make_pack(10, 2000);
  // Dropping the first and the last blob leaves unwanted bytes at both ends. When the mirror
  // answers 200 with the whole pack, the fetch has to skip the lead and cut off the tail.
  entries_.erase(entries_.begin());
  contents_.erase(contents_.begin());
  entries_.pop_back();
  contents_.pop_back();
  mirror_.set_fault(pack_key(), FaultRule{.fault = Fault::kIgnoreRange});
  ASSERT_TRUE(fetch());
  expect_all_stored();
  EXPECT_EQ(loose_requests(), 0u);
}

TEST_F(Packs, LongBodyIsWarnedButCompletedBlobsCommitted) {
  make_pack(6, 2000);
  entries_.erase(entries_.begin());
  contents_.erase(contents_.begin());
  // Five extra bytes follow the last blob. By then each wanted blob is complete, so the excess
  // costs a warning but no second request.
  mirror_.set_fault(pack_key(), FaultRule{.fault = Fault::kLong, .bytes = 5, .times = 1});
  ASSERT_TRUE(fetch());
  expect_all_stored();
  const auto l = logs();
  EXPECT_NE(std::find(l.begin(), l.end(),
                      "warn pack " + pack_.h.substr(0, 12) + " from " + mirror_.base_url() +
                          ": connection dropped: body longer than requested"),
            l.end());
  EXPECT_EQ(loose_requests(), 0u);
  EXPECT_EQ(mirror_.requests().size(), 1u);
}

TEST_F(Packs, StreamEndingMidBlobResumesAtItsPartial) {
  make_pack(8, 4000);
  // The cut lies 100 bytes into the third blob: the first two arrive whole and the third leaves a
  // partial file of 100 bytes. That blob is a zstd frame, so the partial counts frame bytes.
  const std::uint64_t cut = *entries_[2].o + 100;
  mirror_.set_fault(pack_key(), FaultRule{.fault = Fault::kTruncate, .bytes = cut, .times = 1});
  ASSERT_TRUE(fetch());
  expect_all_stored();
  const auto r = mirror_.requests();
  ASSERT_EQ(r.size(), 2u);
  // The resume starts at the very byte where the stream broke off, with nothing fetched twice.
  EXPECT_EQ(r[1].range, "bytes=" + std::to_string(cut) + "-" + std::to_string(pack_.s - 1));
}

TEST_F(Packs, PackMissingEverywhereGoesLoose) {
  make_pack(5, 1000);
  // The second mirror has the loose blobs but was never given the pack, so it answers 404 for it
  // by itself; the first needs a fault rule to do the same.
  testing::FaultMirror second;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // Has to follow the same rule of thirds as make_pack, since the blob key stands for the form
    // that travels.
    second.put(blob_key(entries_[i]), i % 3 == 2 ? zstd(contents_[i]) : contents_[i]);
  }
  mirror_.set_fault(pack_key(), FaultRule{.fault = Fault::kStatus, .status = 404});
  ASSERT_TRUE(fetch({mirror_.base_url(), second.base_url()}));
  expect_all_stored();
  const auto l = logs();
  const std::string id = pack_.h.substr(0, 12);
  EXPECT_NE(std::find(l.begin(), l.end(), "warn pack " + id + " not on " + mirror_.base_url()),
            l.end());
  EXPECT_NE(std::find(l.begin(), l.end(), "warn pack " + id + " not on " + second.base_url()),
            l.end());
  EXPECT_NE(
      std::find(l.begin(), l.end(), "warn pack " + id + ": 5 blob(s) left, fetching them loose"),
      l.end());
}

TEST_F(Packs, WrongBlobInPackGoesLoose) {
  make_pack(6, 1500);
  // Corrupt blob 1's bytes inside the pack only.
  std::string bad = pack_bytes_;
  // Blob 1 is stored raw, so a flipped bit shows up as a wrong hash and not as a frame that fails
  // to decode.
  bad[*entries_[1].o + 5] ^= 1;
  mirror_.put(pack_key(), bad);
  ASSERT_TRUE(fetch());
  expect_all_stored();
  const auto l = logs();
  EXPECT_NE(
      std::find(l.begin(), l.end(),
                "warn blob " + entries_[1].h.substr(0, 12) + " in pack " + pack_.h.substr(0, 12) +
                    " from " + mirror_.base_url() + ": sha256 mismatch (blob " +
                    entries_[1].h.substr(0, 12) + "), fetching it loose"),
      l.end());
  // One loose request is enough, because the mirror's loose copy of the blob was left intact.
  EXPECT_EQ(mirror_.request_count(blob_key(entries_[1])), 1u);
}

// A mirror that sends wrong pack and blob bytes and drops the connection, listed before a
// good one: the fetch completes, and the log blames the hostile mirror, never the good one.
TEST_F(Packs, AHostileMirrorBeforeAGoodOneIsBlamedAndTheFetchCompletes) {
  make_pack(8, 4000);
  testing::FaultMirror good;
  good.put(pack_key(), pack_bytes_);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::string form = i % 3 == 2 ? zstd(contents_[i]) : contents_[i];
    good.put(blob_key(entries_[i]), form);
    // Half of each loose body arrives with its first byte flipped, then the connection drops.
    // Bytes from the good mirror added to such a partial can't give the right hash, so the blob
    // has to be fetched whole from one mirror before anyone can be blamed.
    mirror_.set_fault(blob_key(entries_[i]),
                      FaultRule{.fault = Fault::kPoison, .bytes = form.size() / 2});
  }
  // The flipped byte is the first of the pack, so it spoils blob 0. Blob 1 arrives intact, and
  // blob 2 is cut off after 100 bytes.
  mirror_.set_fault(pack_key(), FaultRule{.fault = Fault::kPoison, .bytes = *entries_[2].o + 100});
  const std::string hostile = mirror_.base_url();
  auto got = fetch({hostile, good.base_url()});
  ASSERT_TRUE(got) << to_diagnostic(got.error());
  expect_all_stored();
  const auto l = logs();
  const std::string first = entries_[0].h.substr(0, 12);
  EXPECT_NE(std::find(l.begin(), l.end(),
                      "warn blob " + first + " in pack " + pack_.h.substr(0, 12) + " from " +
                          hostile + ": sha256 mismatch (blob " + first + "), fetching it loose"),
            l.end());
  EXPECT_NE(std::find(l.begin(), l.end(),
                      "warn blob " + first + " verified whole from " + good.base_url() +
                          ": the bytes from " + hostile + " were wrong"),
            l.end());
  for (const std::string& line : l) {
    // The "verified whole from" line also names the good mirror before a colon, but as praise, so
    // it has to be left out of the search for blame.
    const bool blames_good = line.find(" from " + good.base_url() + ": ") != std::string::npos &&
                             line.find(" verified whole from ") == std::string::npos;
    EXPECT_FALSE(blames_good) << line;
  }
}

TEST_F(Packs, HostileMirrorNeverStoresAWrongBlob) {
  make_pack(6, 1500);
  for (const auto& e : entries_)
    mirror_.set_fault(blob_key(e), FaultRule{.fault = Fault::kWrongBytes});
  // The fault flips only the first byte of a body. In a pack sent whole that hits blob 0, while
  // its loose copy is wrong as well, so blob 0 has no good source.
  mirror_.set_fault(pack_key(), FaultRule{.fault = Fault::kWrongBytes});
  auto got = fetch();
  ASSERT_FALSE(got);
  const auto* failed =
      std::get_if<blocker::DownloadFailed>(&std::get<error::Blocked>(got.error()).blocker);
  ASSERT_NE(failed, nullptr);
  // Later blobs may have come intact out of the pack before the fetch failed. Each may be missing
  // or right, but not wrong; blob 0 must be missing.
  for (std::size_t i = 1; i < entries_.size(); ++i) {
    EXPECT_TRUE(!std::filesystem::exists(blob_path(root_, entries_[i].h)) ||
                read(blob_path(root_, entries_[i].h)) == contents_[i]);
  }
  EXPECT_FALSE(std::filesystem::exists(blob_path(root_, entries_[0].h)));
  // Nothing outside the store's tmp and blob folders.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
    const auto rel = std::filesystem::relative(entry.path(), root_).string();
    EXPECT_TRUE(rel.starts_with("store") || rel == "manifests" || rel == "releases" ||
                rel == "user" || rel == "logs")
        << rel;
  }
}

TEST_F(Packs, StallsResetsAndWrongRangesOnPacksEndWell) {
  make_pack(9, 20000);
  // With the first blob gone the pack is asked for by range, without which the two Content-Range
  // faults would have nothing to contradict.
  entries_.erase(entries_.begin());
  contents_.erase(contents_.begin());
  for (Fault f : {Fault::kBadContentRange, Fault::kNoContentRange, Fault::kReset, Fault::kStall}) {
    mirror_.clear_requests();
    // Wiping the store makes expect_all_stored prove this round's download and not an earlier
    // one's.
    std::filesystem::remove_all(root_ / "store");
    ASSERT_TRUE(create_store_folders(platform_, root_));
    // Each fault strikes once and the next request is answered properly. Only the reset and the
    // stall use the 30,000 bytes, which lie past the end of the first wanted blob at 20,037; the
    // delay matters to the stall alone.
    mirror_.set_fault(
        pack_key(),
        FaultRule{
            .fault = f, .bytes = 30000, .delay = std::chrono::milliseconds(2500), .times = 1});
    auto got = fetch();
    ASSERT_TRUE(got) << to_diagnostic(got.error());
    expect_all_stored();
  }
}

// An empty fetch succeeds with 0 bytes and stays silent in the log and on the network, but it
// still announces its phase.
TEST_F(Packs, ZeroEntries) {
  env_ = std::make_unique<FetchEnv>(env());
  auto got = fetch_blobs(*env_, "r1", {}, {}, {mirror_.base_url()}, Phase::kRepairing);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 0u);
  EXPECT_TRUE(mirror_.requests().empty());
  EXPECT_TRUE(logs().empty());
  ASSERT_EQ(phases_.size(), 1u);
  EXPECT_EQ(phases_[0], Phase::kRepairing);
}

TEST_F(Packs, SpaceCheckUpFront) {
  make_pack(5, 1000);
  // A margin of 2^60 bytes is more than a test disk has free, so the check must refuse before the
  // first request and before a phase is announced.
  config_.disk_margin = std::uint64_t{1} << 60;
  auto got = fetch();
  ASSERT_FALSE(got);
  const auto& full = std::get<blocker::DiskFull>(std::get<error::Blocked>(got.error()).blocker);
  std::uint64_t decoded = 0;
  // A compressed blob needs room twice, for its frame and for the decoded file. A raw blob counts
  // once, as part of the pack's own size.
  for (const auto& e : entries_) decoded += e.is_zstd() ? e.s : 0;
  EXPECT_EQ(full.needed, (std::uint64_t{1} << 60) + decoded + pack_.s);
  EXPECT_GT(full.available, 0u);
  EXPECT_TRUE(mirror_.requests().empty());
  EXPECT_TRUE(phases_.empty());
}

// Sizes from a manifest can be as large as 64 bits allow: a sum that wrapped around would let
// the check pass and the download fill the disk. The figures saturate instead.
TEST_F(Packs, HugeSizesSaturateTheSpaceCheck) {
  // Two halves of 2^63 add up to 2^64, which would wrap to 0.
  constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string name;
    std::vector<FileEntry> entries;
  };
  FileEntry a = raw_entry("a", "a");
  a.s = kHalf;
  FileEntry b = raw_entry("b", "b");
  b.s = kHalf;
  FileEntry z = raw_entry("z", "z");
  z.z = "zstd";
  z.zs = 100;
  // Adding the 100-byte frame would wrap to 49, a need that nearly any disk could meet.
  z.s = kMax - 50;  // its decoded size, counted on top of its frame
  const Case cases[] = {
      {"two raw halves", {a, b}},
      {"a compressed blob that decodes huge", {z}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_ = std::make_unique<FetchEnv>(env());
    auto got = fetch_blobs(*env_, "r1", c.entries, {}, {mirror_.base_url()}, Phase::kDownloading);
    ASSERT_FALSE(got);
    const auto* full =
        std::get_if<blocker::DiskFull>(&std::get<error::Blocked>(got.error()).blocker);
    ASSERT_NE(full, nullptr) << to_diagnostic(got.error());
    EXPECT_EQ(full->needed, kMax);
    EXPECT_TRUE(mirror_.requests().empty());
  }
}

// A disk that fills during the download reports what finishing still takes, even when the
// job that hit the full disk was the last one.
TEST_F(Packs, DiskFullOnTheLastJobReportsTheRealFigure) {
  const std::string data = content(5000, 21);
  const auto e = raw_entry(data, "only");
  mirror_.put(blob_key(e), data);
  entries_ = {e};
  // Makes writes to partial files fail as on a full disk, although the free-space check before the
  // fetch passed.
  platform_.fail(testing::Op::kWrite, ".part", ENOSPC);
  auto got = fetch();
  ASSERT_FALSE(got);
  const auto& full = std::get<blocker::DiskFull>(std::get<error::Blocked>(got.error()).blocker);
  // The only job has already left the queue when it fails, so a figure summed from queued jobs
  // alone would lack its 5,000 bytes.
  EXPECT_EQ(full.needed, config_.disk_margin + 5000);
  EXPECT_GT(full.available, 0u);
}

TEST_F(Packs, DiskFullWhileWritingReportsWhatIsLeft) {
  make_pack(5, 1000);
  // With one worker the jobs run in turn, so it is certain that the first fails while the other
  // two still wait.
  config_.download_workers = 1;
  // Loose jobs only (3 blobs of one pack), the first write fails.
  entries_.resize(3);
  contents_.resize(3);
  platform_.fail(testing::Op::kWrite, ".part", ENOSPC);
  auto got = fetch();
  ASSERT_FALSE(got);
  const auto& full = std::get<blocker::DiskFull>(std::get<error::Blocked>(got.error()).blocker);
  // The first loose job ran; the other two stayed queued. Nothing is stored: finishing
  // takes every blob's transfer bytes, and the decoded size of the compressed third.
  ASSERT_TRUE(entries_[2].is_zstd());
  EXPECT_EQ(full.needed, config_.disk_margin + entries_[0].transfer_size() +
                             entries_[1].transfer_size() + entries_[2].transfer_size() +
                             entries_[2].s);
  EXPECT_GT(full.available, 0u);
  EXPECT_EQ(mirror_.requests().size(), 1u);
}

TEST_F(Packs, FirstFailureStopsTheFetch) {
  make_pack(3, 1000);
  config_.download_workers = 1;
  FileEntry missing = raw_entry("nowhere", "missing.bin");
  // The blob that is on no mirror goes first, and with a single worker it fails before another job
  // starts. The three blobs behind it are too few for the pack and would have been loose jobs.
  entries_.insert(entries_.begin(), missing);
  auto got = fetch();
  ASSERT_FALSE(got);
  EXPECT_EQ(std::get<error::Blocked>(got.error()).blocker,
            Blocker(blocker::DownloadFailed{mirror_.base_url() + blob_key(missing) + ": 404",
                                            NetCause::kNotFound, "missing.bin"}));
  EXPECT_EQ(mirror_.requests().size(), 1u);  // the others stayed queued
}

TEST_F(Packs, ReleaseBlobsSkipsPresentAndDuplicates) {
  make_pack(6, 1000);
  Manifest m;
  m.release = "r9";
  m.files = entries_;
  // The same blob under a second path. Seven files less this duplicate and the blob already stored
  // leave the 5 that the progress counts.
  m.files.push_back(entries_[0]);
  m.files.back().p = "copy/of/first";
  m.packs = {pack_};
  write(blob_path(root_, entries_[5].h), contents_[5]);
  env_ = std::make_unique<FetchEnv>(env());
  auto got = fetch_release_blobs(*env_, m, {mirror_.base_url()});
  ASSERT_TRUE(got);
  expect_all_stored();
  const auto p = progress_events();
  EXPECT_EQ(p.back().total_files, 5u);
  EXPECT_EQ(p.back().release, "r9");
}

// A full disk on a small tmpfs that the test mounts: the fetch ends in disk_full, and
// nothing wrong or half-written is left in the store.
TEST_F(Packs, FullTmpfsEndsInDiskFull) {
  const auto mount_point = root_ / "small";
  std::filesystem::create_directories(mount_point);
  // The disk holds 2,097,152 bytes. Two blobs of about 700,000 fit, but three come to 2,100,003 or
  // more, so the disk has to fill before the six are done.
  const auto disk = testing::mount_small_disk(mount_point, 2 << 20);
  if (!disk) GTEST_SKIP() << disk.error();
  // The store moves onto the small disk, so its folders have to be created again before the fetch.
  root_ = mount_point / "game";
  ASSERT_TRUE(create_store_folders(platform_, root_));
  for (unsigned i = 0; i < 6; ++i) {
    const std::string data = content(700000 + i, 500 + i);
    const auto e = raw_entry(data, "big/" + std::to_string(i));
    mirror_.put(blob_key(e), data);
    entries_.push_back(e);
    contents_.push_back(data);
  }
  // With the check on, the fetch would refuse at the start and never meet the real write error.
  config_.check_free_space = false;
  auto got = fetch();
  ASSERT_FALSE(got);
  ASSERT_TRUE(
      std::holds_alternative<blocker::DiskFull>(std::get<error::Blocked>(got.error()).blocker))
      << to_diagnostic(got.error());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // Blobs finished before the disk filled may stay, as long as their content is right.
    if (std::filesystem::exists(blob_path(root_, entries_[i].h))) {
      EXPECT_TRUE(read(blob_path(root_, entries_[i].h)) == contents_[i]);
    }
  }
  // With the check on, the fetch refuses up front with the figures.
  config_.check_free_space = true;
  got = fetch();
  ASSERT_FALSE(got);
  const auto& full = std::get<blocker::DiskFull>(std::get<error::Blocked>(got.error()).blocker);
  EXPECT_GT(full.needed, full.available);
}

}  // namespace
}  // namespace orv
