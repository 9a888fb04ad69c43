#!/bin/bash
# The kill table: the real program (the release build) killed with kill -9 at
# random moments, ROUNDS times per row (100 by default), each round in a home
# of its own on a private Xvfb: cue points and a loop set through the skin,
# songs added to the wait list, a library build, and saves of a long
# playlist while it loads. It is the program test test_kill_program with
# more rounds; ctest runs that with two rounds per row against the
# sanitizer build. Prints the seed and one table line per row.
#
#   scripts/kill-table.sh [rounds] [gtest filter]
# Environment: VX_KILL_SEED (repeat a run's moments), VX_KILL_LIBRARY (songs
# of the build row, 4000 here), VX_KILL_LIST_LINES (lines of the playlist,
# 300000 here), VX_KILL_PROGRAM (another program file, e.g. a copy that a
# build beside the run cannot replace).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-100}
filter=${2:-'*'}
if [ ! -d build/release ]; then
  flock /tmp/vx-build.lock cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_SANITIZE=OFF
fi
flock /tmp/vx-build.lock cmake --build build/release --target vellmix
flock /tmp/vx-build.lock cmake --build build/test --target test_kill_program
export VX_KILL_ROUNDS=$rounds
export VX_KILL_PROGRAM=${VX_KILL_PROGRAM:-$PWD/build/release/vellmix}
export VX_KILL_LIBRARY=${VX_KILL_LIBRARY:-4000}
export VX_KILL_LIST_LINES=${VX_KILL_LIST_LINES:-300000}
export ASAN_OPTIONS=detect_leaks=0
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
start=$(date +%s)
status=0
build/test/test_kill_program --gtest_filter="KillProgramTest.$filter" |
  grep --line-buffered -E -A4 '^\||VX_KILL_SEED|Failure|FAILED|OK \]|PASSED' || status=$?
echo "wall time: $(( $(date +%s) - start )) s; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
