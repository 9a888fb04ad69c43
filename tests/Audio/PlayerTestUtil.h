// Fixtures and probes shared by the player tests: our own 16-bit WAV writer,
// synthetic signals (sines, a drum pattern), a player loaded in full, and a
// probe that reads the player's protected state.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Player.h"
#include "SignalFixtures.h"
#include "TestSupport.h"
#include "VolumeRamp.h"

namespace playertest {

// Reads the player's protected state.
class PlayerProbe : public Player {
public:
    ~PlayerProbe() override { withdrawFromLoading(); }
    using Player::crossfadeCounter;
    using Player::crossfadeFrom;
    using Player::driftLimit;
    using Player::fadeInCounter;
    using Player::fadeOutCounter;
    using Player::findBestSwitchPosition;
    using Player::findBestSwitchTarget;
    using Player::inlineStepCount;
    using Player::keylockRate;
    using Player::lockLoading;
    using Player::lockProcess;
    using Player::unlockLoading;
    using Player::unlockProcess;
    using Player::nextSwitchPosition;
    using Player::playState;
    using Player::position;
    using Player::rampLength;
    using Player::rate;
    using Player::readPointer;
    using Player::replan;
    using Player::rollEnd;
    using Player::rollPosition;
    using Player::rollStart;
    using Player::volumeTarget;
    using Player::waveformPosition;
    double currentVolume() { return volumeRamp->getCurrentVolume(); }
    int16_t* buffer() { return sampleBuffer.load(); }
    unsigned capacityFrames() { return capacity.load(); }
};

// Opens path in the player, gives it a buffer of the size init asked for and
// decodes it completely through the loading step (parameter 28). Returns the
// init result.
inline double loadFully(Player& p, const std::string& path, std::vector<int16_t>& buffer) {
    double bytes = p.init(path, 13, 0, 0);
    if (bytes <= 0) return bytes;
    buffer.assign(static_cast<size_t>(bytes / 2), 0);
    p.updateBuffer(buffer.data(), static_cast<unsigned>(bytes));
    for (int i = 0; i < 100000 && p.getParameter(PLAYERPARAM_FULLY_LOADED) < 0.5; ++i)
        p.getParameter(PLAYERPARAM_LOAD_NOW);
    return bytes;
}

// Renders frames output frames through process().
inline void render(Player& p, unsigned frames, std::vector<float>& left, std::vector<float>& right) {
    left.resize(frames);
    right.resize(frames);
    for (unsigned i = 0; i < frames; ++i) p.process(&left[i], &right[i]);
}

} // namespace playertest
