// The deck's loops on a player double: loop in twice, the snapped loop out,
// beat loops stopped and playing with LOOPSETSTART and the short-loop flag,
// reloop in its three cases, stored loops, moving and resizing, and the
// echo method of a live input.
#include "DeckTransportTestUtil.h"

#include "EffectGroup.h"
#include "Vellmix.h"

#include <gtest/gtest.h>

#include <string>

using namespace transporttest;

namespace {

constexpr double kBeatFrames = 22050.0;  // one beat at 120 BPM and 44100 Hz

class LoopsTest : public DeckFixture {
protected:
    void SetUp() override {
        DeckFixture::SetUp();
        userBPM(120);
    }
    void setLoop(double startMs, double endMs, bool on) {
        fake.loopStart = fake.frames(startMs);
        fake.loopEnd = fake.frames(endMs);
        fake.loopOn = on;
    }
};

}  // namespace

TEST_F(LoopsTest, LoopSetInTwiceClearsThePoint) {
    playAt(4000, true);
    deck->loopSetIn(false, false);
    EXPECT_EQ(4000, deck->loopIn);
    deck->loopSetIn(false, false);
    EXPECT_EQ(-1, deck->loopIn);
    // Forced presses set it each time.
    deck->loopSetIn(true, false);
    playAt(4500, true);
    deck->loopSetIn(true, false);
    EXPECT_EQ(4500, deck->loopIn);
    // keepWhileLooping leaves it alone while a loop runs.
    setLoop(1000, 2000, true);
    playAt(5000, true);
    deck->loopSetIn(true, true);
    EXPECT_EQ(4500, deck->loopIn);
}

TEST_F(LoopsTest, SnappedLoopOutLengths) {
    struct Case {
        double beatsPlayed, beatsLooped;
    };
    const Case cases[] = {{0.1, 0.125}, {0.2, 0.125}, {0.3, 0.25}, {0.37, 0.25}, {0.5, 0.5},
                          {0.74, 0.5}, {0.76, 1}, {1.6, 2}, {3.4, 3}, {3.5, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.beatsPlayed);
        fake.loopOn = false;
        deck->loopIn = 10000;
        playAt(10000 + c.beatsPlayed * 500, true);
        deck->loopSetOut(true, false, true);
        EXPECT_TRUE(fake.loopOn);
        EXPECT_NEAR(fake.frames(10000), fake.loopStart, 1e-6);
        EXPECT_NEAR(c.beatsLooped * kBeatFrames, fake.loopEnd - fake.loopStart, 1e-6);
        EXPECT_EQ(-1, deck->loopIn);
    }
    // Unsnapped: the played length itself.
    deck->loopIn = 10000;
    playAt(10777, true);
    deck->loopSetOut(false, false, true);
    EXPECT_NEAR(fake.frames(777), fake.loopEnd - fake.loopStart, 1e-6);
    // Toggle stops a running loop.
    deck->loopSetOut(true, true, true);
    EXPECT_FALSE(fake.loopOn);
}

TEST_F(LoopsTest, LoopOutWithoutALoopInPoint) {
    // needLoopIn: nothing without a loop-in point before the position.
    setLoop(1000, 2000, false);
    playAt(5000, true);
    deck->loopSetOut(false, false, true);
    EXPECT_FALSE(fake.loopOn);
    deck->loopIn = 6000;
    deck->loopSetOut(false, false, true);
    EXPECT_FALSE(fake.loopOn);
    // Without it the player's stored loop start serves.
    deck->loopIn = -1;
    deck->loopSetOut(false, false, false);
    EXPECT_TRUE(fake.loopOn);
    EXPECT_NEAR(fake.frames(1000), fake.loopStart, 1e-6);
    EXPECT_NEAR(fake.frames(5000), fake.loopEnd, 1e-6);
    // ... but not when the position lies before it, or it is not above 0.
    for (double storedStart : {6000.0, 0.0}) {
        setLoop(storedStart, storedStart + 1000, false);
        deck->loopSetOut(false, false, false);
        EXPECT_FALSE(fake.loopOn);
    }
}

TEST_F(LoopsTest, BeatLoopStoppedPlayingAndWithLoopSetStart) {
    struct Case {
        const char* name;
        bool playing, loopSetStart, shortLoops;
        double beats, startMs, endMs, roll;
    };
    const Case cases[] = {
        {"stopped: from the position", false, false, false, 4, 10000, 12000, 0},
        {"playing: up to the position", true, false, false, 4, 8000, 10000, 0},
        {"playing with LOOPSETSTART", true, true, false, 4, 10000, 12000, 0},
        {"short loops: 1 beat rolls 2", true, false, true, 1, 9500, 10000, 2 * kBeatFrames},
        {"short loops: 2 beats roll 2", false, false, true, 2, 10000, 11000, 2 * kBeatFrames},
        {"short loops: 4 beats roll 4", false, false, true, 4, 10000, 12000, 4 * kBeatFrames},
        {"short loops: half a beat rolls 2", false, false, true, 0.5, 10000, 10250, 2 * kBeatFrames},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app->LOOPSETSTART = c.loopSetStart;
        app->shortLoops = c.shortLoops;
        fake.loopOn = false;
        deck->loopLength = c.beats;
        deck->loopIn = 3000;
        playAt(10000, c.playing);
        deck->loopStart();
        EXPECT_TRUE(fake.loopOn);
        EXPECT_NEAR(fake.frames(c.startMs), fake.loopStart, 1e-6);
        EXPECT_NEAR(fake.frames(c.endMs), fake.loopEnd, 1e-6);
        EXPECT_NEAR(c.roll, fake.roll, 1e-6);
        EXPECT_EQ(-1, deck->loopIn);
        EXPECT_TRUE(deck->loopIsStarted());
        EXPECT_NEAR(c.beats, deck->loopGetLength(), 1e-9);
        EXPECT_NEAR(c.beats * 500, deck->loopGetLengthMs(), 1e-6);
        EXPECT_NEAR(c.startMs, deck->loopGetStartMs(), 1e-6);
    }
    deck->loopStop();
    EXPECT_FALSE(deck->loopIsStarted());
    EXPECT_EQ(0.5, deck->loopGetLength());
    EXPECT_EQ(250, deck->loopGetLengthMs());
}

TEST_F(LoopsTest, ReloopInItsThreeCases) {
    // A loop runs: stopIfRunning stops it; otherwise back to its start, and
    // a stopped deck starts.
    setLoop(2000, 4000, true);
    playAt(3000, false);
    deck->loopReloop(false);
    EXPECT_NEAR(2000, deck->getPosition(), 1e-6);
    EXPECT_TRUE(deck->isPlaying());
    EXPECT_TRUE(fake.loopOn);
    deck->loopReloop(true);
    EXPECT_FALSE(fake.loopOn);
    EXPECT_TRUE(deck->isPlaying());

    // No loop runs, a stored one exists: back on at its start.
    deck->loopIn = 7000;
    playAt(9000, true);
    deck->loopReloop(true);
    EXPECT_TRUE(fake.loopOn);
    EXPECT_NEAR(2000, deck->getPosition(), 1e-6);
    EXPECT_EQ(-1, deck->loopIn);

    // Only a stored start: the position jumps there, with stopIfRunning not.
    setLoop(2500, 0, false);
    playAt(9000, true);
    deck->loopReloop(true);
    EXPECT_NEAR(9000, deck->getPosition(), 1e-6);
    deck->loopReloop(false);
    EXPECT_NEAR(2500, deck->getPosition(), 1e-6);
    EXPECT_FALSE(fake.loopOn);
}

TEST_F(LoopsTest, StoreAndRetrieveLoops) {
    setLoop(1000, 3000, true);
    deck->storeLoop(0);
    EXPECT_TRUE(deck->loops.empty());
    deck->storeLoop(3);
    ASSERT_EQ(3u, deck->loops.size());
    for (int i : {0, 1}) {
        EXPECT_FALSE(deck->loops[i].valid);
        EXPECT_EQ(0, deck->loops[i].position);
    }
    EXPECT_TRUE(deck->loops[2].valid);
    EXPECT_EQ(1, deck->loops[2].kind);
    EXPECT_NEAR(1000, deck->loops[2].position, 1e-9);
    EXPECT_NEAR(3000, deck->loops[2].end, 1e-9);

    // Another loop runs; entry 1 is empty and entry 4 missing: nothing.
    setLoop(20000, 21000, true);
    playAt(20500, true);
    for (int n : {0, 1, 4}) {
        deck->retrieveLoop(n, false);
        EXPECT_NEAR(fake.frames(20000), fake.loopStart, 1e-6);
        EXPECT_NEAR(20500, deck->getPosition(), 1e-6);
    }
    // Entry 3 comes back, with the position on its start.
    deck->retrieveLoop(3, false);
    EXPECT_TRUE(fake.loopOn);
    EXPECT_NEAR(fake.frames(1000), fake.loopStart, 1e-6);
    EXPECT_NEAR(fake.frames(3000), fake.loopEnd, 1e-6);
    EXPECT_NEAR(1000, deck->getPosition(), 1e-6);

    // A valid entry whose start is not before its end does nothing.
    deck->loops[0] = {5000, 5000, 1, "", 0, true};
    deck->retrieveLoop(1, false);
    EXPECT_NEAR(fake.frames(1000), fake.loopStart, 1e-6);

    // Without a running loop storeLoop only grows the list.
    fake.loopOn = false;
    deck->storeLoop(5);
    ASSERT_EQ(5u, deck->loops.size());
    EXPECT_FALSE(deck->loops[4].valid);
}

TEST_F(LoopsTest, MovingAndResizing) {
    setLoop(10000, 10500, true);  // one beat
    deck->loopDoMove(1, true);
    EXPECT_NEAR(fake.frames(10500), fake.loopStart, 1e-6);
    EXPECT_NEAR(fake.frames(11000), fake.loopEnd, 1e-6);
    deck->loopDoMove(-250, false);
    EXPECT_NEAR(fake.frames(10250), fake.loopStart, 1e-6);
    EXPECT_NEAR(fake.frames(10750), fake.loopEnd, 1e-6);
    EXPECT_TRUE(fake.loopOn);

    // Shorter than 40 frames is refused.
    const double start = fake.loopStart;
    const double end = fake.loopEnd;
    deck->loopDoMoveLength(-1, true, false);  // 0 frames
    EXPECT_EQ(end, fake.loopEnd);
    deck->loopDoMoveLength(-0.999, true, false);  // 22.05 frames
    EXPECT_EQ(end, fake.loopEnd);
    deck->loopDoMoveLength(-0.998, true, false);  // 44.1 frames
    EXPECT_NEAR(start + 44.1, fake.loopEnd, 1e-6);
    deck->loopDoMoveLength(-0.0002, true, false);  // 39.69 frames
    EXPECT_NEAR(start + 44.1, fake.loopEnd, 1e-6);
    deck->loopDoMoveLength(500, true, true);  // as a factor
    EXPECT_NEAR(start + 22050, fake.loopEnd, 1e-6);
    deck->loopDoMoveLength(100, false, false);  // ms
    EXPECT_NEAR(start + 22050 + 4410, fake.loopEnd, 1e-6);
    EXPECT_EQ(start, fake.loopStart);

    // Lengths in beats.
    deck->loopSetLength(2);
    EXPECT_EQ(2, deck->loopLength);
    EXPECT_NEAR(start + 2 * kBeatFrames, fake.loopEnd, 1e-6);
    deck->loopLengthMultiply(0.5);
    EXPECT_NEAR(start + kBeatFrames, fake.loopEnd, 1e-6);
    EXPECT_EQ(1, deck->loopLength);
    fake.loopOn = false;
    deck->loopSetLength(8);
    EXPECT_NEAR(start + kBeatFrames, fake.loopEnd, 1e-6);  // no loop runs
    EXPECT_EQ(8, deck->loopGetLength());

    // The dynamic move keeps a speed and its start time.
    vellmixtest::gNow = 1234;
    deck->loopMoveDynamic(true, 0.5);
    EXPECT_EQ(0.5, deck->loopMoveSpeed);
    EXPECT_EQ(1234, deck->loopMoveStartTime);
    deck->loopMoveDynamic(false, 0.5);
    EXPECT_EQ(0, deck->loopMoveSpeed);
}

TEST_F(LoopsTest, ALiveInputLoopsInTheEcho) {
    using namespace vxfx;
    deck->liveInput = true;
    deck->loopLength = 2;
    deck->loopStart();
    EXPECT_NEAR(app->getSamplerate() * 60.0 / 120.0 * 2, deck->effects->getParameter(kEcho, 1), 1.0);
    EXPECT_EQ(1.0, deck->effects->getParameter(kEcho, 2));
    EXPECT_EQ(0.0, deck->effects->getParameter(kEcho, 3));
    EXPECT_FALSE(fake.loopOn);
    EXPECT_TRUE(deck->loopIsStarted());
    deck->loopStop();
    EXPECT_FALSE(deck->loopIsStarted());
    EXPECT_EQ(1.0, deck->effects->getParameter(kEcho, 3));
    deck->liveInput = false;
}
