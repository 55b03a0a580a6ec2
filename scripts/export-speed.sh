#!/usr/bin/env bash
# Measures kvtiff export -j: a 48-frame 2000 x 2000 LZW sequence (ffmpeg's
# moving test picture with film grain over it, so the strips are not mostly
# runs), exported to PPM files and to a 4:2:0 stream, with -j 1 and -j N in
# alternation. Prints each run's seconds, the medians with their ranges and
# the speed-ups over -j 1, then the peak resident memory of a worker (the
# largest) at the last -j, read from /proc while the export runs.
#   scripts/export-speed.sh [BUILD_DIR ["JOBS..." [ROUNDS]]]   (JOBS default: nproc)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${2:-$(nproc)}
rounds=${3:-5}
tool=$PWD/$build/kvtiff

scratch=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm
work=$(mktemp -d "$scratch/kvtiff-speed.XXXXXX")
trap 'rm -rf "$work"' EXIT

ffmpeg -v error -f lavfi -i testsrc2=size=2000x2000:rate=25 -vf noise=alls=6:allf=t \
  -frames:v 48 -pix_fmt rgb24 -compression_algo lzw -start_number 0 "$work/CLIP%03d.TIF"
echo "clip: 48 frames, $(du -sm "$work" | cut -f1) MB of LZW TIFF"

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f\n", b - a}'
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

for output in ${KVTIFF_SPEED_OUTPUTS:-files stream}; do
  for j in 1 $jobs; do : >"$work/times.$j"; done
  for round in $(seq "$rounds"); do
    for j in 1 $jobs; do
      rm -rf "$work/out" && mkdir "$work/out"
      if [ $output = files ]; then
        t=$(seconds "$tool" export --sequence -j "$j" -o "$work/out/f%02d.ppm" "$work/CLIP000.TIF")
      else
        t=$(seconds sh -c "'$tool' export --sequence -j $j -o - '$work/CLIP000.TIF' >/dev/null")
      fi
      echo "$output round $round -j $j: ${t}s"
      echo "$t" >>"$work/times.$j"
    done
  done
  one=$(median <"$work/times.1")
  for j in 1 $jobs; do
    m=$(median <"$work/times.$j")
    echo "$output -j $j: median ${m}s ($(sort -n "$work/times.$j" | head -1)..$(sort -n \
      "$work/times.$j" | tail -1)), speed-up $(awk -v a="$one" -v b="$m" 'BEGIN {printf "%.2f", a / b}')"
  done
done

# The largest VmHWM of the command's workers, polled until it ends.
worker_peak() {
  "$@" >/dev/null &
  local pid=$! peak=0 kb child
  while kill -0 "$pid" 2>/dev/null; do
    for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
      kb=$(awk '/^VmHWM/ {print $2}' /proc/"$child"/status 2>/dev/null || true)
      [ -n "$kb" ] && [ "$kb" -gt "$peak" ] && peak=$kb
    done
    sleep 0.005
  done
  wait "$pid"
  awk -v kb="$peak" 'BEGIN {printf "%.1f MiB\n", kb / 1024}'
}

j=${jobs##* }
if [ "$j" -gt 1 ]; then
  for output in ${KVTIFF_SPEED_OUTPUTS:-files stream} png; do
    rm -rf "$work/out" && mkdir "$work/out"
    case $output in
      files) target="$work/out/f%02d.ppm" ;;
      png) target="$work/out/f%02d.png" ;;
      stream) target=- ;;
    esac
    echo "$output -j $j: peak worker memory $(worker_peak "$tool" export --sequence -j "$j" -o \
      "$target" "$work/CLIP000.TIF")"
  done
fi
