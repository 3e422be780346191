#!/usr/bin/env bash
# Builds the page's assets, then runs every page test: the pure logic with
# node's test runner, the browser tests in headless Chromium (fixtures with
# screenshots, then the page against a scripted shell), then the axe pass.
# Usage: ui/test.sh [SCREENSHOT_DIR]   (default ui/test-results/screenshots)
set -uo pipefail
# Resolve a relative folder against the caller's directory, before moving to ui/.
SCREENSHOT_DIR="$(realpath -m "${1:-$(dirname "$0")/test-results/screenshots}")"
cd "$(dirname "$0")"

./build.sh || { echo "test: build failed"; exit 1; }

mkdir -p "$SCREENSHOT_DIR"
export SCREENSHOT_DIR

status=0
run() { # name, test files...
  local name="$1"; shift
  echo "== $name"
  # A stuck browser must not hang the run: each suite gets a hard limit.
  if ! timeout 300 node --test --test-concurrency=1 "$@"; then
    echo "test: $name FAILED"
    status=1
  fi
}

run "page logic" tests/logic.test.js
run "browser: fixtures and screenshots" tests/fixtures.test.js
run "browser: page against the shell stand-in" tests/shell.test.js
run "accessibility (axe-core)" tests/a11y.test.js

echo "screenshots: $SCREENSHOT_DIR"
[ "$status" -eq 0 ] && echo "test: all page tests passed" || echo "test: some page tests failed"
exit "$status"
