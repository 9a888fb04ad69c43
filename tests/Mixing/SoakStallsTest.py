"""The soak's matching of long callbacks with the stall witness's late wakes
(scripts/soak_stalls.py): run as `python3 SoakStallsTest.py <scripts folder>`."""
import sys
import unittest

sys.path.insert(0, sys.argv.pop(1) if len(sys.argv) > 1 else "scripts")
import soak_stalls  # noqa: E402

PERIOD = 0.010   # half a period: 5 ms


class Matching(unittest.TestCase):
    # A callback from 100.000 s for `wall` ms; stalls as {processor: [(from, to), ...]}
    # in seconds; the processor and witnessed ms expected, and the verdict.
    CASES = [
        ("no stall at all", 8, {}, None, 0, "own"),
        ("a stall of its processor over all of it", 100, {6: [(99.999, 100.101)]}, 6, 100, "stall"),
        ("a stall leaving 3 ms of its own", 20, {6: [(100.000, 100.017)]}, 6, 17, "stall"),
        ("a stall leaving 6 ms of its own", 20, {6: [(100.002, 100.016)]}, 6, 14, "own"),
        ("a stall just before it", 8, {6: [(99.990, 100.000)]}, None, 0, "own"),
        ("a stall just after it", 8, {7: [(100.008, 100.020)]}, None, 0, "own"),
        ("overlapping stalls counted once", 20, {6: [(100.000, 100.012), (100.004, 100.013)]}, 6, 13, "own"),
        ("stalls side by side add up", 20, {6: [(100.000, 100.009), (100.009, 100.018)]}, 6, 18, "stall"),
        ("halves on two processors do not add up", 20, {6: [(100.000, 100.010)], 7: [(100.010, 100.020)]},
         6, 10, "own"),
        ("the processor that covers most", 20, {6: [(100.000, 100.004)], 7: [(100.002, 100.019)]}, 7, 17, "stall"),
        ("5 ms lost in short stalls", 8, {6: [(100.0005 + k * 0.0015, 100.0015 + k * 0.0015) for k in range(5)]},
         6, 5, "stall"),
        ("short stalls of 2 ms in all", 8, {6: [(100.001, 100.002), (100.004, 100.005)]}, 6, 2, "own"),
    ]

    def test_table(self):
        for name, wall_ms, stalls, cpu, stalled_ms, verdict in self.CASES:
            with self.subTest(name):
                (start, wall, work, got_cpu, stalled, waited, got) = soak_stalls.classify(
                    [(100.0, wall_ms / 1000, 0.001)], stalls, PERIOD)[0]
                self.assertEqual((start, wall, work, waited), (100.0, wall_ms / 1000, 0.001, 0.0))
                self.assertEqual(got_cpu, cpu)
                self.assertAlmostEqual(stalled * 1000, stalled_ms, places=6)
                self.assertEqual(got, verdict)

    # A pass of 8 ms (3 ms over half the period) with what its thread says of
    # itself: processor ms, involuntary switches, waits, processors it ran on;
    # the witness's stretches; the time it waited for a processor and the verdict.
    PASSES = [
        ("pure work: its processor time is its wall time", 8, 0, 0, [6], {}, 0, "own"),
        ("pure work on a busy processor, stalls elsewhere", 8, 0, 0, [6], {7: [(100.0, 100.008)]}, 0, "own"),
        ("put off its processor for 5 ms, never waiting itself", 3, 5, 0, [6], {}, 5, "stall"),
        ("off its processor for 5 ms but it also waited itself", 3, 5, 1, [6], {}, 0, "own"),
        ("off its processor for 2 ms only", 6, 2, 0, [6], {}, 2, "own"),
        ("charged 8 ms, 5 ms of them its processor stalled", 8, 0, 0, [7],
         {7: [(100.001 + k * 0.0015, 100.002 + k * 0.0015) for k in range(10)]}, 0, "stall"),
        ("the same stalls on a processor it never ran on", 8, 0, 0, [6],
         {7: [(100.001 + k * 0.0015, 100.002 + k * 0.0015) for k in range(10)]}, 0, "own"),
        ("moved from 6 to 7, the stalls on 7", 8, 1, 0, [6, 7], {7: [(100.002, 100.007)]}, 0, "stall"),
    ]

    def test_the_passes_own_account(self):
        for name, work_ms, switches, waits, cpus, stalls, waited_ms, verdict in self.PASSES:
            with self.subTest(name):
                facts = {100.0: {"switches": switches, "waits": waits, "cpus": cpus}}
                got = soak_stalls.classify([(100.0, 0.008, work_ms / 1000)], stalls, PERIOD, facts)[0]
                self.assertAlmostEqual(got[5] * 1000, waited_ms, places=6)
                self.assertEqual(got[6], verdict)

class Parsing(unittest.TestCase):
    def test_lines_as_written(self):
        program = ('Mixing passes of the sound device "jack": 9 passes of 11.61 ms; durations in periods, wall: '
                   '<1/16 7, 1/16-1/8 0, 1/8-1/4 0, 1/4-1/2 0, 1/2-3/4 1, 3/4-1 0, 1-2 0, >=2 1; max 100.55 ms; '
                   'processor time: <1/16 7, 1/16-1/8 0, 1/8-1/4 0, 1/4-1/2 0, 1/2-3/4 1, 3/4-1 0, 1-2 0, >=2 1; '
                   'max 100.55 ms; passes over half the period: 3 (monotonic start s/wall ms/processor ms [step ms '
                   '...]): 1234.500000/6.250/6.000 [deck1 5.120 effects1 1.100 faults 3 switches 0 waits 1 cpu 6>7] 1300.125000/100.550/100.550 [] '
                   'and 1 more not kept; callbacks that found the device lock held: 0')
        self.assertEqual(soak_stalls.parse_callbacks(program),
                         [(1234.5, 0.00625, 0.006), (1300.125, 0.10055, 0.10055)])
        self.assertEqual(soak_stalls.parse_steps(program),
                         {1234.5: "deck1 5.120 effects1 1.100 faults 3 switches 0 waits 1 cpu 6>7", 1300.125: ""})
        self.assertEqual(soak_stalls.parse_facts(soak_stalls.parse_steps(program)[1234.5]),
                         {"switches": 0, "waits": 1, "cpus": [6, 7]})
        self.assertEqual(soak_stalls.parse_facts("deck3 5.945 faults 0 switches 5 waits 0 cpu 7"),
                         {"switches": 5, "waits": 0, "cpus": [7]})
        self.assertEqual(soak_stalls.parse_facts(""), {"switches": None, "waits": None, "cpus": None})
        self.assertEqual(soak_stalls.parse_callbacks("vxtone: callbacks over half the period: 0 (monotonic start "
                                                     "s/wall ms/processor ms):"), [])
        self.assertEqual(soak_stalls.parse_callbacks("a line without the list 1/2/3"), [])
        # The stretch the witness could not run: from its deadline (the wake
        # less its lateness) to the wake, not from the wake before.
        witness = ["vxwitness: processor 6: 100 wakes in 0.1 s; late over 0.5 ms: 3 (6 ms late in all); late over "
                   "2.0 ms: 2, longest 3.00 ms",
                   "vxwitness: processor 6 stalls (monotonic s last seen running/woke late/ms late; every wake over "
                   "0.5 ms late): 10.000000/10.004000/3.000 11.000000/11.003500/2.500 12.000000/12.001600/0.600",
                   "vxwitness: processor 7 stalls (monotonic s last seen running/woke late/ms late; every wake over "
                   "0.5 ms late):"]
        got = soak_stalls.parse_stalls(witness)
        self.assertEqual(sorted(got), [6, 7])
        self.assertEqual(got[7], [])
        for (a, b), (want_a, want_b) in zip(got[6], [(10.001, 10.004), (11.001, 11.0035), (12.001, 12.0016)]):
            self.assertAlmostEqual(a, want_a, places=9)
            self.assertAlmostEqual(b, want_b, places=9)
        self.assertEqual(len(got[6]), 3)


if __name__ == "__main__":
    unittest.main()
