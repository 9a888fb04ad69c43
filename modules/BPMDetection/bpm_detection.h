// Tempo detector: turns the spectrum analyser's blocks into a tempo in
// beats per minute, a confidence (0 to 299) and a phase beat time. Five
// low-frequency bands feed onset lists and peak lists (bpm_beatlist); every
// 500 ms the tempo that most lists agree on is chosen; the periodicity
// estimators (bpm_stripes, bpm_wavelist) fill in while the lists are
// unsure. Each new beat is reported to the linked WaveForm's beat grid.
//
// Runs on the thread that feeds its spectrum analyser, inside that
// analyser's lock. Tempo, confidence and the tick values are atomics that
// the deck and the skin read without a lock. Times are milliseconds on the
// analyser's sample clock (for a player: the position in the track).
#pragma once

#include "bpm_beatlist.h"
#include "bpm_stripes.h"
#include "bpm_wavelist.h"

#include <atomic>
#include <memory>
#include <vector>

class WaveForm;

class bpm_detection {
public:
    static constexpr int kMaxBands = 10;
    static constexpr int kWaveLists = 16;

    bpm_detection(double samplerate, int bands, int listSize, float minBPM, float maxBPM,
                  float threshold, bool adaptive, bool waveListsOn, bool stripesOn);
    virtual ~bpm_detection();
    bpm_detection(const bpm_detection&) = delete;
    bpm_detection& operator=(const bpm_detection&) = delete;

    // Every input sample of the analyser.
    void process(double sample);
    // count input samples in turn: the same as process for each of them.
    void processBlock(const double* samples, int count);
    // Once per analyser block: power spectrum P (at least 5 values; P[0]
    // is replaced by the bass band value), block time t in ms, the block's
    // 16-band values B (n of them).
    void calculateBPM(float* P, double t, const float* B, int n);
    void reset();

    double getParameter(int id, int index);
    void setParameter(int id, double value);

    // The beat grid that receives the detected beats (may be null).
    void setWaveForm(WaveForm* wf) { waveForm.store(wf, std::memory_order_release); }
    WaveForm* getWaveForm() const { return waveForm.load(std::memory_order_acquire); }

    float getTempo() const { return tempo.load(std::memory_order_relaxed); }
    float getConfidence() const { return confidence.load(std::memory_order_relaxed); }
    double getBeatTime() const { return beatTime; }
    bpm_beatlist& getList(int i) { return *lists[static_cast<size_t>(i)]; }
    bpm_stripes& getStripes() { return *stripes; }
    bpm_wavelist& getWaveList(int i) { return *waveLists[static_cast<size_t>(i)]; }

    // The tempo choice over all lists at time t (every 500 ms).
    void calculateList(double t);
    // One step of the confidence decay that every choice applies.
    static float decayConfidence(float c);

private:
    void applyPending();   // parameter changes handed over from other threads
    double sampleRate;
    int nBands;
    float fastMean[kMaxBands] = {};
    float slowMean[kMaxBands] = {};
    float peakHeight[kMaxBands] = {};
    float peakTime[kMaxBands] = {};
    std::vector<std::unique_ptr<bpm_beatlist>> lists;       // 0..bands-1 onset lists, then peak lists
    std::vector<std::unique_ptr<bpm_wavelist>> waveLists;
    std::unique_ptr<bpm_stripes> stripes;
    double beatTime = 0;             // ms, beat of the phase list at the last choice
    float beatStrength = 0;
    double lastReportedBeat = 0;     // ms
    double nextTick = 0;             // ms
    std::vector<float> listScore;
    std::vector<float> listTempo;
    // The smoothing factors of the last block duration: every block of a
    // steady stream lasts as long, so they are computed again only when it
    // changes.
    float factorsFor = -1.0f;        // dt / 12 they were computed for
    float k1 = 0, k2 = 0, kMean = 0, kEnv = 0, kDecayF = 0;
    double lastBlockTime = 0;        // ms
    double lastChoiceTime = 0;       // ms
    std::atomic<bool> waveListsOn;
    std::atomic<bool> stripesOn;
    std::atomic<float> tempo{0.0f};
    std::atomic<float> confidence{0.0f};
    std::atomic<int> beatCounter{0};          // 1..4, 0 before the first tick
    std::atomic<double> lastTickTime{0.0};    // ms
    std::atomic<WaveForm*> waveForm{nullptr};
    std::atomic<bool> pendingAny{false};
    std::atomic<bool> pendingReset{false};
    std::atomic<double> pendingRate{0.0};
    std::atomic<float> pendingMin{0.0f}, pendingMax{0.0f};
};
