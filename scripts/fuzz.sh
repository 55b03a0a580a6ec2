#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/targets.list (clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, no test framework) in
# build-fuzz, makes their seeds, and fuzzes each target for the given time,
# in parallel, one process a target.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
# The default is 60 seconds for every target. Every input gets at most one
# second (an input slower than that is a finding) and at most the target's
# max_len bytes from the list. Corpora grow in build-fuzz/corpus/<target>;
# findings (crash-*, leak-*, timeout-*, oom-*) are left in
# build-fuzz/findings/<target>/, and any makes the script fail.
# FUZZ_KEEP_GOING=1 keeps a target fuzzing after a finding (libFuzzer's fork
# mode, one worker).
set -euo pipefail
cd "$(dirname "$0")/.."

# name source function max_len dictionary, one target a line.
all_targets=()
declare -A max_len dictionary
while read -r name _ _ length dict; do
  [[ -z $name || $name == \#* ]] && continue
  all_targets+=("$name")
  max_len[$name]=$length
  dictionary[$name]=$dict
done <fuzz/targets.list

seconds=60
if (($#)) && [[ $1 =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
targets=("$@")
((${#targets[@]})) || targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  if [[ " ${all_targets[*]} " != *" $t "* ]]; then
    echo "fuzz: no target $t (targets: ${all_targets[*]})" >&2
    exit 2
  fi
done

scripts/setup.sh
dir=build-fuzz
cmake -S . -B "$dir" -G Ninja -DKVTIFF_WERROR=ON -DKVTIFF_FUZZ=ON -DKVTIFF_TESTS=OFF \
  -DKVTIFF_BENCH=OFF -DKVTIFF_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$dir" --target fuzz_seeds "${targets[@]}"

# Every input is written to a scratch drive under TMPDIR: in memory when we
# can, and removed afterwards.
scratch_parent=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_parent=/dev/shm
TMPDIR=$(mktemp -d -p "$scratch_parent" kvtiff-fuzz.XXXXXX)
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
keep_going=()
if [ "${FUZZ_KEEP_GOING:-0}" = 1 ]; then
  keep_going=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
fi

run_target() {
  local t=$1
  local corpus=$dir/corpus/$t seeds=$dir/fuzz/seeds/$t findings=$dir/findings/$t
  mkdir -p "$corpus" "$seeds" "$dir/logs"
  rm -rf "$findings"
  mkdir -p "$findings"
  local dict=()
  [ "${dictionary[$t]}" != - ] && dict=(-dict="fuzz/${dictionary[$t]}")
  # Every run of a target, CI's included, takes these.
  local limits=(-timeout=1 -max_len="${max_len[$t]}" -rss_limit_mb=2560 -malloc_limit_mb=2048)
  local start end status=0
  start=$(date +%s)
  "$dir/fuzz/$t" -max_total_time="$seconds" "${limits[@]}" -print_final_stats=1 \
    -artifact_prefix="$findings/" ${dict[@]+"${dict[@]}"} ${keep_going[@]+"${keep_going[@]}"} \
    "$corpus" "$seeds" \
    >"$dir/logs/$t.log" 2>&1 || status=$?
  end=$(date +%s)
  echo "$((end - start)) $status" >"$dir/logs/$t.time"
  if ((${#keep_going[@]})); then
    # Fork mode counts its own features as "cov:"; the edges come from one
    # pass over the corpus in the ordinary mode.
    "$dir/fuzz/$t" -runs=0 "${limits[@]}" "$corpus" \
      >"$dir/logs/$t.coverage.log" 2>&1 || true
  fi
}

jobs=$(nproc)
for t in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  echo "fuzz: $t for ${seconds}s"
  run_target "$t" &
done
wait

failed=0
printf '\n%-26s %8s %14s %8s  %s\n' target seconds executions edges findings
for t in "${targets[@]}"; do
  log=$dir/logs/$t.log
  read -r elapsed status <"$dir/logs/$t.time"
  # The last status line: "#123 ... cov: 456 ..." (in fork mode "#123: cov: 456").
  status_line=$(grep -E '^#[0-9]+:?[[:space:]].*cov: [0-9]+' "$log" | tail -n 1 || true)
  execs=$(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$status_line")
  final_execs=$(sed -nE 's/^stat::number_of_executed_units: ([0-9]+)/\1/p' "$log" | tail -n 1)
  execs=${final_execs:-${execs:-?}}
  edges=$(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<<"$status_line")
  if [ -f "$dir/logs/$t.coverage.log" ] && ((${#keep_going[@]})); then
    edges=$(grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)' "$dir/logs/$t.coverage.log" |
      sed -nE 's/.*cov: ([0-9]+).*/\1/p' | tail -n 1)
  fi
  mapfile -t found < <(find "$dir/findings/$t" -maxdepth 1 -type f \
    \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
  summary=none
  if ((${#found[@]})); then
    summary="${#found[@]}: $(basename -a "${found[@]}" | tr '\n' ' ')"
    failed=1
  elif [ "$status" != 0 ]; then
    summary="exit status $status without a finding file (see $log)"
    failed=1
  fi
  printf '%-26s %8s %14s %8s  %s\n' "$t" "$elapsed" "$execs" "${edges:-?}" "$summary"
done
if [ $failed = 1 ]; then
  echo "fuzz: findings above; logs in $dir/logs/, inputs in $dir/findings/" >&2
  exit 1
fi
