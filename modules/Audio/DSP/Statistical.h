// Level meter of an effect chain: peaks before and after the effects, the
// per-channel peaks of blocks of 768 frames in a ring of 16, and the share
// of clipped frames (a frame whose peak equals the previous frame's and the
// running maximum) in the last block. Levels are at 16-bit scale,
// truncated toward zero.
//
// Threads: processBeforeFX and process on the audio thread; getParameter
// and setParameter from any thread (relaxed atomics). No lock, no allocation.
#pragma once

#include "SignalMath.h"

class Statistical {
public:
    static constexpr int kBlockFrames = 768;
    static constexpr int kBlocks = 16;

    Statistical();
    virtual ~Statistical();
    Statistical(const Statistical&) = delete;
    Statistical& operator=(const Statistical&) = delete;

    void processBeforeFX(float left, float right);
    void process(float left, float right);
    // 6 resets both maxima.
    void setParameter(int id, double value);
    // 0 clipping share of the last block, 1 maximum after the effects,
    // 2 maximum before, 3/4 left/right peak of the last completed block.
    double getParameter(int id) const;

private:
    Relaxed<int> peakL[kBlocks];
    Relaxed<int> peakR[kBlocks];
    Relaxed<int> block;          // index of the current block
    int frames = 0;              // frames in the current block
    Relaxed<int> maxAfter;
    Relaxed<int> maxBefore;
    int previousPeak = 0;
    int clipped = 0;
    Relaxed<float> clipShare;
};
