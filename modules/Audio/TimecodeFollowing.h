// Timecode following: turns what a timecode decoder measures (pitch and, in
// absolute mode, the needle time) into a player's speed, play state and
// position. The pitch is smoothed in two stages, the position is steered by a
// slowly learned speed correction and jumps only when the error is large.
//
// Runs on the audio thread inside the mixing pass, once per timecode input
// frame, without the player's locks: it only calls the player's speed,
// position and play operations, which write plain fields. The settings
// (tolerance, smoothing mode, statistics) come from the main and controller
// threads, the track load resets the following from the main thread, and the
// deck reads the figures: every scalar is a relaxed atomic for that. The
// history arrays belong to the audio thread alone.
// Units: times in milliseconds, positions in source frames, speeds 1.0 = normal.
#pragma once

#include "PlayerValue.h"

class TimecodeDecoder;

class TimecodeFollowing {
public:
    // The player being steered.
    class Target {
    public:
        virtual ~Target() = default;
        virtual double tcPosition() = 0;          // play position, source frames
        virtual double tcLength() = 0;            // song length, frames
        virtual double tcFileRate() = 0;          // source frames per second
        virtual double tcSpeed() = 0;             // current speed
        virtual double tcPlaying() = 0;           // play parameter (0): 1.0 or 0.0
        virtual void tcSetPlaying(int state) = 0; // play parameter (0): 1 play, 0 stop
        virtual void tcSetSpeed(double speed, int steps) = 0;
        virtual void tcChangePosition(double frame) = 0;
    };

    enum enMode { MODE_ABSOLUTE = 0, MODE_RELATIVE = 1 };

    // One input frame of the timecode input.
    void updateFromFinalScratch(TimecodeDecoder& fs, Target& player);
    // The smoothing and steering step.
    void updateFromTimeCode(Target& player, double t, double pitch, int mode, bool newTime, int steps);

    // What a track load resets: frame counters, time, correction, slow pitch,
    // history indexes; arms the resync. Smoothed values and statistics stay.
    void resetForInit();

    // Player parameters of the following.
    void setStatistics(double value);            // 29: exactly 1.0 resets and starts, else stops
    double getStatistics() const;                // 29: mean deviation, 0.0035 before a period
    void setTolerance(double value);             // 30
    double getTolerance() const { return tolerance; }
    void setSmoothingMode(int mode) { smoothingMode = mode; }   // 39
    int getSmoothingMode() const { return smoothingMode; }
    double getTimeDifference() const { return timeDiff; }      // 23, ms

    // Read by tests and the deck's display.
    double getSlowPitch() const { return slowPitch; }
    double getFastPitch() const { return fastPitch; }
    double getUsedPitch() const { return usedPitch; }
    double getCorrection() const { return correction; }
    double getSmoothedDifference() const { return smoothedDiff; }
    bool isLeadOut() const { return leadOut; }
    bool isResyncArmed() const { return resyncArmed; }
    int getStillCounter() const { return stillCounter; }

    static constexpr int kUHistory = 300;
    static constexpr int kPitchHistory = 5;

private:
    void stop(Target& player);

    PlayerValue<int> framesWithoutPitch{0};
    PlayerValue<int> framesWithoutTime{0};
    PlayerValue<double> time{0.0};               // timecode time of the current frame, ms
    PlayerValue<bool> leadOut{false};            // needle beyond the usable record
    PlayerValue<int> stillCounter{0};            // frames of pitch-only following or standstill
    PlayerValue<double> timeDiff{0.0};           // t - position, ms
    PlayerValue<double> smoothedDiff{0.0};       // S
    PlayerValue<double> correction{0.0};         // K, absolute mode
    PlayerValue<double> slowPitch{0.0};          // P
    PlayerValue<double> fastPitch{0.0};          // Q
    PlayerValue<double> usedPitch{0.0};          // U
    PlayerValue<double> tolerance{0.0035};       // T
    PlayerValue<int> smoothingMode{2};
    double pitchHistory[kPitchHistory] = {};
    PlayerValue<int> pitchHistoryIndex{0};
    PlayerValue<int> pitchHistoryCounter{0};
    double uHistory[kUHistory] = {};
    PlayerValue<int> uHistoryIndex{0};
    PlayerValue<int> uHistoryCounter{0};
    PlayerValue<double> uMean{0.0};              // M
    PlayerValue<bool> resyncArmed{true};
    PlayerValue<bool> statisticsOn{false};
    PlayerValue<double> statPeak{0.0};
    PlayerValue<double> statSum{0.0};
    PlayerValue<int> statPeriods{0};
    PlayerValue<int> statCounter{0};
};
