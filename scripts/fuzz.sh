#!/usr/bin/env bash
# Runs each libFuzzer target of the fuzz preset for SECONDS (default 20) on its committed seed
# corpus, writing new inputs only to a scratch folder. With TARGET names, runs only those.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Targets are found by convention: a folder src/X/fuzz/corpus/NAME/ holds the
# seeds of the target orv_fuzz_NAME (built in build/fuzz/src/X/fuzz/), and
# src/X/fuzz/NAME.dict, when present, is its dictionary. A corpus without its
# built target fails the run, so a target left out of the build is not skipped silently.
# A crash, leak, sanitizer report or time-out fails the run and leaves the reproducer in
# build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
wanted=("$@")

targets=()
for corpus in src/*/fuzz/corpus/*/; do
  corpus=${corpus%/}
  name=${corpus##*/}
  if ((${#wanted[@]} > 0)) && [[ " ${wanted[*]} " != *" $name "* ]]; then continue; fi
  targets+=("$corpus")
done
if ((${#targets[@]} == 0)); then
  echo "fuzz: no target matches: ${wanted[*]}" >&2
  exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p build/fuzz/artifacts
for corpus in "${targets[@]}"; do
  name=${corpus##*/}
  folder=${corpus%/corpus/*}
  bin=build/fuzz/$folder/orv_fuzz_$name
  if [[ ! -x $bin ]]; then
    echo "fuzz: $bin is missing; build the fuzz preset first" \
      "(cmake --preset fuzz && cmake --build --preset fuzz)" >&2
    exit 1
  fi
  dict=()
  [[ -f $folder/$name.dict ]] && dict=(-dict="$folder/$name.dict")
  mkdir -p "$scratch/$name"
  echo "fuzz: $name for ${seconds}s"
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 "${dict[@]}" -artifact_prefix="build/fuzz/artifacts/$name-" \
    "$scratch/$name" "$corpus" 2>"$scratch/$name.log" ||
    { tail -n 60 "$scratch/$name.log" >&2; echo "fuzz: $name failed" >&2; exit 1; }
  grep -E '^stat::number_of_executed_units' "$scratch/$name.log" || true
done
echo "fuzz: no crashes"
