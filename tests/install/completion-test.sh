#!/usr/bin/env bash
# The bash completion of lossless-remux completes what a user types: an option from a prefix, the
# values of --progress, --format and --split (after a space and after '='), folders for
# --output-dir, files for INPUT, and every option --help names.
#   completion-test.sh BASH_COMPLETION_FILE TOOL
set -euo pipefail
completion=$1
tool=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/completion-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/odir"
: >"$work/ofile"
: >"$work/in.wav"

# shellcheck disable=SC1090
source "$completion"
complete -p lossless-remux | grep -q -- '-F _lossless_remux' || fail "no completion is registered for lossless-remux"
# complete WORD...: COMPREPLY, one per line, for the command line WORD... (the last one being typed),
# split as bash splits it (at '=' too).
complete_line() {
  COMP_WORDS=(lossless-remux "$@")
  COMP_CWORD=$(($# ))
  COMPREPLY=()
  _lossless_remux 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}"
}
expect() {  # expect WANT WORD...
  local want=$1 got
  shift
  got=$(complete_line "$@" | sort | tr '\n' ' ')
  [ "$got" = "$want " ] || fail "'$*': completed to '$got', not '$want'"
}
expect "--progress" --prog
expect "auto bar json none" --progress ""
expect "json" --progress = j
expect "auto bar json none" --progress =
expect "matroska" --format matros
expect "duration:" --split du
expect "fmp4 ts" --segment-format ""
expect "-n" -n
expect "$work/odir" --output-dir "$work/o"
expect "$work/in.wav" "$work/in"

all=$(complete_line -- | sort)
for option in $("$tool" --help | grep -o -- ' --[a-z-]*' | sort -u); do
  grep -qx -- "$option" <<<"$all" || fail "$option (in --help) is not completed"
done
echo "bash completion: options, values and files: ok"
