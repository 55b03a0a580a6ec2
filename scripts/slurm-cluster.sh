#!/usr/bin/env bash
# A Slurm cluster on this machine, for as long as a command runs: a
# controller and two node daemons, n1 and n2, each node in a network and
# host-name namespace of its own, the two joined by a veth link and
# reaching nothing else; munge, configuration, key, state and logs under a
# temporary folder. COMMAND runs on n1 (its network, where the controller
# listens) with SLURM_CONF set, and KVTIFF_CLUSTER the folder; then every
# process this started is ended by its id, the namespaces go with their
# last process, and the folder is removed.
#   scripts/slurm-cluster.sh COMMAND [ARG...]
#   KVTIFF_CLUSTER_CPUS=N   CPUs each node offers (default 4)
# Exit status: COMMAND's; 77, with a line saying why, where this machine
# can't make network namespaces; 1 when the cluster doesn't come up.
set -euo pipefail

if (($# == 0)); then
  echo "usage: scripts/slurm-cluster.sh COMMAND [ARG...]" >&2
  exit 2
fi
for program in slurmctld slurmd munged sbatch sinfo unshare nsenter ip; do
  if ! command -v "$program" >/dev/null; then
    echo "slurm-cluster: $program is missing (scripts/setup.sh installs it)" >&2
    exit 1
  fi
done
if ! unshare --net --uts true 2>/dev/null; then
  echo "slurm-cluster: skipped: this machine can't make network namespaces here" \
    "(root, or CAP_SYS_ADMIN, is needed)"
  exit 77
fi

cpus=${KVTIFF_CLUSTER_CPUS:-4}
work=$(mktemp -d "${TMPDIR:-/tmp}/kvtiff-slurm.XXXXXX")
# munged wants its socket's folder reachable by everyone, its key's by no
# one else.
chmod 755 "$work"
mkdir -m 755 "$work/run" "$work/state" "$work/spool" "$work/log"
mkdir -m 700 "$work/munge"
holders=()  # a sleeping process holding each namespace open
daemons=()
command=    # COMMAND, while it runs

# The processes in the namespace that process $1 is in: every one of them
# was started here, by this or by a daemon started here.
inside() {
  local ns pid
  ns=$(readlink "/proc/$1/ns/net") || return 0
  for pid in /proc/[0-9]*; do
    pid=${pid#/proc/}
    [ "$pid" != "$1" ] && [ "$(readlink "/proc/$pid/ns/net" 2>/dev/null)" = "$ns" ] && echo "$pid"
  done
  return 0
}

stop() {
  local status=$? pid left holder
  trap - EXIT INT TERM
  # Everything is tried, whatever fails.
  set +e
  if [ -n "$command" ]; then
    kill -TERM "$command" 2>/dev/null
    wait "$command" 2>/dev/null
  fi
  # The daemons take a moment or two each to stop: all at once.
  ((${#daemons[@]})) && kill -TERM "${daemons[@]}" 2>/dev/null
  for pid in "${daemons[@]}"; do
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  # Whatever a job left running in a namespace, then the holders.
  for holder in "${holders[@]}"; do
    left=$(inside "$holder")
    [ -n "$left" ] && kill -KILL $left 2>/dev/null
    kill -KILL "$holder" 2>/dev/null
    wait "$holder" 2>/dev/null || true
  done
  rm -rf "$work"
  exit "$status"
}
trap stop EXIT
trap 'exit 130' INT TERM

for _ in n1 n2; do
  unshare --net --uts sleep infinity &
  holders+=($!)
done
n1=${holders[0]} n2=${holders[1]}
# Runs a command in a node's namespaces: nsenter replaces itself with the
# command, so that a daemon started this way in the background has $! for
# its id.
at_n1=(nsenter --net="/proc/$n1/ns/net" --uts="/proc/$n1/ns/uts")
at_n2=(nsenter --net="/proc/$n2/ns/net" --uts="/proc/$n2/ns/uts")
for _ in $(seq 50); do
  [ "$(readlink /proc/$n1/ns/net)" != "$(readlink /proc/$$/ns/net)" ] &&
    [ "$(readlink /proc/$n2/ns/net)" != "$(readlink /proc/$$/ns/net)" ] && break
  sleep 0.02
done
# A documentation range, on a link between the two namespaces only.
addr1=192.0.2.1 addr2=192.0.2.2
if ! "${at_n1[@]}" ip link add kvn1 type veth peer name kvn2 netns "/proc/$n2/ns/net" 2>"$work/log/ip"; then
  echo "slurm-cluster: skipped: this machine can't link network namespaces: $(cat "$work/log/ip")"
  exit 77
fi
"${at_n1[@]}" sh -ec "hostname n1; ip link set lo up; ip addr add $addr1/24 dev kvn1; ip link set kvn1 up"
"${at_n2[@]}" sh -ec "hostname n2; ip link set lo up; ip addr add $addr2/24 dev kvn2; ip link set kvn2 up"

head -c 1024 /dev/urandom >"$work/munge/munge.key"
chmod 600 "$work/munge/munge.key"
socket=$work/run/munge.socket
"${at_n1[@]}" munged --foreground --socket="$socket" --key-file="$work/munge/munge.key" \
  --pid-file="$work/run/munged.pid" --seed-file="$work/munge/seed" \
  --log-file="$work/log/munged.log" >"$work/log/munged.out" 2>&1 &
daemons+=($!)

export SLURM_CONF=$work/slurm.conf
cat >"$SLURM_CONF" <<EOF
ClusterName=kvtiff
SlurmctldHost=n1($addr1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool/%n
SlurmctldPidFile=$work/run/slurmctld.pid
SlurmdPidFile=$work/run/slurmd-%n.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd-%n.log
# No cgroups, no accounting: exit codes from the job completion log.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$work/log/jobcomp.log
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
# The nodes offer the CPUs declared here, whatever the machine has.
SlurmdParameters=config_overrides
ReturnToService=2
KillWait=1
# Pending tasks and dependent jobs are looked at every second.
SchedulerParameters=batch_sched_delay=0,sched_interval=1
NodeName=n1 NodeAddr=$addr1 CPUs=$cpus State=UNKNOWN
NodeName=n2 NodeAddr=$addr2 CPUs=$cpus State=UNKNOWN
PartitionName=farm Nodes=n1,n2 Default=YES MaxTime=INFINITE State=UP
EOF
for _ in $(seq 50); do
  [ -S "$socket" ] && break
  sleep 0.05
done
"${at_n1[@]}" slurmctld -D -f "$SLURM_CONF" >"$work/log/slurmctld.out" 2>&1 &
daemons+=($!)
"${at_n1[@]}" slurmd -D -f "$SLURM_CONF" >"$work/log/slurmd-n1.out" 2>&1 &
daemons+=($!)
"${at_n2[@]}" slurmd -D -f "$SLURM_CONF" >"$work/log/slurmd-n2.out" 2>&1 &
daemons+=($!)

up=0
for _ in $(seq 200); do
  if [ "$("${at_n1[@]}" sinfo -h -N -o '%N %t' 2>/dev/null | sort | tr '\n' ' ')" = "n1 idle n2 idle " ]; then
    up=1
    break
  fi
  sleep 0.1
done
if ((up == 0)); then
  echo "slurm-cluster: the cluster did not come up in 20 s:" >&2
  "${at_n1[@]}" sinfo -N >&2 || true
  tail -n 5 "$work"/log/* >&2 || true
  exit 1
fi

# In the background, so that a signal to this script is taken at once.
"${at_n1[@]}" env KVTIFF_CLUSTER="$work" "$@" &
command=$!
status=0
wait "$command" || status=$?
command=
exit "$status"
