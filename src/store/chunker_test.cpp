/*
 * Checks the cuts of the chunker on generated data: their exact places, their bounds, their
 * independence of read sizes and their recovery after an edit, and then which parameters are
 * accepted. The inputs come from a seeded generator, so a failure repeats on every run. Most tests
 * cut a whole buffer with chunk_lengths(); the one on read sizes drives a Chunker by hand and
 * compares it with that result.
 */
#include "store/chunker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <set>
#include <span>
#include <utility>
#include <vector>

namespace orv {
namespace {

// Bytes that look like an incompressible game file, the same on every machine.
std::vector<std::uint8_t> generated(std::size_t size, std::uint64_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint64_t state = seed;
  // Each SplitMix64 step yields eight bytes, taken by shifts so that byte order does not depend on
  // the machine. The inner bound on `size` cuts the last step short: a size of 10 takes 8 bytes
  // and then 2.
  for (std::size_t i = 0; i < size; i += 8) {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    for (std::size_t j = 0; j < 8 && i + j < size; ++j)
      bytes[i + j] = static_cast<std::uint8_t>(z >> (8 * j));
  }
  return bytes;
}

// Where the chunks begin, from their lengths.
std::vector<std::uint64_t> offsets(const std::vector<std::uint32_t>& lengths) {
  // Each offset is the sum of the lengths before it: 300, 200, 100 gives 0, 300, 500.
  std::vector<std::uint64_t> at;
  std::uint64_t offset = 0;
  for (const std::uint32_t length : lengths) {
    at.push_back(offset);
    offset += length;
  }
  return at;
}

// Pinned: a change to the table, the masks or the rule where a cut is tested moves every
// cut, and then no chunk of a release published before is found again.
TEST(Chunker, GoldenVector) {
  EXPECT_EQ(gear_table().front(), 11025764796537163251u);
  EXPECT_EQ(gear_table().back(), 7743615841950610129u);
  // The lengths add up to 8,388,608, the whole buffer. All but the last exceed the average of
  // 262,144 and stay below the maximum, so each of those cuts came from the easier mask; the last
  // is the remainder that finish() reports.
  const std::vector<std::uint32_t> want = {395255, 316470, 339108, 394718, 338555, 274476, 279093,
                                           404779, 273517, 329979, 289717, 276157, 312198, 483936,
                                           353061, 294050, 321327, 346260, 375441, 265172, 280391,
                                           326552, 401058, 310562, 269589, 137187};
  EXPECT_EQ(chunk_lengths(generated(8 << 20, 1), ChunkParams{}), want);
}

TEST(Chunker, EveryChunkButTheLastIsWithinTheBoundsAndTheyCoverTheFile) {
  const ChunkParams small{64, 256, 1024};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    ChunkParams params;
  };
  // Empty input gives no chunks at all, and 1,000 bytes give a single one. Where no mask matches,
  // only the maximum cuts, so 3 MiB of zeros come out as three chunks of 1 MiB.
  const Case cases[] = {
      {"empty", {}, ChunkParams{}},
      {"shorter than the minimum", generated(1000, 2), ChunkParams{}},
      {"random", generated(5 << 20, 3), ChunkParams{}},
      {"zeros, which never match a mask", std::vector<std::uint8_t>(3 << 20, 0), ChunkParams{}},
      {"small chunks", generated(200000, 4), small},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lengths = chunk_lengths(c.bytes, c.params);
    EXPECT_EQ(std::accumulate(lengths.begin(), lengths.end(), std::uint64_t{0}), c.bytes.size());
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      EXPECT_LE(lengths[i], c.params.max);
      // The last chunk may be shorter than the minimum but never empty, as finish() appends
      // nothing when no bytes are left.
      EXPECT_GE(lengths[i], i + 1 < lengths.size() ? c.params.min : 1u);
    }
  }
}

TEST(Chunker, ReadSizesDoNotMoveTheCuts) {
  const auto bytes = generated(3 << 20, 5);
  const auto whole = chunk_lengths(bytes, ChunkParams{});
  // A step of 1 ends a read after every byte. 65,539 is three more than the minimum, so the ends
  // of the reads drift through the chunks instead of lining up with it.
  for (const std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{4096},
                                 std::size_t{65539}, std::size_t{1} << 20}) {
    SCOPED_TRACE(step);
    Chunker chunker{ChunkParams{}};
    std::vector<std::uint32_t> lengths;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
      chunker.feed(std::span(bytes).subspan(at, std::min(step, bytes.size() - at)), lengths);
    }
    // chunk_lengths() finishes too; without this call the tail would be missing from the
    // comparison.
    chunker.finish(lengths);
    EXPECT_EQ(lengths, whole);
  }
}

// An edit changes the chunks around it only: past one maximum length after it, every chunk
// of the new file is one of the old file, moved by what the edit added or removed.
TEST(Chunker, ChunksFindThemselvesAgainAfterAnEdit) {
  const ChunkParams params;
  const auto original = generated(8 << 20, 6);
  // Offset and length together, so that a chunk matches only at its expected place, not merely by
  // its size.
  std::set<std::pair<std::uint64_t, std::uint32_t>> old_chunks;
  {
    const auto lengths = chunk_lengths(original, params);
    const auto at = offsets(lengths);
    for (std::size_t i = 0; i < lengths.size(); ++i) old_chunks.insert({at[i], lengths[i]});
  }
  struct Case {
    const char* name;
    std::size_t at;
    std::size_t removed;
    std::vector<std::uint8_t> inserted;
  };
  const Case cases[] = {
      {"one byte inserted", 3 << 20, 0, {0x5a}},
      {"100 bytes deleted", 2 << 20, 100, {}},
      {"4 KiB overwritten", 5 << 20, 4096, generated(4096, 7)},
      {"100 KiB inserted", 1 << 20, 0, generated(100 << 10, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> edited(original.begin(), original.begin() + c.at);
    edited.insert(edited.end(), c.inserted.begin(), c.inserted.end());
    edited.insert(edited.end(), original.begin() + c.at + c.removed, original.end());
    // Signed, because a deletion moves chunks back: with 100 bytes deleted, a chunk at 4,000,000
    // in the new file must have been at 4,000,100 in the old.
    const auto delta =
        static_cast<std::int64_t>(c.inserted.size()) - static_cast<std::int64_t>(c.removed);
    // The hash forgets old bytes after 64 steps, but where it is tested depends on the previous
    // cut, so the two cuttings need a stretch to fall into step. For 100 KiB inserted at 1 MiB,
    // checking starts at 2,199,552.
    const std::uint64_t settled = c.at + c.inserted.size() + params.max;
    const auto lengths = chunk_lengths(edited, params);
    const auto at = offsets(lengths);
    std::size_t checked = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      if (at[i] < settled) continue;
      const auto old_at = static_cast<std::uint64_t>(static_cast<std::int64_t>(at[i]) - delta);
      EXPECT_TRUE(old_chunks.contains({old_at, lengths[i]})) << "chunk at " << at[i];
      ++checked;
    }
    // Guards against passing with nothing compared, were too few chunks to begin after `settled`.
    EXPECT_GT(checked, 5u);
  }
}

TEST(Chunker, OnlyParametersThatCanCutAreValid) {
  struct Case {
    ChunkParams params;
    bool valid;
  };
  // The bounds must differ strictly, so a minimum equal to the average, or an average equal to the
  // maximum, is refused. 2^31 is a power of two but lies above the limit of 2^30.
  const Case cases[] = {
      {ChunkParams{}, true},
      {{64, 256, 1024}, true},
      {{63, 256, 1024}, false},                   // below the hash's window
      {{64 * 1024, 300 * 1024, 1 << 20}, false},  // an average that is no power of two
      {{256 * 1024, 256 * 1024, 1 << 20}, false},
      {{64 * 1024, 1 << 20, 1 << 20}, false},
      {{64, 1u << 31, 0xffffffffu}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(
        ::testing::PrintToString(std::vector{c.params.min, c.params.average, c.params.max}));
    EXPECT_EQ(valid_chunk_params(c.params), c.valid);
  }
}

}  // namespace
}  // namespace orv
