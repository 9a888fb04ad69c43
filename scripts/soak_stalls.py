"""Long callbacks against the machine's stalls, for scripts/soak.sh.

The program's log line of its mixing passes and the soak clients' figures
list each callback over half the period as "start/wall ms/processor ms"
(start in seconds of the monotonic clock), the program's each followed by
where its time went and what happened to its thread within the pass
("[deck1 5.120 effects1 0.300 faults 0 switches 5 waits 0 cpu 7]": steps in
ms; page faults; involuntary context switches, put off the processor for
another thread; voluntary ones, the pass gave its processor up itself; the
processor it began on, "cpu 6>7" when it ended on another). The stall
witness (`vx_soak_jack witness`) lists, per processor, every wake more than
0.5 ms late as "last seen running/woke/ms late" on the same clock: its
thread, above every client's, could not run from its deadline (the wake
less its lateness) to its wake, so the processor was taken from the
clients for all of that stretch.

The rule: a long callback is "the machine's" ("stall") only when the time
its processor was shown taken away covers all of its excess over half the
period (what is left of it, the time taken out, is under half a period);
else it counts "from its own work" ("own"). The time taken away is the
larger of
 - the witness's: the stretches of lateness of the processors the pass ran
   on (the program's passes say which; for the references, whichever
   processor's stretches cover most of the callback) inside the callback,
   overlaps counted once;
 - the pass's own: its wall time less its processor time, when it was put
   off its processor (switches) and never gave it up itself (no waits), so
   that all the time it did not run it was waiting for the processor. The
   processor time is an upper bound of the pass's own (what its thread used
   since the pass before), so this is a lower bound of the wait.
A pass that computes for its whole wall time, or that waits for something
of its own (a lock), stays "own" however busy the machine was around it.
"""
import re

ENTRY = re.compile(r"(\d+\.\d+)/(\d+\.\d+)/(\d+\.\d+)")
STEPS = re.compile(r"(\d+\.\d+)/\d+\.\d+/\d+\.\d+ \[([^\]]*)\]")
RULE = ("a callback over half the period is the machine's only when the time its processor was shown taken away "
        "(the witness's lateness on its processor inside it, or, for a pass put off its processor that never "
        "waited itself, its wall less its processor time) covers all of its excess over half the period; "
        "else it is its own work")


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


def parse_facts(steps):
    """What happened to a pass's thread, from its steps text: {"switches", "waits", "cpus"}
    (None for a figure the text does not give)."""
    def number(name):
        m = re.search(r"\b%s (\d+)" % name, steps)
        return int(m.group(1)) if m else None
    m = re.search(r"\bcpu (\d+)(?:>(\d+))?", steps)
    cpus = sorted({int(c) for c in m.groups() if c is not None}) if m else None
    return {"switches": number("switches"), "waits": number("waits"), "cpus": cpus}


def parse_stalls(lines):
    """{processor: [(deadline s, woke s), ...]}: the stretches the witness's thread
    could not run, from the witness's output."""
    stalls = {}
    for line in lines:
        m = re.match(r"vxwitness: processor (\d+) stalls \([^)]*\):(.*)", line)
        if m:
            stalls[int(m.group(1))] = [(float(b) - float(ms) / 1000, float(b)) for _, b, ms in ENTRY.findall(m.group(2))]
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


def classify(callbacks, stalls, period, facts=None):
    """Each callback as (start, wall, work, processor, witnessed s, waited s, verdict):
    the processor whose stretches of lateness cover most of it (of those it ran
    on, when known), the seconds they cover, the seconds the pass itself shows
    it waited for a processor, and "stall" or "own" by the rule above.
    `facts`: {start: parse_facts(...)} of the callbacks that give them."""
    result = []
    for start, wall, work in callbacks:
        fact = (facts or {}).get(start) or {}
        ran_on = fact.get("cpus")
        cpu, witnessed = None, 0.0
        for c, intervals in sorted(stalls.items()):
            if ran_on is not None and c not in ran_on:
                continue
            s = covered(start, start + wall, intervals)
            if s > witnessed:
                cpu, witnessed = c, s
        waited = 0.0
        if fact.get("waits") == 0 and (fact.get("switches") or 0) > 0:
            waited = max(0.0, wall - work)
        taken = max(witnessed, waited)
        verdict = "stall" if wall - taken < period / 2 else "own"
        result.append((start, wall, work, cpu, witnessed, waited, verdict))
    return result
