#!/usr/bin/env bash
# Cross-builds the libraries of the Windows x64 build (mingw-w64, tested under Wine) from
# Debian's own source packages, so the Windows programs link the same releases, with the same
# security patches, as the Linux ones. Static libraries only: each program is one .exe.
#
# Every library gets a folder of its own named after its Debian version,
# $ORV_WINDOWS_DEPS_DIR/<package>-<version>/ (default build/windows-deps/), with a stamp of the
# recipe that built it. A folder whose stamp matches is reused, so a warm run takes seconds and
# a Debian update of one package rebuilds that one alone. Last it writes prefixes.cmake there,
# the list cmake/windows-x64-toolchain.cmake searches.
#
# For Debian 12, as root; non-interactive and idempotent. Installs the cross compiler and Wine.
set -euo pipefail

t0=$EPOCHREALTIME
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps_dir=${ORV_WINDOWS_DEPS_DIR:-$root/build/windows-deps}
mkdir -p "$deps_dir"
deps_dir=$(cd "$deps_dir" && pwd)
jobs=$(nproc)
host=x86_64-w64-mingw32
# The posix-thread flavour of the compiler: the win32 one has no std::mutex or std::thread.
cc=$host-gcc-posix
cxx=$host-g++-posix
export DEBIAN_FRONTEND=noninteractive

log() { printf 'windows-deps: %s\n' "$*"; }

# ---- Debian packages: the toolchain, Wine, and what the source packages build with --------

packages=(
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  # Runs the tests, and lists them while building (gtest_discover_tests).
  wine wine64
  # Fetches and unpacks the source packages; their build systems.
  dpkg-dev autoconf automake libtool make perl pkg-config cmake ninja-build
  # Boost.JSON's sources are its headers: Boost 1.81, as in the Linux build.
  libboost1.81-dev
)

missing=()
for p in "${packages[@]}"; do
  if [[ $(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) != 'install ok installed' ]]; then
    missing+=("$p")
  fi
done

# apt-get source reads the Sources indexes, and the machine's list names binary packages only:
# a list of our own names the same archives with deb-src.
need_update=0
if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
  src_list=/etc/apt/sources.list.d/orv-debian-src.sources
  src_text=$(sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources)
else
  src_list=/etc/apt/sources.list.d/orv-debian-src.list
  src_text=$(sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list)
fi
if [[ ! -f $src_list || $(<"$src_list") != "$src_text" ]]; then
  printf '%s\n' "$src_text" >"$src_list"
  need_update=1
fi
if ((${#missing[@]})) || [[ -z $(apt-cache showsrc libsodium 2>/dev/null) ]]; then
  need_update=1
fi
if ((need_update)); then
  log "apt-get update"
  apt-get update -qq
fi
if ((${#missing[@]})); then
  log "installing ${missing[*]}"
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# ---- The recipes: build_<name> SOURCE PREFIX, run in the unpacked source tree -------------

# CMake projects get the same compilers as the launcher, without the launcher's toolchain
# file, which needs these libraries first.
cmake_cross=(
  -G Ninja -DCMAKE_BUILD_TYPE=Release --no-warn-unused-cli
  -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=AMD64
  "-DCMAKE_C_COMPILER=$cc" "-DCMAKE_CXX_COMPILER=$cxx" "-DCMAKE_RC_COMPILER=$host-windres"
  "-DCMAKE_FIND_ROOT_PATH=/usr/$host" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER
  -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY
  -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
)

build_libsodium() {
  local prefix=$2
  # Debian's patches touch configure.ac; configure is made again from it.
  autoreconf -fi >/dev/null
  ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static \
    --disable-dependency-tracking CC=$cc
  make -j"$jobs" install
  # Without SODIUM_STATIC its header declares every function dllimport; its objects call the
  # stack protector's runtime, which mingw-w64 keeps in GCC's libssp.
  sed -i -e 's/^Cflags: \(.*\)/Cflags: \1 -DSODIUM_STATIC/' -e 's/^Libs: \(.*\)/Libs: \1 -lssp/' \
    "$prefix/lib/pkgconfig/libsodium.pc"
}

build_libzstd() {
  local prefix=$2
  local vars=("CC=$cc" "AR=$host-ar" PREFIX="$prefix" LIBDIR="$prefix/lib")
  make -C lib -j"$jobs" "${vars[@]}" libzstd.a
  make -C lib "${vars[@]}" install-static install-includes install-pc
}

build_openssl() {
  local prefix=$2
  # Configure puts the cross prefix before CC: x86_64-w64-mingw32-gcc-posix.
  ./Configure mingw64 no-shared no-module no-tests --cross-compile-prefix=$host- CC=gcc-posix \
    --prefix="$prefix" --libdir=lib
  make -j"$jobs" build_libs
  make install_dev
}

build_curl() {
  local prefix=$2
  # HTTP and HTTPS only, on Windows' own TLS (Schannel) and its certificate store; nothing
  # else to link. The CMake build installs a package config whose target carries
  # CURL_STATICLIB and the system libraries.
  cmake -S . -B _build "${cmake_cross[@]}" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
  cmake --build _build -j "$jobs"
  cmake --install _build
}

build_googletest() {
  local prefix=$2
  cmake -S . -B _build "${cmake_cross[@]}" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  cmake --build _build -j "$jobs"
  cmake --install _build
}

build_icu() {
  local prefix=$2
  # Only the common library (the launcher uses nothing else) with the stub data library: its
  # case mapping and character properties are compiled into it, and Windows ships no ICU of
  # its own that Wine would have too. ICU's own build would first build its tools for the
  # build machine to package data nobody reads, so a small CMake project compiles it instead.
  mkdir -p _icu
  ln -sfn ../source _icu/source
  cat >_icu/CMakeLists.txt <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(icu_common CXX)
file(GLOB common_sources ${CMAKE_SOURCE_DIR}/source/common/*.cpp)
add_library(icuuc STATIC ${common_sources})
add_library(icudt STATIC source/stubdata/stubdata.cpp)
foreach(lib icuuc icudt)
  target_include_directories(${lib} PRIVATE source/common)
  target_compile_definitions(${lib} PRIVATE U_STATIC_IMPLEMENTATION U_COMMON_IMPLEMENTATION
    U_ATTRIBUTE_DEPRECATED=)
  set_target_properties(${lib} PROPERTIES CXX_STANDARD 17)
endforeach()
install(TARGETS icuuc icudt ARCHIVE DESTINATION lib)
install(DIRECTORY source/common/unicode DESTINATION include)
EOF
  cmake -S _icu -B _build "${cmake_cross[@]}" -DCMAKE_INSTALL_PREFIX="$prefix"
  cmake --build _build -j "$jobs"
  cmake --install _build
}

build_boost_json() {
  local prefix=$2
  local version
  version=$(sed -n 's/^#define BOOST_VERSION \([0-9]*\)$/\1/p' /usr/include/boost/version.hpp)
  version=$((version / 100000)).$((version / 100 % 1000)).$((version % 100))
  mkdir -p "$prefix/include" "$prefix/lib/cmake/Boost-$version"
  # A copy, not the folder itself: /usr/include on the Windows include path would bring
  # glibc's headers with it.
  cp -a /usr/include/boost "$prefix/include/"
  echo '#include <boost/json/src.hpp>' >json.cpp
  $cxx -std=c++23 -O2 -I"$prefix/include" -c json.cpp -o json.o
  $host-ar rcs "$prefix/lib/libboost_json.a" json.o
  cat >"$prefix/lib/cmake/Boost-$version/BoostConfigVersion.cmake" <<EOF
set(PACKAGE_VERSION $version)
if(NOT PACKAGE_FIND_VERSION OR PACKAGE_FIND_VERSION VERSION_EQUAL PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
  set(PACKAGE_VERSION_EXACT TRUE)
endif()
EOF
  cat >"$prefix/lib/cmake/Boost-$version/BoostConfig.cmake" <<'EOF'
# Boost's headers and Boost.JSON, compiled for Windows by scripts/windows-deps.sh.
get_filename_component(_boost_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED)
  set_target_properties(Boost::headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_boost_prefix}/include")
  add_library(Boost::json STATIC IMPORTED)
  set_target_properties(Boost::json PROPERTIES
    IMPORTED_LOCATION "${_boost_prefix}/lib/libboost_json.a"
    INTERFACE_LINK_LIBRARIES Boost::headers)
endif()
set(Boost_FOUND TRUE)
foreach(_boost_component IN LISTS Boost_FIND_COMPONENTS)
  if(_boost_component STREQUAL "json" OR _boost_component STREQUAL "headers")
    set(Boost_${_boost_component}_FOUND TRUE)
  elseif(Boost_FIND_REQUIRED_${_boost_component})
    set(Boost_FOUND FALSE)
    set(Boost_NOT_FOUND_MESSAGE "only json is built for Windows, not ${_boost_component}")
  endif()
endforeach()
EOF
}

# ---- Versions, reuse, and the builds ------------------------------------------------------

# The version apt would fetch, from the name of the source package's .dsc (which has no epoch).
source_version() {
  apt-get source --print-uris -qq "$1" | sed -n "s/^'[^']*' $1_\(.*\)\.dsc .*/\1/p"
}

# The recipe, the compilers and the flags shared by the recipes: a change to any of them
# builds that package again.
recipe_stamp() {
  { declare -f "build_${1//-/_}"; declare -p cmake_cross; "$cxx" --version; } |
    sha256sum | cut -d' ' -f1
}

# build_one NAME VERSION: unpacks the source package (if it has one) and runs its recipe.
build_one() {
  local name=$1 version=$2
  local prefix=$deps_dir/$name-$version work=$deps_dir/unpacked/$name-$version
  rm -rf "$prefix" "$work"
  mkdir -p "$deps_dir/sources" "$work"
  if [[ $name != boost-json ]]; then
    # The archive's signed index vouches for the files' checksums, which dpkg-source checks.
    (cd "$deps_dir/sources" && apt-get source --download-only -qq "$name" 2>&1)
    rmdir "$work"
    dpkg-source -x "$deps_dir/sources/${name}_$version.dsc" "$work"
  fi
  (
    cd "$work"
    "build_${name//-/_}" "$work" "$prefix"
  )
  recipe_stamp "$name" >"$prefix/.recipe"
  rm -rf "$work"
}

names=(libsodium libzstd openssl curl icu googletest boost-json)
declare -A versions=()
for name in "${names[@]}"; do
  if [[ $name == boost-json ]]; then
    versions[$name]=$(dpkg-query -W -f='${Version}' libboost1.81-dev)
  else
    versions[$name]=$(source_version "$name")
  fi
  [[ -n ${versions[$name]} ]] || { log "no source package $name in apt's lists"; exit 1; }
done

mkdir -p "$deps_dir/logs"
declare -A pids=()
built=()
for name in "${names[@]}"; do
  version=${versions[$name]}
  prefix=$deps_dir/$name-$version
  if [[ -f $prefix/.recipe && $(<"$prefix/.recipe") == "$(recipe_stamp "$name")" ]]; then
    continue
  fi
  log "building $name $version (log: $deps_dir/logs/$name.log)"
  # The packages need nothing of each other, so they build side by side: their configure
  # steps run on one core each.
  build_one "$name" "$version" >"$deps_dir/logs/$name.log" 2>&1 &
  pids[$name]=$!
  built+=("$name")
done

failed=()
for name in "${built[@]}"; do
  wait "${pids[$name]}" || failed+=("$name")
done
if ((${#failed[@]})); then
  for name in "${failed[@]}"; do
    log "$name failed; the end of its log:"
    tail -n 40 "$deps_dir/logs/$name.log" >&2
  done
  exit 1
fi

# Folders of versions no longer current would only fill the disk; the unpacked trees are gone
# but for the links dpkg-source leaves beside them.
rm -rf "$deps_dir/unpacked"
shopt -s nullglob
for name in "${names[@]}"; do
  for dir in "$deps_dir/$name"-*/; do
    [[ ${dir%/} == "$deps_dir/$name-${versions[$name]}" ]] || rm -rf "$dir"
  done
done

{
  echo "# Written by scripts/windows-deps.sh: one folder per library, with its version."
  echo "set(ORV_WINDOWS_DEPS_PREFIXES"
  for name in "${names[@]}"; do
    echo "  \"$deps_dir/$name-${versions[$name]}\""
  done
  echo ")"
} >"$deps_dir/prefixes.cmake.new"
mv "$deps_dir/prefixes.cmake.new" "$deps_dir/prefixes.cmake"

for name in "${names[@]}"; do
  log "$name ${versions[$name]}"
done
if ((${#built[@]})); then state="built ${built[*]}"; else state="all reused"; fi
elapsed_ms=$(((${EPOCHREALTIME/[.,]/} - ${t0/[.,]/}) / 1000))
log "$state in $((elapsed_ms / 1000)).$((elapsed_ms % 1000 / 100)) s"
