// A release manifest: every file of one release with its content hash, size and transfer
// form, the packs that carry small files back to back, and the game's executable and
// arguments. A Manifest is trusted only as the result of validation against the hash the
// signed channel pointer pins.
//
// Thread contract: plain values.
#pragma once

#include <boost/json/fwd.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "verify/trust_error.hpp"

namespace orv {

// A pack on the mirrors, addressed by `h`, of `s` bytes.
struct PackRef {
  std::string h;
  std::uint64_t s = 0;
  bool operator==(const PackRef&) const = default;
};

// The chunk list of a large file on the mirrors ("chunks/hh/h"): its SHA-256 and size, so that
// the pointer's signature covers it through the manifest's hash. The manifest writes it as
// "c": {"h": ..., "s": ...}, null or absent for none. Validation refuses a hash that is not 64
// lower-case hex and a size no list of the entry's file can have ("chunk list malformed: {p}").
struct ChunkListRef {
  std::string h;
  std::uint64_t s = 0;
  bool operator==(const ChunkListRef&) const = default;
};

struct FileEntry {
  std::string p;  // path inside the release folder, "/" as separator
  std::string h;  // SHA-256 of the content, 64 lower-case hex characters
  std::uint64_t s = 0;
  std::string z;                    // transfer form: "zstd" or "raw"
  std::optional<std::uint64_t> zs;  // size of the Zstandard frame, for "zstd"
  std::optional<std::uint64_t> k;   // index into Manifest::packs
  std::optional<std::uint64_t> o;   // offset of the transfer form in that pack
  std::optional<ChunkListRef> c;    // the chunk list, for a file updated by its chunks

  bool is_zstd() const { return z == "zstd"; }
  // Bytes on the wire: the frame for "zstd", the content otherwise.
  std::uint64_t transfer_size() const { return is_zstd() ? zs.value_or(0) : s; }
  bool operator==(const FileEntry&) const = default;
};

struct Manifest {
  std::int64_t schema = 0;
  std::string release;
  std::string exe;
  std::vector<std::string> args;
  std::vector<FileEntry> files;
  std::vector<PackRef> packs;
  std::optional<std::string> client_commit;
  std::optional<std::string> exe_commit;
  std::optional<std::string> assets;
  bool operator==(const Manifest&) const = default;
};

inline constexpr std::size_t kManifestBodyLimit = 67'108'864;
inline constexpr std::size_t kMaxManifestProblems = 10;
inline constexpr std::size_t kMaxPathScalars = 240;

// The validation: steps 1-5 stop at the first failure; steps 6-8 collect problems,
// reported together (the first ten joined by "; ", then " (+N more)"). Linear in the number
// of entries. Every failure is trust_error::Invalid.
std::expected<Manifest, TrustError> validate_manifest(std::string_view bytes,
                                                      std::string_view expected_sha256,
                                                      std::string_view expected_release);

// The path rules (240 scalar values, no "/" first, no "\" or ":", no control
// characters, no empty, "." or ".." component, none ending in " " or ".", no device names,
// none of < > " | ? *).
bool is_safe_path(std::string_view path);

// `args` present, an array of strings, every "{" beginning "{user}".
bool check_args(const boost::json::value* args);
// One argument's text: every "{" begins "{user}".
bool is_arg_text_ok(std::string_view text);

// The direct read used by garbage collection: no hash test, no rules; a missing required key
// or a key given twice in one object ("duplicate field `{}`") fails. The error is the reader's
// description.
std::expected<Manifest, std::string> read_manifest(std::string_view bytes);

// The record as a JSON object, keys in declaration order (absent options as null).
std::string to_json(const Manifest& manifest);

}  // namespace orv
