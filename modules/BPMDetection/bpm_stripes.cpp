// Stripes tempo estimator (see bpm_stripes.h).
#include "bpm_stripes.h"

#include <cmath>

namespace {
constexpr double kScoreDecay = 0.999984;   // per envelope value: about 7 minutes
constexpr double kExcludeSteps = 4.0;      // candidates this near the tempo or its half are no rivals
constexpr int kMaxRing = 150 * 60 * 16 / 10;   // 16 beats at 10 BPM
constexpr int kMaxCandidates = 100000;
} // namespace

// The ring must span 16 beats of the slowest tempo: a minimum of 80 gives 60 / 80 * 16 * 150 + 1 =
// 1801 values, 12 s. The lags are cut to whole values, 1200 and 600 for a candidate of 120 BPM.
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
    lag16.resize(static_cast<size_t>(n));
    lag8.resize(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i) {
        const double t = minBPM + static_cast<double>(i + 1) * step;
        int lag = static_cast<int>(kValuesPerSecond * kBeatsOfLag * 60 / t);
        // A lag below the ring length lets hop wrap an index by adding the length once.
        if (lag >= ringLength) lag = static_cast<int>(ringLength) - 1;
        lag16[static_cast<size_t>(i)] = lag;
        lag8[static_cast<size_t>(i)] = lag / 2;
    }
    setSamplerate(samplerate);
}

// 44100 Hz gives 294 samples per envelope value, any fraction being cut off. A NaN or out-of-range
// rate falls back to 1, so a hop can still end.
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
    ring[static_cast<size_t>(position)] += std::fabs(x);
    if (++inHop < samplesPerHop)
        return;
    hop();
}

// Hops run across calls: with 294 samples per hop and 200 already in, a block of 512 closes one
// hop after 94 samples, another after 294, and leaves 124 in the next. Starting each sum from the
// ring value keeps the order of additions the same as in process.
void bpm_stripes::processBlock(const double* x, int count) {
    int i = 0;
    while (i < count) {
        // The samples that still belong to this hop (at least one: a smaller
        // hop set while one was under way ends with the next sample).
        int m = samplesPerHop - inHop;
        if (m < 1) m = 1;
        if (m > count - i) m = count - i;
        double sum = ring[static_cast<size_t>(position)];
        for (int j = 0; j < m; ++j) sum += std::fabs(x[i + j]);
        ring[static_cast<size_t>(position)] = sum;
        i += m;
        inHop += m;
        if (inHop < samplesPerHop)
            return;
        hop();
    }
}

void bpm_stripes::hop() {
    const int len = static_cast<int>(ring.size());
    totalSamples += samplesPerHop;
    if (ringFull) {
        const double* r = ring.data();
        const double now = r[position];
        const int n = static_cast<int>(scores.size());
        double* score = scores.data();
        const int* l16 = lag16.data();
        const int* l8 = lag8.data();
        for (int i = 0; i < n; ++i) {
            // Both lags wrap round the ring: position 100 less 1200 becomes 701 in a ring of 1801.
            // The lower the decayed sum of differences, the better the envelope repeats at that
            // tempo.
            int b16 = position - l16[i];
            int b8 = position - l8[i];
            if (b16 < 0) b16 += len;
            if (b8 < 0) b8 += len;
            score[i] = score[i] * kScoreDecay + std::fabs(now - r[b16]) + std::fabs(now - r[b8]);
        }
    }
    inHop = 0;
    if (++position >= len) {
        ringFull = true;
        position = 0;
    }
    // Overwrites the oldest value, so it has to follow the scoring; process and processBlock add
    // onto this zero.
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
        // With a step of 0.1, candidates within 0.4 BPM of the winner, and those whose half is,
        // are left out: for a winner of 80 neither 80.3 nor 160 can be second best.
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

// Calls getBPM to refresh ratio, then scales it by how much was heard: a ratio of 0.05 counts as
// 0.5 below 32 s, 2 below 120 s and 5 after that. Only the last would pass the 2.7 that
// calculateBPM asks for.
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
