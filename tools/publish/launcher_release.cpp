// launcher-release --exe FILE --version V --key KEYFILE --url-base URL --out DIR [--notes TEXT]:
// publishes a launcher executable. Writes DIR/NAME.minisig (NAME the executable's file name;
// prehashed, trusted comment "timestamp:T\tfile:NAME\thashed" as minisign writes it, then
// "\tversion:V\tplatform:linux-x86_64", which the launcher needs to match the document) and
// DIR/latest.json, the update document whose linux-x86_64 entry holds URL + NAME and the
// signature's text. Both are read back with the launcher's own readers before the tool
// reports success. Prints the document as one line. The executable itself is uploaded
// beside them by the publisher.
#include <sodium.h>

#include <chrono>
#include <cstdint>

#include "base/json.hpp"
#include "base/path_text.hpp"
#include "base/time_text.hpp"
#include "cli.hpp"
#include "minisign_secret_key.hpp"
#include "verify/minisign.hpp"
#include "verify/update_document.hpp"

namespace orv::publish {

namespace {

constexpr std::size_t kExecutableLimit = std::size_t{1} << 30;

// The name goes into an address and into the trusted comment's tab-separated fields.
bool is_publishable_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

int run_launcher_release(std::span<char* const> args) {
  static constexpr FlagSpec kSpecs[] = {{"exe"},      {"version"}, {"key"},
                                        {"url-base"}, {"out"},     {"notes", true, false, false}};
  const auto flags = parse_flags("launcher-release", args, kSpecs);
  if (!flags) return kExitUsage;
  const std::string& version = flags->one("version");
  if (!parse_version(version)) {
    return usage_error("launcher-release: --version must be MAJOR.MINOR.PATCH");
  }
  const std::string& url_base = flags->one("url-base");
  if (!is_mirror_url(url_base)) {
    return usage_error("launcher-release: --url-base must be an http or https URL ending in /");
  }
  const std::filesystem::path exe = flags->path("exe");
  const std::string name = path_text(exe.filename());
  if (!is_publishable_name(name)) {
    return usage_error(
        "launcher-release: the executable's file name may hold only letters, digits, '.', '-' "
        "and '_'");
  }
  const auto fail = [](const std::string& message) {
    print_error("launcher-release: " + message);
    return kExitFailed;
  };
  auto key_text = read_file(flags->path("key"), minisign::kKeyTextLimit + 1);
  if (!key_text) return fail(key_text.error());
  auto key = read_minisign_secret_key(*key_text);
  sodium_memzero(key_text->data(), key_text->size());
  if (!key) return fail(flags->one("key") + ": " + key.error());
  const auto executable = read_file(exe, kExecutableLimit);
  if (!executable) return fail(executable.error());

  const auto now = Platform::native().now();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
  // The version and platform are signed with the executable: the document's own are not,
  // and the launcher installs only what the signature says the executable is.
  const std::string comment =
      launcher_trusted_comment(static_cast<std::uint64_t>(seconds.count()), name,
                               SignedLauncher{version, std::string(kUpdatePlatform)});
  const std::string signature = key->sign_prehashed(*executable, comment);

  boost::json::object entry{{"url", url_base + name}, {"signature", signature}};
  boost::json::object document{{"version", version},
                               {"notes", flags->one("notes")},
                               {"pub_date", format_utc_seconds(now)},
                               {"platforms", boost::json::object{{kUpdatePlatform, entry}}}};
  const std::string document_text = json::serialize(document);

  // Whatever is published must pass the launcher's own checks.
  const std::string document_url = url_base + "latest.json";
  const auto read_back = parse_update_document(document_text, document_url);
  if (!read_back) return fail(display(read_back.error()));
  if (auto verified = minisign::verify(key->public_key(), read_back->signature, *executable);
      !verified) {
    return fail(display(verified.error()));
  }
  const auto read_signature = minisign::parse_signature(read_back->signature);
  if (!read_signature) return fail(display(read_signature.error()));
  if (auto matches = check_signed_launcher(*read_back, read_signature->trusted_comment); !matches) {
    return fail(display(matches.error()));
  }

  const std::filesystem::path out = flags->path("out");
  if (auto created = create_folder(out); !created) return fail(created.error());
  auto wrote = write_file_atomic(out / (name + ".minisig"), signature);
  if (wrote) wrote = write_file_atomic(out / "latest.json", document_text + "\n");
  if (!wrote) return fail(wrote.error());
  print_line(document_text);
  return kExitOk;
}

}  // namespace orv::publish
