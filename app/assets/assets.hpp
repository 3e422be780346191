// The page's files, compressed with zstd when the launcher is built and kept in the program.
// The table is constant data: any thread may look files up and unpack them.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orv::assets {

struct Asset {
  std::string_view path;  // as the page asks for it: "/index.html", "/fonts/Inter.woff2"
  std::string_view content_type;
  std::span<const unsigned char> compressed;  // one zstd frame
  std::size_t size;                           // of the unpacked file
};

// Every embedded file, in the order they were packed.
std::span<const Asset> all();

// The file at `path` (which starts with "/"), if it was embedded.
std::optional<Asset> find(std::string_view path);

// The file's bytes. Fails only if the embedded data is damaged (a build fault).
[[nodiscard]] std::expected<std::string, std::string> unpack(const Asset& asset);

}  // namespace orv::assets
