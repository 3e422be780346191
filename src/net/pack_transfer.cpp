/*
 * Fetches blobs through range requests on packs, and chunks of a file through ranges of its
 * object. fetch_with_frames checks the disk space, plans the requests and starts workers on one
 * shared queue; a worker hands each segment to run_pack_job. There the answer flows through
 * PackReceiver, which judges it, into Splitter, which cuts it into partial files, and the
 * completed ones are committed after the request has ended. What a segment could not deliver is
 * queued again as loose jobs, or its file is reported as one to fetch whole.
 */
#include "net/pack_transfer.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <thread>
#include <unordered_set>
#include <variant>

#include "base/result.hpp"
#include "base/saturating.hpp"
#include "base/str_cat.hpp"
#include "net/http_answer.hpp"
#include "store/blob_store.hpp"
#include "store/blob_writer.hpp"

namespace orv {

namespace {

// The pause of a worker that finds the queue empty while other jobs still run, since those may add
// loose jobs.
constexpr std::chrono::milliseconds kIdleWait{20};

// A file that cannot be examined counts as empty, so a missing partial file simply means starting
// at byte 0.
std::uint64_t partial_length(const FetchEnv& env, const FileEntry& entry) {
  auto info = env.platform.stat(part_path(env.data_folder, entry.h));
  return info ? info->size : 0;
}

std::uint64_t frame_partial_length(const FetchEnv& env, const FileEntry& frame) {
  auto info = env.platform.stat(env.data_folder / frame_in_data(frame.h));
  return info ? info->size : 0;
}

BlobPlace place_of(RangeOf of) {
  return of == RangeOf::kPack ? BlobPlace::kStore : BlobPlace::kChunk;
}

// The length of the partial file a range job's member grows in.
std::uint64_t member_partial(const FetchEnv& env, RangeOf of, const FileEntry& member) {
  return of == RangeOf::kPack ? partial_length(env, member) : frame_partial_length(env, member);
}

// What finishing `entries` still takes on the volume, given their partial files' lengths:
// the margin, each one's missing transfer bytes, and the decoded size of a compressed one
// (its partial file and its decoded output exist side by side while it commits).
std::uint64_t space_needed(const NetSettings& settings, const std::vector<FileEntry>& entries,
                           const std::vector<std::uint64_t>& partials) {
  // An uncompressed entry of 100 bytes with 40 on disk adds 60; a compressed one of 100 that
  // decodes to 300 adds 60 + 300. The min keeps an overlong partial file from wrapping the
  // subtraction, and `partials` must run parallel to `entries`.
  std::uint64_t needed = settings.disk_margin;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint64_t t = entries[i].transfer_size();
    needed = saturating_add(needed, t - std::min(t, partials[i]));
    if (entries[i].is_zstd()) needed = saturating_add(needed, entries[i].s);
  }
  return needed;
}

// Splits a pack stream into the partial files of the segment's remaining entries, each
// checked as it comes.
class Splitter {
 public:
  // `blames` runs beside `remaining` and learns who writes each partial file; `mirror` is
  // this request's. `data` is a Subtree on the data folder that outlives the splitter.
  Splitter(const JobContext& ctx, Subtree& data, BlobPlace place,
           const std::vector<FileEntry>& remaining, std::vector<MirrorBlame>& blames,
           std::size_t mirror)
      : ctx_(ctx),
        data_(data),
        place_(place),
        remaining_(remaining),
        blames_(blames),
        mirror_(mirror) {}

  // The chunk covers pack offsets pos .. pos + chunk.size(), none before the request's start.
  std::optional<NetError> feed(std::uint64_t pos, std::string_view chunk) {
    std::uint64_t cur = pos;
    // Bytes after the last entry are dropped. Entries must ascend by offset, because the cursor
    // only moves forward.
    while (!chunk.empty() && cursor_ < remaining_.size()) {
      const FileEntry& e = remaining_[cursor_];
      const std::uint64_t o = e.o.value_or(0);  // every entry of a segment has one
      const std::uint64_t t = e.transfer_size();
      // Gap bytes between two entries: after an entry ending at 100, with the next at 150, the 50
      // bytes between are skipped.
      if (cur < o) {
        const std::uint64_t skip = std::min<std::uint64_t>(chunk.size(), o - cur);
        chunk.remove_prefix(static_cast<std::size_t>(skip));
        cur += skip;
        continue;
      }
      if (!blob_) {
        auto opened = BlobWriter::open(data_, e, place_);
        if (!opened) return net_error::Disk{opened.error()};
        blob_ = std::move(*opened);
        have_ = std::min(t, blob_->length());
        // With 30 bytes on disk, a stream at o + 30 continues them and one at o + 10 fits nothing
        // and fails. A stream at o replaces them, so their 30 bytes are taken back from the
        // progress. That last case arises when an earlier frame is asked for again and the new
        // request runs on into a later, half-written one.
        if (have_ != cur - o) {
          if (cur != o) return net_error::Dropped{"pack stream does not line up with the part"};
          ctx_.progress.add_bytes(-static_cast<std::int64_t>(have_));
          have_ = 0;
        }
        // Must follow the decision above: a restarted file forgets its former writers, while a
        // resumed one keeps them as possible senders of bad bytes.
        if (have_ == 0) {
          blames_[cursor_].start_over();
        } else {
          blames_[cursor_].resume();
        }
        // Drops what lies beyond the bytes that count: everything after a restart, or the excess
        // of a file longer than its entry.
        if (auto truncated = blob_->cut(have_); !truncated) {
          return net_error::Disk{truncated.error()};
        }
      }
      // Zero when the partial file already held the whole entry. The entry then completes below
      // without this mirror being noted as a writer, so a failed check is not blamed on it.
      const std::uint64_t n = std::min<std::uint64_t>(chunk.size(), t - have_);
      if (n > 0) {
        if (auto written = blob_->append(chunk.substr(0, static_cast<std::size_t>(n))); !written) {
          return net_error::Disk{written.error()};
        }
        have_ += n;
        cur += n;
        blames_[cursor_].wrote(mirror_);
        chunk.remove_prefix(static_cast<std::size_t>(n));
        ctx_.progress.add_bytes(static_cast<std::int64_t>(n));
        ctx_.progress.report(TransferProgress::When::kIfDue);
      }
      // Completion is by length alone; the verdict on the content comes with the commit. Entries
      // complete in order, so completed_[i] belongs to remaining_[i], and run_pack_job relies on
      // that.
      if (have_ == t) {
        auto closed = blob_->close_part();
        completed_.push_back(std::move(blob_));
        if (!closed) return net_error::Disk{closed.error()};
        ++cursor_;
      }
    }
    return std::nullopt;
  }

  // Closes the partial file still open; its blob is not complete and is not committed.
  std::optional<NetError> close() {
    if (!blob_) return std::nullopt;
    auto closed = blob_->close_part();
    blob_.reset();
    if (!closed) return net_error::Disk{closed.error()};
    return std::nullopt;
  }

  std::size_t completed() const { return completed_.size(); }
  // The commit of the i-th completed entry.
  CommitResult commit(std::size_t i) { return completed_[i]->commit(); }

 private:
  const JobContext& ctx_;
  Subtree& data_;
  const BlobPlace place_;
  const std::vector<FileEntry>& remaining_;
  std::vector<MirrorBlame>& blames_;
  const std::size_t mirror_;
  std::size_t cursor_ = 0;
  std::vector<std::unique_ptr<BlobWriter>> completed_;
  std::unique_ptr<BlobWriter> blob_;
  std::uint64_t have_ = 0;
};

// Judges a pack answer and streams it through the splitter.
class PackReceiver final : public HttpReceiver {
 public:
  PackReceiver(const JobContext& ctx, Splitter& splitter, const AskedBytes& asked, RangeOf of)
      : ctx_(ctx), splitter_(splitter), asked_(asked), of_(of) {}

  bool on_head(const HttpHead& head) override {
    // A refused answer stops the transfer before any partial file is opened. The reason is kept in
    // error_, because the client itself only reports kStopped.
    auto start = judge_head(AnswerFor::kPack, asked_, head.status, head.content_range);
    if (!start) {
      error_ = start.error().error();
      return false;
    }
    // A pack that arrives whole is still usable, as the window picks out the asked part. For
    // frames it would mean downloading the entire file to get a few chunks, so the mirror is
    // marked as ignoring ranges instead.
    if (of_ == RangeOf::kFrames && asked_.ranged && start->whole_resource) {
      range_refused_ = true;
      error_ = net_error::Dropped{"the whole file came for a range of it"};
      return false;
    }
    window_.emplace(AnswerFor::kPack, asked_, *start);
    return true;
  }

  bool on_body(std::string_view chunk) override {
    // Blocks inside the client's callback, so during a pause no further body is taken from the
    // connection.
    ctx_.env.pause.wait_if_paused();
    if (!window_) return false;  // the client hands the head over first
    // The window maps the piece to an offset in the pack and says which part of it was asked for;
    // only that part reaches the splitter.
    const BodyWindow::Take take = window_->next(chunk.size());
    if (take.length > 0) {
      if (auto failed = splitter_.feed(take.offset, chunk.substr(take.skip, take.length))) {
        error_ = *failed;
        return false;
      }
    }
    switch (take.then) {
      case BodyWindow::Then::kMore:
        return true;
      case BodyWindow::Then::kEnough:
        finished_ = true;  // the rest of the pack is not read
        return false;
      case BodyWindow::Then::kTooLong:
        error_ = window_->too_long();
        return false;
    }
    return false;
  }

  // How the transfer ended, given what the client said. Everything wanted has come: a
  // failure after the last needed byte is ignored.
  // The server answered a range of a chunked file's object with all of it.
  bool range_refused() const { return range_refused_; }

  std::optional<NetError> outcome(const std::expected<HttpEnd, NetError>& got) const {
    // The order matters. The receiver's own error explains a kStopped and comes first; finished_
    // marks a stop that was a success; only then does the client's result count.
    if (error_) return error_;
    if (finished_) return std::nullopt;
    if (!window_) {
      if (!got) return got.error();
      // The client reported success without ever handing over a head. A window that has received
      // nothing supplies the error, so this relies on finish() failing for it.
      return BodyWindow(AnswerFor::kPack, asked_, BodyStart{asked_.from, false}).finish().error();
    }
    if (!got) {
      if (window_->satisfied()) return std::nullopt;
      return got.error();
    }
    if (auto whole = window_->finish(); !whole) return whole.error();
    return std::nullopt;
  }

 private:
  const JobContext& ctx_;
  Splitter& splitter_;
  const AskedBytes asked_;
  const RangeOf of_;
  // Empty until a head has been accepted, which is how outcome() tells a failure before the answer
  // from one within the body.
  std::optional<BodyWindow> window_;
  std::optional<NetError> error_;
  bool finished_ = false;
  bool range_refused_ = false;
};

using FetchJob = std::variant<LooseJob, PackSegment>;

// What the workers share. Jobs are taken from the back of the queue, `active` counts those being
// run, and `stop` keeps further jobs from starting after a failure. `whole` collects the hashes of
// chunked files whose frames could not all be fetched.
struct FetchState {
  Mutex queue_mu;
  std::vector<FetchJob> queue GUARDED_BY(queue_mu);
  std::atomic<int> active{0};
  std::atomic<bool> stop{false};
  Mutex failure_mu;
  std::optional<Blocker> failure GUARDED_BY(failure_mu);
  Mutex whole_mu;
  std::set<std::string> whole GUARDED_BY(whole_mu);
};

void run_worker(const JobContext& ctx, FetchState& state, const std::vector<PackRef>& packs,
                const std::vector<std::string>& mirrors, RangeRefusals& refusals) {
  for (;;) {
    // Looked at between jobs only: a job already running goes on to its own end.
    if (state.stop.load()) return;
    std::optional<FetchJob> job;
    {
      MutexLock lock(state.queue_mu);
      if (!state.queue.empty()) {
        job = std::move(state.queue.back());
        state.queue.pop_back();
        // Raised under the lock that took the job. Otherwise another worker could find the queue
        // empty and the count at zero while this job had yet to add its loose ones.
        state.active.fetch_add(1);
      }
    }
    if (!job) {
      if (state.active.load() == 0) return;
      std::this_thread::sleep_for(kIdleWait);
      continue;
    }
    std::optional<Blocker> failed;
    if (const auto* loose = std::get_if<LooseJob>(&*job)) {
      if (auto done = fetch_loose_blob(ctx, loose->entry, mirrors, loose->start); !done) {
        failed = done.error();
      }
    } else {
      const PackSegment& segment = std::get<PackSegment>(*job);
      auto ended = run_pack_job(ctx, segment, packs, mirrors, refusals);
      if (!ended) {
        failed = ended.error();
      } else {
        if (ended->whole) {
          MutexLock lock(state.whole_mu);
          state.whole.insert(segment.file.h);
        }
        if (!ended->loose.empty()) {
          MutexLock lock(state.queue_mu);
          // Queued before `active` is lowered below, so the job still counts as running until its
          // leftovers are visible to the others. Being at the back, they are taken next.
          for (LooseJob& e : ended->loose) state.queue.emplace_back(std::move(e));
        }
      }
    }
    ctx.progress.report(TransferProgress::When::kIfDue);
    state.active.fetch_sub(1);
    if (failed) {
      state.stop.store(true);
      MutexLock lock(state.failure_mu);
      // The first failure is the one reported; later ones from workers that were still busy are
      // dropped.
      if (!state.failure) state.failure = std::move(*failed);
    }
  }
}

// Merges members (ascending `o`, each with its partial file's length) into requests: a gap
// of at most 256 KiB is read and dropped, a request spans at most 8 MiB, and a member with
// bytes on disk opens a request that begins after them.
void merge_members(const std::vector<std::pair<const FileEntry*, std::uint64_t>>& members,
                   const PackSegment& model, std::vector<PackSegment>& out) {
  std::optional<PackSegment> open;
  for (const auto& [e, partial] : members) {
    const std::uint64_t o = e->o.value_or(0);
    const std::uint64_t t = e->transfer_size();
    // With 100 KiB members at 0, 300 KiB and 700 KiB, none on disk, the first two share a request
    // across a 200 KiB gap; the third lies 300 KiB further and opens its own. A member that
    // overlaps the open request also starts a new one, which keeps offsets ascending within a
    // request. The span is tested only when joining, so a single member above the limit still gets
    // its request.
    const bool joins = open && partial == 0 && o >= open->end && o - open->end <= kPackMaxGap &&
                       o + t - open->start <= kPackMaxSpan;
    if (joins) {
      open->entries.push_back(*e);
      open->end = o + t;
      continue;
    }
    if (open) out.push_back(std::move(*open));
    // The copy carries the pack index, or the chunked file, that all requests of this group have
    // in common.
    open = model;
    open->entries = {*e};
    open->start = o + partial;
    open->end = o + t;
  }
  if (open) out.push_back(std::move(*open));
}

// Decimal megabytes, not MiB: 2500000 gives "2.5".
std::string megabytes_one_decimal(std::uint64_t bytes) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
  return text;
}

}  // namespace

TransferPlan plan_transfer(const std::vector<FileEntry>& entries,
                           const std::vector<std::uint64_t>& partial_lengths,
                           const std::vector<PackRef>& packs) {
  TransferPlan plan;
  std::map<std::uint64_t, std::vector<std::pair<const FileEntry*, std::uint64_t>>> groups;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const FileEntry& e = entries[i];
    const std::uint64_t partial = i < partial_lengths.size() ? partial_lengths[i] : 0;
    // An entry goes loose when it has no place in a pack, names a pack outside the list, or has
    // all its bytes on disk already and needs no range. A partial length missing from the list
    // counts as 0.
    if (e.k && e.o && *e.k < packs.size() && partial < e.transfer_size()) {
      groups[*e.k].emplace_back(&e, partial);
    } else {
      plan.loose.push_back(e);
    }
  }
  for (auto& [pack, group] : groups) {
    // Too few blobs from one pack are not worth range requests and are fetched singly.
    if (group.size() < kPackMinBlobs) {
      for (const auto& [e, partial] : group) plan.loose.push_back(*e);
      continue;
    }
    // Stable by `o`: the entries point into `entries`, so their addresses keep the given
    // order. (std::stable_sort needs libstdc++'s deprecated temporary buffer, which clang
    // refuses in C++23.)
    std::sort(group.begin(), group.end(), [](const auto& a, const auto& b) {
      return *a.first->o != *b.first->o ? *a.first->o < *b.first->o : a.first < b.first;
    });
    PackSegment model;
    model.pack = static_cast<std::size_t>(pack);
    merge_members(group, model, plan.segments);
  }
  return plan;
}

std::vector<PackSegment> plan_frames(const FileEntry& file, const std::vector<FileEntry>& frames,
                                     const std::vector<std::uint64_t>& partial_lengths) {
  // Nothing is sorted here, so `frames` must already ascend by offset. Out of order, a frame would
  // start before the end of the open request and never be merged.
  std::vector<std::pair<const FileEntry*, std::uint64_t>> members;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::uint64_t partial = i < partial_lengths.size() ? partial_lengths[i] : 0;
    // A frame whose bytes are all on disk is left out of the requests.
    if (partial < frames[i].transfer_size()) members.emplace_back(&frames[i], partial);
  }
  PackSegment model;
  model.of = RangeOf::kFrames;
  model.file = file;
  std::vector<PackSegment> out;
  merge_members(members, model, out);
  return out;
}

std::expected<RangeJobEnd, Blocker> run_pack_job(const JobContext& ctx, const PackSegment& segment,
                                                 const std::vector<PackRef>& packs,
                                                 const std::vector<std::string>& mirrors,
                                                 RangeRefusals& refusals) {
  const FetchEnv& env = ctx.env;
  const bool frames = segment.of == RangeOf::kFrames;
  const std::string& object = frames ? segment.file.h : packs[segment.pack].h;
  const std::uint64_t object_size = frames ? segment.file.transfer_size() : packs[segment.pack].s;
  const std::string what = str_cat(frames ? "file " : "pack ", object.substr(0, 12));
  // What is still to fetch, shrinking from attempt to attempt. `blames` must stay parallel to it,
  // so each erase or insert below is done on both.
  std::vector<FileEntry> remaining = segment.entries;
  std::vector<MirrorBlame> blames(remaining.size());
  RangeJobEnd end_of_job;
  std::optional<Blocker> stopped;
  // One attempt on one mirror: it asks for the rest of the segment, commits what completed and
  // tells the retry loop how it ended. kStop is returned only after `stopped` has been set.
  const auto one = [&](std::size_t mirror, std::uint32_t) -> AttemptEnd {
    // The refusals are shared by all workers, so once one job finds that a mirror ignores ranges,
    // no later attempt asks it for frames.
    if (frames && refusals.refused(mirror)) return AttemptEnd::kNotHere;
    const std::string& base = mirrors[mirror];
    const FileEntry& first = remaining.front();
    // Read from the disk anew at each attempt, since the last one may have left more bytes. A
    // first entry at 1000 with 200 of its 500 bytes on disk makes the request start at 1200.
    const std::uint64_t start =
        *first.o + std::min(first.transfer_size(), member_partial(env, segment.of, first));
    const std::uint64_t end = segment.end;
    env.pause.wait_if_paused();
    // Taken after the wait, so a pause that ended before the request began does not excuse its
    // failure.
    const std::uint64_t interruptions_before = interruptions(env);

    HttpRequest request{frames ? blob_url(base, object) : pack_url(base, object), {}, std::nullopt};
    const bool range_sent = !(start == 0 && end == object_size);
    // HTTP ranges include their last byte, hence end - 1: bytes 1200 up to but not including 1500
    // are asked for as 1200-1499. The header is left out when the request covers the whole object.
    if (range_sent) request.headers.push_back(str_cat("Range: bytes=", start, "-", end - 1));
    auto tree = env.platform.open_subtree(env.data_folder);
    if (!tree) {
      stopped = store_blocker(tree.error());
      return AttemptEnd::kStop;
    }
    Splitter splitter(ctx, **tree, place_of(segment.of), remaining, blames, mirror);
    PackReceiver receiver(ctx, splitter, AskedBytes{start, end, range_sent}, segment.of);
    auto got = env.http.get(request, receiver);
    std::optional<NetError> failure = receiver.outcome(got);
    // The open partial file is closed whatever happened, but an error in closing it does not hide
    // the one that ended the transfer.
    if (auto closed = splitter.close(); closed && !failure) failure = closed;

    // Commit what this attempt completed, in order. A frame that fails its check is asked
    // for again, of another mirror: it has no place of its own to be fetched loose from.
    const std::size_t completed = splitter.completed();
    std::vector<FileEntry> again;
    for (std::size_t i = 0; i < completed; ++i) {
      const FileEntry& e = remaining[i];
      const CommitResult committed = splitter.commit(i);
      if (std::holds_alternative<commit::Ok>(committed)) {
        if (!frames) ctx.progress.add_file();
      } else if (const auto* disk = std::get_if<commit::Disk>(&committed)) {
        stopped = store_blocker(disk->error);
        return AttemptEnd::kStop;
      } else {
        // The failed file is gone, so its full transfer size, both resumed and new bytes, leaves
        // the progress before it is fetched again.
        ctx.progress.add_bytes(-static_cast<std::int64_t>(e.transfer_size()));
        const MirrorBlame::Verdict verdict = blames[i].failed_check(mirror);
        const std::string& message = std::get<commit::Invalid>(committed).message;
        if (frames) {
          env.log(LogLevel::kWarn,
                  str_cat("chunk ", e.h.substr(0, 12), " of ", what, " from ",
                          describe(verdict.wrong, mirrors), ": ", message, ", asking again"));
          again.push_back(e);
          continue;
        }
        // Bytes of several sources: the loose job asks this mirror for the whole blob first,
        // and blames the others if that verifies.
        const bool whole = verdict.next == MirrorBlame::Next::kWholeFromSameMirror;
        LooseStart handoff;
        // No sources are handed over because no bytes remain; the loose job gets the mirror to ask
        // and the writers to blame if its copy verifies.
        if (whole) handoff = LooseStart{{}, mirror, verdict.suspects};
        env.log(LogLevel::kWarn,
                str_cat("blob ", e.h.substr(0, 12), " in ", what, " from ",
                        describe(verdict.wrong, mirrors), ": ", message, ", fetching it loose",
                        whole ? str_cat(" from ", base) : ""));
        end_of_job.loose.push_back(LooseJob{e, std::move(handoff)});
      }
    }
    const auto done = static_cast<std::ptrdiff_t>(completed);
    remaining.erase(remaining.begin(), remaining.begin() + done);
    blames.erase(blames.begin(), blames.begin() + done);
    if (!again.empty()) {
      // Put back at the front because their offsets precede those of the entries not yet reached.
      // If frame A failed, B was committed and C is missing, the next request starts at A and
      // skips B's bytes as a gap.
      remaining.insert(remaining.begin(), again.begin(), again.end());
      blames.insert(blames.begin(), again.size(), MirrorBlame());
      // Makes an otherwise complete transfer count as a failed attempt, while a real transport
      // error keeps precedence.
      if (!failure) failure = net_error::Dropped{"a frame failed its check"};
    }

    AttemptEnd next = AttemptEnd::kFailed;
    // The cases run from specific to general: a refused range is also a Dropped error, and a
    // missing object or a disk error must not be excused by a pause that happened meanwhile.
    if (!failure) {
      // Everything came; what did not verify went loose.
    } else if (receiver.range_refused()) {
      refusals.refuse(mirror);
      env.log(LogLevel::kWarn, str_cat(what, " from ", base,
                                       ": ranges are ignored there, not asking it for frames"));
      next = AttemptEnd::kNotHere;
    } else if (std::holds_alternative<net_error::NotFound>(*failure)) {
      env.log(LogLevel::kWarn, str_cat(what, " not on ", base));
      next = AttemptEnd::kNotHere;
    } else if (const auto* disk = std::get_if<net_error::Disk>(&*failure)) {
      stopped = store_blocker(disk->error);
      return AttemptEnd::kStop;
    } else if (interruptions(env) != interruptions_before) {
      next =
          AttemptEnd::kExcused;  // cut short by a pause or a hold: resumes from the partial files
    } else {
      env.log(LogLevel::kWarn, str_cat(what, " from ", base, ": ", to_text(*failure)));
    }
    // An empty list outranks the failure: if all entries came before the connection broke, the job
    // is done.
    return remaining.empty() ? AttemptEnd::kDone : next;
  };
  // `stopped` is tested as well because the retry loop may stop for a reason that left no blocker;
  // the leftovers then take the fallback below.
  if (!remaining.empty() &&
      run_attempts(env.settings, env.pause, mirrors.size(), one) == RetryEnd::kStopped && stopped) {
    return std::unexpected(*stopped);
  }
  // Frames cannot be fetched loose, so one missing frame sends the whole file back to the caller.
  if (!remaining.empty() && frames) {
    env.log(LogLevel::kWarn, str_cat(what, ": ", remaining.size(),
                                     " chunk(s) could not be fetched, fetching the file whole"));
    end_of_job.whole = true;
  } else if (!remaining.empty()) {
    env.log(LogLevel::kWarn,
            str_cat(what, ": ", remaining.size(), " blob(s) left, fetching them loose"));
    for (std::size_t i = 0; i < remaining.size(); ++i) {
      // The partial files stay on disk, so the loose job learns who wrote them and can still blame
      // the right mirror.
      end_of_job.loose.push_back(
          LooseJob{std::move(remaining[i]), LooseStart{blames[i].sources(), {}, {}}});
    }
  }
  return end_of_job;
}

std::expected<std::uint64_t, CoreError> fetch_blobs(const FetchEnv& env, const std::string& label,
                                                    const std::vector<FileEntry>& entries,
                                                    const std::vector<PackRef>& packs,
                                                    const std::vector<std::string>& mirrors,
                                                    Phase phase) {
  // Without frames no file can end up in the set of those to fetch whole, so the byte count is the
  // entire result.
  ASSIGN_OR_RETURN(auto done,
                   fetch_with_frames(env, label, entries, packs, mirrors, phase, {}, 0, 0));
  return done.bytes;
}

std::expected<FetchDone, CoreError> fetch_with_frames(
    const FetchEnv& env, const std::string& label, const std::vector<FileEntry>& entries,
    const std::vector<PackRef>& packs, const std::vector<std::string>& mirrors, Phase phase,
    std::vector<PackSegment> frames, std::uint64_t frame_bytes, std::uint64_t frame_space) {
  // Expects entries with distinct hashes, as the partial file is named after the hash and two jobs
  // would otherwise write the same one.
  const auto store = env.data_folder / "store";
  std::uint64_t total = frame_bytes;
  std::uint64_t at_start = 0;
  std::vector<std::uint64_t> partials(entries.size(), 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const FileEntry& e = entries[i];
    partials[i] = partial_length(env, e);
    total = saturating_add(total, e.transfer_size());
    // Bytes already on disk count as done from the outset: 40 of 100 bytes present add 100 to the
    // total and 40 to the start.
    at_start = saturating_add(at_start, std::min(e.transfer_size(), partials[i]));
  }
  if ((!entries.empty() || !frames.empty()) && env.settings.check_free_space) {
    const std::uint64_t needed = saturating_add(space_needed(env.settings, entries, partials),
                                                saturating_add(frame_bytes, frame_space));
    // If the free space cannot be read, the fetch goes ahead. A refusal returns before any phase
    // or progress is published.
    if (auto available = env.platform.free_space(store); available && *available < needed) {
      return std::unexpected(error::Blocked{blocker::DiskFull{needed, *available}});
    }
  }
  env.publish_phase(phase);
  TransferProgress progress(phase, label, total, entries.size(),
                            static_cast<std::int64_t>(std::min<std::uint64_t>(
                                at_start, std::numeric_limits<std::int64_t>::max())),
                            env.emit);
  progress.report(TransferProgress::When::kNow);

  TransferPlan plan = plan_transfer(entries, partials, packs);
  if (!frames.empty()) {
    std::uint64_t span = 0;
    for (const PackSegment& s : frames) span += s.length();
    env.log(LogLevel::kInfo, str_cat(label, ": ", frames.size(), " frame request(s), ",
                                     megabytes_one_decimal(span), " MB"));
  }
  // From here on frame requests and pack requests run alike; run_worker does not tell them apart.
  std::move(frames.begin(), frames.end(), std::back_inserter(plan.segments));
  if (!plan.segments.empty()) {
    std::uint64_t span = 0;
    for (const PackSegment& s : plan.segments) span += s.length();
    env.log(LogLevel::kInfo,
            str_cat(label, ": ", plan.segments.size(), " pack request(s), ",
                    megabytes_one_decimal(span), " MB; ", plan.loose.size(), " loose blob(s)"));
  }

  FetchState state;
  {
    MutexLock lock(state.queue_mu);
    // Filled in reverse because workers take from the back: the segments go first, longest before
    // shortest, then the loose blobs in plan order. Segment lengths of 3, 8 and 5 are queued as 3,
    // 5, 8 and taken as 8, 5, 3.
    for (auto it = plan.loose.rbegin(); it != plan.loose.rend(); ++it)
      state.queue.emplace_back(LooseJob{*it, {}});
    // Ascending length; equal lengths keep their plan order.
    std::vector<std::size_t> order(plan.segments.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const std::uint64_t la = plan.segments[a].length();
      const std::uint64_t lb = plan.segments[b].length();
      return la != lb ? la < lb : a < b;
    });
    for (const std::size_t i : order) state.queue.emplace_back(std::move(plan.segments[i]));
  }

  const JobContext ctx{env, progress};
  RangeRefusals refusals(mirrors.size());
  {
    // Leaving this scope joins all workers, so the code after it sees their final results, and the
    // state they refer to outlives them.
    std::vector<std::jthread> workers;
    // At least one worker runs, as a setting of 0 would leave the queue untouched and look like
    // success.
    const std::uint32_t count = std::max<std::uint32_t>(1, env.settings.download_workers);
    workers.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      workers.emplace_back([&] { run_worker(ctx, state, packs, mirrors, refusals); });
    }
  }
  progress.report(TransferProgress::When::kNow);

  std::optional<Blocker> failure;
  {
    MutexLock lock(state.failure_mu);
    failure = state.failure;
  }
  if (failure) {
    if (std::holds_alternative<blocker::DiskFull>(*failure)) {
      // The figure the player needs: what finishing still takes, counted like the check
      // before the start over every blob not yet in the store, the one that hit the full
      // disk included.
      std::vector<FileEntry> missing;
      std::vector<std::uint64_t> missing_partials;
      for (const FileEntry& e : entries) {
        if (blob_present(env.platform, env.data_folder, e)) continue;
        missing.push_back(e);
        missing_partials.push_back(partial_length(env, e));
      }
      auto available = env.platform.free_space(store);
      // An unreadable free space is reported as 0 here, since the disk was just found full.
      failure = blocker::DiskFull{space_needed(env.settings, missing, missing_partials),
                                  available ? *available : 0};
    }
    return std::unexpected(error::Blocked{std::move(*failure)});
  }
  const std::int64_t done = std::max<std::int64_t>(progress.done_bytes(), 0);
  // Only bytes gained in this run are returned: 100 done after a start at 40 gives 60. Discarded
  // partial files can push the result below the start, which is reported as 0.
  const std::int64_t gained = done - static_cast<std::int64_t>(at_start);
  FetchDone result;
  result.bytes = gained > 0 ? static_cast<std::uint64_t>(gained) : 0;
  MutexLock lock(state.whole_mu);
  result.whole = std::move(state.whole);
  return result;
}

SpacePlan plan_release_space(const FetchEnv& env, const Manifest& manifest,
                             const std::map<std::string, ChunkedCost>& chunked) {
  SpacePlan plan{.release = manifest.release};
  std::unordered_set<std::string> seen;
  std::vector<FileEntry> missing;
  std::vector<std::uint64_t> partials;
  std::uint64_t added = 0;       // what the missing blobs take once stored
  std::uint64_t assembling = 0;  // what the chunked files take besides, until assembled
  for (const FileEntry& e : manifest.files) {
    // Files with the same content share one blob, which is counted once.
    if (!seen.insert(e.h).second) continue;
    // Release and reused sizes are decoded sizes, whereas the download of a missing blob counts
    // transfer bytes, so the figures need not add up for compressed files.
    plan.release_bytes = saturating_add(plan.release_bytes, e.s);
    if (blob_present(env.platform, env.data_folder, e)) {
      plan.reused_bytes = saturating_add(plan.reused_bytes, e.s);
      continue;
    }
    if (const auto cost = chunked.find(e.h); cost != chunked.end()) {
      plan.download_bytes = saturating_add(plan.download_bytes, cost->second.download);
      plan.reused_bytes = saturating_add(plan.reused_bytes, cost->second.reused);
      added = saturating_add(added, e.s);
      // While it is put together, a chunked file needs its downloaded chunks, its scratch space
      // and its output at once. With 10, 5 and 100 bytes that is 115 for the check, but only 100
      // stay in `added`.
      assembling = saturating_add(
          assembling,
          saturating_add(cost->second.download, saturating_add(cost->second.scratch, e.s)));
      continue;
    }
    const std::uint64_t partial = partial_length(env, e);
    const std::uint64_t t = e.transfer_size();
    plan.download_bytes = saturating_add(plan.download_bytes, t - std::min(t, partial));
    added = saturating_add(added, e.s);
    missing.push_back(e);
    partials.push_back(partial);
  }
  // If the free space is unknown, the three figures set here keep their defaults.
  if (auto available = env.platform.free_space(env.data_folder / "store")) {
    plan.free_bytes = *available;
    // With nothing missing the plan fits even on a nearly full disk, as the margin is asked for
    // only when there is something to fetch.
    plan.fits =
        !env.settings.check_free_space || (missing.empty() && assembling == 0) ||
        *available >= saturating_add(space_needed(env.settings, missing, partials), assembling);
    // Subtracts only what stays stored, not margin or scratch. With the space check off, `added`
    // may exceed what is free, and the min then gives 0 instead of wrapping.
    plan.free_after_bytes = plan.fits ? *available - std::min(*available, added) : 0;
  }
  return plan;
}

std::expected<std::uint64_t, CoreError> fetch_release_blobs(
    const FetchEnv& env, const Manifest& manifest, const std::vector<std::string>& mirrors) {
  std::unordered_set<std::string> seen;
  std::vector<FileEntry> missing;
  for (const FileEntry& e : manifest.files) {
    // Two paths with the same content must yield one job, since both would write the same partial
    // file.
    if (!seen.insert(e.h).second) continue;
    if (!blob_present(env.platform, env.data_folder, e)) missing.push_back(e);
  }
  return fetch_blobs(env, manifest.release, missing, manifest.packs, mirrors, Phase::kDownloading);
}

}  // namespace orv
