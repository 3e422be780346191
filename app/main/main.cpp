// orvandale-launcher: the window players start. For now its commands are answered by a
// stand-in (StubCommands) until the core is attached.
//
//   orvandale-launcher [--website ORIGIN]
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "main/shell.hpp"
#include "main/stub_commands.hpp"

int main(int argc, char** argv) {
  orv::app::ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--website" && i + 1 < argc) {
      options.website = argv[++i];
    } else {
      std::fprintf(stderr, "usage: orvandale-launcher [--website ORIGIN]\n");
      return 2;
    }
  }
  options.storage = orv::webview::default_storage_dirs(orv::app::kApplicationId);

  orv::app::StubCommands commands;
  auto shell = orv::app::Shell::create(options, commands);
  if (!shell) {
    std::fprintf(stderr, "error while running the Orvandale launcher: %s\n", shell.error().c_str());
    return 1;
  }
  if (auto ran = (*shell)->run(); !ran) {
    std::fprintf(stderr, "error while running the Orvandale launcher: %s\n", ran.error().c_str());
    return 1;
  }
  return 0;
}
