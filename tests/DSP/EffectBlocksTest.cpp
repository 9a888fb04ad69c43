// Flanger, gapper, bit crusher and reverb against their formulas, on a
// sine and on an impulse.
#include "BitCrusher.h"
#include "Flanger.h"
#include "Gapper.h"
#include "Reverb.h"
#include "VolumeRamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The flanger written out plainly from its formulas (no caches, no paired
// reads), to check the block sample for sample. Feedback low-cut stays off.
struct FlangerModel {
    // Must stay declared ahead of lineL and lineR: members are initialised in declaration order,
    // and both lines take their size from n. The length is cut to a whole number, so 48000 Hz
    // gives 957 from 957.8.
    int n;
    double depth;
    std::vector<float> lineL, lineR;
    int w = 0;
    double phase = 0, strength = 0, period = 40000, voice = 0, feedback = 0;
    int offset = 0;

    explicit FlangerModel(double rate)
        : n(static_cast<int>(880 * rate / 44100)), depth(340 * rate / 44100), lineL(n), lineR(n) {}

    // Reads the ring at fractional position p by a fifth-degree polynomial through six cells, from
    // two before floor(p) to three after it. A negative p yields 0, so callers wrap first.
    double tap(const std::vector<float>& line, double p) const
    {
        if (p < 0) return 0;
        const long long i = static_cast<long long>(std::floor(p));
        double y[6];
        for (int j = 0; j < 6; ++j) {
            long long k = i - 2 + j;
            // Near the start of the ring the whole window moves up by n, and the modulo below
            // brings it back: with i = 1 and n = 880 the cells are 879, 0, 1, 2, 3, 4. The modulo
            // alone handles a window that runs past the end.
            if (i - 2 < 0) k += n;
            y[j] = line[static_cast<size_t>(k % n)];
        }
        // Sums and differences of cells paired around the midpoint between y[2] and y[3]; z is
        // measured from that midpoint and runs from -0.5 up to 0.5.
        const double e1 = y[3] + y[2], o1 = y[3] - y[2], e2 = y[4] + y[1], o2 = y[4] - y[1], e3 = y[5] + y[0], o3 = y[5] - y[0];
        const double c0 = 0.42685983409379380 * e1 + 0.07238123511170030 * e2 + 0.00075893079450573 * e3;
        const double c1 = 0.35831772348893259 * o1 + 0.20451644554758297 * o2 + 0.00562658797241955 * o3;
        const double c2 = -0.217009177221292431 * e1 + 0.20051376594086157 * e2 + 0.01649541128040211 * e3;
        const double c3 = -0.25112715343740988 * o1 + 0.04223025992200458 * o2 + 0.02488727472995134 * o3;
        const double c4 = 0.04166946673533273 * e1 - 0.06250420114356986 * e2 + 0.02083473440841799 * e3;
        const double c5 = 0.08349799235675044 * o1 - 0.04174912841630993 * o2 + 0.00834987866042734 * o3;
        const double z = p - std::floor(p) - 0.5;
        // The polynomial smooths even at a whole-sample position: at z = -0.5 the cell y[2] weighs
        // only about 0.526 and its two neighbours about 0.225 each. Tests must not expect a
        // delayed impulse at full height.
        return ((((c5 * z + c4) * z + c3) * z + c2) * z + c1) * z + c0;
    }

    // Handles one frame in place with strength s. The arithmetic mixes float and double on purpose
    // of an exact match: the test compares with ASSERT_EQ, so changing a type or the order of the
    // sums can break it.
    void process(float* l, float* r, double s)
    {
        const float dl = *l, dr = *r;
        double div = 4 * period;
        // Above 0.75 the voice setting also speeds up the sweep: at 0.9 the divisor shrinks by 1 +
        // 36 * 0.15 = 6.4, so a period of 300 sweeps in 187.5 frames instead of 1200.
        if (voice > 0.75) div = 4 * period / (1 + 36 * (voice - 0.75));
        phase += M_PI / div;
        // The delay depends on the squared sine, which repeats every pi, so taking pi off leaves
        // the sweep without a jump.
        if (phase > M_PI) phase -= M_PI;
        const float sn = std::sin(static_cast<float>(phase));
        // Ranges from 6 to 346 frames at 44100 Hz.
        const float delay = sn * sn * static_cast<float>(depth) + 6.0f;
        auto wrap = [&](double p) { return p < 0 ? p + n : p; };
        double L = (1 - s / 5) * dl + static_cast<double>(0.9f) * s * tap(lineL, wrap(w - static_cast<double>(delay)));
        double R = (1 - s / 5) * dr + static_cast<double>(0.9f) * s * tap(lineR, wrap(w - static_cast<double>(delay) - offset));
        if (voice > 0) {
            // Loudness of the second voice: it rises to 1 at a setting of 0.75, then falls again,
            // to 0.4 at 0.9 and 0 at 1.
            const double a = voice < 0.75 ? voice / 0.75 : 1 - 4 * (voice - 0.75);
            L += static_cast<double>(0.7f) * a * s * tap(lineL, wrap(w - delay / 2.002));
            R += static_cast<double>(0.7f) * a * s * tap(lineR, wrap(w - delay / 2.001 - offset));
        }
        *l = static_cast<float>(L);
        *r = static_cast<float>(R);
        float wl = dl, wr = dr;
        if (feedback != 0) {
            // The fed back signal is the finished output, dry share and both taps included, not
            // just the delayed part.
            wl = static_cast<float>(dl + L * feedback * static_cast<double>(0.55f));
            wr = static_cast<float>(dr + R * feedback * static_cast<double>(0.55f));
        }
        // Written only after the taps are read. At the shortest delays the second voice's six
        // cells can reach cell w itself, which must still hold the frame from n frames ago.
        lineL[static_cast<size_t>(w)] = wl;
        lineR[static_cast<size_t>(w)] = wr;
        if (++w >= n) w = 0;
    }
};

} // namespace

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
    // 957.8 is cut, not rounded, while the depth on the next line keeps its fraction.
    EXPECT_EQ(g.getLineLength(), 957);
    EXPECT_DOUBLE_EQ(g.getDepth(), 340.0 * 48000 / 44100);
}

TEST(Flanger, ManualPhaseZeroMixesSixSampleDelayOnSine)
{
    // phase 0: delay = 6 samples; strength 1: out = 0.8 dry + 0.9 x[n - 6]
    Flanger f(44100);
    // Parameter 2 at 0 stops the automatic sweep, so the phase stays where parameter 0 puts it.
    f.setParameter(2, 0);
    f.setParameter(0, 0);
    f.setParameter(1, 1.0);
    std::vector<double> x;
    for (int i = 0; i < 3000; ++i) {
        x.push_back(10000 * std::sin(i * 0.02));
        float l = static_cast<float>(x.back()), r = l;
        f.process(&l, &r);
        // The first frames are left out because the strength is still ramping up to 1 and the line
        // is still filling.
        if (i > 1000) {
            // The tolerance of 1 covers the tap's slight smoothing, which on a sine this slow
            // costs far less than one unit.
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
        // Silence lets the strength ramp arrive before the impulse, so the dry share is exactly
        // 0.8.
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
        // The tap spreads an impulse over neighbouring frames: the peak is about 0.526 * 9000 =
        // 4730, just above this bound of 4500.
        EXPECT_GT(out[peak], 0.5f * 9000.0f);
        if (c.voiceDelay > 0) {
            int vp = 1;
            // Stopping at 300 keeps the louder main echo at 346 out of the search for the second
            // voice.
            for (int i = 1; i < 300; ++i)
                if (std::fabs(out[i]) > std::fabs(out[vp])) vp = i;
            EXPECT_NEAR(vp, c.voiceDelay, 1);
            EXPECT_GT(out[vp], 0.3f * 0.7f * (0.5f / 0.75f) * 10000.0f);
        }
    }
}

TEST(Flanger, FollowsItsFormulasSampleForSample)
{
    struct Case { double period; float voice, feedback; int offset; };
    for (const Case& c : {Case{1000, 0.0f, 0.0f, 0}, Case{700, 0.5f, 0.4f, 7}, Case{300, 0.9f, 0.6f, -3}}) {
        Flanger f(44100);
        FlangerModel m(44100);
        f.setParameter(1, 1.0);
        f.setParameter(3, c.period);
        f.setParameter(4, c.offset);
        f.setParameter(5, c.feedback);
        f.setParameter(7, c.voice);
        m.period = c.period;
        m.offset = c.offset;
        m.feedback = static_cast<float>(c.feedback);
        m.voice = c.voice;
        VolumeRamp strength(44100);   // the model's strength follows the same ramp
        strength.setVolume(1.0);
        for (int i = 0; i < 30000; ++i) {
            const float x = static_cast<float>(15000 * std::sin(i * 0.021) + (i == 12000 ? 10000 : 0));
            float l = x, r = -0.5f * x, ml = l, mr = r;
            f.process(&l, &r);
            // The ramp moves before the model runs, so the model uses this frame's strength;
            // stepping it afterwards would leave the model one frame behind.
            strength.doRamp();
            m.process(&ml, &mr, strength.getCurrentVolume());
            ASSERT_EQ(l, ml) << "period " << c.period << " frame " << i;
            ASSERT_EQ(r, mr) << "period " << c.period << " frame " << i;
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
    // The parameter reads the phase in units of pi / 2: 2000 frames of pi / 4000 make pi / 2,
    // which reads as 1.
    EXPECT_NEAR(f.getParameter(0), 2000 * (M_PI / 4000) * 2 / M_PI, 1e-9);
    f.setParameter(3, 0.2);
    EXPECT_EQ(f.getParameter(3), 1.0);
    EXPECT_EQ(f.getParameter(2), 1.0);
}

TEST(Gapper, GainShapes)
{
    // Here t is the position in frames within the period. With a period of 1000 each ramp lasts
    // 100 frames, so t = 50 is halfway down and t = 550 halfway back up.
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
        // The right channel's position wraps at 200, not 201, so t = 0 and t = 200 both land on
        // 100.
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
    // Quantiser steps per unit of sample value. At 8 bits 1000 becomes 3.9, is cut to 3 and
    // returns as about 768; cutting goes towards zero, so -1000 returns as about -768.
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
        // The table holds only the first knee, about -34541. The second squeezes what lies beyond
        // -32767 by 20, giving about -32856, and the division by 2.66 leaves about -12352.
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
        // Each input value is unique, so a change in the output marks a newly taken sample.
        float l = static_cast<float>(i + 1), r = 0;
        b.process(&l, &r);
        // NAN differs from everything, so the first frame also counts as a change; the check on
        // run keeps an empty run out of the list.
        if (l != last && run > 0) {
            runs.push_back(run);
            run = 0;
        }
        last = l;
        ++run;
    }
    int threes = 0;
    // The first run is skipped as the start-up case, and the unfinished last one was never stored.
    for (size_t i = 1; i < runs.size(); ++i) {
        EXPECT_TRUE(runs[i] == 2 || runs[i] == 3) << runs[i];
        threes += runs[i] == 3;
    }
    const double share = static_cast<double>(threes) / (runs.size() - 1);
    // An average hold of 2.5 frames needs twos and threes in equal number.
    EXPECT_NEAR(share, 0.5, 0.03);
}

TEST(Reverb, LeavesTheFrameUnchanged)
{
    Reverb rv(44100, 200);
    float l = 123.0f, r = -4.0f;
    rv.process(&l, &r);
    // Exact equality: nothing may be mixed into the frame, not even at a tiny level.
    EXPECT_EQ(l, 123.0f);
    EXPECT_EQ(r, -4.0f);
}
