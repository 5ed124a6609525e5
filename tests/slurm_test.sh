#!/usr/bin/env bash
# The cluster recipe of vantor-path(1), run as written against a Slurm of this test's own:
# munged, slurmctld and slurmd started in the foreground, as children of this script, with a
# slurm.conf and a munge key of its own in a scratch folder. Its frames must be those of
# vantor-path render, its video must hold them all, and nothing may be left behind: every
# daemon stopped, every job's process gone, the scratch folder removed.
#
# With one node (the default) the cluster is on 127.0.0.1 with free ports, and a task
# stopped mid-run shows that check names its frames and that the command check prints,
# submitted again, completes the folder. With --nodes 3 each slurmd, and slurmctld, runs in
# a network namespace of its own on a bridge the test makes (addresses only inside the
# namespaces), and the array must spread across the three nodes.
#
# Needs root (slurmd runs the jobs as their users); skipped, with status 77 and the reason,
# where the daemons or the namespaces cannot be made.
# Usage: slurm_test.sh BUILD_DIR SOURCE_DIR [--nodes 3]
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
nodes=1
[ "${3:-}" != --nodes ] || nodes=$4
name=slurm_test
[ "$nodes" -eq 1 ] || name=slurm_nodes_test

# Bounds, in seconds, for a loaded 2-core machine, times the scale of the run's bounds
# (scripts/sanitize makes it larger), within ctest's bound of this test.
scale=${VANTOR_TEST_TIME_SCALE:-1}
kStartBound=$((60 * scale))  # a daemon up, the nodes idle
kJobsBound=$((150 * scale))  # the jobs of one submission ended

work=
pids=()      # the daemons, in the order started
netns=()     # the network namespaces made
bridge=
log() { echo "$name: $*" >&2; }
skip() {
  log "skipped, $*"
  exit 77
}
# The last lines of every daemon's log and job output, then the failure.
fail() {
  if [ -n "$work" ]; then
    for f in "$work"/*.log "$work"/here/slurm-*.out; do
      [ -f "$f" ] || continue
      echo "--- $f" >&2
      tail -n 15 "$f" >&2
    done
  fi
  log "$*"
  exit 1
}

if [ "$(id -u)" -ne 0 ]; then
  skip "slurmd needs root here"
fi
for tool in /usr/sbin/munged /usr/sbin/slurmctld /usr/sbin/slurmd sbatch squeue scontrol scancel \
  sinfo ffprobe; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup installs slurm-wlm and munge)"
done

work=$(mktemp -d /tmp/vantor-slurm.XXXXXX)
chmod 755 "$work"
export SLURM_CONF="$work/slurm.conf"

# The words that run a command in the network namespace of daemon i (0: the controller,
# which every Slurm command talks to); none with one node. nsenter execs the command, so a
# daemon started through it keeps its pid.
enter() {
  entering=()
  [ "$nodes" -eq 1 ] || entering=(nsenter --net="/run/netns/${netns[$1]}")
}
in_ctl() {
  enter 0
  "${entering[@]}" "$@"
}

# The processes whose environment names this test's slurm.conf: the daemons and every
# process of every job, which inherit it.
ours() {
  local pid
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$pid" -ne $$ ] || continue
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "SLURM_CONF=$SLURM_CONF" &&
      echo "$pid"
  done
  return 0
}

# Stops every job, then the daemons, newest first, then anything of theirs still running,
# then the namespaces and the bridge, then removes the scratch folder. Runs on every exit.
stop_all() {
  local pid i
  set +e
  if [ ${#pids[@]} -gt 0 ]; then
    in_ctl scancel --quiet --full $(in_ctl squeue -h -o %A 2>/dev/null) 2>/dev/null
  fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null
    for _ in $(seq 100); do
      kill -0 "${pids[i]}" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "${pids[i]}" 2>/dev/null
    wait "${pids[i]}" 2>/dev/null
  done
  pids=()
  for pid in $(ours); do kill -KILL "$pid" 2>/dev/null; done
  for ns in "${netns[@]}"; do ip netns delete "$ns" 2>/dev/null; done
  netns=()
  [ -z "$bridge" ] || ip link delete "$bridge" 2>/dev/null
  bridge=
  [ -z "$work" ] || rm -rf "$work"
  work=
  set -e
}
trap stop_all EXIT

# The recipe: the first code block of the manual page's section on clusters, which the
# README shows too.
recipe=$(awk '/^# CLUSTERS/ { section = 1; next }
              /^# / { section = 0 }
              section && /^```/ { if (inside) exit; inside = 1; next }
              inside { gsub(/\\\\/, "\\"); print }' "$source/man/vantor-path.1.scd")
[ -n "$recipe" ] || fail "no recipe in the CLUSTERS section of man/vantor-path.1.scd"
while IFS= read -r line; do
  grep -qF -- "$line" "$source/README.md" || fail "README.md does not show: $line"
done <<<"$recipe"
# The shared folder in the scratch folder, the sample mesh, and a shorter path, so that a
# 2-core machine running a sanitized build gets through it in time.
mesh="$source/samples/knot.ply"
shared="$work/shared"
recipe=${recipe//-n 480/-n 48}
recipe=${recipe//\/shared\/city.ply/$mesh}
recipe=${recipe//\/shared/$shared}
case $recipe in *" /shared"* | *city.ply*) fail "recipe not adapted: $recipe" ;; esac

# --- the cluster: addresses, a munge key, slurm.conf --------------------------------------

# Node i's name and address; the controller's address.
node_name() { echo "vnode$1"; }
if [ "$nodes" -eq 1 ]; then
  ctl_addr=127.0.0.1
  node_addr() { echo 127.0.0.1; }
  cpus=8  # two tasks of the recipe's 4 cores at a time
else
  # A /24 of 10.x.y.0 not routed from here, a bridge and one namespace a daemon, each
  # joined to the bridge by a veth pair whose address lies inside its namespace alone.
  tag=$$
  for _ in $(seq 20); do
    net="10.$((RANDOM % 200 + 20)).$((RANDOM % 250))"
    ip route get "$net.1" 2>/dev/null | grep -q ' via \| dev lo' || break
  done
  ctl_addr="$net.1"
  node_addr() { echo "$net.$((10 + $1))"; }
  cpus=4  # one task of the recipe's 4 cores at a time, so the array spreads
  bridge="vtb$tag"
  ip link add "$bridge" type bridge 2>/dev/null || skip "cannot make a bridge here"
  ip link set "$bridge" up
  for i in $(seq 0 "$nodes"); do
    ns="vantor-$tag-$i"
    ip netns add "$ns" 2>/dev/null || skip "cannot make network namespaces here"
    netns+=("$ns")
    ip link add "vth${tag}n$i" type veth peer name eth0 netns "$ns" ||
      skip "cannot make veth pairs here"
    ip link set "vth${tag}n$i" master "$bridge" up
    addr=$ctl_addr
    [ "$i" -eq 0 ] || addr=$(node_addr "$i")
    ip -n "$ns" addr add "$addr/24" dev eth0
    ip -n "$ns" link set eth0 up
    ip -n "$ns" link set lo up
  done
fi

mkdir -p "$work/state" "$shared" "$work/here"
for i in $(seq "$nodes"); do mkdir -p "$work/spool/$(node_name "$i")"; done
head -c 1024 /dev/urandom >"$work/munge.key"
chmod 600 "$work/munge.key"

# A port free on this machine (and so in every namespace, which start with none in use).
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 40000))
    ss -Htln "sport = :$port" | grep -q . || { echo "$port"; return; }
  done
  fail "no free port found"
}

write_conf() {
  cat >"$SLURM_CONF" <<EOF
ClusterName=vantortest
SlurmctldHost=$(hostname -s)($ctl_addr)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$work/munge.socket
CredType=cred/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
SlurmdParameters=config_overrides
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool/%n
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/spool/%n/slurmd.pid
ReturnToService=2
KillWait=10
MinJobAge=600
NodeName=DEFAULT CPUs=$cpus State=UNKNOWN
EOF
  for i in $(seq "$nodes"); do
    echo "NodeName=$(node_name "$i") NodeHostname=$(node_name "$i") NodeAddr=$(node_addr "$i")" \
      >>"$SLURM_CONF"
  done
  echo "PartitionName=vantor Nodes=ALL Default=YES MaxTime=INFINITE State=UP" >>"$SLURM_CONF"
}

# start LOG COMMAND...: a daemon in the foreground, its output in LOG.
start() {
  local log=$1
  shift
  "$@" >"$work/$log" 2>&1 &
  pids+=($!)
}

# Waits until `test` succeeds, or fails with `what` after `bound` seconds; ends early when
# the daemon last started has exited.
wait_for() {
  local what=$1 bound=$2
  shift 2
  local end=$((SECONDS + bound))
  until "$@"; do
    kill -0 "${pids[-1]}" 2>/dev/null || return 1
    [ "$SECONDS" -lt "$end" ] || fail "$what: not within ${bound}s"
    sleep 0.2
  done
}

munge_up() { [ -S "$work/munge.socket" ]; }
ctl_up() { in_ctl scontrol ping 2>/dev/null | grep -q 'is UP'; }
nodes_idle() {
  [ "$(in_ctl sinfo -h -N -o '%t' 2>/dev/null | grep -cx idle)" -eq "$nodes" ]
}

start munged.log /usr/sbin/munged --foreground --force --key-file="$work/munge.key" \
  --socket="$work/munge.socket" --pid-file="$work/munged.pid" --seed-file="$work/munged.seed"
wait_for "munged" "$kStartBound" munge_up || skip "munged cannot start here: $(tail -n 1 "$work/munged.log")"

# slurmctld, retried on other ports if one was taken meanwhile.
for attempt in 1 2 3; do
  write_conf
  enter 0
  start slurmctld.log "${entering[@]}" /usr/sbin/slurmctld -D -i -f "$SLURM_CONF"
  wait_for "slurmctld" "$kStartBound" ctl_up && break
  wait "${pids[-1]}" 2>/dev/null || true
  unset 'pids[-1]'
  grep -q 'Address already in use' "$work/slurmctld.log" ||
    skip "slurmctld cannot start here: $(tail -n 1 "$work/slurmctld.log")"
done
ctl_up || fail "slurmctld found no free port"
for i in $(seq "$nodes"); do
  enter "$i"
  start "slurmd-$i.log" "${entering[@]}" /usr/sbin/slurmd -D -N "$(node_name "$i")" -f "$SLURM_CONF"
done
if ! wait_for "the nodes" "$kStartBound" nodes_idle; then
  skip "slurmd cannot start here: $(grep -h 'error\|fatal' "$work"/slurmd-*.log | tail -n 1)"
fi
log "a cluster of $nodes node(s) is up"

# Waits for every job to end.
jobs_done() { [ -z "$(in_ctl squeue -h -o %A 2>/dev/null)" ]; }
wait_jobs() {
  local end=$((SECONDS + kJobsBound))
  until jobs_done; do
    [ "$SECONDS" -lt "$end" ] || {
      in_ctl squeue >&2
      fail "jobs still there after ${kJobsBound}s"
    }
    sleep 0.5
  done
}
# The state of job (or array task) $1, as the controller keeps it after it ended.
job_state() { in_ctl scontrol -o show job "$1" | grep -o 'JobState=[A-Z_]*' | sort -u | cut -d= -f2; }

# --- the recipe, as written ---------------------------------------------------------------

# The tasks run the built programs, with no display (the viewers play offscreen); --export=ALL
# carries this environment, a sanitized build's options among it, to them.
export PATH="$build:$PATH"
unset DISPLAY
cd "$work/here"
echo "$recipe" >recipe.sh
in_ctl bash -euo pipefail recipe.sh >"$work/recipe.log" 2>&1 || fail "the recipe failed: $(cat "$work/recipe.log")"
wait_jobs
array=$(in_ctl scontrol -o show job | grep -o 'ArrayJobId=[0-9]*' | sort -u | head -n 1 | cut -d= -f2)
[ -n "$array" ] || fail "the recipe submitted no array"
states=$(job_state "$array")
[ "$states" = COMPLETED ] || fail "the array's tasks ended $states"
[ -s "$shared/city.mp4" ] || fail "the video job made no video: $(cat slurm-*.out)"

# The frames are those of one render here, byte for byte, and the video holds every one.
vantor-path render "$mesh" "$shared/path.bin" -o "$work/rendered" -j 2
diff -r "$shared/frames" "$work/rendered" >/dev/null || fail "the array's frames differ from render's"
count=$(ls "$shared/frames" | wc -l)
[ "$count" -eq 48 ] || fail "$count frames for 48 cameras"
frames=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
  -of csv=p=0 "$shared/city.mp4")
[ "$frames" -eq 48 ] || fail "the video holds $frames frames, not 48"
ls "$shared" | grep -q '\.render-' && fail "a scratch folder is left: $(ls "$shared")"

if [ "$nodes" -gt 1 ]; then
  # The array spread across every node.
  hosts=$(in_ctl scontrol -o show job "$array" | grep -o 'BatchHost=[^ ]*' | sort -u | wc -l)
  [ "$hosts" -eq "$nodes" ] || fail "the array ran on $hosts of the $nodes nodes"
  log "the recipe rendered $count frames on $nodes nodes, the same as render's"
else
  # --- a task stopped mid-run, then its frames rendered again -----------------------------

  # Two tasks of 200 frames, one viewer each. Task 1's vantor-path is stopped (SIGSTOP) as
  # soon as it is seen, and its viewer with it, so the cancel finds it mid-run however the
  # machine is loaded; Slurm's SIGCONT and SIGTERM then end them. Should a task this fast
  # end before it is seen, the array is submitted again.
  vantor-path orbit "$mesh" -o "$shared/long.bin" -n 400
  # Stops task 1's vantor-path and its children, once it runs; `stopped` gets their pids.
  stop_task() {
    local pid environment
    for pid in $(pgrep -x vantor-path); do
      environment=$({ tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null)
      grep -qxF "SLURM_CONF=$SLURM_CONF" <<<"$environment" &&
        grep -qx "SLURM_ARRAY_JOB_ID=$job" <<<"$environment" &&
        grep -qx "SLURM_ARRAY_TASK_ID=1" <<<"$environment" || continue
      kill -STOP "$pid" 2>/dev/null || return 1
      stopped="$pid $(pgrep -P "$pid" | tr '\n' ' ')"
      kill -STOP $stopped 2>/dev/null
      return 0
    done
    return 1
  }
  stopped=
  for attempt in 1 2 3 4 5; do
    job=$(in_ctl sbatch --parsable --array=0-1 --export=ALL \
      --wrap="vantor-path render $mesh $shared/long.bin -o $shared/again --part slurm -j 1")
    end=$((SECONDS + kJobsBound))
    until stop_task || jobs_done; do
      [ "$SECONDS" -lt "$end" ] || fail "task 1 did not start within ${kJobsBound}s"
    done
    [ -z "$stopped" ] || break
    log "the tasks ended before one could be stopped; again"
    rm -rf "$shared/again"
  done
  [ -n "$stopped" ] || fail "the tasks ended before one could be stopped mid-run, 5 times"
  [ "$(in_ctl squeue -h -j "${job}_1" -o %T)" = RUNNING ] || fail "task 1 is not running"
  in_ctl scancel "${job}_1"
  wait_jobs
  [ "$(job_state "${job}_1")" = CANCELLED ] || fail "task 1 ended $(job_state "${job}_1"), not cancelled"
  [ "$(job_state "${job}_0")" = COMPLETED ] || fail "task 0 ended $(job_state "${job}_0")"
  ls "$shared" | grep -q '\.render-' && fail "the cancelled task left its scratch folder"

  # check names exactly task 1's frames, with the command that renders them.
  set +e
  report=$(vantor-path check "$shared/again" --path "$shared/long.bin" --mesh "$mesh" 2>"$work/check.err")
  status=$?
  set -e
  [ "$status" -eq 1 ] || fail "check of the folder short of a task exited $status"
  expected="frames 200 to 399 are missing: vantor-path render $mesh $shared/long.bin -o $shared/again --frames 200-399"
  [ "$report" = "$expected" ] || fail "check said: $report"
  # That command, submitted as it is, completes the folder.
  in_ctl sbatch --quiet --export=ALL --wrap="${report#*: }"
  wait_jobs
  vantor-path check "$shared/again" --path "$shared/long.bin" >/dev/null ||
    fail "the rerun did not complete the folder"
  vantor-path render "$mesh" "$shared/long.bin" -o "$work/long" -j 2
  diff -r "$shared/again" "$work/long" >/dev/null || fail "the rerun's frames differ from render's"
  log "the recipe rendered $count frames on Slurm, the same as render's; a cancelled task's frames, rendered again, complete its folder"
fi

# Everything stopped, and nothing of it left.
scratch=$work
stop_all
[ -z "$(ours)" ] || fail "processes left: $(ours)"
[ ! -e "$scratch" ] || fail "$scratch is left"
