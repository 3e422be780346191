#!/usr/bin/env bash
# Runs a program of the Windows build under Wine: CMake's emulator for the cross build, so
# ctest and the tests' discovery run the .exe files through it. Headless and quiet: no
# display, no Wine debug channels, and no offer to install Mono or Gecko on first start.
# The Wine prefix (the simulated C: drive and registry) is the build's own,
# $ORV_WINEPREFIX or build/wine-prefix/, made on first use.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${ORV_WINEPREFIX:-$root/build/wine-prefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  # Tests start side by side; one of them makes the prefix while the others wait for it.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    wine wineboot --init >/dev/null 2>&1
    wineserver --wait
  fi
  flock -u 9
  exec 9>&-
fi

exec wine "$@"
