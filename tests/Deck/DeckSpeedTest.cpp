// A deck's speed on real decks with a loaded song and the test clock: the
// glide, pitch ranges, keylock, the pitch modes, tempo match, beat sync,
// following decks and the jog wheel. The transport (position, loop, beat
// grid) is simulated by TestDeck where a test moves it frame by frame.
#include "DeckSpeedTestUtil.h"

#include "HIDDevice.h"
#include "HIDTabGroup.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace speedtest;

namespace {

class DeckSpeedTest : public SpeedFixture {
protected:
    void SetUp() override {
        SpeedFixture::SetUp();
        const std::string song = dir.file("tone.flac");
        ASSERT_TRUE(makeSong(song, {"synth", "4", "sine", "440", "vol", "0.3"}));
        load(decks[0], song);
        load(decks[1], song);
        deck = decks[0];
    }
    double param(int id) { return deck->player->getParameter(id); }
    TestDeck* deck = nullptr;
};

TEST_F(DeckSpeedTest, GlideStepsOneMillionthPerMillisecond) {
    deck->setPitch(1.0, true);
    deck->setPitchTo(1.01);
    frame(deck, 33);
    EXPECT_NEAR(deck->pitch.get(), 1.000033, 1e-12);
    EXPECT_DOUBLE_EQ(deck->getPitchTo(), 1.01);
    int frames = 1;
    while (deck->pitch.get() != 1.01 && frames < 1000) {
        frame(deck, 33);
        ++frames;
    }
    EXPECT_NEAR(frames, 303, 1);
    // Downwards as well, and a slider move ends the glide where it lands.
    deck->setPitchTo(1.0);
    frame(deck, 33);
    EXPECT_NEAR(deck->pitch.get(), 1.01 - 0.000033, 1e-12);
    deck->setPitch(0.97, true);
    frame(deck, 33);
    EXPECT_DOUBLE_EQ(deck->pitch.get(), 0.97);
}

TEST_F(DeckSpeedTest, SetPitchDuringABrakeOnlyStoresIt) {
    deck->setPitch(1.0, true);
    deck->setParam(PLAYERPARAM_PLAYING, 1.0);
    deck->brakeTime = 1000;  // a "temp" brake time: the default stays 0
    deck->setPitchMode(PITCHMODE_BRAKE, deck->brakeTime, 0, 0);
    frame(deck, 500);
    EXPECT_NEAR(deck->pitch.get(), 0.5, 1e-9);
    deck->setPitch(1.05, true);
    EXPECT_NEAR(deck->pitch.get(), 0.5, 1e-9) << "only the stored pitch changes";
    EXPECT_DOUBLE_EQ(deck->getPitch(true), 1.05);
    EXPECT_DOUBLE_EQ(deck->getPitch(false), 0.5);
    frame(deck, 250);
    EXPECT_NEAR(deck->pitch.get(), 1.05 * 0.25, 1e-9) << "the brake runs on from the new pitch";
    frame(deck, 250);
    EXPECT_EQ(deck->pitchMode, PITCHMODE_NORMAL);
    EXPECT_DOUBLE_EQ(deck->pitch.get(), 1.05);
    EXPECT_DOUBLE_EQ(param(PLAYERPARAM_PLAYING), 0.0);
    EXPECT_EQ(deck->brakeTime, 0.0) << "a temporary brake time is used once";
    frame(deck, 33);
    EXPECT_DOUBLE_EQ(deck->pitch.get(), 1.05) << "no glide back to an old target";
}

TEST_F(DeckSpeedTest, StartRampAndBackSpin) {
    deck->setPitch(1.02, true);
    deck->startTimeDefault = 0;
    deck->startTime = 400;
    deck->setPitchMode(PITCHMODE_START_RAMP, deck->startTime, 0, 0);
    frame(deck, 100);
    EXPECT_NEAR(deck->pitch.get(), 1.02 * 0.25, 1e-9);
    frame(deck, 300);
    EXPECT_EQ(deck->pitchMode, PITCHMODE_NORMAL);
    EXPECT_DOUBLE_EQ(deck->pitch.get(), 1.02);
    EXPECT_EQ(deck->startTime, 0.0);

    // Back-spin of 1000 ms from a stopped deck: it starts the player.
    deck->setParam(PLAYERPARAM_PLAYING, 0.0);
    deck->setPitchMode(PITCHMODE_BACKSPIN, 1000, 0, 0);
    EXPECT_DOUBLE_EQ(param(PLAYERPARAM_PLAYING), 1.0);
    const struct {
        double at;
        double pitch;
    } table[] = {{25, -1.99}, {50, -5.0}, {275, -4.0}, {500, -3.0}, {750, -1.5}, {999, -0.006}};
    double elapsed = 0;
    for (const auto& row : table) {
        frame(deck, row.at - elapsed);
        elapsed = row.at;
        EXPECT_NEAR(deck->pitch.get(), row.pitch, 1e-9) << row.at;
    }
    frame(deck, 1);
    EXPECT_EQ(deck->pitchMode, PITCHMODE_NORMAL);
    EXPECT_DOUBLE_EQ(param(PLAYERPARAM_PLAYING), 0.0);
    EXPECT_DOUBLE_EQ(deck->pitch.get(), 1.02);
}

TEST_F(DeckSpeedTest, PitchRanges) {
    const struct {
        double from;
        bool down;
        const char* list;
        double to;
    } cases[] = {
        {8, true, "", 4},      {4, true, "", 100},    {100, true, "", 50},   {50, true, "", 25},
        {25, true, "", 16},    {16, true, "", 8},     {200, true, "", 100},  {4, false, "", 8},
        {8, false, "", 16},    {16, false, "", 25},   {25, false, "", 50},   {50, false, "", 100},
        {100, false, "", 4},   {8, false, "6, 8, 16,100", 16},               {100, false, "6, 8, 16,100", 6},
        {10, true, " 6 ,8,16 ,100", 16}, {8, true, "8", 4},  // a list without a comma steps as usual
    };
    for (const auto& c : cases) {
        deck->pitchRange = c.from;
        deck->switchPitchRange(c.down, c.list);
        EXPECT_EQ(deck->pitchRange, c.to) << c.from << " " << c.down << " '" << c.list << "'";
    }
}

TEST_F(DeckSpeedTest, KeylockReadRate) {
    deck->tempoControlBase = 1.0;
    deck->tempoControlAmount = 1.0;
    deck->setTempoControl(true);
    const struct {
        double pitch;
        double rate;
    } cases[] = {{1.08, 1.0}, {0.02, 0.4}, {0.0005, 0.01}, {0.0, 0.0}, {-0.5, 0.0}};
    for (const auto& c : cases) {
        deck->setPitch(c.pitch, true);
        EXPECT_NEAR(param(PLAYERPARAM_KEYLOCK), c.rate, 1e-12) << c.pitch;
    }
    deck->tempoControlAmount = 0.25;  // a quarter locked: b = 0.75 x pitch + 0.25 x base
    deck->setPitch(1.2, true);
    EXPECT_NEAR(param(PLAYERPARAM_KEYLOCK), 0.75 * 1.2 + 0.25, 1e-12);
    deck->setTempoControl(false);
    EXPECT_EQ(param(PLAYERPARAM_KEYLOCK), 0.0);
}

TEST_F(DeckSpeedTest, BendSwitchesKeylockOnForItsLength) {
    deck->setPitch(1.0, true);
    deck->setParam(PLAYERPARAM_PLAYING, 1.0);
    deck->setPitchMode(PITCHMODE_BEND, 4, 1000, 0);
    EXPECT_TRUE(deck->tempoControl.get());
    EXPECT_NEAR(param(PLAYERPARAM_KEYLOCK), 1.0, 1e-12);
    frame(deck, 250);
    EXPECT_NEAR(deck->pitch.get(), 1.0 + 0.04 * 0.75, 1e-9);
    frame(deck, 750);
    EXPECT_EQ(deck->pitchMode, PITCHMODE_NORMAL);
    EXPECT_DOUBLE_EQ(deck->pitch.get(), 1.0);
    EXPECT_FALSE(deck->tempoControl.get()) << "keylock goes back off";
    EXPECT_EQ(param(PLAYERPARAM_KEYLOCK), 0.0);

    // A held bend; a jog hold with keylock on switches it off and back on.
    deck->setTempoControl(true);
    deck->setPitchMode(PITCHMODE_BEND, -2, 0, 0);
    frame(deck, 33);
    EXPECT_NEAR(deck->pitch.get(), 0.98, 1e-12);
    deck->setPitchMode(PITCHMODE_NORMAL, 0, 0, 0);
    EXPECT_TRUE(deck->tempoControl.get());
    deck->setPitchMode(PITCHMODE_JOG_HOLD, 0, 1, 0);
    EXPECT_FALSE(deck->tempoControl.get());
    deck->setPitchMode(PITCHMODE_NORMAL, 0, 0, 0);
    EXPECT_TRUE(deck->tempoControl.get());
}

TEST_F(DeckSpeedTest, BendsOnAStoppedDeckMoveThePosition) {
    deck->simulated = true;
    deck->simPos = 1000;
    deck->setPitch(1.0, true);
    // A fixed bend of 4 %: 0.4 ms of song per ms of frame, for b = 100 ms.
    deck->setPitchMode(PITCHMODE_BEND, 4, 100, 0);  // the entry runs a 15 ms frame
    EXPECT_NEAR(deck->simPos, 1000 + 0.4 * 15, 1e-9);
    frame(deck, 33);
    EXPECT_NEAR(deck->simPos, 1000 + 0.4 * 48, 1e-9);
    EXPECT_DOUBLE_EQ(deck->pitch.get(), 1.0) << "a stopped deck keeps its speed";
    frame(deck, 70);
    EXPECT_EQ(deck->pitchMode, PITCHMODE_NORMAL);
    // A growing bend of 3 % per 300 ms: after 600 ms 6 %, 0.6 ms per ms.
    deck->setPitchMode(PITCHMODE_BEND_GROWING, 3, 0, 0);
    gNow() += 600;
    const double before = deck->simPos;
    deck->updatePitch(10);
    EXPECT_NEAR(deck->simPos - before, 0.6 * 10, 1e-9);
    // Playing, it bends the speed up to five times its growth.
    deck->setPitchMode(PITCHMODE_NORMAL, 0, 0, 0);
    deck->setParam(PLAYERPARAM_PLAYING, 1.0);
    deck->setPitchMode(PITCHMODE_BEND_GROWING, 3, 0, 0);
    frame(deck, 300);
    EXPECT_NEAR(deck->pitch.get(), 1.03, 1e-9);
    frame(deck, 3000);
    EXPECT_NEAR(deck->pitch.get(), 1.15, 1e-9);
    // CUEMODE 2: a bend on a stopped deck that has played starts the stutter.
    deck->setPitchMode(PITCHMODE_NORMAL, 0, 0, 0);
    deck->setParam(PLAYERPARAM_PLAYING, 0.0);
    deck->firstPlayed = true;
    app->CUEMODE = 2;
    deck->setPitchMode(PITCHMODE_BEND, 4, 0, 0);
    EXPECT_TRUE(deck->player->isPlaying());
}

TEST_F(DeckSpeedTest, ReverseAndSearch) {
    deck->setPitch(1.04, true);
    deck->setPitchMode(PITCHMODE_REVERSE, 0, 0, 0);
    EXPECT_DOUBLE_EQ(deck->pitch.get(), -1.04);
    deck->setPitchMode(PITCHMODE_NORMAL, 0, 0, 0);
    for (int unknown : {-1, 10}) {
        deck->setPitchMode(unknown, 5, 0, 0);
        EXPECT_EQ(deck->pitchMode, PITCHMODE_NORMAL) << unknown;
    }

    // Mode 9 starts a stopped deck and stops it on leaving.
    ASSERT_EQ(param(PLAYERPARAM_PLAYING), 0.0);
    deck->setPitchMode(PITCHMODE_SEARCH, 300, 0, 0);
    EXPECT_DOUBLE_EQ(param(PLAYERPARAM_PLAYING), 1.0);
    EXPECT_NEAR(deck->pitch.get(), 4.04, 1e-12);
    deck->setPitchMode(PITCHMODE_SEARCH, -300, 0, 0);  // the same mode: direction changes, nothing else
    EXPECT_NEAR(deck->pitch.get(), -4.04, 1e-12);
    deck->setPitchMode(PITCHMODE_NORMAL, 0, 0, 0);
    EXPECT_DOUBLE_EQ(param(PLAYERPARAM_PLAYING), 0.0);
    EXPECT_DOUBLE_EQ(deck->pitch.get(), 1.04);
    // On a playing deck it leaves the player playing.
    deck->setParam(PLAYERPARAM_PLAYING, 1.0);
    deck->setPitchMode(PITCHMODE_SEARCH, 300, 0, 0);
    deck->setPitchMode(PITCHMODE_NORMAL, 0, 0, 0);
    EXPECT_DOUBLE_EQ(param(PLAYERPARAM_PLAYING), 1.0);
}

TEST_F(DeckSpeedTest, MatchChoosesDoubleOrHalfTempo) {
    const struct {
        double target, own, ratio;
    } cases[] = {{140, 70, 1.0}, {70, 140, 1.0}, {128, 124, 128.0 / 124}, {90, 128, 90.0 / 128},
                 {180, 128, 180.0 / 256}, {60, 128, 120.0 / 128}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(VellmixPlayer::matchRatio(c.target, c.own), c.ratio) << c.target;

    userBPM(decks[0], 70);
    userBPM(decks[1], 140);
    decks[1]->setPitch(1.0, true);
    decks[0]->setPitch(1.06, true);
    decks[0]->matchBPM(decks[1], false, false, 4);
    EXPECT_DOUBLE_EQ(decks[0]->pitch.get(), 1.0) << "double tempo, not 2.0";
    EXPECT_DOUBLE_EQ(decks[0]->getPitchTo(), 1.0);
    // keepPitch: only the glide target follows the other's target.
    userBPM(decks[1], 128);
    decks[1]->pitchTo = 1.05;
    userBPM(decks[0], 128);
    decks[0]->matchBPM(decks[1], true, false, 4);
    EXPECT_DOUBLE_EQ(decks[0]->pitch.get(), 1.0);
    EXPECT_DOUBLE_EQ(decks[0]->getPitchTo(), 1.05);
    // A target below 20 BPM (an empty deck reads 10) is no tempo.
    decks[0]->matchBPM(app->decks[2], false, false, 4);
    EXPECT_DOUBLE_EQ(decks[0]->pitch.get(), 1.0);
}

TEST_F(DeckSpeedTest, FollowersAreRematchedOneWayOnly) {
    userBPM(decks[0], 120);
    userBPM(decks[1], 100);
    decks[0]->followDeck = decks[1];
    decks[1]->followDeck = decks[0];
    decks[0]->setPitch(1.1, true);
    EXPECT_DOUBLE_EQ(decks[1]->pitch.get(), 1.32) << "deck 1 follows deck 0";
    EXPECT_DOUBLE_EQ(decks[0]->pitch.get(), 1.1);
    decks[1]->setPitch(1.0, true);
    EXPECT_DOUBLE_EQ(decks[0]->pitch.get(), 1.1) << "deck 0, lower and followed by deck 1, is not re-matched";
    // A glide target re-matches the follower's target and keeps its pitch.
    decks[0]->setPitchTo(1.0);
    EXPECT_DOUBLE_EQ(decks[1]->pitch.get(), 1.0);
    EXPECT_DOUBLE_EQ(decks[1]->getPitchTo(), 1.2);
    // A follower in another pitch mode is left alone.
    decks[1]->setPitchMode(PITCHMODE_REVERSE, 0, 0, 0);
    decks[0]->setPitch(0.9, true);
    EXPECT_EQ(decks[1]->getPitch(true), 1.0);
}

TEST_F(DeckSpeedTest, BeatSyncMovesToTheMatchingBeatNumber) {
    for (TestDeck* d : decks) {
        d->simulated = true;
        userBPM(d, 120);  // 500 ms beats
        d->setPitch(1.0, true);
    }
    // This deck is nearest to beat 7 (3000 ms from beat 1), 20 ms after it;
    // the other stands 100 ms after its beat 2.
    decks[0]->gridOffset = 0;
    decks[0]->simPos = 3020;
    decks[1]->gridOffset = 10000;
    decks[1]->simPos = 10600;
    decks[0]->syncBeats(decks[1], 4);
    EXPECT_NEAR(decks[0]->simPos, 3000 + 3 * 500 + 100, 1e-9) << "7 -> 8 -> 1 -> 2, then 100 ms after the beat";
    int number = 0;
    decks[0]->transportClosestBeat(&number);
    EXPECT_EQ(number, 2);

    // One beat: only the offset from the nearest beat changes; with the
    // speeds 1.0 and 0.96 the distance is scaled to this deck's song time.
    decks[0]->simPos = 3020;
    decks[0]->setPitch(0.96, true);
    decks[0]->syncBeats(decks[1], 1);
    EXPECT_NEAR(decks[0]->simPos, 3000 + 100 * 0.96, 1e-9);
    // The other's BPM below 55: nothing.
    userBPM(decks[1], 50);
    const int seeks = decks[0]->seeks;
    decks[0]->syncBeats(decks[1], 4);
    EXPECT_EQ(decks[0]->seeks, seeks);

    // matchBPM with sync does both.
    userBPM(decks[1], 120);
    userBPM(decks[0], 125);
    decks[0]->simPos = 3020;
    decks[0]->matchBPM(decks[1], false, true, 4);
    EXPECT_DOUBLE_EQ(decks[0]->pitch.get(), 0.96);
    EXPECT_NEAR(decks[0]->simPos, 2880 + 3 * 480 + 96, 1e-9);
}

TEST_F(DeckSpeedTest, JogHoldFollowsItsTargetAndWrapsIntoALoop) {
    deck->simulated = true;
    deck->simPos = 2000;
    deck->setPitch(1.0, true);
    deck->setParam(PLAYERPARAM_PLAYING, 1.0);
    deck->setPitchMode(PITCHMODE_JOG_HOLD, 0, 1, 0);  // b = 1: ends 300 ms after the last movement
    deck->setPitchMode(PITCHMODE_JOG_HOLD, 400, 1, 0);
    for (int i = 0; i < 60; ++i) {
        deck->play(10);
        frame(deck, 10);
        if (i % 20 == 19) deck->setPitchMode(PITCHMODE_JOG_HOLD, 0, 1, 0);  // the jog still moves
    }
    EXPECT_EQ(deck->pitchMode, PITCHMODE_JOG_HOLD);
    EXPECT_NEAR(deck->simPos, 2400, 5) << "the deck stands where the jog took it";
    for (int i = 0; i < 31; ++i) frame(deck, 10);
    EXPECT_EQ(deck->pitchMode, PITCHMODE_NORMAL);
    EXPECT_DOUBLE_EQ(param(PLAYERPARAM_PLAYING), 1.0) << "the jog did not start this deck";

    // A loop from 1000 to 3000 ms: a target past its end comes back in by
    // one loop length and the deck moves forward to it across the end.
    deck->loopOn = true;
    deck->loopStart = 1000;
    deck->loopEnd = 3000;
    deck->simPos = 2800;
    deck->setPitchMode(PITCHMODE_JOG_HOLD, 0, 1, 0);
    deck->setPitchMode(PITCHMODE_JOG_HOLD, 500, 1, 0);
    EXPECT_DOUBLE_EQ(deck->pitchModeOffset, 500 - 2000);
    EXPECT_GT(deck->pitch.get(), 0.0);
    for (int i = 0; i < 60; ++i) {
        deck->play(10);
        frame(deck, 10);
        deck->pitchModeStartTime = gNow();  // keep the hold alive
    }
    EXPECT_NEAR(deck->simPos, 1300, 5);
}

TEST_F(DeckSpeedTest, TouchStartsAStoppedDeckAndReleaseCues) {
    deck->simulated = true;
    deck->simPos = 1234;
    deck->setPitch(1.0, true);
    deck->touchJogWheel(false);
    EXPECT_TRUE(deck->jogTouched);
    EXPECT_EQ(deck->pitchMode, PITCHMODE_JOG_HOLD);
    EXPECT_DOUBLE_EQ(param(PLAYERPARAM_PLAYING), 1.0);
    for (int i = 0; i < 10; ++i) frame(deck, 33);
    EXPECT_EQ(deck->pitchMode, PITCHMODE_JOG_HOLD) << "held while touched";
    EXPECT_NEAR(deck->pitch.get(), 0.0, 1e-6);
    deck->simPos = 1500;  // scratched forward
    deck->touchJogWheel(true);
    frame(deck, 33);
    EXPECT_EQ(deck->pitchMode, PITCHMODE_NORMAL);
    EXPECT_DOUBLE_EQ(param(PLAYERPARAM_PLAYING), 0.0);
    EXPECT_DOUBLE_EQ(deck->cuePoint, 1500);
    EXPECT_DOUBLE_EQ(deck->pitch.get(), 1.0);

    // Spin detection: a release while spinning backwards keeps the mode.
    app->HIDJOGBACKSPINDETECTION = true;
    deck->touchJogWheel(false);
    deck->setPitchMode(PITCHMODE_JOG_HOLD, -2000, 0, 0);
    ASSERT_LT(deck->pitch.get(), -0.05);
    deck->touchJogWheel(true);
    frame(deck, 10);
    EXPECT_EQ(deck->pitchMode, PITCHMODE_JOG_HOLD);
    app->HIDJOGBACKSPINDETECTION = false;
    frame(deck, 10);
    EXPECT_EQ(deck->pitchMode, PITCHMODE_NORMAL);
    // A forward spin with forward detection off ends at once.
    app->HIDJOGFORWARDSPINDETECTION = false;
    deck->touchJogWheel(false);
    deck->setPitchMode(PITCHMODE_JOG_HOLD, 2000, 0, 0);
    ASSERT_GT(deck->pitch.get(), 0.05);
    deck->touchJogWheel(true);
    frame(deck, 10);
    EXPECT_EQ(deck->pitchMode, PITCHMODE_NORMAL);
}

TEST_F(DeckSpeedTest, JogRingWrapsAfter400Measurements) {
    for (int i = 1; i <= 401; ++i) deck->updateJogWheelSpeed_AddMeasurement(i, 1000, i * 2.0);
    EXPECT_EQ(deck->jogRingIndex, 1);
    EXPECT_EQ(deck->jogRing[1].movement, 401) << "the 401st overwrote the first";
    EXPECT_EQ(deck->jogRing[1].eventTime, 802);
    EXPECT_EQ(deck->jogRing[2].movement, 2);
    EXPECT_EQ(deck->jogRing[0].movement, 400);
    EXPECT_EQ(deck->jogOffset, 401.0 * 402 / 2);
    EXPECT_TRUE(deck->jogNewMeasurement);
    EXPECT_EQ(deck->jogTicksPerSecond, 1000);
    // A negative event time takes the clock.
    deck->updateJogWheelSpeed_AddMeasurement(1, 1000, -1);
    EXPECT_EQ(deck->jogRing[2].eventTime, gNow());
}

TEST_F(DeckSpeedTest, JogSpeedAfterAPauseMovesBySizeOfMovement) {
    const struct {
        double movement;
        double weight;
    } cases[] = {{30, 0.005}, {80, 0.1}, {200, 0.2}, {-200, 0.2}};
    for (const auto& c : cases) {
        TestDeck fresh(app, -1);
        gNow() += 10000;
        fresh.updateJogWheelSpeed(10);
        gNow() += 600;  // over 500 ms later: the smoothed speed restarts from 0
        const double smoothed = fresh.updateJogWheelSpeed(c.movement);
        const double raw = (10 + c.movement) / 600;
        EXPECT_NEAR(smoothed, c.weight * raw, 1e-12) << c.movement;
        EXPECT_NEAR(fresh.jogSpeedMeasured, raw, 1e-12);
    }
    // Movements of 10 every 10 ms: the window holds the last 100 ms (ten
    // movements over 90 ms), and the speed climbs to that raw speed.
    TestDeck steady(app, -1);
    double speed = 0;
    for (int i = 0; i < 300; ++i) {
        gNow() += 10;
        speed = steady.updateJogWheelSpeed(10);
    }
    EXPECT_NEAR(steady.jogSpeedMeasured, 100.0 / 90, 1e-9);
    EXPECT_NEAR(speed, 100.0 / 90, 0.01);
}

TEST_F(DeckSpeedTest, PlatterFollowsAndReanchorsAfterASeek) {
    deck->simulated = true;
    deck->simPos = 5000;
    deck->setPitch(1.0, true);
    deck->setParam(PLAYERPARAM_PLAYING, 1.0);
    deck->platterReferencePitch = 1.0;
    deck->platterThreshold = 0.05;
    constexpr double kTicks = 1000;  // ticks per second at normal speed
    double platter = 1.0;
    auto run = [&](double ms) {
        for (double t = 0; t < ms; t += 5) {
            gNow() += 5;
            deck->updateJogWheelSpeed_AddMeasurement(platter * 5 * kTicks / 1000, kTicks, gNow());
            deck->updatePitch(5);
            deck->play(5);
        }
    };
    deck->setPitchMode(PITCHMODE_PLATTER, 0, 0, 0);
    run(1500);
    EXPECT_NEAR(deck->pitch.get(), 1.0, 0.01);
    EXPECT_NEAR(deck->jogOffset * 1000 / kTicks - deck->simPos, 0, 20) << "anchored to the play position";

    platter = 1.1;  // the platter speeds up: the deck follows
    run(2000);
    EXPECT_NEAR(deck->pitchModeA, 1.1, 0.01);
    EXPECT_NEAR(deck->pitch.get(), 1.1, 0.02);
    const double before = deck->simPos;
    run(1000);
    EXPECT_NEAR(deck->simPos - before, 1100, 30);

    // A seek of 5 s: within 1000 ms the jog offset is anchored again to the
    // new position and the deck plays at its slider pitch, so it does not
    // race back to where the platter was; then it follows the platter again.
    deck->transportSetPosition(deck->simPos + 5000);
    run(200);
    EXPECT_NEAR(deck->jogOffset * 1000 / kTicks - deck->simPos, 0, 10);
    EXPECT_NEAR(deck->pitch.get(), 1.0, 0.01);
    run(2000);
    EXPECT_NEAR(deck->pitch.get(), 1.1, 0.02);
}

}  // namespace

namespace {

const char* kJogTabsMapping = R"(<DEVICE>
	<NAME>Jog Box</NAME>
	<TYPE>midi</TYPE>
<tabs>
	<tab><name>jog_bend</name></tab>
	<tab><name>jog_scratch</name></tab>
	<tab><name>jog_browse</name></tab>
	<tab><name>jog_search</name></tab>
</tabs>
</DEVICE>
)";

class JogModeTest : public vellmixtest::AppFixture {
protected:
    static std::string currentTab(HIDDevice* device, int slot) {
        for (HIDTabGroup* group : device->tabGroups)
            if (HIDTab* tab = group->getCurrentTab(slot); tab && !tab->name.empty()) return tab->name;
        return std::string();
    }
};

TEST_F(JogModeTest, DiscModeSelectsTheJogTabOnConnectedControllers) {
    HIDDevice connected(nullptr), disconnected(nullptr);
    connected.readMapping(kJogTabsMapping);
    disconnected.readMapping(kJogTabsMapping);
    connected.connected = true;
    app->controllers = {&connected, &disconnected};
    VellmixPlayer* deck = app->decks[2];
    const std::string before = currentTab(&disconnected, 2);
    deck->setDiscMode(DISCMODE_BROWSE);
    EXPECT_EQ(deck->discMode, DISCMODE_BROWSE);
    EXPECT_EQ(currentTab(&connected, 2), "jog_browse");
    EXPECT_EQ(currentTab(&disconnected, 2), before);
    EXPECT_NE(currentTab(&connected, 1), "jog_browse") << "only this deck's slot";
    deck->setDiscMode(DISCMODE_SEARCH);
    EXPECT_EQ(currentTab(&connected, 2), "jog_search");
    deck->setDiscMode(7);  // stored, selects nothing
    EXPECT_EQ(deck->discMode, 7);
    EXPECT_EQ(currentTab(&connected, 2), "jog_search");
    app->controllers.clear();
    connected.connected = false;
}

}  // namespace
