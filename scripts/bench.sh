#!/usr/bin/env bash
# Every benchmark, each against a reference measured in the same run: manifest validation vs
# a bare Boost.JSON parse (time ratio, peak memory), Ed25519 verifications per second;
# hash_file vs openssl, fetching from nginx on loopback vs curl and aria2c (and the floor of
# decoding and hashing alone),
# materialise_release vs cp -al; the fast check of 20,000 unchanged files vs find, repair of
# an intact 1 GiB release vs sha256sum (MB/s); the launcher window's start to first paint and
# peak memory vs chromium --app showing the same page. Installs what is missing, builds a
# Release build in build/bench and prints the figures.
#   --quick   a small transfer and engine smoke run, and three rounds of the window benchmark
#   --window  only the window benchmark
# Needs about 5 GB of free disk under the work folder (BENCH_DIR, default build/bench-data).
set -euo pipefail
cd "$(dirname "$0")/.."

only_window=0
window_runs=7
args=()
for arg in "$@"; do
  case "$arg" in
    --window) only_window=1 ;;
    --quick) window_runs=3; args+=("$arg") ;;
    *) args+=("$arg") ;;
  esac
done

scripts/setup.sh
# Debian's Chromium, the window benchmark's reference, and the page's fonts.
ui/build.sh >/dev/null
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_BENCH=ON \
  -DORV_BUILD_TESTS=OFF >/dev/null
if ((only_window)); then
  cmake --build build/bench --target orvandale-launcher
else
  cmake --build build/bench --target orv_trust_bench orv_transfer_bench orv_engine_bench \
    orvandale-launcher
  build/bench/bench/orv_trust_bench
  build/bench/bench/orv_transfer_bench "${BENCH_DIR:-build/bench-data}" "${args[@]}"
  build/bench/bench/orv_engine_bench "${BENCH_DIR:-build/bench-data}" "${args[@]}"
fi
python3 bench/window_bench.py --launcher build/bench/app/main/orvandale-launcher \
  --page ui/index.html --runs "$window_runs" --screenshots build/bench/window-screenshots
