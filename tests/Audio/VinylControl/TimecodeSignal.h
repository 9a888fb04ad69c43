// Test-signal generator for the timecode decoder, written from the timecode
// layout: a carrier whose half-waves (null passes) come at the type's
// interval, each half-wave's peak high for a 1 bit and low for a 0 bit. The
// record position theta counts null passes: the left channel's peak k sits
// at theta = k (even k a maximum), the right channel's peak j at theta =
// j + 0.5 with the opposite sign of left peak j, so that when the record
// turns forward the right channel's peaks come a quarter period before the
// left's (the order the decoder reads as forward). Any speed (negative runs
// backward), scratch curves through per-sample speeds, noise, level,
// swapped channels and inverted polarity.
//
// Layouts (bit functions of the peak index):
// - type 4: frames of 16 null passes; frame f holds left e(0..15) at left
//   peaks 16f + i and right d(0..15) at right peaks 16f + i (see
//   VellmixFrame below, written from the format's bit layout alone).
// - type 0: frames of 16 on the right from peak 16f + 1 (sync in d(0..3)),
//   the left word at the same indexes; code = left word + right word * 65536.
// - type 1: one bit per left peak; the table maps 36-bit windows.
// - type 2: one bit per carrier cycle c on the minima (right 2c, left 2c+1).
// - type 6: one bit per null pass k on left k and right k - 1, maxima and minima.
// Tables of our own for the table types are built from the same bit
// functions and written in the table file format.
//
// The type-4 encoder shares nothing with the decoder: it includes no decoder
// header and uses none of its helpers, so a misreading of the format cannot
// hide in both.
#pragma once

#include "TimecodeTables.h"   // tTimecodeEntry, for the tables of the table types

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace tcsignal {

// One type-4 frame, built from the format's description: a frame is 16
// null passes; the left peaks carry e(0..15), the right peaks d(0..15).
//   e(0..3) = 1 1 1 0 and d(9..12) = 1 1 1 0   the syncs (high high high low)
//   e(4) = bit 18 of the frame number, e(5..15) = bits 17..7, d(0..6) = bits 6..0
//   d(7)  = (e(4) + ... + e(15) + d(0) + ... + d(6)) mod 2
//   d(8)  = (e(4) + ... + e(14)) mod 2
//   d(13) = (e(15) + d(0) + ... + d(6)) mod 2
//   d(14) = 0 (the format gives it no meaning)
//   d(15) = (every other bit of the frame, e(0..15) and d(0..14)) mod 2
// The frame number is the code word, 19 bits: frames before 0 and beyond the
// last wrap around (frame -1 is the all-one word).
struct VellmixFrame {
    int e[16] = {};
    int d[16] = {};

    explicit VellmixFrame(long long frame) {
        const long long words = 1LL << 19;
        const long long word = ((frame % words) + words) % words;
        auto wordBit = [word](int n) { return int((word / (1LL << n)) % 2); };
        e[0] = e[1] = e[2] = 1;
        e[3] = 0;
        e[4] = wordBit(18);
        for (int i = 5; i <= 15; ++i) e[i] = wordBit(17 - (i - 5));
        for (int i = 0; i <= 6; ++i) d[i] = wordBit(6 - i);
        d[9] = d[10] = d[11] = 1;
        d[12] = 0;
        auto sum = [](const int* bits, int from, int to) {
            int s = 0;
            for (int i = from; i <= to; ++i) s += bits[i];
            return s;
        };
        d[7] = (sum(e, 4, 15) + sum(d, 0, 6)) % 2;
        d[8] = sum(e, 4, 14) % 2;
        d[13] = (e[15] + sum(d, 0, 6)) % 2;
        d[14] = 0;
        d[15] = (sum(e, 0, 15) + sum(d, 0, 14)) % 2;
    }
};

inline int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Deterministic pseudo-random bit of a position (any sign).
inline int hashBit(int64_t p, uint32_t seed) {
    uint64_t x = uint64_t(p) * 0x9E3779B97F4A7C15ull ^ seed;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return int(x & 1);
}

struct Generator {
    int type = 4;
    double rate = 44100.0;
    double theta = 0.0;           // record position, null passes
    double amplitude = 12000.0;   // high peak
    double lowRatio = 0.55;       // low peak = amplitude * lowRatio
    double snrDb = 0.0;           // 0: no noise
    bool swapChannels = false;
    bool invert = false;
    bool constantTone = false;    // every peak high
    uint32_t seed = 1234;
    std::mt19937 rng{42};
    std::normal_distribution<double> normal{0.0, 1.0};

    // Type 4: the frame last asked for, kept (a frame spans many samples).
    mutable long long frameNumber = 0;
    mutable VellmixFrame frameBits{0};
    const VellmixFrame& frame(long long f) const {
        if (f != frameNumber) {
            frameBits = VellmixFrame(f);
            frameNumber = f;
        }
        return frameBits;
    }

    double nullPass44() const {
        static const double k[8] = {18.375, 21.0, 22.05, 18.375, 16.96153846153846, 17.143875, 11.025, 22.05};
        return k[type];
    }
    double samplesPerNullPass() const { return nullPass44() * rate / 44100.0; }
    double msPerNullPass() const {
        static const double k[8] = {0.4166666666666667, 0.47619047619047616, 0.5, 0.4166666666666667,
                                    0.38461538461538464, 0.4231292517006803, 0.25, 0.5};
        return k[type];
    }
    double needleMs() const { return theta * msPerNullPass(); }
    void setNeedleMs(double ms) { theta = ms / msPerNullPass(); }

    int leftBit(int k) const {
        if (constantTone) return 1;
        switch (type) {
        case 4: return frame(floorDiv(k, 16)).e[k - 16 * floorDiv(k, 16)];
        case 0: {
            const int f = floorDiv(k - 1, 16), i = k - 1 - 16 * f;
            return (fsLeftWord(f) >> (15 - i)) & 1;
        }
        case 1: return hashBit(k, seed);
        case 2: return (k & 1) ? hashBit(floorDiv(k - 1, 2), seed) : 1;   // minima carry bits
        default: return hashBit(k, seed);   // types 5, 6: one bit per null pass on both channels
        }
    }
    int rightBit(int j) const {
        if (constantTone) return 1;
        switch (type) {
        case 4: return frame(floorDiv(j, 16)).d[j - 16 * floorDiv(j, 16)];
        case 0: {
            const int f = floorDiv(j - 1, 16), i = j - 1 - 16 * f;
            return (fsRightWord(f) >> (15 - i)) & 1;
        }
        case 1: return hashBit(j + 7777777, seed);
        case 2: return (j & 1) ? 1 : hashBit(floorDiv(j, 2), seed);
        default: return hashBit(j + 1, seed);   // right j and left j + 1 carry one bit
        }
    }
    // Type 0 words of frame f: the left word, and the right word with its sync.
    static int fsLeftWord(int f) { return (f * 40503 + 1) & 0xFFFF; }
    static int fsRightWord(int f) { return 0xE000 | ((f * 2654435761u >> 7) & 0x0FFF); }

    // Type 2 and 6 bit of carrier cycle / null pass p.
    int cycleBit(int p) const { return hashBit(p, seed); }

    // One sample pair at the given speed (null passes per null-pass interval).
    void next(double speed, float& left, float& right) {
        const double th = theta;
        const int k = int(std::lround(th));
        const int j = int(std::floor(th));
        const double hl = leftBit(k) ? 1.0 : lowRatio;
        const double hr = rightBit(j) ? 1.0 : lowRatio;
        double l = amplitude * hl * std::cos(M_PI * th);
        double r = -amplitude * hr * std::sin(M_PI * th);
        if (snrDb > 0) {
            const double rms = amplitude * (1.0 + lowRatio) / 2.0 / std::sqrt(2.0);
            const double n = rms / std::pow(10.0, snrDb / 20.0);
            l += n * normal(rng);
            r += n * normal(rng);
        }
        if (invert) {
            l = -l;
            r = -r;
        }
        if (swapChannels) std::swap(l, r);
        left = float(l);
        right = float(r);
        theta += speed / samplesPerNullPass();
    }
};

// Our own tables, one entry per position, sorted by code, duplicates dropped.
// Times are in 1/48 ms; `shift` moves the time of a code to the needle time
// at which the decoder reads it (in null passes), `offsetMs` is the type's
// getTime offset.
inline std::vector<tTimecodeEntry> sortedUnique(std::vector<tTimecodeEntry> e, bool unsignedA) {
    auto less = [unsignedA](const tTimecodeEntry& x, const tTimecodeEntry& y) {
        if (x.a != y.a) return unsignedA ? uint32_t(x.a) < uint32_t(y.a) : x.a < y.a;
        return x.b < y.b;
    };
    std::sort(e.begin(), e.end(), less);
    std::vector<tTimecodeEntry> out;
    for (size_t i = 0; i < e.size(); ++i) {
        const bool dupPrev = i > 0 && e[i].a == e[i - 1].a && e[i].b == e[i - 1].b;
        const bool dupNext = i + 1 < e.size() && e[i].a == e[i + 1].a && e[i].b == e[i + 1].b;
        if (!dupPrev && !dupNext) out.push_back(e[i]);
    }
    return out;
}

// Table of a table type over positions first .. last (frames for type 0,
// left peaks for 1, cycles for 2, null passes for 6).
inline std::vector<tTimecodeEntry> buildTable(const Generator& g, int first, int last, double shift,
                                              double offsetMs, double sideBase = 0) {
    std::vector<tTimecodeEntry> e;
    const double ms = g.msPerNullPass();
    auto timeOf = [&](double np) { return int32_t(std::lround((np * ms + offsetMs) * 48.0 + sideBase)); };
    for (int p = first; p <= last; ++p) {
        switch (g.type) {
        case 0: {
            const uint32_t code = uint32_t(Generator::fsLeftWord(p)) + uint32_t(Generator::fsRightWord(p)) * 65536u;
            e.push_back({int32_t(code), 0, timeOf(16.0 * p + 1 + shift)});
            break;
        }
        case 1: {
            int a = 0, b = 0;
            for (int i = 0; i < 18; ++i) {
                a |= g.leftBit(p + i) << i;
                b |= g.leftBit(p + 18 + i) << i;
            }
            if (a && b) e.push_back({a, b, timeOf(p + shift)});
            break;
        }
        case 2: {
            int a = 0;
            for (int i = 0; i < 29; ++i) a |= g.leftBit(2 * (p + i) + 1) << i;
            if (a) e.push_back({a, 0, timeOf(2.0 * p + shift)});
            break;
        }
        case 6: {
            int a = 0, b = 0;
            for (int i = 0; i < 62; ++i) {
                if (i < 31) a |= g.leftBit(p + i) << i;
                else b |= g.leftBit(p + i) << (i - 31);
            }
            if (a || b) e.push_back({a, b, timeOf(p + shift)});
            break;
        }
        default: break;
        }
    }
    return sortedUnique(std::move(e), g.type == 0);
}

// The table file image of a type.
inline std::string tableFile(int type, const std::vector<tTimecodeEntry>& entries, int32_t magic = 123,
                             int32_t format = -1, int32_t version = -1, int64_t count = -1) {
    std::string s;
    auto put32 = [&](int32_t v) {
        for (int i = 0; i < 4; ++i) s.push_back(char((uint32_t(v) >> (8 * i)) & 0xFF));
    };
    const bool serato = type == 2 || type == 7;
    put32(magic);
    put32(format >= 0 ? format : serato ? 457 : 456);
    put32(version >= 0 ? version : serato ? 2 : type);
    put32(int32_t(count >= 0 ? count : int64_t(entries.size())));
    for (const auto& e : entries) {
        if (type == 0) {
            put32(e.a);   // uint16 a then uint16 b, little-endian: the 32-bit code
        } else {
            put32(e.a);
            if (type == 1 || type == 6) put32(e.b);
        }
        put32(e.time);
    }
    return s;
}

} // namespace tcsignal
