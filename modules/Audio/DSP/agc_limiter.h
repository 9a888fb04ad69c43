// Gain, pan, optional compressor and a per-channel peak limiter that keeps
// each channel below a ceiling (32767): the gain falls fast (attack, 1024
// frames at 48 kHz) and recovers slowly (release, 4410 frames at 48 kHz),
// re-deciding its target once per window of 512 frames or at once when a
// sample goes over. Samples are floats at 16-bit scale.
//
// Threads: process runs on the audio thread; setParameter, getParameter,
// setSamplerate and setForceNoClip may come from any thread (relaxed
// atomics). Nothing locks or allocates.
#pragma once

#include "SignalMath.h"

class agc_limiter {
public:
    explicit agc_limiter(double samplerate);
    virtual ~agc_limiter();
    agc_limiter(const agc_limiter&) = delete;
    agc_limiter& operator=(const agc_limiter&) = delete;

    void setSamplerate(double rate);
    // 0 amplification, 1 pan, 2 left factor, 3 right factor, 4 compressor
    // threshold, 5 compressor input gain, 6/7 compressor attack/release in
    // frames, 8 force no clip, 9 limiter on.
    void setParameter(int id, double value);
    // 0 amplification, 8 force no clip, 10 the lower current channel gain.
    double getParameter(int id) const;
    void setForceNoClip(bool on) { forceNoClip = on; }

    void process(float* left, float* right);

    float getCurrentGain(int channel) const { return chan[channel & 1].gain; }
    float getAttackFrames() const { return attack; }
    float getReleaseFrames() const { return release; }

private:
    struct Channel {
        float windowPeak = 0;
        int windowCount = 0;
        float previous = 0;     // previous absolute sample
        Relaxed<float> gain{1.0f};
        float target = 1;
    };
    void limit(Channel& c, float* x);
    void compress(float* left, float* right);

    Relaxed<float> amplification;
    Relaxed<float> pan;
    Relaxed<float> leftFactor;
    Relaxed<float> rightFactor;
    Relaxed<bool> limiterOn;
    Relaxed<bool> forceNoClip;
    float ceiling = 32767.0f;
    Relaxed<float> attack, release, invAttack, invRelease;
    Channel chan[2];

    Relaxed<float> compThreshold;
    Relaxed<float> compInputGain;
    Relaxed<float> compAttack;
    Relaxed<float> compRelease;
    float compGain = 1.0f;
    float envelope = 0.0f;
    int envelopeCount = 0;
};
