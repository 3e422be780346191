// The chunked form of a large file: the file read as a stream, cut by the content-defined
// chunker, every chunk hashed and compressed as a Zstandard frame of its own, so that the
// launcher can fetch the frames of changed chunks alone. The frames come out in file order and
// byte-identical whatever the number of threads.
//
// Thread contract: encode_chunked may be called from any thread; it runs its own compression
// threads inside the call and calls `read` and `write` only from the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "store/chunk_list.hpp"
#include "store/chunker.hpp"

namespace orv::publish {

struct ChunkedOptions {
  ChunkParams params;  // must be valid
  int zstd_level = 3;
  // Compression threads; 0 is one per core. With 1 nothing runs beside the caller.
  unsigned threads = 0;
};

// Reads up to `size` bytes of the file into `data`: how many, 0 at its end.
using ReadBytes =
    std::function<std::expected<std::size_t, std::string>(char* data, std::size_t size)>;
// Takes the next frame of the object.
using WriteFrame = std::function<std::expected<void, std::string>(std::string_view frame)>;

// Reads the whole file through `read` and hands every chunk's frame to `write`, in order.
// The list has the file's size and SHA-256, the parameters, form kZstdFrames and for every
// chunk its length, frame length and SHA-256. Each frame carries its content size and has a
// window of at most 1 MiB (no larger than its chunk). Memory stays bounded whatever the
// file's size: a batch of chunks (4 times the largest chunk, at most 64 MiB) is compressed
// while the next is read, and no more. Errors are those of `read` and `write`, or the
// compressor's.
[[nodiscard]] std::expected<ChunkList, std::string> encode_chunked(const ReadBytes& read,
                                                                   const WriteFrame& write,
                                                                   const ChunkedOptions& options);

}  // namespace orv::publish
