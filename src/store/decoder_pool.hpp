// The process's zstd decoders, shared by every blob writer: taken for one frame and given back
// for the next, within one memory budget for all of them, so that sixteen downloads at once do
// not grow an install with the release's window size.
//
// Thread contract: shared() and the pool's methods may be called from any thread; its mutex
// guards the counts and the idle list, and no decoding happens under it.
#pragma once

#include <zstd.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/thread_annotations.hpp"

namespace orv {

// The decoder's output, written whenever a batch has filled it: a small blob goes out in one
// write. Larger writes cost more than they save: on the 1 GiB benchmark 64 and 128 KiB writes
// took about twice the kernel time of 32 KiB ones, the kernel's copy of a buffer that has
// left the nearest caches being the slow part.
inline constexpr std::size_t kDecodeOut = 32768;
// Compressed bytes decoded at a time.
inline constexpr std::size_t kDecodeBatch = 262144;

struct DctxFree {
  void operator()(ZSTD_DCtx* dctx) const { ZSTD_freeDCtx(dctx); }
};

// Whether a frame's window is large enough to count against the limit of one such frame per
// core.
enum class WindowSize { kSmall, kLarge };
// A download decoding as it arrives never waits for a decoder (it goes on filling its partial
// file); a commit decoding a complete file does.
enum class DecodeMode { kStreaming, kCommitting };

struct Decoder {
  std::unique_ptr<ZSTD_DCtx, DctxFree> dctx;
  std::unique_ptr<char[]> out;
  // Compressed bytes gathered for the decoder: sixteen downloads decoding a network chunk
  // each in turn keep evicting each other's windows from the cache, and a block split
  // between two chunks would be copied aside first.
  std::string batch;
  std::size_t charge = 0;  // what the pool counts for it while taken
  // Whose turn a frame with a large window took, if it has one.
  WindowSize window = WindowSize::kSmall;
  DecodeMode mode = DecodeMode::kStreaming;
};

class DecoderPool {
 public:
  static DecoderPool& shared();

  // A decoder for a frame that needs `need` bytes, or none: when streaming and the budget is
  // spent or every core decodes a large frame already, or when memory ran out. One frame is
  // always let in, however much it needs.
  std::unique_ptr<Decoder> take(std::size_t need, WindowSize window, DecodeMode mode) EXCLUDES(mu_);
  void give(std::unique_ptr<Decoder> decoder) EXCLUDES(mu_);

 private:
  // Frames of large windows decoded at once as they arrive, and as many decoded whole at
  // their commit: one per core each.
  static unsigned large_limit();
  static std::size_t idle_size(const Decoder& decoder);

  Mutex mu_;
  CondVar freed_;
  std::size_t used_ GUARDED_BY(mu_) = 0;
  std::size_t idle_bytes_ GUARDED_BY(mu_) = 0;
  unsigned large_streaming_ GUARDED_BY(mu_) = 0;
  unsigned large_committing_ GUARDED_BY(mu_) = 0;
  std::vector<std::unique_ptr<Decoder>> idle_ GUARDED_BY(mu_);
};

}  // namespace orv
