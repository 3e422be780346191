#!/usr/bin/env bash
# clang-tidy-19 over the project's own sources, with the clang build's compile commands.
# Windows-only files are left out, the clang build being Linux's. Tests are left out too: their
# GoogleTest assertions guard optionals in ways the dataflow checks cannot see, and the
# sanitizer runs watch them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/clang
if [[ ! -f $build/compile_commands.json ]]; then
  echo "tidy: configure the clang preset first" >&2
  exit 1
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
git ls-files -co --exclude-standard -- '*.cpp' |
  grep -vE '^(ui|bench)/|_test\.cpp$|/testing/|_windows\.cpp$' |
  xargs -P "$(nproc)" -n 4 clang-tidy-19 -p "$build" --quiet >"$log" 2>&1 || status=$?
grep -vE '^\[[0-9]+/[0-9]+\] Processing file|^[0-9]+ warnings? generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter' "$log" || true
if ((status != 0)); then
  echo "tidy: clang-tidy found problems" >&2
  exit 1
fi
echo "tidy: clean"
