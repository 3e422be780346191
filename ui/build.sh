#!/usr/bin/env bash
# Prepares everything the page and its tests need; safe to run again.
# Installs the pinned npm packages, Debian's Chromium for the browser tests,
# and copies the Latin-subset fonts with their licences into ui/fonts/.
set -euo pipefail
cd "$(dirname "$0")"

apt_install() {
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "build: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

apt_install chromium

# The pictures are committed; they are only drawn again when one is missing,
# which needs ImageMagick for the JPEG.
if [ ! -f img/bg.jpg ] || [ ! -f img/logo_lockup.png ] || [ ! -f img/logo_lockup_cindermark.png ]; then
  apt_install imagemagick
  python3 tools/make_images.py img
fi

# npm ci wipes node_modules, so it only runs when the lock file changed.
if ! cmp -s package-lock.json node_modules/.ol-installed-lock 2>/dev/null; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.ol-installed-lock
fi

mkdir -p fonts
copy_font() { # package, weight, file name, licence name
  local dir="node_modules/@fontsource/$1"
  local src="$dir/files/$1-latin-$2-normal.woff2"
  cmp -s "$src" "fonts/$3" || cp "$src" "fonts/$3"
  cmp -s "$dir/LICENSE" "fonts/$4" || cp "$dir/LICENSE" "fonts/$4"
}
copy_font cinzel 600 Cinzel.woff2 OFL-cinzel.txt
copy_font inter 400 Inter.woff2 OFL-inter.txt
copy_font jetbrains-mono 400 JetBrainsMono.woff2 OFL-jetbrainsmono.txt
echo "build: page assets ready"
