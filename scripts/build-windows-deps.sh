#!/usr/bin/env bash
# Cross-builds, for 32-bit Windows (i686-w64-mingw32, posix thread model), the libraries the
# Windows build links, from Debian's source packages, and prints the prefix that holds them all:
#   scripts/build-windows-deps.sh
# Each library is installed once under $OMBRIX_CACHE/mingw-i686/NAME-VERSION (default cache
# /var/cache/ombrix), VERSION being the Debian source version and its recipe's revision, so a
# second run builds nothing; a change to a recipe or to its patches (scripts/patches/) bumps that
# recipe's revision. A finished library leaves a stamp, written last; concurrent callers
# are serialised by a lock. The prefix printed, $OMBRIX_CACHE/mingw-i686/root-KEY, is a folder of
# links to the libraries' own folders.
#   Boost   1.74: Boost.Thread as a DLL on Win32 threads; the rest of Boost is headers.
#   glog    0.6:  a DLL (one logging state for the host, the plug-in and the tests), no gflags.
#   GoogleTest 1.12: static gtest and gmock, its thread-local registry's watcher thread running
#                    before the registry returns (patches/googletest-watcher-started.patch).
#   xxHash  0.8:  a static library (--verify's payload hash).
#   FFmpeg  4.3:  the host's series, as DLLs (scripts/build-ffmpeg4.sh mingw-i686, cached there).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cache=${OMBRIX_CACHE:-/var/cache/ombrix}
out="$cache/mingw-i686"
jobs=${JOBS:-$(nproc)}
triple=i686-w64-mingw32
cc=$triple-gcc-posix
cxx=$triple-g++-posix
patches=$here/patches

mkdir -p "$out"
exec 9>"$out/.lock"
flock 9

log() { echo "build-windows-deps: $*" >&2; }

# run NAME LOGFILE COMMAND...: runs quietly; on failure shows the end of the log and fails.
run() {
  local name=$1 logfile=$2
  shift 2
  if ! "$@" >>"$logfile" 2>&1; then
    log "$name failed; the end of $logfile:"
    tail -n 40 "$logfile" >&2
    exit 1
  fi
}

toolchain() {
  cat >"$1" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triple)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

# build NAME SOURCE-PACKAGE FUNCTION REVISION: the library's folder, built by FUNCTION SRC DEST
# WORK when it is not in the cache yet.
build() {
  local name=$1 package=$2 recipe=$3 revision=$4 src version dest work started
  src=$("$here/fetch-source.sh" "$package")
  version=$(basename "$src")
  version=${version#*_}
  dest="$out/$name-$version-r$revision"
  if [ ! -f "$dest/.complete" ]; then
    log "building $name $version (a few minutes, once)"
    started=$(date +%s)
    work=$(mktemp -d "$out/.work-$name.XXXXXX")
    rm -rf "$dest"
    "$recipe" "$src" "$dest" "$work"
    rm -rf "$work"
    touch "$dest/.complete"
    log "$name built in $(( $(date +%s) - started )) s"
  fi
  echo "$dest"
}

boost_recipe() {
  local src=$1 dest=$2 work=$3
  # b2 writes its engine and a headers tree into the tree it builds: a tree of links keeps the
  # shared source untouched.
  cp -al "$src" "$work/src"
  cd "$work/src"
  # Debian's source leaves out the generated parser of b2's engine.
  (cd tools/build/src/engine && rm -f jamgram.cpp jamgram.hpp && run boost "$work/log" bison -y -d -o jamgram.cpp jamgram.y)
  run boost "$work/log" ./bootstrap.sh --with-toolset=gcc
  echo "using gcc : mingw : $cxx ;" >"$work/user-config.jam"
  run boost "$work/log" ./b2 -j"$jobs" -q --user-config="$work/user-config.jam" \
    --build-dir="$work/build" --prefix="$dest" --with-thread \
    toolset=gcc-mingw target-os=windows threadapi=win32 address-model=32 architecture=x86 \
    variant=release link=shared runtime-link=shared threading=multi \
    install
  cd - >/dev/null
}

glog_recipe() {
  local src=$1 dest=$2 work=$3
  toolchain "$work/toolchain.cmake"
  run glog "$work/log" cmake -S "$src" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$dest" -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=OFF \
    -DWITH_GFLAGS=OFF -DWITH_GTEST=OFF -DWITH_UNWIND=OFF -DWITH_PKGCONFIG=OFF
  run glog "$work/log" cmake --build "$work/build" -j "$jobs"
  run glog "$work/log" cmake --install "$work/build"
}

gtest_recipe() {
  local src=$1 dest=$2 work=$3
  # A copy to patch: the unpacked source is shared.
  cp -r "$src" "$work/src"
  run googletest "$work/log" patch -d "$work/src" -p1 --forward --batch --no-backup-if-mismatch \
    -i "$patches/googletest-watcher-started.patch"
  toolchain "$work/toolchain.cmake"
  # __FILE__ (gtest_main's "Running main() from") names the shared source, not the copy removed.
  run googletest "$work/log" cmake -S "$work/src" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="-fmacro-prefix-map=$work/src=$src" \
    -DCMAKE_INSTALL_PREFIX="$dest" -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF
  run googletest "$work/log" cmake --build "$work/build" -j "$jobs"
  run googletest "$work/log" cmake --install "$work/build"
}

xxhash_recipe() {
  local src=$1 dest=$2 work=$3
  toolchain "$work/toolchain.cmake"
  # The library alone, static: the program has no xxhsum to run.
  run xxhash "$work/log" cmake -S "$src/cmake_unofficial" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$dest" -DBUILD_SHARED_LIBS=OFF -DXXHASH_BUILD_XXHSUM=OFF
  run xxhash "$work/log" cmake --build "$work/build" -j "$jobs"
  run xxhash "$work/log" cmake --install "$work/build"
}

boost=$(build boost boost1.74 boost_recipe 1)
glog=$(build glog google-glog glog_recipe 1)
# r2: the watcher thread patch.
gtest=$(build googletest googletest gtest_recipe 2)
xxhash=$(build xxhash xxhash xxhash_recipe 1)
ffmpeg=$(JOBS=$jobs "$here/build-ffmpeg4.sh" mingw-i686)

# One prefix for CMake: a tree of links to each library's files (the stamp is a dot file: * skips it).
key=$(printf '%s\n' "$boost" "$glog" "$gtest" "$xxhash" "$ffmpeg" "$(cat "$ffmpeg/.stamp")" | md5sum | cut -c1-12)
root="$out/root-$key"
if [ ! -f "$root/.complete" ]; then
  rm -rf "$root" "$root.tmp"
  mkdir -p "$root.tmp"
  for part in "$boost" "$glog" "$gtest" "$xxhash" "$ffmpeg"; do
    cp -rs "$part"/* "$root.tmp"/
  done
  touch "$root.tmp/.complete"
  mv "$root.tmp" "$root"
fi
echo "$root"
