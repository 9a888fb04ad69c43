#!/usr/bin/env bash
# The sound-server table, too long for every test run: the real program on
# each server (a private `jackd -d dummy`, a private PipeWire through its JACK
# library and through ALSA's "pipewire" device) x each set-up of outputs made
# in the options window x each situation (a start with the saved settings,
# kills in a row, SIGSTOP 10 s, the server absent at the start): the seconds
# until each output's own ports carry the song, the notice before and after
# the return, threads and memory. Then the breaks through ALSA's "pipewire"
# device against PipeWire's own player in the same run.
#
# Usage: scripts/sound-server-table.sh [filter]   (a gtest filter on the rows,
# e.g. '*pwjack*'). Runs two rows at a time from build/test; each row's output
# goes to $VX_TABLE_OUT (default /tmp/vx-sound-server-table), the table's
# lines to its table.txt. VX_KILLS sets the kills of every row (the two-client
# rows make 20 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$PWD/build/test/test_sound_server_program"
out="${VX_TABLE_OUT:-/tmp/vx-sound-server-table}"
filter="${1:-*}"
mkdir -p "$out"
export ASAN_OPTIONS=detect_leaks=0:intercept_tls_get_addr=0:handle_abort=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 VX_SOURCE_DIR="$PWD"
# The rows and the breaks measurement, as gtest lists them.
"$bin" --gtest_also_run_disabled_tests --gtest_list_tests \
       --gtest_filter="DISABLED_Table/*.*/$filter:*DISABLED_Breaks*" |
  awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }' > "$out/rows.txt"
xargs -P2 -I{} sh -c 'name=$(echo "{}" | tr "/*." "___"); "$0" --gtest_also_run_disabled_tests --gtest_filter="{}" > "$1/$name.txt" 2>&1 || echo "FAILED: {}"' \
      "$bin" "$out" < "$out/rows.txt"
cat "$out"/*.txt | grep -a '^| \|^|   ' > "$out/table.txt" || true
echo "table: $out/table.txt (load $(cut -d' ' -f1-3 /proc/loadavg))"
