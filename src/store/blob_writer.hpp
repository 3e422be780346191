// The sink for one blob's transfer form while it arrives: every byte is appended to the
// blob's partial file "store/tmp/{}.part" (which stays, so that a killed download resumes
// from what is on disk) and checked on the way: a "zstd" frame is decoded into "{}.dec"
// through large writes and its decoded bytes hashed, a plain blob is hashed as it is. The
// commit then only compares and renames; the partial file is read back only when a download
// resumes from it (once), or when the process's decoders were all busy while it arrived.
//
// Thread contract: one thread at a time uses a BlobWriter and the Subtree it was opened on;
// writers of different blobs run at once on different threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "store/blob_store.hpp"
#include "verify/manifest.hpp"

namespace orv {

// Where a verified blob goes: into the store under its hash, or, for a chunk of a large file
// fetched by itself, to "store/tmp/{hash}.chunk" until the file is assembled (its frame then
// arrives in "{hash}.frame" and decodes through "{hash}.chunk.dec").
enum class BlobPlace { kStore, kChunk };

class BlobWriter {
 public:
  // Opens (creating, keeping what it holds) the partial file of `entry` in `data`, a Subtree
  // on the data folder that outlives the writer. The next byte appended goes after the last
  // one the file holds.
  static OsResult<std::unique_ptr<BlobWriter>> open(Subtree& data, const FileEntry& entry,
                                                    BlobPlace place = BlobPlace::kStore);

  // Leaves the partial file as it is and removes a decode file that no commit will use.
  ~BlobWriter();
  BlobWriter(const BlobWriter&) = delete;
  BlobWriter& operator=(const BlobWriter&) = delete;

  // Bytes in the partial file.
  std::uint64_t length() const { return length_; }

  // Cuts the partial file to `length` bytes (0 empties it); what was checked beyond is
  // forgotten.
  OsResult<void> cut(std::uint64_t length);

  // Appends the transfer form's next bytes. A failure is the partial file's; what the check
  // finds wrong (or a failure of the decode file) waits for the commit, which answers as a
  // commit of the whole file would.
  OsResult<void> append(std::string_view bytes);

  // Closes the partial file (a late write error surfaces here); the writer can still commit.
  OsResult<void> close_part();

  // Verifies the partial file, which holds the whole transfer form, and moves the blob into
  // the store, with the same results and clean-up as commit_blob. Call once.
  CommitResult commit();

  struct Checker;

 private:
  BlobWriter(Subtree& data, const FileEntry& entry, BlobPlace place, std::unique_ptr<File> part,
             std::uint64_t length);

  // Brings the check up to the end of the partial file, reading back what it has not seen.
  // `wait`: take a decoder even if that means waiting for one.
  enum class Wait { kNo, kYes };
  void catch_up(Wait wait, std::uint64_t until);

  Subtree& data_;
  const FileEntry entry_;
  const BlobPlace place_;
  const std::string part_;
  const std::string dec_;
  std::unique_ptr<File> part_file_;
  std::uint64_t length_;
  std::unique_ptr<Checker> checker_;
  std::optional<CommitResult> finished_;  // the check's verdict, once it has seen everything
};

}  // namespace orv
