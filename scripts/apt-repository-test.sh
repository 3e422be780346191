#!/usr/bin/env bash
# The Debian package's updates as a player's system gets them, from the package's own APT
# source (scripts/package-test.sh runs this with the .deb scripts/package.sh wrote):
#
#   scripts/apt-repository-test.sh DEB
#
# Two packages are made from DEB, their source entry pointing at an nginx this script starts on
# 127.0.0.1: 0.7.0 as it is, and 0.7.1 with the test build's second launcher. orvandale-publish
# apt-repository publishes 0.7.0, signed with the development archive key, and apt-get
# installs it from there. Then 0.7.1 is published three times: signed by another key and with
# a Packages file changed after signing, both of which apt-get update must refuse with nothing
# upgraded, and as it should be, which `apt-get install --only-upgrade` must bring. apt reads
# only this test's source and keeps its lists and cache in a temporary folder, so no other
# host is contacted and the machine's own lists stay as they were. The package, its source
# entry and its keyring are purged afterwards whatever happens.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/nginx-conf.sh
source scripts/nginx-conf.sh

die() { echo "apt-repository-test: $*" >&2; exit 1; }

name=orvandale-launcher
deb=$(realpath "${1:?usage: scripts/apt-repository-test.sh DEB}")
sources=/etc/apt/sources.list.d/orvandale.sources
keyring=/usr/share/keyrings/orvandale-archive-keyring.gpg
publish=build/release/tools/publish/orvandale-publish
next=build/release/app/main/orv_test_launcher_next
dev_key=packaging/linux/testdata/dev-only-archive.key

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed'; then
  die "$name is installed already; remove it first (apt-get purge $name)"
fi
for file in "$sources" "$keyring"; do
  [[ ! -e $file ]] || die "$file exists already; purge $name first (apt-get purge $name)"
done

cmake --build --preset release --target orvandale-publish orv_test_launcher_next >/dev/null

work=$(mktemp -d)
nginx_pid=
installed=no
cleanup() {
  [[ -z $nginx_pid ]] || kill "$nginx_pid" 2>/dev/null || true
  if [[ $installed == yes ]]; then
    "${sudo_cmd[@]}" apt-get purge -y -qq "$name" >/dev/null || echo "apt-repository-test: could not purge $name" >&2
  fi
  # Neither was there before (checked above), so whatever the purge left goes too.
  "${sudo_cmd[@]}" rm -f "$sources" "$keyring"
  [[ ! -d $work/gnupg ]] || gpgconf --homedir "$work/gnupg" --kill all 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

served=$work/served
mkdir -p "$served" "$work/debs" "$work/nginx"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
uri=http://127.0.0.1:$port/apt/
nginx_conf "$work/nginx" "$port" <<CONF
    root $served;
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!

# The package as scripts/package.sh made it, with its source entry pointing at $uri, as
# version $1 with the launcher program $2 (none: the package's own), written to $3.
make_deb() {
  local version=$1 launcher=$2 out=$3 tree=$work/tree-$1
  dpkg-deb -R "$deb" "$tree"
  grep -q '^URIs: ' "$tree$sources" || die "the package's $sources has no URIs field"
  sed -i "s|^URIs: .*|URIs: $uri|" "$tree$sources"
  sed -i "s/^Version: .*/Version: $version/" "$tree/DEBIAN/control"
  if [[ -n $launcher ]]; then
    strip --strip-unneeded --remove-section=.comment --remove-section=.note \
      -o "$tree/usr/bin/$name" "$launcher"
  fi
  (cd "$tree" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$tree/DEBIAN/md5sums"
  dpkg-deb --root-owner-group --build "$tree" "$out" >/dev/null
}
make_deb 0.7.0 "" "$work/debs/${name}_0.7.0.deb"
make_deb 0.7.1 "$next" "$work/next.deb"

# Publishes the packages in $work/debs into the served repository, signed with the key $1.
# apt then forgets the lists it fetched: it asks for them again with If-Modified-Since, and a
# repository published again within the same second would answer "not modified".
publish_repository() {
  "$publish" apt-repository --debs "$work/debs" --key "$1" --out "$served/apt" >/dev/null ||
    die "orvandale-publish apt-repository failed"
  chmod -R a+rX "$served"
  rm -rf "$work/apt/lists"
  mkdir -p "$work/apt/lists/partial"
}
publish_repository "$dev_key"
for _ in $(seq 100); do
  curl -fso /dev/null "${uri}dists/stable/InRelease" && break
  sleep 0.1
done

# apt with this test's source $1 alone, its lists and cache in $work/apt.
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/apt/parts"
apt_test() {
  local list=$1
  shift
  "${sudo_cmd[@]}" apt-get -q -o Dir::Etc::sourcelist="$list" \
    -o Dir::Etc::sourceparts="$work/apt/parts" -o Dir::State::Lists="$work/apt/lists" \
    -o Dir::Cache="$work/apt/cache" -o Acquire::http::Proxy::127.0.0.1=DIRECT \
    -o APT::Sandbox::User=root "$@"
}
installed_version() { dpkg-query -W -f='${Version}' "$name" 2>/dev/null || true; }

# ---- 0.7.0 from the repository. A player's first install has a source entry of its own:
# the package's, trusting the package's keyring from where it was unpacked.
first=$work/first.sources
sed "s|^Signed-By: .*|Signed-By: $work/tree-0.7.0$keyring|" "$work/tree-0.7.0$sources" >"$first"
apt_test "$first" update --error-on=any >"$work/update.log" 2>&1 || { cat "$work/update.log" >&2; die "apt-get update failed"; }
installed=yes
apt_test "$first" install -y -qq --no-install-recommends "$name" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; die "apt-get install $name failed"; }
[[ $(installed_version) == 0.7.0 ]] || die "apt-get installed '$(installed_version)', not 0.7.0"
[[ -s $keyring ]] || die "the package did not install $keyring"
grep -qxF "URIs: $uri" "$sources" || die "the package's $sources does not name $uri"

# From here on, apt reads the source entry the package installed.
# Runs apt-get update with the package's source; it must fail with a line matching $1. apt
# keeps the lists it had and only warns when a repository it knew fails its checks, so
# --error-on=any, as a careful player's updater runs it, makes that an exit code.
expect_refused() {
  local why=$1 log=$work/refused.log
  if apt_test "$sources" update --error-on=any >"$log" 2>&1; then
    cat "$log" >&2
    die "apt-get update accepted a repository $2"
  fi
  grep -qE "$why" "$log" || { cat "$log" >&2; die "apt-get update refused a repository $2, but not for '$why'"; }
  apt_test "$sources" install -y -qq --only-upgrade "$name" >/dev/null 2>&1 || true
  [[ $(installed_version) == 0.7.0 ]] || die "a repository $2 upgraded $name to $(installed_version)"
}
cp "$work/next.deb" "$work/debs/${name}_0.7.1.deb"

# ---- 0.7.1 signed by a key the package does not trust.
mkdir -m 0700 "$work/gnupg"
gpg --homedir "$work/gnupg" --batch --quiet --passphrase '' --quick-gen-key \
  'Not the archive <other@orvandale.invalid>' ed25519 sign never 2>/dev/null
gpg --homedir "$work/gnupg" --batch --armor --export-secret-keys >"$work/other.key"
gpgconf --homedir "$work/gnupg" --kill all
publish_repository "$work/other.key"
expect_refused 'NO_PUBKEY|not signed|signatures were invalid' "signed by another key"

# ---- 0.7.1 whose index was changed after signing: the version raised, the hashes not.
publish_repository "$dev_key"
packages=$served/apt/dists/stable/main/binary-$(dpkg --print-architecture)/Packages
sed -i 's/^Version: 0\.7\.1$/Version: 0.7.2/' "$packages"
gzip -9n -c "$packages" >"$packages.gz"
expect_refused 'Hash Sum mismatch|unexpected size' "whose Packages file was changed after signing"

# ---- 0.7.1 as published: the system's software update brings it.
publish_repository "$dev_key"
apt_test "$sources" update --error-on=any >"$work/update.log" 2>&1 || { cat "$work/update.log" >&2; die "apt-get update of 0.7.1 failed"; }
apt_test "$sources" install -y -qq --only-upgrade "$name" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; die "apt-get install --only-upgrade failed"; }
[[ $(installed_version) == 0.7.1 ]] || die "the upgrade left $name at '$(installed_version)', not 0.7.1"
answer=$(orvandale-launcher --version)
[[ $answer == "orvandale-launcher 0.7.1" ]] || die "after the upgrade orvandale-launcher --version said '$answer'"

# Purging takes the source entry and the keyring with the package.
"${sudo_cmd[@]}" apt-get purge -y -qq "$name" >/dev/null
installed=no
for file in "$sources" "$keyring" /usr/bin/orvandale-launcher; do
  [[ ! -e $file ]] || die "purging $name left $file"
done

echo "apt-repository-test: 0.7.0 installed from the loopback repository and upgraded to 0.7.1;" \
  "another key and a changed Packages file were refused"
