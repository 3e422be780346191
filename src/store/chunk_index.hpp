// Where this machine already has the chunks of a large file: for each chunk id (its SHA-256),
// a blob of the store that holds its bytes and where. Filled from the lists kept beside the
// blobs, or by cutting a blob again where it has no usable list.
//
// Thread contract: one thread uses an index (the update's); it does no locking of its own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/platform.hpp"
#include "store/chunker.hpp"
#include "verify/manifest.hpp"

namespace orv {

using ChunkId = std::array<std::uint8_t, 32>;

struct ChunkPlace {
  std::string blob;  // the hash of a blob in the store ("store/hh/{blob}")
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  bool operator==(const ChunkPlace&) const = default;
};

class ChunkIndex {
 public:
  // Adds the chunks of the blob `entry.h` from the list stored beside it. The list is used
  // only when the entry pins one (`entry.c`), the stored file is that list (its SHA-256, read
  // no further than the pinned size), it describes this entry, it was cut with `params` (a
  // list cut otherwise finds none of the chunks a list of `params` names) and the blob is a
  // regular file of `entry.s` bytes, none of it reached through a link. False, and nothing
  // added, otherwise. A blob already indexed is not added twice.
  bool add_listed(Subtree& data, const FileEntry& entry, const ChunkParams& params);

  // Adds the chunks of the blob `entry.h` by reading it once and cutting it with `params`, for
  // a blob without a usable list. False, and nothing added, when the blob is not a regular
  // file of `entry.s` bytes (a link is not followed), a read fails or `params` cannot cut.
  // Its content is not hashed as a whole: a damaged blob shows when a file assembled from it
  // is checked.
  bool add_rechunked(Subtree& data, const FileEntry& entry, const ChunkParams& params);

  // Where the chunk `id` is, or nothing. Of several blobs holding it, the first one added.
  // The place stays valid until the index next changes.
  const ChunkPlace* find(const ChunkId& id) const;

  // Forgets every chunk of `blob` (found damaged); a chunk another blob also holds is then
  // found there.
  void drop(std::string_view blob);

  bool contains_blob(std::string_view blob) const { return blobs_.contains(std::string(blob)); }

 private:
  struct IdHash {
    // The id is a SHA-256: any eight of its bytes are as good as a hash of it.
    std::size_t operator()(const ChunkId& id) const;
  };
  struct Cut {
    ChunkId id{};
    std::uint32_t length = 0;
  };

  void add(const std::string& blob, const std::vector<Cut>& cuts);

  // Every place of each id, first added first.
  std::unordered_map<ChunkId, std::vector<ChunkPlace>, IdHash> places_;
  std::unordered_set<std::string> blobs_;
};

}  // namespace orv
