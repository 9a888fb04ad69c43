// Flanger: a short delay swept by sin^2 of a phase (automatic or set by
// hand) and mixed with the dry signal, with an optional second voice at
// about half the delay and feedback through a low-cut filter. The delay
// lines hold 880 samples at 44.1 kHz (scaled with the rate); the deepest
// sweep is 340 samples at 44.1 kHz plus 6. Positions are in samples.
//
// Threads: process on the audio thread; setParameter/getParameter from any
// thread (relaxed atomics). Nothing in process locks or allocates. What
// depends only on the parameters or the strength (the sweep step, the
// second-voice gain, the mix gains) is derived by process when one of its
// inputs changes, not per frame; the samples are the same as computing it
// every frame. Likewise the interpolation coefficients of each run of six
// line samples are worked out once, when the last of them is written, and
// every tap reading there takes them from a table.
#pragma once

#include "SignalMath.h"
#include "VolumeRamp.h"
#include "filter.h"

#include <climits>
#include <limits>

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
    // The coefficients a channel used last, for the sample index `frame`.
    // They stay in use while reads fall into the same sample, even when the
    // line has been written meanwhile. `c` points at six values two doubles
    // apart: a channel's lane of a table entry, or `own`.
    struct Cache {
        long long frame = LLONG_MIN;
        const double* c = own;
        double own[12] = {};
    };
    // Sweep step and second-voice gain for one period and voice amount.
    struct Sweep {
        bool valid = false;
        float period = 0, voice = 0;
        double step = 0;           // phase growth per frame, radians
        double voiceGain = 0;      // a: rises to 1 at 0.75, then falls
    };
    // Mix gains for one strength s and the sweep's voice gain a.
    struct Mix {
        bool valid = false;
        double strength = 0;
        double dry = 0;            // 1 - s / 5
        double wet = 0;            // 0.9 s
        double voiceWet = 0;       // 0.7 a s
    };
    double interpolate(const float* line, double pos, int channel);
    // One tap of a channel at a position 0 <= pos < length + 2.
    double tap(double pos, int channel);
    // True while the table entry of the six samples from `start` on still
    // holds what those samples give.
    bool tableHolds(long long start) const;
    // Coefficients of the six samples from `start` on into the table, after
    // the last of them was written.
    void fillTable(int start);

    // Samples past the end of a line repeat its first ones, so six
    // neighbours are read without wrapping.
    static constexpr int kGuard = 5;
    int lineLength;
    double depth;                  // largest sweep in samples
    float depthF;                  // the same as a float, for the delay
    float* lineL;                  // lineLength + kGuard samples
    float* lineR;
    // Per start index, the polynomial coefficients of both lines' six
    // samples from there on: table[(start * 6 + k) * 2 + channel]. An entry
    // is filled when the last of its samples is written, so each sample's
    // coefficients are worked out once however many taps read it.
    double* table;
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
    Sweep sweep;                   // audio thread only
    Mix mix;                       // audio thread only
    struct {
        float x = std::numeric_limits<float>::quiet_NaN();   // a phase (as the sine takes it) ...
        float sine = 0;            // ... and its sine, for the next frame
    } ahead;                       // audio thread only
};
