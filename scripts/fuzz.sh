#!/usr/bin/env bash
# Runs each libFuzzer target of the fuzz preset for SECONDS (default 20) on its committed seed
# corpus (launcher/core/src/{verify,net}/fuzz/corpus/), writing new inputs only to a scratch folder.
# A crash, leak, sanitizer report or time-out fails the run and leaves the reproducer in
# build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
for target in verify/pointer verify/manifest net/http_answer; do
  if [[ ! -x build/fuzz/launcher/core/src/${target%/*}/fuzz/orv_fuzz_${target#*/} ]]; then
    echo "fuzz: build the fuzz preset first (cmake --preset fuzz && cmake --build --preset fuzz)" >&2
    exit 1
  fi
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p build/fuzz/artifacts
for entry in verify/pointer verify/manifest net/http_answer; do
  folder=launcher/core/src/${entry%/*}/fuzz
  target=${entry#*/}
  mkdir -p "$scratch/$target"
  echo "fuzz: $target for ${seconds}s"
  "build/fuzz/$folder/orv_fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 -dict="$folder/$target.dict" -artifact_prefix="build/fuzz/artifacts/$target-" \
    "$scratch/$target" "$folder/corpus/$target" 2>"$scratch/$target.log" ||
    { tail -n 60 "$scratch/$target.log" >&2; echo "fuzz: $target failed" >&2; exit 1; }
  grep -E '^stat::number_of_executed_units' "$scratch/$target.log" || true
done
echo "fuzz: no crashes"
