#!/usr/bin/env bash
# Builds the release preset with the benchmarks and runs them: manifest validation against a
# bare Boost.JSON parse of the same 64 MiB (time ratio), the peak memory of a validation as a
# multiple of the manifest's size, and Ed25519 verifications per second.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release -DORV_BUILD_BENCH=ON >/dev/null
cmake --build --preset release --target orv_trust_bench
build/release/bench/orv_trust_bench "$@"
