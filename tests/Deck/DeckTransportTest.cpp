// The deck's transport on a player double: the four cue modes over press,
// release and play sequences, play and pause with the ramps, hot cues with
// and without keeping the phase, and beat-snapped seeks while playing.
#include "DeckTransportTestUtil.h"

#include "Vellmix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace transporttest;

namespace {

class TransportTest : public DeckFixture {};

// One cue-button sequence: the deck's state before, the presses ('c' cue
// down, 'u' cue up, 'p' play), and what it shows afterwards.
struct CueCase {
    const char* name;
    int mode;
    double position;  // ms
    bool playing;
    double cue;       // ms
    const char* steps;
    bool playingAfter;
    double positionAfter;
    double cueAfter;
};

const CueCase kCueCases[] = {
    // Mode 0: pause-and-cue.
    {"0 stopped within 1 ms of the cue goes to 0", 0, 12345, false, 12345.5, "c", false, 0, 12345.5},
    {"0 stopped elsewhere goes to the cue", 0, 20000, false, 12345.5, "c", false, 12345.5, 12345.5},
    {"0 playing stops on the cue", 0, 20000, true, 5000, "c", false, 5000, 5000},
    {"0 release does nothing", 0, 20000, true, 5000, "cu", false, 5000, 5000},
    {"0 pausing sets the cue", 0, 20000, true, 5000, "p", false, 20000, 20000},
    {"0 playing from stopped keeps the cue", 0, 20000, false, 5000, "p", true, 20000, 5000},
    // Modes 1 to 3: hold to preview.
    {"1 on the cue previews while held", 1, 5000, false, 5000, "c", true, 5000, 5000},
    {"1 release returns to the cue and stops", 1, 5000, false, 5000, "cu", false, 5000, 5000},
    {"2 release returns to the cue and stops", 2, 5005, false, 5000, "cu", false, 5000, 5000},
    {"3 play pressed during the hold keeps playing", 3, 5000, false, 5000, "cpu", true, 5000, 5000},
    {"1 play pressed during the hold keeps playing", 1, 5000, false, 5000, "cpu", true, 5000, 5000},
    {"1 stopped off the cue makes a new cue", 1, 7000, false, 5000, "c", false, 7000, 7000},
    {"1 stopped 11 ms off the cue makes a new cue", 1, 5011, false, 5000, "cu", false, 5011, 5011},
    {"1 playing stops on the cue", 1, 9000, true, 5000, "c", false, 5000, 5000},
    {"2 playing stops on the cue and release keeps it", 2, 9000, true, 5000, "cu", false, 5000, 5000},
    {"1 at the song's end stops on the cue", 1, 300000, false, 5000, "c", false, 5000, 5000},
    {"1 a second preview after play", 1, 5000, false, 5000, "cpucu", false, 5000, 5000},
    {"4 does nothing", 4, 9000, true, 5000, "cu", true, 9000, 5000},
};

}  // namespace

TEST_F(TransportTest, CueModesOverPressReleaseAndPlay) {
    for (const CueCase& c : kCueCases) {
        SCOPED_TRACE(c.name);
        app->CUEMODE = c.mode;
        playAt(c.position, c.playing);
        deck->cuePoint = c.cue;
        deck->cueHeld = deck->playPressed = false;
        for (const char* s = c.steps; *s; ++s) {
            if (*s == 'c') deck->cueSong();
            if (*s == 'u') deck->cueSong_Up();
            if (*s == 'p') deck->playPause();
        }
        EXPECT_EQ(c.playingAfter, deck->isPlaying());
        EXPECT_NEAR(c.positionAfter, deck->getPosition(), 1e-6);
        EXPECT_NEAR(c.cueAfter, deck->cuePoint, 1e-6);
    }
}

TEST_F(TransportTest, PlayPauseRampsFirstPlayAndEmptyDeck) {
    // A brake time of 0 pauses at once; a start time starts with mode 6.
    playAt(1000, true);
    deck->playPause();
    EXPECT_FALSE(deck->isPlaying());
    EXPECT_EQ(PITCHMODE_NORMAL, deck->pitchMode);
    EXPECT_TRUE(deck->firstPlayed == false);  // a pause is not the first play

    deck->startTime = 300;
    deck->playPause();
    EXPECT_EQ(PITCHMODE_START_RAMP, deck->pitchMode);
    EXPECT_TRUE(deck->isPlaying());
    EXPECT_TRUE(deck->firstPlayed);
    EXPECT_NEAR(double(time(nullptr)), double(deck->firstPlayedTime), 5.0);

    // A brake time enters mode 5 and leaves stopping to the brake.
    deck->pitchMode = PITCHMODE_NORMAL;
    deck->brakeTime = 500;
    deck->playPause();
    EXPECT_EQ(PITCHMODE_BRAKE, deck->pitchMode);
    EXPECT_TRUE(deck->isPlaying());

    // Jog hold: play only clears the started-by-jog flag.
    deck->pitchMode = PITCHMODE_JOG_HOLD;
    deck->pitchModeStartedByJog = true;
    deck->playPause();
    EXPECT_FALSE(deck->pitchModeStartedByJog);
    EXPECT_TRUE(deck->isPlaying());

    // Without a player nothing happens.
    deck->player = nullptr;
    deck->playPause();
    deck->cueSong();
    deck->cueSong_Up();
    deck->retrieveCuePoint(1, true);
    deck->setPosition(1000, true);
    EXPECT_EQ(0.0, deck->getPosition());
}

TEST_F(TransportTest, HotCuesWithAndWithoutKeepPhase) {
    userBPM(120);  // a beat is 500 ms
    deck->cuePoints.resize(4);
    deck->cuePoints[0].position = 1000;
    deck->cuePoints[1].position = 10250;
    deck->cuePoints[2].position = 60000;
    deck->cuePoints[3].position = 7777;  // not valid, used all the same
    struct Case {
        int n;
        bool keepPhase;
        double from, target, cue;
    };
    const Case cases[] = {
        {2, false, 5000, 10250, 10250},
        {2, true, 5000, 10000, 10250},   // whole beats towards the cue
        {1, true, 5100, 1100, 1000},     // backwards: -8.2 beats -> -8
        {1, false, 5100, 1000, 1000},
        {4, false, 5000, 7777, 7777},
        {9, false, 5000, 0, 0},          // beyond the list: the cue is 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + (c.keepPhase ? " keepPhase" : ""));
        playAt(c.from, true);
        deck->retrieveCuePoint(c.n, c.keepPhase);
        EXPECT_NEAR(c.target, deck->getPosition(), 1e-6);
        EXPECT_EQ(c.cue, deck->cuePoint);
    }
    // n below 1 does nothing.
    const int seeks = fake.seeks;
    deck->cuePoint = 3;
    deck->retrieveCuePoint(0, false);
    EXPECT_EQ(seeks, fake.seeks);
    EXPECT_EQ(3, deck->cuePoint);

    // A loop ending before the cue stops; one that holds it keeps running.
    fake.loopStart = fake.frames(20000);
    fake.loopEnd = fake.frames(22000);
    fake.loopOn = true;
    playAt(21000, true);
    deck->retrieveCuePoint(1, false);
    EXPECT_TRUE(fake.loopOn);
    deck->retrieveCuePoint(3, false);
    EXPECT_FALSE(fake.loopOn);
    EXPECT_NEAR(60000, deck->getPosition(), 1e-6);
}

TEST_F(TransportTest, SnappedSeeksWhilePlayingMoveByWholeGroups) {
    struct Case {
        double bpm, from, to, expected;
    };
    const Case cases[] = {
        {100, 10000, 15000, 14800},     // 2 beats of 600 ms: 4 groups
        {100, 15000, 10000, 10200},     // backwards
        {160, 10000, 15000, 14500},     // 4 beats of 375 ms from 150 BPM
        {149, 10000, 10500, 10000},     // less than one group: stays
        {128, 10000, 50000, 49375},     // beyond 30 s: 4 beats of 468.75 ms, 21 groups
        {128, 50000, 10000, 10625},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bpm) + " " + std::to_string(c.to));
        userBPM(c.bpm);
        playAt(c.from, true);
        const double before = deck->lastSeekTime;
        vellmixtest::gNow += 10;
        deck->setPosition(c.to, true);
        EXPECT_NEAR(c.expected, deck->getPosition(), 1e-6);
        EXPECT_GT(deck->lastSeekTime, before);
    }
    // 40 s ahead at 128 BPM: a multiple of 4 beats.
    userBPM(128);
    playAt(20000, true);
    deck->setPosition(60000, true);
    const double beats = (deck->getPosition() - 20000) / (60000.0 / 128);
    EXPECT_NEAR(std::round(beats), beats, 1e-9);
    EXPECT_EQ(0, int(std::round(beats)) % 4);
    EXPECT_GT(beats, 80);
    // Unsnapped seeks go where asked.
    deck->setPosition(12345.5, false);
    EXPECT_NEAR(12345.5, deck->getPosition(), 1e-6);
}

TEST_F(TransportTest, SnappedSeekWhileStoppedFindsTheRiseOfEnergy) {
    // Detailed stripes at 40 per second: quiet until 3.0 s, beats after.
    userBPM(120);
    fake.stripes.assign(40 * 20, 0.02);
    for (size_t i = 120; i < fake.stripes.size(); ++i) fake.stripes[i] = (i - 120) % 20 < 4 ? 1.0 : 0.3;
    for (double from : {2700.0, 3200.0, 4100.0}) {
        SCOPED_TRACE(from);
        playAt(0, false);
        deck->setPosition(from, true);
        EXPECT_NEAR(3000, deck->getPosition(), 1e-6);
    }
    // Without any rise the target stays.
    fake.stripes.assign(40 * 20, 0.5);
    deck->setPosition(5000, true);
    EXPECT_NEAR(5000, deck->getPosition(), 1e-6);
}
