// orvandale-publish: the tool with which the publisher makes signing keys, signed channel
// pointers, signed launcher releases and the signed APT repository of the Debian package, and
// checks pointers and manifests exactly as the launcher will.
//
//   orvandale-publish COMMAND [FLAGS]
//   orvandale-publish --help
//
// Results go to stdout as one line; exit 0 on success, 1 when the input is refused, 2 on bad
// usage (message on stderr). Scripts outside the project call this interface: keep its names
// and outputs stable. To add a command, add its file and one row to kCommands.
#include <array>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "platform/platform.hpp"
#include "verify/keys.hpp"

namespace orv::publish {
namespace {

struct Command {
  std::string_view name;
  std::string_view usage;
  int (*run)(std::span<char* const> args);
};

constexpr std::array kCommands = {
    Command{"keygen", "keygen --out DIR --id ID [--minisign]", run_keygen},
    Command{"sign-pointer",
            "sign-pointer --key PRIVATE_KEY_FILE --channel C --release R --manifest-sha256 H "
            "--seq N --min-launcher V --issued T --expires T --mirror URL [--mirror URL ...] "
            "--out DIR [--allow-expired]",
            run_sign_pointer},
    Command{"verify-pointer",
            "verify-pointer --pointer FILE --signature FILE --key ID=HEX [--key ID=HEX ...] "
            "--channel C --now SECONDS --last-seq N",
            run_verify_pointer},
    Command{"validate-manifest", "validate-manifest --manifest FILE --sha256 HEX --release R",
            run_validate_manifest},
    Command{"build",
            "build --from GAME_DIR --release R --exe PATH [--arg A ...] --out MIRROR_DIR "
            "[--pack-min-files N]",
            run_build},
    Command{"launcher-release",
            "launcher-release --exe FILE --version V --key MINISIGN_KEY_FILE --url-base URL "
            "--out DIR [--notes TEXT]",
            run_launcher_release},
    Command{"apt-repository", "apt-repository --debs DIR --key OPENPGP_SECRET_KEY_FILE --out DIR",
            run_apt_repository},
};

// Every command with its flags; the manual page (orvandale-publish.1) describes the same
// commands and flags, and a test holds the two together.
std::string help_text() {
  std::string text =
      "usage: orvandale-publish COMMAND [FLAGS]\n"
      "       orvandale-publish --help\n\n"
      "Makes signing keys, signed channel pointers, releases, launcher releases and the APT\n"
      "repository of the Debian package, and checks pointers and manifests as the launcher "
      "does.\n\n"
      "options:\n"
      "  --help  print this help and exit\n\n"
      "commands:";
  for (const Command& command : kCommands) {
    text += "\n  ";
    text += command.usage;
  }
  return text;
}

int usage() {
  print_error(help_text());
  return kExitUsage;
}

}  // namespace
}  // namespace orv::publish

int main(int argc, char** argv) {
  using namespace orv::publish;
  (void)orv::embedded_keys();  // a malformed built-in key table stops the program here
  std::vector<std::string> texts = orv::program_arguments(argc, argv);
  std::vector<char*> pointers;
  pointers.reserve(texts.size());
  for (std::string& text : texts) pointers.push_back(text.data());
  const std::span<char* const> args(pointers);
  if (args.size() < 2) return usage();
  const std::string_view name = args[1];
  for (const Command& command : kCommands) {
    if (command.name == name) return command.run(args.subspan(2));
  }
  if (name == "--help" || name == "-h" || name == "help") {
    std::printf("%s\n", help_text().c_str());
    return kExitOk;
  }
  print_error("unknown command: " + std::string(name));
  return usage();
}
