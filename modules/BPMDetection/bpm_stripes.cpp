// Stripes tempo estimator (see bpm_stripes.h).
#include "bpm_stripes.h"

#include <cmath>

namespace {
constexpr double kScoreDecay = 0.999984;   // per envelope value: about 7 minutes
constexpr double kExcludeSteps = 4.0;      // candidates this near the tempo or its half are no rivals
constexpr int kMaxRing = 150 * 60 * 16 / 10;   // 16 beats at 10 BPM
constexpr int kMaxCandidates = 100000;
} // namespace

bpm_stripes::bpm_stripes(double samplerate, double minimum, double maximum, double stepSize)
    : minBPM(minimum), step(stepSize), sampleRate(samplerate), samplesPerHop(1) {
    // Sizes come from the detector's constants (80, 160, 0.1); out-of-range
    // values are held to sane bounds so the ring and the scores stay small.
    if (!(minBPM >= 10.0)) minBPM = 10.0;
    if (!(step > 0.0)) step = 0.1;
    if (!(maximum > minBPM)) maximum = minBPM + step;
    long ringLength = static_cast<long>(60.0 / minBPM * kBeatsOfLag * kValuesPerSecond + 1);
    if (ringLength > kMaxRing) ringLength = kMaxRing;
    ring.assign(static_cast<size_t>(ringLength), 0.0);
    long n = static_cast<long>((maximum - minBPM) / step + 0.5);
    if (n < 1) n = 1;
    if (n > kMaxCandidates) n = kMaxCandidates;
    scores.assign(static_cast<size_t>(n), 0.0);
    setSamplerate(samplerate);
}

void bpm_stripes::setSamplerate(double rate) {
    sampleRate = rate;
    const double hop = rate / kValuesPerSecond;
    samplesPerHop = (hop >= 1.0 && hop < 1e7) ? static_cast<int>(hop) : 1;
}

void bpm_stripes::reset() {
    for (double& s : scores) s = 0.0;
    position = 0;
    inHop = 0;
    ringFull = false;
    totalSamples = 0;
}

void bpm_stripes::process(double x) {
    const int len = static_cast<int>(ring.size());
    ring[static_cast<size_t>(position)] += std::fabs(x);
    if (++inHop < samplesPerHop)
        return;
    totalSamples += samplesPerHop;
    if (ringFull) {
        const double now = ring[static_cast<size_t>(position)];
        const int n = static_cast<int>(scores.size());
        for (int i = 0; i < n; ++i) {
            const double t = minBPM + (i + 1) * step;
            int lag = static_cast<int>(kValuesPerSecond * kBeatsOfLag * 60 / t);
            if (lag >= len) lag = len - 1;
            int b16 = position - lag;
            int b8 = position - lag / 2;
            if (b16 < 0) b16 += len;
            if (b8 < 0) b8 += len;
            scores[static_cast<size_t>(i)] = scores[static_cast<size_t>(i)] * kScoreDecay +
                                             std::fabs(now - ring[static_cast<size_t>(b16)]) +
                                             std::fabs(now - ring[static_cast<size_t>(b8)]);
        }
    }
    inHop = 0;
    if (++position >= len) {
        ringFull = true;
        position = 0;
    }
    ring[static_cast<size_t>(position)] = 0.0;
}

float bpm_stripes::getBPM() {
    const int n = static_cast<int>(scores.size());
    int b = 0;
    for (int i = 1; i < n; ++i)
        if (scores[static_cast<size_t>(i)] < scores[static_cast<size_t>(b)]) b = i;
    const double tempo = b * step + minBPM;
    double second = 0.0;
    bool found = false;
    for (int i = 0; i < n; ++i) {
        const double t = minBPM + i * step;
        if (std::fabs(t - tempo) > kExcludeSteps * step && std::fabs(t / 2 - tempo) > kExcludeSteps * step) {
            if (!found || scores[static_cast<size_t>(i)] < second) second = scores[static_cast<size_t>(i)];
            found = true;
        }
    }
    const double best = scores[static_cast<size_t>(b)];
    if (best > 0.0)
        ratio = second > 0.0 ? 1.0 - best / second : 0.0;   // no rival: never accurate
    return static_cast<float>(tempo);
}

float bpm_stripes::getAccuracy() {
    if (!ringFull)
        return 0.0f;
    getBPM();
    double factor = 100.0;
    if (totalSamples < 32.0 * sampleRate)
        factor = 10.0;
    else if (totalSamples < 120.0 * sampleRate)
        factor = 40.0;
    return static_cast<float>(ratio * factor);
}
