#!/usr/bin/env bash
# Prepares everything the page and its tests need; safe to run again.
# Installs Debian's Chromium for the browser tests, and the pinned npm packages
# with the Latin-subset fonts and their licences (fonts.sh, which the launcher's build runs too).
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

./fonts.sh
echo "build: page assets ready"
