#!/usr/bin/env bash
# The player's flow on Windows, under Wine: orvandale-publish.exe builds and signs a release of
# the Windows test game, an nginx on 127.0.0.1 (a Linux program, started here: a Windows
# process under Wine can start one but gets no handle to wait on) serves it, and
# orvandale-cli.exe installs it, plays it, updates it, repairs it and moves it.
#
#   tests/e2e/windows_flow.sh BUILD_DIR
#
# BUILD_DIR is a configured and built Windows build (scripts/windows.sh makes one). Exits 0
# when every step gave what a player expects, else 1 naming the step.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "$1" && pwd)
wine=$root/scripts/wine-run.sh
# shellcheck source=scripts/nginx-conf.sh
source "$root/scripts/nginx-conf.sh"
work=$build/e2e-flow
rm -rf "$work"
mkdir -p "$work/mirror"

die() {
  echo "windows flow: $*" >&2
  exit 1
}
# A Linux path as the Windows programs under Wine name it (Z: is the Linux root).
win() { printf 'Z:%s' "${1//\//\\}"; }

publish() { "$wine" "$build/tools/publish/orvandale-publish.exe" "$@" | tr -d '\r'; }
# Runs the CLI on the flow's game folder and settings; its standard output is the answer.
cli() {
  "$wine" "$build/app/cli/orvandale-cli.exe" --game "$(win "$work/game")" \
    --config "$(win "$work/settings.json")" "$@" | tr -d '\r'
}
expect() {  # STEP TEXT PATTERN: the text must match the extended regular expression
  grep -Eq -- "$3" <<<"$2" || die "$1: expected /$3/, got: $2"
  echo "ok: $1"
}

# The mirror: an nginx of this run's own, in a folder of its own.
port=$(( (RANDOM % 10000) + 30000 ))
nginx_conf "$work/nginx" "$port" <<CONF
    root $work/mirror;
CONF
nginx=(/usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf")
"${nginx[@]}"
trap '"${nginx[@]}" -s stop 2>/dev/null || true' EXIT
base="http://127.0.0.1:$port/"
printf '{"update_base_urls": ["%s"]}\n' "$base" >"$work/settings.json"

key=$root/src/verify/testdata/dev-only-release-1.key  # development key, never shipped
# A release of the test game: NAME SEQ. Its files are in $work/src-NAME.
make_release() {
  local built sha
  built=$(publish build --from "$(win "$work/src-$1")" --release "$1" --exe bin/game.exe \
    --arg "--record={user}/last-start.json" --out "$(win "$work/mirror")")
  sha=$(sed -nE 's/.*"manifest_sha256":"([0-9a-f]{64})".*/\1/p' <<<"$built")
  [[ -n $sha ]] || die "publish build gave no manifest: $built"
  publish sign-pointer --key "$(win "$key")" --channel alpha --release "$1" \
    --manifest-sha256 "$sha" --seq "$2" --min-launcher 0.7.0 \
    --issued "$(date -u +%Y-%m-%dT%H:%M:%SZ)" --expires "$(date -u -d '+7 days' +%Y-%m-%dT%H:%M:%SZ)" \
    --mirror "$base" --out "$(win "$work/mirror")" >/dev/null
  echo "published $1"
}

src=$work/src-1.0.0-1
mkdir -p "$src/bin" "$src/data"
cp "$build/src/platform/testing/orv_test_game.exe" "$src/bin/game.exe"
for i in $(seq 1 30); do head -c $((1000 * i)) /dev/urandom >"$src/data/map$i.dat"; done
head -c 12M /dev/urandom >"$src/data/world.pak"
make_release 1.0.0-1 1

expect "install" "$(cli install)" '"kind":"installed","release":"1.0.0-1"'
expect "status after install" "$(cli status)" '"installed":"1.0.0-1"'
expect "play" "$(cli play)" '^[0-9]+$'
[[ -f $work/game/user/last-start.json ]] || die "play: the game recorded no start"
expect "the game's record" "$(cat "$work/game/user/last-start.json")" '"args":\[.*--record='

cp -r "$src" "$work/src-1.0.0-2"
echo "map1 changed" >"$work/src-1.0.0-2/data/map1.dat"
make_release 1.0.0-2 2
expect "update" "$(cli install)" '"kind":"installed","release":"1.0.0-2","downloaded_bytes":13}'

# A damaged file of the installed release, as a crash or a failing disk leaves it.
damaged=$(find "$work/game" -path '*1.0.0-2*' -name map2.dat | head -n 1)
[[ -n $damaged ]] || die "repair: the installed map2.dat was not found"
printf 'damaged' | dd of="$damaged" bs=1 seek=10 conv=notrunc status=none
expect "repair" "$(cli repair)" '"bad":1,"refetched":1,.*map2\.dat'
expect "repair again" "$(cli repair)" '"bad":0,"refetched":0'

# A folder name beyond ASCII, with a space: the path must survive the command line, the move
# and the status as UTF-16 and as UTF-8 alike.
moved="$work/Spiele Ölberg"
expect "move" "$(cli move "$(win "$moved")")" '"to":"Z:.*Spiele Ölberg"'
[[ -f $moved/state.json ]] || die "move: no state.json in $moved"
expect "the moved folder" "$("$wine" "$build/app/cli/orvandale-cli.exe" \
  --game "$(win "$moved")" --config "$(win "$work/settings.json")" status | tr -d '\r')" \
  '"installed":"1.0.0-2"'
echo "windows flow: all steps passed"
