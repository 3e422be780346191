#include "store/decoder_pool.hpp"

#include <algorithm>
#include <new>
#include <thread>

namespace orv {

namespace {

// The memory all decoders of the process may hold at once (windows, their buffers and the
// decoded bytes waiting for their write). A download that finds the budget spent goes on
// filling its partial file and is decoded from it once a decoder is free.
constexpr std::size_t kDecoderBudget = std::size_t{40} << 20;

}  // namespace

DecoderPool& DecoderPool::shared() {
  static DecoderPool pool;
  return pool;
}

std::unique_ptr<Decoder> DecoderPool::take(std::size_t need, WindowSize window, DecodeMode mode) {
  const bool large = window == WindowSize::kLarge;
  const bool wait = mode == DecodeMode::kCommitting;
  std::unique_ptr<Decoder> decoder;
  {
    MutexLock lock(mu_);
    // A download decoding as it arrives and a commit decoding a complete file each have
    // their own turns: the first goes at the network's pace, and must not keep the
    // second, which goes at the processor's, from a core.
    unsigned& turns = wait ? large_committing_ : large_streaming_;
    while ((used_ > 0 && used_ + need > kDecoderBudget) || (large && turns >= large_limit())) {
      if (!wait) return nullptr;
      freed_.wait(mu_);
    }
    used_ += need;
    if (large) ++turns;
    if (!idle_.empty()) {
      decoder = std::move(idle_.back());
      idle_.pop_back();
      idle_bytes_ -= idle_size(*decoder);
    }
  }
  if (!decoder) {
    decoder = std::make_unique<Decoder>();
    decoder->dctx.reset(ZSTD_createDCtx());
    decoder->out.reset(new (std::nothrow) char[kDecodeOut]);
    decoder->batch.reserve(2 * kDecodeBatch);
  }
  decoder->charge = need;
  decoder->window = window;
  decoder->mode = mode;
  if (!decoder->dctx || !decoder->out) {
    give(std::move(decoder));
    return nullptr;
  }
  return decoder;
}

// Sixteen downloads decoding in turn keep evicting each other's windows from the caches;
// measured on two cores, the same blobs took a third more processor time with sixteen at
// once than with two, which outweighs the read-back the others then need.
unsigned DecoderPool::large_limit() {
  static const unsigned limit = std::max(2u, std::thread::hardware_concurrency());
  return limit;
}

void DecoderPool::give(std::unique_ptr<Decoder> decoder) {
  decoder->batch.clear();
  std::unique_ptr<Decoder> dropped;
  {
    MutexLock lock(mu_);
    used_ -= decoder->charge;
    if (decoder->window == WindowSize::kLarge) {
      --(decoder->mode == DecodeMode::kCommitting ? large_committing_ : large_streaming_);
    }
    // Kept for the next frame while what is taken and kept stays within the budget: a
    // decoder grown for a large window is not kept to sit beside the others.
    const std::size_t size = decoder->dctx && decoder->out ? idle_size(*decoder) : 0;
    if (size > 0 && used_ + idle_bytes_ + size <= kDecoderBudget) {
      idle_bytes_ += size;
      idle_.push_back(std::move(decoder));
    } else {
      dropped = std::move(decoder);
    }
    freed_.notify_all();
  }
}

std::size_t DecoderPool::idle_size(const Decoder& decoder) {
  return ZSTD_sizeof_DCtx(decoder.dctx.get()) + kDecodeOut + decoder.batch.capacity();
}

}  // namespace orv
