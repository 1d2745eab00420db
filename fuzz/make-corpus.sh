#!/usr/bin/env bash
# Regenerates the seed corpus in fuzz/corpus with the project's own media makers (libavcodec's
# ADPCM encoders and libavformat's muxers, through tests/common). Regressions in fuzz/regressions
# are never touched.
#   fuzz/make-corpus.sh [BUILD_DIR]     a configured test build (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
cmake --build "$build" --target MakeFuzzCorpus
rm -rf "$here/corpus/probe" "$here/corpus/remux"
"$build/tests/MakeFuzzCorpus" "$here/corpus"
du -sh "$here/corpus"
