#!/usr/bin/env bash
# One part of a kvtiff export, run as a task of a Slurm job array: task K
# (from 0) draws part K+1 of PARTS with as many workers as the task has
# CPUs. kvtiff-farm submits it; by hand:
#   sbatch --array=0-7 --cpus-per-task=4 kvtiff-part.sbatch 8 'shots/CLIP%03d.TIF' 'out/f%06d.png'
#   sbatch --array=3 --cpus-per-task=4 kvtiff-part.sbatch 8 ...     (part 4 again)
# OUTPUT is a pattern of numbered picture files (.png, .ppm), each written
# whole (-y: a re-run replaces what its part wrote before), or a stream
# NAME.y4m, of which the task writes its segment NAME.y4m.parts/K+1.y4m
# (the number as wide as PARTS's) under a temporary name, renamed only when
# the part is done; kvtiff-join joins the segments. Options after OUTPUT go to kvtiff export (--size,
# --fps, ...). The part count is given, not read from the array: a re-run of
# one task is an array of one. $KVTIFF is the kvtiff command (default: the
# one on PATH).
#SBATCH --job-name=kvtiff-part
set -euo pipefail
if (($# < 3)) || [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "usage: sbatch --array=0-(PARTS-1) kvtiff-part.sbatch PARTS CLIP OUTPUT [EXPORT OPTION...]" >&2
  exit 2
fi
parts=$1 clip=$2 output=$3
shift 3
kvtiff=${KVTIFF:-kvtiff}
part=$((SLURM_ARRAY_TASK_ID + 1))
jobs=${SLURM_CPUS_PER_TASK:-1}
export=("$kvtiff" export --part "$part/$parts" -j "$jobs" --progress never "$@")

start=$(date +%s.%N)
status=0
if [[ $output != *.y4m ]]; then
  mkdir -p -- "$(dirname -- "$output")"
  # The frames before one that can't be drawn are written and stand: a
  # re-run of the part replaces them.
  "${export[@]}" --keep-going -y -o "$output" -- "$clip" || status=$?
else
  segments=$output.parts
  mkdir -p -- "$segments"
  segment=$segments/$(printf '%0*d' ${#parts} "$part").y4m
  "${export[@]}" -o - -- "$clip" >"$segment.partial" || status=$?
  if ((status == 0)); then
    mv -f -- "$segment.partial" "$segment"
  else
    rm -f -- "$segment.partial"
  fi
fi
end=$(date +%s.%N)
if ((status != 0)); then
  echo "kvtiff-part: part $part/$parts failed on $(hostname) (status $status)" >&2
  exit "$status"
fi
# The times let a log tell the speed of each node.
echo "kvtiff-part: part $part/$parts done on $(hostname) in" \
  "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}') s ($start to $end)"
