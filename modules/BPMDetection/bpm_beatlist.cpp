// Onset list and steadiest-chain search (see bpm_beatlist.h).
#include "bpm_beatlist.h"

#include <cmath>

namespace {
constexpr double kChainTolerance = 19.0;     // ms an interval may differ from the period
constexpr double kMergeOvershoot = 10.0;     // ms a merged interval may exceed the period
constexpr double kTempoAgreement = 10.0;     // BPM between the period and the chain's mean tempo
constexpr double kAdaptEvery = 100.0;        // ms between threshold adaptations
constexpr float kMixAfterSilence = 0.95f;    // over 1 s without crossing the threshold
constexpr float kMixWhileBusy = 1.002f;      // crossed within 100 ms
constexpr float kMixOtherwise = 1.0006f;
constexpr float kMixFloor = 0.6f;
constexpr float kConfirmMs = 12.2f;          // a pending onset waits this long
constexpr int kMinListSize = 6;
constexpr int kMaxListSize = 10000;
} // namespace

bpm_beatlist::bpm_beatlist(float minimum, float maximum, int listSize, float initialThreshold, bool adapt)
    : maxBPM(maximum), minBPM(minimum), threshold(initialThreshold), adaptive(adapt) {
    if (listSize < kMinListSize) listSize = kMinListSize;
    if (listSize > kMaxListSize) listSize = kMaxListSize;
    onsets.assign(static_cast<size_t>(listSize) + 1, 0.0);
    setMinBPM(minimum);
    setMaxBPM(maximum);
}

bpm_beatlist::~bpm_beatlist() = default;

void bpm_beatlist::setMaxBPM(float v) {
    maxBPM = v;
    shortest = 60000.0 / v;
}

void bpm_beatlist::setMinBPM(float v) {
    minBPM = v;
    longest = 60000.0 / v;
}

void bpm_beatlist::reset() {
    for (double& o : onsets) o = 0.0;
    tempo = 0;
    beatTime = 0;
    level = 0;
    countdown = 0;
    mean = 0;
    envelope = 0;
    pendingTime = 0;
    pendingHeight = 0;
    beatCount = 0;
    lastAdaptation = 0;
    lastAbove = 0;
    mix = kMixFloor;
}

void bpm_beatlist::clearOnsets() {
    for (double& o : onsets) o = 0.0;
    beatCount = 0;
}

void bpm_beatlist::process(float v, double t, float dt, float kMean, float kEnv, float kDecay) {
    mean = (1.0f - kMean) * v + kMean * mean;
    if (v > envelope) {
        if (v > 2.0f * envelope && mix < kMixFloor)
            mix = kMixFloor;
        envelope = envelope * kEnv + (1.0f - kEnv) * v;
    }
    envelope = envelope * kDecay;
    if (adaptive && t - lastAdaptation > kAdaptEvery) {
        lastAdaptation = t;
        threshold = mean * (1.0f - mix) + envelope * mix;
        if (t - lastAbove > 1000.0)
            mix *= kMixAfterSilence;
        else if (t - lastAbove < 100.0)
            mix *= kMixWhileBusy;
        else
            mix *= kMixOtherwise;
    }
    if (v > threshold) {
        lastAbove = t;
    } else if (countdown <= 0) {
        if (pendingHeight > threshold) {
            addBeat(pendingTime, false, pendingHeight);
            pendingHeight = 0;
        }
        return;
    }
    if (countdown > 0)
        --countdown;
    if (v >= pendingHeight) {
        pendingTime = t;
        pendingHeight = v;
        const float blocks = dt > 0.0f ? kConfirmMs / dt : 0.0f;
        countdown = blocks < 1000.0f ? static_cast<int>(blocks) : 1000;
    }
}

void bpm_beatlist::addBeat(double time, bool recalculate, float strength) {
    level = (level == 0.0f) ? strength : 0.1f * strength + 0.9f * level;
    for (size_t i = 0; i + 1 < onsets.size(); ++i) onsets[i] = onsets[i + 1];
    onsets.back() = time;
    dirty = true;
    if (recalculate)
        calculate();
}

float bpm_beatlist::calculate() {
    if (!dirty)
        return tempo;
    dirty = false;
    const std::vector<double>& T = onsets;
    const int N = static_cast<int>(T.size());
    const double Imax = longest;
    const double Imin = shortest;
    int best = 0;
    float chosen = 0.0f;
    double chosenTime = beatTime;

    for (int i = 0; i <= N - 6; ++i) {
        // Every step of a chain moves its last onset on by at least one and
        // adds at most two beats (one more when an onset is missing), so a
        // chain from i spans at most 2 (N - i) - 2 beats: once that is no
        // more than the best chain, no later start can replace it.
        if (best >= 2 * (N - i) - 2)
            break;
        double e = T[i + 1] - T[i];
        int g = 0;
        if (e > Imax) {
            e /= 2.0;   // one onset missing between the first two
            g = -1;
        }
        if (!(e > Imin && e < Imax))
            continue;
        int f = i;
        int h = f + 1;
        for (;;) {
            h = f + 1;
            if (h >= N - 1)
                break;
            double m = T[f + 2] - T[f + 1];
            bool missing = false;
            if (m > Imax) {
                m /= 2.0;
                missing = true;
            }
            if (m - e > kChainTolerance)
                break;
            if (m - e < -kChainTolerance) {
                // Extra onsets in between: measure from the chain's onset to later ones.
                int k = 0;
                bool halved = false;
                bool stop = false;
                while (m - e < -kChainTolerance && f + 3 + k < N - 1) {
                    m = T[f + 3 + k] - T[f + 1];
                    if (halved)
                        m /= 2.0;
                    if (m > Imax) {
                        if (halved) {
                            stop = true;
                            break;
                        }
                        m /= 2.0;
                        halved = true;
                        missing = false;
                    }
                    if (m - e > kMergeOvershoot) {
                        stop = true;
                        break;
                    }
                    ++k;
                }
                if (stop || m - e < -kChainTolerance)
                    break;
                h = f + 1 + k;
                g += k - (halved ? 1 : 0);
            }
            int q = 0;
            while (m - e < 0.0 && h + q + 2 < N - 1) {
                m = T[h + q + 2] - T[f + 1];
                if (m < e)
                    ++q;
            }
            g += q - (missing ? 1 : 0);
            f = h + q;
        }
        const int l = f - g - i + 1;   // beats spanned by the chain
        if (l > best && l > 0 && e > 0.0 && h < N) {
            const double last = T[h];
            const double span = last - T[i];
            if (span > 0.0) {
                const double candidate = 60.0 / (span / 1000.0) * l;
                if (candidate >= minBPM && candidate <= maxBPM && std::fabs(60000.0 / e - candidate) < kTempoAgreement) {
                    chosenTime = last;
                    chosen = static_cast<float>(candidate);
                    best = l;
                }
            }
        }
    }
    beatCount = best;
    tempo = chosen;
    beatTime = chosenTime;
    return tempo;
}
