// The chunk list of a large file: a small binary side file on the mirrors, at chunks/hh/H,
// that the manifest entry pins by its SHA-256 H. It gives the chunking parameters and, for
// every chunk of the file, its decoded length, the length of its frame in the transfer form
// and its SHA-256, so that the launcher fetches only the frames it has no chunk for and can
// say exactly how many bytes that takes. Little-endian:
//
//   8 magic "ORVCHL01" | 8 file size | 32 file SHA-256 | 4 min | 4 average | 4 max |
//   4 form (0 raw, 1 zstd frames) | 8 count | count x (4 length | 4 frame length | 32 SHA-256)
//
// A list comes from a mirror: nothing in it is used before every length has been checked
// against the entry that pins it. Pure functions, safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "store/chunker.hpp"
#include "verify/manifest.hpp"

namespace orv {

enum class ChunkForm : std::uint32_t { kRaw = 0, kZstdFrames = 1 };

struct ChunkRecord {
  std::uint32_t length = 0;        // decoded bytes
  std::uint32_t frame_length = 0;  // bytes in the transfer form (the length itself when raw)
  std::array<std::uint8_t, 32> sha256{};
  bool operator==(const ChunkRecord&) const = default;
};

struct ChunkList {
  std::uint64_t file_size = 0;
  std::array<std::uint8_t, 32> file_sha256{};
  ChunkParams params;
  ChunkForm form = ChunkForm::kRaw;
  std::vector<ChunkRecord> chunks;
  bool operator==(const ChunkList&) const = default;
};

inline constexpr std::size_t kChunkListHeaderBytes = 72;
inline constexpr std::size_t kChunkRecordBytes = 40;

// The largest list a file of `file_size` bytes can have with `min`-byte chunks: the bound
// a download of one is held to before it is read.
std::uint64_t max_chunk_list_bytes(std::uint64_t file_size, std::uint32_t min);

// The list's bytes as the publisher writes them.
std::string serialize_chunk_list(const ChunkList& list);

// The list in `bytes`, checked against the SHA-256 the manifest pins (`pinned_sha256`, hex)
// and against `entry`, the file it describes: its size, SHA-256 and transfer form. The
// error is a plain text naming the first check that failed.
[[nodiscard]] std::expected<ChunkList, std::string> parse_chunk_list(std::string_view bytes,
                                                                     std::string_view pinned_sha256,
                                                                     const FileEntry& entry);

}  // namespace orv
