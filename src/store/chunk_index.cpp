#include "store/chunk_index.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "base/sha256.hpp"
#include "store/blob_store.hpp"
#include "store/chunk_list.hpp"

namespace orv {
namespace {

// Read at a time when a blob is cut again: large enough that the reads cost little, small
// enough to stay in the caches while the chunker and the hash pass over it.
constexpr std::size_t kRechunkRead = 1 << 20;

ChunkId id_from_hex(std::string_view hex) {
  const auto nibble = [](char c) {
    return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  };
  ChunkId id{};
  for (std::size_t i = 0; i < id.size(); ++i) {
    id[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  return id;
}

// Whether the blob of `entry` is where the store keeps it, as a regular file of its size. The
// subtree refuses a link on the way and reports one at the end as what it is.
bool blob_in_place(Subtree& data, const FileEntry& entry) {
  if (!is_sha256_hex(entry.h)) return false;
  auto info = data.stat(blob_in_data(entry.h));
  return info && info->type == EntryType::kFile && info->size == entry.s;
}

}  // namespace

std::size_t ChunkIndex::IdHash::operator()(const ChunkId& id) const {
  std::size_t value = 0;
  std::memcpy(&value, id.data(), sizeof value);
  return value;
}

bool ChunkIndex::add_listed(Subtree& data, const FileEntry& entry, const ChunkParams& params) {
  if (!entry.c || !blob_in_place(data, entry)) return false;
  if (blobs_.contains(entry.h)) return true;
  auto bytes = data.read_file(chunk_list_in_data(entry.h), entry.c->s);
  if (!bytes) return false;
  auto list = parse_chunk_list(*bytes, entry.c->h, entry);
  if (!list || list->params != params) return false;
  std::vector<Cut> cuts;
  cuts.reserve(list->chunks.size());
  for (const ChunkRecord& chunk : list->chunks) cuts.push_back({chunk.sha256, chunk.length});
  add(entry.h, cuts);
  return true;
}

bool ChunkIndex::add_rechunked(Subtree& data, const FileEntry& entry, const ChunkParams& params) {
  if (!valid_chunk_params(params) || !blob_in_place(data, entry)) return false;
  if (blobs_.contains(entry.h)) return true;
  auto opened = data.open_read(blob_in_data(entry.h));
  if (!opened) return false;
  File& file = **opened;
  Chunker chunker(params);
  std::vector<Cut> cuts;
  std::vector<std::uint32_t> lengths;
  std::optional<Sha256> sha;
  std::uint32_t hashed = 0;  // bytes of the current chunk hashed so far
  std::uint64_t total = 0;
  // A chunk ends where the chunker says; whatever of the read lies past the last end belongs
  // to the next chunk and is hashed into it.
  const auto hash_through = [&](std::string_view bytes) {
    for (const std::uint32_t length : lengths) {
      const std::size_t part = length - hashed;
      if (!sha) sha.emplace();
      sha->update(bytes.substr(0, part));
      bytes.remove_prefix(part);
      cuts.push_back({id_from_hex(sha->finish_hex()), length});
      sha.reset();
      hashed = 0;
    }
    lengths.clear();
    if (!bytes.empty()) {
      if (!sha) sha.emplace();
      sha->update(bytes);
      hashed += static_cast<std::uint32_t>(bytes.size());
    }
  };
  const std::unique_ptr<char[]> buffer(new char[kRechunkRead]);
  for (;;) {
    auto n = file.read(buffer.get(), kRechunkRead);
    if (!n) return false;
    if (*n == 0) break;
    total += *n;
    // A blob that grew while being read is not the one the entry names.
    if (total > entry.s) return false;
    chunker.feed(std::span(reinterpret_cast<const std::uint8_t*>(buffer.get()), *n), lengths);
    hash_through(std::string_view(buffer.get(), *n));
  }
  if (total != entry.s) return false;
  chunker.finish(lengths);
  hash_through({});
  add(entry.h, cuts);
  return true;
}

const ChunkPlace* ChunkIndex::find(const ChunkId& id) const {
  const auto it = places_.find(id);
  return it == places_.end() ? nullptr : &it->second.front();
}

void ChunkIndex::drop(std::string_view blob) {
  if (blobs_.erase(std::string(blob)) == 0) return;
  for (auto it = places_.begin(); it != places_.end();) {
    std::erase_if(it->second, [&](const ChunkPlace& place) { return place.blob == blob; });
    it = it->second.empty() ? places_.erase(it) : std::next(it);
  }
}

void ChunkIndex::add(const std::string& blob, const std::vector<Cut>& cuts) {
  blobs_.insert(blob);
  std::uint64_t offset = 0;
  for (const Cut& cut : cuts) {
    std::vector<ChunkPlace>& places = places_[cut.id];
    // A chunk that repeats within the blob is found at its first place.
    if (places.empty() || places.back().blob != blob) {
      ChunkPlace place;
      place.blob = blob;
      place.offset = offset;
      place.length = cut.length;
      places.push_back(std::move(place));
    }
    offset += cut.length;
  }
}

}  // namespace orv
