// Keylock: the splice plans' figures, the searches, the pitch kept at a
// changed tempo, click-free splices, and switching keylock off.
#include <chrono>
#include <cmath>
#include <cstdio>

#include <gtest/gtest.h>

#include "PlayerTestUtil.h"

using namespace playertest;

namespace {

constexpr int kRate = 44100;

using Song = LoadedSong;

// Plays the whole song at speed with keylock at the unchanged pitch, from
// frame 0 until play stops at the end; returns the rendered left channel.
std::vector<float> renderKeylocked(Song& s, double speed) {
    s.p.setSpeed(speed, 0);  // the speed first, so the first splice is planned
    s.p.setParameter(PLAYERPARAM_KEYLOCK, 1.0);
    s.p.setPlaying(1);
    std::vector<float> out;
    float l, r;
    while (s.p.playState.get() != 0 && out.size() < 10000000) {
        s.p.process(&l, &r);
        out.push_back(l);
    }
    return out;
}

} // namespace

// The figures of a plan: drift limit, look-ahead (with the crossfade's 128)
// and coarse step.
TEST(Keylock, PlanFigures) {
    struct Case {
        const char* what;
        double r, k, bound;
        bool planned; double limit, lookAhead, step;
    } cases[] = {
        {"r 1.1, k 1.0", 1.1, 1.0, 22000, true, 1126.4, 9486.9 - 2488 * std::log(10.0) + 128, 20},
        {"r 0.5, k 1.0", 0.5, 1.0, 22000, true, 4096, 12913 - 3308 * std::log(30.0) + 128, 5},
        {"r 0.88, k 1.0, B 450", 0.88, 1.0, 450, true, 450, 12913 - 3308 * std::log(12.0) + 128, 2 / 0.12},
        {"r 1.08, k 1.0", 1.08, 1.0, 22000, true, 1.08 * 1024, 9486.9 - 2488 * std::log(8.0) + 128, 25},
        {"r 0.4, k 1.0", 0.4, 1.0, 22000, true, 6400, 12913 - 3308 * std::log(30.0) + 128, 5},
        {"r 30, k 1.0: half the file rate caps", 30, 1.0, 40000, true, 22050, 128, 20},
        {"k = r", 1.0, 1.0, 22000, false, 1024, 0, 0},
    };
    for (const Case& c : cases) {
        Player::tKeylockFigures f = Player::keylockFigures(c.r, c.k, 500, 44100, c.bound);
        EXPECT_EQ(f.planned, c.planned) << c.what;
        EXPECT_NEAR(f.driftLimit, c.limit, 1e-6) << c.what;
        if (!c.planned) continue;
        EXPECT_NEAR(f.lookAhead, c.lookAhead, 1e-6) << c.what;
        EXPECT_NEAR(f.step, c.step, 1e-9) << c.what;
    }
    // With B = 450 and r = 0.88 the first candidates lie 578 frames apart:
    // beyond the limit, so the coarse search does not run.
    Player::tKeylockFigures f = Player::keylockFigures(0.88, 1.0, 500, 44100, 450);
    EXPECT_EQ(std::fabs(std::trunc(f.lookAhead * (0.88 - 1.0))), 578.0);
}

// The plans on a player: k = r plans nothing and keeps the replan flag; with
// B = 450 and r = 0.88 the refinement starts from candidates at 0; a plan at
// r 1.08 lies ahead of the play position by about the look-ahead.
TEST(Keylock, PlansOnAPlayer) {
    Song s(drums(kRate * 10, 120, kRate), 2);
    s.p.setPlaying(1);
    s.p.setNextPosition(100000);
    s.p.setParameter(PLAYERPARAM_KEYLOCK, 1.0);
    s.p.replan = true;
    EXPECT_EQ(s.p.findBestSwitchPosition(true), 0.0);
    EXPECT_TRUE(s.p.replan.get()) << "no plan, flag kept";
    EXPECT_EQ(s.p.driftLimit.get(), 1024.0);

    s.p.setParameter(PLAYERPARAM_KEYLOCK_BOUND, 450);
    s.p.setSpeed(0.88, 0);
    double result = s.p.findBestSwitchPosition(true);
    EXPECT_LT(std::fabs(result), 60.0) << "refined around the empty candidates";
    EXPECT_FALSE(s.p.replan.get());
    EXPECT_EQ(s.p.driftLimit.get(), 450.0);

    s.p.setParameter(PLAYERPARAM_KEYLOCK_BOUND, 22000);
    s.p.setSpeed(1.08, 0);
    s.p.readPointer = 100000.0;
    result = s.p.findBestSwitchPosition(true);
    double a = 9486.9 - 2488 * std::log(8.0) + 128;
    EXPECT_GT(result, 100000 + 1.08 * a - 1.08 * 1.15 * 25) << result;
    EXPECT_LT(result, 100000 + 1.08 * (a + 360 * 25)) << result;
}

// The splice target after an abrupt change: the 512 frames before p when
// k > r, the 512 from p on otherwise, where the sound matches the read pointer.
TEST(Keylock, SwitchTargetWindow) {
    Song s(sine(kRate * 4, 440, kRate, 20000, 2), 2);
    for (double speed : {0.9, 1.1}) {
        s.p.setSpeed(speed, 0);
        s.p.setParameter(PLAYERPARAM_KEYLOCK, 1.0);
        s.p.position = 50000.0;
        s.p.readPointer = 60037.0;
        double t = s.p.findBestSwitchTarget();
        if (speed < 1.0) {
            EXPECT_GE(t, 50000.0 - 512);
            EXPECT_LT(t, 50000.0);
        } else {
            EXPECT_GE(t, 50000.0);
            EXPECT_LT(t, 50000.0 + 512);
        }
        EXPECT_NEAR(s.p.getSample(static_cast<unsigned>(t), 0), s.p.getSample(60037, 0), 20000 * 0.07) << speed;
        s.p.setParameter(PLAYERPARAM_KEYLOCK, 0.0);
    }
}

// With keylock at speed 1.08 a 440 Hz sine stays at 440 Hz and plays in
// 1/1.08 of its time; without keylock speed 1.1 gives 484 Hz.
TEST(Keylock, TempoChangesPitchStays) {
    Song s(sine(kRate * 5, 440, kRate, 16000, 2), 2);
    std::vector<float> out = renderKeylocked(s, 1.08);
    EXPECT_NEAR(static_cast<double>(out.size()), kRate * 5 / 1.08, 2.0);
    EXPECT_NEAR(peakFrequency(out, s.dir), 440.0, 1.0);
}

// Splices join similar waveforms: the largest step of the keylocked output is
// no larger than the signal's own largest step (a sine and a drum pattern),
// within 1 % (a splice a few thousandths of a period off adds that much
// through the crossfade's slope; a badly placed one adds up to a quarter).
TEST(Keylock, SplicesMakeNoClick) {
    struct Case { const char* what; std::vector<int16_t> pcm; double speed; } cases[] = {
        {"sine 1.08", sine(kRate * 5, 440, kRate, 20000, 2), 1.08},
        {"sine 0.92", sine(kRate * 5, 440, kRate, 20000, 2), 0.92},
        {"drums 1.08", drums(kRate * 5, 120, kRate), 1.08},
    };
    for (Case& c : cases) {
        Song s(c.pcm, 2);
        // Keep the level of the source (the speed-dependent volume would
        // raise it by 3 % at 1.08).
        s.p.setParameter(PLAYERPARAM_SPEED_VOLUME, 0.0);
        std::vector<float> out = renderKeylocked(s, c.speed);
        EXPECT_LE(maxStep(out, 60), maxStep16(c.pcm, 2) * 1.01) << c.what;
    }
}

// Switching keylock off waits for a running crossfade at most 15 x 5 ms, then
// fades from the read pointer back to the play position.
TEST(Keylock, SwitchOffWaitsAtMost75ms) {
    Song s(sine(kRate * 2, 440, kRate, 20000, 2), 2);
    s.p.setSpeed(1.08, 0);
    s.p.setParameter(PLAYERPARAM_KEYLOCK, 1.0);
    s.p.setPlaying(1);
    float l, r;
    for (int i = 0; i < 1000; ++i) s.p.process(&l, &r);
    s.p.changePosition(30000);  // a crossfade runs; no audio thread ends it
    ASSERT_GT(s.p.crossfadeCounter.get(), 0);
    auto t0 = std::chrono::steady_clock::now();
    s.p.setParameter(PLAYERPARAM_KEYLOCK, 0.0);
    auto waited = std::chrono::steady_clock::now() - t0;
    // 15 sleeps of 5 ms; the upper bound (seconds: sleeps overshoot on a
    // loaded machine) catches a wait that does not give up.
    EXPECT_GE(waited, std::chrono::milliseconds(75));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_EQ(s.p.getParameter(PLAYERPARAM_KEYLOCK), 0.0);
    EXPECT_EQ(s.p.readPointer.get(), s.p.position.get());
    EXPECT_EQ(s.p.crossfadeCounter.get(), 128);

    // Without a crossfade it does not wait.
    s.p.setParameter(PLAYERPARAM_KEYLOCK, 1.0);
    s.p.crossfadeCounter = 0;
    t0 = std::chrono::steady_clock::now();
    s.p.setParameter(PLAYERPARAM_KEYLOCK, 0.0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}
