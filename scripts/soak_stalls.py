"""Long callbacks against the machine's stalls, for scripts/soak.sh.

The program's log line of its mixing passes and the soak clients' figures
list each callback over half the period as "start/wall ms/processor ms"
(start in seconds of the monotonic clock), the program's each followed by
where its time went ("[deck1 5.120 effects1 0.300 ...]", ms); the stall witness
(`vx_soak_jack witness`) lists, per processor, each late wake as
"last seen running/woke/ms late" on the same clock: the processor was
stopped somewhere between the two times.

A long callback is "during a stall of the machine" when, with the time it
shared with the stalls of one processor taken out (the processor it most
likely ran on: the one whose stalls cover most of it), less than half a
period is left; else the rest is its own (its work, or its wait behind the
server and the other clients), and it counts "from its own work".
"""
import re

ENTRY = re.compile(r"(\d+\.\d+)/(\d+\.\d+)/(\d+\.\d+)")
STEPS = re.compile(r"(\d+\.\d+)/\d+\.\d+/\d+\.\d+ \[([^\]]*)\]")


def parse_callbacks(line):
    """(start s, wall s, processor s) of each listed long callback of a figures line."""
    _, found, rest = line.partition("over half the period: ")
    if not found:
        return []
    return [(float(a), float(b) / 1000, float(c) / 1000) for a, b, c in ENTRY.findall(rest)]


def parse_steps(line):
    """{start s: "step ms ..."} of each listed long callback that says where its time went."""
    _, found, rest = line.partition("over half the period: ")
    return {float(a): steps for a, steps in STEPS.findall(rest)} if found else {}


def parse_stalls(lines):
    """{processor: [(since s, woke s), ...]} from the witness's output."""
    stalls = {}
    for line in lines:
        m = re.match(r"vxwitness: processor (\d+) stalls \([^)]*\):(.*)", line)
        if m:
            stalls[int(m.group(1))] = [(float(a), float(b)) for a, b, _ in ENTRY.findall(m.group(2))]
    return stalls


def covered(start, end, intervals):
    """Seconds of [start, end] inside the union of the intervals."""
    pieces = sorted((max(a, start), min(b, end)) for a, b in intervals if a < end and b > start)
    total, reach = 0.0, start
    for a, b in pieces:
        if b > reach:
            total += b - max(a, reach)
            reach = b
    return total


def classify(callbacks, stalls, period):
    """Each callback with the processor whose stalls cover most of it, the
    seconds covered and its verdict ("stall" or "own")."""
    result = []
    for start, wall, work in callbacks:
        cpu, stalled = None, 0.0
        for c, intervals in sorted(stalls.items()):
            s = covered(start, start + wall, intervals)
            if s > stalled:
                cpu, stalled = c, s
        verdict = "stall" if wall - stalled < period / 2 else "own"
        result.append((start, wall, work, cpu, stalled, verdict))
    return result
