// Click-free stereo volume (see VolumeRamp.h).
#include "VolumeRamp.h"

#include <algorithm>
#include <cmath>

// Moves the current volume toward the target one step at a time and derives both channel gains
// from it and the pan. Setters store the target or pan, and the processing calls pick those up: a
// waiting pan change at the start of a block, the volume frame by frame. Volume starts at 0, so
// the output is silent until setVolume() is called.
VolumeRamp::VolumeRamp(double rate)
{
    if (!(rate >= 1.0)) rate = 44100.0;
    samplerate = rate;
    target = 0.0;
    current = 0.0;
    leftGain = 0.0f;
    rightGain = 0.0f;
    pan = 0.5;
    fastStep = 0.002 * rate / 44100.0;
    slowStep = 0.0004 * rate / 44100.0;
}

VolumeRamp::~VolumeRamp() = default;

void VolumeRamp::setSamplerate(double rate)
{
    if (!std::isfinite(rate)) return;
    double old = samplerate;
    if (old > 0 && rate > 0) {
        fastStep = fastStep * (rate / old);
        slowStep = slowStep * (rate / old);
    }
    samplerate = rate;
}

void VolumeRamp::setVolume(double v)
{
    if (std::isfinite(v)) target = v;
}

void VolumeRamp::setPan(double p)
{
    if (!std::isfinite(p)) return;
    pan = p;
    recomputeGains(current);
    panChanged.store(true, std::memory_order_release);
}

void VolumeRamp::recomputeGains(double cur)
{
    double p = pan;
    // Balance lowers only the far side: pan 0.25 gives min(1, 1.5) = 1 on the left and 0.5 on the
    // right, each times the volume.
    leftGain = static_cast<float>(std::min(1.0, 2.0 * (1.0 - p)) * cur);
    rightGain = static_cast<float>(std::min(1.0, 2.0 * p) * cur);
}

void VolumeRamp::rampStep()
{
    takePanChange();
    double cur = current, tgt = target;
    if (cur == tgt) return;
    double d = std::fabs(cur - tgt);
    double fast = fastStep, slow = slowStep;
    // With steps 0.002 and 0.0004, a distance of 0.0045 takes one fast step to 0.0025, six slow
    // ones to 0.0001, then snaps. The snap makes current exactly equal to target, which the
    // equality tests need to end the ramp.
    if (d >= 2.0 * fast)
        cur += cur < tgt ? fast : -fast;
    else if (d >= slow)
        cur += cur < tgt ? slow : -slow;
    else
        cur = tgt;
    current = cur;
    recomputeGains(cur);
}

void VolumeRamp::processSamples(float* left, float* right, int n)
{
    takePanChange();
    for (int i = 0; i < n; ++i) {
        if (current.load() != target.load()) doRamp();
        left[i] *= leftGain;
        right[i] *= rightGain;
    }
}

void VolumeRamp::processAndMix(float** src, float** dst, int channels, int n)
{
    if (channels < 1 || channels > 2) return;
    takePanChange();
    for (int i = 0; i < n; ++i) {
        if (current.load() != target.load()) {
            doRamp();
            dst[0][i] += src[0][i] * leftGain;
            if (channels == 2) dst[1][i] += src[1][i] * rightGain;
            continue;
        }
        // Not ramping: the rest of the block uses fixed gains; a channel
        // whose gain is 0 or less is skipped.
        const float gains[2] = {leftGain, rightGain};
        for (int c = 0; c < channels; ++c) {
            if (gains[c] <= 0.0f) continue;
            for (int j = i; j < n; ++j) dst[c][j] += src[c][j] * gains[c];
        }
        // The inner loops have already mixed frames i to n - 1. A volume set meanwhile is picked
        // up by the next call.
        return;
    }
}
