// validate-manifest: runs validate_manifest. Success: one JSON line
// {"release":R,"files":N,"packs":M,"bytes":SUM_OF_s}, exit 0; failure: the message, exit 1.
#include <boost/json.hpp>
#include <limits>

#include "base/json.hpp"
#include "cli.hpp"
#include "verify/manifest.hpp"

namespace orv::publish {

int run_validate_manifest(std::span<char* const> args) {
  static constexpr FlagSpec kSpecs[] = {{"manifest"}, {"sha256"}, {"release"}};
  const auto flags = parse_flags("validate-manifest", args, kSpecs);
  if (!flags) return kExitUsage;
  const auto bytes = read_file(flags->path("manifest"), kManifestBodyLimit);
  if (!bytes) {
    print_error("validate-manifest: " + bytes.error());
    return kExitFailed;
  }
  const auto manifest = validate_manifest(*bytes, flags->one("sha256"), flags->one("release"));
  if (!manifest) {
    // A manifest that fails validation is this command's answer, so it goes through print_line,
    // unlike the read error above, which goes through print_error.
    print_line(display(manifest.error()));
    return kExitFailed;
  }
  std::uint64_t total = 0;
  for (const FileEntry& file : manifest->files) {
    // On overflow the builtin stores the wrapped sum, so the total is set to the maximum instead:
    // 18446744073709551615 plus 2 would otherwise show as 1. Once there it stays, since adding 0
    // changes nothing and any larger size overflows again.
    if (__builtin_add_overflow(total, file.s, &total))
      total = std::numeric_limits<std::uint64_t>::max();
  }
  print_line(json::serialize(boost::json::object{{"release", manifest->release},
                                                 {"files", manifest->files.size()},
                                                 {"packs", manifest->packs.size()},
                                                 {"bytes", total}}));
  return kExitOk;
}

}  // namespace orv::publish
