#!/usr/bin/env bash
# The main job, from a fresh Debian 12 machine: builds the launcher core and runs the player
# CLI on a demo game folder under build/demo, showing its events and results.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target orvandale-cli

demo=build/demo
cli=build/release/tools/cli/orvandale-cli
mkdir -p "$demo"
# The demo never talks to the built-in servers: its settings name a local address only.
cat >"$demo/settings.json" <<'JSON'
{"update_base_urls": ["http://127.0.0.1:8092/updates/v2/"]}
JSON

run() {
  printf '\n$ orvandale-cli %s\n' "$*"
  "$cli" "$@" || echo "(exit code $?)"
}

run --game "$demo/game" --config "$demo/settings.json" --events status
run --game "$demo/game" data-folder
run --game "$demo/game" --config "$demo/settings.json" status
printf '\nThe demo game folder is %s; its log is %s.\n' "$demo/game" "$demo/game/logs/launcher.log"
