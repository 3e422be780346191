// Pack transfer: the fetch operation that brings a list of missing blobs into
// the store. It checks the free space, plans range requests over packs (runs of at least
// 4 needed blobs, gaps of at most 256 KiB, spans of at most 8 MiB) and loose downloads,
// runs the jobs on 16 workers, splits pack streams into the blobs' partial files, hands
// what a pack did not deliver to loose jobs, and stops at the first failure.
//
// Thread contract: one fetch runs on the calling thread, which blocks until its workers
// have ended; the FetchEnv is shared with them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "net/fetcher.hpp"

namespace orv {

inline constexpr std::size_t kPackMinBlobs = 4;
inline constexpr std::uint64_t kPackMaxGap = 262144;
inline constexpr std::uint64_t kPackMaxSpan = 8388608;

struct PackSegment {
  std::vector<FileEntry> entries;  // ascending `o`
  std::size_t pack = 0;            // index into the manifest's packs
  std::uint64_t start = 0;         // first entry's `o` + its partial file's length
  std::uint64_t end = 0;           // last entry's `o` + transfer size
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

// A blob to fetch on its own, and how its job begins.
struct LooseJob {
  FileEntry entry;
  LooseStart start;
};

// One pack job: what it could not deliver comes back as blobs to fetch loose, or the
// job fails with a store error.
std::expected<std::vector<LooseJob>, Blocker> run_pack_job(const JobContext& ctx,
                                                           const PackSegment& segment,
                                                           const std::vector<PackRef>& packs,
                                                           const std::vector<std::string>& mirrors);

// The fetch operation: the bytes downloaded by this run, or a Blocked error (offline,
// download_failed, local_error or disk_full).
std::expected<std::uint64_t, CoreError> fetch_blobs(const FetchEnv& env, const std::string& label,
                                                    const std::vector<FileEntry>& entries,
                                                    const std::vector<PackRef>& packs,
                                                    const std::vector<std::string>& mirrors,
                                                    Phase phase);

// What fetching `manifest`'s missing blobs takes, from the store and the partial files as
// they are now and the volume's free space; `fits` is false exactly when the fetch's own
// free-space check would stop it before it starts.
SpacePlan plan_release_space(const FetchEnv& env, const Manifest& manifest);

// The blobs a manifest needs that the store lacks (each hash once), fetched with the
// release name as label and the phase "downloading".
std::expected<std::uint64_t, CoreError> fetch_release_blobs(
    const FetchEnv& env, const Manifest& manifest, const std::vector<std::string>& mirrors);

}  // namespace orv
