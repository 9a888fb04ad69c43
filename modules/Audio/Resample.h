// Reads an interleaved sample buffer at fractional frame positions.
//
// Inside the buffer a read is a band-limited interpolation through a
// Kaiser-windowed sinc low-pass (the polyphase wing sums of FilterKit.h);
// within the filter's reach of either edge, or where the sinc sum is out of
// range, it falls back to a 6-point, 5th-order polynomial.
//
// Positions are source frames (doubles); samples are at 16-bit scale.
// The filter tables are designed once per filter length for the whole
// process (thread-safe one-time build) and shared by every resampler of
// that length. One Resample belongs to one player; getOverSample and the
// polynomial caches are used by one thread at a time (the audio thread, or
// the loading thread while the player is not playing).
#pragma once

#include <cstdint>

class Resample {
public:
    static constexpr int kPhases = 4096;  // table phases per input sample period
    static constexpr int kMinLength = 4;
    static constexpr int kMaxLength = 100;

    Resample();
    virtual ~Resample();
    Resample(const Resample&) = delete;
    Resample& operator=(const Resample&) = delete;

    // Chooses the filter length (held to 4..100; 0 keeps the current one,
    // or 4 on a new object) and clears both channel caches.
    void init(int n);
    int getFilterLength() const { return length; }

    // Adopts a buffer of interleaved frames. usable frames = min(written, length).
    void setFormat(const int16_t* buffer, long long lengthFrames, long long framesWritten, int channels);
    void setFormat(const float* buffer, long long lengthFrames, long long framesWritten, int channels);

    // The value at source frame position x of a channel, at 16-bit scale.
    float getOverSample(double x, int channel);
    // Channels 0 and 1 at x: the same values as two getOverSample calls,
    // with the filter coefficients worked out once for both.
    void getOverSampleStereo(double x, float* left, float* right);
    // The stored sample, 0 outside 0..usable frames - 1 or a missing channel.
    float getSample(long long frame, int channel) const;

    // The sinc read alone (no range check of the result); used by tests.
    float getSincSample(double x, int channel) const;
    // The polynomial read alone.
    float getPolynomialSample(double x, int channel);

    // Table of one filter length (shared, never freed while the program runs).
    // imp/impD are the wing in the filter kit's order; phaseMajor holds the
    // same values regrouped by phase (for phase p: the pairs imp[p + k * 4096],
    // impD[p + k * 4096] for k = 0 .. taps - 1, zero past the wing), so that
    // one read touches a few neighbouring cache lines instead of one line
    // per tap. Sums over either layout are bit-identical.
    struct Table {
        int length = 0;         // filter length L
        int nwing = 0;          // 2048 * (L - 1)
        int taps = 0;           // ceil(nwing / 4096): most taps of one wing
        float* imp = nullptr;   // coefficients
        float* impD = nullptr;  // first differences
        float* phaseMajor = nullptr;   // 4096 * taps pairs
    };
    static const Table* tableFor(int length);

    static constexpr int kMaxTaps = (2048 * (kMaxLength - 1) + kPhases - 1) / kPhases;

    // The interpolated coefficients of one read at a fraction of a frame:
    // taps [first, count) of each wing.
    struct Coefficients {
        double frac = -1.0;   // the fraction they belong to (-1: none yet)
        long leftFirst = 0, leftCount = 0, rightFirst = 0, rightCount = 0;
        float left[kMaxTaps] = {};
        float right[kMaxTaps] = {};
        // For a stereo read: per tap k < taps, {left[k], left[k], right[k],
        // right[k]}, 0 outside each wing's taps (adding 0 x sample leaves a
        // sum as it was, so both wings can run over the same taps).
        long taps = 0;
        alignas(16) float quad[kMaxTaps][4] = {};
    };

private:
    // The sinc sum at x (inside the buffer) through the coefficients kept
    // for the last fraction read, worked out again when it changes: a
    // steady step (keylock reads whole frames apart) reads at one fraction
    // for a long time.
    const Coefficients& coefficientsAt(double frac);
    struct PolyCache {
        long long frame = -1;   // integer frame the coefficients belong to
        double c[6] = {};
    };

    const Table* table = nullptr;
    int length = 0;
    const int16_t* buf16 = nullptr;
    const float* bufF = nullptr;
    long long bufferFrames = 0;
    long long usableFrames = 0;
    int channels = 2;
    PolyCache cache[2];
    Coefficients kept;
};
