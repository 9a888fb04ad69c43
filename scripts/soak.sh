#!/usr/bin/env bash
# A soak of the real program under a DJ's load, as anyone can run it again:
# two decks play two long tones each (309.737 and 523.351 Hz, 419.913 and
# 661.127 Hz: no slip of the mix by up to 100 s leaves all four in phase)
# through a private `jackd -d dummy`, both decks pre-listened, while the tag
# database builds a library folder of many songs. The master plays on the
# server's "system" device (the client "Vellmix"), the headphones on a
# second device of the same server, as a second sound card is (the client
# "Vellmix-01"; `vx_soak_jack card` stands in for the card: physical
# playback ports and nothing else). Every output is taken two independent
# ways:
#  - `vx_soak_jack check` (bench/Mixing/SoakJackClient.cpp), a JACK client
#    connected to the program's ports, checks every period of the master and
#    of the headphones as it leaves the program: the tones at their level,
#    free of clicks, their phase going on from the period before and with the
#    server's clock; beside it, the same check of `vx_soak_jack tone`, a
#    trivial client playing the same tones, shows what the server and the
#    machine alone do to a client's output;
#  - `jack_rec` records the program's ports (master and headphones) to a WAV
#    file (with a 10 s ring, so that its disk thread may stall that long
#    before it loses frames), and its file is checked period by period the
#    same way afterwards, each output apart.
# So a period gone wrong is told apart: wrong as it left the program, or
# only in the recording (and jack_rec's overruns say why).
#
# Every 10 s the program's resident memory, its CPU use over all threads
# (from /proc), the clients with ports on the server (listed by the checker:
# no listing client is opened) and the checker's figures so far are printed.
# At the end: the program's periods handed over late by each of its JACK
# streams (its log), JACK's late-client reports per client and per minute, split by
# the state the server found the client in ("Triggered": it had not started,
# it was waiting for a processor; "Running": it was in its callback); each
# dropout of the program's output (a silent run, a break in the tones) with
# the clients the server reported late around it; the program's own
# callback timing from its log (wall and processor time of each mixing pass
# against the period) beside the reference clients' own; the recording's
# check; and the library folders left marked incomplete in the database.
#
# The machine's stalls are shown apart: `vx_soak_jack witness` keeps one
# real-time thread on each processor the soak may use, above every client's
# callback thread and below the server's, waking every millisecond; it lists
# every wake over 0.5 ms late: for that long the processor was taken from
# every client. Each callback over half the period (the program's and the
# references') is laid beside them (scripts/soak_stalls.py, which states the
# rule; the soak prints it): "during a stall of the machine" only when the
# time its processor was shown taken away (by the witness on the processor
# it ran on, or by the pass's own account: put off its processor, never
# waiting itself, wall time beyond processor time) covers all of its excess
# over half the period, else "from its own work".
#
#   scripts/soak.sh [minutes] [program]      (20 minutes, build/release/vellmix)
#
# SOAK_BUSY=N starts N busy loops beside the soak (pin both to the same
# cores, e.g. `SOAK_BUSY=2 taskset -c 6,7 scripts/soak.sh 60`). Everything
# lives in a temporary folder (its own HOME, support folder, X server and
# JACK server), removed at the end unless KEEP=1.
set -euo pipefail
minutes=${1:-20}
here=$(cd "$(dirname "$0")/.." && pwd)
program=${2:-$here/build/release/vellmix}
client=${SOAK_CLIENT:-$here/build/release/vx_soak_jack}
seconds=$((minutes * 60))
for tool in jackd jack_rec Xvfb sox sqlite3 /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "soak: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
[ -x "$program" ] || { echo "soak: no program at $program" >&2; exit 1; }
[ -x "$client" ] || { echo "soak: no $client (cmake --build build/release --target vx_soak_jack)" >&2; exit 1; }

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

tones=309.737,419.913,523.351,661.127
deck_tones=("309.737 523.351" "419.913 661.127")
echo "soak: making the songs and a library of 4000 files in $work"
for deck in 0 1; do
  # shellcheck disable=SC2086
  set -- ${deck_tones[deck]}
  sox -n -r 44100 -c 2 -b 16 "$work/deck$deck.flac" synth $((seconds + 120)) sine "$1" sine "$2" \
    remix 1v1,2v1 1v1,2v1 vol 0.3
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
click volume_cue 0
click volume_cue 1
click buildtagcache,$work/library 0
SCRIPT
# The master on the server's own device, the headphones on the second card:
# the settings as the options window writes them (device ids as signed
# integers, channel pairs 1/2 written 0/1).
device_id() {
  /usr/bin/python3 -c '
import sys
h = 2166136261
for c in ("JACK Audio Connection Kit\n" + sys.argv[1]).encode():
    h = ((h ^ c) * 16777619) & 0xffffffff
h = h or 1
print(h - (1 << 32) if h >= 1 << 31 else h)' "$1"
}
cat > "$support/config.xml" <<CONFIG
<VELLMIXCONFIG>
<OUTPUTDEVICE0>$(device_id system)</OUTPUTDEVICE0>
<OUTPUTCHANNELS0>0/1</OUTPUTCHANNELS0>
<OUTPUTDEVICE1>$(device_id vxphones)</OUTPUTDEVICE1>
<OUTPUTCHANNELS1>0/1</OUTPUTCHANNELS1>
</VELLMIXCONFIG>
CONFIG

# The stall witness first, at real-time priority 8: above the clients'
# callback threads (jackd gives them 5), below the server's (10).
"$client" witness 8 >"$work/witness.log" 2>&1 &
witness_pid=$!
pids+=($witness_pid)
sleep 0.5
grep -q '^vxwitness: one thread on each' "$work/witness.log" && kill -0 "$witness_pid" 2>/dev/null ||
  { echo "soak: the stall witness did not start" >&2; cat "$work/witness.log" >&2; exit 1; }

for ((i = 0; i < ${SOAK_BUSY:-0}; i++)); do
  bash -c 'while :; do :; done' &
  pids+=($!)
done

# The X server and the JACK server (the program's default device while it runs).
# (Xvfb writes its display's number to fd 6 once it is ready; its pid is the
# one started here, never another X server of the machine.)
Xvfb -displayfd 6 -screen 0 1280x800x24 -nolisten tcp 6>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
display=
for i in $(seq 1 100); do
  display=$(grep -x '[0-9][0-9]*' "$work/display" 2>/dev/null || true)
  [ -n "$display" ] && break
  sleep 0.1
done
[ -n "$display" ] || { echo "soak: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$display
export JACK_DEFAULT_SERVER=vxsoak$$ JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
# Each line of the server's output with the time it came (seconds since 1970).
jackd -v -n "$JACK_DEFAULT_SERVER" -d dummy -r 44100 -p 512 \
  > >(while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done >"$work/jackd.log") 2>&1 &
jack_pid=$!
pids+=($jack_pid)

# The headphones' card, then the checker, which connects to the ports named
# once they exist; the reference plays the program's tones at the program's
# level. A client the new server does not take yet is started again (its
# pid goes to $started_pid).
start_client() {
  local what=$1 log=$2
  shift 2
  for i in $(seq 1 100); do
    "$@" >"$log" 2>&1 &
    started_pid=$!
    sleep 0.2
    if kill -0 "$started_pid" 2>/dev/null; then pids+=($started_pid); return 0; fi
  done
  echo "soak: the JACK server did not take $what" >&2
  exit 1
}
status=$work/check.status
start_client "the headphones' card" "$work/card.log" "$client" card vxphones
start_client "the checker" "$work/check.log" "$client" check vxcheck "$status" "$tones" \
  program=Vellmix:out_1,Vellmix:out_2 headphones=Vellmix-01:out_1,Vellmix-01:out_2 reference=vxtone:out_1,vxtone:out_2
check_pid=$started_pid
"$client" tone vxtone "$tones" 0.15 >"$work/tone.log" 2>&1 &
tone_pid=$!
pids+=($tone_pid)

"$program" >"$work/program.log" 2>&1 &
program_pid=$!
pids+=($program_pid)
connected() { grep -c "^stream $1 connected 1 1 " "$status" 2>/dev/null >/dev/null; }
for i in $(seq 1 900); do connected program && connected headphones && break; sleep 0.1; done
connected program && connected headphones || {
  echo "soak: the program did not open its two outputs' JACK ports in 90 s" >&2
  cat "$status" >&2
  tail -20 "$work/program.log"
  exit 1
}
recording_start=$EPOCHREALTIME
recording_start_monotonic=$(/usr/bin/python3 -c 'import time; print(time.monotonic())')
# A 10 s ring (-B, in frames) rather than jack_rec's default of 16384 frames.
jack_rec -f "$work/recording.wav" -d "$seconds" -b 16 -B 441000 Vellmix:out_1 Vellmix:out_2 Vellmix-01:out_1 \
  Vellmix-01:out_2 >"$work/jack_rec.log" 2>&1 &
rec_pid=$!
pids+=($rec_pid)

echo "soak: $minutes minutes; load $(cut -d' ' -f1-3 /proc/loadavg) at the start, $(nproc) processors" \
  "(this shell may use: $(taskset -cp $$ | sed 's/.*: //')), ${SOAK_BUSY:-0} busy loops beside it"
# Threads in a real-time class (ps: class and priority; TS is the normal class).
realtime() { ps -L -o cls=,rtprio= -p "$1" 2>/dev/null | awk '$1 != "TS" {print $1 "/" $2}' | sort | uniq -c | xargs; }
echo "soak: real-time threads (count class/priority): jackd $(realtime $jack_pid);" \
  "program $(realtime $program_pid); reference $(realtime $tone_pid); checker $(realtime $check_pid)"
printf '%8s %10s %8s  %-40s %s\n' "seconds" "RSS MiB" "CPU %" "JACK clients" "the program's output so far"
ticks=$(getconf CLK_TCK)
last_cpu=0
start=$(date +%s)
while kill -0 "$rec_pid" 2>/dev/null && kill -0 "$program_pid" 2>/dev/null; do
  sleep 10
  now=$(( $(date +%s) - start ))
  rss=$(awk '/^VmRSS/ {printf "%.1f", $2 / 1024}' /proc/$program_pid/status 2>/dev/null || echo "-")
  cpu=$(awk '{print $14 + $15}' /proc/$program_pid/stat 2>/dev/null || echo 0)
  percent=$(awk -v a="$cpu" -v b="$last_cpu" -v t="$ticks" 'BEGIN {printf "%.1f", (a - b) / t / 10 * 100}')
  last_cpu=$cpu
  clients=$(sed -n 's/^clients //p' "$status" 2>/dev/null || true)
  figures=$(sed -n 's/^stream \(program\|headphones\) connected [01] [01] /\1 /p' "$status" 2>/dev/null | xargs || true)
  printf '%8d %10s %8s  %-40s %s\n' "$now" "$rss" "$percent" "$clients" "$figures"
done
wait "$rec_pid" 2>/dev/null || true
# The clients first (the checker would see the program's quit), then an
# orderly quit of the program (it logs its callback timing).
kill "$check_pid" "$tone_pid" 2>/dev/null || true
wait "$check_pid" "$tone_pid" 2>/dev/null || true
kill "$program_pid" 2>/dev/null || true
wait "$program_pid" 2>/dev/null || true
kill "$witness_pid" 2>/dev/null || true
wait "$witness_pid" 2>/dev/null || true

echo "soak: load $(cut -d' ' -f1-3 /proc/loadavg) at the end"
# The checker's summary of each stream (each dropout comes below, attributed).
grep '^vxcheck: ' "$work/check.log" | grep -v -E '^vxcheck: [a-z]+ (break|silent|torn|wrong) ' || true
echo "soak: the program's periods handed over late, each JACK stream (from its log):"
grep -a '^Sound hand-over of ' "$work/program.log" | sed 's/^/   /' || echo "   (none logged)"
echo "soak: the program's mixing passes (the master's device \"system\", the headphones' \"vxphones\"), from its log:"
# (each long pass is listed further down, beside the machine's stalls)
grep -a 'Mixing passes of the sound device' "$support/log_oq.txt" | tail -2 |
  sed -e 's/(monotonic start [^)]*):[^;]*/(listed below)/' -e 's/^/   /' || true
echo "soak: the reference clients' own callbacks:"
grep -h -e '^vxtone: ' -e '^vxcheck: .*callbacks of' -e '^vxcheck: the same' "$work/tone.log" "$work/check.log" |
  grep -v 'callbacks over half the period:' | sed 's/^/   /' || true
echo "soak: the stall witness (its late wakes; their list is in $work/witness.log):"
grep -a -e '^vxwitness: one thread' -e '^vxwitness: processor [0-9]*:' "$work/witness.log" | sed 's/^/   /' || true
# jack_rec says at its end how often its ring was full: after the first such
# overrun it writes parts of samples, and the rest of its file is garbage.
grep -a -A1 'jackrec failed with' "$work/jack_rec.log" | sed 's/^/soak: jack_rec: /' ||
  echo "soak: jack_rec: its ring never ran over"
echo "soak: library folders left marked incomplete in the tag database: $(sqlite3 "$support/tagcache.db" \
  "SELECT count(*) FROM folders WHERE incomplete=1 AND path LIKE '$work/library/%'" 2>&1)"
sqlite3 "$support/tagcache.db" "SELECT '   ' || path FROM folders WHERE incomplete=1 AND path LIKE '$work/library/%' LIMIT 10" || true
echo "soak: clients the server opened (the verbose server log), by name:"
grep -a -o 'ClientExternalOpen: uuid = [0-9]*, name = .*' "$work/jackd.log" | sed 's/.*name = /   /' | sort | uniq -c || true

/usr/bin/python3 - "$work" "$recording_start" "$recording_start_monotonic" "$here/scripts" <<'PY'
import re, sys
from collections import defaultdict

work, t0, t0_monotonic = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
sys.path.insert(0, sys.argv[4])
import soak_stalls
period = 512 / 44100

# JACK's late-client reports: time, client, state.
late = []
for line in open(work + "/jackd.log", errors="replace"):
    m = re.match(r"(\d+\.\d+) .*client = (\S+) was not finished, state = (\S+)", line)
    if m:
        late.append((float(m.group(1)), m.group(2), m.group(3)))
names = ["Vellmix", "Vellmix-01", "vxtone", "vxcheck", "jackrec"]
# The server's cycles while the checker ran: the periods it took and the cycles run without it.
cycles = 0
for line in open(work + "/check.log", errors="replace"):
    m = re.match(r"vxcheck: (\d+) periods of .* taken; the server ran (\d+) cycles without", line)
    if m:
        cycles = int(m.group(1)) + int(m.group(2))
print("soak: JACK's late-client reports over the run, share of its %d cycles (Triggered: not started, waiting "
      "for a processor; Running: in its callback):" % cycles)
for name in names + sorted({c for _, c, _ in late} - set(names)):
    states = defaultdict(int)
    for _, c, s in late:
        if c == name:
            states[s] += 1
    total = sum(states.values())
    print("   %-8s %6d %7.3f %%  (%s)" % (name, total, 100.0 * total / cycles if cycles else 0,
                                         ", ".join("%s %d" % kv for kv in sorted(states.items())) or "none"))
print("soak: the same per minute of the recording (minute: %s):" % ", ".join(names))
minutes = defaultdict(lambda: defaultdict(int))
for t, c, _ in late:
    minutes[int((t - t0) // 60)][c] += 1
for m in range(0, max(minutes) + 1 if minutes else 0):
    print("   %4d %s" % (m, " ".join("%7d" % minutes[m][n] for n in names)))

# Each dropout (and wrong period) of the program's output beside the late
# reports around it; the reference's the same way, so that the two compare:
# a dropout is the stream's own when JACK found its own client late around
# it, else the machine's (others late, or nobody reported).
streams = ("program", "headphones", "reference")
events = {stream: [] for stream in streams}
for line in open(work + "/check.log", errors="replace"):
    m = re.match(r"vxcheck: (program|headphones|reference) (break|silent|torn|wrong) at ([\d.]+) s \(([\d.]+)\)"
                 r"(?: for (\d+) periods)?(?:: (.*))?", line)
    if m:
        kind = m.group(2) + (": " + m.group(6) if m.group(2) == "wrong" else "")
        events[m.group(1)].append((kind, float(m.group(4)), int(m.group(5) or 1)))
own = {"program": "Vellmix", "headphones": "Vellmix-01", "reference": "vxtone"}
tallies = {}
for stream in streams:
    tally = tallies[stream] = defaultdict(int)
    listed = sorted(events[stream], key=lambda e: e[1])
    if stream != "reference" and listed:
        print("soak: dropouts of the %s (silent; a break: periods lost or played twice between the "
              "program and the checker; torn: a buffer the checker read while it was written) and wrong periods, "
              "with the clients JACK reported late from 0.05 s before to 0.15 s after them (the server's lines are "
              "stamped when this script reads them, up to about 0.15 s late on a busy machine):" %
              ("master" if stream == "program" else "headphones"))
    for number, (kind, t, n) in enumerate(listed):
        around = [(c, s) for tl, c, s in late if t - 0.05 <= tl <= t + n * period + 0.15]
        near = sorted({"%s (%s)" % cs for cs in around})
        tally["its client late" if any(c == own[stream] for c, _ in around)
              else "others late" if near else "nobody late"] += 1
        if stream != "reference" and number < 200:
            print("   %8.3f s %-52s %s" % (t - t0, kind + (" for %d periods" % n if n > 1 else ""),
                                         ", ".join(near) or "-"))
    if stream != "reference" and len(listed) > 200:
        print("   ... and %d more" % (len(listed) - 200))
for stream, client in (("program", "the program's master"), ("headphones", "the program's headphones"),
                       ("reference", "the reference client's")):
    print("soak: dropouts of %s output: %d; by whom JACK found late around them: %s" %
          (client, len(events[stream]), ", ".join("%s %d" % kv for kv in sorted(tallies[stream].items())) or "-"))
# The checker stamps every stream's periods in the same cycle: a dropout of
# an output and of the reference at once is the server's or the machine's.
for stream in ("program", "headphones"):
    both = sum(1 for _, t, _ in events[stream] if any(abs(t - u) <= 0.1 for _, u, _ in events["reference"]))
    print("soak: dropouts of the %s within 0.1 s of one of the reference's: %d of %d" %
          ("master" if stream == "program" else "headphones", both, len(events[stream])))
# Each output against the reference minute by minute: silent periods and breaks.
def per_minute(stream, kinds):
    counts = defaultdict(int)
    for kind, t, n in events[stream]:
        if kind.split(":")[0] in kinds:
            counts[int((t - t0) // 60)] += n if kind == "silent" else 1
    return counts
print("soak: silent periods and breaks per minute (minute: master silent/breaks, headphones silent/breaks, "
      "reference silent/breaks; only minutes with any):")
tables = {(s, k): per_minute(s, (k,)) for s in streams for k in ("silent", "break")}
worse = {"program": 0, "headphones": 0}
for m in sorted({m for table in tables.values() for m in table}):
    row = [tables[(s, k)][m] for s in streams for k in ("silent", "break")]
    for i, s in enumerate(("program", "headphones")):
        worse[s] += row[2 * i] > row[4] or row[2 * i + 1] > row[5]
    print("   %4d %d/%d %d/%d %d/%d" % ((m,) + tuple(row)))
print("soak: minutes where an output had more silent periods or breaks than the reference: master %d, "
      "headphones %d" % (worse["program"], worse["headphones"]))

# Callbacks over half the period: the program's mixing passes (its last
# timing line in its log) beside the reference clients' callbacks, in wall
# time and in the thread's processor time (a stall of the machine shows in
# the references' rows too; the program's own work is what stands above them).
def over_half(row):
    return sum(int(c) for c in re.findall(r"(?:1/2-3/4|3/4-1|1-2|>=2) (\d+)", row))
def longest(row):
    m = re.search(r"max ([\d.]+) ms", row)
    return m.group(1) if m else "-"
rows, long_lists, steps, facts = {}, {}, {}, {}
for line in open(work + "/data/Qelm Oru/log_oq.txt", errors="replace"):
    if "Mixing passes of the sound device" in line:
        name = "program" if 'device "system"' in line else "phones" if 'device "vxphones"' in line else None
        if not name:
            continue
        wall, _, work_row = line.partition("processor time:")
        rows[name] = (wall, work_row.partition("; passes over half")[0])
        long_lists[name] = soak_stalls.parse_callbacks(line)
        steps.update(soak_stalls.parse_steps(line))
facts = {start: soak_stalls.parse_facts(text) for start, text in steps.items()}
for name, log in (("vxtone", "/tone.log"), ("vxcheck", "/check.log")):
    wall = work_row = ""
    for line in open(work + log, errors="replace"):
        if line.startswith(name + ": ") and " callbacks of " in line:
            wall = line
        elif line.startswith(name + ": the same in the thread's processor time"):
            work_row = line
        elif line.startswith(name + ": callbacks over half the period:"):
            long_lists[name] = soak_stalls.parse_callbacks(line)
    if wall:
        rows[name] = (wall, work_row)
print("soak: callbacks over half the period, wall time / the thread's processor time (longest in ms):")
for name, (wall, work_row) in rows.items():
    print("   %-8s %6d / %-6d (%s / %s)" % (name, over_half(wall), over_half(work_row), longest(wall), longest(work_row)))

# The same callbacks beside the stall witness's late wakes.
stalls = soak_stalls.parse_stalls(open(work + "/witness.log", errors="replace"))
print("soak: the witness's late wakes (over 0.5 ms; the processor taken from every client for that long), per "
      "processor: %s" %
      (", ".join("%d: %d, %.0f ms in all (over 2 ms %d, over half a period %d, longest %.2f ms)" %
                 (c, len(v), 1000 * sum(b - a for a, b in v), sum(1 for a, b in v if b - a > 0.002),
                  sum(1 for a, b in v if b - a >= period / 2),
                  1000 * max((b - a for a, b in v), default=0)) for c, v in sorted(stalls.items())) or "none listed"))
print("soak: the rule: " + soak_stalls.RULE)
print("soak: callbacks over half the period beside the machine's stalls (seconds since the recording's start, "
      "wall / processor ms; witnessed: the ms of lateness of the processor whose late wakes cover most of it, of "
      "those it ran on; waited: the ms the pass itself shows it waited for a processor; the program's steps in ms):")
own_counts = {}
for name in ("program", "phones", "vxtone", "vxcheck"):
    ours = name in ("program", "phones")
    listed = soak_stalls.classify(long_lists.get(name, []), stalls, period, facts if ours else None)
    during = [x for x in listed if x[6] == "stall"]
    own = [x for x in listed if x[6] == "own"]
    own_counts[name] = len(own)
    print("   %-8s %d listed: during a stall of the machine %d, from its own work %d" %
          (name, len(listed), len(during), len(own)))
    for label, group in (("during a stall of the machine", during), ("from its own work", own)):
        for start, wall, work_s, cpu, witnessed, waited, _ in group[:100]:
            print("      %-30s %9.3f s  %8.2f / %8.2f ms  witnessed %7.2f ms%s  waited %7.2f ms%s" %
                  (label, start - t0_monotonic, wall * 1000, work_s * 1000, witnessed * 1000,
                   " (processor %d)" % cpu if cpu is not None else "", waited * 1000,
                   " [%s]" % steps[start] if ours and start in steps else ""))
        if len(group) > 100:
            print("      ... and %d more %s" % (len(group) - 100, label))
print("soak: the program's callbacks over half the period from its own work: master %d, headphones %d" %
      (own_counts["program"], own_counts["phones"]))

PY

# The recording, period by period, by the checker itself (its verify role:
# the same rules, the periods one after the other from the file's start),
# each output apart.
for output in "master 1 2" "headphones 3 4"; do
  set -- $output
  sox "$work/recording.wav" -t f32 - remix "$2" "$3" | "$client" verify "$tones" 44100 512 >"$work/recording-$1.log" 2>&1 || true
  echo "soak: the recording (jack_rec) of the $1, $(soxi -D "$work/recording.wav" 2>/dev/null) s, checked the same way:" \
    "$(sed -n 's/^vxcheck: recording (standard input, standard input): //p' "$work/recording-$1.log")"
  grep -E '^vxcheck: recording (wrong|torn|break|silent) ' "$work/recording-$1.log" | head -20 | sed 's/^/   /' || true
done
