#!/usr/bin/env bash
# `make slurm`: the README's recipes for many machines, run for real on this one.
#
#   scripts/slurm/test.sh TOOL
#
# A one-node Slurm cluster (munged, slurmctld and slurmd with a slurm.conf made here, everything in
# a temporary folder, on loopback ports that were free) runs the job array of remux-array.sh over a
# folder of files made with the ffmpeg CLI, listed by the README's list step into a list outside
# that folder: one of them damaged, one that fails on its first try only, one that crashes on its
# first try only, one whose run is refused as a wrong command line and one that is stopped by
# SIGTERM; then the list step and the same array once more, one task longer than the list, as a
# resumed run. GNU parallel runs its recipe over the same files, twice too. Every output must decode
# and hold the streams and packets of `ffmpeg -c copy`; the damaged file's task must fail with exit
# status 1 after three tries (Slurm's job completion records and the task's log), the refused and
# the stopped one after one try with their own status, the flaky and the crashing one succeed on
# their second; the list must stay the same and never name itself; the second runs must skip what
# the first did and leave those outputs untouched, and the task past the end must do nothing and
# exit 0. The daemons stop and the folder goes away at the
# end, on failure too. Slurm's daemons run as root, so this does too.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=$(realpath "${1:?usage: $0 TOOL}")
[ -x "$tool" ] || { echo "slurm test: $tool is not a program" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "slurm test: Slurm's daemons need root; run it as root" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/slurm-test-XXXXXX")
chmod 755 "$tmp"  # munged wants every folder up to its socket searchable by all
pids=()
jobs_submitted=()
cleanup() {
  local status=$? pid
  if [ "$status" -ne 0 ] && [ -e "$tmp/slurmctld.log" ]; then
    echo "slurm test: failed; the last lines of the daemons' logs:" >&2
    tail -n 15 "$tmp"/slurm*.log "$tmp"/slurm*.out >&2 || true
  fi
  if [ ${#jobs_submitted[@]} -gt 0 ] && [ -e "$tmp/slurm.conf" ]; then
    SLURM_CONF=$tmp/slurm.conf scancel "${jobs_submitted[@]}" 2>/dev/null || true
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
fail() { echo "slurm test: $*" >&2; exit 1; }
# wait_for SECONDS WHAT COMMAND...: until COMMAND succeeds, at most SECONDS.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$what: not within ${seconds}s"
    sleep 0.2
  done
}

# The files: WAV (ADPCM and PCM), MP4 (H.264 + AAC, MPEG-4 + AAC), Matroska (FFV1 + FLAC, Opus), one
# name with a space, one MP4 cut in half (its index is gone: it cannot be opened), and one WAV that
# fails on its first try as a file on a share that went away for a moment would.
mkdir -p "$tmp/in" "$tmp/ref"
mk() { ffmpeg -nostdin -v error "$@"; }
mk -f lavfi -i sine=frequency=440:duration=2 -ac 2 -c:a adpcm_ima_wav "$tmp/in/tone-adpcm.wav"
mk -f lavfi -i sine=frequency=660:duration=2 -c:a pcm_s16le "$tmp/in/tone-pcm.wav"
mk -f lavfi -i sine=frequency=880:duration=1 -ac 2 -c:a adpcm_ima_wav "$tmp/in/flaky.wav"
for name in crashy badargs stopped; do cp "$tmp/in/flaky.wav" "$tmp/in/$name.wav"; done
mk -f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i sine=duration=2 \
  -c:v libx264 -preset ultrafast -g 25 -c:a aac -shortest "$tmp/in/clip one.mp4"
mk -f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i sine=duration=2 \
  -c:v mpeg4 -c:a aac -shortest "$tmp/in/clip2.mp4"
mk -f lavfi -i testsrc=size=96x64:rate=10:duration=2 -f lavfi -i sine=duration=2 \
  -c:v ffv1 -c:a flac -shortest "$tmp/in/lossless.mkv"
mk -f lavfi -i sine=frequency=550:duration=2 -c:a libopus "$tmp/in/speech.mkv"
mk -f lavfi -i testsrc=size=160x120:rate=25:duration=2 -c:v libx264 -preset ultrafast "$tmp/whole.mp4"
head -c $(($(stat -c %s "$tmp/whole.mp4") / 2)) "$tmp/whole.mp4" >"$tmp/in/damaged.mp4"
# The README's list step, run before each run: outside the input folder, the same list each time.
list_step() { find "$tmp/in" -type f | LC_ALL=C sort >"$tmp/list.txt"; }
list_step
cp "$tmp/list.txt" "$tmp/list-first.txt"
count=$(grep -c '' "$tmp/list.txt")
good=()
while IFS= read -r f; do
  name=$(basename "${f%.*}")
  case $name in damaged | badargs | stopped) continue ;; esac
  good+=("$name")
  mk -i "$f" -map 0 -c copy "$tmp/ref/$name.mkv"
done <"$tmp/list.txt"

# The tool as the tasks run it: every try is written down in REMUX_TRIES; the first try on
# flaky.wav fails and the first on crashy.wav ends by SIGSEGV (the first of all the runs that share
# REMUX_FLAKY_MARK); badargs.wav's runs are refused as a wrong command line, stopped.wav's end by
# SIGTERM, as the tool's own would.
cat >"$tmp/flaky-remux" <<EOF
#!/bin/sh
for input; do :; done
echo "\$input" >>"\$REMUX_TRIES"
name=\${input##*/}
case \$name in
  badargs.wav) echo "lossless-remux: a wrong command line (see --help)" >&2; exit 2 ;;
  stopped.wav) kill -TERM \$\$ ;;
esac
if [ "\$name" = flaky.wav ] || [ "\$name" = crashy.wav ] && [ ! -e "\$REMUX_FLAKY_MARK.\$name" ]; then
  : >"\$REMUX_FLAKY_MARK.\$name"
  [ "\$name" = flaky.wav ] || kill -SEGV \$\$
  echo "flaky.wav: the share went away (first try)" >&2
  exit 1
fi
exec "$tool" "\$@"
EOF
chmod +x "$tmp/flaky-remux"
tries() { grep -cxF "$tmp/in/$2" "$1" || true; }

# Each output decodes, and has the streams and packets that ffmpeg -c copy carries.
check_outputs() {
  local dir=$1 name
  for name in "${good[@]}"; do
    [ -s "$dir/$name.mkv" ] || fail "$dir/$name.mkv is missing"
    [ -z "$(ffmpeg -nostdin -v error -i "$dir/$name.mkv" -f null - 2>&1)" ] || fail "$dir/$name.mkv does not decode cleanly"
    [ "$(packets "$dir/$name.mkv")" = "$(packets "$tmp/ref/$name.mkv")" ] ||
      fail "$dir/$name.mkv: streams and packets $(packets "$dir/$name.mkv" | tr '\n' ' ') differ from ffmpeg -c copy's $(packets "$tmp/ref/$name.mkv" | tr '\n' ' ')"
  done
  for name in damaged badargs stopped; do [ ! -e "$dir/$name.mkv" ] || fail "$dir/$name.mkv exists"; done
  [ "$(find "$dir" -mindepth 1 | wc -l)" -eq ${#good[@]} ] || fail "$dir holds other files: $(ls -A "$dir")"
}
packets() { ffprobe -v error -count_packets -show_entries stream=codec_name,nb_read_packets -of csv=p=0 "$1"; }
stamps() { local name; for name in "${good[@]}"; do stat -c '%n %i %Y.%y' "$1/$name.mkv"; done; }

# --- The cluster -------------------------------------------------------------------------------
mkdir -p "$tmp/munge" "$tmp/state" "$tmp/spool"
chmod 755 "$tmp/munge"
mungekey --create --keyfile="$tmp/munge/munge.key"
munged --foreground --key-file="$tmp/munge/munge.key" --socket="$tmp/munge/socket" \
  --pid-file="$tmp/munge/munged.pid" --log-file="$tmp/munge/munged.log" --seed-file="$tmp/munge/seed" \
  >"$tmp/munge/munged.out" 2>&1 &
pids+=($!)
wait_for 10 "munged" test -S "$tmp/munge/socket"

read -r ctld_port slurmd_port < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*(x.getsockname()[1] for x in s))')
node=$(hostname -s)
cat >"$tmp/slurm.conf" <<EOF
ClusterName=remuxtest
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$tmp/munge/socket
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/slurmctld.log
SlurmdLogFile=$tmp/slurmd.log
MailProg=/bin/true
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
# The job completion records stand in for sacct, which needs slurmdbd and a database.
JobCompType=jobcomp/filetxt
JobCompLoc=$tmp/jobcomp.txt
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SlurmdParameters=config_overrides
ReturnToService=2
MpiDefault=none
NodeName=$node NodeAddr=127.0.0.1 CPUs=4 RealMemory=1000 State=UNKNOWN
PartitionName=remux Nodes=$node Default=YES MaxTime=10 State=UP
EOF
export SLURM_CONF=$tmp/slurm.conf
slurmctld -D -f "$SLURM_CONF" >"$tmp/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" >"$tmp/slurmd.out" 2>&1 &
pids+=($!)
node_idle() { [ "$(sinfo -h -n "$node" -o %T 2>/dev/null)" = idle ]; }
wait_for 30 "the node to come up idle" node_idle
echo "slurm test: one-node cluster up ($(sinfo -V), node $node, controller on 127.0.0.1:$ctld_port)"

# run_array RUN LAST: the README's submission with indexes 0..LAST, 4 tasks at a time; waits for
# the end of the array and for a completion record of each task.
run_array() {
  local run=$1 last=$2 job started=$SECONDS
  mkdir -p "$tmp/logs/$run"
  job=$(REMUX_TRIES=$tmp/tries-$run REMUX_FLAKY_MARK=$tmp/flaky-slurm LOSSLESS_REMUX=$tmp/flaky-remux REMUX_RETRY_DELAY=1 \
    sbatch --parsable --array="0-$last%4" --output="$tmp/logs/$run/%a.log" \
      "$here/remux-array.sh" "$tmp/list.txt" "$tmp/out")
  jobs_submitted+=("$job")
  array_done() { [ -z "$(squeue -h -j "$1" 2>/dev/null)" ]; }
  wait_for 120 "job array $job ($run)" array_done "$job"
  records() { [ "$(grep -c "ArrayJobId=$1 " "$tmp/jobcomp.txt" 2>/dev/null)" -eq "$2" ]; }
  wait_for 10 "the completion records of job array $job" records "$job" $((last + 1))
  echo "slurm test: $run: job array $job, $((last + 1)) tasks, done in $((SECONDS - started))s"
  last_job=$job
}
# state JOB TASK: "JobState ExitCode" of one task, from its completion record.
state() {
  sed -n "s/.* JobState=\([A-Z_]*\) .*ArrayJobId=$1 ArrayTaskId=$2 .* ExitCode=\([0-9:]*\).*/\1 \2/p" "$tmp/jobcomp.txt"
}
index_of() { grep -nxF "$tmp/in/$1" "$tmp/list.txt" | cut -d: -f1 | awk '{print $1 - 1}'; }
damaged=$(index_of damaged.mp4)
flaky=$(index_of flaky.wav)

# --- The first run: the array as long as the list ---------------------------------------------
run_array first $((count - 1))
job=$last_job
# want NAME: "JobState ExitCode" as Slurm reports the task of NAME, and its tries in a first run.
want() {
  case $1 in
    damaged.mp4) echo "FAILED 1:0 3" ;;
    badargs.wav) echo "FAILED 2:0 1" ;;
    stopped.wav) echo "FAILED 143:0 1" ;;
    flaky.wav | crashy.wav) echo "COMPLETED 0:0 2" ;;
    *) echo "COMPLETED 0:0 1" ;;
  esac
}
check_tasks() {
  local run=$1 job=$2 i name w tried
  for i in $(seq 0 $((count - 1))); do
    name=$(basename "$(sed -n "$((i + 1))p" "$tmp/list.txt")")
    w=$(want "$name")
    [ "$(state "$job" "$i")" = "${w% *}" ] || fail "$run run, task $i ($name): $(state "$job" "$i"), not ${w% *}"
    tried=$(tries "$tmp/tries-$run" "$name")
    if [ "$run" = first ] || [ "${w#* * }" -ne 2 ]; then
      [ "$tried" -eq "${w##* }" ] || fail "$run run: $name was tried $tried times, not ${w##* }"
    fi
  done
}
check_tasks first "$job"
log=$tmp/logs/first/$damaged.log
grep -q "damaged.mp4 failed with exit status 1 (try 1 of 3), trying again" "$log" &&
  grep -q "damaged.mp4 failed with exit status 1 (try 2 of 3), trying again" "$log" &&
  grep -q "damaged.mp4 failed with exit status 1 (try 3 of 3)$" "$log" ||
  fail "the damaged file's task did not try three times: $(cat "$log")"
grep -q "flaky.wav failed with exit status 1 (try 1 of 3), trying again" "$tmp/logs/first/$flaky.log" ||
  fail "flaky.wav's task did not try again: $(cat "$tmp/logs/first/$flaky.log")"
grep -q "crashy.wav failed with exit status 139 (try 1 of 3), trying again" "$tmp/logs/first/$(index_of crashy.wav).log" ||
  fail "crashy.wav's task did not try again: $(cat "$tmp/logs/first/$(index_of crashy.wav).log")"
check_outputs "$tmp/out"
stamps "$tmp/out" >"$tmp/stamps-first"

# --- The resumed run: the same array once more, one task past the end of the list --------------
sleep 1  # a file written again would show a newer time stamp
list_step
cmp -s "$tmp/list.txt" "$tmp/list-first.txt" || fail "the list step made another list the second time: $(cat "$tmp/list.txt")"
! grep -qxF "$tmp/list.txt" "$tmp/list.txt" || fail "the list names itself"
run_array resumed "$count"
job=$last_job
check_tasks resumed "$job"
[ "$(state "$job" "$count")" = "COMPLETED 0:0" ] || fail "resumed run, the task past the end: $(state "$job" "$count")"
for i in $(seq 0 $((count - 1))); do
  case $(basename "$(sed -n "$((i + 1))p" "$tmp/list.txt")") in damaged.mp4 | badargs.wav | stopped.wav) continue ;; esac
  grep -q ': exists, skipped$' "$tmp/logs/resumed/$i.log" ||
    fail "resumed run, task $i did not skip its file: $(cat "$tmp/logs/resumed/$i.log")"
done
grep -qx "remux task $count: $tmp/list.txt has no line $((count + 1)), nothing to do" "$tmp/logs/resumed/$count.log" ||
  fail "the task past the end said: $(cat "$tmp/logs/resumed/$count.log")"
stamps "$tmp/out" | cmp -s - "$tmp/stamps-first" || fail "the resumed run changed outputs the first run had made"
check_outputs "$tmp/out"

# --- GNU parallel: the README's command with this machine (:) for the nodes ---------------------
export PARALLEL_HOME=$tmp/parallel-home
parallel_run() {
  local run=$1 status=0 started=$SECONDS name
  find "$tmp/in" -type f | REMUX_TRIES=$tmp/tries-$run REMUX_FLAKY_MARK=$tmp/flaky-parallel LOSSLESS_REMUX=$tmp/flaky-remux \
    REMUX_RETRY_DELAY=1 parallel --sshlogin 4/: --joblog "$tmp/$run.joblog" \
    "$here/remux-one.sh" {} "$tmp/out-parallel" --quiet >/dev/null 2>"$tmp/$run.stderr" || status=$?
  # parallel's exit status is the number of jobs that failed (up to 100; 101 for more).
  [ "$status" -eq 3 ] || fail "$run: parallel's exit status $status, not 3: $(cat "$tmp/$run.stderr")"
  [ "$(awk -F'\t' 'NR > 1 && $7 != 0' "$tmp/$run.joblog" | wc -l)" -eq 3 ] || fail "$run: the job log: $(cat "$tmp/$run.joblog")"
  for name in damaged.mp4:1 badargs.wav:2 stopped.wav:143; do
    awk -F'\t' -v s="${name#*:}" 'NR > 1 && $7 == s' "$tmp/$run.joblog" | grep -q "/${name%:*} " ||
      fail "$run: the job log has no exit status ${name#*:} for ${name%:*}: $(cat "$tmp/$run.joblog")"
    w=$(want "${name%:*}")
    [ "$(tries "$tmp/tries-$run" "${name%:*}")" -eq "${w##* }" ] || fail "$run: ${name%:*} was tried $(tries "$tmp/tries-$run" "${name%:*}") times"
  done
  echo "slurm test: $run: $count files, done in $((SECONDS - started))s"
}
parallel_run parallel
for name in flaky.wav crashy.wav; do
  [ "$(tries "$tmp/tries-parallel" $name)" -eq 2 ] || fail "parallel: $name was tried $(tries "$tmp/tries-parallel" $name) times, not 2"
done
check_outputs "$tmp/out-parallel"
stamps "$tmp/out-parallel" >"$tmp/stamps-parallel"
sleep 1
parallel_run parallel-resumed
for name in "${good[@]}"; do
  [ "$(grep -cF "/$name." "$tmp/tries-parallel-resumed")" -eq 1 ] || fail "parallel-resumed: $name was tried more than once"
done
stamps "$tmp/out-parallel" | cmp -s - "$tmp/stamps-parallel" || fail "the resumed parallel run changed outputs"
check_outputs "$tmp/out-parallel"

echo "slurm test: job arrays and GNU parallel: every output complete, the damaged file failed after 3 tries, the refused and the stopped one after 1, the flaky and the crashing one done on their second, the list step the same twice, resumed runs skipped what was done"
