// The fetch of a release's missing blobs in which large files come by their chunks: for each
// file with a chunk list, the list from the mirrors, the chunks this machine already has in
// the blobs of its current, previous and staged releases, the frames of the others fetched
// by ranges beside the release's other blobs, and the file assembled and verified. Anything
// that goes wrong on that path (a list that does not check out, a mirror that ignores
// ranges, a source that turns out damaged twice) sends the file down the whole-file path.
//
// Thread contract: on the update's thread, with the work lock held.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/open_folder.hpp"
#include "net/pack_transfer.hpp"
#include "store/chunk_index.hpp"
#include "store/chunk_list.hpp"
#include "verify/manifest.hpp"

namespace orv {

class ChunkedFetch {
 public:
  // Fetches the lists of `manifest`'s missing chunked files and works out which of their
  // chunks must be fetched. Never fails: a file it cannot plan is fetched whole.
  static ChunkedFetch prepare(OpenFolder& folder, const Manifest& manifest,
                              const std::vector<std::string>& mirrors);

  // What fetching `manifest`'s missing blobs takes, the chunked files counted by the frames
  // they fetch and every list fetched counted as downloaded.
  SpacePlan space_plan(const FetchEnv& env, const Manifest& manifest) const;

  // Brings every missing blob of `manifest` into the store: the bytes downloaded, or a
  // Blocked error as the whole-file fetch gives it.
  std::expected<std::uint64_t, CoreError> fetch(OpenFolder& folder, const Manifest& manifest,
                                                const std::vector<std::string>& mirrors);

 private:
  struct File {
    FileEntry entry;
    ChunkList list;
    std::vector<FileEntry> frames;  // the chunks to fetch, as members of the file's object
    ChunkedCost cost;
    std::uint64_t list_bytes = 0;
  };

  // The chunks of `file` that are neither local nor fetched already, as frames of its object
  // (each chunk once, also across files: `claimed`), with what they cost.
  std::vector<FileEntry> missing_frames(Subtree& data, const File& file,
                                        std::set<std::string>& claimed, ChunkedCost& cost) const;
  // Assembles `file`; a damaged source is dropped and its chunks fetched once. False when the
  // file is to be fetched whole.
  std::expected<bool, CoreError> assemble(OpenFolder& folder, Subtree& data, File& file,
                                          const Manifest& manifest,
                                          const std::vector<std::string>& mirrors,
                                          TransferProgress& progress, std::uint64_t& bytes);

  std::vector<File> files_;
  ChunkIndex index_;
  // The checked lists of every chunked file fetched, also those fetched whole, kept beside
  // their blobs so that the next update needs no re-chunking.
  std::map<std::string, File> lists_;  // by hash
};

}  // namespace orv
