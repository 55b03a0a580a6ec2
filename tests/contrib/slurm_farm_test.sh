#!/usr/bin/env bash
# The farm recipe (contrib/slurm) on a cluster of two nodes that
# scripts/slurm-cluster.sh brings up: a 240-frame clip exported as an
# 8-task array, to PNG files and to stream segments joined after, is byte
# for byte one local export. Then a damaged frame fails one part: the other
# parts' files stand, the join is cancelled rather than run on what is
# there, and the part run again once the frame is mended completes the
# export, the other parts' files untouched. The same with GNU parallel.
# Prints each node's frames a second and the join's time.
#   scripts/slurm-cluster.sh tests/contrib/slurm_farm_test.sh KVTIFF
#   KVTIFF_FARM_SIZE=WxH   the clip's frame size (default 640x360)
set -euo pipefail
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../checks.sh"
kvtiff=$(readlink -f "$1")
farm=$(dirname "$(readlink -f "$0")")/../../contrib/slurm/kvtiff-farm
export KVTIFF=$kvtiff
size=${KVTIFF_FARM_SIZE:-640x360}
frames=240 parts=8 cpus=2
node_cpus=$(sinfo -h -N -o %c | head -n 1)
work=$KVTIFF_CLUSTER/farm
mkdir -p "$work"
cd "$work"

mkdir clip ref par
ffmpeg -v error -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v $frames -pix_fmt rgb24 \
  -compression_algo lzw -start_number 0 clip/CLIP%03d.TIF
clip=$work/clip/CLIP%03d.TIF
"$kvtiff" export -q -j 4 -o ref/f%04d.png "$clip"
"$kvtiff" export -q -j 4 -o - "$clip" >ref.y4m

# Waits until no job is left, at most two minutes.
settle() {
  for _ in $(seq 1200); do
    [ -z "$(squeue -h -o %i)" ] && return 0
    sleep 0.1
  done
  echo "FAILED: jobs still there after two minutes:"
  squeue
  return 1
}
# The state of each task of job $1 ("0 COMPLETED 1 FAILED ..."), or of the
# job itself.
states() {
  scontrol show job -o "$1" | sed -E 's/.*ArrayTaskId=([0-9]+).*JobState=([A-Z_]+).*/\1 \2/;
    s/^JobId=.*JobState=([A-Z_]+).*/\1/' | sort -n | tr '\n' ' '
}
all_done="0 COMPLETED 1 COMPLETED 2 COMPLETED 3 COMPLETED 4 COMPLETED 5 COMPLETED 6 COMPLETED 7 COMPLETED "
job_of() { sed -n "s/^$1: job \([0-9]*\).*/\1/p" "$2"; }
# Whether folder $1 holds the files of the local export, less those whose
# names match $2, each with the same bytes.
same_files() {
  local want have f
  want=$(ls ref | grep -v -E "${2:-^$}")
  have=$(ls "$1")
  [ "$want" = "$have" ] || return 1
  for f in $have; do cmp -s "$1/$f" "ref/$f" || return 1; done
}
# The files of out/ but part 4's (frames 90-119), each with its inode and
# change time: what a re-run of part 4 must leave as it is.
part4='^f0(09[0-9]|1[01][0-9])\.png'
stamps() { (cd out && stat -c '%n %i %.9Y' -- *) | grep -v -E "$part4"; }

# The whole clip, one way after the other, so that each node's speed is
# that of one export.
submitted=$(date +%s.%N)
"$farm" --cpus $cpus $parts "$clip" "$work/out/f%04d.png" >png.jobs
settle
"$farm" --cpus $cpus $parts "$clip" "$work/stream.y4m" >stream.jobs
settle
finished=$(date +%s.%N)
check "the PNG parts all completed" [ "$(states "$(job_of parts png.jobs)")" = "$all_done" ]
check "the stream parts all completed" [ "$(states "$(job_of parts stream.jobs)")" = "$all_done" ]
check "the join completed" [ "$(states "$(job_of join stream.jobs)")" = "COMPLETED " ]
check "the PNG files are one local export's" diff -r ref out
check "the joined stream is one local export's" cmp ref.y4m stream.y4m
check "the join removed the segments" [ ! -e stream.y4m.parts ]

# Each node's speed while it drew: its frames over the time in which at
# least one of its parts ran (kvtiff-part's lines in the logs), which
# leaves out the scheduler's second between waves of tasks.
per_part=$((frames / parts))
for kind in png stream; do
  job=$(job_of parts $kind.jobs)
  check "$kind: both nodes drew parts" \
    [ "$(cat slurm-"$job"_*.out | sed -n 's/.* done on \(n[12]\) .*/\1/p' | sort -u | tr '\n' ' ')" = "n1 n2 " ]
  # "kvtiff-part: part 4/8 done on n2 in 1.236 s (START to END)", by node and start.
  cat slurm-"$job"_*.out | grep "^kvtiff-part: part .* done on" | tr -d '()' |
    sort -k6,6 -k10,10n | awk -v kind=$kind -v n=$per_part -v cpus=$cpus '
      function close_node() {
        if (node != "") {
          busy += end - start
          printf "speed: %s on %s: %d frames in %.2f s busy, %.1f frames/s (%d-CPU tasks, %d at a time)\n",
            kind, node, frames, busy, frames / busy, cpus, at_once
        }
      }
      {
        if ($6 != node) { close_node(); node = $6; frames = 0; busy = 0; start = $10; end = $12 }
        else if ($10 > end) { busy += end - start; start = $10; end = $12 }
        else if ($12 > end) end = $12
        frames += n
      }
      END { close_node() }' at_once=$((node_cpus / cpus))
done
grep -h "kvtiff-join:" slurm-"$(job_of join stream.jobs)".out | sed 's/^/speed: /'
awk -v a="$submitted" -v b="$finished" \
  'BEGIN {printf "speed: the two exports, one after the other, submitted to done: %.2f s\n", b - a}'
rm -rf out stream.y4m slurm-*.out

# A damaged frame in part 4 (task 3, frames 90-119).
cp clip/CLIP100.TIF whole100.tif
head -c 3000 whole100.tif >clip/CLIP100.TIF
"$farm" --cpus $cpus $parts "$clip" "$work/out/f%04d.png" >png.jobs
"$farm" --cpus $cpus $parts "$clip" "$work/stream.y4m" >stream.jobs
settle
failed="0 COMPLETED 1 COMPLETED 2 COMPLETED 3 FAILED 4 COMPLETED 5 COMPLETED 6 COMPLETED 7 COMPLETED "
check "only part 4 failed (PNG)" [ "$(states "$(job_of parts png.jobs)")" = "$failed" ]
check "only part 4 failed (stream)" [ "$(states "$(job_of parts stream.jobs)")" = "$failed" ]
check "the join was cancelled" [ "$(states "$(job_of join stream.jobs)")" = "CANCELLED " ]
check "no joined stream" test ! -e stream.y4m -a ! -e stream.y4m.partial
check "the failure is in part 4's log" \
  grep -q "CLIP100.TIF: " slurm-"$(job_of parts png.jobs)"_3.out
# The other parts' files, and part 4's before the damaged frame, stand.
check "the files of the other parts and before frame 100 stand" \
  same_files out '^f01[01][0-9]\.png'
check "the other segments stand, part 4's is not there" \
  [ "$(ls stream.y4m.parts | tr '\n' ' ')" = "1.y4m 2.y4m 3.y4m 5.y4m 6.y4m 7.y4m 8.y4m " ]
stamps >before
# Run by hand on what is there, the join refuses and writes nothing.
check "the join by hand refuses a missing segment" bash -c "
  ! bash '$(dirname "$farm")/kvtiff-join.sbatch' $parts stream.y4m 2>join.err &&
  grep -q 'stream.y4m.parts/4.y4m is missing' join.err && test ! -e stream.y4m"

# Mended, part 4 alone again, with the join after it.
cp whole100.tif clip/CLIP100.TIF
"$farm" --cpus $cpus --array 3 $parts "$clip" "$work/out/f%04d.png" >png.jobs
"$farm" --cpus $cpus --array 3 $parts "$clip" "$work/stream.y4m" >stream.jobs
settle
check "part 4 completed (PNG)" [ "$(states "$(job_of parts png.jobs)")" = "3 COMPLETED " ]
check "part 4 completed (stream)" [ "$(states "$(job_of parts stream.jobs)")" = "3 COMPLETED " ]
check "the join completed" [ "$(states "$(job_of join stream.jobs)")" = "COMPLETED " ]
check "the PNG files are one local export's" diff -r ref out
check "the joined stream is one local export's" cmp ref.y4m stream.y4m
check "the re-run left the other parts' files as they were" cmp -s before <(stamps)
rm -rf out stream.y4m slurm-*.out

# GNU parallel, as the README gives it: a failed part, then the failed
# parts again.
head -c 3000 whole100.tif >clip/CLIP100.TIF
status=0
seq $parts | parallel -j 4 --joblog parallel.log \
  "$kvtiff" export -q --part {}/$parts -j 2 -y -o "'$work/par/f%04d.png'" "'$clip'" \
  2>/dev/null || status=$?
check "parallel: one part failed" [ $status = 1 ]
cp whole100.tif clip/CLIP100.TIF
seq $parts | parallel -j 4 --joblog parallel.log --resume-failed \
  "$kvtiff" export -q --part {}/$parts -j 2 -y -o "'$work/par/f%04d.png'" "'$clip'"
check "parallel: the PNG files are one local export's" diff -r ref par

if ((failures)); then
  echo "slurm farm: $failures checks failed; logs:"
  tail -n 3 "$KVTIFF_CLUSTER"/log/*.log
  exit 1
fi
echo "slurm farm: every check passed"
