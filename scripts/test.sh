#!/usr/bin/env bash
# Every test, from a fresh Debian 12 machine: installs what is missing, checks formatting and
# that every include keeps to the link graph, builds and tests the debug,
# AddressSanitizer+UndefinedBehaviorSanitizer and ThreadSanitizer configurations, builds the
# clang one (its lock annotations are checked while it compiles, and clang-tidy reads its
# compile commands), runs the libFuzzer targets for a bounded time, runs clang-tidy, then the
# page's tests, then the Windows leg (scripts/windows.sh: cross-built, tested under Wine), then
# builds the players' packages, installs the Debian package, checks it and
# removes it again, and last runs every benchmark's quick form on the same release build, so
# none of them stops working unnoticed.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n==== %s\n' "$*"; }

step setup
scripts/setup.sh

step format
git ls-files -co --exclude-standard -- '*.cpp' '*.hpp' | grep -vE '^ui/' |
  xargs clang-format --dry-run --Werror
echo "format: clean"

# Every include against the link graph that CMake has: an upward include fails here, naming
# the file and the include.
step layers
cmake --preset debug >/dev/null
scripts/check-layers.sh

for preset in debug asan-ubsan tsan; do
  step "build and test: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j "$(nproc)"
done

# The same tests as the debug build; what clang adds is its compiler's view and the lock
# annotations, which the build itself checks.
step "build: clang"
cmake --preset clang >/dev/null
cmake --build --preset clang

step "fuzz: every target, 12 s each"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
scripts/fuzz.sh 12

step clang-tidy
scripts/tidy.sh

if [[ -x ui/test.sh ]]; then
  step "page"
  ui/test.sh build/ui-screenshots
fi

# The core, the CLI and the publisher cross-built for Windows, their tests and the player's
# flow under Wine.
step "windows: under Wine"
scripts/windows.sh

step package
scripts/package.sh
scripts/package-test.sh

# After the package step, whose release build the benchmarks share.
step "benchmarks: quick form"
scripts/bench.sh --quick

step "all tests passed"
