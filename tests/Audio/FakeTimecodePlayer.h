// A stand-in for the player that timecode following steers: it records
// starts, stops and jumps and moves by its speed once per input frame
// (equal rates). Shared by the following tests with a scripted decoder and
// with the real one.
#pragma once

#include "TimecodeFollowing.h"

#include <vector>

class FakePlayer : public TimecodeFollowing::Target {
public:
    double position = 0.0, length = 44100.0 * 300, rate = 44100.0, speed = 1.0;
    int playing = 0;
    int stops = 0, starts = 0;
    std::vector<double> jumps;

    double tcPosition() override { return position; }
    double tcLength() override { return length; }
    double tcFileRate() override { return rate; }
    double tcSpeed() override { return speed; }
    double tcPlaying() override { return playing ? 1.0 : 0.0; }
    void tcSetPlaying(int state) override {
        if (state == 0) {
            ++stops;
            playing = 0;
        } else {
            ++starts;
            playing = 1;
        }
    }
    void tcSetSpeed(double s, int) override { speed = s; }
    void tcChangePosition(double frame) override {
        jumps.push_back(frame);
        position = frame;
    }
    void advance() {
        if (playing)
            position += speed;
    }
    double positionMs() const { return position * 1000.0 / rate; }
};
