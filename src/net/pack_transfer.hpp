// Pack transfer: the fetch operation that brings a list of missing blobs into
// the store. It checks the free space, plans range requests over packs (runs of at least
// 4 needed blobs, gaps of at most 256 KiB, spans of at most 8 MiB) and loose downloads,
// runs the jobs on 16 workers, splits pack streams into the blobs' partial files, hands
// what a pack did not deliver to loose jobs, and stops at the first failure.
//
// Thread contract: one fetch runs on the calling thread, which blocks until its workers
// have ended; the FetchEnv is shared with them.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "net/fetcher.hpp"

namespace orv {

inline constexpr std::size_t kPackMinBlobs = 4;
inline constexpr std::uint64_t kPackMaxGap = 262144;
inline constexpr std::uint64_t kPackMaxSpan = 8388608;

// What a range request reads: a pack, whose members are blobs for the store, or the
// transfer form of a chunked file, which is a pack of its chunks' frames (the members are
// the chunks the launcher lacks, each `h` a chunk's SHA-256, `s` its length, `zs` its
// frame's, `o` where the frame begins; they go to "store/tmp/{h}.chunk").
enum class RangeOf { kPack, kFrames };

struct PackSegment {
  std::vector<FileEntry> entries;  // ascending `o`
  std::size_t pack = 0;            // index into the manifest's packs
  std::uint64_t start = 0;         // first entry's `o` + its partial file's length
  std::uint64_t end = 0;           // last entry's `o` + transfer size
  RangeOf of = RangeOf::kPack;
  FileEntry file;  // kFrames: the chunked file whose object is read
  std::uint64_t length() const { return end - start; }
};

struct TransferPlan {
  std::vector<PackSegment> segments;
  std::vector<FileEntry> loose;
};

// The plan for `entries`, given the partial file length of each (by position).
TransferPlan plan_transfer(const std::vector<FileEntry>& entries,
                           const std::vector<std::uint64_t>& partial_lengths,
                           const std::vector<PackRef>& packs);

// The requests for the wanted frames of chunked `file` (ascending `o`), merged as a pack's
// members are, whatever their number: a frame whose partial file has bytes opens a request
// that begins after them.
std::vector<PackSegment> plan_frames(const FileEntry& file, const std::vector<FileEntry>& frames,
                                     const std::vector<std::uint64_t>& partial_lengths);

// A blob to fetch on its own, and how its job begins.
struct LooseJob {
  FileEntry entry;
  LooseStart start;
};

// Mirrors that answered a range of a chunked file's object with the whole object: they are
// not asked for frames again in this fetch (reading past gigabytes to reach a frame costs
// more than fetching the file whole).
class RangeRefusals {
 public:
  explicit RangeRefusals(std::size_t mirrors) : refused_(mirrors) {}
  void refuse(std::size_t mirror) { refused_[mirror].store(true); }
  bool refused(std::size_t mirror) const { return refused_[mirror].load(); }

 private:
  std::vector<std::atomic<bool>> refused_;
};

// How a range job ended: blobs of a pack it could not deliver, to fetch loose, or, for a
// chunked file's frames, that the file is to be fetched whole.
struct RangeJobEnd {
  std::vector<LooseJob> loose;
  bool whole = false;
};

// One range job over a pack or a chunked file's object; a store error ends it.
std::expected<RangeJobEnd, Blocker> run_pack_job(const JobContext& ctx, const PackSegment& segment,
                                                 const std::vector<PackRef>& packs,
                                                 const std::vector<std::string>& mirrors,
                                                 RangeRefusals& refusals);

// The fetch operation: the bytes downloaded by this run, or a Blocked error (offline,
// download_failed, local_error or disk_full).
std::expected<std::uint64_t, CoreError> fetch_blobs(const FetchEnv& env, const std::string& label,
                                                    const std::vector<FileEntry>& entries,
                                                    const std::vector<PackRef>& packs,
                                                    const std::vector<std::string>& mirrors,
                                                    Phase phase);

// What a fetch with frames brought: the bytes, and the chunked files (by hash) whose frames
// could not all be had, to be fetched whole.
struct FetchDone {
  std::uint64_t bytes = 0;
  std::set<std::string> whole;
};

// The same fetch, with the frame requests of chunked files (`frame_bytes` of them still to
// come, and `frame_space` what their committed chunks take on the volume) beside the blobs.
std::expected<FetchDone, CoreError> fetch_with_frames(
    const FetchEnv& env, const std::string& label, const std::vector<FileEntry>& entries,
    const std::vector<PackRef>& packs, const std::vector<std::string>& mirrors, Phase phase,
    std::vector<PackSegment> frames, std::uint64_t frame_bytes, std::uint64_t frame_space);

// What a chunked file assembled from chunks costs instead of its whole transfer: the frame
// bytes still to fetch (with its list), the bytes of the chunks found locally, and the room
// its fetched chunks take until the file is assembled.
struct ChunkedCost {
  std::uint64_t download = 0;
  std::uint64_t reused = 0;
  std::uint64_t scratch = 0;
};

// What fetching `manifest`'s missing blobs takes, from the store and the partial files as
// they are now and the volume's free space; `fits` is false exactly when the fetch's own
// free-space check would stop it before it starts. A missing blob in `chunked` (by hash)
// costs what that says.
SpacePlan plan_release_space(const FetchEnv& env, const Manifest& manifest,
                             const std::map<std::string, ChunkedCost>& chunked = {});

// The blobs a manifest needs that the store lacks (each hash once), fetched with the
// release name as label and the phase "downloading".
std::expected<std::uint64_t, CoreError> fetch_release_blobs(
    const FetchEnv& env, const Manifest& manifest, const std::vector<std::string>& mirrors);

}  // namespace orv
