#include "store/chunker.hpp"

#include <algorithm>
#include <bit>

namespace orv {
namespace {

constexpr std::uint64_t kGearSeed = 0x6f7276616e64616cULL;  // "orvandal"

constexpr std::array<std::uint64_t, 256> make_gear_table() {
  std::array<std::uint64_t, 256> table{};
  std::uint64_t state = kGearSeed;
  for (std::uint64_t& entry : table) {
    // SplitMix64: a fixed, well-mixed sequence that anyone can regenerate from the seed.
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    entry = z ^ (z >> 31);
  }
  return table;
}

constexpr std::array<std::uint64_t, 256> kGear = make_gear_table();

// `bits` ones at the top of the hash, where the gear hash has mixed in most of the window:
// its low bits see only the last few bytes.
constexpr std::uint64_t top_bits(unsigned bits) { return ~std::uint64_t{0} << (64 - bits); }

}  // namespace

bool valid_chunk_params(const ChunkParams& p) {
  return p.min >= 64 && p.min < p.average && p.average < p.max && std::has_single_bit(p.average) &&
         p.average >= (1u << 8) && p.average <= (1u << 30);
}

const std::array<std::uint64_t, 256>& gear_table() { return kGear; }

Chunker::Chunker(const ChunkParams& params) : params_(params) {
  const auto bits = static_cast<unsigned>(std::countr_zero(params.average));
  mask_before_ = top_bits(bits + 2);
  mask_after_ = top_bits(bits - 2);
}

void Chunker::feed(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& lengths) {
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // Below the minimum nothing is tested or hashed: those bytes are skipped at once.
    if (length_ < params_.min) {
      const std::size_t skip = std::min<std::size_t>(left, params_.min - length_);
      length_ += static_cast<std::uint32_t>(skip);
      p += skip;
      left -= skip;
      continue;
    }
    // One mask for the run up to the next change of rule: the average, or the maximum.
    const std::uint32_t limit = length_ < params_.average ? params_.average : params_.max;
    const std::uint64_t mask = length_ < params_.average ? mask_before_ : mask_after_;
    const std::size_t run = std::min<std::size_t>(left, limit - length_);
    std::uint64_t hash = hash_;
    std::size_t i = 0;
    bool cut = false;
    for (; i < run; ++i) {
      hash = (hash << 1) + kGear[p[i]];
      if ((hash & mask) == 0) {
        cut = true;
        ++i;
        break;
      }
    }
    length_ += static_cast<std::uint32_t>(i);
    p += i;
    left -= i;
    hash_ = hash;
    if (cut || length_ == params_.max) {
      lengths.push_back(length_);
      length_ = 0;
      hash_ = 0;
    }
  }
}

void Chunker::finish(std::vector<std::uint32_t>& lengths) {
  if (length_ > 0) lengths.push_back(length_);
  length_ = 0;
  hash_ = 0;
}

std::vector<std::uint32_t> chunk_lengths(std::span<const std::uint8_t> bytes,
                                         const ChunkParams& params) {
  Chunker chunker(params);
  std::vector<std::uint32_t> lengths;
  lengths.reserve(bytes.size() / params.average + 1);
  chunker.feed(bytes, lengths);
  chunker.finish(lengths);
  return lengths;
}

}  // namespace orv
