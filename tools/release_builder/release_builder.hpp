// The release builder of orvandale-publish: reads a folder of game files and writes the
// mirror tree the launcher downloads from:
//   blobs/hh/hash     every distinct file once, as a Zstandard frame when that is smaller,
//                     raw otherwise;
//   packs/hh/hash     small files back to back (their `k`/`o` in the manifest);
//   releases/R.json   the manifest.
// The same input gives byte-identical output: files are taken in ascending byte order of
// their paths and every choice depends only on their content.
//
// Thread contract: free function; one build per output folder at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
// {}", joined with "; "), a missing executable, a file that cannot be read or written.
std::expected<BuildResult, std::string> build_release(const BuildOptions& options);

}  // namespace orv::publish
