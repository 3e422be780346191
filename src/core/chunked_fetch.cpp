#include "core/chunked_fetch.hpp"

#include <algorithm>
#include <set>

#include "base/result.hpp"
#include "base/saturating.hpp"
#include "base/str_cat.hpp"
#include "core/repair.hpp"
#include "net/fetcher.hpp"
#include "store/blob_store.hpp"
#include "store/blob_writer.hpp"
#include "store/chunk_assembly.hpp"
#include "verify/keys.hpp"

namespace orv {

namespace {

std::string list_url(std::string_view base, std::string_view hash) {
  return str_cat(base, "chunks/", hash.substr(0, 2), "/", hash);
}

// The list from the first mirror that has one that checks out; the reasons otherwise.
std::expected<ChunkList, std::string> fetch_list(OpenFolder& folder, const FileEntry& entry,
                                                 const ChunkListRef& pin,
                                                 const std::vector<std::string>& mirrors) {
  std::string why = "no mirror";
  for (const std::string& base : mirrors) {
    const std::string url = list_url(base, pin.h);
    auto bytes = fetch_small(folder.http(), url, pin.s, folder.config().manifest_timeout);
    if (!bytes) {
      why = str_cat(url, ": ", to_text(bytes.error()));
      continue;
    }
    auto list = parse_chunk_list(*bytes, pin.h, entry);
    if (!list) {
      why = str_cat(url, ": ", list.error());
      continue;
    }
    return std::move(*list);
  }
  return std::unexpected(why);
}

// A chunk fetched by an earlier run, committed and verified: it is not fetched again.
bool chunk_committed(Subtree& data, std::string_view id, std::uint32_t length) {
  auto info = data.stat(chunk_in_data(id));
  return info && info->type == EntryType::kFile && info->size == length;
}

std::uint64_t frame_partial(Subtree& data, std::string_view id) {
  auto info = data.stat(frame_in_data(id));
  return info && info->type == EntryType::kFile ? info->size : 0;
}

bool commit_frame(Subtree& data, const FileEntry& frame) {
  auto writer = BlobWriter::open(data, frame, BlobPlace::kChunk);
  return writer && std::holds_alternative<commit::Ok>((*writer)->commit());
}

std::vector<std::uint64_t> frame_partials(Subtree& data, const std::vector<FileEntry>& frames) {
  std::vector<std::uint64_t> out;
  out.reserve(frames.size());
  for (const FileEntry& frame : frames) out.push_back(frame_partial(data, frame.h));
  return out;
}

// The frame bytes still to come, and what the fetched chunks and the output take on disk.
struct FrameWork {
  std::vector<PackSegment> segments;
  std::uint64_t bytes = 0;
  std::uint64_t space = 0;
};

void add_frames(Subtree& data, const FileEntry& file, const std::vector<FileEntry>& frames,
                FrameWork& work) {
  const auto partials = frame_partials(data, frames);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::uint64_t t = frames[i].transfer_size();
    work.bytes = saturating_add(work.bytes, t - std::min(t, partials[i]));
    work.space = saturating_add(work.space, frames[i].s);
  }
  work.space = saturating_add(work.space, file.s);
  for (PackSegment& s : plan_frames(file, frames, partials)) work.segments.push_back(std::move(s));
}

}  // namespace

ChunkedFetch ChunkedFetch::prepare(OpenFolder& folder, const Manifest& manifest,
                                   const std::vector<std::string>& mirrors) {
  ChunkedFetch out;
  if (!folder.config().chunked_updates) return out;
  Platform& platform = folder.platform();
  std::set<std::string> seen;
  std::vector<File> candidates;
  for (const FileEntry& e : manifest.files) {
    if (!e.c || e.k || !seen.insert(e.h).second) continue;
    if (blob_present(platform, folder.game_folder(), e)) continue;
    auto list = fetch_list(folder, e, *e.c, mirrors);
    if (!list) {
      folder.log(LogLevel::kWarn,
                 str_cat("chunk list of ", e.p, ": ", list.error(), "; fetching the file whole"));
      continue;
    }
    File file;
    file.entry = e;
    file.list = std::move(*list);
    file.list_bytes = e.c->s;
    out.lists_[e.h] = file;
    candidates.push_back(std::move(file));
  }
  if (candidates.empty()) return out;
  auto opened = platform.open_subtree(folder.game_folder());
  if (!opened) {
    folder.log(LogLevel::kWarn,
               str_cat("chunked files: ", opened.error().text, "; fetching them whole"));
    return out;
  }
  Subtree& data = **opened;

  // The local sources: the files of every release this machine keeps, through their
  // manifests as checked against the hashes the signed pointers gave.
  const State state = folder.state();
  std::vector<FileEntry> local;
  std::set<std::string> releases;
  for (const auto& release : {state.current, state.previous, state.staged}) {
    if (!release || *release == manifest.release || !releases.insert(*release).second) continue;
    auto local_manifest = read_local_manifest(folder, *release);
    if (!local_manifest) continue;
    for (FileEntry& e : local_manifest->files) local.push_back(std::move(e));
  }
  const ChunkParams& params = candidates.front().list.params;
  std::set<std::string> indexed;
  for (const FileEntry& l : local) {
    if (l.c && !indexed.contains(l.h) && out.index_.add_listed(data, l, params)) {
      indexed.insert(l.h);
    }
  }
  // A file of the same path without a usable list (installed by a launcher that kept none,
  // or cut with other parameters) is cut again here: it is where most of the chunks are.
  for (const File& file : candidates) {
    for (const FileEntry& l : local) {
      if (l.p != file.entry.p || l.h == file.entry.h || indexed.contains(l.h)) continue;
      if (out.index_.add_rechunked(data, l, file.list.params)) {
        folder.log(LogLevel::kInfo, str_cat("chunked ", l.p, " of an earlier release again"));
      }
      indexed.insert(l.h);
    }
  }

  std::set<std::string> claimed;
  for (File& file : candidates) {
    std::set<std::string> mine = claimed;
    ChunkedCost cost;
    auto frames = out.missing_frames(data, file, mine, cost);
    // What the requests read, the short gaps between wanted frames included, is what the
    // plan says will be downloaded.
    std::uint64_t requested = 0;
    for (const PackSegment& s : plan_frames(file.entry, frames, frame_partials(data, frames))) {
      requested = saturating_add(requested, s.length());
    }
    // Past half of the file, ranges save little and cost requests: the file comes whole.
    if (requested > file.entry.transfer_size() / 2) {
      folder.log(LogLevel::kInfo,
                 str_cat(file.entry.p, ": ", requested, " of ", file.entry.transfer_size(),
                         " bytes would come by chunks; fetching it whole"));
      continue;
    }
    claimed = std::move(mine);
    cost.download = saturating_add(requested, file.list_bytes);
    file.frames = std::move(frames);
    file.cost = cost;
    out.files_.push_back(std::move(file));
  }
  return out;
}

std::vector<FileEntry> ChunkedFetch::missing_frames(Subtree& data, const File& file,
                                                    std::set<std::string>& claimed,
                                                    ChunkedCost& cost) const {
  std::vector<FileEntry> frames;
  const bool zstd = file.list.form == ChunkForm::kZstdFrames;
  std::uint64_t offset = 0;
  for (const ChunkRecord& chunk : file.list.chunks) {
    const std::uint64_t at = offset;
    offset += chunk.frame_length;
    if (index_.find(chunk.sha256)) {
      cost.reused = saturating_add(cost.reused, chunk.length);
      continue;
    }
    std::string id = to_hex(chunk.sha256);
    if (chunk_committed(data, id, chunk.length) || !claimed.insert(id).second) continue;
    FileEntry frame;
    frame.p = file.entry.p;
    frame.h = std::move(id);
    frame.s = chunk.length;
    frame.z = zstd ? "zstd" : "raw";
    if (zstd) frame.zs = chunk.frame_length;
    frame.o = at;
    // A frame that came whole before the last run ended is committed now; one that fails
    // its check is gone and fetched again.
    if (frame_partial(data, frame.h) >= frame.transfer_size() && commit_frame(data, frame)) {
      continue;
    }
    cost.scratch = saturating_add(cost.scratch, chunk.length);
    frames.push_back(std::move(frame));
  }
  return frames;
}

SpacePlan ChunkedFetch::space_plan(const FetchEnv& env, const Manifest& manifest) const {
  std::map<std::string, ChunkedCost> costs;
  for (const File& f : files_) costs[f.entry.h] = f.cost;
  SpacePlan plan = plan_release_space(env, manifest, costs);
  // The lists of the files fetched whole came in this update too.
  for (const auto& [hash, listed] : lists_) {
    if (!costs.contains(hash)) {
      plan.download_bytes = saturating_add(plan.download_bytes, listed.list_bytes);
    }
  }
  return plan;
}

std::expected<std::uint64_t, CoreError> ChunkedFetch::fetch(
    OpenFolder& folder, const Manifest& manifest, const std::vector<std::string>& mirrors) {
  const FetchEnv env = folder.fetch_env();
  std::set<std::string> chunked;
  for (const File& f : files_) chunked.insert(f.entry.h);
  std::set<std::string> seen;
  std::vector<FileEntry> blobs;
  for (const FileEntry& e : manifest.files) {
    if (!seen.insert(e.h).second || chunked.contains(e.h)) continue;
    if (!blob_present(folder.platform(), folder.game_folder(), e)) blobs.push_back(e);
  }
  auto opened = folder.platform().open_subtree(folder.game_folder());
  if (!opened) return std::unexpected(error::Blocked{store_blocker(opened.error())});
  Subtree& data = **opened;

  FrameWork work;
  for (const File& f : files_) add_frames(data, f.entry, f.frames, work);
  ASSIGN_OR_RETURN(auto done, fetch_with_frames(env, manifest.release, blobs, manifest.packs,
                                                mirrors, Phase::kDownloading,
                                                std::move(work.segments), work.bytes, work.space));
  std::uint64_t bytes = done.bytes;
  std::set<std::string> whole = std::move(done.whole);

  std::uint64_t assembling = 0;
  for (const File& f : files_) {
    if (!whole.contains(f.entry.h)) assembling = saturating_add(assembling, f.entry.s);
  }
  TransferProgress progress(Phase::kInstalling, manifest.release, assembling, files_.size(), 0,
                            env.emit);
  if (assembling > 0) {
    env.publish_phase(Phase::kInstalling);
    progress.report(TransferProgress::When::kNow);
  }
  for (File& f : files_) {
    if (whole.contains(f.entry.h)) continue;
    ASSIGN_OR_RETURN(auto assembled, assemble(folder, data, f, manifest, mirrors, progress, bytes));
    if (!assembled) whole.insert(f.entry.h);
  }

  if (!whole.empty()) {
    std::vector<FileEntry> again;
    for (const File& f : files_) {
      if (whole.contains(f.entry.h)) again.push_back(f.entry);
    }
    ASSIGN_OR_RETURN(auto fetched, fetch_blobs(env, manifest.release, again, manifest.packs,
                                               mirrors, Phase::kDownloading));
    bytes = saturating_add(bytes, fetched);
  }
  // What a chunked file fetched whole leaves behind: its list, so that the next update finds
  // its chunks without cutting it again, and no chunk files.
  for (const auto& [hash, listed] : lists_) {
    if (!blob_present(folder.platform(), folder.game_folder(), listed.entry)) continue;
    if (data.stat(chunk_list_in_data(hash))) continue;
    if (auto kept = store_chunk_list(data, listed.entry, listed.list); !kept) {
      folder.log(LogLevel::kWarn,
                 str_cat("chunk list of ", listed.entry.p, " not kept: ", kept.error().text));
    }
  }
  return bytes;
}

std::expected<bool, CoreError> ChunkedFetch::assemble(OpenFolder& folder, Subtree& data, File& file,
                                                      const Manifest& manifest,
                                                      const std::vector<std::string>& mirrors,
                                                      TransferProgress& progress,
                                                      std::uint64_t& bytes) {
  const auto shown = [&](std::uint64_t n) {
    progress.add_bytes(static_cast<std::int64_t>(n));
    progress.report(TransferProgress::When::kIfDue);
  };
  for (int round = 0; round < 2; ++round) {
    const std::int64_t before = progress.done_bytes();
    auto assembled = assemble_file(data, file.entry, file.list, index_, shown);
    if (!assembled && assembled.error().is(OsErrorKind::kNotFound)) {
      // A chunk that a file fetched whole was to bring for this one too.
      folder.log(LogLevel::kWarn, str_cat(file.entry.p, ": a chunk is missing (",
                                          assembled.error().text, "), fetching the file whole"));
      return false;
    }
    if (!assembled) return std::unexpected(error::Blocked{store_blocker(assembled.error())});
    if (assembled->ok()) {
      progress.add_file();
      // The new blob is a source of chunks for the files assembled after it, which may
      // share chunks whose files it has just removed.
      std::ignore = index_.add_listed(data, file.entry, file.list.params);
      folder.log(LogLevel::kInfo,
                 str_cat("assembled ", file.entry.p, " from ", file.list.chunks.size(), " chunks"));
      return true;
    }
    progress.add_bytes(before - progress.done_bytes());
    if (round == 1 || assembled->unexplained) {
      folder.log(LogLevel::kWarn,
                 str_cat(file.entry.p, ": assembled wrong again, fetching the file whole"));
      return false;
    }
    // A local source gave wrong bytes though its size was right: it is damaged. It is no
    // longer used, and goes from the store unless the current release lists it, where the
    // next check of the game's files finds it.
    const State state = folder.state();
    std::set<std::string> current;
    if (state.current) {
      if (auto m = read_local_manifest(folder, *state.current)) {
        for (const FileEntry& e : m->files) current.insert(e.h);
      }
    }
    for (const auto& [blob, chunks] : assembled->damaged) {
      folder.log(LogLevel::kWarn,
                 str_cat("damaged chunk source ", blob.substr(0, 12), ": ", chunks.size(),
                         " chunk(s) read wrong for ", file.entry.p));
      index_.drop(blob);
      if (!current.contains(blob)) {
        std::ignore = data.remove_file(blob_in_data(blob));
        std::ignore = data.remove_file(chunk_list_in_data(blob));
      }
    }
    std::set<std::string> claimed;
    ChunkedCost cost;
    file.frames = missing_frames(data, file, claimed, cost);
    FrameWork work;
    add_frames(data, file.entry, file.frames, work);
    const FetchEnv env = folder.fetch_env();
    ASSIGN_OR_RETURN(
        auto done,
        fetch_with_frames(env, manifest.release, {}, manifest.packs, mirrors, Phase::kDownloading,
                          std::move(work.segments), work.bytes, work.space));
    bytes = saturating_add(bytes, done.bytes);
    if (!done.whole.empty()) return false;
    env.publish_phase(Phase::kInstalling);
  }
  return false;
}

}  // namespace orv
