#!/usr/bin/env bash
# Every benchmark, each against a reference measured in the same run: manifest validation vs
# a bare Boost.JSON parse (time ratio, peak memory), Ed25519 verifications per second;
# hash_file vs openssl, fetching from nginx on loopback vs curl and aria2c,
# materialise_release vs cp -al; the fast check of 20,000 unchanged files vs find, repair of
# an intact 1 GiB release vs sha256sum (MB/s). Installs what is missing, builds a Release build
# in build/bench and prints the figures. Pass --quick for a small transfer and engine smoke run.
# Needs about 5 GB of free disk under the work folder (BENCH_DIR, default build/bench-data).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_BENCH=ON \
  -DORV_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target orv_trust_bench orv_transfer_bench orv_engine_bench
build/bench/bench/orv_trust_bench
build/bench/bench/orv_transfer_bench "${BENCH_DIR:-build/bench-data}" "$@"
build/bench/bench/orv_engine_bench "${BENCH_DIR:-build/bench-data}" "$@"
