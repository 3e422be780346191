// build: the release builder. Reads GAME_DIR, writes the mirror tree into MIRROR_DIR and
// prints one JSON line {"release":R,"manifest_sha256":H,"files":N,"bytes":B}, exit 0, so that
// sign-pointer can be called next; a refused input prints its reasons (every refused file
// name among them) on stderr and exits 1.
#include "cli.hpp"
#include "release_builder/release_builder.hpp"
#include "verify/manifest.hpp"
#include "verify/pointer.hpp"

namespace orv::publish {

int run_build(std::span<char* const> args) {
  static constexpr FlagSpec kSpecs[] = {
      {"from"}, {"release"},
      {"exe"},  {"arg", true, true, false},
      {"out"},  {"pack-min-files", true, false, false},
  };
  const auto flags = parse_flags("build", args, kSpecs);
  if (!flags) return kExitUsage;
  BuildOptions options;
  options.from = flags->path("from");
  options.release = flags->one("release");
  options.exe = flags->one("exe");
  if (flags->has("arg")) options.args = flags->all("arg");
  options.out = flags->path("out");
  if (flags->has("pack-min-files")) {
    const auto n = parse_u64(flags->one("pack-min-files"));
    if (!n) return usage_error("build: --pack-min-files needs a whole number");
    options.pack_min_files = static_cast<std::size_t>(*n);
  }
  // A release the channel pointer could not name would be published in vain.
  if (!is_release_name(options.release)) {
    return usage_error("build: --release must be a release name such as 0.7.0-1234");
  }
  options.is_safe_path = [](std::string_view path) { return is_safe_path(path); };
  const auto built = build_release(options);
  if (!built) {
    print_error("build: " + built.error());
    return kExitFailed;
  }
  print_line(built->json_line());
  return kExitOk;
}

}  // namespace orv::publish
