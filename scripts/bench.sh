#!/usr/bin/env bash
# Every benchmark, each against a reference measured in the same run: manifest validation vs
# a bare Boost.JSON parse (time ratio, peak memory), Ed25519 verifications per second;
# hash_file vs openssl, fetching from nginx on loopback vs curl and aria2c (and the floor of
# decoding and hashing alone),
# materialise_release vs cp -al; the fast check of 20,000 unchanged files vs find, repair of
# an intact 1 GiB release vs sha256sum (MB/s); the content-defined chunker vs SHA-256 (CPU
# time); the publisher's chunked form of a large file vs one whole-file zstd frame (CPU time,
# size) and a mirror build's peak memory; a large file's assembly from its chunks vs cp, sync
# and openssl dgst of a copy; a large file's update by its changed chunks from nginx on
# loopback vs the file's size (bytes and requests, the plan against what was served, peak
# memory); the launcher window's start to first paint and
# peak memory vs chromium --app showing the same page. Installs what is missing, builds the
# release preset with the benchmarks (build/release, which scripts/package.sh also builds) and
# prints the figures.
#   --quick   every benchmark end to end on a tenth of its data or less and one round of the
#             window benchmark: a check that each still runs, whose figures mean nothing;
#             fails when one cannot run (scripts/test.sh runs it)
#   --window  only the window benchmark
# Needs about 5 GB of free disk under the work folder (BENCH_DIR, default build/bench-data),
# and the update benchmark about 16 GB at its 4 GiB file (BENCH_UPDATE_MIB sets the size).
set -euo pipefail
cd "$(dirname "$0")/.."

only_window=0
quick=()
window=(--runs 7)
for arg in "$@"; do
  case "$arg" in
    --window) only_window=1 ;;
    --quick)
      quick=(--quick)
      window=(--runs 1 --settle 0.5)
      ;;
    *) echo "usage: scripts/bench.sh [--quick] [--window]" >&2; exit 2 ;;
  esac
done

scripts/setup.sh
# Debian's Chromium, the window benchmark's reference, and the page's fonts.
ui/build.sh >/dev/null
cmake --preset release -DORV_BUILD_BENCH=ON >/dev/null
build=build/release
data=${BENCH_DIR:-build/bench-data}
if ((only_window)); then
  cmake --build --preset release --target orvandale-launcher
else
  cmake --build --preset release --target orv_trust_bench orv_transfer_bench orv_engine_bench \
    orv_chunk_bench orv_publish_bench orv_assembly_bench orv_update_bench orvandale-launcher
  "$build/bench/orv_trust_bench" "${quick[@]}"
  "$build/bench/orv_chunk_bench" "${quick[@]}"
  "$build/bench/orv_publish_bench" "$data" "${quick[@]}"
  "$build/bench/orv_assembly_bench" "$data" "${quick[@]}"
  "$build/bench/orv_transfer_bench" "$data" "${quick[@]}"
  "$build/bench/orv_engine_bench" "$data" "${quick[@]}"
  "$build/bench/orv_update_bench" "$data/update" "${quick[@]}"
fi
python3 bench/window_bench.py --launcher "$build/app/main/orvandale-launcher" \
  --page ui/index.html "${window[@]}" --screenshots build/bench/window-screenshots
