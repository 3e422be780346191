// A release manifest: every file of one release with its content hash, size and transfer
// form, the packs that carry small files back to back, and the game's executable and
// arguments. A Manifest is trusted only as the result of validation against the hash the
// signed channel pointer pins.
//
// Thread contract: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv {

// A pack on the mirrors, addressed by `h`, of `s` bytes.
struct PackRef {
  std::string h;
  std::uint64_t s = 0;
  bool operator==(const PackRef&) const = default;
};

struct FileEntry {
  std::string p;  // path inside the release folder, "/" as separator
  std::string h;  // SHA-256 of the content, 64 lower-case hex characters
  std::uint64_t s = 0;
  std::string z;                    // transfer form: "zstd" or "raw"
  std::optional<std::uint64_t> zs;  // size of the Zstandard frame, for "zstd"
  std::optional<std::uint64_t> k;   // index into Manifest::packs
  std::optional<std::uint64_t> o;   // offset of the transfer form in that pack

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

}  // namespace orv
