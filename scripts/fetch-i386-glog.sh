#!/usr/bin/env bash
# glog and gflags are single-arch in Debian 12: installing their i386 packages would remove the
# amd64 ones. The i386 build takes them unpacked into a folder of its own instead.
#   scripts/fetch-i386-glog.sh DEST
set -euo pipefail
dest=$1
[ -f "$dest/.complete" ] && exit 0
packages=(libgoogle-glog-dev:i386 libgoogle-glog0v6:i386 libgflags-dev:i386 libgflags2.2:i386 libunwind8:i386)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! (cd "$work" && apt-get download "${packages[@]}" >/dev/null 2>&1); then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  (cd "$work" && apt-get download "${packages[@]}")
fi
rm -rf "$dest"
mkdir -p "$dest"
for deb in "$work"/*.deb; do
  dpkg-deb -x "$deb" "$dest"
done
touch "$dest/.complete"
