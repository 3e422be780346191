/*
 * Fetches small documents into memory and loose blobs into partial files, with shared progress
 * counting and the choice of mirror after a failure. A receiver judges the response head before
 * the body, and its own error outranks the one the HTTP client returns. For a blob,
 * fetch_loose_blob lets run_attempts pick mirrors, download_attempt fills the partial file from
 * one of them, and the commit then checks the result. Bytes survive between attempts, so one blob
 * may hold pieces from several mirrors, and MirrorBlame keeps track of whose they are. Progress
 * moves with the partial file: up on append, down when bytes are thrown away.
 */
#include "net/fetcher.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "base/result.hpp"
#include "base/str_cat.hpp"
#include "net/http_answer.hpp"
#include "store/blob_store.hpp"
#include "store/blob_writer.hpp"

namespace orv {

namespace {

// Reads a body into memory, up to the limit.
class SmallReceiver final : public HttpReceiver {
 public:
  // Keeps a reference to `url`, so the string must outlive the receiver. No range is asked for:
  // the window runs from 0 to `limit`.
  SmallReceiver(const std::string& url, std::uint64_t limit)
      : url_(url), asked_{0, limit, false}, window_(AnswerFor::kDocument, asked_, BodyStart{}) {}

  // Only a refusal matters here. An accepted start is dropped because the window was already set
  // up at offset 0.
  bool on_head(const HttpHead& head) override {
    auto start = judge_head(AnswerFor::kDocument, asked_, head.status, head.content_range);
    if (!start) {
      error_ = start.error().error();
      return false;
    }
    return true;
  }
  bool on_body(std::string_view chunk) override {
    // Asked before the append, so a chunk that breaks the limit is never added to body_.
    if (window_.next(chunk.size()).then == BodyWindow::Then::kTooLong) {
      error_ = net_error::Dropped{str_cat(url_, ": larger than ", asked_.end, " bytes")};
      return false;
    }
    body_.append(chunk);
    return true;
  }

  std::optional<NetError> error_;
  std::string body_;

 private:
  const std::string& url_;
  // Must stay declared before window_, whose initializer reads it.
  const AskedBytes asked_;
  BodyWindow window_;
};

// Streams one loose attempt into the partial file, checked as it comes.
class PartReceiver final : public HttpReceiver {
 public:
  // `have` is copied: the receiver's count moves with the file while the caller's stays at the
  // length found on opening.
  PartReceiver(const JobContext& ctx, BlobWriter& blob, std::uint64_t have, std::uint64_t total)
      : ctx_(ctx), blob_(blob), have_(have), total_(total) {}

  bool on_head(const HttpHead& head) override {
    // The range flag must agree with the header download_attempt sent. With 300 of 1000 bytes
    // present this is {300, 1000, true}, matching "bytes=300-"; with none, no range was sent.
    const AskedBytes asked{have_, total_, have_ > 0};
    auto start = judge_head(AnswerFor::kBlob, asked, head.status, head.content_range);
    if (!start) {
      // A denied range leaves the partial file suspect: the next attempt starts at 0.
      if (start.error().range_disowned && !discard()) return false;
      // Set after the discard, so that a failed truncation leaves the disk error as the reason
      // instead.
      error_ = start.error().error();
      return false;
    }
    // A 200 to a range: the server ignored it and the whole blob comes.
    if (start->offset != have_ && !discard()) return false;
    window_.emplace(AnswerFor::kBlob, asked, *start);
    return true;
  }

  // A pause blocks inside this callback, so the connection stands still and may die;
  // fetch_loose_blob excuses that. Bytes are counted only after the append succeeded, which keeps
  // have_ and the progress in step with the file.
  bool on_body(std::string_view chunk) override {
    ctx_.env.pause.wait_if_paused();
    if (!window_) return false;  // the client hands the head over first
    if (window_->next(chunk.size()).then == BodyWindow::Then::kTooLong) {
      error_ = window_->too_long();
      return false;
    }
    if (auto written = blob_.append(chunk); !written) {
      error_ = net_error::Disk{written.error()};
      return false;
    }
    have_ += chunk.size();
    // An empty chunk does not count as writing, so a mirror that delivered no bytes is not
    // recorded as a source.
    wrote_ = wrote_ || !chunk.empty();
    ctx_.progress.add_bytes(static_cast<std::int64_t>(chunk.size()));
    ctx_.progress.report(TransferProgress::When::kIfDue);
    return true;
  }

  // Whether the whole transfer form is there, once the answer has ended.
  std::expected<void, NetError> finish() const {
    // Without a window no head was accepted, and the shortfall is reported from the plain counts.
    if (window_) return window_->finish();
    return std::unexpected(net_error::Dropped{str_cat("got ", have_, " of ", total_, " bytes")});
  }
  bool discarded() const { return discarded_; }
  bool wrote() const { return wrote_; }
  std::optional<NetError> error_;

 private:
  // Empties the partial file; false (with the error set) when that fails.
  bool discard() {
    // Set before the cut, so even a failed truncation means the attempt no longer counts as
    // resumed.
    discarded_ = true;
    if (auto truncated = blob_.cut(0); !truncated) {
      error_ = net_error::Disk{truncated.error()};
      return false;
    }
    // Takes back all of have_, including what was there before this request. The progress must
    // therefore have counted those earlier bytes at its start.
    ctx_.progress.add_bytes(-static_cast<std::int64_t>(have_));
    have_ = 0;
    return true;
  }

  const JobContext& ctx_;
  BlobWriter& blob_;
  std::uint64_t have_;
  const std::uint64_t total_;
  std::optional<BodyWindow> window_;
  bool discarded_ = false;
  bool wrote_ = false;
};

}  // namespace

// Only a change between two readings means something: fetch_loose_blob compares the sum before and
// after an attempt.
std::uint64_t interruptions(const FetchEnv& env) {
  return env.pause.pauses() + env.http.throttle().holds();
}

// Without a budget the request carries no time limit of its own. The receiver's error is looked at
// first because it tells why the transfer was refused, where the client may only know that it
// ended.
std::expected<std::string, NetError> fetch_small(HttpClient& http, const std::string& url,
                                                 std::uint64_t limit,
                                                 std::optional<std::chrono::milliseconds> budget) {
  SmallReceiver receiver(url, limit);
  HttpRequest request{url, {"Cache-Control: no-cache"}, budget};
  auto end = http.get(request, receiver);
  if (receiver.error_) return std::unexpected(*receiver.error_);
  if (!end) return std::unexpected(end.error());
  return std::move(receiver.body_);
}

// Turns the deadline into a budget for this one request. The cast drops fractions, so with 0.6 ms
// left the budget is 0 and the call ends as stalled without sending anything. `base` must end in a
// slash, as none is added.
std::expected<std::string, NetError> fetch_small_at(
    HttpClient& http, std::string_view base, std::string_view path, std::uint64_t limit,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::optional<std::chrono::milliseconds> budget;
  if (deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(net_error::Stalled{});
    budget = left;
  }
  return fetch_small(http, str_cat(base, path), limit, budget);
}

TransferProgress::TransferProgress(Phase phase, std::string release, std::uint64_t total_bytes,
                                   std::uint64_t total_files, std::int64_t bytes_at_start,
                                   std::function<void(Event)> emit)
    : phase_(phase),
      release_(std::move(release)),
      total_bytes_(total_bytes),
      total_files_(total_files),
      bytes_at_start_(bytes_at_start),
      start_(std::chrono::steady_clock::now()),
      emit_(std::move(emit)),
      done_bytes_(bytes_at_start) {}

// Reads done_bytes_ once so that the amount and the speed agree. Bytes present at the start count
// as done but not towards speed: starting at 400 and standing at 1000 after 2 seconds gives 300
// bytes per second.
Progress TransferProgress::snapshot() const {
  const std::int64_t done = done_bytes_.load();
  Progress p;
  p.phase = phase_;
  p.release = release_;
  // The count is signed and can leave the range for a while as bytes are taken back, so it is
  // clamped to 0..total_bytes_.
  p.done_bytes = std::min<std::uint64_t>(
      total_bytes_, static_cast<std::uint64_t>(std::max<std::int64_t>(done, 0)));
  p.total_bytes = total_bytes_;
  p.done_files = done_files_.load();
  p.total_files = total_files_;
  // The floor of one millisecond keeps a snapshot taken right after construction from dividing by
  // zero.
  const double seconds = std::max(
      0.001, std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
  const double speed =
      static_cast<double>(std::max<std::int64_t>(done - bytes_at_start_, 0)) / seconds;
  // Converting a double too large for the integer type is undefined, hence the cap before the
  // cast.
  p.bytes_per_sec = speed >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                    : static_cast<std::uint64_t>(speed);
  return p;
}

// With kIfDue a report inside the throttle interval is dropped, not postponed; the first one
// always goes out. The callback runs with report_mu_ held, so it must not call report() on the
// same object.
void TransferProgress::report(When when) {
  Progress p;
  {
    MutexLock lock(report_mu_);
    const auto now = std::chrono::steady_clock::now();
    if (when == When::kIfDue && last_report_ && now - *last_report_ < kProgressThrottle) return;
    // Forced reports move this time too, so the next kIfDue report waits a full interval after
    // them.
    last_report_ = now;
    p = snapshot();
    // Sent under the report lock so that events leave in the order of their numbers.
    if (emit_) emit_(event::ProgressMade{std::move(p)});
  }
}

// A hash starting "ab12" gives "blobs/ab/ab12...". The base must bring its own trailing slash.
std::string blob_url(std::string_view base, std::string_view hash) {
  return str_cat(base, "blobs/", hash.substr(0, 2), "/", hash);
}

std::string pack_url(std::string_view base, std::string_view hash) {
  return str_cat(base, "packs/", hash.substr(0, 2), "/", hash);
}

Blocker store_blocker(const OsError& error) { return blocker_from_os("store", error); }

// Makes one request at most and commits nothing. On success the writer and the folder handle it
// was opened through are handed to the caller; on failure both stay empty, so `blob` may be used
// only after checking `result`.
PartAttempt download_attempt(const JobContext& ctx, const FileEntry& entry,
                             const std::string& url) {
  const std::uint64_t total = entry.transfer_size();
  const auto disk = [](const OsError& error) {
    PartAttempt failed;
    failed.result = std::unexpected(net_error::Disk{error});
    return failed;
  };
  auto tree = ctx.env.platform.open_subtree(ctx.env.data_folder);
  if (!tree) return disk(tree.error());
  auto opened = BlobWriter::open(**tree, entry);
  if (!opened) return disk(opened.error());
  BlobWriter& blob = **opened;
  std::uint64_t have = blob.length();
  // A partial file longer than the transfer form cannot be a prefix of it: 1200 bytes for a total
  // of 1000 are cut to 0 and taken off the progress.
  if (have > total) {
    if (auto truncated = blob.cut(0); !truncated) return disk(truncated.error());
    ctx.progress.add_bytes(-static_cast<std::int64_t>(have));
    have = 0;
  }
  PartAttempt attempt;
  attempt.resumed = have > 0;
  // A partial file that is already complete skips the request and goes on to the commit with
  // `resumed` true and `wrote` false.
  if (have < total) {
    ctx.env.pause.wait_if_paused();
    HttpRequest request{url, {}, std::nullopt};
    if (have > 0) request.headers.push_back(str_cat("Range: bytes=", have, "-"));
    PartReceiver receiver(ctx, blob, have, total);
    auto end = ctx.env.http.get(request, receiver);
    // The most specific reason wins: the receiver's own, then the client's, then a body that ended
    // short.
    if (receiver.error_) {
      attempt.result = std::unexpected(*receiver.error_);
    } else if (!end) {
      attempt.result = std::unexpected(end.error());
    } else if (auto whole = receiver.finish(); !whole) {
      attempt.result = std::unexpected(whole.error());
    }
    // `have` still holds the length before the request, so a server that ignored the range shows
    // up only through discarded().
    attempt.resumed = have > 0 && !receiver.discarded();
    attempt.wrote = receiver.wrote();
  }
  // Closed after failures too, but a close error is reported only if nothing else went wrong, so
  // it never hides the network's reason.
  auto closed = blob.close_part();
  if (attempt.result && !closed) attempt.result = std::unexpected(net_error::Disk{closed.error()});
  if (attempt.result) {
    attempt.tree = std::move(*tree);
    attempt.blob = std::move(*opened);
  }
  return attempt;
}

// Leaves the partial file uncommitted, so its content is still unchecked when this succeeds.
std::expected<void, NetError> download_to_part(const JobContext& ctx, const FileEntry& entry,
                                               const std::string& url) {
  return download_attempt(ctx, entry, url).result;
}

// Tries mirrors until the blob is committed, the disk fails or the attempts run out. `last` and
// `cause` describe the latest counted failure, while all_unreachable covers them all: a 404
// followed by an unreachable mirror ends as DownloadFailed, not Offline.
std::expected<void, Blocker> fetch_loose_blob(const JobContext& ctx, const FileEntry& entry,
                                              const std::vector<std::string>& mirrors,
                                              const LooseStart& start) {
  const FetchEnv& env = ctx.env;
  const std::string blob_id = entry.h.substr(0, 12);
  std::string last;
  bool all_unreachable = true;
  NetCause cause = NetCause::kUnreachable;
  std::optional<Blocker> stopped;
  MirrorBlame blame(start.sources, start.suspects);
  // An earlier run's leftover is forgiven once: should the store fail to delete it, the
  // same file would come back, and further rounds have to count.
  bool leftover_forgiven = false;
  const auto one = [&](std::size_t mirror, std::uint32_t) -> AttemptEnd {
    const std::string& base = mirrors[mirror];
    const std::string url = blob_url(base, entry.h);
    const std::uint64_t interruptions_before = interruptions(env);
    const PartAttempt attempt = download_attempt(ctx, entry, url);
    // The record is told whether the old bytes survived before this mirror is added as a writer.
    if (attempt.resumed) {
      blame.resume();
    } else {
      blame.start_over();
    }
    if (attempt.wrote) blame.wrote(mirror);
    if (!attempt.result) {
      const NetError& error = attempt.result.error();
      if (std::holds_alternative<net_error::NotFound>(error)) {
        last = str_cat(url, ": 404");
        cause = NetCause::kNotFound;
        all_unreachable = false;
        return AttemptEnd::kNotHere;
      }
      // A disk error would meet every mirror alike, so it ends the fetch, and it is tested before
      // the pause excuse so that a pause cannot hide it.
      if (const auto* disk = std::get_if<net_error::Disk>(&error)) {
        stopped = store_blocker(disk->error);
        return AttemptEnd::kStop;
      }
      // The player paused or the game held downloads during this attempt and the
      // connection did not survive it: not the network's fault, so it costs no attempt and no
      // back-off; the partial file keeps what arrived and the same attempt resumes from it.
      if (interruptions(env) != interruptions_before) return AttemptEnd::kExcused;
      last = str_cat(url, ": ", to_text(error));
      cause = cause_of(error);
      all_unreachable = all_unreachable && std::holds_alternative<net_error::Unreachable>(error);
      return AttemptEnd::kFailed;
    }
    const CommitResult committed = attempt.blob->commit();
    if (std::holds_alternative<commit::Ok>(committed)) {
      ctx.progress.add_file();
      if (const auto wrong = blame.cleared_by(mirror)) {
        env.log(LogLevel::kWarn,
                str_cat("blob ", blob_id, " verified whole from ", base, ": the bytes from ",
                        describe(*wrong, mirrors), " were wrong"));
      }
      return AttemptEnd::kDone;
    }
    if (const auto* disk = std::get_if<commit::Disk>(&committed)) {
      stopped = store_blocker(disk->error);
      return AttemptEnd::kStop;
    }
    // The store has deleted the partial file.
    const std::string& text = std::get<commit::Invalid>(committed).message;
    // The partial file was complete and is now gone, so its whole transfer size comes off.
    ctx.progress.add_bytes(-static_cast<std::int64_t>(entry.transfer_size()));
    last = str_cat(entry.p, ": ", text);
    cause = NetCause::kDamaged;
    all_unreachable = false;
    const MirrorBlame::Verdict verdict = blame.failed_check(mirror);
    // The flag is spent only when the verdict names an earlier run, because && skips the exchange
    // otherwise. The first such verdict yields true, later ones false.
    const bool forgive = verdict.wrong.earlier && !std::exchange(leftover_forgiven, true);
    switch (verdict.next) {
      case MirrorBlame::Next::kLeftover:
        // Complete before anything was asked: an earlier run's leftover, no mirror's doing,
        // and a fetch from the start costs no attempt.
        env.log(LogLevel::kWarn, str_cat("blob ", blob_id, " left by an earlier download: ", text,
                                         ", fetching again"));
        return forgive ? AttemptEnd::kExcused : AttemptEnd::kFailed;
      case MirrorBlame::Next::kFetchAgain:
        env.log(LogLevel::kWarn,
                str_cat("blob ", blob_id, " from ", describe(verdict.wrong, mirrors), ": ", text,
                        ", fetching again"));
        return AttemptEnd::kFailed;
      case MirrorBlame::Next::kWholeFromSameMirror:
        // A leftover of an earlier run was nobody's attempt.
        env.log(LogLevel::kWarn,
                str_cat("blob ", blob_id, " from ", describe(verdict.wrong, mirrors), ": ", text,
                        ", fetching it again whole from ", base));
        // Excused only if no mirror of this run is under suspicion and the one pardon was still
        // unspent; otherwise the same mirror is asked again.
        return verdict.suspects.mirrors.empty() && forgive ? AttemptEnd::kExcused
                                                           : AttemptEnd::kAgainHere;
    }
    return AttemptEnd::kFailed;
  };
  switch (run_attempts(env.settings, env.pause, mirrors.size(), one, start.mirror)) {
    case RetryEnd::kDone:
      return {};
    case RetryEnd::kStopped:
      if (stopped) return std::unexpected(*stopped);
      break;
    case RetryEnd::kGaveUp:
      break;
  }
  if (all_unreachable) return std::unexpected(blocker::Offline{last, cause, entry.p});
  return std::unexpected(blocker::DownloadFailed{last, cause, entry.p});
}

}  // namespace orv
