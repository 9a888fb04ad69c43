// Echo and loop recorder of an effect chain. A ring of 220500 stereo frames
// records the output (so the echo amount is also the feedback); the echo
// is read n frames behind the write position, shaped by a low-cut and a
// high-cut filter, faded by its ramp and added (or crossed) to the faded
// source. With echo amount 1 and source amount 0 the last n frames repeat
// bit for bit (the deck's loop); buffer lock keeps replaying them whatever
// comes in; a negative playback speed plays the buffer backwards.
// Positions: the write position counts samples (two per frame); lengths,
// offsets and the reverse read position count frames.
//
// Threads: process on the audio thread; setParameter/getParameter from any
// thread. A length or speed change is stored and applied by the next
// process call, so the write position is only ever moved by the audio
// thread. Nothing in process locks or allocates.
#pragma once

#include "SignalMath.h"
#include "VolumeRamp.h"
#include "agc_limiter.h"
#include "filter.h"

#include <atomic>
#include <climits>

class AdvancedEcho {
public:
    static constexpr int kFrames = 220500;   // ring length in stereo frames

    explicit AdvancedEcho(double samplerate);
    virtual ~AdvancedEcho();
    AdvancedEcho(const AdvancedEcho&) = delete;
    AdvancedEcho& operator=(const AdvancedEcho&) = delete;

    void setSamplerate(double rate);
    // 0 playback speed, 1 length (frames), 2 echo amount, 3 source amount,
    // 4 high-cut Hz, 5 low-cut Hz, 6 buffer lock, 7 stereo offset (frames),
    // 8 cross channels, 9 feed amount.
    void setParameter(int id, double value);
    // As above; 0 returns the frames played backwards since the last read
    // (and restarts that count).
    double getParameter(int id);

    void process(float* left, float* right);

    // Makes the ring's pages resident (once; any thread, also while process
    // runs): the ring is zero pages of the system until then, so a chain
    // that never plays costs neither the clearing of 1.7 MB nor the memory,
    // and the audio thread that records into it takes no page fault.
    void prepare();
    // Whether every page of the ring is resident now.
    bool ringResident() const;

private:
    struct Cache {
        long long frame = LLONG_MIN;   // integer frame of the coefficients
        double c[5] = {};
    };
    float interpolate(double pos, int channel);
    void applyPendingChanges();

    float* buffer;                 // kFrames * 2 interleaved samples, zero at the start
    bool mapped = false;           // buffer is an anonymous mapping (else new[])
    std::atomic<bool> prepared{false};
    long long writePos = 0;        // in samples, even
    Relaxed<int> length;           // requested echo length (frames)
    int appliedLength = 4410;
    VolumeRamp echoAmount, sourceAmount, feedAmount;
    filter lowCut, highCut;
    Relaxed<int> stereoOffset;
    Relaxed<bool> cross;
    Relaxed<double> crossWritten;
    Relaxed<bool> locked;
    Relaxed<double> lockWritten;
    Relaxed<double> speed;
    double appliedSpeed = 1.0;
    double reversePos = 0.0;       // frames
    std::atomic<double> reverseCount{0.0};
    agc_limiter limiter;
    Cache cache[2];
};
