#!/bin/sh
# One file, tried by the retry rule every recipe of the README shares (Slurm, GNU parallel; the
# Kubernetes Job states the same rule in its pod failure policy):
#
#   remux-one.sh INPUT OUTDIR [OPTION]...
#
# Exit status 1 (the file failed: a share that went away, a full disk) and a crash by a signal
# (SIGSEGV 139, SIGABRT 134, SIGBUS 135, SIGFPE 136, SIGILL 132) are tried again after a pause, up
# to REMUX_ATTEMPTS tries in all. Exit status 2 (a wrong command line: the same again) and a stop
# (SIGHUP 129, SIGINT 130, SIGKILL 137, SIGTERM 143: the scheduler or a user wants it ended) end at
# once. The exit status is that of the last try, so what a scheduler lists as failed is what failed
# every try (or was stopped).
#
# Environment: LOSSLESS_REMUX the tool (default: lossless-remux from PATH), REMUX_ATTEMPTS (3),
# REMUX_RETRY_DELAY seconds between tries (30).
set -u

if [ $# -lt 2 ]; then
  echo "usage: remux-one.sh INPUT OUTDIR [OPTION]..." >&2
  exit 2
fi
input=$1
out=$2
shift 2
tool=${LOSSLESS_REMUX:-lossless-remux}
attempts=${REMUX_ATTEMPTS:-3}
delay=${REMUX_RETRY_DELAY:-30}

try=1
while :; do
  "$tool" --output-dir "$out" --skip-existing "$@" -- "$input"
  status=$?
  case $status in
    1 | 132 | 134 | 135 | 136 | 139) retry=yes ;;
    *) retry=no ;;
  esac
  if [ "$retry" = no ] || [ "$try" -ge "$attempts" ]; then
    [ "$status" -eq 0 ] || echo "remux: $input failed with exit status $status (try $try of $attempts)" >&2
    exit "$status"
  fi
  echo "remux: $input failed with exit status $status (try $try of $attempts), trying again in ${delay}s" >&2
  sleep "$delay"
  try=$((try + 1))
done
