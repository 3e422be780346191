// Benchmarks of the content store and transfer, each against a reference tool measured
// in the same run on the same data:
//   1. hash_file against `openssl dgst -sha256` (warm cache);
//   2. fetching a 1 GiB release of 64 compressible files, and one of 20,000 files of
//      4-64 KiB, from nginx on loopback into the store (decoded and verified), against
//      `curl --parallel --parallel-max 16` and `aria2c -j16` on the same blob URLs;
//   3. materialise_release of the 20,000 files against `cp -al`.
// Usage: orv_transfer_bench WORK_DIR [--quick]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>

#include "base/sha256.hpp"
#include "bench/bench_support.hpp"
#include "net/pack_transfer.hpp"
#include "net/testing/nginx_server.hpp"
#include "release_builder/release_builder.hpp"
#include "store/blob_store.hpp"
#include "store/store_layout.hpp"
#include "verify/manifest.hpp"

namespace fs = std::filesystem;
using orv::bench::Clock;
using orv::bench::read_file;
using orv::bench::seconds_since;
using namespace orv;

namespace {

// Fills `out` with letters from a small alphabet: compresses to about 40 %.
void fill(std::string& out, std::uint64_t seed, bool compressible) {
  // The + 1 matters for seed 0, which the first big file uses: without it the state would be zero,
  // and an xorshift never leaves zero, so the whole buffer would hold one repeated byte.
  std::uint64_t x = seed * 0x9e3779b97f4a7c15ull + 1;
  // Each step of the generator yields eight bytes; the inner bound on i + j stops the last step
  // early when the size is not a multiple of eight.
  for (std::size_t i = 0; i < out.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (std::size_t j = 0; j < 8 && i + j < out.size(); ++j) {
      const auto byte = static_cast<unsigned char>(x >> (8 * j));
      // The modulo leaves the eleven letters 'a' to 'k': byte 23 gives 23 % 11 = 1, so 'b'.
      // Otherwise the raw byte is kept, which zstd can hardly shrink.
      out[i + j] = compressible ? static_cast<char>('a' + byte % 11) : static_cast<char>(byte);
    }
  }
}

// The result is the wait status of std::system, not the exit code: on Linux a command that exits
// with 1 shows here as 256.
int run(const std::string& command) {
  const int rc = std::system(command.c_str());
  if (rc != 0)
    std::cerr << "bench: command failed (" << rc << "): " << command.substr(0, 200) << "\n";
  return rc;
}

// Runs a shell command and returns its wall time and the peak memory of its children.
struct Timed {
  double seconds = 0;
  // ru_maxrss, which Linux counts in KiB. timed_measured replaces the value with the one its
  // helper reports.
  long peak_kib = 0;
};

extern "C" char** environ;

// Absolute path of this program, set first in main because timed_measured and our_fetch start the
// same binary again in its helper modes.
std::string self_exe;

// posix_spawn (vfork semantics): the child's peak memory is its own, not a copy of ours.
Timed timed_spawn(const std::vector<std::string>& argv, std::string* output = nullptr) {
  // The pointers borrow the strings of argv, which outlive the call. The closing null is how
  // posix_spawn finds the end of the list.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int out_pipe[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Without `output` the child keeps our stdout. With it, the child's descriptor 1 becomes the
  // write end, and the child drops the read end it has no use for.
  if (output != nullptr && ::pipe(out_pipe) == 0) {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  }
  // The clock starts before the spawn, so process start-up counts towards the time, and under
  // timed_measured so does the start of the helper.
  const auto start = Clock::now();
  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] must be a path; timed_command goes through
  // /bin/sh for that reason.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Our copy of the write end must go before the read loop: while it is open the pipe never
  // reports end of file and the loop would not end.
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);
  if (rc != 0) {
    std::cerr << "bench: cannot start " << argv[0] << "\n";
    return {};
  }
  // The pipe is drained before the wait. A child that writes more than the pipe holds blocks until
  // someone reads, so waiting first could hang both processes.
  if (output != nullptr && out_pipe[0] >= 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out_pipe[0], buffer, sizeof buffer)) > 0)
      output->append(buffer, static_cast<size_t>(n));
    ::close(out_pipe[0]);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  // Taken after the wait, so the time runs to the child's exit and not just to the end of its
  // output.
  Timed t{seconds_since(start), usage.ru_maxrss};
  // A failed command is reported but still returns its time; our_fetch learns of failure from the
  // text the child printed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "bench: command failed: " << argv[0] << " " << (argv.size() > 1 ? argv[1] : "")
              << "\n";
  }
  return t;
}

// Linux records the spawning process's peak memory into a vfork child at exec, so every
// measured program runs under "--measure": a fresh small process that forks it and
// prints the child's own peak (KiB) on stderr's last line... on fd 3, to keep stdout.
int measure_child(char** argv) {
  // The command becomes a child of this small process. Should exec fail, the child leaves with
  // 127, as a shell does for a command it cannot find, and _exit skips the buffers copied by the
  // fork.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  // timed_measured has put its pipe on descriptor 3. For a shell command the figure is the largest
  // single process among the shell and the children it waited for, not their sum.
  dprintf(3, "%ld\n", usage.ru_maxrss);
  // The command's exit code is passed on so that timed_spawn can report it; death by a signal
  // becomes 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Runs argv through the "--measure" helper: timed_spawn gives the time and the output, and the
// peak comes back over a second pipe on descriptor 3, apart from the program's own stdout and
// stderr.
Timed timed_measured(const std::vector<std::string>& argv, std::string* output = nullptr) {
  int peak_pipe[2];
  if (::pipe(peak_pipe) != 0) return {};
  std::vector<std::string> full{self_exe, "--measure"};
  full.insert(full.end(), argv.begin(), argv.end());
  // fd 3 of the helper is the pipe's write end.
  const int saved = ::dup(3);
  ::dup2(peak_pipe[1], 3);
  Timed t = timed_spawn(full, output);
  // Descriptor 3 may have been in use, even as one end of this very pipe, since pipe() takes the
  // lowest free numbers. Putting the saved copy back first makes the closes and the read below
  // work in that case too.
  if (saved >= 0) {
    ::dup2(saved, 3);
    ::close(saved);
  } else {
    ::close(3);
  }
  ::close(peak_pipe[1]);
  char buffer[64] = {};
  // The helper has ended by now, so its line is already in the pipe. With our write end closed, a
  // helper that wrote nothing gives 0 here instead of blocking. Reading one byte less than the
  // zeroed buffer keeps it terminated for atol.
  const ssize_t n = ::read(peak_pipe[0], buffer, sizeof buffer - 1);
  ::close(peak_pipe[0]);
  // Until here peak_kib is what timed_spawn saw for the helper; the reported number takes its
  // place only if one arrived.
  if (n > 0) t.peak_kib = std::atol(buffer);
  return t;
}

// The shell provides the PATH lookup and the redirections the callers use, at the price of its own
// start-up in the time. Paths are put in single quotes by the callers, so WORK_DIR must not
// contain one.
Timed timed_command(const std::string& command) {
  return timed_measured({"/bin/sh", "-c", command});
}

struct FetchRun {
  double seconds = 0;
  std::uint64_t requests = 0;
  long peak_kib = 0;     // the fetch process's, as its parent saw it
  long install_kib = 0;  // the same process's own peak, read by itself after the fetch
  // True only if the child printed "ok "; a child that crashed before printing leaves it false.
  bool ok = false;
};

// An install must not grow with the release, whatever its files' sizes.
constexpr long kInstallPeakAimKib = 64 * 1024;

// The fetch itself, run as "orv_transfer_bench --fetch MANIFEST DATA BASE" in a fresh
// process; prints "ok REQUESTS PEAK_KIB" or "failed REQUESTS PEAK_KIB", the peak resident
// size read once the fetch has ended.
int fetch_child(const fs::path& manifest_path, const fs::path& data, const std::string& base) {
  const Manifest manifest = read_manifest(read_file(manifest_path)).value();
  Platform& platform = Platform::native();
  if (!create_store_folders(platform, data)) return 1;
  // Default settings, shared by the HTTP client and the fetch, so the figures describe an untuned
  // fetch.
  const NetSettings settings;
  HttpClient http(settings.http);
  PauseControl pause;
  FetchEnv env{http,
               platform,
               data,
               settings,
               pause,
               [](LogLevel level, std::string_view m) {
                 // Messages go to stderr because stdout carries the single result line that
                 // our_fetch parses. Info messages are dropped.
                 if (level != LogLevel::kInfo) std::cerr << "  log: " << m << "\n";
               },
               [](Event) {},
               [](Phase) {}};
  // The loopback server is the only mirror in the list, so there is no other to turn to.
  auto got = fetch_release_blobs(env, manifest, {base});
  // This is the high-water mark of the whole process, so reading and parsing the manifest count as
  // well as the fetch.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  if (!got) std::cerr << "  fetch failed: " << to_diagnostic(got.error()) << "\n";
  // The word, the request count and the peak are read back by our_fetch with sscanf, so a change
  // of format must be made in both places.
  std::printf("%s %llu %ld\n", got ? "ok" : "failed",
              static_cast<unsigned long long>(http.requests_sent()), usage.ru_maxrss);
  return got ? 0 : 1;
}

FetchRun our_fetch(const fs::path& manifest_path, const fs::path& data, const std::string& base) {
  // An empty store for each run, or the second round would find the blobs of the first already
  // there. The store of the last round stays on disk, and main links the small release out of it
  // in step 3.
  fs::remove_all(data);
  std::string out;
  Timed t =
      timed_measured({self_exe, "--fetch", manifest_path.string(), data.string(), base}, &out);
  FetchRun r;
  r.seconds = t.seconds;
  r.peak_kib = t.peak_kib;
  r.ok = out.starts_with("ok ");
  unsigned long long requests = 0;
  long install_kib = 0;
  // %*s skips the first word and is not counted, so two conversions mean both numbers were read:
  // "ok 900 40960" gives 900 requests and a peak of 40 MiB. Otherwise both fields stay 0.
  if (std::sscanf(out.c_str(), "%*s %llu %ld", &requests, &install_kib) == 2) {
    r.requests = requests;
    r.install_kib = install_kib;
  }
  return r;
}

// Distinct blob URLs of a manifest (its transfer forms on the mirror).
std::vector<std::string> blob_urls(const Manifest& m, const std::string& base) {
  // Files with equal content share a hash and so a URL; the set drops the repeats while the vector
  // keeps manifest order.
  std::set<std::string> seen;
  std::vector<std::string> urls;
  for (const FileEntry& e : m.files) {
    // A hash "ab12..." becomes base + "blobs/ab/ab12...", so base must end in a slash. Entries
    // that lie in a pack are listed too, so the reference tools make one request per blob where
    // our fetch may read packs.
    if (seen.insert(e.h).second) urls.push_back(base + "blobs/" + e.h.substr(0, 2) + "/" + e.h);
  }
  return urls;
}

Timed curl_fetch(const std::vector<std::string>& urls, const fs::path& out) {
  fs::remove_all(out);
  fs::create_directories(out);
  {
    // The config lies beside the output folder. The inner block closes the stream, which flushes
    // the list to disk before curl reads it.
    std::ofstream config(out.string() + ".curlrc");
    for (std::size_t i = 0; i < urls.size(); ++i) {
      // Each download is named by its index, which keeps all of them in one flat folder without
      // clashes.
      config << "url = \"" << urls[i] << "\"\noutput = \"" << (out / std::to_string(i)).string()
             << "\"\n";
    }
  }
  return timed_command("curl --silent --show-error --fail --parallel --parallel-max 16 -K '" +
                       out.string() + ".curlrc'");
}

Timed aria_fetch(const std::vector<std::string>& urls, const fs::path& out) {
  fs::remove_all(out);
  fs::create_directories(out);
  {
    // Closed at the end of the block, as for curl. An indented line in an aria2 input file is an
    // option of the URL above it, so the two spaces before out= are needed.
    std::ofstream list(out.string() + ".aria");
    for (std::size_t i = 0; i < urls.size(); ++i) list << urls[i] << "\n  out=" << i << "\n";
  }
  // -j16 matches curl's 16 parallel transfers, and switching off the periodic control file spares
  // aria2c disk writes the other tools do not make.
  return timed_command(
      "aria2c -q -j16 --deferred-input=true --auto-save-interval=0 "
      "--allow-overwrite=true --auto-file-renaming=false "
      "--console-log-level=error -d '" +
      out.string() + "' -i '" + out.string() + ".aria'");
}

// The work no fetch of `m` can skip, with the network, the disk and every system call taken
// away: each blob's transfer form read from the mirror's files, decoded and hashed, on one
// thread per core. A fetch cannot be faster than this; its ratio against curl is the floor
// under ours.
double decode_and_hash_floor(const Manifest& m, const fs::path& mirror) {
  // Pointers into m.files, which stays unchanged while the threads run. Repeated hashes are left
  // out, so every blob is decoded once.
  std::vector<const FileEntry*> entries;
  std::set<std::string> seen;
  for (const FileEntry& e : m.files) {
    if (seen.insert(e.h).second) entries.push_back(&e);
  }
  // The threads share only this counter and the flag: each takes the next index until the list is
  // used up, so a thread that meets large blobs simply takes fewer.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> bad{false};
  const auto work = [&] {
    // Declared outside the loop so that each thread reuses its buffers from blob to blob instead
    // of allocating anew.
    std::string form;
    std::string decoded;
    for (std::size_t i = next++; i < entries.size(); i = next++) {
      const FileEntry& e = *entries[i];
      const std::size_t t = static_cast<std::size_t>(e.transfer_size());
      form.resize(t);
      // An entry with a k lies inside pack number k at offset o; the others are files of their
      // own, read from offset 0.
      const fs::path file = e.k ? mirror / "packs" / m.packs[*e.k].h.substr(0, 2) / m.packs[*e.k].h
                                : mirror / "blobs" / e.h.substr(0, 2) / e.h;
      std::ifstream in(file, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(e.o.value_or(0)));
      in.read(form.data(), static_cast<std::streamsize>(t));
      std::string_view content = form;
      if (e.is_zstd()) {
        decoded.resize(static_cast<std::size_t>(e.s));
        const std::size_t n = ZSTD_decompress(decoded.data(), decoded.size(), form.data(), t);
        // The decoded length must equal the manifest's size exactly; the hash below is then taken
        // over the decoded bytes, or over the bytes as read if the entry is not zstd.
        if (ZSTD_isError(n) || n != e.s) bad = true;
        content = decoded;
      }
      if (sha256_hex(content) != e.h) bad = true;
    }
  };
  auto start = Clock::now();
  {
    std::vector<std::jthread> threads;
    // Counting starts at 1 because the calling thread works too: on 8 cores 7 threads are started.
    // hardware_concurrency may return 0, and then the calling thread does it all.
    for (unsigned i = 1; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
      threads.emplace_back(work);
    }
    work();
  }
  // Leaving the block above joined the jthreads, so this is the time until the last blob is done.
  const double seconds = seconds_since(start);
  if (bad) std::fprintf(stderr, "floor: a blob did not decode to its hash\n");
  return seconds;
}

// Prints their time beside the ratio. Below 1 we are faster: 2.0 s against 2.5 s prints 0.80x.
void print_ratio(const char* what, double ours, double theirs) {
  std::printf("  %-44s %8.3f s  ratio (ours/theirs) %.2fx\n", what, theirs, ours / theirs);
}

}  // namespace

// The release each data set is built as: a name a channel pointer could carry.
std::string release_of(std::string_view set) { return set == "big" ? "1.0-1" : "1.0-2"; }

int main(int argc, char** argv) {
  self_exe = fs::canonical("/proc/self/exe").string();
  if (argc == 5 && std::strcmp(argv[1], "--fetch") == 0)
    return fetch_child(argv[2], argv[3], argv[4]);
  // The helper modes are tested before anything else, since below this point argv[1] is a folder
  // to be wiped. argv + 2 is the measured command, already ended by argv's own null.
  if (argc >= 3 && std::strcmp(argv[1], "--measure") == 0) return measure_child(argv + 2);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORK_DIR [--quick]\n", argv[0]);
    return 2;
  }
  const fs::path work = fs::absolute(argv[1]);
  const bool quick = argc > 2 && std::strcmp(argv[2], "--quick") == 0;
  const std::size_t big_files = 64;
  const std::size_t big_size = quick ? (1u << 20) : (16u << 20);  // 64 x 16 MiB = 1 GiB
  const std::size_t small_files = quick ? 2000 : 20000;
  // WORK_DIR is deleted with all it holds, here and again at the end unless BENCH_KEEP is set, so
  // it must not name a folder with anything worth keeping.
  fs::remove_all(work);
  fs::create_directories(work);
  Platform& platform = Platform::native();

  const char* only = std::getenv("BENCH_ONLY");  // "big" or "small": that fetch alone
  // ---- 1. hash_file against openssl
  if (only == nullptr) {
    // Each file is four times big_size, and shifting by 18 instead of 20 includes that factor: 16
    // MiB prints as 64.
    std::printf("hash_file (warm cache, %zu files of %zu MiB):\n", std::size_t{8}, big_size >> 18);
    std::vector<fs::path> files;
    std::string data(big_size * 4, '\0');
    for (int i = 0; i < 8; ++i) {
      // Seeds from 1000 keep these files different from each other. Random bytes are enough, as
      // nothing is compressed here.
      fill(data, 1000 + static_cast<std::uint64_t>(i), false);
      files.push_back(work / "hash" / ("h" + std::to_string(i)));
      fs::create_directories(files.back().parent_path());
      std::ofstream(files.back(), std::ios::binary) << data;
    }
    std::string list;
    for (const auto& f : files) list += " '" + f.string() + "'";
    // Reads every file once so that the first timed round finds them in the page cache and no
    // round measures the disk.
    run("cat" + list + " > /dev/null");
    double ours = 1e9;
    double theirs = 1e9;
    // The best of three rounds counts on each side, which drops rounds slowed by other work on the
    // machine. 1e9 is just a start that any real time beats.
    for (int round = 0; round < 3; ++round) {
      auto start = Clock::now();
      for (const auto& f : files) {
        if (!hash_file(platform, f)) return 1;
      }
      ours = std::min(ours, seconds_since(start));
      theirs =
          std::min(theirs, timed_command("openssl dgst -sha256" + list + " > /dev/null").seconds);
    }
    const double bytes = static_cast<double>(data.size()) * 8;
    std::printf("  hash_file                                    %8.3f s  %7.0f MB/s\n", ours,
                bytes / ours / 1e6);
    std::printf("  openssl dgst -sha256                         %8.3f s  %7.0f MB/s\n", theirs,
                bytes / theirs / 1e6);
    // Throughput, so the quotient is turned round from print_ratio and higher is better: 2.0 s
    // against openssl's 1.9 s is 0.95x.
    std::printf("  throughput ratio (ours/openssl) %.2fx (aim >= 0.90x)\n\n", theirs / ours);
    fs::remove_all(work / "hash");
  }

  // ---- build the two releases
  auto start = Clock::now();
  {
    std::string data(big_size, '\0');
    for (std::size_t i = 0; i < big_files; ++i) {
      // A different seed per file gives 64 different blobs; equal files would share one hash and
      // be fetched once.
      fill(data, i, true);
      const fs::path p = work / "game-big" / ("pak" + std::to_string(i) + ".bin");
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << data;
    }
    std::ofstream(work / "game-big" / "game.exe") << "MZ";
    std::uint64_t x = 7;
    for (std::size_t i = 0; i < small_files; ++i) {
      // A linear congruential generator with a fixed start, so every run builds files of the same
      // sizes.
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      // The size runs from 4096 to 4096 + 61439 = 65535 bytes. The shift takes high bits because
      // the low bits of such a generator repeat after short periods.
      const std::size_t size = 4096 + static_cast<std::size_t>((x >> 33) % (60 * 1024));
      std::string small(size, '\0');
      // Even files compress and odd ones do not, so the small release mixes both kinds.
      fill(small, 100000 + i, i % 2 == 0);
      // Spreads the files over 100 folders: file 1234 is d34/f1234.
      const fs::path p =
          work / "game-small" / ("d" + std::to_string(i % 100)) / ("f" + std::to_string(i));
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << small;
    }
    std::ofstream(work / "game-small" / "game.exe") << "MZ";
  }
  for (const char* name : {"big", "small"}) {
    publish::BuildOptions o;
    o.from = work / (std::string("game-") + name);
    o.release = release_of(name);
    o.exe = "game.exe";
    // Both releases go into one mirror folder, which a single server then serves.
    o.out = work / "mirror";
    // Every path in the two trees was made up just above, so the check accepts them all.
    o.is_safe_path = [](std::string_view) { return true; };
    auto built = publish::build_release(o);
    if (!built) {
      std::fprintf(stderr, "build: %s\n", built.error().c_str());
      return 1;
    }
  }
  std::printf("data: built both releases in %.1f s\n\n", seconds_since(start));
  // The mirror is what gets served from here on, so the gigabyte of source files can go.
  fs::remove_all(work / "game-big");

  auto server = testing::NginxServer::start(work / "mirror", 2);
  if (!server) {
    std::fprintf(stderr, "nginx: %s\n", server.error().c_str());
    return 1;
  }
  const std::string base = (*server)->base_url();

  for (const char* name : {"big", "small"}) {
    if (only != nullptr && std::strcmp(only, name) != 0) continue;
    const fs::path manifest_path = work / "mirror" / "releases" / (release_of(name) + ".json");
    const Manifest m = read_manifest(read_file(manifest_path)).value();
    // Distinct blobs outside any pack, needed further down to tell pack requests from the others.
    std::set<std::string> loose_hashes;
    for (const FileEntry& e : m.files) {
      if (!e.k) loose_hashes.insert(e.h);
    }
    std::uint64_t bytes = 0;
    std::uint64_t wire = 0;
    // Summed over files, not distinct blobs, so content that occurs twice is counted twice in both
    // totals.
    for (const FileEntry& e : m.files) {
      bytes += e.s;
      wire += e.transfer_size();
    }
    std::uint64_t span = 0;
    for (const PackRef& p : m.packs) span += p.s;
    const auto urls = blob_urls(m, base);
    std::printf("release %s: %zu files, %.1f MB decoded, %.1f MB on the wire, %zu packs\n", name,
                m.files.size(), static_cast<double>(bytes) / 1e6, static_cast<double>(wire) / 1e6,
                m.packs.size());
    // Warm the server's page cache once for everyone.
    run("find '" + (work / "mirror").string() + "' -type f -print0 | xargs -0 cat > /dev/null");
    FetchRun ours{};
    for (int round = 0; round < 2; ++round) {
      FetchRun r = our_fetch(manifest_path, work / ("data-" + std::string(name)), base);
      if (!r.ok) return 1;
      // The faster round is kept whole, so its request count and memory figures belong to the time
      // shown.
      if (round == 0 || r.seconds < ours.seconds) ours = r;
    }
    Timed curl{};
    Timed aria{};
    for (int round = 0; round < 2; ++round) {
      Timed c = curl_fetch(urls, work / "curl-out");
      if (round == 0 || c.seconds < curl.seconds) curl = c;
    }
    aria = aria_fetch(urls, work / "aria-out");
    std::printf("  %-44s %8.3f s  %llu requests, peak memory %.1f MiB\n",
                "ours (store, decoded, verified)", ours.seconds,
                static_cast<unsigned long long>(ours.requests),
                static_cast<double>(ours.peak_kib) / 1024);
    std::printf("  %-44s %8s    peak RSS of the install %.1f MiB (aim <= %ld MiB: %s)\n", "", "",
                static_cast<double>(ours.install_kib) / 1024, kInstallPeakAimKib / 1024,
                ours.install_kib <= kInstallPeakAimKib ? "met" : "missed");
    print_ratio("curl --parallel --parallel-max 16", ours.seconds, curl.seconds);
    std::printf("  %-44s %8s    %zu requests, peak memory %.1f MiB\n", "", "", urls.size(),
                static_cast<double>(curl.peak_kib) / 1024);
    print_ratio("aria2c -j16", ours.seconds, aria.seconds);
    std::printf("  %-44s %8s    %zu requests, peak memory %.1f MiB\n", "", "", urls.size(),
                static_cast<double>(aria.peak_kib) / 1024);
    // Best of two again, over the same mirror files that were served.
    double floor = 1e9;
    for (int round = 0; round < 2; ++round) {
      floor = std::min(floor, decode_and_hash_floor(m, work / "mirror"));
    }
    std::printf("  %-44s %8.3f s  = %.2fx curl: the floor under any fetch (ours = %.2fx it)\n",
                "read + decode + SHA-256 alone, every core", floor, floor / curl.seconds,
                ours.seconds / floor);
    if (!m.packs.empty()) {
      // Takes each loose blob as one request and the rest as pack requests. With 130 requests and
      // 100 loose blobs, 30 remain; over 240 MiB of packs, which is 30 spans of 8 MiB, that prints
      // 1.00.
      const double pack_requests = static_cast<double>(ours.requests - loose_hashes.size());
      std::printf(
          "  packs: %.0f requests over %.1f MiB of pack span = %.2f per 8 MiB (aim <= 1); "
          "%zu loose\n",
          pack_requests, static_cast<double>(span) / (1 << 20),
          pack_requests / (static_cast<double>(span) / (8 << 20)), loose_hashes.size());
    }
    std::printf("\n");
    fs::remove_all(work / "curl-out");
    fs::remove_all(work / "aria-out");
  }

  // ---- 3. materialise_release against cp -al
  if (only == nullptr) {
    // The store our_fetch left behind for the small release; this step takes its blobs from there
    // and so must come after the fetches.
    const fs::path data = work / "data-small";
    const Manifest m =
        read_manifest(read_file(work / "mirror" / "releases" / (release_of("small") + ".json")))
            .value();
    double ours = 1e9;
    double theirs = 1e9;
    for (int round = 0; round < 3; ++round) {
      // Each round has to create the whole tree again, and the removal stays outside the timed
      // part.
      fs::remove_all(data / "releases" / release_of("small"));
      auto t = Clock::now();
      auto copies = materialise_release(platform, data, m);
      ours = std::min(ours, seconds_since(t));
      if (!copies) return 1;
      fs::remove_all(work / "cp-copy");
      // cp -al hard-links the tree just materialised, so it can run only after it and handles
      // exactly the same files.
      theirs = std::min(
          theirs, timed_command("cp -al '" + (data / "releases" / release_of("small")).string() +
                                "' '" + (work / "cp-copy").string() + "'")
                      .seconds);
    }
    std::printf("materialise_release of %zu files:\n", m.files.size());
    std::printf("  %-44s %8.3f s\n", "materialise_release", ours);
    print_ratio("cp -al", ours, theirs);
    std::printf("  (aim: at most 1.50x)\n");
  }
  // Ends the server before the folder it serves is deleted.
  server->reset();
  if (std::getenv("BENCH_KEEP") == nullptr) fs::remove_all(work);
  return 0;
}
