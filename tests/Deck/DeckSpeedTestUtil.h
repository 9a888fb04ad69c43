// Shared by the deck speed tests: a deck whose transport can be simulated
// (a play position that the test advances at the deck's pitch, a loop and
// a beat grid) while the real player of a loaded song takes the speed,
// keylock and play parameters; and a fixture with two such decks, each
// with a song made by sox loaded through loadSong.
#pragma once

#include "VellmixTestUtil.h"

#include "Player.h"
#include "VellmixPlayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace speedtest {

class TestDeck : public VellmixPlayer {
public:
    using VellmixPlayer::VellmixPlayer;

    // With `simulated`, the position is simPos and seeks only move it.
    double transportPosition() override { return simulated ? simPos : VellmixPlayer::transportPosition(); }
    void transportSetPosition(double ms) override {
        ++seeks;
        if (!simulated) return VellmixPlayer::transportSetPosition(ms);
        simPos = ms;
        lastSeekTime = timeGetExactTime();
    }
    bool transportLoop(double* start, double* end) override {
        if (!simulated) return VellmixPlayer::transportLoop(start, end);
        *start = loopStart;
        *end = loopEnd;
        return loopOn;
    }
    // Beats every 60000 / bpm ms from gridOffset, numbered 1..8 from there.
    double transportClosestBeat(int* number) override {
        const double beat = 60000.0 / transportBPM(false, 0.0);
        const long k = std::lround((transportPosition() - gridOffset) / beat);
        *number = static_cast<int>(((k % 8) + 8) % 8) + 1;
        return gridOffset + k * beat;
    }
    // The simulated player moving on for ms at the deck's pitch.
    void play(double ms) {
        simPos += pitch.get() * ms;
        if (loopOn && simPos >= loopEnd) simPos -= loopEnd - loopStart;
    }

    bool simulated = false;
    double simPos = 0.0;
    bool loopOn = false;
    double loopStart = 0.0, loopEnd = 0.0;
    double gridOffset = 0.0;
    int seeks = 0;
};

constexpr double kRate = 48000.0;

// Makes a song with sox (arguments after the output name).
inline bool makeSong(const std::string& path, const std::vector<std::string>& synth) {
    std::vector<std::string> args = {"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", path};
    args.insert(args.end(), synth.begin(), synth.end());
    return vxtest::runOk(args);
}

// An application whose decks 0 and 1 are TestDecks.
class SpeedFixture : public vellmixtest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        app->STREAMINGMODE = 0;
        app->REPLAYGAIN = false;
        app->AUTOMATCHBPM = false;
        for (auto& rate : app->deckSamplerate) rate = kRate;
        for (int k = 0; k < 2; ++k) {
            delete app->decks[k];
            decks[k] = new TestDeck(app, k);
            app->decks[k] = decks[k];
        }
        gNow() = 1000.0;
    }
    static double& gNow() { return vellmixtest::gNow; }
    // A tempo as the user or a tag sets it: the beat detector, which may
    // still be analysing the loaded song, never replaces it.
    static void userBPM(VellmixPlayer* d, double value) {
        d->bpmConfidence = 200;
        d->setBPM(value, false);
    }

    // Loads the song on the deck and waits until it is decoded.
    void load(TestDeck* deck, const std::string& song) { ASSERT_TRUE(vellmixtest::loadSongDecoded(deck, song)); }
    // The test clock moves on by ms and the deck runs one frame.
    void frame(TestDeck* deck, double ms) {
        gNow() += ms;
        deck->updatePitch(ms);
    }

    TestDeck* decks[2] = {};
};

}  // namespace speedtest
