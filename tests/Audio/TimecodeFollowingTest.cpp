// Timecode following driven by a scripted decoder: start and stop rules,
// absolute positioning, needle drops, relative mode, smoothing and the wrap
// rules of short songs.
#include "Player.h"
#include "TimecodeDecoder.h"
#include "TimecodeFollowing.h"
#include "FakeTimecodePlayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Hands over what the test scripts for the next input frame.
class ScriptedDecoder : public TimecodeDecoder {
public:
    bool newPitch = false, newTime = false, newCertain = false;
    double pitch = 1.0, certainPitch = 1.0, time = 0.0, vinylTime = 0.0;
    double nullPass = 18.375;
    double signal = 2.0;      // integer part above 0: full following
    int mode = 0;
    int maxLengthMs = 885000;

    bool isNewPitch() override { return take(newPitch); }
    bool isNewTime() override { return take(newTime); }
    bool isNewCertainPitch() override { return take(newCertain); }
    double getPitch() override { return pitch; }
    double getCertainPitch() override { return certainPitch; }
    double getTime() override { return time; }
    double getNullPassTimeSamples() override { return nullPass; }
    int getVCMode() override { return mode; }
    double getParameter(int id, int) override { return id == 8 ? signal : 0.0; }
    double getVinylTime() override { return vinylTime; }
    int getMaxLengthMs() override { return maxLengthMs; }

private:
    static bool take(bool& flag) {
        bool was = flag;
        flag = false;
        return was;
    }
};

struct Rig {
    ScriptedDecoder fs;
    FakePlayer player;
    TimecodeFollowing follow;

    // One input frame with a new pitch and, when given, a new needle time.
    void frame(double pitch, double timeMs = NAN) {
        fs.newPitch = true;
        fs.pitch = pitch;
        if (!std::isnan(timeMs)) {
            fs.newTime = true;
            fs.time = timeMs;
            fs.vinylTime = timeMs;
        }
        follow.updateFromFinalScratch(fs, player);
        player.advance();
    }
    // A frame without any new measurement.
    void silentFrame() {
        follow.updateFromFinalScratch(fs, player);
        player.advance();
    }
    // Plays along a record turning at normal speed from needleMs on.
    double playAlong(double needleMs, int frames) {
        for (int i = 0; i < frames; ++i) {
            frame(1.0, needleMs);
            needleMs += 1000.0 / 44100.0;
        }
        return needleMs;
    }
};

TEST(TimecodeFollowing, DefaultsOfANewFollower) {
    TimecodeFollowing f;
    EXPECT_DOUBLE_EQ(f.getTolerance(), 0.0035);
    EXPECT_EQ(f.getSmoothingMode(), 2);
    EXPECT_DOUBLE_EQ(f.getStatistics(), 0.0035);
    EXPECT_TRUE(f.isResyncArmed());
    f.setTolerance(0.00001);
    EXPECT_DOUBLE_EQ(f.getTolerance(), 0.0001);
}

TEST(TimecodeFollowing, MovingRecordStartsPlayAndStandstillStopsAfter151Frames) {
    Rig r;
    r.playAlong(1000.0, 10);
    EXPECT_EQ(r.player.playing, 1);
    EXPECT_EQ(r.player.starts, 1);
    for (int i = 1; i <= 150; ++i) {
        r.frame(0.001);
        ASSERT_EQ(r.player.stops, 0) << "stopped early at standstill frame " << i;
    }
    r.frame(0.001);
    EXPECT_EQ(r.player.stops, 1);
    EXPECT_EQ(r.player.playing, 0);
}

TEST(TimecodeFollowing, LostPitchSlowsDownThenStopsAfter5500Frames) {
    Rig r;
    r.fs.signal = 0.0;     // pitch only, so the speed shows the pitch used directly
    r.frame(1.0, 1000.0);
    const double speedBefore = r.player.speed;
    // 3 x 18.375 / 1.0 = 55.125: frames 1 to 55 wait for the next measurement.
    for (int i = 1; i <= 55; ++i)
        r.silentFrame();
    EXPECT_EQ(r.player.speed, speedBefore);
    r.silentFrame();
    EXPECT_NEAR(r.player.speed, 18.375 / 56.0, 1e-12);

    Rig full;
    full.playAlong(1000.0, 10);
    int firstStop = -1;
    for (int i = 1; i <= 6000 && firstStop < 0; ++i) {
        full.silentFrame();
        if (full.player.stops > 0)
            firstStop = i;
    }
    EXPECT_EQ(firstStop, 5501);
    EXPECT_EQ(full.player.playing, 0);
    for (int i = 0; i < 100; ++i)
        full.silentFrame();
    EXPECT_EQ(full.player.playing, 0) << "no restart without a fresh time";
}

TEST(TimecodeFollowing, PitchOnlyFollowingSetsTheSpeedAndStopsEvery151Frames) {
    Rig r;
    r.fs.signal = 0.9;
    r.player.playing = 1;
    r.frame(1.02, 5000.0);
    EXPECT_DOUBLE_EQ(r.player.speed, 1.02);
    EXPECT_TRUE(r.player.jumps.empty());
    for (int i = 2; i <= 150; ++i)
        r.frame(1.0 + i * 1e-4);
    EXPECT_NEAR(r.player.speed, 1.0 + 99 * 1e-4, 1e-12) << "speed follows for 99 frames only";
    EXPECT_EQ(r.player.stops, 0);
    r.frame(1.0);
    EXPECT_EQ(r.player.stops, 1);
}

TEST(TimecodeFollowing, AbsoluteModeTakesThePositionFromTheTimecode) {
    Rig r;
    r.frame(1.0, 10000.0);
    ASSERT_EQ(r.player.jumps.size(), 1u);
    EXPECT_DOUBLE_EQ(r.player.jumps[0], 441000.0);
    // The first frame jumped before play started, and starting play arms the
    // resync once more: the next new time lands on the needle again.
    EXPECT_EQ(r.player.playing, 1);
    r.playAlong(10000.0 + 1000.0 / 44100.0, 1);
    EXPECT_EQ(r.player.jumps.size(), 2u);
    r.playAlong(10000.0 + 2000.0 / 44100.0, 2000);
    EXPECT_EQ(r.player.jumps.size(), 2u) << "a position in step with the needle does not jump";
}

TEST(TimecodeFollowing, NeedleDropJumpsWhileSmallErrorsAreSteered) {
    Rig r;
    double needle = r.playAlong(20000.0, 500);
    const size_t jumpsBefore = r.player.jumps.size();
    // A 50 ms error is absorbed by a positive speed correction, not a jump.
    needle = r.playAlong(needle + 50.0, 2000);
    const double errorBefore = r.follow.getTimeDifference();
    EXPECT_NEAR(errorBefore, 50.0, 1.0);
    EXPECT_GT(r.follow.getCorrection(), 0.0);
    needle = r.playAlong(needle, 40000);
    EXPECT_EQ(r.player.jumps.size(), jumpsBefore);
    EXPECT_LT(r.follow.getTimeDifference(), errorBefore - 2.0) << "the correction pulls the position toward the needle";
    // A needle drop 2 s further on moves the position at the next new time.
    r.frame(1.0, needle + 2000.0);
    ASSERT_EQ(r.player.jumps.size(), jumpsBefore + 1);
    EXPECT_NEAR(r.player.jumps.back(), (needle + 2000.0) * 44.1, 1e-6);
    EXPECT_DOUBLE_EQ(r.follow.getCorrection(), 0.0);
}

TEST(TimecodeFollowing, RelativeModeFollowsPitchAndIgnoresTheNeedleTime) {
    Rig r;
    r.fs.mode = TimecodeFollowing::MODE_RELATIVE;
    r.player.position = 44100.0 * 60;
    for (int i = 0; i < 3000; ++i)
        r.frame(1.05, 5000.0 + i);
    EXPECT_TRUE(r.player.jumps.empty()) << "a positive time never moves the position";
    EXPECT_DOUBLE_EQ(r.follow.getCorrection(), 0.0);
    EXPECT_NEAR(r.player.speed, 1.05, 0.002);
    // A needle in the lead-in (negative time) far from the position jumps there.
    r.frame(1.0, -500.0);
    ASSERT_EQ(r.player.jumps.size(), 1u);
    EXPECT_DOUBLE_EQ(r.player.jumps[0], -500.0 * 44.1);
}

TEST(TimecodeFollowing, RawPitchInSmoothingModeZero) {
    Rig r;
    r.follow.setSmoothingMode(0);
    r.playAlong(1000.0, 5);
    r.frame(1.2, 1000.0 + 5000.0 / 44100.0);
    EXPECT_DOUBLE_EQ(r.follow.getUsedPitch(), 1.2);
    EXPECT_DOUBLE_EQ(r.follow.getSlowPitch(), 1.2);
}

TEST(TimecodeFollowing, StatisticsAverageTheDeviationPeakOfEach501Frames) {
    Rig r;
    r.playAlong(1000.0, 10);
    r.follow.setStatistics(1.0);
    std::vector<double> peaks(2, 0.0);
    double needle = 1000.0 + 10 * 1000.0 / 44100.0;
    for (int i = 0; i < 1002; ++i) {
        r.frame(1.0 + ((i % 7) - 3) * 0.004, needle);
        needle += 1000.0 / 44100.0;
        // measured before the history blend, on the fast pitch
        double dev = std::fabs(r.follow.getSlowPitch() - r.follow.getFastPitch());
        peaks[i / 501] = std::max(peaks[i / 501], dev);
    }
    EXPECT_NEAR(r.follow.getStatistics(), (peaks[0] + peaks[1]) / 2.0, 1e-12);
    r.follow.setStatistics(0.5);
    EXPECT_NEAR(r.follow.getStatistics(), (peaks[0] + peaks[1]) / 2.0, 1e-12) << "stopping keeps the figure";
}

TEST(TimecodeFollowing, ShortSongsWrapAlongTheRecord) {
    struct Case {
        double songMs, needleMs, expectMs;   // expectMs < 0: the needle is outside the song
    };
    const Case cases[] = {
        {1500.0, 100000.0, 1000.0},      // up to 1.81 s: modulo 1800 ms
        {1810.0, 3700.0, 100.0},
        {30000.0, 100000.0, 40000.0},    // up to 60 s: modulo 60 s (lands beyond 30 s: outside)
        {50000.0, 100000.0, 40000.0},
        {200000.0, 700000.0, 100000.0},  // up to 300 s: modulo 300 s
        {400000.0, 500000.0, -1.0},      // longer songs do not wrap
    };
    for (const Case& c : cases) {
        Rig r;
        r.player.length = c.songMs * 44.1;
        r.frame(1.0, c.needleMs);
        if (c.expectMs >= 0.0 && c.expectMs <= c.songMs) {
            ASSERT_EQ(r.player.jumps.size(), 1u) << c.songMs;
            EXPECT_NEAR(r.player.jumps[0], c.expectMs * 44.1, 1e-6) << c.songMs;
        } else {
            EXPECT_TRUE(r.player.jumps.empty()) << c.songMs;
            EXPECT_EQ(r.player.stops, 1) << "needle outside the song stops in absolute mode, " << c.songMs;
        }
    }
}

TEST(TimecodeFollowing, LeadOutLeavesThePlayerAlone) {
    Rig r;
    r.playAlong(1000.0, 10);
    r.fs.maxLengthMs = 2000;
    const double speed = r.player.speed;
    r.frame(1.3, 2500.0);      // vinyl time beyond the usable record
    EXPECT_TRUE(r.follow.isLeadOut());
    r.frame(1.3, 2501.0);
    for (int i = 0; i < 300; ++i)
        r.frame(0.0);
    EXPECT_EQ(r.player.stops, 0);
    EXPECT_EQ(r.player.speed, speed);
}

// The following on a real player, through Player::updateFromFinalScratch.
struct PlayerRig {
    bool inlineLoading = (Player::sml_separateLoadingThread = false, true);
    std::vector<int16_t> sample;
    Player player;
    ScriptedDecoder fs;

    explicit PlayerRig(unsigned frames) : sample(2 * static_cast<size_t>(frames), 1000) {
        player.init("", 13, 0, 0);
        player.updateBuffer(sample.data(), static_cast<unsigned>(sample.size() * 2));
        player.setParameter(PLAYERPARAM_SAMPLERATE, 44100);
        player.setParameter(PLAYERPARAM_LENGTH, frames);
        player.setParameter(PLAYERPARAM_LOADED, frames);
        fs.nullPass = 1.0;  // ramps shorter than 2 frames: every speed is taken at once
    }
    // One timecode input frame (a new pitch, and a new time when given),
    // then one output frame, as the mixing pass interleaves them.
    void frame(double pitch, double timeMs = NAN) {
        fs.newPitch = true;
        fs.pitch = pitch;
        if (!std::isnan(timeMs)) {
            fs.newTime = true;
            fs.time = fs.vinylTime = timeMs;
        }
        player.updateFromFinalScratch(fs);
        float l, r;
        player.process(&l, &r);
    }
};

// Absolute mode: the needle time places the player, play starts, and a
// record turning in step with the needle keeps the position on it without
// further jumps.
TEST(PlayerTimecodeFollowing, AbsoluteTimecodePositionsAndPlaysARealPlayer) {
    PlayerRig r(44100 * 20);
    r.frame(1.0, 4000.0);
    EXPECT_EQ(r.player.getParameter(PLAYERPARAM_PLAYING), 1.0);
    EXPECT_NEAR(r.player.getPlayPosition(), 4000.0 * 44.1, 1.0) << "jumped, then played one frame";
    double needle = 4000.0;
    for (int i = 1; i <= 20000; ++i)
        r.frame(1.0, needle + i * 1000.0 / 44100.0);
    needle += 20000 * 1000.0 / 44100.0;
    EXPECT_NEAR(r.player.getPlayPosition(), needle * 44.1, 44.1);
    EXPECT_NEAR(r.player.getParameter(PLAYERPARAM_TIMECODE_DIFF), 0.0, 1.0) << "time difference, ms";
    EXPECT_EQ(r.player.getTimecodeFollowing().isResyncArmed(), false);
    // A needle drop 3 s on lands there at the next new time.
    r.frame(1.0, needle + 3000.0);
    EXPECT_NEAR(r.player.getPlayPosition(), (needle + 3000.0) * 44.1, 2.0);
}

// A 1.5 s sample under an absolute record at 100 s plays from 100000 mod
// 1800 = 1000 ms, and standstill stops it after 151 input frames (then the
// 50-frame fade-out ends play).
TEST(PlayerTimecodeFollowing, StandstillStopsARealPlayer) {
    PlayerRig r(66150);
    r.frame(1.0, 100000.0);
    EXPECT_EQ(r.player.getParameter(PLAYERPARAM_PLAYING), 1.0);
    EXPECT_NEAR(r.player.getPlayPosition(), 44100.0, 1.0);
    for (int i = 1; i <= 150; ++i) {
        r.frame(0.0);
        ASSERT_EQ(r.player.getParameter(PLAYERPARAM_PLAYING), 1.0) << "stopped early at frame " << i;
    }
    r.frame(0.0);
    EXPECT_EQ(r.player.getParameter(PLAYERPARAM_PLAYING), 0.0) << "standstill stops the player";
    for (int i = 0; i < 60; ++i)
        r.frame(0.0);
    EXPECT_FALSE(r.player.isPlaying());
}

// The following's settings are player parameters 23, 29, 30 and 39, and a
// track load resets what the following learned about the last record.
TEST(PlayerTimecodeFollowing, ParametersAndTrackLoadReachTheFollowing) {
    PlayerRig r(44100 * 20);
    const TimecodeFollowing& f = r.player.getTimecodeFollowing();
    EXPECT_DOUBLE_EQ(r.player.getParameter(PLAYERPARAM_TIMECODE_TOLERANCE), 0.0035);
    EXPECT_DOUBLE_EQ(r.player.getParameter(PLAYERPARAM_TIMECODE_STATS), 0.0035);
    r.player.setParameter(PLAYERPARAM_TIMECODE_TOLERANCE, 0.00001);
    EXPECT_DOUBLE_EQ(r.player.getParameter(PLAYERPARAM_TIMECODE_TOLERANCE), 0.0001);
    r.player.setParameter(PLAYERPARAM_TIMECODE_TOLERANCE, 0.002);
    EXPECT_DOUBLE_EQ(f.getTolerance(), 0.002);
    r.player.setParameter(PLAYERPARAM_TIMECODE_SMOOTHING, 0);
    EXPECT_EQ(f.getSmoothingMode(), 0);

    // Mode 0 uses the raw pitch: the player's speed is the pitch plus the
    // position correction; a 50 ms error builds a correction up.
    double needle = 1000.0;
    double pitch = 1.0;
    for (int i = 0; i < 2500; ++i, needle += 1000.0 / 44100.0) {
        pitch = 1.0 + ((i % 3) - 1) * 0.01;
        r.frame(pitch, needle + (i < 500 ? 0.0 : 50.0));
    }
    EXPECT_DOUBLE_EQ(f.getUsedPitch(), pitch);
    EXPECT_GT(f.getCorrection(), 0.0);
    EXPECT_NEAR(r.player.getParameter(PLAYERPARAM_SPEED), pitch + f.getCorrection(), 1e-9);
    EXPECT_DOUBLE_EQ(r.player.getParameter(PLAYERPARAM_TIMECODE_DIFF), f.getTimeDifference());

    r.player.setParameter(PLAYERPARAM_TIMECODE_STATS, 1.0);
    EXPECT_DOUBLE_EQ(f.getSlowPitch(), f.getUsedPitch()) << "starting the statistics seeds P from U";
    r.player.init("", 13, 0, 0);
    EXPECT_DOUBLE_EQ(f.getCorrection(), 0.0);
    EXPECT_DOUBLE_EQ(f.getSlowPitch(), 0.0);
    EXPECT_TRUE(f.isResyncArmed());
    EXPECT_DOUBLE_EQ(f.getTolerance(), 0.002) << "settings outlive a track load";
}

} // namespace
