// The embedded release keys: a table of (id, 64 hex digits) compiled in from the
// CMake cache variable ORVANDALE_RELEASE_KEYS, turned into EmbeddedKey values once.
// Public keys only: no private key is ever compiled into the launcher.
//
// Thread contract: embedded_keys() is safe from any thread; the list is read-only.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "verify/ed25519.hpp"

namespace orv {

struct EmbeddedKey {
  std::string id;
  ed25519::PublicKey public_key{};
  bool operator==(const EmbeddedKey&) const = default;
};

struct KeyTableEntry {
  std::string_view id;
  std::string_view hex;
};

inline constexpr std::string_view kBadEmbeddedKey = "embedded key is 32 bytes hex";

// Reads each pair of hex digits (either case) as one byte; an entry that is not 64 hex
// digits fails with kBadEmbeddedKey.
std::expected<std::vector<EmbeddedKey>, std::string> parse_key_table(
    std::span<const KeyTableEntry> table);

// 64 hex digits to 32 bytes, or nothing.
std::expected<ed25519::PublicKey, std::string> parse_public_key_hex(std::string_view hex);
std::string to_hex(std::span<const std::uint8_t> bytes);

// The table as built, in table order.
std::span<const KeyTableEntry> embedded_key_table();

// The embedded keys, parsed on first use. A malformed table is a build defect: the message
// "embedded key is 32 bytes hex" goes to stderr and the process exits with status 70.
// Programs call it at start so that the defect shows at once.
const std::vector<EmbeddedKey>& embedded_keys();

}  // namespace orv
