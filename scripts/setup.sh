#!/usr/bin/env bash
# Installs the Debian packages the launcher builds and tests with. Idempotent:
# asks apt only for what is missing, so a prepared machine pays nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang-format
  # Boost's headers (Boost.JSON is compiled from them); ICU, libsodium and zstd come with the
  # static libraries the Linux programs link in.
  libboost1.81-dev libicu-dev
  libcurl4-openssl-dev libssl-dev libsodium-dev libzstd-dev
  libsecret-1-dev gnome-keyring dbus-daemon
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-19 clang-tidy-19 libclang-rt-19-dev
  nginx curl aria2 openssl
  # Interoperability tests of the launcher's signatures against the format's own tool.
  minisign
  # The launcher window: GTK 4 + WebKitGTK 6.0 (its runtime brings the web process sandbox).
  libwebkitgtk-6.0-dev libwebkitgtk-6.0-4
  # Window tests: a private X display, a window manager (minimizing needs one), X tools to
  # inspect and drive the window, and ImageMagick for screenshots.
  xvfb xauth x11-utils xdotool imagemagick openbox
  # The demo reads the dock's words off its screenshots to know when each stage is shown.
  tesseract-ocr tesseract-ocr-eng
  # The window benchmark's driver (it reads the screen through libX11 with ctypes).
  python3
  # scripts/package.sh: the .deb and its dependencies, the desktop entry's and the AppStream
  # metadata's validators, the icon's PNG renders and the archive's compression; lintian
  # checks the .deb in scripts/package-test.sh.
  dpkg-dev desktop-file-utils appstream librsvg2-bin zstd lintian
  # orvandale-publish apt-repository indexes and signs the APT repository with these, and
  # its tests check the signatures with gpgv.
  apt-utils gpg gpgv
  # The Windows portable archive.
  zip
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The build runs npm to copy the page's fonts from their pinned packages. A machine whose
# Node.js comes from elsewhere already has npm; Debian's package would replace that Node.js.
command -v npm >/dev/null || missing+=(npm)

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
