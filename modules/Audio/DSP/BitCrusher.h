// Bit crusher: overdrive with soft knees, sample-and-hold rate reduction
// (each input sample held for the divisor's number of frames on average)
// and bit-depth reduction. The fractional part of the divisor is dithered
// with a small xorshift generator owned by the crusher, safe on the audio
// thread.
//
// Threads: process on the audio thread; setParameter/getParameter from any
// thread (relaxed atomics). No lock, no allocation.
#pragma once

#include "SignalMath.h"

#include <cstdint>

class BitCrusher {
public:
    BitCrusher();
    virtual ~BitCrusher();
    BitCrusher(const BitCrusher&) = delete;
    BitCrusher& operator=(const BitCrusher&) = delete;

    // 0 bits (at least 2; 16 and above leave the bits alone), 1 rate
    // divisor, 2 overdrive factor (active above 1).
    void setParameter(int id, double value);
    double getParameter(int id) const;
    void process(float* left, float* right);

private:
    int random1000();   // 0..999

    Relaxed<float> bits;
    Relaxed<float> divisor;
    Relaxed<float> overdrive;
    int holdLength = 1;
    int holdCount = 0;
    float heldL = 0.0f, heldR = 0.0f;
    uint32_t rng;
};
