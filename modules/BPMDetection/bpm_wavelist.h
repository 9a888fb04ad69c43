// Wave list tempo estimator: one band value per 12 ms over 30 s windows,
// scoring lags of four beats from 90 to 190 BPM by the summed absolute
// difference of the band envelope with itself. Publishes its tempo once
// per window. Runs inside bpm_detection on the analyser's feeding thread.
#pragma once

#include <cstdint>
#include <vector>

class bpm_wavelist {
public:
    bpm_wavelist(double minBPM, double maxBPM, double seconds, double msPerEntry);
    virtual ~bpm_wavelist();

    void AddSample(double t, double v);
    // Clears the entries and the published values (not the window or score).
    void clearEntries();

    int getScore() const { return score; }
    float getBPM() const { return publishedTempo; }
    double getLevel() const { return publishedLevel; }
    int getShortestLag() const { return shortestLag; }
    int getLongestLag() const { return longestLag; }
    int getEntries() const { return static_cast<int>(entries.size()); }
    double getMinBPM() const { return minBPM; }

private:
    double startTime = 0;
    int writeIndex = -1;
    double minBPM, maxBPM;
    double msPerEntry;
    std::vector<int> diffs;        // per lag, shortest .. longest
    int bestDiff = -1;
    double levelSum = 0;
    double bestTempo = 0;
    int shortestLag, longestLag;
    std::vector<int16_t> entries;
    int score = -1;
    double publishedLevel = 0;
    float publishedTempo = 0;
};
