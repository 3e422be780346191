// The content-defined chunker's cutting speed in CPU time, on incompressible data held in
// memory, against SHA-256 (OpenSSL's, with the SHA extensions where the CPU has them) of the
// same bytes in the same run: the chunker runs beside the hash on every large file, so it
// must not be the slower of the two.
//
// Usage: orv_chunk_bench [--quick]
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "store/chunker.hpp"

namespace {

double cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

template <class Work>
double best_cpu_seconds(int rounds, Work work) {
  double best = 1e100;
  for (int i = 0; i < rounds; ++i) {
    const double start = cpu_seconds();
    work();
    best = std::min(best, cpu_seconds() - start);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const std::size_t size = quick ? (16u << 20) : (512u << 20);
  const int rounds = quick ? 1 : 5;
  std::vector<std::uint8_t> bytes(size);
  std::mt19937_64 random(42);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t word = random();
    std::memcpy(bytes.data() + i, &word, 8);
  }

  std::size_t chunks = 0;
  const double ours = best_cpu_seconds(
      rounds, [&] { chunks = orv::chunk_lengths(bytes, orv::ChunkParams{}).size(); });
  unsigned char digest[EVP_MAX_MD_SIZE];
  const double sha = best_cpu_seconds(rounds, [&] {
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  });
  const double gb = static_cast<double>(size) / 1e9;
  std::printf(
      "content-defined chunking of %zu MiB of incompressible data (CPU time, best of %d):\n",
      size >> 20, rounds);
  std::printf("  %-44s %8.3f s  %6.2f GB/s  (%zu chunks, %zu KiB on average)\n", "chunker", ours,
              gb / ours, chunks, chunks ? (size / chunks) >> 10 : 0);
  std::printf("  %-44s %8.3f s  %6.2f GB/s\n", "SHA-256 (OpenSSL)", sha, gb / sha);
  std::printf("  throughput ratio (chunker/SHA-256) %.2fx (aim: at least 1.0 GB/s a core)\n\n",
              sha / ours);
  return 0;
}
