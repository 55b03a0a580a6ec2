#!/usr/bin/env bash
# Joins the stream segments that kvtiff-part wrote for NAME.y4m into
# NAME.y4m: the first whole, each later one after its header line (the
# same in every segment). kvtiff-farm submits it to run once every part
# has succeeded (afterok); it refuses, and writes nothing, when a segment
# is missing or its header differs, and removes the segments once the
# stream is in place.
#   sbatch --dependency=afterok:JOB --kill-on-invalid-dep=yes kvtiff-join.sbatch PARTS NAME.y4m
#SBATCH --job-name=kvtiff-join
set -euo pipefail
if (($# != 2)); then
  echo "usage: sbatch kvtiff-join.sbatch PARTS NAME.y4m" >&2
  exit 2
fi
parts=$1 output=$2
segments=$output.parts
names=()
for ((part = 1; part <= parts; ++part)); do
  names+=("$segments/$(printf '%0*d' ${#parts} "$part").y4m")
done
for name in "${names[@]}"; do
  if [ ! -f "$name" ]; then
    echo "kvtiff-join: $name is missing: run its part again" >&2
    exit 1
  fi
done
header=$(head -n 1 -- "${names[0]}")
for name in "${names[@]:1}"; do
  if [ "$(head -n 1 -- "$name")" != "$header" ]; then
    echo "kvtiff-join: $name: its header differs from ${names[0]}'s" >&2
    exit 1
  fi
done
start=$(date +%s.%N)
joined() {
  cat -- "${names[0]}" || return 1
  for name in "${names[@]:1}"; do tail -n +2 -- "$name" || return 1; done
}
partial=$output.partial
if ! joined >"$partial"; then
  rm -f -- "$partial"
  echo "kvtiff-join: $partial could not be written; nothing joined" >&2
  exit 1
fi
mv -f -- "$partial" "$output"
rm -rf -- "$segments"
end=$(date +%s.%N)
echo "kvtiff-join: $output from $parts segments, $(stat -c %s -- "$output") bytes in" \
  "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}') s"
