#!/usr/bin/env bash
# The main job, from a fresh Debian 12 machine: builds the launcher, makes a small demo game
# release with orvandale-publish (signed with the development key), serves it from an nginx
# mirror on 127.0.0.1 that this script starts and stops, installs it with orvandale-cli
# showing progress, plays it, then publishes an update that shares most files and installs
# that too. Everything lives under build/demo; nothing leaves the machine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target orvandale-cli orvandale-publish orv_test_game

bin=build/release
cli=$bin/tools/cli/orvandale-cli
publish=$bin/tools/publish/orvandale-publish
key=launcher/core/src/verify/testdata/dev-only-release-1.key  # development key, never shipped
demo=$PWD/build/demo
rm -rf "$demo"
mkdir -p "$demo/mirror" "$demo/nginx"

port=$(( (RANDOM % 20000) + 30000 ))
cat >"$demo/nginx/nginx.conf" <<CONF
$( [[ $(id -u) -eq 0 ]] && echo "user root;" )
worker_processes 1;
pid $demo/nginx/nginx.pid;
error_log $demo/nginx/error.log;
events { worker_connections 256; }
http {
  access_log $demo/nginx/access.log;
  client_body_temp_path $demo/nginx/body;
  proxy_temp_path $demo/nginx/proxy;
  fastcgi_temp_path $demo/nginx/fastcgi;
  uwsgi_temp_path $demo/nginx/uwsgi;
  scgi_temp_path $demo/nginx/scgi;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$port; root $demo/mirror; location / { } }
}
CONF
/usr/sbin/nginx -p "$demo/nginx" -c "$demo/nginx/nginx.conf"
trap '/usr/sbin/nginx -p "$demo/nginx" -c "$demo/nginx/nginx.conf" -s stop 2>/dev/null || true' EXIT
base="http://127.0.0.1:$port/"
echo "{\"update_base_urls\": [\"$base\"]}" >"$demo/settings.json"

# A release of the demo game: the test game as its executable, some data files.
make_release() {  # NAME SEQ
  local src="$demo/src-$1"
  mkdir -p "$src/bin" "$src/data"
  cp "$bin/launcher/core/src/platform/testing/orv_test_game" "$src/bin/game"
  for i in $(seq 1 40); do head -c 20000 /dev/zero | tr '\0' "$(printf "\\x$(printf %x $((97 + i % 26)))")" >"$src/data/map$i.dat"; done
  echo "Orvandale demo $1" >"$src/readme.txt"
  local built sha now expires
  built=$("$publish" build --from "$src" --release "$1" --exe bin/game \
    --arg "--record={user}/last-start.json" --arg --sleep-ms=500 --out "$demo/mirror")
  echo "published: $built"
  sha=$(sed -E 's/.*"manifest_sha256":"([0-9a-f]{64})".*/\1/' <<<"$built")
  now=$(date -u +%Y-%m-%dT%H:%M:%SZ)
  expires=$(date -u -d '+7 days' +%Y-%m-%dT%H:%M:%SZ)
  "$publish" sign-pointer --key "$key" --channel alpha --release "$1" --manifest-sha256 "$sha" \
    --seq "$2" --min-launcher 0.7.0 --issued "$now" --expires "$expires" --mirror "$base" \
    --out "$demo/mirror" >/dev/null
}

run() {
  printf '\n$ orvandale-cli %s\n' "$*"
  "$cli" --game "$demo/game" --config "$demo/settings.json" "$@" || echo "(exit code $?)"
}

make_release 1.0.0-1 1
run --events install 2> >(grep -E '"event":"(progress|log)"' | head -n 12 >&2)
run play
echo "the game recorded: $(head -c 160 "$demo/game/user/last-start.json")..."
run status

echo "map1 changed" >"$demo/src-1.0.0-1/data/map1.dat"
cp -r "$demo/src-1.0.0-1" "$demo/src-1.0.0-2"
make_release 1.0.0-2 2
run install
run repair
run check-folder
printf '\nThe demo game folder is %s; its log is %s.\n' "$demo/game" "$demo/game/logs/launcher.log"
echo "Try: $cli --game $demo/game --config $demo/settings.json move $demo/moved-game"
