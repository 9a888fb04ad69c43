#!/usr/bin/env python3
"""Breaks in a recorded sine, found apart from the program's code.

Usage: tone_breaks.py FILE.wav [HZ] [--heard-in OTHER.wav]
       (16-bit or 32-bit float WAV; channel 1)

Each sample is held against the one the sine's recurrence predicts from the
two before it (x[n] = 2 cos(w) x[n-1] - x[n-2]); a miss above 0.01 (full
scale 1.0) starts a break, and the misses within the next 10 ms belong to
it, so a silent gap is two breaks (its start and its end). The silence
before the player's first sound and after its last is left out. Prints one
line: "SECONDS BREAKS GAPS", GAPS being the silent runs of 1 ms or more.

With --heard-in, OTHER.wav is a second recording of the same sound made at
the same time (another recorder of the same sink): a break of FILE counts
only when OTHER has one too, at the same place in the sound (near where
the last break found in both puts it), with the same jump of the sine's
phase and silence or none alike. A recorder that misses a cycle of its server
loses that cycle from its own file alone (a jump of a whole cycle with no
silence, which a listener of the sink never hears); a break in the sink's
sound is in both. Then prints "SECONDS BREAKS GAPS ALONE", ALONE being
FILE's breaks that OTHER does not have.
"""
import array
import math
import struct
import sys


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit(f"{path}: not a WAV file")
    at, fmt, rate, channels, bits, samples = 12, 1, 0, 0, 0, None
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if chunk == b"fmt ":
            fmt, channels, rate = struct.unpack("<HHI", body[:8])
            bits = struct.unpack("<H", body[14:16])[0]
            if fmt == 0xFFFE:  # extensible: the sub-format's first two bytes
                fmt = struct.unpack("<H", body[24:26])[0]
        elif chunk == b"data":
            # (a recorder stopped by a signal may leave the size unset)
            body = data[at + 8:] if size in (0, 0xFFFFFFFF) or at + 8 + size > len(data) else body
            if fmt == 3 and bits == 32:
                samples = array.array("f")
                scale = 1.0
            elif fmt == 1 and bits == 16:
                samples = array.array("h")
                scale = 1.0 / 32768.0
            else:
                raise SystemExit(f"{path}: format {fmt}/{bits} bits not read")
            usable = len(body) - len(body) % (samples.itemsize * channels)
            samples.frombytes(body[:usable])
            break
        at += 8 + size + (size & 1)
    if samples is None:
        raise SystemExit(f"{path}: no data")
    left = samples[::channels]
    return rate, [v * scale for v in left] if scale != 1.0 else list(left)


def phase(x, n, w):
    """The sine's phase at sample n, from it and the sample before."""
    cos_phase = (x[n] * math.cos(w) - x[n - 1]) / math.sin(w)
    return math.atan2(x[n], cos_phase)


def break_list(x, rate, hz):
    """(seconds of sound, [(sample, phase jump in samples, silent), ...], gaps)."""
    start, end = 0, len(x)
    while start < end and abs(x[start]) < 0.01:
        start += 1
    while end > start and abs(x[end - 1]) < 0.01:
        end -= 1
    w = 2.0 * math.pi * hz / rate
    c = 2.0 * math.cos(w)
    found, gaps, quiet_until, silent = [], 0, 0, 0
    ms = rate // 1000
    after = rate // 200  # the phase after a break, 5 ms on
    for n in range(start + 2, end):
        v = x[n]
        if v == 0.0:
            silent += 1
            if silent == ms:
                gaps += 1
        else:
            silent = 0
        if abs(v - (c * x[n - 1] - x[n - 2])) <= 0.01:
            continue
        if n >= quiet_until:
            jump = 0.0
            if n + after < end:
                expected = phase(x, n - 1, w) + (after + 1) * w
                jump = ((phase(x, n + after, w) - expected) % (2.0 * math.pi)) / w
            found.append((n, jump, v == 0.0))
        quiet_until = n + rate // 100
    return (end - start) / rate, found, gaps


def breaks(x, rate, hz):
    seconds, found, gaps = break_list(x, rate, hz)
    return seconds, len(found), gaps


def heard_in_both(mine, other, rate, hz):
    """How many breaks of `mine` `other` has too: in order, each the one
    nearest to where the last match puts it, with the same jump of phase
    and silence or none alike. The recorders started apart, and each cycle
    one recorder loses moves its file against the other's: the nearness
    allowed is 100 ms, and for the start of a silence it grows by 100 ms
    for each second since the last match (up to 1 s), so that a run of lost
    cycles does not lose the track. (Not for a jump with no silence: each
    lost cycle of 1024 frames jumps the same 42.2 samples of a 440 Hz sine.)"""
    period = rate / hz
    offset, last, used, both = 0, 0, set(), 0
    for n, jump, silent in mine:
        window = min(rate, rate // 10 + (n - last) // 10) if silent else rate // 10
        best = None
        for k, (m, other_jump, other_silent) in enumerate(other):
            turn = abs(jump - other_jump) % period
            if k in used or abs(m - n - offset) > window or min(turn, period - turn) > 3.0 or silent != other_silent:
                continue
            if best is None or abs(m - n - offset) < abs(other[best][0] - n - offset):
                best = k
        if best is not None:
            used.add(best)
            offset, last = other[best][0] - n, n
            both += 1
    return both


if __name__ == "__main__":
    args = sys.argv[1:]
    other_path = None
    if "--heard-in" in args:
        at = args.index("--heard-in")
        other_path = args[at + 1]
        del args[at:at + 2]
    rate, x = read_wav(args[0])
    hz = float(args[1]) if len(args) > 1 else 440.0
    seconds, found, gaps = break_list(x, rate, hz)
    if other_path is None:
        print(f"{seconds:.1f} {len(found)} {gaps}")
    else:
        other_rate, y = read_wav(other_path)
        both = heard_in_both(found, break_list(y, other_rate, hz)[1], rate, hz)
        print(f"{seconds:.1f} {both} {gaps} {len(found) - both}")
