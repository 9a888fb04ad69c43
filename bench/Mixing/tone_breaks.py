#!/usr/bin/env python3
"""Breaks in a recorded sine, found apart from the program's code.

Usage: tone_breaks.py FILE.wav [HZ]   (16-bit or 32-bit float WAV; channel 1)

Each sample is held against the one the sine's recurrence predicts from the
two before it (x[n] = 2 cos(w) x[n-1] - x[n-2]); a miss above 0.01 (full
scale 1.0) starts a break, and the misses within the next 10 ms belong to
it, so a silent gap is two breaks (its start and its end). The silence
before the player's first sound and after its last is left out. Prints one
line: "SECONDS BREAKS GAPS", GAPS being the silent runs of 1 ms or more.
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


def breaks(x, rate, hz):
    start, end = 0, len(x)
    while start < end and abs(x[start]) < 0.01:
        start += 1
    while end > start and abs(x[end - 1]) < 0.01:
        end -= 1
    c = 2.0 * math.cos(2.0 * math.pi * hz / rate)
    count, gaps, quiet_until, silent = 0, 0, 0, 0
    ms = rate // 1000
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
            count += 1
        quiet_until = n + rate // 100
    return (end - start) / rate, count, gaps


if __name__ == "__main__":
    rate, x = read_wav(sys.argv[1])
    seconds, count, gaps = breaks(x, rate, float(sys.argv[2]) if len(sys.argv) > 2 else 440.0)
    print(f"{seconds:.1f} {count} {gaps}")
