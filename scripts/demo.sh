#!/usr/bin/env bash
# The main job, from a fresh Debian 12 machine: builds the launcher, makes a demo game release
# with orvandale-publish (signed with the development key), serves it from an nginx mirror on
# 127.0.0.1 that sends each connection at most 4 MB/s, and a stand-in for the game's website
# (patch notes, realm status, the launcher's own updates) from a second nginx there, and opens
# the launcher window on them with a game folder of its own. On a desktop ($DISPLAY or
# $WAYLAND_DISPLAY set) the player clicks Install and Play. Elsewhere the window runs on a
# private Xvfb display with openbox and the script plays the player: it clicks with xdotool,
# reads the dock's words off the screen (tesseract) to wait for each stage, and saves it as a
# screenshot: ready to install, downloading, the mirror stopped mid-install, the download
# failed, up to date after Retry, the game running, and after a restart the launcher updating
# itself to 0.7.1 and coming back as it.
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
  orvandale-launcher orv_test_launcher_next

bin=build/release
cli=$bin/app/cli/orvandale-cli
publish=$bin/tools/publish/orvandale-publish
key=src/verify/testdata/dev-only-release-1.key  # development key, never shipped
updater_key=src/verify/testdata/dev-only-updater.key  # the same
demo=$PWD/build/demo
rm -rf "$demo"
mkdir -p "$demo/mirror" "$demo/site" "$demo/bin"
# The window runs from a copy of its own, which a launcher update may replace.
launcher=$demo/bin/orvandale-launcher
cp "$bin/app/main/orvandale-launcher" "$launcher"

# An nginx on 127.0.0.1 with a folder of its own under build/demo: NAME PORT, then the
# directives of its server block on standard input.
# shellcheck source=scripts/nginx-conf.sh
source scripts/nginx-conf.sh
demo_nginx_conf() { nginx_conf "$demo/nginx-$1" "$2"; }
nginx_up() { /usr/sbin/nginx -p "$demo/nginx-$1" -c "$demo/nginx-$1/nginx.conf"; }
nginx_down() { /usr/sbin/nginx -p "$demo/nginx-$1" -c "$demo/nginx-$1/nginx.conf" -s stop 2>/dev/null || true; }

started=()  # process ids this script started, ended on the way out
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  nginx_down mirror
  nginx_down site
}
trap cleanup EXIT

# Below the ports the system hands out for its own connections and for the tests' servers, so
# that nothing else takes the mirror's port while it is stopped.
port=$(( (RANDOM % 10000) + 20000 ))
site_port=$((port + 1))
# The window's mirror sends each connection at most 4 MB/s, as a busy one would, so that the
# install shows its progress for a while.
rate=""
if [[ $mode == window ]]; then rate="limit_rate 4m;"; fi
demo_nginx_conf mirror "$port" <<CONF
    root $demo/mirror;
    location / { $rate }
CONF
# A stand-in for the game's website: the page's two feeds, for the page's own origin, and the
# launcher's own updates, sent slowly enough that the window shows the download.
demo_nginx_conf site "$site_port" <<CONF
    root $demo/site;
    default_type application/json;
    location / { add_header Access-Control-Allow-Origin "orvandale://launcher" always; }
    location /updates/ { default_type application/octet-stream; limit_rate 512k; }
CONF
nginx_up mirror
nginx_up site
base="http://127.0.0.1:$port/"
site="http://127.0.0.1:$site_port"
cat >"$demo/settings.json" <<JSON
{"update_base_urls": ["$base"], "website": "$site", "launcher_update_fallback": "$site"}
JSON
cat >"$demo/site/news.json" <<'JSON'
{"items": [
  {"title": "Patch 1.0.0: the Ember Coast opens", "date": "2027-01-02",
   "text": "Three new regions along the coast, a fishing trade and the lighthouse raid for five players.",
   "url": "/news/100"},
  {"title": "Winter market in Orvandale", "date": "2026-12-20",
   "text": "Lanterns, mulled cider and a skating rink on the frozen harbour until the end of January.",
   "url": "/news/99"},
  {"title": "Server maintenance on Tuesday", "date": "2026-12-14",
   "text": "The realm is down for about an hour from 06:00 UTC while we move it to new hardware.",
   "url": "/news/98"}
]}
JSON
echo '{"online": 1284}' >"$demo/site/status.json"

# A release of the demo game: the test game as its executable, some data files, and for the
# window a large world file that takes a while to download.
make_release() {  # NAME SEQ GAME_MS (how long the game runs)
  local src="$demo/src-$1"
  mkdir -p "$src/bin" "$src/data"
  cp "$bin/src/platform/testing/orv_test_game" "$src/bin/game"
  for i in $(seq 1 40); do head -c 20000 /dev/zero | tr '\0' "$(printf "\\x$(printf %x $((97 + i % 26)))")" >"$src/data/map$i.dat"; done
  [[ $mode == cli ]] || head -c 48M /dev/urandom >"$src/data/world.pak"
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

# Launcher 0.7.1 on the website: a build of the same program that reports that version.
publish_launcher() {
  local out=$demo/site/updates/v2/launcher
  mkdir -p "$out" "$demo/next"
  cp "$bin/app/main/orv_test_launcher_next" "$demo/next/orvandale-launcher"
  "$publish" launcher-release --exe "$demo/next/orvandale-launcher" --version 0.7.1 \
    --key "$updater_key" --url-base "$site/updates/v2/launcher/" --out "$out" >/dev/null
  cp "$demo/next/orvandale-launcher" "$out/orvandale-launcher"
  echo "published: launcher 0.7.1"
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
    sleep 0.3
  done
}

window=""
# The words in a rectangle of the page (X Y WIDTH HEIGHT in its pixels), read off the window
# in lower case on one line: light text on a dark page, enlarged for the reader.
words_in() {
  timeout 10 import -window "$window" png:- 2>/dev/null |
    convert png:- -crop "$3x$4+$1+$2" +repage -colorspace gray -negate -resize 300% \
      -threshold 55% png:- 2>/dev/null | tesseract stdin - --psm 6 2>/dev/null |
    tr '[:upper:]\n' '[:lower:] '
}
# The pixels of the page's version line in its bottom right corner, as one signature: its
# small grey digits are beyond the reader, but a new version changes them.
version_pixels() {
  timeout 10 import -window "$window" png:- 2>/dev/null |
    convert png:- -crop 130x20+830+655 -format '%#' info:-
}
dock() { words_in 130 560 840 80; }
# Whether the dock's words match the extended regular expression $1; the last words read are
# kept for the message when a wait gives up.
last_dock=""
dock_says() {
  kill -0 "$launcher_pid" 2>/dev/null ||
    die "the launcher ended unexpectedly (see $demo/launcher-*.log)"
  last_dock=$(dock)
  grep -Eq "$1" <<<"$last_dock"
}
# Waits up to $1 seconds for the dock to say $2.
wait_dock() { wait_for "$1" dock_says "$2" || die "the dock never said /$2/; it said: $last_dock"; }
served() { grep -q "$2" "$demo/nginx-$1/access.log" 2>/dev/null; }
installed() { [[ -f $demo/game/releases/1.0.0-1/bin/game ]] && grep -q 1.0.0-1 "$demo/game/state.json" 2>/dev/null; }
game_started() { [[ -s $demo/game/user/last-start.json ]]; }
game_ended() { ! pgrep -f "$demo/game/releases/1.0.0-1/bin/game" >/dev/null; }
launcher_ended() { ! kill -0 "$launcher_pid" 2>/dev/null; }
opened() { grep -c ' info opened ' "$demo/game/logs/launcher.log"; }
shot() { timeout 10 import -window "$window" "$demo/$1.png" && echo "screenshot: $demo/$1.png ($2)"; }

# Clicks the page at ($1, $2) until the check after them succeeds, five tries at most: a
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
# The dock's buttons: the main one (Install, Play) and the one left of it (Retry, Pause).
primary=(835 603)
aux=(690 603)

# Starts the launcher window and waits for it to show; $1 names the run in its log.
start_launcher() {
  "$launcher" --config "$demo/settings.json" --game "$demo/game" >>"$demo/launcher-$1.log" 2>&1 &
  launcher_pid=$!
  started+=("$launcher_pid")
  find_window
}
find_window() {
  window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Orvandale Online$' |
    head -n 1) || true
  [[ -n $window ]] || die "the launcher window did not show (see $demo/launcher-*.log)"
}
close_launcher() {
  xdotool mousemove --window "$window" 1077 18 click 1
  wait_for 60 launcher_ended || die "the launcher did not end when its window closed"
  wait "$launcher_pid" || die "the launcher ended with exit code $?"
}

window_demo() {
  export XDG_DATA_HOME=$demo/xdg/data XDG_CACHE_HOME=$demo/xdg/cache XDG_CONFIG_HOME=$demo/xdg/config
  if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
    "$launcher" --config "$demo/settings.json" --game "$demo/game" >"$demo/launcher.log" 2>&1 &
    launcher_pid=$!
    started+=("$launcher_pid")
    echo "The launcher window is open: click Install, then Play. Close it to end the demo."
    wait "$launcher_pid" || die "the launcher ended with exit code $? (see $demo/launcher.log)"
    installed || die "the game was not installed"
    echo "Installed in $demo/game."
    return
  fi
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

  start_launcher 1
  # Before Install the dock shows what the install takes, and the home screen the feeds.
  wait_dock 60 'ready to install.*needs [0-9.]+ mb'
  wait_for 10 served site /status.json || die "the page did not ask the website for its feeds"
  wait_for 20 realm_shown || die "the home screen shows no players online"
  shot 1-ready-to-install "the install's size and Install, with the news and the realm"

  # nginx logs a request when it has been answered: the dock shows the download sooner.
  click_until "${primary[@]}" dock_says 'downloading|[0-9]+%' ||
    die "clicking Install started no download; the dock said: $last_dock"
  wait_dock 30 '[0-9]+% .*mb/s .*left'
  sleep 1
  shot 2-downloading "percent, speed and time left"

  # The mirror goes down mid-install.
  nginx_down mirror
  echo "mirror stopped"
  wait_dock 30 'waiting for the server.*no data for'
  shot 3-mirror-stopped "the seconds since the last byte"
  wait_dock 120 'download failed|cannot reach'
  shot 4-download-failed "the cause, and when the next try is"
  nginx_up mirror
  echo "mirror back"
  click_until "${aux[@]}" dock_says '[0-9]+%' || die "Retry did not start the download again"
  wait_dock 120 'up to date'
  installed || die "the dock says up to date, but the game is not installed"
  shot 5-up-to-date "the install completed after Retry"

  click_until "${primary[@]}" game_started || die "clicking Play did not start the game"
  echo "the game recorded: $(head -c 160 "$demo/game/user/last-start.json")..."
  # Play minimizes the window; bring it back to show the game running.
  xdotool windowactivate --sync "$window" 2>/dev/null || true
  wait_dock 10 'game running'
  shot 6-playing "the game running"
  # The page's Close button ends the launcher; the game plays on by itself.
  close_launcher
  wait_for 30 game_ended || die "the game did not end by itself"

  # A newer launcher is published; the next start installs it and comes back as it.
  publish_launcher
  local opened_before
  opened_before=$(opened)
  start_launcher 2
  wait_dock 30 'launcher'
  old_version=$(version_pixels)
  shot 7-launcher-updating "the launcher downloading its update"
  # It opens the game folder once as 0.7.0 and once more as 0.7.1, in the same process; the
  # window it had went with the old program.
  wait_for 90 eval '(($(opened) >= opened_before + 2))' ||
    die "the launcher did not restart as its update"
  kill -0 "$launcher_pid" || die "the launcher ended instead of restarting"
  find_window
  wait_dock 30 'up to date'
  wait_for 10 version_changed || die "the restarted launcher shows the old version"
  shot 8-launcher-updated "the restarted launcher, version 0.7.1"
  "$launcher" --version | grep -q '0\.7\.1' || die "the launcher in place is not 0.7.1"
  close_launcher
  printf '\nInstalled, recovered, played and updated through the window; screenshots in %s.\n' "$demo"
}
realm_shown() { words_in 650 322 260 28 | grep -Eq '1,?284 players'; }
version_changed() { [[ $(version_pixels) != "$old_version" ]]; }

if [[ $mode == window ]]; then
  make_release 1.0.0-1 1 3000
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
