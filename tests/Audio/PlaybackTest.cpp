// Player processing, rendered offline through Player::process: fades, jumps,
// loops and their crossfade, speed ramps and the speed-dependent volume,
// stutter, end of song, muting, the headphone read head and overdub.
#include <cmath>
#include <cstdio>

#include <gtest/gtest.h>

#include "PlayerTestUtil.h"

using namespace playertest;

namespace {

constexpr int kRate = 44100;
constexpr float kDC = 10000.0f;
// The sinc read of a constant signal is within 0.3 % of it.
constexpr float kTolerance = kDC * 0.003f;

// A player holding a fully decoded song made from pcm.
struct Song : LoadedSong {
    using LoadedSong::LoadedSong;
    // Brings the speed-dependent volume ramp to its target (a new ramp starts
    // at 0) and leaves the player stopped at frame at.
    void settle(double at) {
        std::vector<float> l, r;
        p.setPlaying(1);
        render(p, 700, l, r);
        p.setPlaying(0);
        render(p, 60, l, r);
        p.setNextPosition(at);
    }
    float one(float* right = nullptr) {
        float l, r;
        p.process(&l, &r);
        if (right) *right = r;
        return l;
    }
};

std::vector<int16_t> dc(unsigned frames, int channels) {
    return std::vector<int16_t>(static_cast<size_t>(frames) * channels, static_cast<int16_t>(kDC));
}

} // namespace

// The first 50 frames fade in (1 - counter / 50, counter 49 .. 0); a stop
// plays 50 frames fading out, then returns to where it started; a jump asked
// for during the fade-out is taken at its end.
TEST(Playback, FadesAndJumpAtFadeEnd) {
    Song s(dc(20000, 2), 2);
    s.settle(1000);
    ASSERT_NEAR(s.p.currentVolume(), 1.0, 1e-12);
    ASSERT_EQ(s.p.position.get(), 1000.0);
    s.p.setPlaying(1);
    for (int i = 0; i < 60; ++i) {
        float expected = kDC * (i < 50 ? 1.0f - (49 - i) / 50.0f : 1.0f);
        ASSERT_NEAR(s.one(), expected, kTolerance) << "fade-in frame " << i;
    }
    EXPECT_EQ(s.p.position.get(), 1060.0);
    s.p.setPlaying(0);
    EXPECT_EQ(s.p.getParameter(PLAYERPARAM_PLAYING), 0.0);
    s.p.setNextPosition(5000);
    EXPECT_EQ(s.p.getParameter(PLAYERPARAM_POSITION), 5000.0) << "the pending jump reads as the position";
    for (int i = 0; i < 50; ++i) {
        ASSERT_NEAR(s.one(), kDC * (49 - i) / 50.0f, kTolerance) << "fade-out frame " << i;
        if (i < 49) {
            ASSERT_EQ(s.p.playState.get(), 1);
        }
    }
    EXPECT_EQ(s.p.playState.get(), 0);
    EXPECT_EQ(s.p.position.get(), 5000.0);

    // Without a jump the position returns to where the fade-out began.
    s.p.setPlaying(1);
    for (int i = 0; i < 100; ++i) s.one();
    s.p.setPlaying(0);
    for (int i = 0; i < 50; ++i) s.one();
    EXPECT_EQ(s.p.position.get(), 5100.0);
    EXPECT_EQ(s.p.playState.get(), 0);
}

// A jump asked for during a stop's fade-out, also one back to the start,
// reads as the position at once and is taken when play resumes before the
// fade-out ends.
TEST(Playback, AJumpDuringTheFadeOutIsKeptWhenPlayResumes) {
    for (double target : {0.0, 5000.0}) {
        SCOPED_TRACE(target);
        Song s(dc(20000, 2), 2);
        s.settle(1000);
        s.p.setPlaying(1);
        for (int i = 0; i < 60; ++i) s.one();
        s.p.setPlaying(0);
        s.p.setNextPosition(target);
        EXPECT_EQ(s.p.getParameter(PLAYERPARAM_POSITION), target);
        s.p.setPlaying(1);
        EXPECT_EQ(s.p.position.get(), target);
        EXPECT_EQ(s.p.getParameter(PLAYERPARAM_POSITION), target);
        s.one();
        EXPECT_EQ(s.p.position.get(), target + 1);
    }
}

// A loop from 1000 to 2000 at rate 1.0: 2000.5 becomes 1000.5 with a
// 128-frame crossfade; at rate -1.0 a position of 1000 or less jumps to 2000.
TEST(Playback, LoopWrapsWithCrossfade) {
    Song s(dc(20000, 2), 2);
    s.settle(1990.5);
    s.p.setParameter(PLAYERPARAM_LOOP_START, 1000);
    s.p.setParameter(PLAYERPARAM_LOOP_END, 2000);
    s.p.setParameter(PLAYERPARAM_LOOP_ON, 1.0);
    s.p.setPlaying(1);
    for (int i = 0; i < 9; ++i) s.one();
    EXPECT_EQ(s.p.position.get(), 1999.5);
    s.one();
    EXPECT_EQ(s.p.position.get(), 1000.5);
    EXPECT_EQ(s.p.crossfadeCounter.get(), 127);
    for (int i = 0; i < 127; ++i) s.one();
    EXPECT_EQ(s.p.crossfadeCounter.get(), 0);

    s.p.setSpeed(-1.0, 0);
    s.p.setNextPosition(1010);
    for (int i = 0; i < 9; ++i) s.one();
    EXPECT_EQ(s.p.position.get(), 1001.0);
    s.one();
    EXPECT_EQ(s.p.position.get(), 2000.0);
    EXPECT_EQ(s.p.crossfadeCounter.get(), 127);
}

// Switching a loop off: without a roll length the looped position stays;
// with one, play returns to where it would have been.
TEST(Playback, LoopOffReturnsToRollPosition) {
    for (double roll : {0.0, 100000.0}) {
        Song s(dc(40000, 2), 2);
        s.settle(1500);
        s.p.setParameter(PLAYERPARAM_ROLL_LENGTH, roll);
        s.p.setParameter(PLAYERPARAM_LOOP_START, 1000);
        s.p.setParameter(PLAYERPARAM_LOOP_END, 2000);
        s.p.setParameter(PLAYERPARAM_LOOP_ON, 1.0);
        s.p.setPlaying(1);
        for (int i = 0; i < 700; ++i) s.one();  // one wrap: 1500 -> 2200 -> 1200
        EXPECT_EQ(s.p.position.get(), 1200.0);
        s.p.setParameter(PLAYERPARAM_LOOP_ON, 0.0);
        EXPECT_EQ(s.p.position.get(), roll > 0 ? 2200.0 : 1200.0) << "roll " << roll;
    }
}

// Loop seams are click-free: with a loop of one beat (120 BPM) the largest
// step across the seams is no larger than the signal's own largest step (a
// sine and a drum pattern), forward and backward. The outgoing voice starts
// where the wrapping frame was read; one frame later would skip a frame.
TEST(Playback, LoopSeamsMakeNoClick) {
    struct Case { const char* what; std::vector<int16_t> pcm; } cases[] = {
        {"sine", sine(88200, 440, kRate, 20000, 2)},
        {"drums", drums(88200, 120, kRate)},
    };
    for (Case& c : cases) {
        for (double speed : {1.0, -1.0}) {
            Song s(c.pcm, 2);
            s.settle(speed > 0 ? 40000 : 48000);
            s.p.setParameter(PLAYERPARAM_LOOP_START, 22050.25);
            s.p.setParameter(PLAYERPARAM_LOOP_END, 44100.25);
            s.p.setParameter(PLAYERPARAM_LOOP_ON, 1.0);
            s.p.setSpeed(speed, 0);
            s.p.setPlaying(1);
            std::vector<float> l, r;
            render(s.p, 60000, l, r);
            EXPECT_LE(maxStep(l, 60), maxStep16(c.pcm, 2) * 1.003) << c.what << " speed " << speed;
        }
    }
}

// setSpeed (2.0, 100) reaches 2.0 after 100 output frames, linearly.
TEST(Playback, SpeedRamp) {
    Song s(dc(20000, 2), 2);
    s.settle(100);
    s.p.setPlaying(1);
    s.p.setSpeed(2.0, 100);
    EXPECT_DOUBLE_EQ(s.p.getParameter(PLAYERPARAM_SPEED), 1.01);
    for (int i = 1; i < 100; ++i) {
        s.one();
        ASSERT_NEAR(s.p.getParameter(PLAYERPARAM_SPEED), 1.0 + (i + 1) / 100.0, 1e-12) << i;
    }
    EXPECT_EQ(s.p.rampLength.get(), 0.0);
    // After a speed set at once, a ramp back to the old target still glides.
    s.p.setSpeed(1.0, 10);
    EXPECT_DOUBLE_EQ(s.p.getParameter(PLAYERPARAM_SPEED), 1.9);
    s.p.setSpeed(3.0, 0);
    s.p.setSpeed(1.0, 10);
    EXPECT_DOUBLE_EQ(s.p.getParameter(PLAYERPARAM_SPEED), 2.8);
}

// The volume target by speed, and what reaches the output.
TEST(Playback, SpeedDependentVolume) {
    struct Case { double speed; bool on; double volume; } cases[] = {
        {0.005, true, 0.0}, {-0.01, true, 0.0}, {0.5, true, 0.7394}, {2.0, true, 1.3525},
        {-0.5, true, 0.7394}, {0.5, false, 1.0}, {2.0, false, 1.0}, {0.005, false, 0.0},
    };
    for (const Case& c : cases) {
        Player::sml_separateLoadingThread = false;
        PlayerProbe p;
        p.setParameter(PLAYERPARAM_SPEED_VOLUME, c.on ? 1.0 : 0.0);
        p.setSpeed(c.speed, 0);
        EXPECT_NEAR(p.volumeTarget.get(), c.volume, 5e-5) << c.speed << (c.on ? " on" : " off");
    }
    Song s(dc(40000, 2), 2);
    s.settle(1000);
    s.p.setSpeed(0.5, 0);
    s.p.setPlaying(1);
    for (int i = 0; i < 1000; ++i) s.one();
    EXPECT_NEAR(s.one(), kDC * 0.7394, kTolerance);
}

// Stutter forward repeats 0.2 s from the position: 1/9 fade-in, hold, fade-out
// from 5/9 to 8/9, then silence; backward: 5/18 fade-in, hold to 17/18, then
// a quick fade-out. The position does not move.
TEST(Playback, StutterEnvelopes) {
    const double W = kRate / 5.0;  // 8820
    struct Case { int state; double phase; double gain; } cases[] = {
        {2, 1 / W, 1 / W * 9}, {2, 490 / W, 0.5}, {2, 980 / W, 1.0}, {2, 4900 / W, 1.0},
        {2, 6615 / W, 1 - (6615 / W - 5.0 / 9) * 3}, {2, 7839 / W, 1 - (7839 / W - 5.0 / 9) * 3},
        {2, 7840 / W, 0.0}, {2, 8819 / W, 0.0},
        {3, 1 / W, 1 / W / (5.0 / 18)}, {3, 1225 / W, 0.5}, {3, 2450 / W, 1.0}, {3, 8330 / W, 1.0},
        {3, 8575 / W, 0.5}, {3, 8819 / W, 1 - (8819 / W - 17.0 / 18) * 18},
    };
    for (int state : {2, 3}) {
        Song s(dc(40000, 2), 2);
        s.settle(20000);
        s.one();  // stopped: the read pointer follows the position
        s.p.setPlaying(state);
        std::vector<float> l, r;
        render(s.p, 2 * 8821, l, r);
        EXPECT_EQ(s.p.position.get(), 20000.0);
        for (const Case& c : cases) {
            if (c.state != state) continue;
            // Forward: frame i reads phase (i + 1) / W. Backward: the first
            // frame wraps to the window start (phase 0), frame i reads i / W.
            int i = static_cast<int>(std::lround(c.phase * W)) - (state == 2 ? 1 : 0);
            EXPECT_NEAR(l[i], kDC * c.gain, kTolerance) << "state " << state << " frame " << i;
            EXPECT_NEAR(l[i + 8821], kDC * c.gain, kTolerance) << "second window, state " << state;
        }
    }
    // A pending jump is taken when the window wraps.
    Song s(dc(40000, 2), 2);
    s.settle(20000);
    s.one();
    s.p.setPlaying(2);
    s.p.setNextPosition(30000);
    EXPECT_EQ(s.p.position.get(), 20000.0);
    std::vector<float> l, r;
    render(s.p, 8821, l, r);
    EXPECT_EQ(s.p.position.get(), 30000.0);
    s.p.setPlaying(0);
    EXPECT_EQ(s.p.playState.get(), 0);
}

// End of song with repeat on and off; a position below -88200 stops play.
TEST(Playback, EndOfSongAndLowestPosition) {
    for (bool repeat : {false, true}) {
        Song s(dc(10000, 2), 2);
        s.settle(9990);
        s.p.setParameter(PLAYERPARAM_REPEAT, repeat ? 1.0 : 0.0);
        s.p.setPlaying(1);
        for (int i = 0; i < 10; ++i) s.one();
        EXPECT_EQ(s.p.playState.get(), repeat ? 1 : 0);
        EXPECT_EQ(s.p.position.get(), repeat ? 0.0 : 10000.0);
    }
    Song s(dc(10000, 2), 2);
    s.settle(100);
    s.p.setPlaying(1);
    s.p.setSpeed(-1.0, 0);
    s.p.changePosition(-88198.5);
    s.one();
    EXPECT_EQ(s.p.playState.get(), 1);
    s.one();
    EXPECT_EQ(s.p.playState.get(), 0);
    EXPECT_EQ(s.p.position.get(), 0.0);
}

// Mute direction 1 silences backward play only, 2 forward play only.
TEST(Playback, MuteDirection) {
    struct Case { int mute; double speed; bool silent; } cases[] = {
        {1, -1.0, true}, {1, 1.0, false}, {2, 1.0, true}, {2, -1.0, false}, {0, -1.0, false},
    };
    for (const Case& c : cases) {
        Song s(dc(20000, 2), 2);
        s.settle(10000);
        s.p.setParameter(PLAYERPARAM_MUTE_DIRECTION, c.mute);
        s.p.setSpeed(c.speed, 0);
        s.p.setPlaying(1);
        for (int i = 0; i < 100; ++i) s.one();
        EXPECT_EQ(s.one() == 0.0f, c.silent) << "mute " << c.mute << " speed " << c.speed;
    }
}

// Speed 1.1 without keylock turns a 440 Hz sine into 484 Hz.
TEST(Playback, SpeedRaisesPitch) {
    Song s(sine(kRate * 3, 440, kRate, 16000, 2), 2);
    s.p.setSpeed(1.1, 0);
    s.p.setPlaying(1);
    std::vector<float> l, r;
    render(s.p, kRate * 2, l, r);
    EXPECT_NEAR(peakFrequency(l, s.dir), 484.0, 1.0);
}

// The headphone read head reads at its own position and speed (-1000 = the
// player's rate), whole frames only.
TEST(Playback, PlayPointer) {
    std::vector<int16_t> pcm(20000 * 2);
    for (int i = 0; i < 20000; ++i) {
        pcm[2 * i] = static_cast<int16_t>(i);
        pcm[2 * i + 1] = static_cast<int16_t>(-i);
    }
    Song s(pcm, 2);
    s.settle(0);
    tPlayPointer pp;
    pp.position = 5000.7;
    pp.speed = -1000.0;
    float out[3] = {1, 1, 1};
    s.p.processFromPlayPointer(&pp, out, 2);
    EXPECT_EQ(out[0], 0.0f) << "silent while stopped";
    EXPECT_DOUBLE_EQ(pp.speed, 1.0) << "-1000 became the rate even while stopped";
    s.p.setSpeed(1.5, 0);
    s.p.setPlaying(1);
    pp.speed = -1000.0;  // as the mixer does before every call
    s.p.processFromPlayPointer(&pp, out, 3);
    EXPECT_NEAR(out[0], 5000.0f, 5000.0f * 0.003f);
    EXPECT_NEAR(out[1], -5000.0f, 5000.0f * 0.003f);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_DOUBLE_EQ(pp.speed, 1.5);
    EXPECT_DOUBLE_EQ(pp.position, 5002.2);
}

// Overdub adds live input near the position (2 frames behind with the
// direction flag on, 2 ahead with it off), limited to -32767..32767.
TEST(Playback, Overdub) {
    std::vector<int16_t> pcm(20000 * 2, 0);
    pcm[2 * 998] = 30000;
    pcm[2 * 998 + 1] = -30000;
    Song s(pcm, 2);
    s.settle(1000.7);
    const int16_t in[2 * 3] = {10000, -10000, 1, 2, 3, 4};
    s.p.mixWithCurrent(in, 3);
    EXPECT_EQ(s.p.buffer()[2 * 998], 30000) << "nothing while stopped";
    s.p.setPlaying(1);
    s.p.mixWithCurrent(in, 3);
    const int16_t* b = s.p.buffer();
    EXPECT_EQ(b[2 * 998], 32767);
    EXPECT_EQ(b[2 * 998 + 1], -32767);
    EXPECT_EQ(b[2 * 999], 1);
    EXPECT_EQ(b[2 * 999 + 1], 2);
    EXPECT_EQ(b[2 * 1000], 3);
    s.p.setParameter(PLAYERPARAM_OVERDUB_DIRECTION, 0.0);
    s.p.mixWithCurrent(in, 3);
    EXPECT_EQ(b[2 * 1002], 10000);
    EXPECT_EQ(b[2 * 1004 + 1], 4);
    // Input past the end of the song is dropped, not written past the buffer.
    s.p.setNextPosition(19999);
    s.p.mixWithCurrent(in, 3);
    EXPECT_EQ(s.p.capacityFrames(), 20000u);
    // Near the start (position below 2) nothing is mixed.
    s.p.setNextPosition(1.5);
    s.p.mixWithCurrent(in, 3);
    EXPECT_EQ(b[0], 0);
}
