// Benchmarks of the engine's own look at an installed release, each against a reference tool
// measured in the same run on the same files, warm cache for both:
//   1. the fast check before every start (changed_files) over 20,000 unchanged files,
//      against `find -type f -printf '%s %T@\n'`, which reads the same metadata;
//   2. repair of an intact 1 GiB release (64 files of 16 MiB), which hashes everything and
//      restores nothing, against sha256sum and `openssl dgst -sha256` over the same files
//      (one process each, so one core each; the repair may use every core).
// Usage: orv_engine_bench WORK_DIR [--quick]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "core/open_folder.hpp"
#include "core/repair.hpp"
#include "core/update.hpp"
#include "release_builder/release_builder.hpp"
#include "store/blob_store.hpp"
#include "verify/manifest.hpp"

namespace fs = std::filesystem;
using orv::bench::Clock;
using orv::bench::read_file;
using orv::bench::seconds_since;
using orv::bench::timed_spawn;
using namespace orv;

namespace {

// Bytes from a xorshift stream: every file differs, so every file is its own blob.
void fill(std::string& out, std::uint64_t seed) {
  std::uint64_t x = seed * 0x9e3779b97f4a7c15ull + 1;
  for (std::size_t i = 0; i < out.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(out.data() + i, &x, std::min<std::size_t>(8, out.size() - i));
  }
}

struct Installed {
  std::shared_ptr<OpenFolder> core;
  Manifest manifest;
  fs::path folder;  // "releases/{name}"
};

// Installs a release of `count` files of `size` bytes in WORK/game-NAME as a finished update
// leaves it: built by the publisher's builder, every file's blob in the store, the manifest
// kept and recorded, the release folder linked from the store and made current. The game
// files themselves become the blobs and the mirror tree is deleted, so the release costs its
// size in disk once. Nothing is downloaded: no server is needed.
std::optional<Installed> install(const fs::path& work, const std::string& name, std::size_t count,
                                 std::size_t size) {
  const fs::path from = work / ("src-" + name);
  const fs::path mirror = work / ("mirror-" + name);
  std::string content(size, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    fill(content, i + 1);
    const fs::path p = from / ("d" + std::to_string(i % 100)) / ("f" + std::to_string(i));
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  auto built = publish::build_release({.from = from,
                                       .release = name,
                                       .exe = "d0/f0",
                                       .args = {},
                                       .out = mirror,
                                       .is_safe_path = is_safe_path});
  if (!built) {
    std::fprintf(stderr, "build: %s\n", built.error().c_str());
    return std::nullopt;
  }
  const std::string manifest_text = read_file(mirror / "releases" / (name + ".json"));
  auto manifest = read_manifest(manifest_text);
  if (!manifest) {
    std::fprintf(stderr, "build: manifest unreadable\n");
    return std::nullopt;
  }

  Config config;
  config.game_folder = work / ("game-" + name);
  auto core = OpenFolder::open(config, [](Event) {});
  if (!core) {
    std::fprintf(stderr, "open: %s\n", to_diagnostic(core.error()).c_str());
    return std::nullopt;
  }
  Platform& platform = (*core)->platform();
  const fs::path& data = config.game_folder;
  for (const FileEntry& entry : manifest->files) {
    const fs::path blob = blob_path(data, entry.h);
    fs::create_directories(blob.parent_path());
    fs::rename(join_entry_path(from, entry.p), blob);
  }
  std::ofstream(data / "manifests" / (name + ".json"), std::ios::binary) << manifest_text;
  fs::remove_all(from);
  fs::remove_all(mirror);
  if (!materialise_release(platform, data, *manifest)) {
    std::fprintf(stderr, "materialise_release failed\n");
    return std::nullopt;
  }
  auto work_lock = (*core)->begin_work();
  if (!work_lock) return std::nullopt;
  auto recorded =
      (*core)->update_state([&](State& s) { s.manifests[name] = built->manifest_sha256; });
  if (!recorded || !switch_to(**core, name, *manifest, SwitchDirection::kForward)) {
    std::fprintf(stderr, "cannot record the release in the state\n");
    return std::nullopt;
  }
  return Installed{*core, std::move(*manifest), data / "releases" / name};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORK_DIR [--quick]\n", argv[0]);
    return 2;
  }
  const fs::path work = fs::absolute(argv[1]);
  const bool quick = argc > 2 && std::strcmp(argv[2], "--quick") == 0;
  const std::size_t small_files = quick ? 2000 : 20000;
  const std::size_t big_files = 64;
  const std::size_t big_size = quick ? (1u << 20) : (16u << 20);  // 64 x 16 MiB = 1 GiB
  constexpr int kRounds = 5;
  fs::remove_all(work);
  fs::create_directories(work);

  // ---- 1. the fast check against find
  {
    auto start = Clock::now();
    auto installed = install(work, "1.0-1", small_files, 300);
    if (!installed) return 1;
    std::printf("data: installed %zu files in %.1f s\n", installed->manifest.files.size(),
                seconds_since(start));
    const std::vector<std::string> find = {
        "find", installed->folder.string(), "-type", "f", "-printf", "%s %T@\\n"};
    const auto recorded = installed->core->state().files;
    Platform& platform = installed->core->platform();
    double ours = 1e9;
    double theirs = 1e9;
    for (int round = 0; round < kRounds + 1; ++round) {
      start = Clock::now();
      const auto changed =
          changed_files(platform, installed->core->game_folder(), installed->manifest.release,
                        installed->manifest, recorded);
      const double t = seconds_since(start);
      if (!changed.empty()) {
        std::fprintf(stderr, "changed_files found %zu changed files, first %s\n", changed.size(),
                     changed.front().c_str());
        return 1;
      }
      const double f = timed_spawn(find);
      if (f < 0) return 1;
      if (round == 0) continue;  // warms the cache for both
      ours = std::min(ours, t);
      theirs = std::min(theirs, f);
    }
    std::printf("fast check of %zu unchanged files (warm cache, best of %d):\n",
                installed->manifest.files.size(), kRounds);
    std::printf("  %-44s %8.4f s\n", "changed_files", ours);
    std::printf("  %-44s %8.4f s  ratio (ours/theirs) %.2fx\n", "find -type f -printf '%s %T@\\n'",
                theirs, ours / theirs);
    std::printf("  (aim: at most 1.50x)\n\n");
    installed->core.reset();
    fs::remove_all(work / "game-many");
  }

  // ---- 2. repair of an intact release against sha256sum
  {
    auto start = Clock::now();
    auto installed = install(work, "1.0-2", big_files, big_size);
    if (!installed) return 1;
    std::printf("data: installed %zu files of %zu MiB in %.1f s\n", big_files, big_size >> 20,
                seconds_since(start));
    std::vector<std::string> sha256sum = {"sha256sum"};
    std::vector<std::string> openssl = {"openssl", "dgst", "-sha256"};
    for (const FileEntry& e : installed->manifest.files) {
      sha256sum.push_back(join_entry_path(installed->folder, e.p).string());
      openssl.push_back(sha256sum.back());
    }
    constexpr int kRepairRounds = 3;
    double ours = 1e9;
    double theirs = 1e9;
    double openssl_best = 1e9;
    for (int round = 0; round < kRepairRounds + 1; ++round) {
      start = Clock::now();
      auto report = repair(*installed->core);
      const double t = seconds_since(start);
      if (!report || report->checked != big_files || report->bad != 0 ||
          report->removed_extra != 0) {
        std::fprintf(
            stderr, "repair: %s\n",
            report ? to_diagnostic(*report).c_str() : to_diagnostic(report.error()).c_str());
        return 1;
      }
      const double s = timed_spawn(sha256sum);
      const double o = timed_spawn(openssl);
      if (s < 0 || o < 0) return 1;
      if (round == 0) continue;
      ours = std::min(ours, t);
      theirs = std::min(theirs, s);
      openssl_best = std::min(openssl_best, o);
    }
    const double bytes = static_cast<double>(big_files * big_size);
    std::printf("repair of an intact release of %zu files, %zu MiB (warm cache, best of %d):\n",
                big_files, big_files * big_size >> 20, kRepairRounds);
    std::printf("  %-44s %8.3f s  %7.0f MB/s\n", "repair", ours, bytes / ours / 1e6);
    std::printf("  %-44s %8.3f s  %7.0f MB/s\n", "sha256sum", theirs, bytes / theirs / 1e6);
    std::printf("  %-44s %8.3f s  %7.0f MB/s\n", "openssl dgst -sha256", openssl_best,
                bytes / openssl_best / 1e6);
    std::printf("  throughput ratio (ours/sha256sum) %.2fx\n", theirs / ours);
    std::printf("  throughput ratio (ours/openssl) %.2fx (aim >= 1.80x with two cores)\n",
                openssl_best / ours);
  }
  if (std::getenv("BENCH_KEEP") == nullptr) fs::remove_all(work);
  return 0;
}
