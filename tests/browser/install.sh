#!/usr/bin/env bash
# Installs the pinned players and browser driver of package-lock.json from the npm registry, once
# per lock file, into a cache outside the checkout, and prints the node_modules folder there.
#   tests/browser/install.sh          install if missing, print the folder
# Chromium itself comes from Debian (scripts/install-deps.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${OMBRIX_CACHE:-/var/cache/ombrix}
key=$(cat "$here/package.json" "$here/package-lock.json" | sha256sum | cut -c1-16)
dest=$cache/browser-$key
if [ ! -f "$dest/.complete" ]; then
  rm -rf "$dest.tmp"
  mkdir -p "$dest.tmp"
  cp "$here/package.json" "$here/package-lock.json" "$dest.tmp/"
  # Puppeteer drives the system's Chromium: no browser of its own is downloaded.
  (cd "$dest.tmp" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --ignore-scripts --loglevel=error >&2)
  touch "$dest.tmp/.complete"
  rm -rf "$dest"
  mv "$dest.tmp" "$dest"
fi
echo "$dest/node_modules"
