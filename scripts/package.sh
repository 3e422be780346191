#!/usr/bin/env bash
# Builds the release preset and writes the packages players install into build/package/:
#
#   orvandale-launcher-VERSION-linux-MACHINE.tar.zst   one folder to unpack anywhere writable
#   orvandale-launcher_VERSION_ARCH.deb                 for apt, installing into /usr
#   orvandale-VERSION-windows-x86_64.zip                orvandale-cli.exe and orvandale-publish.exe
#   screenshots/                                        the AppStream listing's images, which the
#                                                       publisher puts under the homepage
#
# Both carry orvandale-launcher and orvandale-cli with their manual pages, the desktop entry,
# the icon and the licence texts; the .deb also adds the APT source of the launcher's own
# repository, with the key that signs it. The .deb's Depends come from dpkg-shlibdeps on the staged
# programs, and the archive's README names the same packages. The desktop entry and the AppStream metadata are validated
# first; any error stops the script. Run from a fresh Debian 12 machine like the other scripts.
set -euo pipefail
cd "$(dirname "$0")/.."

die() { echo "package: $*" >&2; exit 1; }

scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target orvandale-launcher orvandale-cli

launcher=build/release/app/main/orvandale-launcher
cli=build/release/app/cli/orvandale-cli
linux=packaging/linux
id=online.orvandale.launcher
name=orvandale-launcher

version=$("$launcher" --version)
version=${version#"$name "}
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "unexpected version '$version'"
[[ $("$cli" --version) == "orvandale-cli $version" ]] || die "orvandale-cli is not $version"
arch=$(dpkg --print-architecture)
case $arch in
  amd64) machine=x86_64 ;;
  arm64) machine=aarch64 ;;
  *) machine=$arch ;;
esac
# Files in both packages carry the time of the commit they were built from, not of this run.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}

desktop-file-validate "$linux/$id.desktop" || die "$id.desktop is not a valid desktop entry"
# The AppStream metadata as the release build wrote it, with its homepage
# (cmake/orv_metainfo.cmake).
metainfo=build/release/packaging/$id.metainfo.xml
appstreamcli validate --pedantic --no-net "$metainfo" ||
  die "$id.metainfo.xml is not valid AppStream metadata"

# The licences of the fonts built into the launcher, which its build copies from the font
# packages beside the fonts.
fonts=(ui/fonts/OFL-*.txt)
[[ -s ${fonts[0]} ]] || die "ui/fonts/ holds no font licences; the launcher's build copies them"

out=build/package
rm -rf "$out"
mkdir -p "$out"

# The listing's screenshots, for the publisher to put where the metadata's addresses lead:
# screenshots/ under its homepage. Software centres fetch them from there; AppStream has no
# local form for them.
homepage=$(sed -n 's|.*<url type="homepage">\(.*\)</url>.*|\1|p' "$metainfo")
mkdir -p "$out/screenshots"
while read -r url; do
  shot=${url#"${homepage}screenshots/"}
  [[ $shot != "$url" && $shot != */* && -f $linux/screenshots/$shot ]] ||
    die "$id.metainfo.xml names a screenshot that is not in $linux/screenshots/: $url"
  install -m 0644 "$linux/screenshots/$shot" "$out/screenshots/"
done < <(sed -n 's|.*<image type="source">\(.*\)</image>.*|\1|p' "$metainfo")
[[ -n $(ls "$out/screenshots") ]] || die "$id.metainfo.xml names no screenshot"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The licence texts of the libraries linked into the Linux programs (cmake/orv_portable.cmake),
# from the Debian packages they were linked from; THIRD-PARTY names them.
declare -A linked_in_headers=([ICU]=/usr/include/unicode/utypes.h [libsodium]=/usr/include/sodium.h
  [zstd]=/usr/include/zstd.h)
mkdir -p "$work/licences"
for library in "${!linked_in_headers[@]}"; do
  package=$(dpkg-query -S "${linked_in_headers[$library]}" | cut -d: -f1)
  install -m 0644 "/usr/share/doc/$package/copyright" "$work/licences/$library.copyright"
done

# The programs as shipped: without their symbol tables, as Debian strips its own.
mkdir -p "$work/bin"
for program in "$launcher" "$cli"; do
  strip --strip-unneeded --remove-section=.comment --remove-section=.note \
    -o "$work/bin/$(basename "$program")" "$program"
done

rsvg-convert -w 128 -h 128 -o "$work/$id-128.png" "$linux/$id.svg"
rsvg-convert -w 256 -h 256 -o "$work/$id-256.png" "$linux/$id.svg"

# Puts the icon at its three sizes into the hicolor theme under $1.
install_icons() {
  install -D -m 0644 "$linux/$id.svg" "$1/hicolor/scalable/apps/$id.svg"
  install -D -m 0644 "$work/$id-128.png" "$1/hicolor/128x128/apps/$id.png"
  install -D -m 0644 "$work/$id-256.png" "$1/hicolor/256x256/apps/$id.png"
}

# The programs' manual pages, compressed as Debian wants them: -n keeps the name and time out
# of the gzip header, so the same page gives the same bytes.
mkdir -p "$work/man"
for program in orvandale-launcher orvandale-cli; do
  gzip -9n -c "$linux/man/$program.1" >"$work/man/$program.1.gz"
done
install_man_pages() {
  install -D -m 0644 -t "$1/man1" "$work/man/orvandale-launcher.1.gz" "$work/man/orvandale-cli.1.gz"
}

# The Debian package's tree, where dpkg-shlibdeps expects it: in a source package's debian/
# folder, beside the debian/control it wants to work in.
mkdir -p "$work/source/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$name" "$name" \
  >"$work/source/debian/control"
root=$work/source/debian/$name
install -d -m 0755 "$root/DEBIAN" "$root/usr/bin"
install -m 0755 "$work/bin/orvandale-launcher" "$work/bin/orvandale-cli" "$root/usr/bin/"

# The Debian packages the programs need at run time, as dpkg-shlibdeps finds them from the
# libraries they link.
depends=$(cd "$work/source" && dpkg-shlibdeps -O "debian/$name/usr/bin/orvandale-launcher" \
  "debian/$name/usr/bin/orvandale-cli")
depends=${depends#shlibs:Depends=}
[[ -n $depends ]] || die "dpkg-shlibdeps found no dependencies"
# The package names alone, the first of any alternatives: what apt-get install is given.
mapfile -t packages < <(tr ',' '\n' <<<"$depends" | sed -E 's/\|.*//; s/\(.*\)//; s/[[:space:]]//g' |
  grep -v '^$' | sort -u)
for p in "${packages[@]}"; do
  grep -qwF -- "$p" "$linux/THIRD-PARTY" || die "$linux/THIRD-PARTY does not name $p"
done

# ---- The portable archive.
top=$name-$version
tree=$work/archive/$top
install -d -m 0755 "$tree" "$tree/licenses"
install -m 0755 "$work/bin/orvandale-launcher" "$work/bin/orvandale-cli" "$tree/"
# The archive's programs need only libraries that the distributions with WebKitGTK 6.0 ship
# under these names (cmake/orv_portable.cmake links the rest in), and lend none of what they
# link in to those libraries; and they still start, which binds every symbol they use.
linux_sonames='^(libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|ld-linux-(x86-64|aarch64)\.so\.[12]|libglib-2\.0\.so\.0|libgobject-2\.0\.so\.0|libgio-2\.0\.so\.0|libgtk-4\.so\.1|libwebkitgtk-6\.0\.so\.4|libjavascriptcoregtk-6\.0\.so\.1|libsoup-3\.0\.so\.0|libsecret-1\.so\.0|libcurl\.so\.4|libcrypto\.so\.3)$'
linked_in='icu_[0-9]+|^u_[A-Za-z0-9_]+_[0-9]+$|^(sodium|crypto|randombytes)_|^ZSTD_|^__cxa_|^_Zn[wa]m$|^_Zd[la]Pv'
for program in orvandale-launcher orvandale-cli; do
  needed=$(objdump -p "$tree/$program" | sed -n 's/^[[:space:]]*NEEDED[[:space:]]*//p')
  [[ -n $needed ]] || die "$program needs no library at all: not a dynamic program?"
  others=$(grep -vE "$linux_sonames" <<<"$needed" || true)
  [[ -z $others ]] || die "$program needs libraries not every distribution has:" $others
  lent=$(nm -D --defined-only "$tree/$program" | awk '{print $NF}' | grep -E "$linked_in" || true)
  [[ -z $lent ]] || die "$program exports what it links in:" $lent
  answer=$("$tree/$program" --version) || die "the archive's $program does not start"
  [[ $answer == "$program $version" ]] || die "the archive's $program --version said '$answer'"
done
# The newest glibc symbol version they ask for, which the README names.
glibc=$(objdump -T "$tree/orvandale-launcher" "$tree/orvandale-cli" |
  sed -n 's/.*(GLIBC_\([0-9.]*\)).*/\1/p' | sort -Vu | tail -n 1)
[[ -n $glibc ]] || die "the programs ask for no glibc version"
install -m 0644 "$linux/$id.desktop" "$tree/"
install_icons "$tree/icons"
install_man_pages "$tree/man"
install -m 0644 "$linux/THIRD-PARTY" "${fonts[@]}" "$work"/licences/* "$tree/licenses/"
sed -e "s/@VERSION@/$version/g" -e "s/@MACHINE@/$machine/g" -e "s/@ARCH@/$arch/g" \
  -e "s/@GLIBC@/$glibc/g" -e "s/@PACKAGES@/${packages[*]}/" "$linux/README.in" >"$tree/README"
chmod 0644 "$tree/README"
archive=$out/$top-linux-$machine.tar.zst
tar -C "$work/archive" --sort=name --owner=0 --group=0 --numeric-owner \
  --mtime="@$SOURCE_DATE_EPOCH" -cf - "$top" | zstd -q -19 -o "$archive"

# ---- The rest of the Debian package.
install -D -m 0644 "$linux/$id.desktop" "$root/usr/share/applications/$id.desktop"
install_icons "$root/usr/share/icons"
install_man_pages "$root/usr/share/man"
install -D -m 0644 "$metainfo" "$root/usr/share/metainfo/$id.metainfo.xml"
install -D -m 0644 -t "$root/usr/share/doc/$name" "$work"/licences/*
# The APT source that brings new launchers with the system's software updates, and the key its
# repository is signed with, as the release build's ORVANDALE_APT_REPOSITORY and
# ORVANDALE_APT_KEY give them (cmake/orv_apt_source.cmake). The entry is a conffile, so a
# player's change to it outlives upgrades and purging the package removes it; lintian's rule
# against sources in a package is for Debian's own packages, which the override says.
install -D -m 0644 build/release/packaging/orvandale.sources \
  "$root/etc/apt/sources.list.d/orvandale.sources"
install -D -m 0644 build/release/packaging/orvandale-archive-keyring.gpg \
  "$root/usr/share/keyrings/orvandale-archive-keyring.gpg"
install -D -m 0644 "$linux/$name.lintian-overrides" "$root/usr/share/lintian/overrides/$name"
echo /etc/apt/sources.list.d/orvandale.sources >"$root/DEBIAN/conffiles"
chmod 0644 "$root/DEBIAN/conffiles"

# The copyright file in Debian's machine-readable form: the launcher's own terms, the fonts
# built into it with their licence, and the libraries it links as the header's comment.
indent() { sed -e 's/^[[:space:]]*$/./' -e 's/^/ /'; }
copyright=$root/usr/share/doc/$name/copyright
install -d -m 0755 "$(dirname "$copyright")"
{
  echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
  echo "Upstream-Name: Orvandale Online launcher"
  echo "Upstream-Contact: Orvandale Online"
  echo "Comment:"
  indent <"$linux/THIRD-PARTY"
  echo
  echo "Files: *"
  echo "Copyright: Orvandale Online"
  echo "License: LicenseRef-proprietary"
  echo " All rights reserved. Orvandale Online grants no licence to copy, change or pass on"
  echo " this program beyond installing and running it to play Orvandale Online."
  echo
  echo "Files: ui/fonts/*"
  # Each licence's first line, without the repetition for the italic faces.
  for f in "${fonts[@]}"; do
    head -n 1 "$f" | sed -e 's/^Copyright //' -e 's/ [^ ]*\.ttf: .*//'
  done | sed -e '1s/^/Copyright: /' -e '2,$s/^/           /'
  echo "License: OFL-1.1"
  echo
  echo "License: OFL-1.1"
  tail -n +2 "${fonts[0]}" | sed -e '/./,$!d' | indent
} >"$copyright"
chmod 0644 "$copyright"

maintainer=${PACKAGE_MAINTAINER:-Orvandale Online <launcher@orvandale.invalid>}
# Section misc, not games: Debian keeps games' programs in /usr/games, and the launcher is not
# the game but a program that installs and updates it (its desktop entry is still a Game).

# The package's changelog. Its version has no Debian revision (the launcher is packaged where
# it is made), so it is a native package, whose changelog is changelog.gz.
changelog=$root/usr/share/doc/$name/changelog
{
  echo "$name ($version) stable; urgency=medium"
  echo
  echo "  * Orvandale Online launcher $version."
  echo
  echo " -- $maintainer  $(LC_ALL=C date -u -R -d "@$SOURCE_DATE_EPOCH")"
} >"$changelog"
gzip -9n "$changelog"
chmod 0644 "$changelog.gz"
cat >"$root/DEBIAN/control" <<EOF
Package: $name
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --apparent-size "$root/usr" | cut -f1)
Depends: $depends
Recommends: xdg-utils
Suggests: gnome-keyring
Section: misc
Priority: optional
Description: launcher of the online role-playing game Orvandale Online
 Installs Orvandale Online and keeps it up to date from signed releases,
 repairs damaged files, falls back to the previous release after crashes,
 moves the game to another folder and logs the player in once.
 .
 The game and what the launcher remembers live in each player's own folders
 (~/.local/share/orvandale-online and ~/.config/orvandale-online).
EOF
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
deb=$out/${name}_${version}_$arch.deb
dpkg-deb --root-owner-group --build "$root" "$deb" >/dev/null

# ---- The Windows portable archive: the command line and the publisher's tool, which import
# nothing but Windows' own DLLs (the libraries are linked in), so they run from any folder.
scripts/windows-deps.sh >/dev/null
cmake --preset windows >/dev/null
cmake --build --preset windows --target orvandale-cli orvandale-publish
windows=$work/windows/orvandale-$version
mkdir -p "$windows/licenses"
for program in build/windows/app/cli/orvandale-cli.exe build/windows/tools/publish/orvandale-publish.exe; do
  x86_64-w64-mingw32-strip --strip-unneeded -o "$windows/$(basename "$program")" "$program"
done
system_dlls='^(advapi32|bcrypt|crypt32|kernel32|msvcrt|ole32|secur32|shell32|user32|ws2_32)\.dll$'
for exe in "$windows"/*.exe; do
  imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' |
    tr '[:upper:]' '[:lower:]')
  [[ -n $imports ]] || die "$(basename "$exe") imports no DLL at all: not a Windows program?"
  others=$(grep -vE "$system_dlls" <<<"$imports" || true)
  [[ -z $others ]] || die "$(basename "$exe") imports DLLs Windows does not have: $others"
done
install -m 0644 "$linux/THIRD-PARTY" "$windows/licenses/"
# Windows' own editors want CRLF line ends.
sed 's/$/\r/' >"$windows/README.txt" <<README
Orvandale Online launcher $version for Windows x64: the command line and the publisher's tool.

orvandale-cli.exe      installs, updates, repairs, moves and starts Orvandale Online
                       (orvandale-cli.exe --help)
orvandale-publish.exe  builds and signs releases for the mirrors
                       (orvandale-publish.exe --help)

Both run from any folder, with nothing to install beside them.
README
find "$work/windows" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
zip_file=$out/orvandale-$version-windows-x86_64.zip
rm -f "$zip_file"
(cd "$work/windows" && find "orvandale-$version" -type f | LC_ALL=C sort |
  zip -q -X -9 "$OLDPWD/$zip_file" -@)

echo "package: $archive"
echo "package: $deb (Depends: $depends)"
echo "package: $zip_file"
