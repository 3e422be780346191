#!/usr/bin/env bash
# The main job, from a fresh Debian 12 machine: builds the launcher, makes a small demo game
# release with orvandale-publish (signed with the development key), serves it from an nginx
# mirror on 127.0.0.1 that this script starts and stops, and opens the launcher window on it
# with a game folder of its own. On a desktop ($DISPLAY or $WAYLAND_DISPLAY set) the player
# clicks Install and Play; elsewhere the window runs on a private Xvfb display with openbox,
# Install and Play are clicked with xdotool, and each stage is saved as a screenshot.
#
#   scripts/demo.sh --cli   the same release installed, played, updated, repaired and checked
#                           with orvandale-cli instead of the window
#
# Everything lives under build/demo; nothing leaves the machine. Exits 0 when the flow
# succeeded, else non-zero with the reason on stderr.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=window
case "${1:-}" in
  "") ;;
  --cli) mode=cli ;;
  *) echo "usage: scripts/demo.sh [--cli]" >&2; exit 2 ;;
esac

die() { echo "demo: $*" >&2; exit 1; }

scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target orvandale-cli orvandale-publish orv_test_game \
  orvandale-launcher

bin=build/release
cli=$bin/tools/cli/orvandale-cli
launcher=$bin/app/main/orvandale-launcher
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
started=()  # process ids this script started, ended on the way out
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  /usr/sbin/nginx -p "$demo/nginx" -c "$demo/nginx/nginx.conf" -s stop 2>/dev/null || true
}
trap cleanup EXIT
base="http://127.0.0.1:$port/"
# The website is a closed port on this machine, so the page's feeds stay local too.
echo "{\"update_base_urls\": [\"$base\"], \"website\": \"https://127.0.0.1:9\"}" \
  >"$demo/settings.json"

# A release of the demo game: the test game as its executable, some data files.
make_release() {  # NAME SEQ GAME_MS (how long the game runs)
  local src="$demo/src-$1"
  mkdir -p "$src/bin" "$src/data"
  cp "$bin/launcher/core/src/platform/testing/orv_test_game" "$src/bin/game"
  for i in $(seq 1 40); do head -c 20000 /dev/zero | tr '\0' "$(printf "\\x$(printf %x $((97 + i % 26)))")" >"$src/data/map$i.dat"; done
  echo "Orvandale demo $1" >"$src/readme.txt"
  local built sha now expires
  built=$("$publish" build --from "$src" --release "$1" --exe bin/game \
    --arg "--record={user}/last-start.json" --arg "--sleep-ms=$3" --out "$demo/mirror")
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

# ---------------------------------------------------------------- the window

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

window=""
# The largest red value (0-255) in a rectangle of the window: the page's ember text.
red_in() { import -window "$window" -crop "$3x$4+$1+$2" -format '%[fx:int(255*maxima.r)]' info:- 2>/dev/null; }
page_ready() { [[ $(red_in 170 585 170 18) -gt 200 ]]; }
served() { grep -q "$1" "$demo/nginx/access.log" 2>/dev/null; }
installed() { [[ -f $demo/game/releases/1.0.0-1/bin/game ]] && grep -q 1.0.0-1 "$demo/game/state.json" 2>/dev/null; }
game_started() { [[ -s $demo/game/user/last-start.json ]]; }
launcher_ended() { ! kill -0 "$launcher_pid" 2>/dev/null; }
shot() { import -window root "$demo/$1.png" && echo "screenshot: $demo/$1.png"; }

# Clicks the window at ($1, $2) until the check after them succeeds, five tries at most: a
# press right after the window shows is now and then not seen by the page.
click_until() {
  local x=$1 y=$2 try
  shift 2
  for try in 1 2 3 4 5; do
    xdotool mousemove --window "$window" "$x" "$y" click 1
    wait_for 4 "$@" && return 0
  done
  return 1
}

window_demo() {
  export XDG_DATA_HOME=$demo/xdg/data XDG_CACHE_HOME=$demo/xdg/cache XDG_CONFIG_HOME=$demo/xdg/config
  local on_desktop=""
  if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
    on_desktop=yes
  else
    # A private display with a window manager (minimizing needs one).
    export XDG_RUNTIME_DIR=$demo/xdg/runtime GTK_A11Y=none NO_AT_BRIDGE=1
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    exec {display_fd}<> <(:)
    Xvfb -displayfd "$display_fd" -screen 0 1920x1080x24 -nolisten tcp -noreset \
      >"$demo/xvfb.log" 2>&1 &
    started+=($!)
    local number=""
    read -r -t 30 -u "$display_fd" number || die "Xvfb did not start (see $demo/xvfb.log)"
    export DISPLAY=":$number"
    openbox --sm-disable >"$demo/openbox.log" 2>&1 &
    started+=($!)
    wait_for 30 bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
      die "openbox did not start"
  fi

  "$launcher" --config "$demo/settings.json" --game "$demo/game" >"$demo/launcher.log" 2>&1 &
  launcher_pid=$!
  started+=("$launcher_pid")
  if [[ -n $on_desktop ]]; then
    echo "The launcher window is open: click Install, then Play. Close it to end the demo."
    wait "$launcher_pid" || die "the launcher ended with exit code $? (see $demo/launcher.log)"
    installed || die "the game was not installed"
    echo "Installed in $demo/game."
    return
  fi

  window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Orvandale Online$' | head -n 1) ||
    true
  [[ -n $window ]] || die "the launcher window did not show (see $demo/launcher.log)"
  wait_for 60 page_ready || die "the page did not show the game's status"
  shot 1-ready-to-install
  # The dock's main button: Install, and Play once installed.
  # The space plan already reads the manifest before Install; only the install fetches files.
  click_until 835 603 served "/blobs/\|/packs/" || die "clicking Install started no download"
  shot 2-installing
  wait_for 120 installed || die "the install did not finish (see $demo/game/logs/launcher.log)"
  sleep 1  # the page draws the core's last status
  shot 3-installed
  click_until 835 603 game_started || die "clicking Play did not start the game"
  echo "the game recorded: $(head -c 160 "$demo/game/user/last-start.json")..."
  # Play minimizes the window; bring it back to show the game running.
  xdotool windowactivate --sync "$window" && sleep 1
  shot 4-playing
  # The page's Close button ends the launcher; the game plays on by itself.
  xdotool mousemove --window "$window" 1077 18 click 1
  wait_for 60 launcher_ended || die "the launcher did not end when its window closed"
  wait "$launcher_pid" || die "the launcher ended with exit code $?"
  printf '\nInstalled and played through the window; screenshots in %s.\n' "$demo"
}

if [[ $mode == window ]]; then
  make_release 1.0.0-1 1 5000
  window_demo
  exit 0
fi

# ---------------------------------------------------------------- the CLI

make_release 1.0.0-1 1 500
run --events install 2> >(grep -E '"event":"(progress|log)"' | head -n 12 >&2)
run play
echo "the game recorded: $(head -c 160 "$demo/game/user/last-start.json")..."
run status

echo "map1 changed" >"$demo/src-1.0.0-1/data/map1.dat"
cp -r "$demo/src-1.0.0-1" "$demo/src-1.0.0-2"
make_release 1.0.0-2 2 500
run install
run repair
run check-folder
printf '\nThe demo game folder is %s; its log is %s.\n' "$demo/game" "$demo/game/logs/launcher.log"
echo "Try: $cli --game $demo/game --config $demo/settings.json move $demo/moved-game"
