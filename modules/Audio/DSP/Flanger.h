// Flanger: a short delay swept by sin^2 of a phase (automatic or set by
// hand) and mixed with the dry signal, with an optional second voice at
// about half the delay and feedback through a low-cut filter. The delay
// lines hold 880 samples at 44.1 kHz (scaled with the rate); the deepest
// sweep is 340 samples at 44.1 kHz plus 6. Positions are in samples.
//
// Threads: process on the audio thread; setParameter/getParameter from any
// thread (relaxed atomics). Nothing in process locks or allocates.
#pragma once

#include "SignalMath.h"
#include "VolumeRamp.h"
#include "filter.h"

#include <climits>

class Flanger {
public:
    explicit Flanger(double samplerate);
    virtual ~Flanger();
    Flanger(const Flanger&) = delete;
    Flanger& operator=(const Flanger&) = delete;

    void setSamplerate(double rate);
    // 0 manual phase (0..2 cover 0..pi), 1 strength, 2 automatic sweep,
    // 3 sweep period, 4 right-channel offset (samples), 5 feedback,
    // 6 feedback low-cut Hz, 7 second voice.
    void setParameter(int id, double value);
    double getParameter(int id) const;

    void process(float* left, float* right);

    int getLineLength() const { return lineLength; }
    double getDepth() const { return depth; }

private:
    struct Cache {
        long long frame = LLONG_MIN;
        double c[6] = {};
    };
    double interpolate(const float* line, double pos, int channel);
    // The left line at posL and the right line at posR: the same values as
    // two interpolate calls, computed side by side.
    void interpolatePair(double posL, double posR, double* outL, double* outR);

    int lineLength;
    double depth;                  // largest sweep in samples
    float* lineL;
    float* lineR;
    int writeIndex = 0;
    VolumeRamp strength;
    Relaxed<bool> automatic;
    Relaxed<double> automaticWritten;
    Relaxed<float> period;
    Relaxed<int> offset;
    Relaxed<float> feedback;
    Relaxed<float> voice;
    Relaxed<double> phase;         // radians, 0..pi
    filter lowCut;
    Cache cache[2];
};
