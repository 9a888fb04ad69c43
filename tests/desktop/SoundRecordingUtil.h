// What the program tests find in a recording of the sound server's ports,
// found apart from the program's code: breaks in a recorded sine, breaks of
// one recording that another made at the same time lacks, periods played
// again or out of their turn, and the lag of one channel behind another.
#pragma once

#include "WavFile.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace soundtest {

inline double sampleAt(const WavData& wav, size_t frame, int channel) {
    return double(wav.samples[frame * size_t(wav.channels) + size_t(channel)]);
}

// Breaks in a recorded sine of `hz` on one channel (the frames where they
// start): each sample against the one the sine's recurrence predicts from
// the two before it (x[n] = 2 cos(w) x[n-1] - x[n-2]); a miss above 0.01
// (the songs play at 0.5) starts a break, and the misses within the next
// 10 ms belong to it. A gap of silence is two breaks, its start and its end.
inline std::vector<size_t> breaksIn(const WavData& wav, int channel, double hz) {
    const size_t frames = wav.frames();
    const double c = 2.0 * std::cos(2.0 * M_PI * hz / wav.rate);
    std::vector<size_t> breaks;
    size_t quietUntil = 0;
    for (size_t n = 2; n < frames; ++n) {
        auto x = [&](size_t k) { return sampleAt(wav, k, channel); };
        if (std::fabs(x(n) - (c * x(n - 1) - x(n - 2))) <= 0.01) continue;
        if (n >= quietUntil) breaks.push_back(n);
        quietUntil = n + size_t(wav.rate / 100);
    }
    return breaks;
}

// The breaks of `a` with none of `b` within 10 ms: a break in both
// recordings at once is the recorder's or the server's, not the player's.
inline size_t breaksOnlyIn(const std::vector<size_t>& a, const std::vector<size_t>& b, double rate) {
    size_t only = 0;
    for (size_t at : a) {
        const bool both = std::any_of(b.begin(), b.end(), [&](size_t other) {
            return (at > other ? at - other : other - at) < size_t(rate / 100);
        });
        if (!both) ++only;
    }
    return only;
}

// The breaks after which the recording plays, sample for sample (within
// 1e-4), what it plays one or two periods of one of `periods` frames
// earlier or later: a period played twice, or out of its turn. (A sine
// whose period does not divide the period never matches itself so shifted.)
inline std::vector<size_t> copiedPeriods(const WavData& wav, int channel, const std::vector<size_t>& breaks,
                                         const std::vector<int>& periods) {
    std::vector<size_t> copied;
    const long frames = long(wav.frames());
    auto copiedAt = [&](long b) {
        for (int period : periods) {
            const long p = period;
            for (long shift : {-2 * p, -p, p, 2 * p}) {
                if (b < 0 || b + shift < 0 || b + p + std::max(shift, 0L) > frames) continue;
                bool same = true;
                for (long i = 0; i < p && same; ++i)
                    same = std::fabs(sampleAt(wav, size_t(b + i), channel) -
                                     sampleAt(wav, size_t(b + i + shift), channel)) < 1e-4;
                if (same) return true;
            }
        }
        return false;
    };
    for (size_t at : breaks)
        for (long b = long(at) - 2; b <= long(at); ++b)
            if (copiedAt(b)) {
                copied.push_back(at);
                break;
            }
    return copied;
}

// The lag in frames of channel `late` behind channel `early` (both carrying
// the same noise), from `frames` frames at `from`: the shift within
// +-maxLag with the highest normalized correlation, which goes to `score`.
inline int lagBehind(const WavData& wav, int early, int late, size_t from, size_t frames, int maxLag, double* score) {
    int best = 0;
    double bestScore = -2.0;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double sum = 0, ea = 0, eb = 0;
        for (size_t i = 0; i < frames; ++i) {
            const long j = long(from + i) + lag;
            if (j < 0 || size_t(j) >= wav.frames()) continue;
            const double a = sampleAt(wav, from + i, early), b = sampleAt(wav, size_t(j), late);
            sum += a * b, ea += a * a, eb += b * b;
        }
        const double s = ea > 0 && eb > 0 ? sum / std::sqrt(ea * eb) : -1.0;
        if (s > bestScore) bestScore = s, best = lag;
    }
    if (score) *score = bestScore;
    return best;
}

}  // namespace soundtest
