#!/usr/bin/env bash
# Runs each libFuzzer target of the fuzz preset for SECONDS (default 20) on its committed seed
# corpus (launcher/core/src/verify/fuzz/corpus/), writing new inputs only to a scratch folder.
# A crash, leak, sanitizer report or time-out fails the run and leaves the reproducer in
# build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
bin=build/fuzz/launcher/core/src/verify/fuzz
corpus=launcher/core/src/verify/fuzz/corpus
if [[ ! -x $bin/orv_fuzz_pointer || ! -x $bin/orv_fuzz_manifest ]]; then
  echo "fuzz: build the fuzz preset first (cmake --preset fuzz && cmake --build --preset fuzz)" >&2
  exit 1
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p build/fuzz/artifacts
for target in pointer manifest; do
  mkdir -p "$scratch/$target"
  echo "fuzz: $target for ${seconds}s"
  "$bin/orv_fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 -dict="launcher/core/src/verify/fuzz/$target.dict" -artifact_prefix="build/fuzz/artifacts/$target-" \
    "$scratch/$target" "$corpus/$target" 2>"$scratch/$target.log" ||
    { tail -n 60 "$scratch/$target.log" >&2; echo "fuzz: $target failed" >&2; exit 1; }
  grep -E '^stat::number_of_executed_units' "$scratch/$target.log" || true
done
echo "fuzz: no crashes"
