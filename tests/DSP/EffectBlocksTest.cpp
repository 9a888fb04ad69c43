// Flanger, gapper, bit crusher and reverb against their formulas, on a
// sine and on an impulse.
#include "BitCrusher.h"
#include "Flanger.h"
#include "Gapper.h"
#include "Reverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(Flanger, StrengthZeroIsTheInput)
{
    Flanger f(44100);
    for (int i = 0; i < 5000; ++i) {
        const float x = static_cast<float>(20000 * std::sin(i * 0.07)), y = static_cast<float>(-15000 * std::sin(i * 0.011));
        float l = x, r = y;
        f.process(&l, &r);
        ASSERT_EQ(l, x);
        ASSERT_EQ(r, y);
    }
    EXPECT_EQ(f.getLineLength(), 880);
    EXPECT_DOUBLE_EQ(f.getDepth(), 340.0);
    Flanger g(48000);
    EXPECT_EQ(g.getLineLength(), 957);
    EXPECT_DOUBLE_EQ(g.getDepth(), 340.0 * 48000 / 44100);
}

TEST(Flanger, ManualPhaseZeroMixesSixSampleDelayOnSine)
{
    // phase 0: delay = 6 samples; strength 1: out = 0.8 dry + 0.9 x[n - 6]
    Flanger f(44100);
    f.setParameter(2, 0);
    f.setParameter(0, 0);
    f.setParameter(1, 1.0);
    std::vector<double> x;
    for (int i = 0; i < 3000; ++i) {
        x.push_back(10000 * std::sin(i * 0.02));
        float l = static_cast<float>(x.back()), r = l;
        f.process(&l, &r);
        if (i > 1000) {
            const double expect = 0.8 * static_cast<float>(x[i]) + 0.9 * x[i - 6];
            ASSERT_NEAR(l, expect, 1.0) << i;
            ASSERT_NEAR(r, expect, 1.0) << i;
        }
    }
}

TEST(Flanger, ImpulseReturnsAtTheSweepDelay)
{
    struct Case { double manual; float voice; int delay; int voiceDelay; };
    // manual phase 1 = pi/2: sin^2 = 1, delay 346; the second voice at 346 / 2.002
    for (const Case& c : {Case{1.0, 0.0f, 346, -1}, Case{0.5, 0.0f, 176, -1}, Case{1.0, 0.5f, 346, 173}}) {
        Flanger f(44100);
        f.setParameter(2, 0);
        f.setParameter(0, c.manual);
        f.setParameter(1, 1.0);
        f.setParameter(7, c.voice);
        for (int i = 0; i < 1000; ++i) {
            float l = 0, r = 0;
            f.process(&l, &r);
        }
        std::vector<float> out;
        for (int i = 0; i < 800; ++i) {
            float l = i == 0 ? 10000.0f : 0.0f, r = l;
            f.process(&l, &r);
            out.push_back(l);
        }
        EXPECT_FLOAT_EQ(out[0], 8000.0f);   // (1 - 1/5) of the dry impulse
        int peak = 1;
        for (int i = 1; i < 800; ++i)
            if (std::fabs(out[i]) > std::fabs(out[peak])) peak = i;
        EXPECT_EQ(peak, c.delay) << c.manual;
        EXPECT_GT(out[peak], 0.5f * 9000.0f);
        if (c.voiceDelay > 0) {
            int vp = 1;
            for (int i = 1; i < 300; ++i)
                if (std::fabs(out[i]) > std::fabs(out[vp])) vp = i;
            EXPECT_NEAR(vp, c.voiceDelay, 1);
            EXPECT_GT(out[vp], 0.3f * 0.7f * (0.5f / 0.75f) * 10000.0f);
        }
    }
}

TEST(Flanger, AutomaticSweepAdvancesThePhase)
{
    Flanger f(44100);
    f.setParameter(3, 1000);   // pi / 4000 per frame
    for (int i = 0; i < 2000; ++i) {
        float l = 0, r = 0;
        f.process(&l, &r);
    }
    EXPECT_NEAR(f.getParameter(0), 2000 * (M_PI / 4000) * 2 / M_PI, 1e-9);
    f.setParameter(3, 0.2);
    EXPECT_EQ(f.getParameter(3), 1.0);
    EXPECT_EQ(f.getParameter(2), 1.0);
}

TEST(Gapper, GainShapes)
{
    struct Case { int period; double depth, shape; int t; float gain; };
    const Case cases[] = {
        {1000, 1.0, 0.0, 0, 1.0f},       // linear: ramp down over the first tenth
        {1000, 1.0, 0.0, 50, 0.5f},
        {1000, 1.0, 0.0, 300, 0.0f},     // the gap
        {1000, 1.0, 0.0, 550, 0.5f},     // ramp back up over 50 %..60 %
        {1000, 1.0, 0.0, 599, 0.99f},
        {1000, 1.0, 0.0, 800, 1.0f},
        {1000, 0.5, 0.7, 500, 0.5f + 0.5f * std::sin(511.0f / 1024.0f * static_cast<float>(M_PI))},
        {1000, 0.5, 0.7, 0, 0.5f},
        {100, 1.0, 0.0, 30, 1.0f - 0.475f},   // short period: effective depth (100-5)/200
        {5, 1.0, 0.0, 2, 1.0f},               // below 6: nothing
    };
    for (const Case& c : cases) {
        Gapper g;
        g.setParameter(0, c.period);
        g.setParameter(1, c.depth);
        g.setParameter(2, c.shape);
        EXPECT_NEAR(g.gainAt(c.t), c.gain, 1e-5) << c.period << " " << c.depth << " " << c.shape << " t " << c.t;
    }
}

TEST(Gapper, ProcessRunsThroughThePeriodWithRightOffset)
{
    Gapper g;
    g.setParameter(0, 200);
    g.setParameter(1, 1.0);
    g.setParameter(3, 100);
    std::vector<float> L, R;
    for (int i = 0; i < 603; ++i) {
        float l = 1000, r = 1000;
        g.process(&l, &r);
        L.push_back(l);
        R.push_back(r);
    }
    // position runs 1..200 then 0: a period of 201 frames
    for (int i = 0; i + 201 < 603; ++i) EXPECT_EQ(L[i], L[i + 201]) << i;
    for (int i = 0; i < 603; ++i) {
        const long long t = (i + 1) % 201;
        EXPECT_FLOAT_EQ(L[i], 1000 * g.gainAt(t));
        EXPECT_FLOAT_EQ(R[i], 1000 * g.gainAt((t + 100) % 200));
    }
    Gapper off;
    off.setParameter(0, 5);
    off.setParameter(1, 1);
    float l = 3, r = 4;
    off.process(&l, &r);
    EXPECT_EQ(l, 3.0f);
    EXPECT_EQ(off.getParameter(4), 0.0);
}

TEST(BitCrusher, BitsOverdriveAndHold)
{
    struct Case { double bits, overdrive; float in, out; };
    const double q8 = 128.0 / 32767.0, q2 = 2.0 / 32767.0;
    const Case cases[] = {
        {8, 1, 1000.0f, static_cast<float>(std::trunc(1000 * q8) / q8)},
        {8, 1, -1000.0f, static_cast<float>(std::trunc(-1000 * q8) / q8)},
        {1, 1, 20000.0f, static_cast<float>(std::trunc(20000 * q2) / q2)},   // 1 bit acts as 2
        {16, 1, 1234.5f, 1234.5f},
        {16, 2, 20000.0f, (29490.3f + (40000.0f - 29490.3f) / 10.0f) / (2.0f / 1.5f)},
        {16, 4, 1000.0f, 4000.0f / 2.66f},
        {16, 4, -20000.0f, (-29490.3f + (-80000.0f + 29490.3f) / 10.0f) },   // then the second knee
    };
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        const Case& c = cases[k];
        BitCrusher b;
        b.setParameter(0, c.bits);
        b.setParameter(2, c.overdrive);
        float l = c.in, r = c.in;
        b.process(&l, &r);
        float expect = c.out;
        if (k == 6) {   // -80000 through both knees, then / 2.66
            float v = expect;
            if (v < -32767.0f) v = -32767.0f + (v + 32767.0f) / 20.0f;
            expect = v / 2.66f;
        }
        EXPECT_FLOAT_EQ(l, expect) << k;
        EXPECT_FLOAT_EQ(r, expect) << k;
    }
    BitCrusher b;
    b.setParameter(0, 1);
    EXPECT_EQ(b.getParameter(0), 2.0);
}

TEST(BitCrusher, FractionalDivisorHoldsTwoOrThreeFrames)
{
    BitCrusher b;
    b.setParameter(1, 2.5);
    std::vector<int> runs;
    float last = NAN;
    int run = 0;
    for (int i = 0; i < 40000; ++i) {
        float l = static_cast<float>(i + 1), r = 0;
        b.process(&l, &r);
        if (l != last && run > 0) {
            runs.push_back(run);
            run = 0;
        }
        last = l;
        ++run;
    }
    int threes = 0;
    for (size_t i = 1; i < runs.size(); ++i) {
        EXPECT_TRUE(runs[i] == 2 || runs[i] == 3) << runs[i];
        threes += runs[i] == 3;
    }
    const double share = static_cast<double>(threes) / (runs.size() - 1);
    EXPECT_NEAR(share, 0.5, 0.03);
}

TEST(Reverb, LeavesTheFrameUnchanged)
{
    Reverb rv(44100, 200);
    float l = 123.0f, r = -4.0f;
    rv.process(&l, &r);
    EXPECT_EQ(l, 123.0f);
    EXPECT_EQ(r, -4.0f);
}
