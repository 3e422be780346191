#!/usr/bin/env bash
# The Windows leg of the test command, runnable on its own from a fresh Debian 12 machine:
# cross-builds the libraries (cached by version, scripts/windows-deps.sh), then the core, the
# CLI, the publisher and their tests for Windows x64 with mingw-w64 (build/windows/), runs the
# tests under Wine, and last the player's flow end to end under Wine with an nginx on
# 127.0.0.1 (tests/e2e/windows_flow.sh). Exits 0 when all of it passed.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n==== windows: %s\n' "$*"; }
started=$SECONDS

step "setup and libraries"
scripts/setup.sh
scripts/windows-deps.sh

step build
cmake --preset windows >/dev/null
# The Windows files against the link graph too, which the Linux check cannot see.
scripts/check-layers.sh build/windows
cmake --build --preset windows

step "tests under Wine"
# The Wine prefix is made once, before the tests start side by side.
scripts/wine-run.sh cmd /c exit 0
# Under Wine a test is run a second time when it fails: with many Wine processes at once, one
# has been seen to end before the test started, and one TLS handshake's chain check to fail,
# neither seen again. A test that fails twice fails the leg, and the first run's failure stays
# in the output.
ctest --preset windows -j "$(nproc)" --repeat until-pass:2

step "the player's flow under Wine"
tests/e2e/windows_flow.sh build/windows

step "passed in $((SECONDS - started)) s"
