// The release builder of orvandale-publish: reads a folder of game files and writes the
// mirror tree the launcher downloads from:
//   blobs/hh/hash     every distinct file once, as a Zstandard frame when that is smaller,
//                     raw otherwise; a large file as one frame per chunk, back to back;
//   chunks/hh/hash    a large file's chunk list (its `c` in the manifest);
//   packs/hh/hash     small files back to back (their `k`/`o` in the manifest);
//   releases/R.json   the manifest.
// The same input gives byte-identical output: files are taken in ascending byte order of
// their paths and every choice depends only on their content, never on the thread count.
//
// Thread contract: free function; one build per output folder at a time. A large file is
// compressed on threads of the build's own, inside the call.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/chunker.hpp"

namespace orv::publish {

struct BuildOptions {
  std::filesystem::path from;  // the game files
  std::string release;
  std::string exe;  // path of the executable inside the release, "/" separated
  std::vector<std::string> args;
  std::filesystem::path out;  // the mirror tree
  // Packs are written only when at least this many small files exist.
  std::size_t pack_min_files = 4;
  // Files whose transfer form is at most this large travel in packs too.
  std::uint64_t pack_file_limit = 1u << 20;
  // A pack is closed before it grows beyond this size.
  std::uint64_t pack_size_limit = 64u << 20;
  // The longest range the launcher asks of a pack in one request. It never cuts a file
  // between two requests, so a pack filled blindly up to its size limit needs one request
  // more than the limit divides into (each request ends a little short, at the last whole
  // file). Files are laid out so that the requests of a whole pack end at file boundaries:
  // the pack is closed when the next file would need one request more than the limit holds.
  std::uint64_t pack_request_span = 8u << 20;
  int zstd_level = 3;
  // Files of at least this size are chunked: read as a stream, cut by the chunker with
  // `chunk_params`, and stored as one frame per chunk with a chunk list, so that the
  // launcher can update them by their changed chunks. They never travel in packs.
  std::uint64_t chunk_threshold = 8u << 20;
  ChunkParams chunk_params{};
  // Threads compressing a chunked file; 0 is one per core. The output is the same with any.
  unsigned compress_threads = 0;
  // The manifest's path rule (`is_safe_path`).
  std::function<bool(std::string_view)> is_safe_path;
};

struct BuildResult {
  std::string release;
  std::string manifest_sha256;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;  // summed size of the release's files
  // {"release":R,"manifest_sha256":H,"files":N,"bytes":B}
  std::string json_line() const;
};

// Builds the mirror tree. Errors name the problem: every refused path ("path refused:
// {}", joined with "; "), a missing executable, chunk parameters that cannot cut, a file
// that cannot be read or written or that changed while it was read.
std::expected<BuildResult, std::string> build_release(const BuildOptions& options);

}  // namespace orv::publish
