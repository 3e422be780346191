// Large files for the tests of the chunk index and the assembly: content from a seeded
// generator, cut and listed as the publisher does, and put into a store as its blobs with
// their lists. Header-only, for test binaries.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/sha256.hpp"
#include "platform/testing/files.hpp"
#include "store/blob_store.hpp"
#include "store/chunk_index.hpp"
#include "store/chunk_list.hpp"
#include "store/chunker.hpp"

namespace orv::testing {

// Small enough that a file of a few MiB has a few hundred chunks.
inline constexpr ChunkParams kTestParams{4096, 16384, 65536};

inline std::string random_bytes(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  std::uint64_t x = seed * 0x9e3779b97f4a7c15ULL + 1;
  for (char& c : out) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    c = static_cast<char>(x >> 56);
  }
  return out;
}

inline ChunkId digest_of(std::string_view bytes) {
  const std::string hex = sha256_hex(bytes);
  ChunkId id{};
  for (std::size_t i = 0; i < id.size(); ++i) {
    id[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  return id;
}

// A file with its list and its manifest entry, which pins the list.
struct ChunkedFile {
  std::string content;
  ChunkList list;
  std::string list_bytes;
  FileEntry entry;

  ChunkedFile(std::string bytes, std::string path, const ChunkParams& params = kTestParams)
      : content(std::move(bytes)) {
    list.file_size = content.size();
    list.file_sha256 = digest_of(content);
    list.params = params;
    std::size_t at = 0;
    for (const std::uint32_t length : chunk_lengths(
             std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()),
             params)) {
      list.chunks.push_back(
          {length, length, digest_of(std::string_view(content).substr(at, length))});
      at += length;
    }
    list_bytes = serialize_chunk_list(list);
    entry.p = std::move(path);
    entry.h = sha256_hex(content);
    entry.s = content.size();
    entry.z = "raw";
    entry.c = ChunkListRef{sha256_hex(list_bytes), list_bytes.size()};
  }

  // Where chunk `i` starts in the file.
  std::uint64_t offset_of(std::size_t i) const {
    std::uint64_t offset = 0;
    for (std::size_t k = 0; k < i; ++k) offset += list.chunks[k].length;
    return offset;
  }
  std::string_view chunk(std::size_t i) const {
    return std::string_view(content).substr(offset_of(i), list.chunks[i].length);
  }
};

inline std::filesystem::path in_data(const std::filesystem::path& root, std::string_view path) {
  return root / std::filesystem::path(std::string(path));
}

// The file as a blob of the store, with its list beside it.
inline void put_blob(const std::filesystem::path& root, const ChunkedFile& file) {
  write_text(in_data(root, blob_in_data(file.entry.h)), file.content);
  write_text(in_data(root, chunk_list_in_data(file.entry.h)), file.list_bytes);
}

}  // namespace orv::testing
