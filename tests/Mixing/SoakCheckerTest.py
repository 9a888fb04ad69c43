"""The soak's period checker (bench/Mixing/SoakJackClient.cpp) against signals
made here, each with one known fault: run as
`python3 SoakCheckerTest.py <vx_soak_jack>`.

The signals are the soak's four tones (309.737, 419.913, 523.351 and
661.127 Hz, 0.15 each, the same on both channels, 44.1 kHz, periods of 512
frames) written here from their formula, apart from the checker's own fit;
`vx_soak_jack verify` checks them period by period as it checks a stream of
the server. The checker takes its level from 2 s to 3 s after the first
sound; each fault comes after that."""
import math
import re
import subprocess
import sys
import unittest
from array import array

CHECKER = sys.argv.pop(1) if len(sys.argv) > 1 else "build/test/vx_soak_jack"
RATE, PERIOD, TONES, LEVEL = 44100, 512, (309.737, 419.913, 523.351, 661.127), 0.15
SECONDS = 5.0
AT = int(4.5 * RATE) // PERIOD * PERIOD   # the first frame of a period 4.5 s in


def tones(frames, hz=lambda t, k: TONES[t], gain=lambda k: 1.0):
    """The two tones frame by frame; hz(t, k) the frequency of tone t at frame
    k (its phase goes on without a jump), gain(k) a factor on both."""
    out, phase = [], [0.0] * len(TONES)
    for k in range(frames):
        out.append(gain(k) * LEVEL * sum(math.sin(p) for p in phase))
        for t in range(len(TONES)):
            phase[t] += 2 * math.pi * hz(t, k) / RATE
    return out


def check(mono, missed=()):
    """The checker's figures for a signal (the same on both channels);
    `missed`: periods after which the server's clock runs one period on
    without the checker."""
    data = array("f")
    for v in mono:
        data.append(v)
        data.append(v)
    args = [CHECKER, "verify", ",".join(str(f) for f in TONES), str(RATE), str(PERIOD)]
    if missed:
        args.append("missed=" + ",".join(str(k) for k in missed))
    run = subprocess.run(args, input=data.tobytes(), capture_output=True, timeout=120)
    text = run.stdout.decode()
    assert run.returncode == 0, text + run.stderr.decode()
    m = re.search(r"^vxcheck: recording .*?: (\d+) periods checked; the tones (\d+), silent (\d+), breaks (\d+) .*"
                  r"; WRONG (\d+), torn (\d+) \(", text, re.M)
    assert m, text
    figures = dict(zip(("checked", "right", "silent", "breaks", "wrong", "torn"), map(int, m.groups())))
    return figures, text


N = int(SECONDS * RATE)
CLEAN = tones(N)


def with_click(x):
    y = list(x)
    y[AT + 200] += 0.01                    # one sample, 1 % of full scale
    return y


def half_zeroed(x):
    y = list(x)
    y[AT + PERIOD // 2:AT + PERIOD] = [0.0] * (PERIOD // 2)
    return y


def half_repeated(x):
    # The period's second half is the period before's second half again.
    y = list(x)
    y[AT + PERIOD // 2:AT + PERIOD] = x[AT - PERIOD // 2:AT]
    return y


def frames_lost(x):
    return x[:AT + 100] + x[AT + 200:]     # 100 frames skipped inside a period


def a_silent_period(x):
    y = list(x)
    y[AT:AT + PERIOD] = [0.0] * PERIOD    # the source goes on meanwhile: no break after it
    return y


FAULT_FROM = int(4.0 * RATE)

# name, signal, the figures expected (None: any), a text the events must show
CASES = [
    ("the clean tones", CLEAN, dict(wrong=0, torn=0, breaks=0, silent=0), None),
    ("the clean tones in 16-bit steps", [round(v * 32767) / 32768 for v in CLEAN],
     dict(wrong=0, torn=0, breaks=0, silent=0), None),
    ("the 419.913 Hz tone 0.02 Hz high from 4 s",
     tones(N, hz=lambda t, k: TONES[t] + (0.02 if t == 1 and k >= FAULT_FROM else 0)),
     dict(torn=0, breaks=0), "off the server's clock"),
    ("both tones 1 % louder from 4 s", tones(N, gain=lambda k: 1.01 if k >= FAULT_FROM else 1.0),
     dict(torn=0, breaks=0), "of its level"),
    ("a one-sample click of 0.01", with_click(CLEAN), dict(wrong=1, torn=0, breaks=0), "a click at frame 200"),
    ("a period half zeroed", half_zeroed(CLEAN), dict(wrong=0, torn=1, breaks=0), None),
    ("a period half repeated", half_repeated(CLEAN), dict(wrong=0, torn=1, breaks=0), None),
    ("100 frames lost", frames_lost(CLEAN), dict(breaks=1, torn=0), None),
    ("a silent period", a_silent_period(CLEAN), dict(wrong=0, torn=0, breaks=0, silent=1), None),
]


class EachFaultIsCaught(unittest.TestCase):
    def test_table(self):
        for name, signal, expected, shown in CASES:
            with self.subTest(name):
                figures, text = check(signal)
                self.assertGreater(figures["checked"], 150, text)
                for key, value in expected.items():
                    self.assertEqual(figures[key], value, "%s: %s\n%s" % (name, key, text))
                if shown:
                    self.assertGreater(figures["wrong"], 0, text)
                    self.assertIn(shown, text)
                # A wrong period is a period, not a whole second of them.
                self.assertLessEqual(figures["wrong"], 120, text)

    def test_a_pitch_error_is_wrong_for_the_rest_of_the_stream(self):
        # 0.02 Hz drifts 0.02 radians from the clock in 0.16 s: over the last
        # second the checker must find it again and again, not once.
        figures, text = check(tones(N, hz=lambda t, k: TONES[t] + (0.02 if t == 1 and k >= FAULT_FROM else 0)))
        self.assertGreaterEqual(figures["wrong"], 4, text)

    def test_a_slip_of_any_length_is_a_break(self):
        # Frames skipped or played again inside a period, by lengths that
        # two tones of 330 and 440 Hz hid (whole periods of both: 401, 802
        # and 1203 frames) and others up to a second. The signal is made once
        # long enough for every slip.
        longest = RATE
        source = tones(N + longest)
        for slip in (1, 2, 3, 401, 802, 1203, 4410, 11025, 22050, 33075, 44100):
            for name, signal in (("skipped", source[:AT + 100] + source[AT + 100 + slip:N + slip]),
                                 ("again", source[:AT + 100] + source[AT + 100 - slip:N - slip])):
                with self.subTest(slip=slip, way=name):
                    # (The period the slip falls in is not the tones: wrong.)
                    figures, text = check(signal)
                    self.assertEqual(figures["breaks"], 1, text)

    def test_a_cycle_the_checker_missed_is_not_the_streams_break(self):
        # The server's clock runs one period on while the stream did not (a
        # cycle it skipped for every client): booked apart. The stream that
        # went on with the clock (its period lost to the checker only) has
        # no break at all; one that lost frames on its own still has its break.
        k = AT // PERIOD
        figures, text = check(CLEAN, missed=(k,))
        self.assertEqual(figures["breaks"], 0, text)
        self.assertIn("recording phase jump after cycles the server ran without the checker", text)
        figures, text = check(CLEAN[:AT + PERIOD] + CLEAN[AT + 2 * PERIOD:], missed=(k,))
        self.assertEqual(figures["breaks"], 0, text)
        self.assertNotIn("recording phase jump", text)
        figures, text = check(frames_lost(CLEAN), missed=(k + 4,))
        self.assertEqual(figures["breaks"], 1, text)


if __name__ == "__main__":
    unittest.main()
