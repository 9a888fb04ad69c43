// One onset list of the tempo detector: the times of the last onsets of one
// band (oldest first), an adaptive onset picker, and the search for the
// longest chain of onsets with a steady period. Times are milliseconds.
// Used only inside bpm_detection, on the analyser's feeding thread; the
// tempo and the beat count may also be read from other threads (atomics).
#pragma once

#include <atomic>
#include <vector>

class bpm_beatlist {
public:
    // listSize onsets are kept (plus one); tempos in beats per minute.
    bpm_beatlist(float minBPM, float maxBPM, int listSize, float threshold, bool adaptive);
    virtual ~bpm_beatlist();

    // One block value v at time t (block duration dt ms) with the mean,
    // envelope and decay factors of the detector.
    void process(float v, double t, float dt, float kMean, float kEnv, float kDecay);
    void addBeat(double time, bool recalculate, float strength);
    // The steadiest-chain search; returns the list's tempo (0 when none).
    float calculate();
    void reset();
    // Forgets the onsets and the beat count; the last tempo stays.
    void clearOnsets();

    float getBPM() const { return tempo; }
    double getBeatTime() const { return beatTime; }
    int getNrOfBeats() const { return beatCount; }
    float getMaxBPM() const { return maxBPM; }
    float getMinBPM() const { return minBPM; }
    void setMaxBPM(float v);
    void setMinBPM(float v);
    float getLevel() const { return level; }
    float getThreshold() const { return threshold; }
    double getNewestOnset() const { return onsets.back(); }
    const std::vector<double>& getOnsets() const { return onsets; }

private:
    std::atomic<float> tempo{0};
    double beatTime = 0;          // last onset of the best chain
    float maxBPM, minBPM;
    double longest, shortest;     // ms: 60000 / minimum, 60000 / maximum
    bool dirty = false;
    double lastAdaptation = 0;
    double lastAbove = 0;
    int countdown = 0;            // blocks before a pending onset is confirmed
    float level = 0;              // running mean of onset strengths
    float threshold;
    bool adaptive;
    float mix = 0.6f;
    float mean = 0;
    float envelope = 0;
    std::atomic<int> beatCount{0};
    std::vector<double> onsets;   // listSize + 1, oldest first, 0 where unfilled
    double pendingTime = 0;
    float pendingHeight = 0;
};
