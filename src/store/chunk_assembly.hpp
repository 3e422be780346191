// The assembly of a large file from its chunks: each chunk copied, in the list's order, from
// the blob the index places it in or from its fetched file ("store/tmp/{chunk}.chunk"), into
// "store/tmp/{hash}.asm", hashed on a second thread as it is written, and renamed into the
// store only when the whole file is the entry's. A file that comes out wrong is diagnosed
// chunk by chunk, so that the caller knows which local sources to stop trusting.
//
// Thread contract: assemble_file runs on the caller's thread and starts one hashing thread of
// its own for the call's duration, which touches nothing but the buffers handed to it; the
// subtree and the index are used on the caller's thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "store/chunk_index.hpp"
#include "store/chunk_list.hpp"
#include "verify/manifest.hpp"

namespace orv {

// How an assembly that did not fail on the disk ended: the file is in the store, or what
// went wrong is named.
struct AssemblyEnd {
  // The local blobs that gave a chunk other than the list's (wrong bytes, or no longer a
  // regular file holding it), each with the chunks it gave wrong (their indexes in the list).
  // Dropped from the index, their chunks are to be fetched.
  std::map<std::string, std::vector<std::size_t>> damaged;
  // Fetched chunks (indexes in the list) found wrong on the disk. Their files are removed,
  // so that they are fetched again.
  std::vector<std::size_t> damaged_fetched;
  // The file came out wrong although every chunk is the list's: the list does not make its
  // file, and only fetching the file whole helps.
  bool unexplained = false;

  // The file is in the store under its hash.
  bool ok() const { return damaged.empty() && damaged_fetched.empty() && !unexplained; }
};

// Told the bytes written since its last call, as they are written.
using AssemblyProgress = std::function<void(std::uint64_t bytes)>;

// Assembles the file of `entry` from the chunks of `list` (the entry's checked list). The
// ".asm" file is emptied first (a link there is replaced, never followed) and written from
// start to end; each source is opened through `data`, so no link is followed there either.
//
// When the file's size and SHA-256 are the entry's, it is flushed to the disk, the list goes
// beside it (written to "store/tmp/{hash}.chunks", flushed and renamed to
// "store/hh/{hash}.chunks"; only when it is the list the entry pins, which is all that
// ChunkIndex::add_listed trusts), the ".asm" file becomes the blob, and the fetched chunk
// files it used are removed. A caller assembling several files that share a fetched chunk
// adds each new blob to the index before assembling the next, which then finds the chunk
// there. A blob already in the store as the entry's file ends the call at once with the
// same steps after it (a run killed after its rename).
//
// Otherwise the ".asm" file is removed and nothing in "store/hh" changes; the end names what
// went wrong. An OsError is a failure of the disk, or a chunk that is neither in the index
// nor fetched (kNotFound, before anything is written), or a list that is not the entry's.
// Keeps `list` beside the blob of `entry` ("store/hh/{hash}.chunks"), written whole or not at
// all through `data` (a file of its own in "store/tmp", flushed, then renamed), and only when
// it is the list the entry pins: no other would ever be trusted.
[[nodiscard]] OsResult<void> store_chunk_list(Subtree& data, const FileEntry& entry,
                                              const ChunkList& list);

[[nodiscard]] std::expected<AssemblyEnd, OsError> assemble_file(
    Subtree& data, const FileEntry& entry, const ChunkList& list, const ChunkIndex& index,
    const AssemblyProgress& progress = {});

}  // namespace orv
