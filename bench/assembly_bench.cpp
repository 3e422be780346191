// The assembly of a large file from its chunks (assemble_file: chunks copied from a local
// blob and a few fetched chunk files, SHA-256 of the whole, flushed, renamed into the store)
// against copying the same file and hashing the copy with the usual tools, in the same run and
// with a warm cache for both: `cp` of the file, `sync` of the copy (an fsync) and `openssl dgst
// -sha256` of the copy, each a process, in wall time. It prints the throughput ratio (aim: at
// least 1.0x) and how much the assembly raised the process's peak resident size (aim: at most
// 64 MiB, whatever the file's size).
//
// The file is BENCH_ASSEMBLY_MIB MiB (default 1024; --quick: 64) of incompressible bytes, the
// source blob the same bytes with a 4 KiB edit every 64 MiB, cut with the default parameters.
// Usage: orv_assembly_bench WORK_DIR [--quick] [--benchmark_...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "bench/bench_support.hpp"
#include "store/blob_store.hpp"
#include "store/chunk_assembly.hpp"
#include "store/chunk_index.hpp"
#include "store/chunk_list.hpp"
#include "store/chunker.hpp"
#include "store/store_layout.hpp"
#include "verify/keys.hpp"

namespace fs = std::filesystem;
using orv::bench::Clock;
using orv::bench::reset_peak;
using orv::bench::seconds_since;
using orv::bench::status_kib;
using orv::bench::timed_spawn;
using namespace orv;

namespace {

constexpr std::size_t kBlock = 4 << 20;
constexpr std::uint64_t kEditEvery = 64ull << 20;
constexpr std::size_t kEdit = 4096;

ChunkId id_from_hex(std::string_view hex) {
  ChunkId id{};
  for (std::size_t i = 0; i < id.size(); ++i) {
    id[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return id;
}

// Block `n` of the file: bytes from a xorshift stream seeded by the block's number, so that any
// block can be made again without the others; the source has a 4 KiB stretch of other bytes
// 32 MiB into every 64 MiB.
void fill_block(std::string& out, std::uint64_t n, bool source) {
  std::uint64_t x = n * 0x9e3779b97f4a7c15ull + 1;
  for (std::size_t i = 0; i < out.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(out.data() + i, &x, std::min<std::size_t>(8, out.size() - i));
  }
  const std::uint64_t at = n * kBlock;
  if (source && at % kEditEvery == kEditEvery / 2) {
    for (std::size_t i = 12345; i < 12345 + kEdit; ++i) out[i] = static_cast<char>(out[i] ^ 0x5a);
  }
}

// A file written block by block, cut and hashed as it goes, as the publisher lists it.
struct Written {
  FileEntry entry;
  ChunkList list;
  std::string list_bytes;
};

std::optional<Written> write_file(const fs::path& path, std::uint64_t size, bool source) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  Chunker chunker(ChunkParams{});
  Written w;
  std::vector<std::uint32_t> lengths;
  Sha256 whole;
  auto chunk_sha = std::make_unique<Sha256>();
  std::uint32_t in_chunk = 0;
  std::string block(kBlock, '\0');
  const auto hash_chunks = [&](std::string_view bytes) {
    for (const std::uint32_t length : lengths) {
      chunk_sha->update(bytes.substr(0, length - in_chunk));
      bytes.remove_prefix(length - in_chunk);
      w.list.chunks.push_back({length, length, id_from_hex(chunk_sha->finish_hex())});
      chunk_sha = std::make_unique<Sha256>();
      in_chunk = 0;
    }
    lengths.clear();
    chunk_sha->update(bytes);
    in_chunk += static_cast<std::uint32_t>(bytes.size());
  };
  for (std::uint64_t n = 0; n * kBlock < size; ++n) {
    fill_block(block, n, source);
    const std::string_view bytes(block.data(), std::min<std::uint64_t>(kBlock, size - n * kBlock));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    whole.update(bytes);
    chunker.feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                 lengths);
    hash_chunks(bytes);
  }
  chunker.finish(lengths);
  hash_chunks({});
  if (!out.flush()) return std::nullopt;
  w.entry.p = source ? "data/old.pak" : "data/new.pak";
  w.entry.h = whole.finish_hex();
  w.entry.s = size;
  w.entry.z = "raw";
  w.list.file_size = size;
  w.list.file_sha256 = id_from_hex(w.entry.h);
  w.list_bytes = serialize_chunk_list(w.list);
  w.entry.c = ChunkListRef{sha256_hex(w.list_bytes), w.list_bytes.size()};
  return w;
}

struct Setup {
  fs::path work;
  fs::path data;      // the game's data folder, with the store
  fs::path new_file;  // the new file as a plain file, which the reference copies
  fs::path fetched;   // the chunks the mirror would send, put into "store/tmp" before each run
  Written source;
  Written target;
  ChunkIndex index;
  std::unique_ptr<Subtree> tree;
  std::size_t fetched_chunks = 0;
  std::uint64_t fetched_bytes = 0;
};
Setup* g_setup = nullptr;  // set in main before any benchmark runs

// Best wall times of each side, and the largest rise of the peak resident size.
double g_ours = 1e100;
double g_theirs = 1e100;
long g_peak_rise_kib = -1;

// The store as an update finds it before assembling: no new blob, its fetched chunks there.
bool prepare_round(Setup& s) {
  std::error_code ec;
  fs::remove(s.data / blob_in_data(s.target.entry.h), ec);
  fs::remove(s.data / chunk_list_in_data(s.target.entry.h), ec);
  fs::remove(s.work / "copy", ec);
  for (const auto& e : fs::directory_iterator(s.fetched)) {
    fs::copy_file(e.path(), s.data / "store" / "tmp" / e.path().filename(),
                  fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
  }
  return true;
}

bool assemble_once(Setup& s) {
  auto end = assemble_file(*s.tree, s.target.entry, s.target.list, s.index);
  if (!end || !end->ok()) {
    std::fprintf(stderr, "bench: assembly failed: %s\n",
                 end ? "wrong chunks" : end.error().text.c_str());
    return false;
  }
  return true;
}

double reference_once(Setup& s) {
  const std::string copy = (s.work / "copy").string();
  // A real copy: on a file system that shares blocks, cp would otherwise copy nothing.
  const double cp = timed_spawn({"cp", "--reflink=never", s.new_file.string(), copy});
  const double sync = timed_spawn({"sync", copy});
  const double sha = timed_spawn({"openssl", "dgst", "-sha256", copy});
  if (cp < 0 || sync < 0 || sha < 0) return -1;
  return cp + sync + sha;
}

void BM_Assembly(benchmark::State& state) {
  Setup& s = *g_setup;
  for (auto _ : state) {
    if (!prepare_round(s)) {
      state.SkipWithError("cannot put the fetched chunks in place");
      return;
    }
    const bool peak_reset = reset_peak();
    const long before = status_kib(peak_reset ? "VmRSS" : "VmHWM");
    const auto start = Clock::now();
    if (!assemble_once(s)) {
      state.SkipWithError("assembly failed");
      return;
    }
    const double seconds = seconds_since(start);
    state.SetIterationTime(seconds);
    g_ours = std::min(g_ours, seconds);
    g_peak_rise_kib = std::max(g_peak_rise_kib, status_kib("VmHWM") - before);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.target.entry.s));
}

void BM_CpSyncOpenssl(benchmark::State& state) {
  Setup& s = *g_setup;
  for (auto _ : state) {
    if (!prepare_round(s)) {
      state.SkipWithError("cannot clear the copy");
      return;
    }
    const double seconds = reference_once(s);
    if (seconds < 0) {
      state.SkipWithError("cp, sync or openssl failed");
      return;
    }
    state.SetIterationTime(seconds);
    g_theirs = std::min(g_theirs, seconds);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.target.entry.s));
}

BENCHMARK(BM_Assembly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CpSyncOpenssl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // What Google Benchmark leaves of the arguments: the work folder and --quick.
  if (argc < 2 || (argc > 2 && std::strcmp(argv[2], "--quick") != 0) || argc > 3) {
    std::fprintf(stderr, "usage: %s WORK_DIR [--quick] [--benchmark_...]\n", argv[0]);
    return 2;
  }
  const bool quick = argc > 2;
  std::uint64_t mib = quick ? 64 : 1024;
  if (const char* size = std::getenv("BENCH_ASSEMBLY_MIB"); size != nullptr && !quick) {
    mib = std::strtoull(size, nullptr, 10);
  }
  if (mib == 0) {
    std::fprintf(stderr, "bench: BENCH_ASSEMBLY_MIB must be a number of MiB\n");
    return 2;
  }
  const std::uint64_t size = mib << 20;

  Setup s;
  s.work = fs::path(argv[1]) / "assembly";
  // The data goes whichever way the run ends, unless asked to stay.
  struct RemoveAfter {
    fs::path folder;
    ~RemoveAfter() {
      std::error_code ec;
      if (std::getenv("BENCH_KEEP") == nullptr) fs::remove_all(folder, ec);
    }
  } remove_after{s.work};
  s.data = s.work / "game";
  s.fetched = s.work / "fetched";
  s.new_file = s.work / "new.pak";
  fs::remove_all(s.work);
  fs::create_directories(s.fetched);
  Platform& platform = Platform::native();
  if (!create_store_folders(platform, s.data)) {
    std::fprintf(stderr, "bench: cannot create the store\n");
    return 1;
  }
  auto start = Clock::now();
  auto source = write_file(s.work / "old.pak", size, true);
  auto target = write_file(s.new_file, size, false);
  if (!source || !target) {
    std::fprintf(stderr, "bench: cannot write the files\n");
    return 1;
  }
  s.source = std::move(*source);
  s.target = std::move(*target);
  fs::create_directories(s.data / "store" / s.source.entry.h.substr(0, 2));
  fs::rename(s.work / "old.pak", s.data / blob_in_data(s.source.entry.h));
  std::ofstream(s.data / chunk_list_in_data(s.source.entry.h), std::ios::binary)
      << s.source.list_bytes;
  auto tree = platform.open_subtree(s.data);
  if (!tree || !s.index.add_listed(**tree, s.source.entry, ChunkParams{})) {
    std::fprintf(stderr, "bench: cannot index the source blob\n");
    return 1;
  }
  s.tree = std::move(*tree);
  // The chunks the source lacks, as the fetch leaves them.
  {
    std::ifstream in(s.new_file, std::ios::binary);
    std::string chunk;
    for (const ChunkRecord& c : s.target.list.chunks) {
      chunk.resize(c.length);
      in.read(chunk.data(), c.length);
      if (s.index.find(c.sha256) != nullptr) continue;
      std::ofstream(s.fetched / (to_hex(c.sha256) + ".chunk"), std::ios::binary) << chunk;
      ++s.fetched_chunks;
      s.fetched_bytes += c.length;
    }
  }
  std::printf("data: %llu MiB file of %zu chunks, %zu of them fetched (%.1f MiB), made in %.1f s\n",
              static_cast<unsigned long long>(mib), s.target.list.chunks.size(), s.fetched_chunks,
              static_cast<double>(s.fetched_bytes) / 1048576.0, seconds_since(start));
  g_setup = &s;

  // One round of each first, so that both find every file they read in the cache.
  if (!prepare_round(s) || !assemble_once(s) || !prepare_round(s) || reference_once(s) < 0) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  int status = 0;
  if (g_ours > 1e99 || g_theirs > 1e99) {
    std::fprintf(stderr, "bench: a side gave no figure\n");
    status = 1;
  } else {
    const double bytes = static_cast<double>(size);
    std::printf("\nassembly of a %llu MiB file from its chunks (warm cache, best of 3):\n",
                static_cast<unsigned long long>(mib));
    std::printf("  %-44s %8.3f s  %7.0f MB/s\n", "assemble_file", g_ours, bytes / g_ours / 1e6);
    std::printf("  %-44s %8.3f s  %7.0f MB/s\n", "cp + sync + openssl dgst -sha256", g_theirs,
                bytes / g_theirs / 1e6);
    std::printf("  throughput ratio (ours/theirs) %.2fx (aim >= 1.0x)\n", g_theirs / g_ours);
    std::printf("  peak resident size rise during the assembly %.1f MiB (aim <= 64 MiB)\n\n",
                static_cast<double>(g_peak_rise_kib) / 1024.0);
  }
  return status;
}
