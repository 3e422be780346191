/*
 * Turns the compiled-in table of hex text into key values. parse_key_table decodes the entries in
 * table order and gives up at the first bad one, so a caller gets either the whole list or an
 * error. embedded_keys runs it over the built table, keeps the list for the life of the process,
 * and ends the process when the table does not parse.
 */
#include "verify/keys.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "base/result.hpp"

namespace orv {

namespace {

constexpr std::array<KeyTableEntry, 2> kKeyTable = {{
#include "verify/key_table.inc"
}};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::expected<ed25519::PublicKey, std::string> parse_public_key_hex(std::string_view hex) {
  ed25519::PublicKey key{};
  if (hex.size() != 64) return std::unexpected(std::string(kBadEmbeddedKey));
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = hex_digit(hex[2 * i]);
    const int lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::unexpected(std::string(kBadEmbeddedKey));
    // Both digits are 0 to 15 by now, so the sum fits a byte: "f6" gives 15 * 16 + 6 = 246.
    key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return key;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::expected<std::vector<EmbeddedKey>, std::string> parse_key_table(
    std::span<const KeyTableEntry> table) {
  std::vector<EmbeddedKey> keys;
  keys.reserve(table.size());
  for (const KeyTableEntry& entry : table) {
    ASSIGN_OR_RETURN(auto key, parse_public_key_hex(entry.hex));
    keys.push_back({std::string(entry.id), key});
  }
  return keys;
}

std::span<const KeyTableEntry> embedded_key_table() { return kKeyTable; }

const std::vector<EmbeddedKey>& embedded_keys() {
  static const std::vector<EmbeddedKey> keys = [] {
    auto parsed = parse_key_table(kKeyTable);
    if (!parsed) {
      std::fprintf(stderr, "%s\n", parsed.error().c_str());
      // _Exit need not flush open streams, so the message is pushed out first.
      std::fflush(stderr);
      std::_Exit(70);
    }
    return std::move(parsed).value();
  }();
  return keys;
}

}  // namespace orv
