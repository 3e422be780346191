// The update of one large incompressible file by its changed chunks, in process as the launcher
// runs it (OpenFolder, plan_update, update) against nginx on loopback, each figure measured
// against the file itself in the same run:
//   - what the chunk list adds: the manifest built with the file chunked against the same
//     release built with the chunk threshold above the file's size (aim: at most 100 bytes
//     per chunked file), and the list's size against the file's (aim: at most 0.02 %);
//   - case A, 1 % of the file changed in 10 places (overwrites, insertions of a few KiB, the
//     file growing at its end): the bytes nginx served for blobs/ and chunks/ against the
//     file's transfer size (aim: at most 1.5 %) and the requests (aim: at most 2 per place
//     and the list);
//   - case B, 10 one-byte insertions (aim: at most 0.2 %, the same requests);
//   - case C, 43 KB overwrites every 4.3 MB (1,000 at 4 GiB): reported only.
// Every update is checked: the plan named exactly the bytes served, no request asked for more
// than one range, and the installed file has the new release's bytes. Each plan and each
// update runs in a fresh process of its own, which reads how much its peak resident size rose
// over its size before the update (aim: at most 64 MiB, whatever the file's size).
//
// The file is BENCH_UPDATE_MIB MiB (default 4096; --quick: 64). At 4 GiB the work folder
// holds about 16 GB at its peak: the next release's source is the installed file edited as it
// is copied, and whatever the next step does not need is deleted first. The build of the file
// whole, for its manifest, holds it in memory as the builder does below the chunk threshold:
// about twice the file's size, for a moment.
// Usage: orv_update_bench WORK_DIR [--quick]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/sha256.hpp"
#include "base/str_cat.hpp"
#include "base/time_text.hpp"
#include "bench/bench_support.hpp"
#include "core/open_folder.hpp"
#include "core/update.hpp"
#include "net/testing/nginx_server.hpp"
#include "release_builder/release_builder.hpp"
#include "store/chunk_list.hpp"
#include "verify/manifest.hpp"
#include "verify/testing/test_signing.hpp"

namespace fs = std::filesystem;
using orv::bench::Clock;
using orv::bench::read_file;
using orv::bench::seconds_since;
using orv::bench::status_kib;
using namespace orv;

namespace {

constexpr std::size_t kBlock = 4 << 20;
const std::string kPath = "data/world.pak";
constexpr long kPeakAimKib = 64 * 1024;

// Bytes from a xorshift stream of its own for every seed.
void fill(std::string& out, std::uint64_t seed) {
  std::uint64_t x = seed * 0x9e3779b97f4a7c15ull + 1;
  for (std::size_t i = 0; i < out.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(out.data() + i, &x, std::min<std::size_t>(8, out.size() - i));
  }
}

// ---- the processes that plan and update, each fresh so that its peak is its own

std::shared_ptr<OpenFolder> open_game(const fs::path& game, const std::string& base) {
  Config config;
  config.game_folder = game;
  config.update_base_urls = {base};
  auto folder = OpenFolder::open(config, [](Event) {});
  if (!folder) {
    std::fprintf(stderr, "open %s: %s\n", game.c_str(), to_diagnostic(folder.error()).c_str());
    return nullptr;
  }
  return *folder;
}

// "--plan GAME BASE": prints "ok DOWNLOAD_BYTES".
int plan_child(const fs::path& game, const std::string& base) {
  auto folder = open_game(game, base);
  if (!folder) return 1;
  auto plan = plan_update(*folder);
  if (!plan || !*plan) {
    std::fprintf(stderr, "plan: %s\n",
                 plan ? "nothing to fetch" : to_diagnostic(plan.error()).c_str());
    return 1;
  }
  std::printf("ok %llu\n", static_cast<unsigned long long>((*plan)->download_bytes));
  return 0;
}

// "--update GAME BASE": prints "ok RSS_BEFORE_KIB PEAK_KIB SECONDS", the peak read once the
// update has ended, reset first where the kernel allows it.
int update_child(const fs::path& game, const std::string& base) {
  auto folder = open_game(game, base);
  if (!folder) return 1;
  orv::bench::reset_peak();
  const long before = status_kib("VmRSS");
  const auto start = Clock::now();
  auto done = update(*folder);
  const double seconds = seconds_since(start);
  const long peak = status_kib("VmHWM");
  if (!done || !std::holds_alternative<outcome::Installed>(*done)) {
    std::fprintf(stderr, "update: %s\n",
                 done ? to_diagnostic(*done).c_str() : to_diagnostic(done.error()).c_str());
    return 1;
  }
  std::printf("ok %ld %ld %.3f\n", before, peak, seconds);
  return 0;
}

std::string self_exe;

// Runs this program with `args` and returns what it printed, or none when it failed.
std::optional<std::string> run_self(const std::vector<std::string>& args) {
  std::vector<std::string> argv{self_exe};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  if (rc == 0) {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(out[0]);
  if (rc != 0) return std::nullopt;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !text.starts_with("ok ")) {
    std::fprintf(stderr, "bench: %s %s failed\n", args[0].c_str(), args[1].c_str());
    return std::nullopt;
  }
  return text.substr(3);
}

// ---- the publisher's side

// The signed pointer of channel "alpha" to `release`, by the development key the launcher
// built with the default keys trusts.
bool point(const fs::path& mirror, const std::string& base, const std::string& release,
           const std::string& manifest_sha256, std::uint64_t seq) {
  const auto now = std::chrono::system_clock::now();
  testing::PointerFields fields;
  fields.seq = std::to_string(seq);
  fields.release = str_cat("\"", release, "\"");
  fields.manifest_sha256 = str_cat("\"", manifest_sha256, "\"");
  fields.min_launcher = "\"0.7.0\"";
  fields.issued = str_cat("\"", format_utc_seconds(now - std::chrono::hours(48)), "\"");
  fields.expires = str_cat("\"", format_utc_seconds(now + std::chrono::hours(240)), "\"");
  fields.mirrors = str_cat("[\"", base, "\"]");
  const std::string json = fields.json();
  fs::create_directories(mirror / "channels");
  std::ofstream(mirror / "channels" / "alpha.json", std::ios::binary) << json;
  std::ofstream(mirror / "channels" / "alpha.json.sig", std::ios::binary)
      << testing::sign_base64(testing::dev_key_pair("release-1"), json);
  return fs::file_size(mirror / "channels" / "alpha.json") == json.size();
}

struct Built {
  std::string manifest_sha256;
  std::string manifest_text;
  FileEntry entry;  // the large file's
};

std::optional<Built> build(const fs::path& from, const std::string& release, const fs::path& out,
                           std::uint64_t chunk_threshold = 8u << 20) {
  publish::BuildOptions options;
  options.from = from;
  options.release = release;
  options.exe = "bin/game";
  options.out = out;
  options.is_safe_path = is_safe_path;
  options.chunk_threshold = chunk_threshold;
  auto built = publish::build_release(options);
  if (!built) {
    std::fprintf(stderr, "build %s: %s\n", release.c_str(), built.error().c_str());
    return std::nullopt;
  }
  Built b;
  b.manifest_sha256 = built->manifest_sha256;
  b.manifest_text = read_file(out / "releases" / (release + ".json"));
  auto manifest = read_manifest(b.manifest_text);
  if (!manifest) return std::nullopt;
  for (const FileEntry& e : manifest->files) {
    if (e.p == kPath) b.entry = e;
  }
  return b;
}

fs::path object_in(const fs::path& mirror, const std::string& folder, const std::string& hash) {
  return mirror / folder / hash.substr(0, 2) / hash;
}

// The release's files besides the large one: the executable the manifest names.
void write_game(const fs::path& from) {
  fs::create_directories(from / "bin");
  std::ofstream(from / "bin" / "game", std::ios::binary) << "#!/bin/sh\nexit 0\n";
  fs::create_directories((from / kPath).parent_path());
}

// ---- the edits

enum class EditKind { kOverwrite, kInsert, kGrow, kShrink };
struct Edit {
  EditKind kind;
  std::uint64_t at;  // in the old file; ignored at the end
  std::uint64_t length;
};

struct Written {
  std::string sha256;
  std::uint64_t size = 0;
};

// Writes `from` with `edits` (sorted by `at`, the end's last) to `to`, new bytes of a stream of
// their own for each edit, and hashes what it writes.
std::optional<Written> write_edited(const fs::path& from, const fs::path& to,
                                    const std::vector<Edit>& edits) {
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(from.c_str(), "rb"), std::fclose);
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(to.c_str(), "wb"), std::fclose);
  if (!in || !out) return std::nullopt;
  const std::uint64_t old_size = fs::file_size(from);
  Sha256 sha;
  Written w;
  std::string block(kBlock, '\0');
  bool ok = true;
  const auto emit = [&](std::string_view bytes) {
    ok = ok && std::fwrite(bytes.data(), 1, bytes.size(), out.get()) == bytes.size();
    sha.update(bytes);
    w.size += bytes.size();
  };
  std::uint64_t pos = 0;
  const auto copy = [&](std::uint64_t n) {
    pos += n;
    while (n > 0 && ok) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, kBlock));
      ok = std::fread(block.data(), 1, take, in.get()) == take;
      emit(std::string_view(block.data(), take));
      n -= take;
    }
  };
  std::uint64_t seed = 1000000;
  const auto fresh = [&](std::uint64_t n) {
    std::string bytes(static_cast<std::size_t>(n), '\0');
    fill(bytes, ++seed);
    emit(bytes);
  };
  std::uint64_t grow = 0;
  std::uint64_t shrink = 0;
  for (const Edit& e : edits) {
    if (e.kind == EditKind::kGrow) grow += e.length;
    if (e.kind == EditKind::kShrink) shrink += e.length;
  }
  for (const Edit& e : edits) {
    if (e.kind != EditKind::kOverwrite && e.kind != EditKind::kInsert) continue;
    const std::uint64_t end = e.at + (e.kind == EditKind::kOverwrite ? e.length : 0);
    if (e.at < pos || end > old_size - std::min(shrink, old_size)) {
      std::fprintf(stderr, "edit at %llu overlaps another or the file's end\n",
                   static_cast<unsigned long long>(e.at));
      return std::nullopt;
    }
    copy(e.at - pos);
    fresh(e.length);
    if (e.kind == EditKind::kOverwrite) {
      ok = ok && ::fseeko(in.get(), static_cast<off_t>(e.length), SEEK_CUR) == 0;
      pos += e.length;
    }
  }
  copy(old_size - shrink - pos);
  if (grow > 0) fresh(grow);
  if (!ok || std::fflush(out.get()) != 0) return std::nullopt;
  w.sha256 = sha.finish_hex();
  return w;
}

std::optional<std::string> hash_of(const fs::path& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!in) return std::nullopt;
  Sha256 sha;
  std::string block(kBlock, '\0');
  std::size_t n = 0;
  while ((n = std::fread(block.data(), 1, block.size(), in.get())) > 0) {
    sha.update(std::string_view(block.data(), n));
  }
  return sha.finish_hex();
}

struct Case {
  std::string name;
  std::string what;
  std::vector<Edit> edits;
  std::size_t places = 0;
  std::optional<double> aim_percent;  // none: reported, not aimed at
};

// Places spread evenly over the file, off the even grid by up to a quarter of their spacing.
std::uint64_t place(std::size_t i, std::size_t count, std::uint64_t size) {
  const std::uint64_t spacing = size / count;
  return spacing * i + spacing / 2 + spacing / 8 * (i % 3);
}

Case case_a(std::uint64_t size) {
  Case c{"A", "1 % of the file changed in 10 places", {}, 10, 1.5};
  const std::uint64_t overwrite = size * 15 / 10000;
  std::uint64_t inserted = 0;
  for (std::size_t i = 0; i < 9; ++i) {
    if (i % 3 == 1) {
      inserted += 2048 * (i / 3 + 1);
      c.edits.push_back({EditKind::kInsert, place(i, 10, size), 2048 * (i / 3 + 1)});
    } else {
      c.edits.push_back({EditKind::kOverwrite, place(i, 10, size), overwrite});
    }
  }
  c.edits.push_back({EditKind::kGrow, 0, size / 1000});
  c.what =
      str_cat("1 % of the file changed in 10 places: 6 overwrites of ", overwrite,
              " bytes, 3 insertions of 2, 4 and 6 KiB, ", size / 1000, " bytes added at the end");
  return c;
}

Case case_b(std::uint64_t size) {
  Case c{"B", "10 one-byte insertions", {}, 10, 0.2};
  for (std::size_t i = 0; i < 10; ++i)
    c.edits.push_back({EditKind::kInsert, place(i, 10, size), 1});
  return c;
}

Case case_c(std::uint64_t size) {
  // 1,000 at 4 GiB; a smaller file keeps their density.
  const std::size_t count = std::max<std::size_t>(10, size * 1000 / (4ull << 30));
  Case c{"C",
         str_cat(count, " overwrites of 43,000 bytes, one every ", size / count, " bytes"),
         {},
         count,
         std::nullopt};
  for (std::size_t i = 0; i < count; ++i) {
    c.edits.push_back({EditKind::kOverwrite, place(i, count, size), 43000});
  }
  return c;
}

// What nginx served from log line `from` on, once the log has stopped growing: it writes a
// request's line as the request ends, which can be just after the client has its last byte.
std::vector<testing::NginxServer::Served> served_from(const testing::NginxServer& nginx,
                                                      std::size_t from) {
  auto served = nginx.served();
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto again = nginx.served();
    if (again.size() == served.size()) break;
    served = std::move(again);
  }
  if (from >= served.size()) return {};
  return {served.begin() + static_cast<std::ptrdiff_t>(from), served.end()};
}

struct Fetched {
  std::uint64_t bytes = 0;  // body bytes of blobs/ and chunks/
  std::size_t lists = 0;
  std::size_t ranges = 0;
  std::size_t whole = 0;        // blobs/ requests without a range
  std::size_t multi_range = 0;  // requests asking for several ranges at once
  std::size_t other = 0;        // blobs/ requests outside the large file's object
};

Fetched count(const std::vector<testing::NginxServer::Served>& served,
              const std::string& object_uri) {
  Fetched f;
  for (const auto& r : served) {
    if (r.uri.starts_with("/chunks/")) {
      ++f.lists;
    } else if (r.uri.starts_with("/blobs/")) {
      if (r.uri != object_uri) ++f.other;
      if (r.range.empty()) {
        ++f.whole;
      } else {
        ++f.ranges;
      }
    } else {
      continue;
    }
    if (r.range.find(',') != std::string::npos) ++f.multi_range;
    f.bytes += r.body_bytes;
  }
  return f;
}

const char* met(bool ok) { return ok ? "met" : "MISSED"; }

struct Updated {
  std::uint64_t planned = 0;
  Fetched fetched;
  long before_kib = 0;
  long peak_kib = 0;
  double seconds = 0;
};

// Plans and updates `game` to the release the channel points at, each in a process of its own,
// and counts what nginx served during the update.
std::optional<Updated> plan_and_update(const testing::NginxServer& nginx, const fs::path& game,
                                       const std::string& object_uri) {
  const auto planned = run_self({"--plan", game.string(), nginx.base_url()});
  if (!planned) return std::nullopt;
  Updated u;
  u.planned = std::strtoull(planned->c_str(), nullptr, 10);
  const std::size_t mark = served_from(nginx, 0).size();
  const auto updated = run_self({"--update", game.string(), nginx.base_url()});
  if (!updated) return std::nullopt;
  if (std::sscanf(updated->c_str(), "%ld %ld %lf", &u.before_kib, &u.peak_kib, &u.seconds) != 3) {
    return std::nullopt;
  }
  u.fetched = count(served_from(nginx, mark), object_uri);
  return u;
}

// The checks every update must pass, whatever the figures: false when one fails.
bool check(const Updated& u, const fs::path& installed, const std::string& sha256) {
  bool ok = true;
  if (u.fetched.bytes != u.planned) {
    std::fprintf(stderr, "  FAILED: the plan said %llu bytes, nginx served %llu\n",
                 static_cast<unsigned long long>(u.planned),
                 static_cast<unsigned long long>(u.fetched.bytes));
    ok = false;
  }
  if (u.fetched.multi_range > 0) {
    std::fprintf(stderr, "  FAILED: %zu requests of several ranges\n", u.fetched.multi_range);
    ok = false;
  }
  if (hash_of(installed) != sha256) {
    std::fprintf(stderr, "  FAILED: %s is not the release's file\n", installed.c_str());
    ok = false;
  }
  return ok;
}

void print_memory(const Updated& u) {
  const long rise = u.peak_kib - u.before_kib;
  std::printf("  %-44s %8.1f s\n", "update (plan apart)", u.seconds);
  std::printf("  %-44s %8.1f MiB over %.1f MiB before (aim: at most %ld MiB: %s)\n",
              "peak resident size of the update", static_cast<double>(rise) / 1024,
              static_cast<double>(u.before_kib) / 1024, kPeakAimKib / 1024,
              met(rise <= kPeakAimKib));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--plan") == 0) return plan_child(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "--update") == 0) return update_child(argv[2], argv[3]);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORK_DIR [--quick]\n", argv[0]);
    return 2;
  }
  self_exe = fs::read_symlink("/proc/self/exe").string();
  // Each line as it comes, also into a log: a run at 4 GiB takes minutes.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const fs::path work = fs::absolute(argv[1]);
  const bool quick = argc > 2 && std::strcmp(argv[2], "--quick") == 0;
  std::uint64_t mib = quick ? 64 : 4096;
  if (const char* env = std::getenv("BENCH_UPDATE_MIB"); env != nullptr && !quick) {
    mib = std::strtoull(env, nullptr, 10);
  }
  const std::uint64_t size = mib << 20;
  fs::remove_all(work);
  fs::create_directories(work);
  const fs::path mirror = work / "mirror";
  const fs::path game = work / "game";
  fs::create_directories(mirror);
  auto server = testing::NginxServer::start(mirror);
  if (!server) {
    std::fprintf(stderr, "nginx: %s\n", server.error().c_str());
    return 1;
  }
  const testing::NginxServer& nginx = **server;
  bool ok = true;
  if (quick) std::printf("--quick: a file far below the aims' size, whose figures mean nothing\n");

  // ---- release 1: generated, published chunked and, for its manifest, whole
  auto start = Clock::now();
  std::string release = "1.0.0-1";
  fs::path from = work / "src-1";
  write_game(from);
  {
    std::ofstream out(from / kPath, std::ios::binary);
    std::string block(kBlock, '\0');
    for (std::uint64_t at = 0; at < size; at += kBlock) {
      fill(block, at / kBlock + 1);
      out.write(block.data(),
                static_cast<std::streamsize>(std::min<std::uint64_t>(kBlock, size - at)));
    }
    if (!out.flush()) {
      std::fprintf(stderr, "cannot write %s\n", (from / kPath).c_str());
      return 1;
    }
  }
  auto built = build(from, release, mirror);
  if (!built || !built->entry.c) {
    std::fprintf(stderr, "release 1: the large file was not chunked\n");
    return 1;
  }
  const double build_seconds = seconds_since(start);
  const fs::path plain_out = work / "plain";
  auto plain = build(from, release, plain_out, size + 1);
  if (!plain) return 1;
  fs::remove_all(plain_out);
  fs::remove_all(from);
  const std::uint64_t list_size = built->entry.c->s;
  std::printf(
      "data: %llu MiB of incompressible bytes, generated and published chunked in %.1f s (%llu "
      "chunks)\n",
      static_cast<unsigned long long>(mib), build_seconds,
      static_cast<unsigned long long>((list_size - kChunkListHeaderBytes) / kChunkRecordBytes));
  {
    const double growth = static_cast<double>(built->manifest_text.size()) -
                          static_cast<double>(plain->manifest_text.size());
    const double list_percent =
        100.0 * static_cast<double>(list_size) / static_cast<double>(built->entry.s);
    std::printf("metadata of one chunked file:\n");
    std::printf("  %-44s %8zu bytes\n", "manifest, the file chunked", built->manifest_text.size());
    std::printf("  %-44s %8zu bytes  growth %.0f bytes per chunked file (aim: at most 100: %s)\n",
                "manifest, the file whole", plain->manifest_text.size(), growth,
                met(growth <= 100));
    std::printf("  %-44s %8llu bytes  %.4f %% of the file (aim: at most 0.02 %%: %s)\n\n",
                "chunk list", static_cast<unsigned long long>(list_size), list_percent,
                met(list_percent <= 0.02));
  }

  // ---- the install: the whole file, as no release is there to take chunks from
  if (!point(mirror, nginx.base_url(), release, built->manifest_sha256, 1)) return 1;
  std::string object_uri = str_cat("/blobs/", built->entry.h.substr(0, 2), "/", built->entry.h);
  auto installed = plan_and_update(nginx, game, object_uri);
  if (!installed) return 1;
  std::printf("install of release 1 (the whole file):\n");
  std::printf("  %-44s %8llu bytes planned, %llu served in %zu request(s)\n", "fetched",
              static_cast<unsigned long long>(installed->planned),
              static_cast<unsigned long long>(installed->fetched.bytes),
              installed->fetched.ranges + installed->fetched.whole + installed->fetched.lists);
  print_memory(*installed);
  ok = check(*installed, game / "releases" / release / kPath, built->entry.h) && ok;
  std::printf("\n");

  std::uint64_t seq = 1;
  std::string previous_object = built->entry.h;
  for (const Case& c : {case_a(size), case_b(size), case_c(size)}) {
    // The next release is the installed file edited; the mirror's old object is served no more.
    fs::remove(object_in(mirror, "blobs", previous_object));
    const std::string next = str_cat("1.0.0-", ++seq);
    from = work / str_cat("src-", seq);
    write_game(from);
    auto written = write_edited(game / "releases" / release / kPath, from / kPath, c.edits);
    if (!written) {
      std::fprintf(stderr, "case %s: cannot write the edited file\n", c.name.c_str());
      return 1;
    }
    built = build(from, next, mirror);
    fs::remove_all(from);
    if (!built || built->entry.h != written->sha256 || !built->entry.c) {
      std::fprintf(stderr, "case %s: the release was not built as written\n", c.name.c_str());
      return 1;
    }
    if (!point(mirror, nginx.base_url(), next, built->manifest_sha256, seq)) return 1;
    release = next;
    previous_object = built->entry.h;
    object_uri = str_cat("/blobs/", built->entry.h.substr(0, 2), "/", built->entry.h);

    auto u = plan_and_update(nginx, game, object_uri);
    if (!u) return 1;
    std::uint64_t changed = 0;
    for (const Edit& e : c.edits) changed += e.length;
    const double transfer = static_cast<double>(built->entry.transfer_size());
    const double percent = 100.0 * static_cast<double>(u->fetched.bytes) / transfer;
    const std::size_t requests = u->fetched.ranges + u->fetched.whole + u->fetched.lists;
    std::printf("case %s: %s (%llu bytes, %.4f %% of the file, changed):\n", c.name.c_str(),
                c.what.c_str(), static_cast<unsigned long long>(changed),
                100.0 * static_cast<double>(changed) / static_cast<double>(written->size));
    std::printf("  %-44s %8llu bytes\n", "planned", static_cast<unsigned long long>(u->planned));
    if (c.aim_percent) {
      std::printf("  %-44s %8llu bytes  %.3f %% of the file's %.0f (aim: at most %.1f %%: %s)\n",
                  "served for blobs/ and chunks/",
                  static_cast<unsigned long long>(u->fetched.bytes), percent, transfer,
                  *c.aim_percent, met(percent <= *c.aim_percent));
      std::printf("  %-44s %8zu  %zu ranges, %zu list (aim: at most %zu: %s)\n", "requests",
                  requests, u->fetched.ranges, u->fetched.lists, 2 * c.places + 1,
                  met(requests <= 2 * c.places + 1 && u->fetched.lists == 1));
    } else {
      std::printf("  %-44s %8llu bytes  %.3f %% of the file's %.0f\n",
                  "served for blobs/ and chunks/",
                  static_cast<unsigned long long>(u->fetched.bytes), percent, transfer);
      std::printf("  %-44s %8zu  %zu ranges, %zu list\n", "requests", requests, u->fetched.ranges,
                  u->fetched.lists);
    }
    if (u->fetched.whole > 0 || u->fetched.other > 0) {
      std::printf("  %zu request(s) of the whole object, %zu of other objects\n", u->fetched.whole,
                  u->fetched.other);
    }
    print_memory(*u);
    ok = check(*u, game / "releases" / release / kPath, written->sha256) && ok;
    std::printf("  plan and served agree, one range a request, the file as published: %s\n\n",
                ok ? "yes" : "NO");
  }
  server->reset();
  if (std::getenv("BENCH_KEEP") == nullptr) fs::remove_all(work);
  return ok ? 0 : 1;
}
