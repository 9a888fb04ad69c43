// Shared by the deck transport tests: a player double that keeps the
// parameters the deck sets (play state, position, loop, roll length, speed)
// and answers the detailed waveform from a table, a detector double, and a
// fixture that puts the double on deck 0 of a fresh application object.
#pragma once

#include "Player.h"
#include "VellmixPlayer.h"
#include "VellmixTestUtil.h"

#include <vector>

namespace transporttest {

class FakePlayer : public Player {
public:
    double getParameter(int id, int index = 0) override {
        switch (id) {
            case PLAYERPARAM_PLAYING: return playing;
            case PLAYERPARAM_POSITION: return position;
            case PLAYERPARAM_LENGTH: return length;
            case PLAYERPARAM_SAMPLERATE: return rate;
            case PLAYERPARAM_SPEED: return speed;
            case PLAYERPARAM_LOOP_START: return loopStart;
            case PLAYERPARAM_ROLL_LENGTH: return roll;
            case PLAYERPARAM_LOOP_END: return loopEnd;
            case PLAYERPARAM_LOOP_ON: return loopOn ? 1.0 : 0.0;
            case PLAYERPARAM_DETAILED_STRIPE:
                return index >= 0 && size_t(index) < stripes.size() ? stripes[size_t(index)] : 0.0;
            case PLAYERPARAM_DETAILED_PER_SECOND: return stripesPerSecond;
            default: return 0.0;
        }
    }
    void setParameter(int id, double value, double value2 = 0.0) override {
        switch (id) {
            case PLAYERPARAM_PLAYING: playing = int(value + 0.4); break;
            case PLAYERPARAM_POSITION: position = value; ++seeks; break;
            case PLAYERPARAM_LOOP_START: loopStart = value; break;
            case PLAYERPARAM_ROLL_LENGTH: roll = value; break;
            case PLAYERPARAM_LOOP_END: loopEnd = value; break;
            case PLAYERPARAM_LOOP_ON: loopOn = value > 0.5; break;
            case PLAYERPARAM_SPEED: speed = value; break;
            default: break;
        }
    }
    // Positions in ms at this player's rate.
    double ms(double frames) const { return frames / (rate / 1000.0); }
    double frames(double ms) const { return ms * rate / 1000.0; }

    double playing = 0.0;
    double position = 0.0;          // frames
    double length = 44100.0 * 300;  // frames
    double rate = 44100.0;
    double speed = 1.0;
    double loopStart = -1.0, loopEnd = -1.0, roll = -1.0;
    bool loopOn = false;
    int seeks = 0;
    std::vector<double> stripes;    // detailed stripes, 0 to 1
    double stripesPerSecond = 40.0;
};

// The detector double: BPM and confidence read by getBPM.
inline double gDetectedBPM = 0.0;
inline double gDetectedConfidence = 0.0;
inline double fakeDetector(Player*, int id) { return id == 0 ? gDetectedBPM : gDetectedConfidence; }

// Deck 0 with the player double and the detector double; the deck lets go
// of both before the application object goes.
class DeckFixture : public vellmixtest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        gDetectedBPM = 0.0;
        gDetectedConfidence = 0.0;
        VellmixPlayer::detectorParameter = fakeDetector;
        deck = app->decks[0];
        deck->player = &fake;
    }
    void TearDown() override {
        deck->player = nullptr;
        deck->tag = nullptr;
        VellmixPlayer::detectorParameter = savedDetector;
        AppFixture::TearDown();
    }
    // A BPM the user set: the detector does not replace it.
    void userBPM(double value) {
        deck->bpm = value;
        deck->bpmConfidence = 200;
    }
    void playAt(double ms, bool playing) {
        fake.position = fake.frames(ms);
        fake.playing = playing ? 1.0 : 0.0;
    }

    FakePlayer fake;
    VellmixPlayer* deck = nullptr;
    double (*savedDetector)(Player*, int) = VellmixPlayer::detectorParameter;
};

}  // namespace transporttest
