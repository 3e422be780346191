#include "release_builder/chunked_form.hpp"

#include <zstd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <memory>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/sha256.hpp"
#include "base/str_cat.hpp"

namespace orv::publish {
namespace {

// A frame's window is capped at 1 MiB; zstd shrinks it further to the chunk's own size, which
// then stands in the frame header as its content size.
constexpr int kWindowLogMax = 20;
// Reads stay near the chunk size so that a batch ends soon after its target.
constexpr std::size_t kReadBytesMax = 1u << 20;
// A batch holds about four of the largest chunks, some sixteen of the average size: with
// the next batch read meanwhile, the threads wait on the reading, not on each other, and the
// buffers stay near 15 MiB with the default parameters.
constexpr std::size_t kBatchChunks = 4;
constexpr std::size_t kBatchBytesMax = 64u << 20;

struct FreeCCtx {
  void operator()(ZSTD_CCtx* cctx) const { ZSTD_freeCCtx(cctx); }
};
using CCtxPtr = std::unique_ptr<ZSTD_CCtx, FreeCCtx>;

using Digest = std::array<std::uint8_t, 32>;

Digest digest_of(std::string_view hex) {
  const auto nibble = [](char c) {
    return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  };
  Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    digest[i] = static_cast<std::uint8_t>((nibble(hex[2 * i]) << 4) | nibble(hex[2 * i + 1]));
  }
  return digest;
}

// Whole chunks back to back. Two batches take turns, the one being compressed and the one
// being read, and keep their buffers: the memory is that of the first two.
struct Batch {
  std::string bytes;
  std::vector<std::uint32_t> lengths;
  std::vector<std::size_t> offsets;  // of each chunk in `bytes`

  bool empty() const { return lengths.empty(); }
};

// What the compression threads make of one batch: each chunk's frame in a slot of the
// buffer as large as the frame can be, and its digest. While the threads run, each writes
// only the slots of the chunks it took.
struct Frames {
  std::string buffer;
  std::vector<std::size_t> slots;    // where each chunk's slot begins, and the end
  std::vector<std::size_t> results;  // ZSTD_compress2's: the frame's length or an error code
  std::vector<Digest> digests;

  void prepare(const Batch& batch) {
    const std::size_t count = batch.lengths.size();
    slots.resize(count + 1);
    slots[0] = 0;
    for (std::size_t i = 0; i < count; ++i) {
      slots[i + 1] = slots[i] + ZSTD_compressBound(batch.lengths[i]);
    }
    if (buffer.size() < slots[count]) buffer.resize(slots[count]);
    results.assign(count, 0);
    digests.resize(count);
  }
  std::string_view frame(std::size_t i) const { return {buffer.data() + slots[i], results[i]}; }
};

// Cuts the stream into batches of whole chunks, hashing the whole file on the way.
class BatchReader {
 public:
  BatchReader(const ReadBytes& read, const ChunkParams& params)
      : read_(read),
        chunker_(params),
        max_(params.max),
        block_(std::min<std::size_t>(params.max, kReadBytesMax)),
        target_(std::min<std::size_t>(kBatchChunks * params.max, kBatchBytesMax)) {}

  // Fills `batch` with the next chunks, about target_ bytes of them; none at the end of the
  // file.
  std::expected<void, std::string> next(Batch& batch) {
    batch.lengths.clear();
    batch.offsets.clear();
    // The bytes of an unfinished chunk (fewer than max_) and one read beyond the target: the
    // buffer never moves while it fills.
    batch.bytes.reserve(target_ + max_ + block_);
    batch.bytes.assign(carry_);
    std::size_t whole = 0;  // bytes of the batch in whole chunks
    while (whole < target_ && !ended_) {
      const std::size_t at = batch.bytes.size();
      std::expected<std::size_t, std::string> got = 0;
      batch.bytes.resize_and_overwrite(at + block_, [&](char* data, std::size_t) {
        got = read_(data + at, block_);
        return at + (got ? std::min(*got, block_) : 0);
      });
      if (!got) return std::unexpected(std::move(got).error());
      const std::size_t counted = batch.lengths.size();
      if (*got == 0) {
        ended_ = true;
        chunker_.finish(batch.lengths);
      } else {
        const std::string_view fresh(batch.bytes.data() + at, batch.bytes.size() - at);
        sha_.update(fresh);
        size_ += fresh.size();
        chunker_.feed({reinterpret_cast<const std::uint8_t*>(fresh.data()), fresh.size()},
                      batch.lengths);
      }
      for (std::size_t i = counted; i < batch.lengths.size(); ++i) {
        batch.offsets.push_back(whole);
        whole += batch.lengths[i];
      }
    }
    carry_.assign(batch.bytes, whole);
    batch.bytes.resize(whole);
    return {};
  }

  std::uint64_t size() const { return size_; }
  Digest finish() { return digest_of(sha_.finish_hex()); }

 private:
  const ReadBytes& read_;
  Chunker chunker_;
  std::size_t max_;
  std::size_t block_;
  std::size_t target_;
  std::string carry_;  // read, fed to the chunker, not yet in a whole chunk
  bool ended_ = false;
  Sha256 sha_;
  std::uint64_t size_ = 0;
};

// Takes the batch's chunks one at a time until none is left: any number of threads may run
// this on one batch, each with a context of its own, and every chunk gets the same frame.
void compress_chunks(const Batch& batch, Frames& frames, std::atomic<std::size_t>& next,
                     ZSTD_CCtx* cctx) {
  for (std::size_t i = next.fetch_add(1); i < batch.lengths.size(); i = next.fetch_add(1)) {
    const std::string_view chunk(batch.bytes.data() + batch.offsets[i], batch.lengths[i]);
    frames.digests[i] = digest_of(sha256_hex(chunk));
    frames.results[i] =
        ZSTD_compress2(cctx, frames.buffer.data() + frames.slots[i],
                       frames.slots[i + 1] - frames.slots[i], chunk.data(), chunk.size());
  }
}

std::expected<CCtxPtr, std::string> make_context(int level) {
  CCtxPtr cctx(ZSTD_createCCtx());
  if (!cctx) return std::unexpected(std::string("zstd: cannot create a compression context"));
  for (const auto& [parameter, value] :
       {std::pair{ZSTD_c_compressionLevel, level}, std::pair{ZSTD_c_windowLog, kWindowLogMax},
        std::pair{ZSTD_c_contentSizeFlag, 1}}) {
    const std::size_t rc = ZSTD_CCtx_setParameter(cctx.get(), parameter, value);
    if (ZSTD_isError(rc)) return std::unexpected(str_cat("zstd: ", ZSTD_getErrorName(rc)));
  }
  return cctx;
}

}  // namespace

std::expected<ChunkList, std::string> encode_chunked(const ReadBytes& read, const WriteFrame& write,
                                                     const ChunkedOptions& options) {
  if (!valid_chunk_params(options.params)) {
    return std::unexpected(str_cat("chunk parameters ", options.params.min, "/",
                                   options.params.average, "/", options.params.max, " cannot cut"));
  }
  const unsigned threads =
      options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  std::vector<CCtxPtr> contexts;
  for (unsigned t = 0; t < threads; ++t) {
    ASSIGN_OR_RETURN(CCtxPtr cctx, make_context(options.zstd_level));
    contexts.push_back(std::move(cctx));
  }

  ChunkList list;
  list.params = options.params;
  list.form = ChunkForm::kZstdFrames;
  BatchReader reader(read, options.params);
  Batch current;
  Batch following;
  Frames frames;
  RETURN_IF_ERROR(reader.next(current));
  while (!current.empty()) {
    frames.prepare(current);
    std::atomic<std::size_t> next_chunk{0};
    std::expected<void, std::string> read_next;
    if (contexts.size() == 1) {
      compress_chunks(current, frames, next_chunk, contexts.front().get());
      read_next = reader.next(following);
    } else {
      // The next batch is read and cut while this one is compressed: the pipeline holds two
      // batches, never more.
      const std::size_t count = std::min(contexts.size(), current.lengths.size());
      std::vector<std::jthread> workers;
      workers.reserve(count);
      for (std::size_t t = 0; t < count; ++t) {
        workers.emplace_back([&current, &frames, &next_chunk, c = contexts[t].get()] {
          compress_chunks(current, frames, next_chunk, c);
        });
      }
      read_next = reader.next(following);
    }
    if (!read_next) return std::unexpected(std::move(read_next).error());
    for (std::size_t i = 0; i < current.lengths.size(); ++i) {
      const std::size_t result = frames.results[i];
      if (ZSTD_isError(result)) {
        return std::unexpected(str_cat("zstd: ", ZSTD_getErrorName(result)));
      }
      // The list holds 32-bit frame lengths; only a chunk of nearly 4 GiB could need more.
      if (result > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(str_cat("zstd: a frame of ", result, " bytes is too long"));
      }
      RETURN_IF_ERROR(write(frames.frame(i)));
      list.chunks.push_back(
          {current.lengths[i], static_cast<std::uint32_t>(result), frames.digests[i]});
    }
    std::swap(current, following);
  }
  list.file_size = reader.size();
  list.file_sha256 = reader.finish();
  return list;
}

}  // namespace orv::publish
