#!/usr/bin/env bash
# A soak of the real program under a DJ's load, as anyone can run it again:
# two decks play two long tones through a private `jackd -d dummy` while the
# tag database builds a library folder of many songs; `jack_rec` records the
# program's output ports. Every 10 s the program's resident memory and its
# CPU use over all threads (from /proc) are printed; at the end the script
# prints JACK's reports about the program's client ("not finished", xruns)
# beside those about `jack_metro`, a trivial client that runs alongside as a
# reference (on a loaded or virtual machine JACK reports late clients that do
# no work at all), the clients that appeared on the server besides these, and
# the silent gaps and breaks in the recording.
#
#   scripts/soak.sh [minutes] [program]      (20 minutes, build/release/vellmix)
#
# Everything lives in a temporary folder (its own HOME, support folder, X
# server and JACK server), removed at the end unless KEEP=1.
set -euo pipefail
minutes=${1:-20}
here=$(cd "$(dirname "$0")/.." && pwd)
program=${2:-$here/build/release/vellmix}
seconds=$((minutes * 60))
for tool in jackd jack_lsp jack_rec jack_metro Xvfb sox /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "soak: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
[ -x "$program" ] || { echo "soak: no program at $program" >&2; exit 1; }

work=$(mktemp -d /tmp/vellmix-soak.XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; wait "${pids[i]}" 2>/dev/null || true; done
  [ "${KEEP:-0}" = 1 ] && echo "soak: kept $work" || rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_DATA_HOME=$work/data
support="$XDG_DATA_HOME/Qelm Oru"
mkdir -p "$HOME" "$support" "$work/library"

echo "soak: making the songs and a library of 4000 files in $work"
for deck in 0 1; do
  sox -n -r 44100 -c 2 -b 16 "$work/deck$deck.flac" synth $((seconds + 120)) sine $((330 + 110 * deck)) vol 0.3
done
sox -n --comment "TITLE=Soak" -r 44100 -c 2 -b 16 "$work/one.flac" synth 3 pinknoise vol 0.3
for folder in $(seq 1 80); do
  mkdir -p "$work/library/f$folder"
  for n in $(seq 1 50); do cp "$work/one.flac" "$work/library/f$folder/song$n.flac"; done
done
cat > "$support/startup.vlxscript" <<SCRIPT
keydown:
click loadsong,$work/deck0.flac 0
click loadsong,$work/deck1.flac 1
click play 0
click play 1
click buildtagcache,$work/library 0
SCRIPT

# The X server and the JACK server (the program's default device while it runs).
exec 5< <(Xvfb -displayfd 6 -screen 0 1280x800x24 -nolisten tcp 6>&1 2>"$work/xvfb.log")
read -r -t 10 display <&5 || { echo "soak: Xvfb did not start" >&2; exit 1; }
pids+=($(pgrep -n -f "Xvfb -displayfd 6"))
export DISPLAY=:$display
export JACK_DEFAULT_SERVER=vxsoak$$ JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
# Each line of the server's output with the time it came (seconds since 1970).
jackd -v -n "$JACK_DEFAULT_SERVER" -d dummy -r 44100 -p 512 \
  > >(while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done >"$work/jackd.log") 2>&1 &
pids+=($!)
for i in $(seq 1 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done

"$program" >"$work/program.log" 2>&1 &
program_pid=$!
pids+=($program_pid)
# The ports on the server (a verbose server makes its clients print "Jack:"
# lines too). grep -c reads to the end: grep -q would leave jack_lsp writing
# into a closed pipe, which pipefail counts as a failure.
ports() { jack_lsp 2>/dev/null | grep -v '^Jack: ' || true; }
has_program_port() { ports | grep -c -x 'Vellmix:out_1' >/dev/null; }
for i in $(seq 1 900); do has_program_port && break; sleep 0.1; done
has_program_port || {
  echo "soak: the program opened no JACK ports in 90 s; the server has:" >&2
  jack_lsp >&2 || true
  tail -20 "$work/program.log"
  exit 1
}
jack_metro -b 120 >/dev/null 2>&1 &
pids+=($!)
recording_start=$EPOCHREALTIME
jack_rec -f "$work/recording.wav" -d "$seconds" -b 16 Vellmix:out_1 Vellmix:out_2 >"$work/jack_rec.log" 2>&1 &
rec_pid=$!
pids+=($rec_pid)

echo "soak: $minutes minutes; load $(cut -d' ' -f1-3 /proc/loadavg) at the start, $(nproc) processors"
printf '%8s %10s %8s %s\n' "seconds" "RSS MiB" "CPU %" "JACK clients"
ticks=$(getconf CLK_TCK)
last_cpu=0
start=$(date +%s)
clients_seen=""
while kill -0 "$rec_pid" 2>/dev/null && kill -0 "$program_pid" 2>/dev/null; do
  sleep 10
  now=$(( $(date +%s) - start ))
  rss=$(awk '/^VmRSS/ {printf "%.1f", $2 / 1024}' /proc/$program_pid/status 2>/dev/null || echo "-")
  cpu=$(awk '{print $14 + $15}' /proc/$program_pid/stat 2>/dev/null || echo 0)
  percent=$(awk -v a="$cpu" -v b="$last_cpu" -v t="$ticks" 'BEGIN {printf "%.1f", (a - b) / t / 10 * 100}')
  last_cpu=$cpu
  clients=$(ports | cut -d: -f1 | sort -u | grep -v -e '^system$' -e '^jackrec$' -e '^metro$' | tr '\n' ' ' || true)
  clients_seen="$clients_seen $clients"
  printf '%8d %10s %8s %s\n' "$now" "$rss" "$percent" "$clients"
done
wait "$rec_pid" 2>/dev/null || true
kill "$program_pid" 2>/dev/null || true
wait "$program_pid" 2>/dev/null || true

echo "soak: load $(cut -d' ' -f1-3 /proc/loadavg) at the end"
# JACK's late-client reports ("client = X was not finished"), per client and
# per minute of the recording; `|| true` where a pipe may end early or find
# nothing (pipefail would end the script there).
late() { grep -a 'was not finished' "$work/jackd.log" || true; }
echo "soak: JACK's late-client reports over the run, per client (jack_metro and jack_rec are the references):"
late | grep -o 'client = [^ ]*' | awk '{print "   " $3}' | sort | uniq -c || true
echo "soak: the same per minute of the recording (minute, program, jack_metro, jack_rec):"
late | awk -v t0="$recording_start" '{
    match($0, /client = [^ ]+/); c = substr($0, RSTART + 9, RLENGTH - 9); m = int(($1 - t0) / 60)
    if (m > last) last = m; n[m, c]++
  } END { for (m = 0; m <= last; ++m) printf "   %4d %6d %6d %6d\n", m, n[m, "Vellmix"], n[m, "metro"], n[m, "jackrec"] }' || true
echo "soak: all xrun lines of the server: $(grep -c -i xrun "$work/jackd.log" || true)"
echo "soak: clients with ports seen on the server besides the program's: $(echo $clients_seen | tr ' ' '\n' | sort -u | grep -v '^Vellmix$' | tr '\n' ' ')"
echo "soak: clients the server opened (the verbose server log), by name:"
grep -a -o 'ClientExternalOpen: uuid = [0-9]*, name = .*' "$work/jackd.log" | sed 's/.*name = //' | sort | uniq -c || true
/usr/bin/python3 - "$work/recording.wav" <<'PY'
import sys, wave
import numpy as np
w = wave.open(sys.argv[1], "rb")
channels, rate, frames = w.getnchannels(), w.getframerate(), w.getnframes()
data = np.frombuffer(w.readframes(frames), dtype="<i2").reshape(-1, channels)
# Silent runs: 64 or more frames in a row of exact zeros on both channels
# after the sound first started (two tones never hold zero that long).
zero = np.all(data == 0, axis=1)
sound = np.flatnonzero(~zero)
gaps = []
if sound.size:
    zero = zero[sound[0]:sound[-1] + 1]
    edges = np.diff(np.concatenate(([0], zero.astype(np.int8), [0])))
    starts, ends = np.flatnonzero(edges == 1), np.flatnonzero(edges == -1)
    gaps = [(int(a) + int(sound[0]), int(b - a)) for a, b in zip(starts, ends) if b - a >= 64]
print("soak: recording %.1f s at %d Hz; silent gaps of 64 frames or more: %d" % (len(data) / rate, rate, len(gaps)))
for at, length in gaps[:20]:
    print("   at %.3f s, %d frames" % (at / rate, length))
# Breaks: two tones of at most 440 Hz change smoothly, so their second
# difference stays below about 80 (16-bit scale); a lost or repeated period
# jumps far above that.
if sound.size:
    x = data[sound[0]:sound[-1] + 1].astype(np.int32)
    d2 = np.abs(x[2:] - 2 * x[1:-1] + x[:-2]).max(axis=1)
    breaks = np.flatnonzero(d2 > 400) + sound[0] + 1
    # One break per 512 frames at most (a period).
    kept = []
    for b in breaks:
        if not kept or b - kept[-1] > 512:
            kept.append(int(b))
    print("soak: breaks in the sound (second difference above 400): %d" % len(kept))
    for b in kept[:20]:
        print("   at %.3f s" % (b / rate))
PY
