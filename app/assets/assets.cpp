/*
 * Finds embedded files by an exact match against the generated table and decompresses them on
 * request into a fresh string; nothing is cached between calls.
 */
#include "assets/assets.hpp"

#include <zstd.h>

#include "assets/asset_table.hpp"
#include "base/str_cat.hpp"

namespace orv::assets {

std::span<const Asset> all() { return table(); }

std::optional<Asset> find(std::string_view path) {
  for (const Asset& asset : table()) {
    if (asset.path == path) return asset;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> unpack(const Asset& asset) {
  std::string out(asset.size, '\0');
  // The buffer holds exactly the recorded size, so a longer frame comes back as a zstd error and a
  // shorter one fails the count check below.
  const std::size_t written =
      ZSTD_decompress(out.data(), out.size(), asset.compressed.data(), asset.compressed.size());
  if (ZSTD_isError(written) != 0) {
    return std::unexpected(str_cat("unpack ", asset.path, ": ", ZSTD_getErrorName(written)));
  }
  if (written != asset.size) {
    return std::unexpected(
        str_cat("unpack ", asset.path, ": ", written, " bytes, expected ", asset.size));
  }
  return out;
}

}  // namespace orv::assets
