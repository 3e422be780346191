// The one place the launcher reads and writes JSON, over Boost.JSON. Reading is strict:
// UTF-8 only, nesting at most 128 deep, nothing but white space after the value, finite
// numbers only; of duplicate keys the last one counts. Integers are read through the
// typed getters so that 1.0 or -1 never passes for a count.
#pragma once

#include <boost/json/parse_options.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orv::json {

inline constexpr std::size_t kMaxDepth = 128;

// Parses one JSON text strictly; the error is a short reason.
// The tree's memory comes from `storage` (the default heap when none is given).
[[nodiscard]] std::expected<boost::json::value, std::string> parse(
    std::string_view text, boost::json::storage_ptr storage = {});

// The options parse() uses (depth limit kMaxDepth, no comments, no trailing commas, strict
// UTF-8), for callers that stream events through boost::json::basic_parser. Such a caller
// must also refuse non-finite numbers and input left after the value, as parse() does.
boost::json::parse_options strict_parse_options();

// Compact serialisation (no white space); keys stay in insertion order.
std::string serialize(const boost::json::value& value);

// Storage for trees that hold a secret: every block is zeroed when it is freed.
boost::json::storage_ptr wiping_storage();

// As serialize, but the text is written into one buffer of its exact size, so a body that
// holds a secret leaves no partial copies in freed memory. The caller wipes the result.
std::string serialize_exact(const boost::json::value& value);

// Typed reads: nullopt when the value is not an integer of that range (fractions,
// exponents and out-of-range values included).
std::optional<std::uint64_t> as_u64(const boost::json::value& value);
std::optional<std::uint32_t> as_u32(const boost::json::value& value);
std::optional<std::int64_t> as_i64(const boost::json::value& value);
std::optional<std::int32_t> as_i32(const boost::json::value& value);

}  // namespace orv::json
