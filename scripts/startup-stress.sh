#!/usr/bin/env bash
# Starts the real program again and again as a DJ restarts it with saved
# settings, under the load a start meets at a gig, and counts what went
# wrong: a crash (the process ended by a signal, its core and its output
# kept), a start that showed no window within 10 s, a quit that did not end
# cleanly.
#
# Every start has:
#  - the settings the options window writes for two outputs on JACK (the
#    master on "JACK - system" 1/2, the headphones on its 3/4), on a private
#    `jackd -d dummy` with four playback ports;
#  - a library of 100,000 songs (written with the sqlite3 shell into the
#    program's own database) whose search index the program fills at the
#    start: each start gets the database back as it was before any fill;
#  - a music folder that songs are being written into (a song written in
#    pieces under a new name every 0.3 s, the oldest removed);
#  - busy loops beside it (STRESS_BUSY, 2 by default), on the processors the
#    whole run is given (`taskset -c 0,1 scripts/startup-stress.sh` confines
#    the program and the loops to two cores).
# Each start waits for the window (xdotool on a private Xvfb), lets the
# program run STRESS_RUN seconds (3), looks for its JACK clients and quits it
# with SIGTERM. The program runs with core dumps on in a folder of its own
# (the kernel's core_pattern "core" writes them to the crashing process's
# folder); a start that went wrong keeps its folder.
#
#   scripts/startup-stress.sh [starts] [program]   (200, build/release/vellmix)
#
# For the sanitizer builds: build/test/vellmix (ASan: its report is in the
# start's output.txt) or build/tsan/vellmix (TSAN_OPTIONS gets the suppressions
# of tests/tsan.supp; a race is printed, not fatal, and counted).
# KEEP=1 keeps the whole working folder.
set -euo pipefail
starts=${1:-200}
here=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${2:-$here/build/release/vellmix}")
busy=${STRESS_BUSY:-2}
run_seconds=${STRESS_RUN:-3}
window_limit=10
for tool in jackd jack_lsp Xvfb xdotool sqlite3 ffmpeg; do
  command -v "$tool" >/dev/null || { echo "stress: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
[ -x "$program" ] || { echo "stress: no program at $program" >&2; exit 1; }
[ -d "$(dirname "$program")/app" ] || { echo "stress: no app/ beside $program" >&2; exit 1; }
case "$(cat /proc/sys/kernel/core_pattern)" in
  core*) ;;
  *) echo "stress: core dumps go to $(cat /proc/sys/kernel/core_pattern), not to the program's folder" >&2 ;;
esac

work=$(mktemp -d /tmp/vellmix-stress.XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; wait "${pids[i]}" 2>/dev/null || true; done
  [ "${KEEP:-0}" = 1 ] && echo "stress: kept $work" || echo "stress: the starts that went wrong are in $work"
  [ "${KEEP:-0}" = 1 ] || find "$work" -mindepth 1 -maxdepth 1 ! -name 'start-*' -exec rm -rf {} +
  rmdir "$work" 2>/dev/null || true
}
trap cleanup EXIT

export HOME=$work/home XDG_DATA_HOME=$work/data USER=vx-stress-$$
support="$XDG_DATA_HOME/Qelm Oru"
mkdir -p "$HOME/Music" "$support"
# Freed memory is filled at once (the sanitizer's own check covers our code;
# the fill makes a use of freed memory inside a library fault as well).
export ASAN_OPTIONS=detect_leaks=0:disable_coredump=0:abort_on_error=1:max_free_fill_size=1048576:free_fill_byte=204
export TSAN_OPTIONS="suppressions=$here/tests/tsan.supp:halt_on_error=0"

# The X server and the JACK server.
Xvfb -displayfd 6 -screen 0 1280x800x24 -nolisten tcp 6>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
display=
for i in $(seq 1 100); do
  display=$(grep -x '[0-9][0-9]*' "$work/display" 2>/dev/null || true)
  [ -n "$display" ] && break
  sleep 0.1
done
[ -n "$display" ] || { echo "stress: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$display
export JACK_DEFAULT_SERVER=vxstress$$ JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 -P 4 >"$work/jackd.log" 2>&1 &
pids+=($!)
for i in $(seq 1 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
jack_lsp >/dev/null 2>&1 || { echo "stress: jackd did not start" >&2; cat "$work/jackd.log" >&2; exit 1; }

# The device ids the options window stores: the FNV-1a hash of the host's
# name and the device's, as a signed 32-bit number.
jack_id=$(python3 -c '
h = 2166136261
for c in b"JACK Audio Connection Kit\nsystem":
    h = ((h ^ c) * 16777619) & 0xffffffff
h = h or 1
print(h - (1 << 32) if h >= 1 << 31 else h)')

wait_window() {  # seconds pid: the X id of the program's window once shown, or nothing (also when it ended)
  local until=$((${EPOCHREALTIME/./} + $1 * 1000000)) found
  while [ "${EPOCHREALTIME/./}" -lt "$until" ] && alive "$2"; do
    found=$(xdotool search --onlyvisible --name '^Vellmix$' 2>/dev/null | head -1 || true)
    [ -n "$found" ] && { echo "$found"; return; }
    sleep 0.05
  done
}
alive() {  # pid: running (a process that ended is a zombie until it is waited for)
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null || true)
  [ -n "$state" ] && [ "$state" != Z ]
}
quit_program() {  # pid: sets `status` (128 + signal when a signal ended it; "hung" when it did not end)
  kill -TERM "$1" 2>/dev/null || true
  for i in $(seq 1 600); do
    alive "$1" || break
    sleep 0.1
  done
  status=0
  if alive "$1"; then
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    status=hung
  else
    wait "$1" || status=$?
  fi
}

# A first start makes the library's database and writes the settings file
# whole from the two-output settings, as a quit after the options window does.
cat >"$support/config.xml" <<XML
<VELLMIXCONFIG>
<OUTPUTDEVICE0>$jack_id</OUTPUTDEVICE0>
<OUTPUTCHANNELS0>0/1</OUTPUTCHANNELS0>
<OUTPUTDEVICE1>$jack_id</OUTPUTDEVICE1>
<OUTPUTCHANNELS1>2/3</OUTPUTCHANNELS1>
</VELLMIXCONFIG>
XML
"$program" >"$work/first.txt" 2>&1 &
first=$!
[ -n "$(wait_window 120 "$first")" ] || { echo "stress: the first start showed no window" >&2; cat "$work/first.txt" >&2; exit 1; }
sleep 2
quit_program "$first"
[ "$status" = 0 ] || { echo "stress: the first start ended with $status" >&2; cat "$work/first.txt" >&2; exit 1; }
grep -q "<OUTPUTDEVICE0>$jack_id</OUTPUTDEVICE0>" "$support/config.xml" ||
  { echo "stress: the settings file lost the JACK device" >&2; exit 1; }
cp "$support/config.xml" "$work/config.xml"

echo "stress: writing 100,000 songs into the library"
large=$work/large/
sqlite3 "$support/tagcache.db" "BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99)
INSERT INTO folders (name, path, parent) SELECT 'f' || i, '$large' || 'f' || i || '/', -1 FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999)
INSERT INTO files (name, folder, modifieddate, type) SELECT '$large' || 'f' || (i / 1000) || '/s' || i || '.mp3',
  (SELECT ID FROM folders WHERE path = '$large' || 'f' || (i / 1000) || '/'), '1700000000', 0 FROM n;
WITH RECURSIVE k(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM k WHERE j < 9)
INSERT INTO frames (file, name, value, incomplete) SELECT files.ID,
  CASE k.j WHEN 0 THEN 'TIT2' WHEN 1 THEN 'TPE1' WHEN 2 THEN 'TALB' WHEN 3 THEN 'TCON' WHEN 4 THEN 'TBPM'
  WHEN 5 THEN 'TKEY' WHEN 6 THEN 'TYER' WHEN 7 THEN 'COMM' WHEN 8 THEN 'TCOM' ELSE 'TPUB' END,
  'Value ' || k.j || ' of song ' || files.ID || ' in a library of many', 0 FROM files, k
  WHERE files.name LIKE '$large%';
COMMIT;"
cp "$support/tagcache.db" "$work/tagcache.db"
rm -f "$support/tagcache.db-wal" "$support/tagcache.db-shm"

# Songs being written into the music folder.
ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=20 -ac 2 -b:a 128k "$work/song.mp3"
(
  n=0
  while :; do
    n=$((n + 1))
    # In four pieces, as a download or a copy writes it.
    for part in 0 1 2 3; do
      dd if="$work/song.mp3" of="$HOME/Music/new$n.mp3" bs=80k skip=$part seek=$part count=1 conv=notrunc status=none
      sleep 0.075
    done
    rm -f "$HOME/Music/new$((n - 40)).mp3"
  done
) &
pids+=($!)
for ((i = 0; i < busy; i++)); do
  bash -c 'while :; do :; done' &
  pids+=($!)
done

echo "stress: $starts starts of $program; $(nproc) processors, this run may use $(taskset -cp $$ | sed 's/.*: //');" \
  "$busy busy loops beside it; load $(cut -d' ' -f1-3 /proc/loadavg)"
crashes=0 late=0 none=0 unclean=0 noclient=0
slowest=0
for ((k = 1; k <= starts; k++)); do
  folder=$work/start-$k
  mkdir -p "$folder"
  cp "$work/config.xml" "$support/config.xml"
  cp "$work/tagcache.db" "$support/tagcache.db"
  rm -f "$support/tagcache.db-wal" "$support/tagcache.db-shm" "$support/crashlog.txt"
  log_before=$(stat -c %s "$support/log_oq.txt" 2>/dev/null || echo 0)
  began=$EPOCHREALTIME
  (cd "$folder" && ulimit -c unlimited && exec "$program") >"$folder/output.txt" 2>&1 &
  pid=$!
  window=$(wait_window "$window_limit" "$pid")
  seconds=$(python3 -c "print(f'{$EPOCHREALTIME - $began:.1f}')")
  note=""
  if [ -z "$window" ]; then
    if alive "$pid"; then
      late=$((late + 1))
      window=$(wait_window 50 "$pid")
      seconds=$(python3 -c "print(f'{$EPOCHREALTIME - $began:.1f}')")
      note="; no window within ${window_limit} s"
      [ -n "$window" ] && note="$note (shown after $seconds s)" || { note="$note, none in 60 s"; none=$((none + 1)); }
    else
      note="; ended before its window"
    fi
  fi
  python3 -c "import sys; sys.exit(0 if $seconds > $slowest else 1)" && slowest=$seconds
  [ -n "$window" ] && sleep "$run_seconds"
  clients=$(jack_lsp 2>/dev/null | grep -c '^Vellmix[^:]*:out' || true)
  [ "$clients" -ge 4 ] || { noclient=$((noclient + 1)); note="$note; ${clients} of the 4 output ports on JACK"; }
  quit_program "$pid"
  case "$status" in
    0) ;;
    hung) unclean=$((unclean + 1)); note="$note; did not end within 60 s of SIGTERM" ;;
    *)
      if [ "$status" -gt 128 ] || [ -n "$(ls "$folder"/core* 2>/dev/null)" ]; then
        crashes=$((crashes + 1)); note="$note; CRASHED (status $status)"
      else
        unclean=$((unclean + 1)); note="$note; ended with status $status"
      fi ;;
  esac
  races=$(grep -c '^WARNING: ThreadSanitizer' "$folder/output.txt" || true)
  [ "$races" -gt 0 ] && note="$note; $races ThreadSanitizer reports"
  stalls=$(tail -c +$((log_before + 1)) "$support/log_oq.txt" 2>/dev/null | grep -c '^Stall: .* has not finished a frame' || true)
  [ "$stalls" -gt 0 ] && note="$note; $stalls stall reports"
  printf 'start %3d: window after %5s s, load %s%s\n' "$k" "$seconds" "$(cut -d' ' -f1 /proc/loadavg)" "$note"
  if [ -z "$note" ]; then
    rm -rf "$folder"
  else
    tail -c +$((log_before + 1)) "$support/log_oq.txt" >"$folder/log_oq.txt" 2>/dev/null || true
  fi
done
echo "stress: $starts starts: $crashes crashes, $late without a window within ${window_limit} s ($none without" \
  "one in 60 s), $unclean unclean quits, $noclient without their JACK ports; slowest window $slowest s;" \
  "load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$crashes" = 0 ] && [ "$late" = 0 ] && [ "$unclean" = 0 ]
