// Content-defined chunking of large files, so that an edit in one place changes the chunks
// around it and no others: a gear rolling hash with normalized chunking. A cut is never
// tested before `min` bytes, a harder mask applies before `average` and an easier one after,
// and `max` forces a cut. The same bytes give the same cuts on every machine and in every
// read size, which the publisher and the launcher rely on to find shared chunks.
//
// Thread contract: a Chunker is used by one thread at a time; the table is constant.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orv {

struct ChunkParams {
  std::uint32_t min = 64 * 1024;
  std::uint32_t average = 256 * 1024;  // a power of two
  std::uint32_t max = 1024 * 1024;
  bool operator==(const ChunkParams&) const = default;
};

// Whether `params` can cut: 64 <= min < average < max, the average a power of two from
// 2^8 to 2^30. The rolling hash looks at the last 64 bytes, so a smaller chunk would not be
// found again after an edit.
bool valid_chunk_params(const ChunkParams& params);

// The gear table: 256 64-bit values drawn from SplitMix64 with a fixed seed.
const std::array<std::uint64_t, 256>& gear_table();

class Chunker {
 public:
  // `params` must be valid.
  explicit Chunker(const ChunkParams& params);

  // Reads the next bytes of the stream and appends the length of every chunk that ends in
  // them to `lengths`.
  void feed(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& lengths);

  // The stream has ended: appends the length of the last chunk, if it has any bytes.
  void finish(std::vector<std::uint32_t>& lengths);

 private:
  ChunkParams params_;
  std::uint64_t mask_before_;  // before the average: harder to match
  std::uint64_t mask_after_;   // from the average on: easier
  std::uint32_t length_ = 0;   // bytes of the chunk being read so far
  std::uint64_t hash_ = 0;
};

// The chunk lengths of a whole buffer, as a Chunker fed with it at once gives them.
std::vector<std::uint32_t> chunk_lengths(std::span<const std::uint8_t> bytes,
                                         const ChunkParams& params);

}  // namespace orv
