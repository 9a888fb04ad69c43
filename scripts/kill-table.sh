#!/bin/bash
# The kill table: the real program (the release build) killed with kill -9 at
# random moments, ROUNDS times per row (100 by default), each round in a home
# of its own on a private Xvfb: cue points and a loop set through the skin,
# songs added to the wait list and to the DJ's own playlist, songs played
# into the day's history list, a library build, and saves of a long
# playlist while it loads. It is the program test test_kill_program with
# more rounds; ctest runs that with two rounds per row against the
# sanitizer build. Prints the seed and one table line per row.
#
#   scripts/kill-table.sh [rounds] [gtest filter]
# Environment: VX_KILL_SEED (repeat a run's moments), VX_KILL_LIBRARY (songs
# of the build row, 4000 here), VX_KILL_LIST_LINES (lines of the playlist,
# 300000 here), VX_KILL_PROGRAM (another program file, e.g. a copy that a
# build beside the run cannot replace; the script runs copies anyway),
# VX_KILL_SHARDS (runs that many copies of the test at once, each with its
# own Xvfb, seed and share of the rounds, their lines prefixed "shard <n>":
# a history round plays its songs for over 40 s, so 100 rounds take 1.5 h
# one after the other; a row's figures are the sums of the shards' last lines),
# VX_KILL_BUSY (starts that many busy loops beside the run, ended with it;
# pin both to the same cores with taskset to share them).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-100}
filter=${2:-'*'}
# (One lock for every build of the shared trees: ninja never runs twice in one.)
if [ ! -d build/release ]; then
  flock /tmp/vx-build.lock cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_SANITIZE=OFF
fi
flock /tmp/vx-build.lock cmake --build build/release -j4 --target vellmix
flock /tmp/vx-build.lock cmake --build build/test -j4 --target test_kill_program
# The run takes an hour or more: it runs copies of the programs (and of the
# test's libraries), so that a build of the trees meanwhile cannot replace
# them under it.
copy=$(mktemp -d "${TMPDIR:-/tmp}/vx-kill-table.XXXXXX")
busy=()
trap 'for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$copy"' EXIT
mkdir "$copy/release" "$copy/test"
cp build/release/vellmix "$copy/release/"
cp -rL build/release/app "$copy/release/"
cp build/test/test_kill_program build/test/*.so "$copy/test/"
export LD_LIBRARY_PATH="$copy/test${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export VX_KILL_ROUNDS=$rounds
export VX_KILL_PROGRAM=${VX_KILL_PROGRAM:-$copy/release/vellmix}
export VX_KILL_LIBRARY=${VX_KILL_LIBRARY:-4000}
export VX_KILL_LIST_LINES=${VX_KILL_LIST_LINES:-300000}
export ASAN_OPTIONS=detect_leaks=0
for ((i = 0; i < ${VX_KILL_BUSY:-0}; i++)); do
  bash -c 'while :; do :; done' &
  busy+=($!)
done
echo "commit $(git rev-parse --short HEAD); ${VX_KILL_BUSY:-0} busy loops beside it; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
start=$(date +%s)
status=0
shards=${VX_KILL_SHARDS:-1}
if [ "$shards" -le 1 ]; then
  "$copy/test/test_kill_program" --gtest_filter="KillProgramTest.$filter" |
    grep --line-buffered -E -A4 '^\||^round|VX_KILL_SEED|Failure|FAILED|OK \]|PASSED' || status=$?
else
  pids=()
  for n in $(seq 1 "$shards"); do
    share=$(( rounds / shards + (n <= rounds % shards ? 1 : 0) ))
    ( VX_KILL_ROUNDS=$share "$copy/test/test_kill_program" --gtest_filter="KillProgramTest.$filter" |
      grep --line-buffered -E -A4 '^\||^round|VX_KILL_SEED|Failure|FAILED|OK \]|PASSED' |
      sed -u "s/^/shard $n: /" ) &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
fi
echo "wall time: $(( $(date +%s) - start )) s; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
