#!/bin/sh
# One file of a list per task of a Slurm job array:
#
#   sbatch --array=0-$(( $(grep -c '' LIST) - 1 ))%16 remux-array.sh LIST OUTDIR [OPTION]...
#
# (grep -c '' counts the lines of LIST, a last one without a newline too, which wc -l leaves out.)
# Task N remuxes line N + 1 of LIST (one input per line) into OUTDIR with --skip-existing and the OPTIONs given, so a rerun of the same
# array redoes only what is missing. A task past the end of LIST has nothing to do and exits 0.
#
# Slurm's --requeue only requeues a task whose node failed or that was preempted, never one that
# exits 1: the task retries itself. A file that failed (exit 1) is tried again after a pause, up
# to REMUX_ATTEMPTS times in all; a wrong command line (exit 2) or a stop by the scheduler (143)
# ends the task at once. The task's exit status is that of its last try, so the array's failed
# tasks (sacct, squeue) are the files that failed every time.
#
# Environment: LOSSLESS_REMUX the tool (default: lossless-remux from PATH), REMUX_ATTEMPTS (3),
# REMUX_RETRY_DELAY seconds between tries (30), REMUX_OFFSET lines of LIST to pass over (0): Slurm
# caps an array's indexes (MaxArraySize, 1001 by default), so a longer list goes in several arrays,
# `sbatch --array=0-999 --export=ALL,REMUX_OFFSET=1000 ...` for its second thousand.
#SBATCH --job-name=remux --cpus-per-task=1 --requeue
#SBATCH --output=remux-%A_%a.log
set -u

if [ $# -lt 2 ]; then
  echo "usage: sbatch --array=0-\$(( \$(grep -c '' LIST) - 1 ))%16 remux-array.sh LIST OUTDIR [OPTION]..." >&2
  exit 2
fi
list=$1
out=$2
shift 2
tool=${LOSSLESS_REMUX:-lossless-remux}
attempts=${REMUX_ATTEMPTS:-3}
delay=${REMUX_RETRY_DELAY:-30}
task=${SLURM_ARRAY_TASK_ID:?"not a task of a job array (sbatch --array=...)"}
line=$(( ${REMUX_OFFSET:-0} + task + 1 ))

if [ ! -r "$list" ]; then
  echo "remux task $task: cannot read the list $list" >&2
  exit 2
fi
if [ "$line" -gt "$(grep -c '' "$list")" ]; then
  echo "remux task $task: $list has no line $line, nothing to do"
  exit 0
fi
input=$(sed -n "${line}p" "$list")
if [ -z "$input" ]; then
  echo "remux task $task: line $line of $list is empty, nothing to do"
  exit 0
fi

try=1
while :; do
  "$tool" --output-dir "$out" --skip-existing "$@" "$input"
  status=$?
  if [ "$status" -ne 1 ] || [ "$try" -ge "$attempts" ]; then
    [ "$status" -eq 0 ] || echo "remux task $task: $input failed with exit status $status (try $try of $attempts)" >&2
    exit "$status"
  fi
  echo "remux task $task: $input failed (try $try of $attempts), trying again in ${delay}s" >&2
  sleep "$delay"
  try=$((try + 1))
done
