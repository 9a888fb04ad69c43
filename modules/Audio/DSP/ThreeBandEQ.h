// The deck and sampler equaliser: eight gliding filters in two rows of four
// (F0-F3 and G0-G3), band gains x in -1..1 (positive boosts by 12x dB, -1
// removes the band) and three types: 0 "shelving", 1 "passing",
// 2 "fullspectrum" (kills through low-/high-pass splits).
// Bands: 0 low, 1 mid, 2 second mid, 3 high.
//
// Threads: process/processChannel on the processing thread (channel 2 for
// response measurements); setParameter and getParameter from any thread.
// Every filter target is a relaxed atomic; nothing locks or allocates.
#pragma once

#include "SignalMath.h"

class filter;

class ThreeBandEQ {
public:
    explicit ThreeBandEQ(double samplerate);
    virtual ~ThreeBandEQ();
    ThreeBandEQ(const ThreeBandEQ&) = delete;
    ThreeBandEQ& operator=(const ThreeBandEQ&) = delete;

    // 0-3 band gains, 4-7 band frequencies (Hz), 8 equaliser type.
    void setParameter(int id, double value);
    double getParameter(int id) const;
    void setSamplerate(double rate);

    void processChannel(int channel, float* sample);
    void process(float* left, float* right);

    // Row F or G, index 0..3 (for tests).
    filter* getFilter(bool rowG, int index) const { return rowG ? G[index] : F[index]; }

private:
    void applyType(int type);
    void applyBandGain(int band, double x);
    void applyBandFrequency(int band, double hz);

    filter* F[4];
    filter* G[4];
    Relaxed<double> gain[4];
    Relaxed<int> type;
};
