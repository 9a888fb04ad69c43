// Per-track analysis record shared by the decoding side and the drawing
// side: a whole-track overview (300 stripes by default), a detailed row of
// 40 stripes per second with an edge-preserving smoothed copy, low / mid /
// high band rows at both resolutions, the largest positive sample, and the
// beat grid (eight beat slots per second of track, beats numbered 1 to 8
// from a first-beat frame) with its phrase-skip points.
//
// Amplitudes are sums of |sample| at 16-bit scale, so stripe values grow
// with the frames that fall into a stripe; readers normalise by the maxima.
// Frames are sample frames of the track at its own rate; times in the
// phrase-skip lists are milliseconds.
//
// Threads: the writers (process, processSpectrum, addBeat) run on the
// track-loading thread, the audio callback or an analyser thread and only
// try the record's lock, returning false (or dropping the beat) when busy.
// Sizing, setLength, numbering and the phrase-skip points take the lock
// and wait (trySetLength only tries). Readers (drawing, deck queries) take no lock: every shared
// value is a relaxed atomic and a row that grows keeps its old block alive
// until the record is destroyed, so a reader never touches freed memory.
// getDetailedStripeInterp keeps scratch in the record: main thread only.
#pragma once

#include "RetainedArray.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class PlayerSampleSource;
class filter;

class WaveForm {
public:
    // Upper bounds that keep memory bounded whatever length a file claims.
    static constexpr unsigned kMaxDetailedStripes = 2u << 20;   // 14.5 h at 40 per second
    static constexpr unsigned kMaxOverviewStripes = 1u << 20;
    static constexpr unsigned kMaxBeatSlots = 1u << 20;         // 36 h at 8 per second

    // One beat slot of the grid.
    struct Beat {
        std::atomic<double> position{0};   // frame
        std::atomic<double> tempo{0};      // BPM that came with the beat
        std::atomic<int> kind{0};          // 0 empty, 1 strong, 2 weak, 3 predicted, 4 user
        std::atomic<float> strength{0};    // consistent beats behind it; 999 for user beats
        std::atomic<float> score{0};       // re-timing peak-to-mean ratio, 0 when not moved
        std::atomic<int> number{0};        // 1..8 once numbered, -1 not yet, 1 for user beats
    };
    enum BeatKind { kEmpty = 0, kStrong = 1, kWeak = 2, kPredicted = 3, kUser = 4 };

    WaveForm(double samplerate, double length, PlayerSampleSource* player = nullptr);
    ~WaveForm();
    WaveForm(const WaveForm&) = delete;
    WaveForm& operator=(const WaveForm&) = delete;

    // Sizing (waits for the lock).
    void initStripes(double samplerate, double length);
    void setNbStripes(unsigned count);
    void setDetailedStripesPerSecond(double count);
    void setLength(double newLength);
    // setLength when the lock is free at once; false (nothing changed) when
    // it is held elsewhere. For callers that must not wait (inline loading).
    bool trySetLength(double newLength);

    // Writers (only try the lock).
    bool process(double frame, float left, float right, bool live);
    // count consecutive frames from firstFrame under one try of the lock:
    // the same as process for each frame in turn; false (nothing written)
    // only when the lock was busy.
    bool processBlock(double firstFrame, const float* left, const float* right, unsigned count, bool live);
    bool processSpectrum(double frame, float low, float mid, float high);
    void setStripeCached(unsigned index, float value);
    void setCoarseFrequencyStripe(unsigned index, float low, float mid, float high);
    // The streaming player marks a seek: live frames of the overview stripe
    // last written are skipped until another stripe is entered.
    void setRestartMark() { restartMark.store(true, std::memory_order_relaxed); }

    // Readers (no lock).
    unsigned getNbStripes() const { return nbStripes.load(std::memory_order_relaxed); }
    unsigned getStripePos() const { return overviewPos.load(std::memory_order_relaxed); }
    float getStripeMax() const { return overviewMax.load(std::memory_order_relaxed); }
    float getStripe(unsigned i) const;
    void getCoarseFrequencyStripe(unsigned i, float* low, float* mid, float* high) const;
    unsigned getNbDetailedStripes() const { return nbDetailed.load(std::memory_order_relaxed); }
    int getDetailedStripesPerSecond() const { return static_cast<int>(stripesPerSecond.load(std::memory_order_relaxed)); }
    double getSamplerate() const { return sampleRate.load(std::memory_order_relaxed); }
    double getLength() const { return length.load(std::memory_order_relaxed); }
    float getDetailedStripeMax() const { return detailedMax.load(std::memory_order_relaxed); }
    float getDetailedStripe(unsigned i) const;
    float getDetailedStripe2(unsigned i) const;
    float getDetailedStripe2Max() const;
    void getFrequencyStripe(unsigned i, float* low, float* mid, float* high) const;
    float getMaxPeak() const { return largestPeak.load(std::memory_order_relaxed); }
    double getDetailedStripeInterp(double position, int level);

    // Beat grid.
    void addBeat(unsigned frame, float strength, double tempo, float confidence, bool predicted, bool user);
    void setBPM(double tempo, float confidence);
    void setFirstBeat(unsigned frame);
    void clearUserBeats();
    double getClosestBeat(unsigned frame, bool nearest, double* position = nullptr, float* strength = nullptr,
                          float* score = nullptr, double* tempo = nullptr, int* beatNumber = nullptr);
    void updateBeatInMeasures();
    double getBPM() const { return tempo.load(std::memory_order_relaxed); }
    double getBPMConfidence() const { return tempoConfidence.load(std::memory_order_relaxed); }
    unsigned getFirstBeat() const { return firstBeat.load(std::memory_order_relaxed); }
    unsigned getNbBeatSlots() const { return nbSlots.load(std::memory_order_relaxed); }
    // Slot i of the grid, or nullptr past the slots (no lock; values may be mid-update).
    const Beat* getBeatSlot(unsigned i) const { return i < getNbBeatSlots() ? slots.at(i) : nullptr; }
    int getStrongBeatCount() const { return strongCount.load(std::memory_order_relaxed); }
    int getUserBeatCount() const { return userCount.load(std::memory_order_relaxed); }

    // Phrase-skip points for a target duration in ms, and their lists.
    void calculateLimPoints(double durationMs);
    bool areLimPointsReady() const { return limReady.load(std::memory_order_acquire); }
    // Entry index of the start / end list in ms; -1 past the end; -2 while not ready.
    double getLimPointStart(int index);
    double getLimPointEnd(int index);

private:
    void setLengthLocked(double newLength);
    using FloatRow = RetainedArray<std::atomic<float>>;
    static float rowGet(const FloatRow& r, unsigned i);
    static void rowSet(FloatRow& r, unsigned i, float v);
    static void rowZero(FloatRow& r);
    static void raise(std::atomic<float>& m, float v);
    void retime(Beat& b);
    int slotOf(double frame) const;   // int(frame / analysis length x slots), 0 when unsized
    double framesPerBeat(double bpm) const;

    std::atomic<double> length{0};
    std::atomic<double> sampleRate{44100};
    std::atomic<float> largestPeak{0};
    FloatRow overview, overviewCached;
    std::atomic<unsigned> nbStripes{300};
    std::atomic<unsigned> overviewPos{0};
    std::atomic<bool> restartMark{false};
    std::atomic<float> overviewMax{0};
    FloatRow detailed, smoothed;
    float sumBefore = 0, sumAfter = 0, sumCentre = 0;   // writer only, under the lock
    std::atomic<unsigned> nbDetailed{0};
    std::atomic<float> detailedMax{0}, smoothedMax{0};
    std::atomic<int> lastDetailed{0};
    std::atomic<double> analysisLength{0};
    std::atomic<double> stripesPerSecond{40};
    std::atomic<double> overviewPerFrame{0}, detailedPerFrame{0};

    RetainedArray<Beat> slots;
    std::atomic<unsigned> nbSlots{0};
    std::atomic<int> strongCount{0}, userCount{0};
    std::atomic<double> tempo{50};
    std::atomic<double> tempoConfidence{0};
    std::atomic<unsigned> firstBeat{0};
    std::atomic<bool> changed{false};

    FloatRow bandLow, bandMid, bandHigh;
    std::atomic<float> bandMax[3] = {};
    FloatRow coarseLow, coarseMid, coarseHigh, cachedLow, cachedMid, cachedHigh;
    std::atomic<float> coarseMax[3] = {};
    std::atomic<unsigned> lastCoarse{0};

    std::recursive_mutex lock;

    // interpolation scratch of the last getDetailedStripeInterp call
    float taps[6] = {};

    PlayerSampleSource* player;
    std::unique_ptr<filter> beatLowPass, beatHighPass;   // 250 Hz low-pass, 50 Hz high-pass
    double filterRate = 0;                               // rate the beat filters are set for (under the lock)

    std::vector<double> limStart, limEnd;   // ms, under the lock
    std::atomic<bool> limReady{false};
};
