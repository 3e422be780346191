// Fuzzes the reading of a chunk list. The pin is the input's own SHA-256 and the entry is
// made from what the header claims, so the fuzzer reaches the checks of every chunk. An
// accepted list must be what its bytes say, written back byte for byte, and its chunks must
// make exactly the entry's file and transfer form: the launcher plans ranges and disk space
// from them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <span>
#include <string>
#include <string_view>

#include "base/sha256.hpp"
#include "store/chunk_list.hpp"
#include "verify/keys.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

std::uint64_t le(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  orv::FileEntry entry;
  entry.p = "data/world.pak";
  entry.z = "raw";
  if (size >= orv::kChunkListHeaderBytes) {
    entry.s = le(input, 8, 8);
    entry.h = orv::to_hex(std::span(data + 16, 32));
    // The frames' sum, when the bytes hold it, as the transfer size of a zstd entry.
    if (le(input, 60, 4) == 1) {
      entry.z = "zstd";
      std::uint64_t frames = 0;
      for (std::size_t at = orv::kChunkListHeaderBytes + 4; at + 4 <= size; at += 40) {
        frames += le(input, at, 4);
      }
      entry.zs = frames;
    }
  }
  const auto list = orv::parse_chunk_list(input, orv::sha256_hex(input), entry);
  if (!list) return 0;
  if (orv::serialize_chunk_list(*list) != input) fail("an accepted list does not write back");
  std::uint64_t lengths = 0;
  std::uint64_t frames = 0;
  for (const orv::ChunkRecord& chunk : list->chunks) {
    if (chunk.length == 0 || chunk.length > list->params.max) fail("a chunk outside the bounds");
    lengths += chunk.length;
    frames += chunk.frame_length;
  }
  if (lengths != entry.s || frames != entry.transfer_size()) fail("chunks that do not make it");
  if (input.size() > orv::max_chunk_list_bytes(entry.s, list->params.min)) {
    fail("a list larger than its file allows");
  }
  return 0;
}
