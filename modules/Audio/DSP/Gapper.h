// Gapper (trance gate): a gain that dips once per period of P samples,
// either with linear ramps or as a half sine; the right channel runs at an
// offset within the period. Positions count samples.
//
// Threads: process on the audio thread; setParameter/getParameter from any
// thread (relaxed atomics). The half-sine table is built once for all
// gappers (thread-safe static initialisation).
#pragma once

#include "SignalMath.h"

class Gapper {
public:
    Gapper();
    virtual ~Gapper();
    Gapper(const Gapper&) = delete;
    Gapper& operator=(const Gapper&) = delete;

    // 0 period (samples), 1 depth, 2 shape, 3 right offset, 4 position.
    void setParameter(int id, double value);
    double getParameter(int id) const;
    void process(float* left, float* right);

    // The gain at position t of the period (for tests).
    float gainAt(long long t) const;

private:
    Relaxed<int> period;
    Relaxed<float> depth;
    Relaxed<float> shape;
    Relaxed<int> offset;
    Relaxed<int> position;
    const float* table;
};
