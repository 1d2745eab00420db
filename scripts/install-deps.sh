#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build needs and the machine lacks.
# Idempotent: a second run installs nothing and touches no package list.
#   scripts/install-deps.sh            the native toolchain, libraries and test peers (the ffmpeg
#                                      CLI, valgrind, /usr/bin/time), which the benchmarks use too;
#                                      help2man (man page), python3-jsonschema (report schema test),
#                                      file and dpkg-dev (make deb), mkvtoolnix (the cut, split, join
#                                      and container tests compare with mkvmerge), libdeflate-dev (the tool's
#                                      CRC-32 of Matroska's elements), libxxhash-dev (--verify's
#                                      payload hash), chromium and Node.js with the pinned npm
#                                      players of tests/browser (the browser runs), bindfs (a FUSE
#                                      file system without unnamed files for the output tests)
#   scripts/install-deps.sh bench      plus what the benchmarks compare with
#   scripts/install-deps.sh i386       plus the 32-bit multiarch build
#   scripts/install-deps.sh windows    plus the 32-bit Windows cross build and Wine to run it
#   scripts/install-deps.sh deb        plus lintian (scripts/check-deb.sh)
#   scripts/install-deps.sh slurm      plus a one-node Slurm cluster with munge, and GNU parallel
#                                      (make slurm)
set -euo pipefail

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

native=(
  build-essential cmake pkg-config ninja-build clang libclang-rt-14-dev
  libavcodec-dev libavformat-dev libavutil-dev
  libboost-dev libboost-thread-dev libboost-stacktrace-dev
  libgoogle-glog-dev libgflags-dev libgoogle-perftools-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg valgrind time binutils
  help2man python3-jsonschema file dpkg-dev mkvtoolnix libdeflate-dev
  libxxhash-dev chromium bindfs
)
# Node.js and npm: Debian's, unless the machine has a Node.js of its own (which brings npm).
command -v npm >/dev/null 2>&1 || native+=(nodejs npm)
i386=(
  g++-multilib
  libavcodec-dev:i386 libavformat-dev:i386 libavutil-dev:i386
  libboost-dev:i386 libboost-thread-dev:i386 libboost-stacktrace-dev:i386
  libgtest-dev:i386 libgmock-dev:i386 libxxhash-dev:i386
  libc6-dbg:i386
)
bench=(
  mkvtoolnix
)
windows=(
  g++-mingw-w64-i686 wine wine32:i386
  bison dpkg-dev
)
deb=(lintian)
slurm=(slurm-wlm munge parallel)

missing() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

updated=0
install() {
  [ $# -gt 0 ] || return 0
  if [ "$updated" -eq 0 ]; then
    $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
    updated=1
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "$@"
}

want=("${native[@]}")
if [ "${1:-}" = i386 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
    updated=0
  fi
  want+=("${i386[@]}")
fi
if [ "${1:-}" = windows ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
    updated=0
  fi
  want+=("${windows[@]}")
fi
if [ "${1:-}" = deb ]; then
  want+=("${deb[@]}")
fi
if [ "${1:-}" = slurm ]; then
  want+=("${slurm[@]}")
fi

if [ "${1:-}" = bench ]; then
  want+=("${bench[@]}")
fi

mapfile -t todo < <(missing "${want[@]}")
install "${todo[@]}"

# The players and the browser driver the browser runs use, pinned by tests/browser/package-lock.json
# and cached once per lock file.
"$(dirname "$0")/../tests/browser/install.sh" >/dev/null
