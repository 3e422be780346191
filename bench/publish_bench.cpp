// The publisher's chunked form of large files, against the single Zstandard frame a large file
// travelled as before, on the same generated compressible data in the same run:
//   - CPU time of the chunked form (chunking, one level-3 frame per chunk, the SHA-256 of every
//     chunk and of the file) on one thread, as a ratio of ZSTD_compress at level 3 of the whole
//     buffer plus its SHA-256 (aim: at most 1.3x);
//   - the chunked object's size over the single frame's (aim: at most 3 % more) and the chunk
//     list's size as a fraction of the file (aim: at most 0.02 %);
//   - the peak resident memory that build_release adds while it builds a mirror from one
//     large generated file on disk, with a thread per core (aim: a few tens of MiB, whatever
//     the file's size).
// Usage: orv_publish_bench WORK_DIR [--quick] [--benchmark_...]
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "bench/bench_support.hpp"
#include "release_builder/chunked_form.hpp"
#include "release_builder/release_builder.hpp"
#include "store/chunk_list.hpp"

namespace fs = std::filesystem;

namespace {

using orv::bench::status_kib;

// The sizes: a sample held in memory for the CPU times and a file on disk for the mirror
// build, or much less of both for a quick run that only shows the benchmark still runs.
struct Sizes {
  std::size_t sample = 256u << 20;
  std::uint64_t mirror_file = 1ull << 30;
};
Sizes g_sizes;  // set once in main, before any benchmark runs

// Text-like bytes: words of a generated vocabulary of 4,096, the frequent ones far more
// frequent, with spaces, numbers and line breaks. Deterministic, and about as compressible as
// game text and scripts (zstd level 3 keeps about a third).
class TextSource {
 public:
  TextSource() {
    for (int i = 0; i < 4096; ++i) {
      std::string word;
      const std::uint64_t length = 2 + next() % 9;
      for (std::uint64_t j = 0; j < length; ++j) word += static_cast<char>('a' + next() % 26);
      words_.push_back(std::move(word));
    }
  }

  void fill(std::string& out, std::size_t size) {
    out.clear();
    out += pending_;
    while (out.size() < size) {
      const std::uint64_t r = next();
      // The product of two uniform picks leans toward the first words of the vocabulary.
      const std::uint64_t word = ((r & 4095) * ((r >> 12) & 4095)) >> 12;
      out += words_[word];
      const std::uint64_t after = (r >> 24) % 16;
      if (after == 0) {
        out += "\n";
      } else if (after == 1) {
        out += " ";
        out += std::to_string((r >> 32) % 10000);
        out += ",";
      }
      out += " ";
    }
    pending_.assign(out, size);
    out.resize(size);
  }

 private:
  std::uint64_t next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 7;
    x_ ^= x_ << 17;
    return x_;
  }
  std::uint64_t x_ = 0x2545f4914f6cdd1dull;
  std::vector<std::string> words_;
  std::string pending_;
};

const std::string& sample() {
  static const std::string bytes = [] {
    std::string out;
    TextSource().fill(out, g_sizes.sample);
    return out;
  }();
  return bytes;
}

double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The whole-file reference, kept for the chunked form's ratios.
struct Reference {
  double cpu_seconds = 0;  // best of the iterations
  std::size_t frame_bytes = 0;
};
Reference g_whole;

struct Figures {
  double cpu_seconds = 0;
  std::uint64_t object_bytes = 0;
  std::size_t list_bytes = 0;
  std::size_t chunks = 0;
};
Figures g_chunked;

void BM_WholeFileZstd(benchmark::State& state) {
  const std::string& data = sample();
  std::string frame(ZSTD_compressBound(data.size()), '\0');
  double best = std::numeric_limits<double>::infinity();
  for (auto _ : state) {
    const double start = thread_cpu_seconds();
    const std::size_t n = ZSTD_compress(frame.data(), frame.size(), data.data(), data.size(), 3);
    std::string hash = orv::sha256_hex(data);
    benchmark::DoNotOptimize(hash);
    best = std::min(best, thread_cpu_seconds() - start);
    if (ZSTD_isError(n)) {
      state.SkipWithError(ZSTD_getErrorName(n));
      return;
    }
    g_whole.frame_bytes = n;
  }
  g_whole.cpu_seconds = best;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.counters["frame_pct"] =
      100.0 * static_cast<double>(g_whole.frame_bytes) / static_cast<double>(data.size());
}

void BM_ChunkedForm(benchmark::State& state) {
  const std::string& data = sample();
  orv::publish::ChunkedOptions options;
  options.threads = 1;  // the reference has one thread too
  double best = std::numeric_limits<double>::infinity();
  for (auto _ : state) {
    std::size_t at = 0;
    std::uint64_t object = 0;
    const double start = thread_cpu_seconds();
    auto list = orv::publish::encode_chunked(
        [&](char* out, std::size_t size) -> std::expected<std::size_t, std::string> {
          const std::size_t n = std::min(size, data.size() - at);
          std::memcpy(out, data.data() + at, n);
          at += n;
          return n;
        },
        [&](std::string_view frame) -> std::expected<void, std::string> {
          object += frame.size();
          return {};
        },
        options);
    const std::string list_bytes = list ? orv::serialize_chunk_list(*list) : std::string();
    best = std::min(best, thread_cpu_seconds() - start);
    if (!list) {
      state.SkipWithError(list.error().c_str());
      return;
    }
    g_chunked.object_bytes = object;
    g_chunked.list_bytes = list_bytes.size();
    g_chunked.chunks = list->chunks.size();
  }
  g_chunked.cpu_seconds = best;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  const auto size = static_cast<double>(data.size());
  if (g_whole.cpu_seconds > 0) {
    state.counters["cpu_ratio"] = best / g_whole.cpu_seconds;
    state.counters["size_overhead_pct"] = 100.0 * (static_cast<double>(g_chunked.object_bytes) /
                                                       static_cast<double>(g_whole.frame_bytes) -
                                                   1.0);
  }
  state.counters["list_pct"] = 100.0 * static_cast<double>(g_chunked.list_bytes) / size;
  state.counters["chunks"] = static_cast<double>(g_chunked.chunks);
}

BENCHMARK(BM_WholeFileZstd)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ChunkedForm)->Unit(benchmark::kMillisecond)->Iterations(3);

struct MirrorFigures {
  std::int64_t rss_before_kib = 0;
  std::int64_t peak_kib = 0;
  double seconds = 0;
  bool ok = false;
};

// Builds a mirror from one generated file of g_sizes.mirror_file bytes in `work` and reads
// the resident memory's peak around it; the folder is removed after.
MirrorFigures measure_mirror_build(const fs::path& work) {
  MirrorFigures figures;
  fs::remove_all(work);
  fs::create_directories(work / "game");
  {
    std::ofstream game(work / "game" / "game.exe", std::ios::binary);
    game << "#!/bin/sh\n";
    std::ofstream out(work / "game" / "world.pak", std::ios::binary);
    TextSource source;
    std::string block;
    for (std::uint64_t done = 0; done < g_sizes.mirror_file;) {
      const auto size =
          static_cast<std::size_t>(std::min<std::uint64_t>(8u << 20, g_sizes.mirror_file - done));
      source.fill(block, size);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      done += size;
    }
    if (!out) {
      std::fprintf(stderr, "publish bench: cannot write %s\n", (work / "game").c_str());
      return figures;
    }
  }
  orv::publish::BuildOptions options;
  options.from = work / "game";
  options.release = "0.7.0-1";
  options.exe = "game.exe";
  options.out = work / "mirror";
  // The peak counts from here: "5" resets the high-water mark to the present size.
  std::ofstream("/proc/self/clear_refs") << "5";
  figures.rss_before_kib = status_kib("VmRSS");
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  const auto built = orv::publish::build_release(options);
  timespec end{};
  ::clock_gettime(CLOCK_MONOTONIC, &end);
  figures.peak_kib = status_kib("VmHWM");
  figures.seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                    static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
  if (!built) {
    std::fprintf(stderr, "publish bench: build failed: %s\n", built.error().c_str());
  }
  figures.ok = built.has_value();
  fs::remove_all(work);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // What Google Benchmark leaves of the arguments: the work folder and --quick.
  if (argc < 2 || (argc > 2 && std::strcmp(argv[2], "--quick") != 0) || argc > 3) {
    std::fprintf(stderr, "usage: %s WORK_DIR [--quick] [--benchmark_...]\n", argv[0]);
    return 2;
  }
  const fs::path work = fs::absolute(argv[1]) / "publish";
  if (argc == 3) g_sizes = {16u << 20, 64u << 20};

  // First, while the process is small: its peak is then the build's own.
  const MirrorFigures mirror = measure_mirror_build(work);

  (void)sample();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n==== publish figures\n");
  const double mib = static_cast<double>(g_sizes.sample) / 1048576.0;
  bool complete = mirror.ok;
  if (g_whole.cpu_seconds > 0 && g_chunked.cpu_seconds > 0) {
    std::printf("%.0f MiB of text-like data, one thread, CPU time (best of 3):\n", mib);
    std::printf("  %-52s %8.0f ms  %6.0f MB/s\n", "whole file: ZSTD_compress level 3 + SHA-256",
                g_whole.cpu_seconds * 1e3,
                static_cast<double>(g_sizes.sample) / 1e6 / g_whole.cpu_seconds);
    std::printf("  %-52s %8.0f ms  %6.0f MB/s\n",
                "chunked: chunker + a level-3 frame per chunk + SHA-256s",
                g_chunked.cpu_seconds * 1e3,
                static_cast<double>(g_sizes.sample) / 1e6 / g_chunked.cpu_seconds);
    std::printf("  CPU time ratio chunked/whole %.2fx (aim <= 1.3x)\n",
                g_chunked.cpu_seconds / g_whole.cpu_seconds);
    std::printf(
        "  object %llu bytes against one frame of %zu (%.1f %% of the file): %+.2f %% "
        "(aim <= 3 %%)\n",
        static_cast<unsigned long long>(g_chunked.object_bytes), g_whole.frame_bytes,
        100.0 * static_cast<double>(g_whole.frame_bytes) / static_cast<double>(g_sizes.sample),
        100.0 * (static_cast<double>(g_chunked.object_bytes) /
                     static_cast<double>(g_whole.frame_bytes) -
                 1.0));
    std::printf(
        "  chunk list %zu bytes for %zu chunks: %.4f %% of the file (aim <= 0.02 %%)\n",
        g_chunked.list_bytes, g_chunked.chunks,
        100.0 * static_cast<double>(g_chunked.list_bytes) / static_cast<double>(g_sizes.sample));
  } else {
    std::fprintf(stderr, "publish bench: a CPU-time benchmark gave no figure\n");
    complete = false;
  }
  if (mirror.ok) {
    const double file_mib = static_cast<double>(g_sizes.mirror_file) / 1048576.0;
    std::printf(
        "build_release of one %.0f MiB file on disk, a thread per core: %.1f s (%.0f MB/s), "
        "peak resident memory %.1f MiB above the %.1f MiB before it\n",
        file_mib, mirror.seconds, static_cast<double>(g_sizes.mirror_file) / 1e6 / mirror.seconds,
        static_cast<double>(mirror.peak_kib - mirror.rss_before_kib) / 1024.0,
        static_cast<double>(mirror.rss_before_kib) / 1024.0);
  }
  return complete ? 0 : 1;
}
