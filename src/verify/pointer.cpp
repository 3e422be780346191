/*
 * Turns the bytes of a signed pointer into a checked record, with the parsers for timestamps,
 * versions and mirror URLs that its rules rest on. verify_pointer checks the signature over the
 * raw bytes and only then has them parsed as JSON. The fields are checked in a fixed order, shape
 * before meaning and expiry last, and the first failure decides the error. Other helpers merge
 * mirror lists, compare launcher versions and write a verified pointer as JSON.
 */
#include "verify/pointer.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <limits>
#include <unordered_set>

#include "base/json.hpp"
#include "base/sha256.hpp"
#include "base/unicode.hpp"
#include "verify/base64.hpp"
#include "verify/pointer_internal.hpp"

namespace orv {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True when valid UTF-8 `text` holds a White_Space character. All of them lie in the Basic
// Multilingual Plane, so looking at UTF-16 code units is enough (surrogates are not).
bool contains_white_space(std::string_view text) {
  // Text that is not UTF-8 gives false, so callers must test for that themselves, as is_mirror_url
  // does first.
  const auto units = unicode::utf8_to_utf16(text);
  if (!units) return false;
  return std::any_of(units->begin(), units->end(),
                     [](char16_t c) { return unicode::is_white_space(c); });
}

std::expected<VerifiedPointer, TrustError> invalid(std::string message) {
  return std::unexpected(trust_error::Invalid{std::move(message)});
}

}  // namespace

// Accepts one form only, such as 2024-01-02T03:04:05Z, and gives seconds since 1970-01-01,
// negative for earlier dates.
std::expected<std::int64_t, TrustError> parse_timestamp(std::string_view text) {
  const auto bad = [&] {
    return std::unexpected(trust_error::Invalid{"bad timestamp " + std::string(text)});
  };
  if (text.size() != 20) return bad();
  for (std::size_t i = 0; i < 20; ++i) {
    const char c = text[i];
    switch (i + 1) {
      case 5:
      case 8:
        if (c != '-') return bad();
        break;
      case 11:
        if (c != 'T') return bad();
        break;
      case 14:
      case 17:
        if (c != ':') return bad();
        break;
      case 20:
        if (c != 'Z') return bad();
        break;
      default:
        if (!is_digit(c)) return bad();
    }
  }
  // Has no error path: the loop above has proved that these positions hold digits, and four digits
  // cannot overflow.
  const auto num = [&](std::size_t pos, std::size_t len) {
    std::int64_t v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const std::int64_t year = num(0, 4);
  const std::int64_t month = num(5, 2);
  const std::int64_t day = num(8, 2);
  const std::int64_t hour = num(11, 2);
  const std::int64_t minute = num(14, 2);
  const std::int64_t second = num(17, 2);
  // Hour, minute and second need no lower bound, as digits alone cannot be negative. Second 60, a
  // leap second, counts the same as second 0 of the next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return bad();
  }
  // Days from 1970-01-01, era-of-400-years method (the year shifted to start on March 1).
  const std::int64_t y = month <= 2 ? year - 1 : year;
  // Division truncates toward zero, so a negative year is first moved down by 399. January of year
  // 0 has y = -1: (-1 - 399) / 400 = -1, which makes year_of_era 399 and not -1.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t year_of_era = y - era * 400;
  // With March as month 0, a leap day is the last day of the year and shifts no other month. The
  // fraction gives the days before the month: 0 for March, (153 + 2) / 5 = 31 for April.
  const std::int64_t day_of_year = (153 * (month <= 2 ? month + 9 : month - 3) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 400 years have 146097 days, and 719468 moves the zero to 1970-01-01. That date has era 4,
  // year_of_era 369 and day_of_year 306, so day_of_era is 135080 and 584388 + 135080 - 719468 = 0.
  const std::int64_t days = era * 146097 + day_of_era - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

std::optional<Version> parse_version(std::string_view text) {
  std::uint64_t parts[3] = {0, 0, 0};
  std::size_t index = 0;
  std::size_t start = 0;
  // Runs one step past the end, so that the end closes the last part as a dot would: "1.2.3"
  // closes its parts at i = 1, 3 and 5.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '.') continue;
    if (index == 3) return std::nullopt;  // a fourth part
    const std::string_view part = text.substr(start, i - start);
    // "07" and "7" would be one version under two names: a document, a pointer or a
    // signature could then say one thing and match another.
    if (part.empty() || (part.size() > 1 && part.front() == '0')) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : part) {
      if (!is_digit(c)) return std::nullopt;
      const auto d = static_cast<std::uint64_t>(c - '0');
      // Tests v * 10 + d against the maximum without computing it. 18446744073709551615 passes, as
      // its v of 1844674407370955161 equals the bound for d = 5; with 6 as the last digit the
      // bound is one lower and the text is refused.
      if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
      v = v * 10 + d;
    }
    parts[index++] = v;
    start = i + 1;
  }
  // Too few parts, such as "1.2".
  if (index != 3) return std::nullopt;
  return Version{parts[0], parts[1], parts[2]};
}

bool is_mirror_url(std::string_view text) {
  if (!text.starts_with("http://") && !text.starts_with("https://")) return false;
  if (!text.ends_with('/')) return false;
  if (!unicode::is_valid_utf8(text) || contains_white_space(text)) return false;
  const std::size_t scheme_end = text.find("://");
  return text.size() > scheme_end + 4;
}

// Mirrors come ahead of the base URLs, and a repeated URL stays at its first position: A, B with
// B, C gives A, B, C.
std::vector<std::string> content_mirrors(std::span<const std::string> mirrors,
                                         std::span<const std::string> base_urls) {
  std::vector<std::string> out;
  // The views point into the two input spans, which do not change here; views into `out` could
  // dangle when it grows.
  std::unordered_set<std::string_view> seen;
  const auto add = [&](const std::string& url) {
    if (seen.insert(url).second) out.push_back(url);
  };
  for (const auto& url : mirrors) add(url);
  for (const auto& url : base_urls) add(url);
  return out;
}

// Text that does not parse is taken as Version{}. For the min_launcher of a verified pointer this
// cannot happen, as check_signed_content requires a readable version.
bool is_launcher_outdated(std::string_view min_launcher, std::string_view running) {
  const Version required = parse_version(min_launcher).value_or(Version{});
  const Version have = parse_version(running).value_or(Version{});
  return have < required;
}

// Adds key_id, which is not one of the signed document's fields, so the output cannot be checked
// against the pointer's signature.
std::string to_json(const VerifiedPointer& verified) {
  const Pointer& p = verified.pointer;
  boost::json::object out;
  out["schema"] = p.schema;
  out["channel"] = p.channel;
  out["seq"] = p.seq;
  out["release"] = p.release;
  out["manifest_sha256"] = p.manifest_sha256;
  out["min_launcher"] = p.min_launcher;
  out["issued"] = p.issued;
  out["expires"] = p.expires;
  boost::json::array mirrors;
  for (const auto& m : p.mirrors) mirrors.emplace_back(m);
  out["mirrors"] = std::move(mirrors);
  out["key_id"] = verified.key_id;
  return json::serialize(out);
}

namespace pointer_internal {

// Does not check the signature: the caller must have verified these same bytes. The order of the
// steps is part of the behaviour, as it decides which error a pointer that breaks several rules
// gets.
std::expected<VerifiedPointer, TrustError> check_signed_content(std::string_view pointer_bytes,
                                                                std::string_view key_id,
                                                                std::string_view channel,
                                                                std::uint64_t now,
                                                                std::uint64_t last_seq) {
  // 4. One JSON value, read strictly.
  auto parsed = json::parse(pointer_bytes);
  if (!parsed) return invalid("pointer is not JSON");
  const boost::json::value& root = *parsed;

  // 5. Presence and type of the nine keys, in order.
  const boost::json::object* object = root.if_object();
  // When the root is not an object, each lookup gives null, so an array or a number is reported as
  // a missing schema.
  const auto field = [&](std::string_view key) -> const boost::json::value* {
    if (object == nullptr) return nullptr;
    return object->if_contains(key);
  };
  const auto missing = [](std::string_view key) {
    return invalid("pointer field " + std::string(key) + " missing or of the wrong type");
  };
  const boost::json::value* schema_value = field("schema");
  const auto schema = schema_value != nullptr ? json::as_i64(*schema_value) : std::nullopt;
  if (!schema) return missing("schema");
  const boost::json::value* channel_value = field("channel");
  if (channel_value == nullptr || !channel_value->is_string()) return missing("channel");
  const boost::json::value* seq_value = field("seq");
  const auto seq_number = seq_value != nullptr ? json::as_i64(*seq_value) : std::nullopt;
  if (!seq_number) return missing("seq");
  static constexpr std::string_view kTextKeys[] = {"release", "manifest_sha256", "min_launcher",
                                                   "issued", "expires"};
  for (const std::string_view key : kTextKeys) {
    const boost::json::value* v = field(key);
    if (v == nullptr || !v->is_string()) return missing(key);
  }
  const boost::json::value* mirrors_value = field("mirrors");
  if (mirrors_value == nullptr || !mirrors_value->is_array()) return missing("mirrors");

  // 6. A sequence number of at least 1.
  const std::int64_t seq = *seq_number;
  // Must come before the cast to unsigned below: -1 would turn into 18446744073709551615 and pass
  // the replay test.
  if (seq < 1) return invalid("seq < 1");

  // 7. Convert into the record.
  Pointer p;
  p.schema = *schema;
  p.channel = std::string(channel_value->get_string());
  p.seq = static_cast<std::uint64_t>(seq);
  // Dereferences without a test, which is allowed only for the keys that step 5 has found to be
  // strings.
  const auto text = [&](std::string_view key) { return std::string(field(key)->get_string()); };
  p.release = text("release");
  p.manifest_sha256 = text("manifest_sha256");
  p.min_launcher = text("min_launcher");
  p.issued = text("issued");
  p.expires = text("expires");
  const boost::json::array& mirrors = mirrors_value->get_array();
  p.mirrors.reserve(mirrors.size());
  for (std::size_t i = 0; i < mirrors.size(); ++i) {
    if (!mirrors[i].is_string()) {
      return invalid("pointer: mirrors[" + std::to_string(i) + "]: expected a string, got " +
                     std::string(boost::json::to_string(mirrors[i].kind())));
    }
    p.mirrors.emplace_back(mirrors[i].get_string());
  }

  // 8. The format version.
  if (p.schema != 1) return invalid("pointer schema " + std::to_string(p.schema) + " unknown");
  // 9. The channel, byte for byte.
  if (p.channel != channel) {
    return invalid("pointer is for channel " + p.channel + ", not " + std::string(channel));
  }
  // 10. Replay: an equal number is accepted.
  if (p.seq < last_seq) return std::unexpected(trust_error::Replayed{last_seq, p.seq});
  // 11. The two timestamps, issued first.
  auto issued = parse_timestamp(p.issued);
  if (!issued) return std::unexpected(issued.error());
  auto expires = parse_timestamp(p.expires);
  if (!expires) return std::unexpected(expires.error());
  // 12. At most 600 seconds ahead of the clock (signed). Timestamps lie within years 0-9999,
  // far below 2^50 seconds, so capping the clock there changes no comparison and nothing
  // overflows.
  const auto clock = static_cast<std::int64_t>(std::min<std::uint64_t>(now, 1ULL << 50));
  if (*issued > clock + kIssuedClockTolerance) {
    return invalid("pointer issued in the future");
  }
  // 13. A lifetime of at most 60 days; nothing requires expires to follow issued.
  if (*expires - *issued > kMaxPointerLifetime) {
    return invalid("pointer lifetime above the maximum");
  }
  // 14-17. The content rules.
  if (!is_sha256_hex(p.manifest_sha256)) return invalid("manifest_sha256 malformed");
  if (!parse_version(p.min_launcher)) return invalid("min_launcher malformed");
  // An empty list fails as well, so a verified pointer has at least one mirror.
  bool mirrors_ok = !p.mirrors.empty();
  for (const auto& m : p.mirrors) mirrors_ok = mirrors_ok && is_mirror_url(m);
  if (!mirrors_ok) return invalid("mirrors must be http(s) URLs ending in '/'");
  if (!is_release_name(p.release)) return invalid("release name malformed");
  // 18. Expiry last, without tolerance.
  if (*expires <= clock) {
    // Expired means that the other rules all held, because this is the last test. A pointer is
    // already expired at the very second it names.
    return std::unexpected(trust_error::Expired{p.expires});
  }
  // 19.
  return VerifiedPointer{std::move(p), std::string(key_id)};
}

}  // namespace pointer_internal

std::expected<VerifiedPointer, TrustError> verify_pointer(std::string_view pointer_bytes,
                                                          std::string_view signature_text,
                                                          std::span<const EmbeddedKey> keys,
                                                          std::string_view channel,
                                                          std::uint64_t now,
                                                          std::uint64_t last_seq) {
  // 1. White space trimmed at both ends, then canonical standard base64.
  const std::string_view trimmed = unicode::is_valid_utf8(signature_text)
                                       ? unicode::trim_white_space(signature_text)
                                       : signature_text;
  // Text that is not UTF-8 arrives here untrimmed and is refused, as base64 consists of ASCII
  // only.
  const auto decoded = decode_base64_canonical(trimmed);
  if (!decoded) return std::unexpected(trust_error::Signature{"signature is not base64"});
  // 2. Exactly 64 bytes.
  if (decoded->size() != 64) {
    return std::unexpected(trust_error::Signature{"signature is not 64 bytes"});
  }
  ed25519::Signature signature{};
  std::copy(decoded->begin(), decoded->end(), reinterpret_cast<char*>(signature.data()));
  // 3. The first embedded key that verifies wins. A key that is not a valid point is
  // skipped: ed25519::verify refuses it before any other work.
  const EmbeddedKey* signer = nullptr;
  for (const EmbeddedKey& key : keys) {
    if (ed25519::verify(key.public_key, signature, pointer_bytes)) {
      signer = &key;
      break;
    }
  }
  // Also the result for an empty key list, which verifies nothing.
  if (signer == nullptr) {
    return std::unexpected(
        trust_error::Signature{"pointer signature does not verify with any embedded key"});
  }
  // 4-19.
  return pointer_internal::check_signed_content(pointer_bytes, signer->id, channel, now, last_seq);
}

}  // namespace orv
