// Timecode following driven by the real decoder on generated signal: the
// player starts and lands on the needle, jumps after a needle drop, follows
// only the pitch in relative mode, stops at a standstill and when the signal
// is lost.
#include "FakeTimecodePlayer.h"
#include "FinalScratch.h"
#include "TimecodeFollowing.h"
#include "TimecodeSignal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct Deck {
    tcsignal::Generator gen;
    FinalScratch fs{44100};
    TimecodeFollowing follow;
    FakePlayer player;
    long frames = 0;

    explicit Deck(int mode = 0) {
        gen.type = VC_VELLMIX;
        gen.snrDb = 30;
        fs.setParameter(20, VC_VELLMIX);
        fs.setParameter(17, 0);
        fs.setParameter(14, mode);
    }
    void frame(double speed, bool silent = false) {
        float l, r;
        gen.next(speed, l, r);
        if (silent) l = r = 0.0f;
        fs.calculate(l, r);
        follow.updateFromFinalScratch(fs, player);
        player.advance();
        ++frames;
    }
    // Runs until the condition holds or the time is over; true when it held.
    template <typename Until>
    bool run(double seconds, double speed, Until until, bool silent = false) {
        for (long i = 0; i < long(seconds * 44100); ++i) {
            frame(speed, silent);
            if (until()) return true;
        }
        return false;
    }
    void run(double seconds, double speed, bool silent = false) {
        run(seconds, speed, [] { return false; }, silent);
    }
};

TEST(FollowingRealDecoder, AbsoluteModeStartsAndLandsOnTheNeedle) {
    Deck d;
    d.gen.setNeedleMs(100000);
    d.run(1.0, 1.0);
    EXPECT_EQ(d.player.playing, 1);
    ASSERT_FALSE(d.player.jumps.empty());
    EXPECT_NEAR(d.player.positionMs(), d.gen.needleMs(), 10.0);
    EXPECT_NEAR(d.player.speed, 1.0, 0.01);
    // Steered, not jumped, while in step.
    const size_t jumps = d.player.jumps.size();
    d.run(1.0, 1.0);
    EXPECT_EQ(d.player.jumps.size(), jumps);
    EXPECT_NEAR(d.player.positionMs(), d.gen.needleMs(), 10.0);
}

TEST(FollowingRealDecoder, NeedleDropJumpsThePlayer) {
    Deck d;
    d.gen.setNeedleMs(30000);
    d.run(0.5, 1.0);
    d.gen.setNeedleMs(200000);
    const long dropped = d.frames;
    ASSERT_TRUE(d.run(0.5, 1.0, [&] { return std::fabs(d.player.positionMs() - d.gen.needleMs()) < 10.0; }));
    EXPECT_LT((d.frames - dropped) / 44.1, 50.0);
    d.run(0.3, 1.0);
    EXPECT_NEAR(d.player.positionMs(), d.gen.needleMs(), 10.0);
}

TEST(FollowingRealDecoder, RelativeModeFollowsThePitchOnly) {
    Deck d(TimecodeFollowing::MODE_RELATIVE);
    d.gen.setNeedleMs(100000);
    d.run(0.5, 1.0);
    d.run(0.5, 0.8);
    EXPECT_EQ(d.player.playing, 1);
    EXPECT_TRUE(d.player.jumps.empty());
    EXPECT_NEAR(d.player.speed, 0.8, 0.01);
    EXPECT_LT(d.player.positionMs(), 1000.0);
}

// The needle lifted: no pitch and no level any more. The player stops
// within 5500 frames (the level falls first, and pitch-only following stops
// after 151 frames; without it the 5500-frame rule stops it).
TEST(FollowingRealDecoder, LostSignalStopsThePlayer) {
    Deck d;
    d.gen.setNeedleMs(50000);
    d.run(0.5, 1.0);
    ASSERT_EQ(d.player.playing, 1);
    ASSERT_GT(d.fs.getParameter(8, 0), 1.0);   // full following, no pitch-only stops
    const long lifted = d.frames;
    const int stops = d.player.stops;
    ASSERT_TRUE(d.run(1.0, 1.0, [&] { return d.player.stops > stops; }, true));
    EXPECT_LE(d.frames - lifted, 5501);
    d.run(0.3, 1.0, true);
    EXPECT_EQ(d.player.playing, 0);
}

// A record braked to a halt: the player slows down with it and stops.
TEST(FollowingRealDecoder, RecordBrakedToAHaltStopsThePlayer) {
    Deck d;
    d.gen.snrDb = 0;   // a clean halt (noise alone would keep committing peaks)
    d.gen.setNeedleMs(50000);
    d.run(0.5, 1.0);
    ASSERT_EQ(d.player.playing, 1);
    const int stops = d.player.stops;
    double lowest = 1.0;
    for (int i = 0; i < 13230; ++i) {   // 0.3 s brake
        d.frame(1.0 - i / 13230.0);
        lowest = std::min(lowest, d.player.speed);
    }
    EXPECT_LT(lowest, 0.3);
    const long halted = d.frames;
    d.run(1.0, 0.0, [&] { return d.player.stops > stops; });
    EXPECT_GT(d.player.stops, stops);
    // The last crawling half-waves of the brake still give pitches; then
    // 5500 frames without one stop the player.
    EXPECT_LE(d.frames - halted, 22050);
    EXPECT_EQ(d.player.playing, 0);
}

// Without the band filters the decoder measures a record turning at a crawl;
// below a pitch of 0.002 it counts as standing and the player stops after
// 151 measurements.
TEST(FollowingRealDecoder, StandstillStopsThePlayer) {
    Deck d;
    d.gen.snrDb = 0;
    d.fs.setParameter(24, 0);
    d.gen.setNeedleMs(50000);
    d.run(3.0, 0.0018);   // the decoder learns the level
    ASSERT_GT(d.fs.getParameter(8, 0), 1.0);
    d.player.playing = 1;
    d.player.stops = 0;
    d.player.starts = 0;
    ASSERT_TRUE(d.run(30.0, 0.0018, [&] { return d.player.stops > 0; }));
    EXPECT_GT(std::fabs(d.fs.getPitch()), 0.0);
    EXPECT_LT(std::fabs(d.fs.getPitch()), 0.002);
    EXPECT_EQ(d.player.starts, 0);
}

} // namespace
