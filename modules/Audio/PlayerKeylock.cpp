// Keylock: playing at a changed tempo without changing the pitch.
//
// The play position p moves by the rate r per output frame (where the song
// is); the read pointer q, from which the sound is read, moves by the
// keylock rate k (the tempo-neutral step). From time to time q is spliced
// back to p with a 128-frame crossfade; the splice is planned where the sound
// at both pointers is most alike (a sum-of-differences search), so that the
// crossfade joins similar waveforms.
//
// Threads: the keylock read and the plans run on the audio thread inside
// process(); parameter 44 runs on the main thread (it also plans once, and
// waits at most 75 ms for a running crossfade when keylock goes off).
// Positions are source frames; samples are read at the integer part of a
// position (0 below 0 or beyond the decoded part).
#include "Player.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

#include "Resample.h"

namespace {

// Coarse search taps: 43 taps 3k apart, then 11 taps 6k apart from 129k.
constexpr int kCoarseNearTaps = 43;
constexpr double kCoarseNearStep = 3.0;
constexpr int kCoarseFarTaps = 11;
constexpr double kCoarseFarStart = 129.0;
constexpr double kCoarseFarStep = 6.0;
constexpr int kCoarseRounds = 360;
// Refinement taps: 128 taps k apart, then 64 taps 2k apart from 128k.
constexpr int kFineNearTaps = 128;
constexpr int kFineFarTaps = 64;
constexpr double kFineFarStart = 128.0;
constexpr double kFineFarStep = 2.0;
constexpr double kRefineBack = 1.15;    // steps before the coarse result
constexpr double kRefineSpan = 2.5;     // coarse steps the refinement covers
constexpr double kRefineDivisor = 15.0; // fine step = coarse step / 15 (at least 1)
// Target search: 512 candidates, 64 taps 2k apart on channel 0.
constexpr int kTargetWindow = 512;
constexpr int kTargetTaps = 64;

double truncDistance(double a, double b) { return std::fabs(std::trunc(a - b)); }

} // namespace

// The searches read single samples at the integer part of a position, 0
// below 0 and beyond the decoded song: straight from an in-memory buffer, and
// through getSample (which knows the window) from a ring.
struct Player::tSampleTaps {
    Player* player;
    const int16_t* buffer;
    unsigned limit;  // frames readable straight from the buffer
    bool mono;
    bool direct;
    float operator()(double pos, int channel) const {
        if (!(pos >= 0.0) || pos >= 4294967296.0) return 0.0f;
        unsigned f = static_cast<unsigned>(pos);
        if (!direct) return static_cast<float>(player->getSample(f, channel));
        if (!buffer || f >= limit) return 0.0f;
        return mono ? buffer[f] : buffer[static_cast<size_t>(f) * 2 + (channel == 1 ? 1 : 0)];
    }
    // The summed differences |sample(p + off[j], c) - sample(q + off[j], c)|
    // over count taps whose channel alternates from 0 (offsets ascending
    // from 0); with skipNegative a tap where either position is below 0
    // adds nothing. Where every tap of both lies inside the in-memory
    // buffer the samples are read straight, without a check per tap.
    double difference(const double* off, int count, double p, double q, bool skipNegative) const {
        double D = 0.0;
        const double last = off[count - 1];
        if (direct && buffer && last >= 0.0 && p >= 0.0 && q >= 0.0 && p + last < limit && q + last < limit) {
            const size_t stride = mono ? 1 : 2;
            const size_t second = mono ? 0 : 1;
            for (int j = 0; j < count; ++j) {
                const size_t c = (j & 1) ? second : 0;
                const float a = buffer[static_cast<size_t>(static_cast<unsigned>(p + off[j])) * stride + c];
                const float b = buffer[static_cast<size_t>(static_cast<unsigned>(q + off[j])) * stride + c];
                D += std::fabs(a - b);
            }
            return D;
        }
        for (int j = 0; j < count; ++j)
            if (!skipNegative || (p + off[j] >= 0.0 && q + off[j] >= 0.0))
                D += std::fabs((*this)(p + off[j], j & 1) - (*this)(q + off[j], j & 1));
        return D;
    }
};

Player::tSampleTaps Player::sampleTaps() {
    return {this, sampleBuffer.load(std::memory_order_relaxed),
            std::min({length.load(std::memory_order_relaxed), loaded.load(std::memory_order_acquire),
                      capacity.load(std::memory_order_relaxed)}),
            monoBuffer.get(), !streamsFromRing};
}

void Player::keylockRead(float* left, float* right) {
    const double p = position;
    const double r = rate;
    const double k = keylockRate;
    double q = readPointer;
    const double next = nextSwitchPosition;
    // "Passed" follows the direction of play.
    const bool passed = next > 0.0 && (r >= 0.0 ? p > next : p < next);
    if ((passed || truncDistance(q, p) > driftLimit) && crossfadeCounter <= 0) {
        crossfadeFrom = q;
        crossfadeCounter = kCrossfadeFrames;
        double target = replan ? findBestSwitchTarget() : p;
        q = target;
        readPointer = q;
        nextSwitchPosition = findBestSwitchPosition(true);
    }
    frameReadPosition = q;
    readSong(0, q, left, right);
    readPointer = q + k;
}

Player::tKeylockFigures Player::keylockFigures(double r, double k, double driftLimit, double fileRate,
                                               double bound) {
    tKeylockFigures f;
    // 1. Drift limit.
    double L = driftLimit;
    if (k > 0.001 && r / k > 1.0) {
        L = r / k * 1024.0;
    } else if (r > 0.001) {
        double rho = k / r;
        L = 1024.0 * rho * rho;
        if (rho < 0.6) L /= 4.0;
    }
    f.driftLimit = std::min({L, fileRate * 0.5, bound});
    // 2. Look-ahead.
    double a;
    if (r / k > 1.0) {
        a = 9486.9 - 2488.0 * std::log((r - k) * 100.0);
    } else {
        double d = k - r;
        a = 12913.0 - 3308.0 * (d > 0.3 ? std::log(30.0) : std::log(d * 100.0));
    }
    // 3. At the track's own tempo there is nothing to plan.
    f.planned = (r != k);
    if (!f.planned) return f;
    // 4. Look-ahead held to 0..8192 (a NaN counts as 0), plus one crossfade;
    // the search step.
    if (!(a >= 0.0)) a = 0.0;
    f.lookAhead = std::min(a, 8192.0) + 128.0;
    double sigma = 2.0 / std::fabs(k - r);
    if (r > k && sigma < 20.0) sigma = 20.0;
    if (r < k && sigma < 5.0) sigma = 5.0;
    f.step = sigma;
    return f;
}

double Player::findBestSwitchPosition(bool) {
    const double p = position;
    const double q = readPointer;
    const double r = rate;
    const double k = keylockRate;

    const tKeylockFigures fig = keylockFigures(r, k, driftLimit, fileSampleRate, keylockBound);
    const double L = fig.driftLimit;
    driftLimit = L;
    if (!fig.planned) return 0.0;
    const double a = fig.lookAhead;
    const double sigma = fig.step;
    const tSampleTaps sample = sampleTaps();
    double cq = q + a * k;
    double cp = p + a * r;

    // 5. Coarse search.
    double coarse[kCoarseNearTaps + kCoarseFarTaps];
    for (int j = 0; j < kCoarseNearTaps; ++j) coarse[j] = j * kCoarseNearStep * k;
    for (int j = 0; j < kCoarseFarTaps; ++j) coarse[kCoarseNearTaps + j] = kCoarseFarStart * k + j * kCoarseFarStep * k;
    double best = -1.0;
    double bestQ = 0.0, bestP = 0.0;
    if (truncDistance(cp, cq) < L) {
        for (int counter = 1;; ++counter) {
            const double D = sample.difference(coarse, kCoarseNearTaps + kCoarseFarTaps, cp, cq, true);
            if (best < 0.0 || D < best) {
                best = D;
                bestQ = cq;
                bestP = cp;
            }
            cq += k * sigma;
            cp += r * sigma;
            if (truncDistance(cp, cq) >= L || counter >= kCoarseRounds) break;
        }
    }

    // 6. Refinement around the coarse result.
    double fine[kFineNearTaps + kFineFarTaps];
    for (int j = 0; j < kFineNearTaps; ++j) fine[j] = j * k;
    for (int j = 0; j < kFineFarTaps; ++j) fine[kFineNearTaps + j] = kFineFarStart * k + j * kFineFarStep * k;
    double result = 0.0;
    best = -1.0;
    double fq = bestQ - kRefineBack * k * sigma;
    double fp = bestP - kRefineBack * r * sigma;
    if (truncDistance(fp, fq) < L) {
        const double phi = std::max(sigma / kRefineDivisor, 1.0);
        const double rounds = sigma * kRefineSpan / phi;
        for (int counter = 1;; ++counter) {
            const double D = sample.difference(fine, kFineNearTaps + kFineFarTaps, fp, fq, false);
            if (best < 0.0 || D < best) {
                best = D;
                result = fp;
            }
            fq += k * phi;
            fp += r * phi;
            if (truncDistance(fp, fq) >= L || counter >= rounds) break;
        }
    }
    // 7.
    replan = false;
    return result;
}

double Player::findBestSwitchTarget() {
    const double p = position;
    const double q = readPointer;
    const double k = keylockRate;
    const double r = rate;
    const tSampleTaps sample = sampleTaps();
    // The read pointer's taps are the same for every candidate.
    float readTaps[kTargetTaps];
    bool readValid[kTargetTaps];
    for (int j = 0; j < kTargetTaps; ++j) {
        double off = j * 2.0 * k;
        readValid[j] = q + off >= 0.0;
        readTaps[j] = sample(q + off, 0);
    }
    const double first = k > r ? p - kTargetWindow : p;
    double bestCandidate = first;
    double best = -1.0;
    for (int i = 0; i < kTargetWindow; ++i) {
        double c = first + i;
        double D = 0.0;
        for (int j = 0; j < kTargetTaps; ++j) {
            double off = j * 2.0 * k;
            if (c + off >= 0.0 && readValid[j]) D += std::fabs(sample(c + off, 0) - readTaps[j]);
        }
        if (best < 0.0 || D < best) {
            best = D;
            bestCandidate = c;
        }
    }
    return bestCandidate;
}

void Player::setKeylockRate(double value) {
    const double k2 = value * fileSampleRate / outputSampleRate;
    const double k = keylockRate;
    if (k2 == k) return;
    if (k >= 0.01 && k2 < 0.01) {
        // Off: let a running crossfade finish (at most 15 x 5 ms), then fade
        // from the read pointer back to the play position.
        for (int i = 0; i < 15 && crossfadeCounter > 0; ++i) usleep(5000);
        if (playState > 0) {
            crossfadeFrom = readPointer.get();
            crossfadeCounter = kCrossfadeFrames;
            readPointer = position.get();
        }
        keylockRate = k2;
    } else if (k < 0.01) {
        readPointer = position.get();
        if (k2 >= 0.01) {
            keylockRate = k2;
            nextSwitchPosition = findBestSwitchPosition(true);
        }
        keylockRate = k2;
    } else {
        if (std::fabs(std::trunc(k - k2)) >= 1.0) replan = true;
        keylockRate = k2;
    }
}
