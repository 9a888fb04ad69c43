// Gain, pan, compressor and peak limiter (see agc_limiter.h).
#include "agc_limiter.h"

#include <algorithm>
#include <cmath>

agc_limiter::agc_limiter(double samplerate)
{
    amplification = 1.0f;
    pan = 0.0f;
    leftFactor = 1.0f;
    rightFactor = 1.0f;
    limiterOn = true;
    forceNoClip = true;
    compThreshold = 32768.0f;
    compInputGain = 1.0f;
    compAttack = 720.0f;
    compRelease = 9600.0f;
    // These are the values for 48 kHz. They stay in force if setSamplerate rejects the rate it is
    // given.
    attack = 1024.0f;
    release = 4410.0f;
    invAttack = 1.0f / 1024.0f;
    invRelease = 1.0f / 4410.0f;
    setSamplerate(samplerate);
}

agc_limiter::~agc_limiter() = default;

void agc_limiter::setSamplerate(double rate)
{
    // Written as !(rate > 0) so that NaN is refused too; a rate of 0 would make the reciprocals
    // below infinite.
    if (!(rate > 0) || !std::isfinite(rate)) return;
    // Scaling by the rate keeps the ramp times constant in seconds: at 96000 Hz the attack becomes
    // 2048 frames.
    const float a = static_cast<float>(1024.0 * rate / 48000.0);
    const float r = static_cast<float>(4410.0 * rate / 48000.0);
    attack = a;
    release = r;
    invAttack = 1.0f / a;
    invRelease = 1.0f / r;
}

void agc_limiter::setParameter(int id, double value)
{
    if (!std::isfinite(value)) return;
    const float v = clampToFloat(value);
    switch (id) {
    case 0:
        amplification = v;
        // With amplification 1, a pan of 0.5 gives 0.5 on the left and 1.5 on the right. The
        // factors are worked out here so that process only multiplies.
        leftFactor = (1 - pan) * v;
        rightFactor = (1 + pan) * v;
        break;
    case 1:
        pan = v;
        leftFactor = (1 - v) * amplification;
        rightFactor = (1 + v) * amplification;
        break;
    // A factor set directly lasts until the next write of id 0 or 1, which computes both factors
    // again from amplification and pan.
    case 2: leftFactor = v * amplification; break;
    case 3: rightFactor = v * amplification; break;
    case 4: compThreshold = v; break;
    case 5: compInputGain = v; break;
    case 6: compAttack = v; break;
    case 7: compRelease = v; break;
    case 8: forceNoClip = value > 0.5; break;
    case 9: limiterOn = value > 0.5; break;
    default: break;
    }
}

double agc_limiter::getParameter(int id) const
{
    switch (id) {
    case 0: return amplification;
    case 8: return forceNoClip ? 1.0 : 0.0;
    case 10: return std::min(chan[0].gain.load(), chan[1].gain.load());
    default: return 0.0;
    }
}

void agc_limiter::compress(float* left, float* right)
{
    const float g = compInputGain;
    if (g != 1.0f) {
        *left *= g;
        *right *= g;
    }
    envelope *= 0.998f;
    // Besides the decay of 0.2% per frame, 129 frames without a new peak take off another 8%, so
    // the envelope lets go sooner after a loud passage.
    if (++envelopeCount > 128) {
        envelope *= 0.92f;
        envelopeCount = 0;
    }
    if (std::fabs(*right) > envelope) {
        envelope = std::fabs(*right);
        envelopeCount = 0;
    }
    if (std::fabs(*left) > envelope) {
        envelope = std::fabs(*left);
        envelopeCount = 0;
    }
    envelope = flushDenormal(envelope);
    if (envelope > compThreshold) {
        // The reduction stops where it cancels the input gain: with g = 2, compGain goes no lower
        // than 0.5. The last step lands exactly on the limit instead of passing it.
        const float floorGain = 1.0f / g;
        const float step = 1.0f / compAttack;
        if (compGain > floorGain) compGain = compGain - floorGain <= step ? floorGain : compGain - step;
    } else if (compGain < 1.0f) {
        const float step = 1.0f / compRelease;
        compGain = 1.0f - compGain <= step ? 1.0f : compGain + step;
    }
    if (compGain != 1.0f) {
        *left *= compGain;
        *right *= compGain;
    }
}

void agc_limiter::limit(Channel& c, float* x)
{
    const float K = ceiling;
    const float a = std::fabs(*x);
    c.windowPeak = std::max(c.windowPeak, a);
    c.windowCount += 1;
    float gain = c.gain;
    float t;
    // Inside a window with no peak over the ceiling the earlier target stands. The 512th sample,
    // or a peak above the ceiling, forces a new decision.
    if (c.windowCount <= 511 && c.windowPeak <= K) {
        t = c.target;
    } else {
        const float p = c.windowPeak;
        if (a > K) {
            // When the signal has just crossed the ceiling, the aim is halfway between the
            // previous level and the ceiling: 16383 before gives 24575.
            const float m = c.previous < K ? (c.previous + K) / 2 : K;
            t = m / p;
            // The gain drops at once here, because stepping down by invAttack would let the first
            // loud samples through above the ceiling.
            if (forceNoClip && gain > t) gain = K >= 32766.0f ? t : std::min(gain, 32767.0f / p);
        } else {
            t = p > 1 ? K / p : 1.0f;
        }
        if (t > 1) t = 1;
        else if (t < 1) t *= 0.97f;
        // Only the end of a window may raise the target; within a window a new value is taken only
        // if it is lower.
        if (c.windowCount > 511) {
            c.target = t;
            c.windowPeak = 0;
            c.windowCount = 0;
        } else if (t < c.target) {
            c.target = t;
        } else {
            t = c.target;
        }
    }
    if (gain > t) gain = gain - t <= invAttack ? t : gain - invAttack;
    else if (gain < t) gain = t - gain <= invRelease ? t : gain + invRelease;
    c.gain = gain;
    if (gain != 1.0f && gain > 0) *x *= gain;
    // The level before limiting is kept, to match the input levels it is compared with.
    c.previous = a;
}

void agc_limiter::process(float* left, float* right)
{
    *left *= leftFactor;
    *right *= rightFactor;
    if (compThreshold < 32767.0f) compress(left, right);
    if (limiterOn) {
        limit(chan[0], left);
        limit(chan[1], right);
    }
}
