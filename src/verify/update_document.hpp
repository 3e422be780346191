// The launcher's update document ("latest.json"): the newest published launcher, its notes
// and date, and per platform the executable's address and its minisign signature. Read
// strictly; nothing in it is trusted until the executable's signature has been checked
// against the embedded updater key.
//
// Thread contract: plain values and free functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "verify/pointer.hpp"
#include "verify/trust_error.hpp"

namespace orv {

// The platform entry this launcher reads.
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
// The notes make the document the size it is; a megabyte leaves them plenty of room.
inline constexpr std::size_t kUpdateDocumentLimit = 1 << 20;

struct LauncherRelease {
  std::string version;  // as written: MAJOR.MINOR.PATCH
  Version parsed_version;
  std::string notes;      // empty when the document has none
  std::string pub_date;   // as written; empty when the document has none
  std::string url;        // absolute http or https, resolved against the document's address
  std::string signature;  // the whole ".minisig" text; parses as one
  bool operator==(const LauncherRelease&) const = default;
};

// Reads the document fetched from `document_url` (an absolute http or https address) and
// takes the entry of `platform`. Required: `version` (exactly MAJOR.MINOR.PATCH in ASCII
// digits: a pre-release or build suffix is refused, so a document can never offer a test
// build to players by accident) and `platforms` with the entry, holding `url` and `signature`
// as strings. `notes` and `pub_date` may be left out, else they are strings. Other keys and
// other platforms are ignored. Errors are Invalid "launcher update document: ...".
std::expected<LauncherRelease, TrustError> parse_update_document(
    std::string_view body, std::string_view document_url,
    std::string_view platform = kUpdatePlatform);

// `reference` resolved against the absolute address `base` (RFC 3986), which must give an
// absolute http or https address without white space or control characters.
std::expected<std::string, std::string> resolve_url(std::string_view base,
                                                    std::string_view reference);

// What the publisher signs of a launcher beyond its bytes, in the signature's trusted comment,
// whose tab-separated "key:value" fields minisign starts ("timestamp:T\tfile:NAME\thashed")
// and the publisher continues with "version:V\tplatform:P". The document's own version is
// covered by no signature; these are.
struct SignedLauncher {
  std::string version;  // MAJOR.MINOR.PATCH
  std::string platform;
  bool operator==(const SignedLauncher&) const = default;
};

// The trusted comment the publisher signs for `file` published as `signed_launcher`.
std::string launcher_trusted_comment(std::uint64_t timestamp, std::string_view file,
                                     const SignedLauncher& signed_launcher);

// Reads the version and platform fields of a trusted comment; each must be there exactly
// once, the version as strict as the document's. Other fields are minisign's and are left
// alone. Errors are Signature ones.
std::expected<SignedLauncher, TrustError> read_signed_launcher(std::string_view trusted_comment);

// Whether `trusted_comment` (its global signature already checked) signs the launcher that
// `release` offers for `platform`: the same version, spelled the same, for that platform.
// Anything else is an executable published as something other than what the document says
// it is, an older one under a newer number say, and is refused.
std::expected<void, TrustError> check_signed_launcher(const LauncherRelease& release,
                                                      std::string_view trusted_comment,
                                                      std::string_view platform = kUpdatePlatform);

// True when `offered` is a higher MAJOR.MINOR.PATCH than `running`; a running version that
// does not parse counts as 0.0.0, so that such a build can always be replaced.
bool is_newer_launcher(const Version& offered, std::string_view running);

}  // namespace orv
