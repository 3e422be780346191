/*
 * Writes a chunk list to its binary form and reads it back. Both directions share one layout: a
 * 72-byte header, then one 40-byte record per chunk, with put() and get() as mirror images of each
 * other. The writer checks nothing, so every rule is enforced on reading. The reader proves the
 * bytes match the pinned hash, then that they have the right size, then that the header fits the
 * manifest entry, and only then walks the records. The later steps lean on the earlier ones, so
 * their order matters.
 */
#include "store/chunk_list.hpp"

#include <cstring>

#include "base/sha256.hpp"
#include "base/str_cat.hpp"
#include "verify/keys.hpp"

namespace orv {
namespace {

constexpr std::string_view kMagic = "ORVCHL01";

// Lowest byte first, whatever the machine's own order: 0x0102 in 4 bytes becomes 02 01 00 00. Bits
// above `bytes` bytes are dropped without notice.
void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Does not check the range: the caller must know that `at + width` lies within `bytes`.
std::uint64_t get(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    // Through unsigned char, since a signed char of 0xff would widen to all ones and overwrite the
    // bytes already gathered.
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

std::array<std::uint8_t, 32> digest_at(std::string_view bytes, std::size_t at) {
  std::array<std::uint8_t, 32> digest{};
  std::memcpy(digest.data(), bytes.data() + at, digest.size());
  return digest;
}

}  // namespace

std::uint64_t max_chunk_list_bytes(std::uint64_t file_size, std::uint32_t min) {
  // Every chunk but the last has at least `min` bytes, hence the one extra. For 3 MiB and 64 KiB
  // that is 48 + 1 chunks, so 72 + 49 * 40 = 2,032 bytes. A zero `min` leaves room for the header
  // alone instead of dividing by zero.
  const std::uint64_t most = min == 0 ? 0 : file_size / min + 1;
  return kChunkListHeaderBytes + kChunkRecordBytes * most;
}

std::string serialize_chunk_list(const ChunkList& list) {
  std::string out;
  out.reserve(kChunkListHeaderBytes + kChunkRecordBytes * list.chunks.size());
  out += kMagic;
  put(out, list.file_size, 8);
  out.append(reinterpret_cast<const char*>(list.file_sha256.data()), list.file_sha256.size());
  put(out, list.params.min, 4);
  put(out, list.params.average, 4);
  put(out, list.params.max, 4);
  put(out, static_cast<std::uint32_t>(list.form), 4);
  put(out, list.chunks.size(), 8);
  for (const ChunkRecord& chunk : list.chunks) {
    put(out, chunk.length, 4);
    put(out, chunk.frame_length, 4);
    out.append(reinterpret_cast<const char*>(chunk.sha256.data()), chunk.sha256.size());
  }
  return out;
}

std::expected<ChunkList, std::string> parse_chunk_list(std::string_view bytes,
                                                       std::string_view pinned_sha256,
                                                       const FileEntry& entry) {
  using std::unexpected;
  // Compared as text, so the pin must use the same letter case as sha256_hex.
  if (sha256_hex(bytes) != pinned_sha256) {
    return unexpected(std::string("chunk list: its SHA-256 is not the one the manifest pins"));
  }
  // The sizes first: nothing is read at an offset the bytes do not have.
  if (bytes.size() < kChunkListHeaderBytes) return unexpected(std::string("chunk list: truncated"));
  if (bytes.substr(0, kMagic.size()) != kMagic) {
    return unexpected(std::string("chunk list: not a chunk list"));
  }
  ChunkList list;
  list.file_size = get(bytes, 8, 8);
  list.file_sha256 = digest_at(bytes, 16);
  list.params = ChunkParams{static_cast<std::uint32_t>(get(bytes, 48, 4)),
                            static_cast<std::uint32_t>(get(bytes, 52, 4)),
                            static_cast<std::uint32_t>(get(bytes, 56, 4))};
  const std::uint64_t form = get(bytes, 60, 4);
  const std::uint64_t count = get(bytes, 64, 8);
  // The count is compared with a quotient, never multiplied, so a huge one cannot wrap around to a
  // plausible size. This also bounds the reserve and every record offset below.
  if ((bytes.size() - kChunkListHeaderBytes) % kChunkRecordBytes != 0 ||
      (bytes.size() - kChunkListHeaderBytes) / kChunkRecordBytes != count) {
    return unexpected(
        str_cat("chunk list: ", bytes.size(), " bytes do not hold ", count, " chunks"));
  }
  if (list.file_size != entry.s || to_hex(list.file_sha256) != entry.h) {
    return unexpected(std::string("chunk list: describes another file than the manifest entry"));
  }
  if (!valid_chunk_params(list.params)) {
    return unexpected(str_cat("chunk list: parameters ", list.params.min, "/", list.params.average,
                              "/", list.params.max, " cannot cut"));
  }
  // The parameters were checked just above, so `min` is at least 64 here and the division is
  // sound. A zero count is refused, so an empty file has no acceptable list.
  if (count == 0 || count > list.file_size / list.params.min + 1) {
    return unexpected(
        str_cat("chunk list: ", count, " chunks cannot make ", list.file_size, " bytes"));
  }
  if (form > 1) return unexpected(str_cat("chunk list: unknown form ", form));
  list.form = static_cast<ChunkForm>(form);
  if ((list.form == ChunkForm::kZstdFrames) != entry.is_zstd()) {
    return unexpected(std::string("chunk list: its form is not the entry's transfer form"));
  }
  list.chunks.reserve(count);
  std::uint64_t length_sum = 0;
  std::uint64_t frame_sum = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t at = kChunkListHeaderBytes + kChunkRecordBytes * i;
    ChunkRecord chunk{static_cast<std::uint32_t>(get(bytes, at, 4)),
                      static_cast<std::uint32_t>(get(bytes, at + 4, 4)), digest_at(bytes, at + 8)};
    const bool last = i + 1 == count;
    // Only the last chunk may fall below `min`, being whatever was left at the end of the file.
    if (chunk.length == 0 || chunk.length > list.params.max ||
        (!last && chunk.length < list.params.min)) {
      return unexpected(str_cat("chunk list: chunk ", i, " has ", chunk.length,
                                " bytes, outside the parameters"));
    }
    if (chunk.frame_length == 0 ||
        (list.form == ChunkForm::kRaw && chunk.frame_length != chunk.length)) {
      return unexpected(
          str_cat("chunk list: chunk ", i, " has a frame of ", chunk.frame_length, " bytes"));
    }
    length_sum += chunk.length;
    frame_sum += chunk.frame_length;
    list.chunks.push_back(chunk);
  }
  if (length_sum != entry.s) {
    return unexpected(str_cat("chunk list: its chunks make ", length_sum, " bytes, not ", entry.s));
  }
  // For a raw list both sums are equal, so this passes only if the transfer size is the file size.
  if (frame_sum != entry.transfer_size()) {
    return unexpected(
        str_cat("chunk list: its frames make ", frame_sum, " bytes, not ", entry.transfer_size()));
  }
  return list;
}

}  // namespace orv
