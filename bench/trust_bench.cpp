// Release trust benchmarks:
//   - validating a 64 MiB manifest of 300,000 entries, as a ratio of the time Boost.JSON
//     alone takes to parse the same bytes in the same run (aim: at most 2x);
//   - the peak heap memory of one validation as a multiple of the manifest's size (aim: at
//     most 4x), counted by replacing the global operator new/delete;
//   - Ed25519 pointer signature verifications per second.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sodium.h>

#include <atomic>
#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "base/sha256.hpp"
#include "verify/base64.hpp"
#include "verify/manifest.hpp"
#include "verify/pointer.hpp"

// ---- Heap accounting ----

namespace {
// Constant-initialised, so both counters are ready before the first static constructor allocates.
// Only memory obtained through operator new counts; a direct malloc does not.
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

// Counts the block's usable size instead of the requested one, because note_free can read the same
// number back from the pointer alone. The two therefore cancel exactly.
void note_alloc(void* p) {
  if (p == nullptr) return;
  const auto size = static_cast<std::int64_t>(malloc_usable_size(p));
  const std::int64_t live = g_live.fetch_add(size) + size;
  std::int64_t peak = g_peak.load();
  // A failed exchange reloads peak, so the loop ends either when this thread stores its level or
  // when another thread has already stored one at least as high.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
}
// Must run before the block is freed, since malloc_usable_size needs a live block.
void note_free(void* p) {
  if (p != nullptr) g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
}
}  // namespace

void* operator new(std::size_t size) {
  // malloc(0) may return null, which the next line would take for exhausted memory, so a request
  // for zero bytes becomes one byte.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
void* operator new(std::size_t size, std::align_val_t align) {
  // The size is rounded up to a multiple of the alignment, as aligned_alloc requires by the C
  // standard: 100 bytes at alignment 64 give (100 + 63) & ~63 = 128. The mask works because
  // alignments are powers of two.
  void* p = std::aligned_alloc(
      static_cast<std::size_t>(align),
      (size + static_cast<std::size_t>(align) - 1) & ~(static_cast<std::size_t>(align) - 1));
  if (p == nullptr) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
// Forwards to the single-object form, so an array is counted once. The aligned array forms need no
// replacement: the library's defaults call the aligned forms replaced here.
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
  note_free(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
// Memory from aligned_alloc is released by plain free, so the aligned forms can share the ordinary
// path.
void operator delete(void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }

namespace {

// The manifest's size: 300,000 entries in 64 MiB, or a tenth of both for a quick run that only
// shows every benchmark still runs.
struct ManifestSize {
  std::size_t entries = 300'000;
  std::size_t bytes = 64ull << 20;
};
ManifestSize g_size;  // set once in main, before any benchmark runs
// The same release is written out literally in the hostile documents in main, so the two have to
// change together.
constexpr std::string_view kRelease = "0.7.0-1234";

// A realistic manifest of g_size.entries files just under g_size.bytes: long paths, zstd
// entries in 100 packs, the rest loose.
const std::string& big_manifest() {
  // Built on the first call with the g_size of that moment; a later change of g_size would have no
  // effect on it.
  static const std::string text = [] {
    const auto build = [](std::size_t filler) {
      std::string out;
      out.reserve(g_size.bytes);
      out += R"({"schema":1,"release":")" + std::string(kRelease) +
             R"(","exe":"bin/Game.exe","args":["--user={user}"],"client_commit":"abc","files":[)";
      // Bytes laid out so far in each pack. An entry's offset is the total before it, and the
      // final totals become the pack sizes. Entry 0 has size 1000 and zs 334, so entry 100, the
      // next one in pack 0, gets offset 334.
      std::uint64_t pack_used[100] = {};
      char hash[65];
      for (std::size_t i = 0; i < g_size.entries; ++i) {
        // Four words of 16 hex digits fill the 64 characters. The second word is i itself, which
        // keeps the hashes distinct.
        std::snprintf(hash, sizeof hash, "%016zx%016zx%016zx%016zx", i * 2654435761u, i, ~i,
                      i * 40503u);
        // Sizes run from 1,000 to 500,999 and depend only on i, so both passes of build produce
        // the same numbers and differ only in the filler.
        const std::uint64_t size = 1000 + (i * 7919) % 500000;
        const std::uint64_t zs = size / 3 + 1;
        // Entry 0 has the path that the header names as exe. In the others, i makes each path
        // unique.
        std::string path = i == 0 ? "bin/Game.exe"
                                  : "data/world/region_" + std::to_string(i % 977) + "/cell_" +
                                        std::to_string(i) + "_" + std::string(filler, 'x') + ".pak";
        out += i ? "," : "";
        out += R"({"p":")" + path + R"(","h":")" + hash + R"(","s":)" + std::to_string(size);
        if (i % 2 == 0) {
          const std::size_t k = i % 100;
          out += R"(,"z":"zstd","zs":)" + std::to_string(zs) + R"(,"k":)" + std::to_string(k) +
                 R"(,"o":)" + std::to_string(pack_used[k]) + "}";
          pack_used[k] += zs;
        } else {
          out += R"(,"z":"raw"})";
        }
      }
      out += R"(],"packs":[)";
      for (std::size_t k = 0; k < 100; ++k) {
        std::snprintf(hash, sizeof hash, "%064zx", k + 1);
        out += (k ? "," : "") + std::string(R"({"h":")") + hash + R"(","s":)" +
               std::to_string(pack_used[k]) + "}";
      }
      return out + "]}";
    };
    const std::string probe = build(0);
    // The first pass measures the text without filler; the spare bytes, less a margin of 4096, are
    // then shared out per entry. Rounding down keeps the result under g_size.bytes. The
    // subtraction is unsigned, so the unfilled text must be smaller than g_size.bytes - 4096.
    const std::size_t filler = (g_size.bytes - probe.size() - 4096) / g_size.entries;
    return build(filler);
  }();
  return text;
}

// Kept apart from the timed loop, so that hashing the text to get the expected value is not
// charged to validation.
const std::string& big_manifest_hash() {
  static const std::string hash = orv::sha256_hex(big_manifest());
  return hash;
}

void BM_BoostJsonParseOnly(benchmark::State& state) {
  const std::string& text = big_manifest();
  for (auto _ : state) {
    // The value is destroyed at the end of each iteration, so freeing the tree is part of the
    // measured time, as it is for the validation result.
    boost::json::value v = boost::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ValidateManifest(benchmark::State& state) {
  const std::string& text = big_manifest();
  const std::string& hash = big_manifest_hash();
  for (auto _ : state) {
    auto m = orv::validate_manifest(text, hash, kRelease);
    // An errored run is dropped by RatioReporter, so a failed validation shows up in main as a
    // missing figure and a non-zero exit code.
    if (!m) state.SkipWithError(orv::display(m.error()).c_str());
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

struct SignedPointer {
  std::string body;
  std::string signature;
  std::vector<orv::EmbeddedKey> keys;
};

const SignedPointer& signed_pointer() {
  static const SignedPointer p = [] {
    // sodium_init returns 1 when the library is already initialised; only a negative result is a
    // failure.
    if (sodium_init() < 0) std::abort();
    SignedPointer out;
    unsigned char pk[32];
    unsigned char sk[64];
    crypto_sign_keypair(pk, sk);
    // The signature covers these exact bytes, so the body must not be reformatted after signing.
    out.body =
        R"({"schema":1,"channel":"alpha","seq":7,"release":"0.7.0-1234","manifest_sha256":")" +
        std::string(64, 'a') +
        R"(","min_launcher":"0.7.0","issued":"2026-12-01T00:00:00Z","expires":"2026-12-31T00:00:00Z","mirrors":["https://cdn.example/"]})";
    std::string sig(64, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(out.body.data()), out.body.size(),
                         sk);
    out.signature = orv::encode_base64(sig) + "\n";
    orv::EmbeddedKey key{"release-1", {}};
    std::copy(pk, pk + 32, key.public_key.begin());
    out.keys.push_back(key);
    return out;
  }();
  return p;
}

void BM_Ed25519Verify(benchmark::State& state) {
  const SignedPointer& p = signed_pointer();
  orv::ed25519::Signature sig{};
  // 64 signature bytes encode to 88 base64 characters (22 groups of 4), so the cut drops the
  // newline that signed_pointer appends. Decoding happens before the loop and is not timed.
  const auto raw = orv::decode_base64_canonical(p.signature.substr(0, 88));
  std::copy(raw->begin(), raw->end(), reinterpret_cast<char*>(sig.data()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(orv::ed25519::verify(p.keys[0].public_key, sig, p.body));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_VerifyPointer(benchmark::State& state) {
  const SignedPointer& p = signed_pointer();
  for (auto _ : state) {
    auto v = orv::verify_pointer(p.body, p.signature, p.keys, "alpha", 1797292800, 0);
    if (!v) state.SkipWithError(orv::display(v.error()).c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The fixed count adds "/iterations:6" to the benchmark's name, and main looks the results up by
// that full name. Changing the count here means changing it there too.
BENCHMARK(BM_BoostJsonParseOnly)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_ValidateManifest)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_Ed25519Verify)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VerifyPointer)->Unit(benchmark::kMicrosecond);

// Remembers the real time per iteration of each benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        // The adjusted time is per iteration in the run's own unit; dividing by the unit's
        // multiplier gives seconds, for example 250 ms / 1000 = 0.25.
        seconds[run.benchmark_name()] =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
    // The base class still prints the usual console table.
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

// Peak heap bytes above the starting level while `work` runs.
template <typename F>
std::int64_t peak_heap(F&& work) {
  // Resetting the peak to the current level leaves out what is already live, such as the manifest
  // text. The peak is global, so calls must not be nested, and allocations by other threads would
  // count as well.
  const std::int64_t base = g_live.load();
  g_peak.store(base);
  work();
  return g_peak.load() - base;
}

}  // namespace

int main(int argc, char** argv) {
  // Removes the flags it recognises from argv, so it has to come before the check for --quick.
  benchmark::Initialize(&argc, argv);
  // What Google Benchmark leaves of the arguments: --quick or nothing.
  if (argc > 1 && std::strcmp(argv[1], "--quick") == 0) {
    // Gives 30,000 entries in 6,710,886 bytes, which keeps the full run's average of about 223
    // bytes per entry.
    g_size = {g_size.entries / 10, g_size.bytes / 10};
  } else if (argc > 1) {
    std::fprintf(stderr, "usage: %s [--quick] [--benchmark_...]\n", argv[0]);
    return 2;
  }
  // Text and hash are both created here, so their allocations and the hashing fall outside the
  // heap measurements and timed runs below.
  const std::string& text = big_manifest();
  (void)big_manifest_hash();
  const double size = static_cast<double>(text.size());
  const double mib = size / 1048576.0;
  std::printf("manifest: %zu bytes (%.1f MiB), %zu entries\n", text.size(), mib, g_size.entries);

  const std::int64_t parse_peak = peak_heap([&] {
    boost::json::value v = boost::json::parse(text);
    benchmark::DoNotOptimize(v);
  });
  const std::int64_t validate_peak = peak_heap([&] {
    auto m = orv::validate_manifest(text, big_manifest_hash(), kRelease);
    if (!m) {
      std::fprintf(stderr, "validation failed: %s\n", orv::display(m.error()).c_str());
      std::exit(1);
    }
    benchmark::DoNotOptimize(m);
  });

  // Hostile shapes of the same size (validated with their own hash): the memory stays a
  // small multiple of the input.
  const auto hostile_peak = [&](const std::string& doc) {
    const std::string hash = orv::sha256_hex(doc);
    const auto validate = static_cast<double>(peak_heap([&] {
      auto m = orv::validate_manifest(doc, hash, kRelease);
      benchmark::DoNotOptimize(m);
    }));
    const auto parse = static_cast<double>(peak_heap([&] {
      boost::json::value v = boost::json::parse(doc);
      benchmark::DoNotOptimize(v);
    }));
    const auto bytes = static_cast<double>(doc.size());
    return std::pair(validate / bytes, parse / bytes);
  };
  // Each further element costs two bytes of text, so 64 MiB holds about 33 million values and the
  // parsed tree is large relative to its input.
  std::string zeros = R"({"schema":1,"release":"0.7.0-1234","files":[0)";
  while (zeros.size() < g_size.bytes) zeros += ",0";
  zeros += "]}";
  const auto zeros_peak = hostile_peak(zeros);
  zeros = {};
  // Many small objects with one short, distinct path each, so the cost per object outweighs the
  // text.
  std::string tiny = R"({"schema":1,"release":"0.7.0-1234","files":[{"p":"0"})";
  for (std::size_t i = 1; tiny.size() < g_size.bytes; ++i)
    tiny += R"(,{"p":")" + std::to_string(i) + R"("})";
  tiny += "]}";
  const auto tiny_peak = hostile_peak(tiny);
  tiny = {};

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto& s = reporter.seconds;
  std::printf("\n==== release trust figures\n");
  // A benchmark that did not run leaves its figure out; that fails the run.
  bool complete = true;
  for (const char* name : {"BM_BoostJsonParseOnly/iterations:6", "BM_ValidateManifest/iterations:6",
                           "BM_Ed25519Verify", "BM_VerifyPointer"}) {
    if (!s.contains(name)) {
      std::fprintf(stderr, "trust bench: %s gave no figure\n", name);
      complete = false;
    }
  }
  if (s.contains("BM_BoostJsonParseOnly/iterations:6") &&
      s.contains("BM_ValidateManifest/iterations:6")) {
    const double parse = s.at("BM_BoostJsonParseOnly/iterations:6");
    const double validate = s.at("BM_ValidateManifest/iterations:6");
    std::printf("validate %.0f MiB manifest: %.0f ms, Boost.JSON parse alone: %.0f ms\n", mib,
                validate * 1e3, parse * 1e3);
    // The aims are only printed; missing one does not change the exit code.
    std::printf("time ratio validate / bare parse: %.2fx (aim <= 2x)\n", validate / parse);
    std::printf("validation throughput: %.0f MiB/s\n", size / 1048576.0 / validate);
  }
  std::printf(
      "peak heap of one validation: %.2fx the manifest size (aim <= 4x); "
      "bare parse: %.2fx\n",
      static_cast<double>(validate_peak) / size, static_cast<double>(parse_peak) / size);
  std::printf(
      "hostile %.0f MiB manifests, peak heap of validation (of a bare Boost.JSON parse): "
      "%.2fx (%.2fx) for [0,0,...], %.2fx (%.2fx) for [{\"p\":\"N\"},...]\n",
      mib, zeros_peak.first, zeros_peak.second, tiny_peak.first, tiny_peak.second);
  if (s.contains("BM_Ed25519Verify")) {
    // The stored figure is seconds per call, so its reciprocal is the rate: 50 microseconds would
    // give 20,000 per second.
    std::printf("Ed25519 strict verifications per second: %.0f\n", 1.0 / s.at("BM_Ed25519Verify"));
  }
  if (s.contains("BM_VerifyPointer")) {
    std::printf("verify_pointer calls per second (one key): %.0f\n",
                1.0 / s.at("BM_VerifyPointer"));
  }
  return complete ? 0 : 1;
}
