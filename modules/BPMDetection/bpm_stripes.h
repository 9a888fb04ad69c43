// Stripes tempo estimator: compares the energy envelope of the raw samples
// (150 values per second) with itself 16 and 8 beats earlier for every
// candidate tempo (80 to 160 BPM in steps of 0.1) and reports the candidate
// with the smallest accumulated difference, with an accuracy figure.
// Runs inside bpm_detection on the analyser's feeding thread.
#pragma once

#include <vector>

class bpm_stripes {
public:
    static constexpr int kValuesPerSecond = 150;
    static constexpr int kBeatsOfLag = 16;

    bpm_stripes(double samplerate, double minBPM, double maxBPM, double step);
    void process(double sample);
    // count samples in turn: the same as process for each of them.
    void processBlock(const double* samples, int count);
    float getBPM();
    float getAccuracy();
    void setSamplerate(double rate);
    void reset();

    int getRingLength() const { return static_cast<int>(ring.size()); }
    int getSamplesPerHop() const { return samplesPerHop; }
    int getCandidates() const { return static_cast<int>(scores.size()); }
    bool isRingFull() const { return ringFull; }
    double getRatio() const { return ratio; }

private:
    void hop();                    // one envelope value complete: score every candidate
    std::vector<double> ring;      // sum of |sample| per hop
    // Per candidate: how far back (in ring values) 16 and 8 of its beats lie.
    // They depend only on the candidate and the ring length, so they are
    // worked out once instead of at every hop.
    std::vector<int> lag16, lag8;
    int position = 0;
    int inHop = 0;
    std::vector<double> scores;
    double minBPM;
    double step;
    double sampleRate;
    int samplesPerHop;
    double ratio = 0;              // 1 - best / second best
    bool ringFull = false;
    long long totalSamples = 0;
};
