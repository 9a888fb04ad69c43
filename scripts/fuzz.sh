#!/usr/bin/env bash
# One fuzzing round: builds the libFuzzer tree (clang, build/fuzz), runs every
# fuzz target for the given seconds on a copy of its seed corpus, a few at a
# time, and prints a table of target, executions, executions per second, the
# time of the slowest input of the grown corpus (ms; libFuzzer's own figure
# is in whole seconds) and result. The seed corpora in fuzz/corpus are never
# changed; what a round
# finds (crash-*, leak-*, timeout-*, oom-*, slow-unit-* inputs) and each
# target's log stay in the round's folder, named at the end.
#
# usage: scripts/fuzz.sh [seconds] [target-pattern]
#   seconds         fuzzing time per target (default 60)
#   target-pattern  extended regular expression; only matching targets run
# environment:
#   FUZZ_JOBS       targets run at once (default 3; the build uses as many)
#   FUZZ_TIMEOUT    seconds one input may take before it counts as a hang (10);
#                   an input that takes half of it is kept as a slow unit
#   FUZZ_ROUND_DIR  where the round's logs, corpora and findings go
#                   (default build/fuzz/rounds/<date-time>)
#   FUZZ_BUILD_LOCK a lock file the configure and build steps hold (flock),
#                   for a checkout whose build trees others build too
# Exit status: 0 when every target ran without a finding, 1 otherwise.
set -euo pipefail

seconds=${1:-60}
pattern=${2:-.}
jobs=${FUZZ_JOBS:-3}
timeout=${FUZZ_TIMEOUT:-10}
case $seconds in '' | *[!0-9]*) echo "usage: $0 [seconds] [target-pattern]" >&2; exit 2 ;; esac

cd "$(dirname "$0")/.."
root=$PWD
tree=$root/build/fuzz

# ---- build ----
locked=()
[ -n "${FUZZ_BUILD_LOCK:-}" ] && locked=(flock "$FUZZ_BUILD_LOCK")
if [ ! -f "$tree/build.ninja" ]; then
  CC=clang CXX=clang++ "${locked[@]}" cmake -S . -B "$tree" -G Ninja -DVX_FUZZ=ON -DVX_SANITIZE=ON -DVX_BENCH=OFF \
    -DVX_UNITY=ON >/dev/null
fi
# The build files list the targets (cmake regenerates them first when a
# fragment under fuzz/ changed).
"${locked[@]}" ninja -C "$tree" build.ninja >/dev/null
mapfile -t targets < <(ninja -C "$tree" -t targets all | sed -n 's/^\(fuzz_[a-z0-9_]*\): .*/\1/p' |
  grep -v '_replay$' | grep -E -- "$pattern" | sort -u)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz target matches '$pattern'" >&2
  exit 2
fi
echo "building ${#targets[@]} fuzz targets in build/fuzz ..." >&2
"${locked[@]}" ninja -C "$tree" -j"$jobs" "${targets[@]}" >&2

# ---- run ----
round=${FUZZ_ROUND_DIR:-$tree/rounds/$(date +%Y%m%d-%H%M%S)}
mkdir -p "$round"

# Runs one target and leaves "executions seconds result" in $round/<target>.result.
run_target() {
  local target=$1 dir=$round/$1
  mkdir -p "$dir/corpus" "$dir/findings"
  cp -r "$root/fuzz/corpus/$target/." "$dir/corpus/" 2>/dev/null || true
  local start end status=0
  start=$(date +%s.%N)
  # -max_total_time ends the run between inputs; the outer limit only guards
  # against a target that never returns.
  timeout -s KILL $((seconds + 4 * timeout + 60)) \
    "$tree/$target" -max_total_time="$seconds" -timeout="$timeout" -report_slow_units=$(((timeout + 1) / 2)) \
    -print_final_stats=1 -artifact_prefix="$dir/findings/" "$dir/corpus" >"$dir/log.txt" 2>&1 || status=$?
  end=$(date +%s.%N)
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$dir/log.txt" | tail -n 1)
  if [ -z "$runs" ]; then
    # No final statistics (killed by a finding): the last progress line counts.
    runs=$(sed -n 's/^#\([0-9]*\).*/\1/p' "$dir/log.txt" | tail -n 1)
  fi
  # The slowest input: every input of the grown corpus run once more, in
  # batches of 100 (each batch runs its first input once untimed first), and
  # the slowest of them run three more times: the middle time counts (on a
  # busy machine a single run may be delayed).
  local files=() slowest=0 slowestFile="" line
  mapfile -d '' files < <(find "$dir/corpus" -type f -print0)
  for ((i = 0; i < ${#files[@]}; i += 100)); do
    local batch=("${files[@]:i:100}")
    line=$(timeout -s KILL $((100 * timeout + 60)) "$tree/$target" -timeout="$timeout" "${batch[0]}" "${batch[@]}" 2>&1 |
      sed -n 's/^Executed \(.*\) in \([0-9]*\) ms$/\2 \1/p' | tail -n +2 | sort -n | tail -n 1) || true
    if [ -n "$line" ] && [ "${line%% *}" -gt "$slowest" ]; then
      slowest=${line%% *}
      slowestFile=${line#* }
    fi
  done
  if [ -n "$slowestFile" ]; then
    slowest=$(timeout -s KILL $((4 * timeout + 60)) "$tree/$target" -timeout="$timeout" "$slowestFile" "$slowestFile" \
      "$slowestFile" "$slowestFile" 2>&1 | sed -n 's/^Executed .* in \([0-9]*\) ms$/\1/p' | tail -n +2 | sort -n |
      sed -n 2p) || true
  fi
  local result=ok
  local found
  found=$(ls "$dir/findings" 2>/dev/null | sed 's/-[0-9a-f]*$//' | sort -u | paste -sd, -)
  if [ -n "$found" ]; then
    result=$found
  elif [ "$status" -ne 0 ]; then
    result="exit-$status"
  fi
  echo "${runs:-0} $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }') ${slowest:-0} $result" >"$round/$target.result"
}

running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  echo "fuzzing $target for ${seconds}s ..." >&2
  run_target "$target" &
  running=$((running + 1))
done
wait || true

# ---- table ----
findings=0
printf '%-24s %12s %10s %12s  %s\n' target executions execs/s slowest-ms result
for target in "${targets[@]}"; do
  read -r runs elapsed slowest result <"$round/$target.result"
  rate=$(awk -v n="$runs" -v t="$elapsed" 'BEGIN { printf "%d", (t > 0 ? n / t : 0) }')
  printf '%-24s %12s %10s %12s  %s\n' "$target" "$runs" "$rate" "$slowest" "$result"
  [ "$result" = ok ] || findings=$((findings + 1))
done
echo
echo "round folder: $round (logs, grown corpora, findings)"
if [ "$findings" -gt 0 ]; then
  echo "$findings target(s) with findings" >&2
  exit 1
fi
