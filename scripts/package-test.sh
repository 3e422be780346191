#!/usr/bin/env bash
# Checks the packages scripts/package.sh wrote into build/package/ as a player meets them,
# after lintian has checked the .deb as Debian checks its own.
# The .deb is installed with apt (which must find its Depends), the installed launcher is
# asked its version from PATH, and the installed orvandale-cli must keep its game in the
# player's data folder, never beside the program in /usr/bin; then the package is removed
# again, whatever happened. The archive is unpacked into a temporary folder, where its
# launcher answers its version and its orvandale-cli keeps the game beside itself.
# Both meet a launcher 0.7.1 (the test build's second launcher, signed with the development
# updater key by orvandale-publish) served by an nginx this script starts on 127.0.0.1: the
# installed one leaves its update to the package manager without downloading it, the unpacked
# one replaces itself with it. Nothing else is contacted: the other settings name a closed port.
# Then scripts/apt-repository-test.sh installs the package from a signed APT repository on
# 127.0.0.1 and upgrades it through the source entry the package installs. The package is
# purged, so that its source entry, a conffile, goes with it.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/nginx-conf.sh
source scripts/nginx-conf.sh

die() { echo "package-test: $*" >&2; exit 1; }

name=orvandale-launcher
debs=(build/package/"$name"_*_"$(dpkg --print-architecture)".deb)
archives=(build/package/"$name"-*-linux-*.tar.zst)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || die "no single .deb in build/package/; run scripts/package.sh"
[[ ${#archives[@]} -eq 1 && -f ${archives[0]} ]] || die "no single archive in build/package/"
deb=$PWD/${debs[0]}
version=$(dpkg-deb -f "$deb" Version)

# Debian's own checks of the package: an error fails the test; warnings and notes are shown
# for a person to weigh (the proprietary licence and the placeholder maintainer are known).
lintian --fail-on error --display-info "$deb" || die "lintian finds errors in $deb"

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

work=$(mktemp -d)
installed=no
nginx_pid=
cleanup() {
  [[ -z $nginx_pid ]] || kill "$nginx_pid" 2>/dev/null || true
  if [[ $installed == yes ]]; then
    "${sudo_cmd[@]}" apt-get purge -y -qq "$name" >/dev/null || echo "package-test: could not purge $name" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Whatever could be reached stays unreachable: port 9 on loopback, where nothing listens.
settings=$work/settings.json
cat >"$settings" <<'EOF'
{"update_base_urls": ["http://127.0.0.1:9/updates/v2/"], "website": "https://127.0.0.1:9"}
EOF
chmod 0644 "$settings"

# ---- Launcher 0.7.1 on a loopback nginx.
cmake --build --preset release --target orvandale-publish orv_test_launcher_next >/dev/null
served=$work/served
mkdir -p "$served/updates/v2/launcher" "$work/next" "$work/nginx"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
nginx_conf "$work/nginx" "$port" <<CONF
    root $served;
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
cp build/release/app/main/orv_test_launcher_next "$work/next/$name"
build/release/tools/publish/orvandale-publish launcher-release --exe "$work/next/$name" \
  --version 0.7.1 --key src/verify/testdata/dev-only-updater.key \
  --url-base "http://127.0.0.1:$port/updates/v2/launcher/" --out "$served/updates/v2/launcher" >/dev/null
cp "$work/next/$name" "$served/updates/v2/launcher/$name"
chmod -R a+rX "$served"
update_settings=$work/update-settings.json
cat >"$update_settings" <<CONF
{"update_base_urls": ["http://127.0.0.1:9/updates/v2/"], "website": "https://127.0.0.1:9",
 "launcher_update_fallback": "http://127.0.0.1:$port"}
CONF
chmod 0644 "$update_settings"
for _ in $(seq 100); do
  curl -fso /dev/null "http://127.0.0.1:$port/updates/v2/launcher/latest.json" && break
  sleep 0.1
done

# ---- The Debian package.
if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed'; then
  die "$name is installed already; remove it first (apt-get purge $name)"
fi
installed=yes
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$deb" >/dev/null

for path in /usr/bin/orvandale-launcher /usr/bin/orvandale-cli \
  /usr/share/applications/online.orvandale.launcher.desktop \
  /usr/share/metainfo/online.orvandale.launcher.metainfo.xml \
  /usr/share/icons/hicolor/scalable/apps/online.orvandale.launcher.svg \
  /usr/share/icons/hicolor/128x128/apps/online.orvandale.launcher.png \
  /usr/share/icons/hicolor/256x256/apps/online.orvandale.launcher.png \
  /usr/share/doc/orvandale-launcher/copyright \
  /etc/apt/sources.list.d/orvandale.sources /usr/share/keyrings/orvandale-archive-keyring.gpg; do
  dpkg -L "$name" | grep -qxF "$path" || die "the package does not install $path"
done

[[ $(command -v orvandale-launcher) == /usr/bin/orvandale-launcher ]] ||
  die "orvandale-launcher on PATH is $(command -v orvandale-launcher)"
answer=$(orvandale-launcher --version)
[[ $answer == "orvandale-launcher $version" ]] || die "orvandale-launcher --version said '$answer'"
for program in orvandale-launcher orvandale-cli; do
  "$program" --help >/dev/null || die "$program --help failed"
  [[ $(man -w "$program" 2>/dev/null) == /usr/share/man/man1/$program.1.gz ]] ||
    die "man finds no page for $program"
done

# Runs the installed orvandale-cli's data-folder (which opens the game folder and names it)
# for a player whose home is $1, with the rest of the arguments as its environment, and
# checks that the folder is $2 and now exists. Runs as the user given in $RUN_AS, if any.
expect_game_folder() {
  local home=$1 want=$2
  shift 2
  local run=()
  [[ -z ${RUN_AS:-} ]] || run=(setpriv --reuid="$RUN_AS" --regid="$RUN_AS" --clear-groups)
  local got
  got=$(env -i PATH=/usr/bin:/bin HOME="$home" "$@" "${run[@]}" \
    orvandale-cli --config "$settings" data-folder) || die "orvandale-cli data-folder failed: $got"
  [[ $got == "\"$want\"" ]] || die "the installed launcher's game folder is $got, not \"$want\""
  [[ -d $want ]] || die "$want was not made"
}

# The XDG base folders named: the game goes to the data folder's.
player=$work/player
mkdir -p "$player"
expect_game_folder "$player" "$work/data/orvandale-online/game" \
  XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
# A player who cannot write to /usr/bin, without the variables: the home folder's defaults.
if [[ $(id -u) -eq 0 ]]; then
  nobody=$(id -u nobody)
  install -d -o "$nobody" -g "$nobody" -m 0755 "$work/nobody"
  chmod 0755 "$work"
  RUN_AS=$nobody expect_game_folder "$work/nobody" "$work/nobody/.local/share/orvandale-online/game"
else
  expect_game_folder "$player" "$player/.local/share/orvandale-online/game"
fi
# The installed launcher finds 0.7.1 but leaves it to the system's software updates, fetching
# nothing.
answer=$(env -i PATH=/usr/bin:/bin HOME="$player" XDG_DATA_HOME="$work/data" \
  orvandale-launcher --self-update --config "$update_settings") &&
  die "the installed launcher's self-update exited 0: $answer"
[[ $answer == '{"state":"system_update","version":"0.7.1"}' ]] ||
  die "the installed launcher's self-update said '$answer'"
! grep -q "launcher/$name " "$work/nginx/access.log" || die "the installed launcher downloaded the update"
[[ $(orvandale-launcher --version) == "orvandale-launcher $version" ]] || die "the installed launcher changed"

for beside in /usr/bin/game /usr/bin/game.location; do
  [[ ! -e $beside ]] || die "the installed launcher wrote $beside"
done

"${sudo_cmd[@]}" apt-get purge -y -qq "$name" >/dev/null
installed=no
for path in /usr/bin/orvandale-launcher /etc/apt/sources.list.d/orvandale.sources \
  /usr/share/keyrings/orvandale-archive-keyring.gpg; do
  [[ ! -e $path ]] || die "purging $name left $path"
done

# ---- Updates through the package's own APT source.
scripts/apt-repository-test.sh "$deb"

# ---- The portable archive.
mkdir -p "$work/unpacked"
tar -C "$work/unpacked" --zstd -xf "${archives[0]}"
top=$work/unpacked/$name-$version
[[ -x $top/orvandale-launcher && -x $top/orvandale-cli ]] || die "the archive has no $name-$version/ with both programs"
for program in orvandale-launcher orvandale-cli; do
  gzip -t "$top/man/man1/$program.1.gz" || die "the archive has no manual page for $program"
done
for file in README online.orvandale.launcher.desktop licenses/THIRD-PARTY; do
  [[ -s $top/$file ]] || die "the archive has no $file"
done
answer=$("$top/orvandale-launcher" --version)
[[ $answer == "orvandale-launcher $version" ]] || die "the archive's launcher said '$answer'"
got=$(env -i PATH=/usr/bin:/bin HOME="$player" "$top/orvandale-cli" --config "$settings" data-folder)
[[ $got == "\"$top/game\"" ]] || die "the unpacked launcher's game folder is $got, not beside it"

# The unpacked launcher replaces itself with 0.7.1, which then runs with the same arguments and
# finds itself current.
answer=$(env -i PATH=/usr/bin:/bin HOME="$player" "$top/orvandale-launcher" --self-update \
  --config "$update_settings") || die "the unpacked launcher's self-update failed: $answer"
[[ $answer == '{"state":"current"}' ]] || die "the unpacked launcher's self-update said '$answer'"
answer=$("$top/orvandale-launcher" --version)
[[ $answer == "orvandale-launcher 0.7.1" ]] || die "after its update the unpacked launcher said '$answer'"
grep -q "launcher update $version -> 0.7.1" "$top/game/logs/launcher.log" ||
  die "the unpacked launcher did not log its update"

echo "package-test: the .deb installs, answers $version, keeps the game in the player's folders" \
  "and leaves its updates to apt, which brings them from its signed repository; the archive" \
  "runs where it is unpacked and updates itself"
