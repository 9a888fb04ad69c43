// A stereo volume with balance that glides toward its target, one step per
// processed frame: fast (0.002 at 44.1 kHz) while the distance is at least
// two fast steps, slow (0.0004) while it is at least one slow step, then it
// snaps. Pan runs from 0 (left) to 1 (right); 0.5 is centre.
//
// Threads: the processing calls run on one thread (normally the audio
// thread); setVolume, setPan, the step setters and the getters may come from
// any thread. All shared values are relaxed atomics; nothing locks or
// allocates. The gains have two writers: setPan recomputes them at once and
// then flags the change, so the processing thread recomputes them from the
// final pan and volume on its next frame (or block) even when its own ramp
// step overwrote them in between.
#pragma once

#include "SignalMath.h"

#include <atomic>

class VolumeRamp {
public:
    explicit VolumeRamp(double samplerate = 44100.0);
    virtual ~VolumeRamp();

    void setSamplerate(double rate);
    void setVolume(double v);
    double getVolume() const { return target; }
    double getCurrentVolume() const { return current; }
    void setPan(double p);
    double getPan() const { return pan; }
    void setFastRamp(double step) { fastStep = step; }
    void setSlowRamp(double step) { slowStep = step; }
    float getLeftGain() const { return leftGain; }
    float getRightGain() const { return rightGain; }

    // One ramp step (nothing to do once the target is reached and no pan
    // change waits: that check is inline, the step is not).
    void doRamp()
    {
        if (panChanged.load(std::memory_order_relaxed) || current.load() != target.load()) rampStep();
    }
    // One ramp step, then left *= left gain, right *= right gain.
    void process(float* left, float* right)
    {
        doRamp();
        *left *= leftGain;
        *right *= rightGain;
    }
    // n frames in place.
    void processSamples(float* left, float* right, int n);
    // dst[c][i] += src[c][i] * gain of c for c < channels (1 or 2).
    void processAndMix(float** src, float** dst, int channels, int n);

private:
    void rampStep();
    void recomputeGains(double cur);
    // On the processing thread: recompute the gains once after a setPan.
    void takePanChange()
    {
        if (panChanged.load(std::memory_order_relaxed) && panChanged.exchange(false, std::memory_order_acquire))
            recomputeGains(current);
    }

    Relaxed<double> samplerate;
    Relaxed<double> target;
    Relaxed<double> current;
    Relaxed<float> leftGain;
    Relaxed<float> rightGain;
    Relaxed<double> pan;
    Relaxed<double> fastStep;
    Relaxed<double> slowStep;
    std::atomic<bool> panChanged{false};  // setPan's gains may have been overwritten by a ramp step
};
