#!/usr/bin/env bash
# Time from the program's start to its window on screen, two ways in
# alternation: as it is, and with an environment setting given to it (a
# switch of the GL stack, for instance), on a private Xvfb, with busy loops
# on the processors the run is given. Each start is the DJ's usual one: the
# same home and support folder every time (the GL stack's shader cache and
# the settings stay from the start before).
#
#   taskset -c 4,5 bench/desktop/first-window.sh NAME=VALUE [starts] [program]
#       (20 starts each way, build/release/vellmix; BUSY busy loops, 2 by default)
#
# Prints each start's seconds and, for each way, the median, the mean and the
# slowest, and how often the program's threads set their processor affinity
# (counted by strace in one more start each way, left out of the times).
set -euo pipefail
setting=${1:?NAME=VALUE}
starts=${2:-20}
here=$(cd "$(dirname "$0")/../.." && pwd)
program=$(realpath "${3:-$here/build/release/vellmix}")
busy=${BUSY:-2}
work=$(mktemp -d /tmp/vellmix-first-window.XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; wait "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_DATA_HOME=$work/data ASAN_OPTIONS=detect_leaks=0
mkdir -p "$HOME" "$XDG_DATA_HOME"
Xvfb -displayfd 6 -screen 0 1280x800x24 -nolisten tcp 6>"$work/display" 2>/dev/null &
pids+=($!)
for i in $(seq 1 100); do grep -qx '[0-9][0-9]*' "$work/display" 2>/dev/null && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
for ((i = 0; i < busy; i++)); do
  bash -c 'while :; do :; done' &
  pids+=($!)
done

# One start: its seconds to the window; the program is then quit.
start() {  # env-assignment-or-empty [strace-output]
  local began=${EPOCHREALTIME/./} pid found=
  if [ -n "${2:-}" ]; then
    env $1 strace -f -qq -e trace=sched_setaffinity -o "$2" "$program" >/dev/null 2>&1 &
  else
    env $1 "$program" >/dev/null 2>&1 &
  fi
  pid=$!
  while [ -z "$found" ] && kill -0 "$pid" 2>/dev/null; do
    found=$(xdotool search --onlyvisible --name '^Vellmix$' 2>/dev/null | head -1 || true)
    [ -z "$found" ] && sleep 0.02
  done
  local ended=${EPOCHREALTIME/./}
  sleep 1
  # (Under strace the program is strace's child.)
  local program_pid=$pid
  [ -n "${2:-}" ] && program_pid=$(pgrep -P "$pid" | head -1)
  kill -TERM "$program_pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -n "$found" ] && echo $(((ended - began) / 1000)) || echo failed
}
summary() {  # label times...
  local label=$1
  shift
  printf '%s\n' "$@" | grep -v failed | sort -n | awk -v l="$label" '{a[NR]=$1; s+=$1} END {
    if (NR == 0) { print l ": no window"; exit }
    printf "%s: %d starts, median %.2f s, mean %.2f s, slowest %.2f s\n", l, NR, a[int((NR+1)/2)]/1000, s/NR/1000, a[NR]/1000 }'
}

start "" >/dev/null # the first start of the home makes its folders and caches
plain=() switched=()
for ((k = 1; k <= starts; k++)); do
  a=$(start "")
  b=$(start "$setting")
  plain+=("$a")
  switched+=("$b")
  echo "start $k: as it is ${a} ms, with $setting ${b} ms (load $(cut -d' ' -f1 /proc/loadavg))"
done
start "" "$work/plain.strace" >/dev/null
start "$setting" "$work/switched.strace" >/dev/null
echo "first window on $(taskset -cp $$ | sed 's/.*: //') with $busy busy loops, $(getconf _NPROCESSORS_ONLN) processors in all:"
summary "as it is" "${plain[@]}"
summary "with $setting" "${switched[@]}"
for way in plain switched; do
  calls=$(grep -c 'sched_setaffinity(' "$work/$way.strace" || true)
  threads=$(grep 'sched_setaffinity(' "$work/$way.strace" | awk '{print $1}' | sort -u | wc -l || true)
  echo "$way: $calls sched_setaffinity calls from $threads threads"
done
