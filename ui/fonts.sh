#!/usr/bin/env bash
# Copies the Latin-subset fonts the page uses, with their licences, from the pinned npm
# packages into ui/fonts/. Both ui/build.sh and the launcher's build run it, so it needs no
# root, no browser and nothing but npm; several builds may run it at once.
set -euo pipefail
cd "$(dirname "$0")"

mkdir -p fonts
exec 9>fonts/.lock
flock 9

# npm ci wipes node_modules, so it only runs when the lock file changed.
if ! cmp -s package-lock.json node_modules/.ol-installed-lock 2>/dev/null; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.ol-installed-lock
fi

copy_font() { # package, weight, file name, licence name
  local dir="node_modules/@fontsource/$1"
  local src="$dir/files/$1-latin-$2-normal.woff2"
  cmp -s "$src" "fonts/$3" || cp "$src" "fonts/$3"
  cmp -s "$dir/LICENSE" "fonts/$4" || cp "$dir/LICENSE" "fonts/$4"
  # The build compares times with package-lock.json to know whether to run this again.
  touch "fonts/$3" "fonts/$4"
}
copy_font cinzel 600 Cinzel.woff2 OFL-cinzel.txt
copy_font inter 400 Inter.woff2 OFL-inter.txt
# The semibold face of news titles and the account name: without it WebKit
# thickens the regular face itself, which looks nothing like Chromium's.
copy_font inter 600 Inter-SemiBold.woff2 OFL-inter.txt
copy_font jetbrains-mono 400 JetBrainsMono.woff2 OFL-jetbrainsmono.txt
