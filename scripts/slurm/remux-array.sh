#!/bin/sh
# One file of a list per task of a Slurm job array:
#
#   find /shared/in -type f | LC_ALL=C sort > /shared/remux-list.txt
#   sbatch --array=0-$(( $(grep -c '' LIST) - 1 ))%16 remux-array.sh LIST OUTDIR [OPTION]...
#
# The list lives outside the input folder, so listing again finds the same files and never the list.
# (grep -c '' counts the lines of LIST, a last one without a newline too, which wc -l leaves out.)
# Task N remuxes line N + 1 of LIST (one input per line) into OUTDIR with --skip-existing and the
# OPTIONs given, so a rerun of the same array redoes only what is missing. A task past the end of
# LIST has nothing to do and exits 0.
#
# Slurm's --requeue only requeues a task whose node failed or that was preempted, never one that
# exits 1: the task retries itself, by the rule of remux-one.sh beside this script (exit 1 and
# crashes tried again, up to 3 tries; exit 2 and stops never). The task's exit status is that of
# its last try: Slurm reports COMPLETED with ExitCode 0:0 for a file done or skipped, FAILED with
# 1:0 for one that failed every try (139:0 for one that crashed every try, 2:0 for a wrong command
# line), CANCELLED or TIMEOUT for a task the scheduler stopped.
#
# Environment: as remux-one.sh's, and REMUX_OFFSET lines of LIST to pass over (0): Slurm caps an
# array's indexes (MaxArraySize, 1001 by default), so a longer list goes in several arrays,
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
task=${SLURM_ARRAY_TASK_ID:?"not a task of a job array (sbatch --array=...)"}
line=$(( ${REMUX_OFFSET:-0} + task + 1 ))
# sbatch runs a copy of this script from its spool folder: remux-one.sh is found beside the script
# as submitted (Slurm's record of the job names it), else on PATH; REMUX_ONE names it outright.
one=${REMUX_ONE:-}
if [ -z "$one" ]; then
  submitted=$(scontrol show job "${SLURM_JOB_ID:-}" 2>/dev/null | sed -n 's/^ *Command=\([^ ]*\).*/\1/p' | head -n 1)
  one=$(dirname "${submitted:-.}")/remux-one.sh
  [ -x "$one" ] || one=remux-one.sh
fi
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
echo "remux task $task: $input"
exec "$one" "$input" "$out" "$@"
