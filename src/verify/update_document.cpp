/*
 * Reads the launcher's update document and decides whether a signed launcher is the one it offers.
 * parse_update_document checks the JSON step by step, resolves the download address against the
 * document's own and returns a LauncherRelease. check_signed_launcher then compares that release
 * with the version and platform found in the signature's trusted comment. Document failures are
 * Invalid errors, while failures of the trusted comment are Signature errors. No state is kept
 * between calls.
 */
#include "verify/update_document.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <boost/json/object.hpp>
#include <memory>
#include <optional>

#include "base/json.hpp"
#include "base/result.hpp"
#include "verify/minisign.hpp"

namespace orv {

namespace {

// Every refusal by parse_update_document is built here, which gives them a common prefix and kind,
// even when the cause was a minisign error.
TrustError document_error(std::string_view reason) {
  return trust_error::Invalid{"launcher update document: " + std::string(reason)};
}

// Addresses are plain ASCII without spaces: anything else would reach the fetcher or a log
// line as something other than what the document showed.
bool is_printable_ascii(std::string_view text) {
  // Space (0x20) and DEL (0x7f) both fall outside the range. Bytes of 0x80 and up fail whether
  // char is signed or not: they are either negative or above 0x7f. An empty text passes.
  return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// libcurl allocates both the URL handle and the strings read from it, and each has its own release
// function; plain delete would be wrong for either.
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// The string member `key`, or nothing when it is absent; a value of another type is an error.
std::expected<const boost::json::string*, TrustError> optional_string(
    const boost::json::object& object, std::string_view key, std::string_view where) {
  // Absent and null differ: a missing key gives nullptr, while a JSON null is a value that is not
  // a string and so an error. The pointer returned refers into `object`, which must outlive it.
  const auto* value = object.if_contains(key);
  if (value == nullptr) return nullptr;
  if (!value->is_string()) {
    return std::unexpected(
        document_error(std::string(where) + std::string(key) + " is not a string"));
  }
  return &value->get_string();
}

std::expected<const boost::json::string*, TrustError> required_string(
    const boost::json::object& object, std::string_view key, std::string_view where) {
  auto value = optional_string(object, key, where);
  // A type error from optional_string passes through unchanged. Only a successful read that found
  // nothing becomes "is missing".
  if (value && *value == nullptr) {
    return std::unexpected(document_error(std::string(where) + std::string(key) + " is missing"));
  }
  return value;
}

}  // namespace

std::expected<std::string, std::string> resolve_url(std::string_view base,
                                                    std::string_view reference) {
  // An empty reference needs its own test because the character check accepts it. The check also
  // rules out embedded NUL bytes, which would cut the text short in c_str() below.
  if (!is_printable_ascii(base) || !is_printable_ascii(reference) || reference.empty()) {
    return std::unexpected("not a printable ASCII address");
  }
  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::unexpected("out of memory");
  // A string_view need not end in NUL, which libcurl's C interface requires, hence the copies.
  const std::string base_text(base);
  const std::string reference_text(reference);
  // Setting a second URL on a handle that holds one resolves it as a reference against it.
  // Any scheme parses, so that the answer for one we do not fetch is the same whichever
  // protocols this libcurl was built with: the scheme is judged below.
  constexpr unsigned kAnyScheme = CURLU_NON_SUPPORT_SCHEME;
  if (curl_url_set(url.get(), CURLUPART_URL, base_text.c_str(), kAnyScheme) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, reference_text.c_str(), kAnyScheme) != CURLUE_OK) {
    return std::unexpected("not a valid address");
  }
  char* scheme_raw = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme_raw, 0) != CURLUE_OK) {
    return std::unexpected("not a valid address");
  }
  const std::unique_ptr<char, CurlTextDeleter> scheme(scheme_raw);
  const std::string_view scheme_text(scheme.get());
  if (scheme_text != "http" && scheme_text != "https") {
    return std::unexpected("not an http or https address");
  }
  char* resolved_raw = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &resolved_raw, 0) != CURLUE_OK) {
    return std::unexpected("not a valid address");
  }
  const std::unique_ptr<char, CurlTextDeleter> resolved(resolved_raw);
  std::string out(resolved.get());
  // The text libcurl put together is checked again, so the promise about characters holds for the
  // result and not just for the inputs.
  if (!is_printable_ascii(out)) return std::unexpected("not a printable ASCII address");
  return out;
}

std::expected<LauncherRelease, TrustError> parse_update_document(std::string_view body,
                                                                 std::string_view document_url,
                                                                 std::string_view platform) {
  // The size is tested before parsing, so an oversized body costs no parsing work. A body of
  // exactly 1048576 bytes is still accepted.
  if (body.size() > kUpdateDocumentLimit) return std::unexpected(document_error("over 1 MiB"));
  auto parsed = json::parse(body);
  if (!parsed) return std::unexpected(document_error("not JSON: " + parsed.error()));
  if (!parsed->is_object()) return std::unexpected(document_error("not a JSON object"));
  // This refers into `parsed`, as do the string pointers taken below; what the release keeps is
  // copied out of them.
  const boost::json::object& root = parsed->get_object();

  LauncherRelease release;
  ASSIGN_OR_RETURN(auto version, required_string(root, "version", ""));
  release.version = std::string(*version);
  const auto parsed_version = parse_version(release.version);
  if (!parsed_version) return std::unexpected(document_error("version is not MAJOR.MINOR.PATCH"));
  release.parsed_version = *parsed_version;
  ASSIGN_OR_RETURN(auto notes, optional_string(root, "notes", ""));
  if (notes != nullptr) release.notes = std::string(*notes);
  ASSIGN_OR_RETURN(auto pub_date, optional_string(root, "pub_date", ""));
  if (pub_date != nullptr) release.pub_date = std::string(*pub_date);

  const auto* platforms = root.if_contains("platforms");
  if (platforms == nullptr) return std::unexpected(document_error("platforms is missing"));
  if (!platforms->is_object()) return std::unexpected(document_error("platforms is not an object"));
  // Prefix for errors about the entry's members: a missing url reads "platforms.linux-x86_64.url
  // is missing".
  const std::string where = "platforms." + std::string(platform) + ".";
  // Only this platform's entry is looked up, so a malformed entry for another one does not matter.
  const auto* entry = platforms->get_object().if_contains(platform);
  if (entry == nullptr) {
    return std::unexpected(document_error("no entry for " + std::string(platform)));
  }
  if (!entry->is_object()) {
    return std::unexpected(
        document_error("platforms." + std::string(platform) + " is not an object"));
  }
  ASSIGN_OR_RETURN(auto url, required_string(entry->get_object(), "url", where));
  auto resolved = resolve_url(document_url, *url);
  if (!resolved) return std::unexpected(document_error(where + "url: " + resolved.error()));
  release.url = std::move(*resolved);
  ASSIGN_OR_RETURN(auto signature, required_string(entry->get_object(), "signature", where));
  // The signature is read now so that a document carrying a broken one fails the check,
  // before anything is downloaded.
  if (auto read = minisign::parse_signature(*signature); !read) {
    return std::unexpected(document_error(where + "signature: " + display(read.error())));
  }
  // The parsed signature is dropped and the full text kept.
  release.signature = std::string(*signature);
  return release;
}

std::string launcher_trusted_comment(std::uint64_t timestamp, std::string_view file,
                                     const SignedLauncher& signed_launcher) {
  // The tabs and colons here are what read_signed_launcher splits on, so the two functions must
  // change together.
  return "timestamp:" + std::to_string(timestamp) + "\tfile:" + std::string(file) +
         "\thashed\tversion:" + signed_launcher.version + "\tplatform:" + signed_launcher.platform;
}

std::expected<SignedLauncher, TrustError> read_signed_launcher(std::string_view trusted_comment) {
  std::optional<std::string_view> version;
  std::optional<std::string_view> platform;
  std::string_view rest = trusted_comment;
  while (true) {
    // One field per round. Without a further tab, `end` is npos and substr takes all that is left;
    // the loop stops after handling that last field.
    const std::size_t end = rest.find('\t');
    const std::string_view field = rest.substr(0, end);
    // The first colon ends the key, so a value may hold more of them. A field with no colon, such
    // as "hashed", is passed over.
    const std::size_t colon = field.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view key = field.substr(0, colon);
      std::optional<std::string_view>* slot = key == "version"    ? &version
                                              : key == "platform" ? &platform
                                                                  : nullptr;
      if (slot != nullptr) {
        // Two values would let two readers each take another one.
        if (slot->has_value()) {
          return std::unexpected(
              trust_error::Signature{"the signature names its " + std::string(key) + " twice"});
        }
        *slot = field.substr(colon + 1);
      }
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // These checks wait until the whole comment is read, since the fields may come in any order.
  if (!version) return std::unexpected(trust_error::Signature{"the signature names no version"});
  if (!parse_version(*version)) {
    return std::unexpected(trust_error::Signature{"the signed version is not MAJOR.MINOR.PATCH"});
  }
  // The version's emptiness is left to parse_version, but nothing parses the platform, so an empty
  // one is refused here.
  if (!platform || platform->empty()) {
    return std::unexpected(trust_error::Signature{"the signature names no platform"});
  }
  // The views point into the caller's text, so the values are copied before they leave.
  return SignedLauncher{std::string(*version), std::string(*platform)};
}

std::expected<void, TrustError> check_signed_launcher(const LauncherRelease& release,
                                                      std::string_view trusted_comment,
                                                      std::string_view platform) {
  ASSIGN_OR_RETURN(const SignedLauncher signed_launcher, read_signed_launcher(trusted_comment));
  // Versions are compared as written: without leading zeros there is one spelling of each.
  if (signed_launcher.version != release.version) {
    return std::unexpected(
        trust_error::Signature{"signed for a version other than the one offered"});
  }
  if (signed_launcher.platform != platform) {
    return std::unexpected(trust_error::Signature{"signed for another platform"});
  }
  return {};
}

bool is_newer_launcher(const Version& offered, std::string_view running) {
  // The comparison is strict: the same version is not newer, and an offered 0.0.0 does not replace
  // a running version that fails to parse.
  return parse_version(running).value_or(Version{}) < offered;
}

}  // namespace orv
