#!/usr/bin/env bash
# Builds the release preset with the benchmarks and runs them.
# Trust: manifest validation against a bare Boost.JSON parse of the same 64 MiB (time ratio),
# the peak memory of a validation as a multiple of the manifest's size, and Ed25519
# verifications per second.
# Transfer: hash_file vs openssl, fetching from nginx on loopback vs curl and aria2c,
# materialise_release vs cp -al, all in the same run; pass --quick for small transfer data.
# The transfer data needs about 5 GB under BENCH_DIR (default build/bench-data).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release -DORV_BUILD_BENCH=ON >/dev/null
cmake --build --preset release --target orv_trust_bench orv_transfer_bench
build/release/bench/orv_trust_bench
build/release/bench/orv_transfer_bench "${BENCH_DIR:-build/bench-data}" "$@"
