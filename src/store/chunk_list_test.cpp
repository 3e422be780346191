/*
 * Checks that a serialized chunk list parses back unchanged, and that a list which breaks one rule
 * is refused with the error of that rule. Both tests start from a Fixture, a list and entry that
 * agree with each other. The refusal test changes the list, its bytes or the entry, in that order,
 * then computes the pin from the final bytes, so that the hash check passes and the intended check
 * is the one reached. A wrong pin is tried separately at the end.
 */
#include "store/chunk_list.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <string>

#include "base/sha256.hpp"
#include "store/testing/chunked_test_files.hpp"

namespace orv {
namespace {

using testing::digest_of;

// A 3 MiB file cut as the publisher cuts it, with its list and manifest entry; for the zstd
// form every frame is taken to be 1,000 bytes shorter than its chunk.
struct Fixture {
  std::string file;
  ChunkList list;
  FileEntry entry;

  explicit Fixture(ChunkForm form) {
    // At most 1 MiB per chunk makes at least three chunks of 3 MiB, so the cases below can index
    // chunks 0 to 2, and chunk 0 is never the last one, which has looser bounds.
    file.resize(3 << 20);
    std::uint64_t x = 7;
    for (char& c : file) {
      // A linear congruential generator with a fixed start, so the content and its cuts are the
      // same in every run. The top byte is taken because the low bits of such a generator repeat
      // after short periods.
      x = x * 6364136223846793005ULL + 1442695040888963407ULL;
      c = static_cast<char>(x >> 56);
    }
    list.file_size = file.size();
    list.file_sha256 = digest_of(file);
    list.form = form;
    const auto lengths = chunk_lengths(
        std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()), list.params);
    std::size_t at = 0;
    for (const std::uint32_t length : lengths) {
      // Unsigned arithmetic: every chunk, the last included, must be longer than 1,000 bytes, or
      // the frame length would be zero or wrap.
      const std::uint32_t frame = form == ChunkForm::kRaw ? length : length - 1000;
      list.chunks.push_back({length, frame, digest_of(std::string_view(file).substr(at, length))});
      at += length;
    }
    entry.p = "data/world.pak";
    entry.h = sha256_hex(file);
    entry.s = file.size();
    entry.z = form == ChunkForm::kRaw ? "raw" : "zstd";
    // `zs` is set only for the zstd form, as the sum of the frames, which is what the parser
    // compares with the transfer size.
    if (form == ChunkForm::kZstdFrames) {
      entry.zs = std::accumulate(
          list.chunks.begin(), list.chunks.end(), std::uint64_t{0},
          [](std::uint64_t sum, const ChunkRecord& c) { return sum + c.frame_length; });
    }
  }
};

TEST(ChunkList, WhatThePublisherWritesTheLauncherReads) {
  for (const ChunkForm form : {ChunkForm::kRaw, ChunkForm::kZstdFrames}) {
    SCOPED_TRACE(static_cast<int>(form));
    const Fixture f(form);
    const std::string bytes = serialize_chunk_list(f.list);
    EXPECT_EQ(bytes.size(), kChunkListHeaderBytes + kChunkRecordBytes * f.list.chunks.size());
    // The bound must hold for a real list, since a download is limited to it.
    EXPECT_LE(bytes.size(), max_chunk_list_bytes(f.entry.s, f.list.params.min));
    const auto read = parse_chunk_list(bytes, sha256_hex(bytes), f.entry);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, f.list);
  }
}

// Each list is refused, with the reason, before anything in it is used: the launcher then
// fetches the file whole.
TEST(ChunkList, AListThatDoesNotFitItsEntryIsRefused) {
  // Overwrites four bytes in place, lowest first as in the list's layout, for values that are
  // easier to plant in the bytes than in a ChunkList.
  const auto put32 = [](std::string& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
  };
  // A change to the list before it is written, to its bytes, or to the manifest entry. The
  // pin follows the bytes, so that each case meets its own check.
  struct Case {
    const char* name;
    ChunkForm form;
    // An empty function means no change at that stage; the loop tests each one before calling it.
    std::function<void(ChunkList&)> list;
    std::function<void(std::string&)> bytes;
    std::function<void(FileEntry&)> entry;
    std::string error;
  };
  // Keeps the raw rule that a frame is as long as its chunk. Without it, the case that adds a byte
  // to chunk 0 would stop at the frame check and never reach the sum of the lengths.
  const auto same_frame = [](ChunkRecord& c, std::uint32_t length) {
    c.length = c.frame_length = length;
  };
  // The cases follow the order of the parser's checks, and each must pass those before its own.
  // For the excess of chunks, 3,145,728 / 65,536 + 2 gives 50 records where 49 are allowed; they
  // are really written, so the count still agrees with the bytes.
  const Case cases[] = {
      {"truncated header",
       ChunkForm::kRaw,
       {},
       [](std::string& b) { b.resize(40); },
       {},
       "truncated"},
      {"a byte too many", ChunkForm::kRaw, {}, [](std::string& b) { b += 'x'; }, {}, "do not hold"},
      {"a chunk cut off",
       ChunkForm::kRaw,
       {},
       [](std::string& b) { b.resize(b.size() - 40); },
       {},
       "do not hold"},
      {"a count that does not fit the bytes",
       ChunkForm::kRaw,
       {},
       [&](std::string& b) {
         // Both halves of the 8-byte count at offset 64, which then reads as 2^64 - 1.
         put32(b, 64, 0xffffffffu);
         put32(b, 68, 0xffffffffu);
       },
       {},
       "do not hold"},
      {"not a chunk list",
       ChunkForm::kRaw,
       {},
       [](std::string& b) { b[0] = 'X'; },
       {},
       "not a chunk list"},
      {"another file's size",
       ChunkForm::kRaw,
       {},
       {},
       [](FileEntry& e) { e.s += 1; },
       "another file"},
      {"another file's hash",
       ChunkForm::kRaw,
       [](ChunkList& l) { l.file_sha256[0] ^= 1; },
       {},
       {},
       "another file"},
      {"parameters that cannot cut",
       ChunkForm::kRaw,
       [](ChunkList& l) { l.params.average = 300000; },
       {},
       {},
       "cannot cut"},
      {"no chunks", ChunkForm::kRaw, [](ChunkList& l) { l.chunks.clear(); }, {}, {}, "0 chunks"},
      {"more chunks than the file can have",
       ChunkForm::kRaw,
       [](ChunkList& l) { l.chunks.resize(l.file_size / l.params.min + 2, l.chunks.back()); },
       {},
       {},
       "chunks cannot make"},
      {"an unknown form",
       ChunkForm::kRaw,
       {},
       [&](std::string& b) { put32(b, 60, 7); },
       {},
       "unknown form 7"},
      {"zstd frames for a raw entry",
       ChunkForm::kZstdFrames,
       {},
       {},
       [](FileEntry& e) {
         // The list keeps its zstd form while the entry turns raw. The parser compares the forms
         // before it adds up any frames.
         e.z = "raw";
         e.zs.reset();
       },
       "not the entry's transfer form"},
      {"an empty chunk",
       ChunkForm::kRaw,
       [&](ChunkList& l) { same_frame(l.chunks[1], 0); },
       {},
       {},
       "chunk 1 has 0 bytes"},
      {"a chunk above the maximum",
       ChunkForm::kRaw,
       [&](ChunkList& l) { same_frame(l.chunks[2], l.params.max + 1); },
       {},
       {},
       "outside the parameters"},
      {"a short chunk before the last",
       ChunkForm::kRaw,
       [&](ChunkList& l) { same_frame(l.chunks[0], l.params.min - 1); },
       {},
       {},
       "outside the parameters"},
      {"a raw frame that is not its chunk",
       ChunkForm::kRaw,
       [](ChunkList& l) { l.chunks[0].frame_length -= 1; },
       {},
       {},
       "has a frame of"},
      {"lengths that do not make the file",
       ChunkForm::kRaw,
       [&](ChunkList& l) { same_frame(l.chunks[0], l.chunks[0].length + 1); },
       {},
       {},
       "not 3145728"},
      {"frames that do not make the transfer form",
       ChunkForm::kZstdFrames,
       {},
       {},
       [](FileEntry& e) { *e.zs += 1; },
       "its frames make"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture for each case, so that no change carries over to the next.
    Fixture f(c.form);
    if (c.list) c.list(f.list);
    std::string bytes = serialize_chunk_list(f.list);
    if (c.bytes) c.bytes(bytes);
    if (c.entry) c.entry(f.entry);
    const auto read = parse_chunk_list(bytes, sha256_hex(bytes), f.entry);
    // Must stop the test here: error() may not be called on a result that holds a list.
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    EXPECT_TRUE(read.error().starts_with("chunk list: ")) << read.error();
  }
  // An intact list under a foreign pin: the hash is the only thing wrong with it.
  const Fixture f(ChunkForm::kRaw);
  const std::string bytes = serialize_chunk_list(f.list);
  const auto unpinned = parse_chunk_list(bytes, sha256_hex("another list"), f.entry);
  ASSERT_FALSE(unpinned);
  EXPECT_NE(unpinned.error().find("not the one the manifest pins"), std::string::npos);
}

}  // namespace
}  // namespace orv
