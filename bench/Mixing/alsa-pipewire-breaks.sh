#!/usr/bin/env bash
# Breaks a listener hears through ALSA's "pipewire" device, against PipeWire's
# own player: the real program (the default skin on a private Xvfb) plays a
# 440 Hz song on ALSA's "pipewire" device (output 1 alone, its buffer size
# the device's own), and in the minutes between, `pw-cat` plays the same
# tone asking the server for the same cycle (PWCAT_LATENCY, 1024 frames at
# 48 kHz by default: the period the program's stream asks for). Both go to
# one null sink of a private PipeWire (its own runtime folder and session
# bus, WirePlumber); what the sink takes in is recorded from its monitor by
# two `pw-record`s at once, and bench/Mixing/tone_breaks.py counts the
# breaks that both recordings have: a recorder late for a cycle of the
# server loses that cycle from its own file alone (a jump of a whole cycle,
# no silence; two recorders of one minute lost 4 and 3 such cycles, none
# the same, while each of the 14 breaks of the sink's own sound was in
# both), which no listener of the sink hears. The table shows those apart
# ("one recorder alone"). The players take turns, a minute each
# (ours first in odd rounds, pw-cat first in even ones), so that both see
# the machine as busy as it is; each minute prints the load beside it.
#
#   bench/Mixing/alsa-pipewire-breaks.sh [rounds] [seconds] [program]
#   (3 rounds of 60 s each, build/release/vellmix, else build/test/vellmix;
#   BUFFER=N sets the program's buffer size in its options, 0 by default:
#   the device's own)
#
# Each recording starts SETTLE seconds (20 by default) after the tone is
# first heard: in its first seconds the program's deck clicks now and then
# while its song is still being read in (breaks without a gap, 7-22 s after
# PLAY in one run at a load of 12), which is the deck's and not the device's.
# PipeWire runs its whole graph at the shortest cycle its streams ask for,
# up to its largest (2048 frames): at its defaults (100 ms) pw-cat and the
# recorders ran the graph at 2048 frames (42.7 ms) in pw-cat's minutes,
# where the program's stream runs it at 1024 in its own, and on a busy
# machine a recorder misses more of the shorter cycles. PWCAT_LATENCY=100ms
# compares with pw-cat at its defaults.
#
# Ends with the breaks a minute of each player over all its minutes and
# exits 1 when ours are more than pw-cat's. KEEP=1 keeps the folder.
set -euo pipefail
rounds=${1:-3}
seconds=${2:-60}
settle=${SETTLE:-20}
pwcat_latency=${PWCAT_LATENCY:-1024}
here=$(cd "$(dirname "$0")/../.." && pwd)
program=${3:-$here/build/release/vellmix}
[ -x "$program" ] || program=$here/build/test/vellmix
for tool in pipewire wireplumber pw-cli pw-cat pw-record dbus-daemon Xvfb xdotool sox python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done
work=$(mktemp -d /tmp/vx-alsa-breaks.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -CONT "$p" 2>/dev/null || true; kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -n "${bus_pid:-}" ] && kill "$bus_pid" 2>/dev/null || true
  [ "${KEEP:-0}" = 1 ] && echo "kept: $work" || rm -rf "$work"
}
trap cleanup EXIT
counter="python3 $here/bench/Mixing/tone_breaks.py"

# The private PipeWire and its null sink.
mkdir -p "$work/runtime" "$work/config/pipewire" "$work/home" "$work/data/Qelm Oru"
chmod 700 "$work/runtime"
bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
export DBUS_SESSION_BUS_ADDRESS=$(echo "$bus" | sed -n 1p)
bus_pid=$(echo "$bus" | sed -n 2p)
export XDG_RUNTIME_DIR=$work/runtime PIPEWIRE_LOG_SYSTEMD=false
XDG_CONFIG_HOME=$work/config pipewire > "$work/pipewire.txt" 2>&1 & pids+=($!)
for _ in $(seq 300); do [ -S "$work/runtime/pipewire-0" ] && break; sleep 0.1; done
wireplumber > "$work/wireplumber.txt" 2>&1 & pids+=($!)
sink='{ factory.name=support.null-audio-sink node.name=vxnull media.class=Audio/Sink object.linger=true
        priority.driver=2000 audio.position=[FL FR] }'
for _ in $(seq 100); do pw-cli create-node adapter "$sink" > /dev/null 2>&1 && break; sleep 0.3; done

# The display, the song and the program's settings: ALSA's "pipewire" device
# (its id: FNV-1a of "ALSA\npipewire") on output 1, no headphones.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.txt" & pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
sox -n -r 48000 -c 2 -b 16 "$work/tone.wav" synth $((seconds + settle + 60)) sine 440 vol 0.5
device=$(python3 -c '
h = 2166136261
for b in b"ALSA\npipewire":
    h = ((h ^ b) * 16777619) & 0xFFFFFFFF
print(h)')
printf '<VELLMIXCONFIG>\n<OUTPUTDEVICE0>%s</OUTPUTDEVICE0>\n<OUTPUTCHANNELS0>0/1</OUTPUTCHANNELS0>\n<OUTPUTCHANNELS1>-1/-1</OUTPUTCHANNELS1>\n<BUFFERSIZE>%s</BUFFERSIZE>\n</VELLMIXCONFIG>\n' \
  "$device" "${BUFFER:-0}" > "$work/data/Qelm Oru/config.xml"

# Records the sink's monitor into each file named until the recorders are told to stop.
record() {
  recorders=()
  for file in "$@"; do
    pw-record -P '{ stream.capture.sink = true }' --target vxnull --format f32 --rate 48000 --channels 2 \
      --latency 100ms "$file" > /dev/null 2>&1 &
    recorders+=($!)
  done
}
stop_recording() {
  for r in "${recorders[@]}"; do kill -INT "$r" 2>/dev/null || true; done
  for r in "${recorders[@]}"; do wait "$r" 2>/dev/null || true; done
}
# True when a second of the sink's monitor holds the tone.
hears() {
  record "$work/probe.wav"; sleep 1.5; stop_recording
  [ "$($counter "$work/probe.wav" | cut -d' ' -f1 | cut -d. -f1)" -ge 1 ]
}

# One player's turn: $1 "ours" or "pw-cat"; prints "name seconds breaks gaps alone load longest".
turn() {
  local player
  if [ "$1" = ours ]; then
    HOME=$work/home XDG_DATA_HOME=$work/data ASAN_OPTIONS=detect_leaks=0 \
      "$program" "$work/tone.wav" > "$work/program.txt" 2>&1 & player=$!
    local window=""
    window=$(timeout 120 xdotool search --sync --onlyvisible --name '^Vellmix$' | head -1) || true
    [ -n "$window" ] || { echo "no program window" >&2; tail -20 "$work/program.txt" >&2; exit 2; }
    # Deck 1's PLAY (the default skin's layout.txt), clicked again only while silent.
    local geometry place
    geometry=$(xdotool getwindowgeometry --shell "$window")
    place=$(awk -F'\t' 'NF == 7 && $1 == "player" && $2 == "0" && $3 == "play" { print $4 + int($6 / 2), $5 + int($7 / 2) }' \
              "$here/app/skins/dozezu/layout.txt")
    local x=$(( $(echo "$geometry" | sed -n 's/^X=//p') + ${place% *} ))
    local y=$(( $(echo "$geometry" | sed -n 's/^Y=//p') + ${place#* } ))
    sleep 2
    for _ in $(seq 20); do
      xdotool mousemove --sync "$x" "$y" click 1
      sleep 2
      hears && break
    done
  else
    pw-cat --playback --latency "$pwcat_latency" --target vxnull "$work/tone.wav" > "$work/pw-cat.txt" 2>&1 & player=$!
    for _ in $(seq 20); do sleep 0.5; hears && break; done
  fi
  sleep "$settle"
  local load
  load=$(cut -d' ' -f1 /proc/loadavg)
  record "$work/$1.wav" "$work/$1-2.wav"
  sleep "$seconds"
  stop_recording
  kill "$player" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$player" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$player" 2>/dev/null || true
  wait "$player" 2>/dev/null || true
  # The program's own account at its quit (its log): its longest mixing
  # pass, wall time (a pass longer than the device's buffer leaves a gap
  # whatever the device does; one kept from its processor is longer than
  # its processor time).
  local longest="-"
  if [ "$1" = ours ]; then
    longest=$(grep -a 'Mixing passes of the sound device' "$work/data/Qelm Oru/log_oq.txt" | tail -1 |
              sed -n 's/.*wall: [^;]*; max \([0-9.]*\) ms.*/\1/p')
  fi
  echo "$1 $($counter "$work/$1.wav" --heard-in "$work/$1-2.wav") $load ${longest:--}"
}

echo "| round | player | seconds of tone | breaks | silent gaps | breaks a minute | one recorder alone | load | program's longest pass, ms |"
results=()
for round in $(seq "$rounds"); do
  if [ $((round % 2)) = 1 ]; then order="ours pw-cat"; else order="pw-cat ours"; fi
  for player in $order; do
    line=$(turn "$player")
    results+=("$line")
    read -r name secs count gaps alone load longest <<< "$line"
    echo "| $round | $name | $secs | $count | $gaps | $(python3 -c "print(f'{$count * 60 / max($secs, 1):.1f}')") | $alone | $load | $longest |"
  done
done
printf '%s\n' "${results[@]}" | python3 -c '
import sys
total = {}
for line in sys.stdin:
    name, secs, count, gaps, alone, load, longest = line.split()
    s, c = total.get(name, (0.0, 0))
    total[name] = (s + float(secs), c + int(count))
rate = {name: c * 60 / max(s, 1) for name, (s, c) in total.items()}
for name, (s, c) in total.items():
    print(f"{name}: {c} breaks in {s:.0f} s of tone, {rate[name]:.1f} a minute")
sys.exit(0 if rate.get("ours", 0) <= rate.get("pw-cat", 0) else 1)
'
