#include "store/blob_writer.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, ZSTD_estimateDStreamSize_fromFrame
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/sha256.hpp"
#include "base/str_cat.hpp"
#include "base/thread_annotations.hpp"
#include "store/decoder_pool.hpp"

namespace orv {

namespace {

// What a partial file is read back through, when it has to be.
constexpr std::size_t kReplayBuffer = 262144;

// A frame with a larger window counts against the limit of one such frame per core. A chunk
// of a large file is at most this long, so its frame never counts.
constexpr std::uint64_t kLargeWindow = std::uint64_t{1} << 20;

std::string verify_text(std::uint64_t count, const std::string& hex, const FileEntry& entry) {
  if (count != entry.s) return str_cat("size ", count, " != ", entry.s);
  if (hex != entry.h) return str_cat("sha256 mismatch (blob ", entry.h.substr(0, 12), ")");
  return {};
}

}  // namespace

// Follows the transfer form byte by byte: the frame header, then the decoder and the decode
// file (zstd), or the hash alone (a plain blob). The first thing found wrong is kept as the
// commit's answer and ends the check.
struct BlobWriter::Checker {
  enum class State { kHeader, kWaiting, kDecoding, kRaw, kDone };

  Checker(Subtree& tree, const FileEntry& blob, const std::string& dec_path)
      : data(tree),
        entry(blob),
        dec(dec_path),
        state(blob.is_zstd() ? State::kHeader : State::kRaw) {}

  ~Checker() {
    if (decoder) DecoderPool::shared().give(std::move(decoder));
    if (dec_file) std::ignore = dec_file->close();
  }
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

  bool done() const { return state == State::kDone; }

  // Whether the check can take bytes now; a frame waiting for its decoder tries to get one.
  bool ready(Wait wait) {
    if (state == State::kWaiting) return start_decoding(wait);
    return !done();
  }

  // Takes `bytes`, the transfer form's next ones, as far as it can: all of them, unless it
  // waits for a decoder (then `fed` says how far it got) or is done.
  void give(std::string_view bytes, Wait wait) {
    while (!done()) {
      switch (state) {
        case State::kRaw:
          sha.update(bytes);
          count += bytes.size();
          fed += bytes.size();
          return;
        case State::kHeader:
          if (bytes.empty()) return;
          read_header(bytes);
          break;
        case State::kWaiting:
          if (bytes.empty() && wait == Wait::kNo) return;
          if (!start_decoding(wait)) return;
          break;
        case State::kDecoding:
          fed += bytes.size();
          decoder->batch.append(bytes);
          if (decoder->batch.size() >= kDecodeBatch) decode_batch();
          return;
        case State::kDone:
          return;
      }
    }
  }

  // The verdict once every byte has been given (with Wait::kYes).
  CommitResult finish() {
    if (failed) return failure();
    switch (state) {
      case State::kRaw:
        if (std::string bad = verify_text(count, sha.finish_hex(), entry); !bad.empty()) {
          return fail(commit::Invalid{std::move(bad)});
        }
        state = State::kDone;
        return commit::Ok{};
      case State::kHeader:
        return fail(commit::Invalid{"zstd header: frame header is truncated"});
      case State::kWaiting:  // only when no decoder could be had at all
        return fail(commit::Disk{os_error_from_errno(ENOMEM)});
      case State::kDecoding:
        break;
      case State::kDone:
        return commit::Ok{};
    }
    decode_batch();
    if (done()) return failure();
    if (count < entry.s + 1 && last_rc != 0) {
      return fail(
          commit::Invalid{str_cat("zstd: ", ZSTD_getErrorString(ZSTD_error_srcSize_wrong))});
    }
    if (!flush()) return failure();
    if (!dec_file && !open_dec()) return failure();
    auto closed = dec_file->close();
    dec_file.reset();
    if (!closed) {
      return fail(commit::Disk{closed.error()});
    }
    DecoderPool::shared().give(std::move(decoder));
    if (std::string bad = verify_text(count, sha.finish_hex(), entry); !bad.empty()) {
      return fail(commit::Invalid{std::move(bad)});
    }
    state = State::kDone;
    return commit::Ok{};
  }

  Subtree& data;
  const FileEntry& entry;
  const std::string& dec;
  State state;
  std::uint64_t fed = 0;  // bytes of the partial file taken so far
  std::optional<CommitResult> failed;
  bool dec_made = false;  // the decode file was created by this check

  // What the check found wrong.
  CommitResult failure() const {
    if (failed) return *failed;
    return commit::Disk{os_error_from_errno(EIO)};
  }

  // Keeps the first thing found wrong and ends the check; gives it back.
  CommitResult fail(CommitResult result) {
    failed = result;
    state = State::kDone;
    if (decoder) DecoderPool::shared().give(std::move(decoder));
    if (dec_file) {
      std::ignore = dec_file->close();
      dec_file.reset();
    }
    return result;
  }

 private:
  // Gathers the frame header and checks it as the whole file's would be checked.
  void read_header(std::string_view& bytes) {
    const std::size_t take = std::min(bytes.size(), ZSTD_FRAMEHEADERSIZE_MAX - header.size());
    header.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    fed += take;
    ZSTD_frameHeader h;
    const std::size_t rc = ZSTD_getFrameHeader(&h, header.data(), header.size());
    if (ZSTD_isError(rc)) {
      fail(commit::Invalid{str_cat("zstd header: ", ZSTD_getErrorName(rc))});
      return;
    }
    if (rc > 0) {
      if (take == 0) fail(commit::Invalid{"zstd header: frame header is truncated"});
      return;
    }
    if (h.frameType == ZSTD_skippableFrame) {
      fail(commit::Invalid{"zstd header: a skippable frame is not a blob"});
      return;
    }
    if (h.dictID != 0) {
      fail(commit::Invalid{
          str_cat("zstd header: ", ZSTD_getErrorString(ZSTD_error_dictionary_wrong))});
      return;
    }
    if (h.windowSize > (1ull << kZstdWindowLogMax)) {
      fail(commit::Invalid{
          str_cat("zstd header: ", ZSTD_getErrorString(ZSTD_error_frameParameter_windowTooLarge))});
      return;
    }
    const std::size_t estimate = ZSTD_estimateDStreamSize_fromFrame(header.data(), header.size());
    need = (ZSTD_isError(estimate)
                ? static_cast<std::size_t>(h.windowSize) + std::size_t{2} * ZSTD_BLOCKSIZE_MAX
                : estimate) +
           kDecodeOut + 2 * kDecodeBatch;
    large_window = h.windowSize > kLargeWindow;
    state = State::kWaiting;
  }

  bool start_decoding(Wait wait) {
    decoder = DecoderPool::shared().take(
        need, large_window ? WindowSize::kLarge : WindowSize::kSmall,
        wait == Wait::kYes ? DecodeMode::kCommitting : DecodeMode::kStreaming);
    if (!decoder) {
      if (wait == Wait::kYes) fail(commit::Disk{os_error_from_errno(ENOMEM)});
      return false;
    }
    ZSTD_DCtx* dctx = decoder->dctx.get();
    ZSTD_DCtx_reset(dctx, ZSTD_reset_session_and_parameters);
    ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, kZstdWindowLogMax);
    state = State::kDecoding;
    decoder->batch.assign(header);
    header = std::string();
    return true;
  }

  void decode(std::string_view in) {
    const std::uint64_t cap = entry.s + 1;
    ZSTD_inBuffer zin{in.data(), in.size(), 0};
    char* const out = decoder->out.get();
    while (!done()) {
      ZSTD_outBuffer zout{out, kDecodeOut, out_len};
      const std::size_t in_before = zin.pos;
      const std::size_t out_before = zout.pos;
      const std::size_t rc = ZSTD_decompressStream(decoder->dctx.get(), &zout, &zin);
      if (ZSTD_isError(rc)) {
        fail(commit::Invalid{str_cat("zstd: ", ZSTD_getErrorName(rc))});
        return;
      }
      // A call that neither took input nor gave output (the look after a frame that ended
      // exactly at a full output buffer) says nothing about the frame.
      if (zout.pos != out_before || zin.pos != in_before) last_rc = rc;
      const std::uint64_t take = std::min<std::uint64_t>(zout.pos - out_before, cap - count);
      if (take > 0) {
        sha.update(std::string_view(out + out_before, static_cast<std::size_t>(take)));
        count += take;
      }
      out_len = out_before + static_cast<std::size_t>(take);
      if (count == cap) {
        // Decoded past the entry's size: wrong whatever follows, and nothing more is written.
        fail(commit::Invalid{verify_text(count, {}, entry)});
        return;
      }
      const bool full = zout.pos == zout.size;
      if (out_len == kDecodeOut && !flush()) return;
      if (zin.pos == zin.size && !full) return;
    }
  }

  // Decodes what the batch holds; the decoded bytes are written as the output fills.
  void decode_batch() {
    if (decoder->batch.empty()) return;
    decode(decoder->batch);
    if (done()) return;  // the decoder went back to the pool
    decoder->batch.clear();
  }

  bool open_dec() {
    // A link at the decode file is replaced, never written through: the decoded bytes must
    // end up in a file of the store's own, which is what becomes the blob.
    auto opened = data.open_write(dec, ExistingContent::kTruncate);
    if (!opened) {
      fail(commit::Disk{opened.error()});
      return false;
    }
    dec_file = std::move(*opened);
    dec_made = true;
    return true;
  }

  bool flush() {
    if (out_len == 0) return true;
    if (!dec_file && !open_dec()) return false;
    if (auto written = dec_file->write(std::string_view(decoder->out.get(), out_len)); !written) {
      fail(commit::Disk{written.error()});
      return false;
    }
    out_len = 0;
    return true;
  }

  std::string header;
  std::size_t need = 0;
  bool large_window = false;
  std::unique_ptr<Decoder> decoder;
  std::size_t out_len = 0;
  std::size_t last_rc = 1;
  std::uint64_t count = 0;
  Sha256 sha;
  std::unique_ptr<File> dec_file;
};

OsResult<std::unique_ptr<BlobWriter>> BlobWriter::open(Subtree& data, const FileEntry& entry,
                                                       BlobPlace place) {
  const std::string part =
      place == BlobPlace::kStore ? part_in_data(entry.h) : frame_in_data(entry.h);
  auto opened = data.open_write(part, ExistingContent::kKeep);
  if (!opened) return std::unexpected(opened.error());
  auto size = (*opened)->size();
  if (!size) return std::unexpected(size.error());
  // A new file is already at its end; most are new, and every call counts with small files.
  if (*size > 0) {
    if (auto sought = (*opened)->seek(*size); !sought) return std::unexpected(sought.error());
  }
  return std::unique_ptr<BlobWriter>(new BlobWriter(data, entry, place, std::move(*opened), *size));
}

BlobWriter::BlobWriter(Subtree& data, const FileEntry& entry, BlobPlace place,
                       std::unique_ptr<File> part, std::uint64_t length)
    : data_(data),
      entry_(entry),
      place_(place),
      part_(place == BlobPlace::kStore ? part_in_data(entry.h) : frame_in_data(entry.h)),
      dec_(place == BlobPlace::kStore ? dec_in_data(entry.h) : chunk_dec_in_data(entry.h)),
      part_file_(std::move(part)),
      length_(length),
      checker_(std::make_unique<Checker>(data_, entry_, dec_)) {}

BlobWriter::~BlobWriter() {
  const bool dec_made = checker_ && checker_->dec_made;
  checker_.reset();
  if (dec_made) std::ignore = data_.remove_file(dec_);
  if (part_file_) std::ignore = part_file_->close();
}

OsResult<void> BlobWriter::cut(std::uint64_t length) {
  // The writer's own length is the file's: nothing else writes to it meanwhile.
  if (length != length_) {
    if (auto truncated = part_file_->truncate(length); !truncated) return truncated;
    if (auto sought = part_file_->seek(length); !sought) return sought;
  }
  length_ = length;
  if (checker_->fed > length || checker_->failed) {
    const bool dec_made = checker_->dec_made;
    checker_ = std::make_unique<Checker>(data_, entry_, dec_);
    checker_->dec_made = dec_made;
  }
  return {};
}

OsResult<void> BlobWriter::append(std::string_view bytes) {
  if (auto written = part_file_->write(bytes); !written) return written;
  length_ += bytes.size();
  const std::uint64_t fresh_at = length_ - bytes.size();
  if (checker_->fed < fresh_at) catch_up(Wait::kNo, fresh_at);
  if (!checker_->done() && checker_->fed >= fresh_at && checker_->fed < length_) {
    checker_->give(bytes.substr(static_cast<std::size_t>(checker_->fed - fresh_at)), Wait::kNo);
  }
  return {};
}

void BlobWriter::catch_up(Wait wait, std::uint64_t until) {
  Checker& c = *checker_;
  if (!c.ready(wait) || c.fed >= until) return;
  // The part of the partial file the check has not seen lies on disk: read it back once.
  auto opened = data_.open_read(part_);
  if (!opened) {
    c.fail(commit::Disk{opened.error()});
    return;
  }
  File& in = **opened;
  if (auto sought = in.seek(c.fed); !sought) {
    c.fail(commit::Disk{sought.error()});
    return;
  }
  std::unique_ptr<char[]> buffer(new char[kReplayBuffer]);
  while (!c.done() && c.fed < until) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kReplayBuffer, until - c.fed));
    auto n = in.read(buffer.get(), want);
    if (!n) {
      c.fail(commit::Disk{n.error()});
      break;
    }
    // Shorter than this writer made it: something else cut the file.
    if (*n == 0) {
      c.fail(commit::Disk{os_error_from_errno(EIO)});
      break;
    }
    const std::uint64_t end = c.fed + *n;
    c.give(std::string_view(buffer.get(), *n), wait);
    if (c.fed != end) break;  // waiting for a decoder: the next catch-up reads from `fed`
  }
  std::ignore = in.close();
}

OsResult<void> BlobWriter::close_part() {
  if (!part_file_) return {};
  auto closed = part_file_->close();
  part_file_.reset();
  if (!closed) return closed;
  // The whole transfer form is there: the decoder goes back to the pool now rather than at
  // the commit, which for a pack's blobs comes after the whole request.
  if (length_ == entry_.transfer_size()) {
    catch_up(Wait::kNo, length_);
    if (!checker_->done() && checker_->fed == length_ && checker_->ready(Wait::kNo)) {
      finished_ = checker_->finish();
    }
  }
  return {};
}

CommitResult BlobWriter::commit() {
  if (part_file_) {
    if (auto closed = close_part(); !closed) return commit::Disk{closed.error()};
  }
  if (place_ == BlobPlace::kStore) {
    if (auto created = data_.create_dirs(str_cat("store/", entry_.h.substr(0, 2))); !created) {
      return commit::Disk{created.error()};
    }
  }
  if (!finished_) {
    catch_up(Wait::kYes, length_);
    checker_->ready(Wait::kYes);
    finished_ = checker_->finish();
  }
  CommitResult result = *finished_;
  const std::string blob =
      place_ == BlobPlace::kStore ? blob_in_data(entry_.h) : chunk_in_data(entry_.h);
  if (entry_.is_zstd()) {
    if (std::holds_alternative<commit::Ok>(result)) {
      if (auto renamed = data_.rename(dec_, blob); !renamed) {
        result = commit::Disk{renamed.error()};
      } else {
        checker_->dec_made = false;
      }
    }
    if (checker_->dec_made) {
      std::ignore = data_.remove_file(dec_);
      checker_->dec_made = false;
    }
    std::ignore = data_.remove_file(part_);
    return result;
  }
  if (std::holds_alternative<commit::Invalid>(result)) {
    std::ignore = data_.remove_file(part_);
    return result;
  }
  if (std::holds_alternative<commit::Disk>(result)) return result;
  if (auto renamed = data_.rename(part_, blob); !renamed) return commit::Disk{renamed.error()};
  return commit::Ok{};
}

}  // namespace orv
