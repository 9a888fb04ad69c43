// Volume ramp: step counts, balance law, rate scaling and mixing.
#include "VolumeRamp.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct RampCount {
    int fast = 0, slow = 0, snap = 0;
    int total() const { return fast + slow + snap; }
};

// Steps the ramp until the current volume equals the target exactly, so the last step has to land
// on the target itself. The 100000 limit ends the loop for a ramp that never arrives.
RampCount countRamp(VolumeRamp& r, double fastStep, double slowStep)
{
    RampCount c;
    for (int i = 0; i < 100000 && r.getCurrentVolume() != r.getVolume(); ++i) {
        // classify each step by the distance it started from
        double d = std::fabs(r.getCurrentVolume() - r.getVolume());
        r.doRamp();
        // The distance is taken before the step: from two fast steps away it counts as fast, from
        // one slow step as slow, and anything nearer as the snap.
        if (d >= 2 * fastStep) ++c.fast;
        else if (d >= slowStep) ++c.slow;
        else ++c.snap;
    }
    return c;
}

} // namespace

TEST(VolumeRamp, ZeroToOneAt44100Takes498Fast9SlowAndSnap)
{
    VolumeRamp r(44100);
    r.setVolume(1.0);
    RampCount c = countRamp(r, 0.002, 0.0004);
    // 498 steps of 0.002 reach 0.996, 9 of 0.0004 reach 0.9996, and the snap covers the rest. Both
    // remainders fall on a class limit, so rounding in the sum decides the counts.
    EXPECT_EQ(c.fast, 498);
    EXPECT_EQ(c.slow, 9);
    EXPECT_EQ(c.snap, 1);
    EXPECT_EQ(c.total(), 508);
    EXPECT_EQ(r.getCurrentVolume(), 1.0);
}

TEST(VolumeRamp, StepsScaleWithRate)
{
    VolumeRamp a(88200);
    a.setVolume(1.0);
    a.doRamp();
    EXPECT_DOUBLE_EQ(a.getCurrentVolume(), 0.004);

    // A rate set afterwards must give the same step as one passed to the constructor.
    VolumeRamp b(44100);
    b.setSamplerate(88200);
    b.setVolume(1.0);
    b.doRamp();
    EXPECT_DOUBLE_EQ(b.getCurrentVolume(), 0.004);

    VolumeRamp c(0.5);   // below 1: taken as 44100
    c.setVolume(1.0);
    c.doRamp();
    EXPECT_DOUBLE_EQ(c.getCurrentVolume(), 0.002);
}

TEST(VolumeRamp, PanLaw)
{
    struct Case { double pan, left, right; };
    // The centre leaves both sides full and moving away lowers only the opposite side: at 0.75 the
    // left is (1 - 0.75) * 2 = 0.5.
    const Case cases[] = {{0.5, 1.0, 1.0}, {0.0, 1.0, 0.0}, {1.0, 0.0, 1.0}, {0.75, 0.5, 1.0}, {0.25, 1.0, 0.5}};
    for (const Case& k : cases) {
        VolumeRamp r(44100);
        r.setVolume(0.8);
        // More steps than the ramp to 0.8 needs, so the gains below are settled.
        for (int i = 0; i < 1000; ++i) r.doRamp();
        r.setPan(k.pan);
        EXPECT_FLOAT_EQ(r.getLeftGain(), static_cast<float>(k.left * 0.8)) << k.pan;
        EXPECT_FLOAT_EQ(r.getRightGain(), static_cast<float>(k.right * 0.8)) << k.pan;
        float L = 1000, R = 1000;
        r.process(&L, &R);
        EXPECT_FLOAT_EQ(L, static_cast<float>(1000 * k.left * 0.8));
        EXPECT_FLOAT_EQ(R, static_cast<float>(1000 * k.right * 0.8));
    }
}

TEST(VolumeRamp, ProcessSamplesStepsPerFrameWhileRamping)
{
    VolumeRamp r(44100);
    r.setVolume(1.0);
    std::vector<float> L(4, 1000.0f), R(4, 1000.0f);
    r.processSamples(L.data(), R.data(), 4);
    // The step comes before the gain is applied, giving 2, 4, 6, 8.
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(L[i], static_cast<float>(1000 * 0.002 * (i + 1)));
}

TEST(VolumeRamp, ProcessAndMixSkipsZeroGainChannel)
{
    VolumeRamp r(44100);
    r.setVolume(0.5);
    for (int i = 0; i < 1000; ++i) r.doRamp();
    r.setPan(0.0);   // right gain 0
    std::vector<float> sl(8, 100.0f), sr(8, 100.0f), dl(8, 1.0f), dr(8, 1.0f);
    float* src[2] = {sl.data(), sr.data()};
    float* dst[2] = {dl.data(), dr.data()};
    r.processAndMix(src, dst, 2, 8);
    for (int i = 0; i < 8; ++i) {
        // Mixing adds to the destination: 1 + 100 * 0.5 = 51.
        EXPECT_FLOAT_EQ(dl[i], 51.0f);
        EXPECT_FLOAT_EQ(dr[i], 1.0f);
    }
    // Three channels are refused and change nothing.
    r.processAndMix(src, dst, 3, 8);
    EXPECT_FLOAT_EQ(dl[0], 51.0f);
}

TEST(VolumeRamp, NonFiniteValuesAreIgnored)
{
    VolumeRamp r(44100);
    r.setVolume(0.5);
    // NaN equals nothing, so a ramp towards it could never finish.
    r.setVolume(std::numeric_limits<double>::quiet_NaN());
    r.setPan(std::numeric_limits<double>::infinity());
    EXPECT_EQ(r.getVolume(), 0.5);
    EXPECT_EQ(r.getPan(), 0.5);
}
