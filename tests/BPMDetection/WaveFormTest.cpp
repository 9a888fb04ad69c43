// WaveForm stripes: overview, detailed, smoothed and band rows checked
// against sums computed here from the same samples, plus the edge cases of
// sizing, live input and readers racing a writer.
#include "WaveForm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// Deterministic 16-bit-scale stereo samples whose level changes over time.
struct Lcg {
    uint32_t s;
    explicit Lcg(uint32_t seed) : s(seed) {}
    float next() {
        s = s * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int>(s >> 16) - 32768);
    }
};

std::vector<std::pair<float, float>> makeSignal(unsigned frames, uint32_t seed, unsigned levelPeriod) {
    Lcg rng(seed);
    std::vector<std::pair<float, float>> v(frames);
    for (unsigned i = 0; i < frames; ++i) {
        const float level = ((i / levelPeriod) % 3 == 1) ? 1.0f : 0.1f;
        v[i] = {std::round(rng.next() * level), std::round(rng.next() * level)};
    }
    return v;
}

void feed(WaveForm& w, const std::vector<std::pair<float, float>>& v, bool live = false) {
    for (unsigned i = 0; i < v.size(); ++i) ASSERT_TRUE(w.process(i, v[i].first, v[i].second, live));
}

} // namespace

TEST(WaveForm, OverviewStripesEqualIndependentSums) {
    const unsigned frames = 44100 * 3 + 17;
    const auto sig = makeSignal(frames, 7, 5000);
    WaveForm w(44100, frames);
    ASSERT_EQ(w.getNbStripes(), 300u);
    feed(w, sig);

    std::vector<double> expect(300, 0.0);
    double peak = 0;
    for (unsigned i = 0; i < frames; ++i) {
        const unsigned o = static_cast<unsigned>(i * (300.0 / frames));   // truncating index
        expect[o] += std::fabs(sig[i].first) + std::fabs(sig[i].second);
        peak = std::max<double>(peak, std::max(sig[i].first, sig[i].second));
    }
    double maxv = 0;
    for (unsigned o = 0; o < 300; ++o) {
        EXPECT_NEAR(w.getStripe(o), expect[o], expect[o] * 1e-5 + 1) << "stripe " << o;
        maxv = std::max(maxv, expect[o]);
    }
    EXPECT_NEAR(w.getStripeMax(), maxv, maxv * 1e-5);
    EXPECT_EQ(w.getStripe(300), 0.0f);
    EXPECT_EQ(w.getMaxPeak(), peak);
    EXPECT_EQ(w.getStripePos(), 299u);
}

TEST(WaveForm, DetailedStripeCountForLengthAndRate) {
    struct Case {
        double frames, rate, perSecond;
        unsigned expect;
    } cases[] = {
        {44100.0 * 10, 44100, 40, 400},
        {168000, 48000, 40, 140},
        {1000, 44100, 40, 0},             // under one stripe
        {44100.0 * 60 + 1, 44100, 25, 1500},
        {22050.0 * 7.5, 22050, 100, 750},
        {44100.0 * 3600, 44100, 40, 144000},
    };
    for (const Case& c : cases) {
        WaveForm w(c.rate, c.frames);
        w.setDetailedStripesPerSecond(c.perSecond);
        EXPECT_EQ(w.getNbDetailedStripes(), c.expect) << c.frames << " frames at " << c.rate;
        EXPECT_EQ(w.getDetailedStripesPerSecond(), static_cast<int>(c.perSecond));
    }
}

TEST(WaveForm, DetailedAndSmoothedRowsOnShortFixture) {
    // 1000 Hz keeps the fixture short: 25 frames per stripe, 320 stripes.
    const unsigned frames = 8000;
    const auto sig = makeSignal(frames, 11, 1500);
    WaveForm w(1000, frames);
    const unsigned nd = w.getNbDetailedStripes();
    ASSERT_EQ(nd, 320u);
    feed(w, sig);

    std::vector<double> det(nd, 0.0);
    for (unsigned i = 0; i < frames; ++i)
        det[static_cast<unsigned>(i * (double(nd) / frames))] += std::fabs(sig[i].first) + std::fabs(sig[i].second);
    // The stripe still being filled (the last one) reads 0.
    for (unsigned d = 0; d + 1 < nd; ++d) EXPECT_NEAR(w.getDetailedStripe(d), det[d], det[d] * 1e-5 + 1) << d;
    EXPECT_EQ(w.getDetailedStripe(nd - 1), 0.0f);

    // Smoothed stripe m: the 100-stripe sum before or after it, whichever is
    // nearer the 20-stripe level around it; completed up to stripe nd - 2.
    auto sum = [&](int a, int b) {
        double s = 0;
        for (int i = std::max(a, 0); i <= b; ++i) s += det[i];
        return s;
    };
    double smax = 0;
    int checked = 0;
    for (int m = 0; m + 100 <= int(nd) - 2; ++m) {
        const double before = sum(m - 99, m), after = sum(m + 1, m + 100), centre = sum(m - 9, m + 10);
        const double expect = std::fabs(after - 5 * centre) > std::fabs(before - 5 * centre) ? before : after;
        EXPECT_NEAR(w.getDetailedStripe2(m), expect, expect * 1e-4 + 1) << "smoothed " << m;
        smax = std::max(smax, expect);
        ++checked;
    }
    EXPECT_GT(checked, 200);
    EXPECT_NEAR(w.getDetailedStripe2Max(), smax, smax * 1e-4);
    EXPECT_EQ(w.getDetailedStripe2(nd), 0.0f);
}

TEST(WaveForm, BandRowsStoreRoundedIndicesAndCoarseSums) {
    WaveForm w(1000, 10000);   // 400 detailed stripes, 300 overview stripes
    struct Block {
        double frame;
        float low, mid, high;
    } blocks[] = {{0, 1, 2, 3}, {20, 4, 1, 1}, {30, 2, 2, 2}, {1000, 8, 4, 0}};
    for (const Block& b : blocks) ASSERT_TRUE(w.processSpectrum(b.frame, b.low, b.mid, b.high));
    // Detailed index int(frame x 0.04 + 0.5): frames 20 and 30 share stripe 1 (last wins).
    struct Expect {
        unsigned index;
        float low, mid, high;
    } detailed[] = {{0, 1 / 8.f, 2 / 4.f, 3 / 3.f}, {1, 2 / 8.f, 2 / 4.f, 2 / 3.f}, {40, 1, 1, 0}};
    for (const Expect& e : detailed) {
        float l = -1, m = -1, h = -1;
        w.getFrequencyStripe(e.index, &l, &m, &h);
        EXPECT_FLOAT_EQ(l, e.low) << e.index;
        EXPECT_FLOAT_EQ(m, e.mid) << e.index;
        EXPECT_FLOAT_EQ(h, e.high) << e.index;
    }
    // Coarse index int(frame x 0.03 + 0.5): frames 20 and 30 both give 1, so they add.
    float l = -1, m = -1, h = -1;
    w.getCoarseFrequencyStripe(1, &l, &m, &h);
    EXPECT_FLOAT_EQ(l, 6 / 8.f);
    EXPECT_FLOAT_EQ(m, 3 / 4.f);
    EXPECT_FLOAT_EQ(h, 3 / 3.f);
    // Beyond the rows the outputs stay untouched.
    l = -1;
    w.getFrequencyStripe(100000, &l, nullptr, nullptr);
    EXPECT_EQ(l, -1.0f);
}

TEST(WaveForm, CachedValuesFillOnlyExactZeros) {
    WaveForm w(1000, 10000);
    w.setStripeCached(5, 42.0f);
    EXPECT_EQ(w.getStripe(5), 42.0f);
    EXPECT_EQ(w.getStripeMax(), 42.0f);
    w.setStripeCached(300, 99.0f);   // past the stripes: dropped
    EXPECT_EQ(w.getStripeMax(), 42.0f);
    ASSERT_TRUE(w.process(5 * 10000 / 300 + 1, 3, 4, false));
    EXPECT_EQ(w.getStripe(5), 7.0f);

    // A coarse band whose maximum is still 0 leaves the output as it was.
    w.setCoarseFrequencyStripe(2, 0.5f, 0.5f, 0.5f);
    float l = -1;
    w.getCoarseFrequencyStripe(2, &l, nullptr, nullptr);
    EXPECT_EQ(l, -1.0f);
    ASSERT_TRUE(w.processSpectrum(0, 1, 1, 1));
    w.getCoarseFrequencyStripe(2, &l, nullptr, nullptr);
    EXPECT_EQ(l, 0.5f);
}

TEST(WaveForm, LiveInputOverwritesAndRestartMarkSkips) {
    WaveForm w(1000, 3000);   // 10 frames per overview stripe
    ASSERT_TRUE(w.process(0, 100, 0, true));
    ASSERT_TRUE(w.process(1, 100, 0, true));
    EXPECT_EQ(w.getStripe(0), 200.0f);
    ASSERT_TRUE(w.process(15, 1, 0, true));   // stripe 1
    ASSERT_TRUE(w.process(2, 5, 0, true));    // back in stripe 0: cleared first
    EXPECT_EQ(w.getStripe(0), 5.0f);
    w.setRestartMark();
    ASSERT_TRUE(w.process(3, 1000, 1000, true));   // same stripe while marked: skipped
    EXPECT_EQ(w.getStripe(0), 5.0f);
    EXPECT_EQ(w.getMaxPeak(), 100.0f);
    ASSERT_TRUE(w.process(25, 1, 1, true));   // a new stripe clears the mark
    ASSERT_TRUE(w.process(26, 1, 1, true));
    EXPECT_EQ(w.getStripe(2), 4.0f);
}

TEST(WaveForm, SetLengthRescalesOverviewOnlyBeyondTwoStripes) {
    WaveForm w(1000, 3000);
    for (unsigned i = 0; i < 3000; ++i) ASSERT_TRUE(w.process(i, 1, 0, false));
    const float before = w.getStripe(100);
    w.setLength(2995);   // within two stripes: nothing changes
    EXPECT_EQ(w.getLength(), 3000.0);
    w.setLength(1500);
    EXPECT_EQ(w.getLength(), 1500.0);
    EXPECT_FLOAT_EQ(w.getStripe(100), before * 0.5f);   // stripe 100 <- stripe 50 x 0.5
    EXPECT_FLOAT_EQ(w.getStripeMax(), 10 * 0.5f);
}

TEST(WaveForm, InterpolationKeepsConstantsAndFallsBackNearEdges) {
    WaveForm w(1000, 4000);   // 160 stripes
    for (unsigned i = 0; i < 4000; ++i) ASSERT_TRUE(w.process(i, 8, 0, false));
    const float v = w.getDetailedStripe(50);
    ASSERT_EQ(v, 200.0f);
    for (int level : {0, 1, 2}) EXPECT_NEAR(w.getDetailedStripeInterp(50.3, level), v, 1e-3) << level;
    EXPECT_EQ(w.getDetailedStripeInterp(5.5, 0), 200.0);   // within 10 of the start: raw stripe
    EXPECT_EQ(w.getDetailedStripeInterp(159.0, 0), 0.0);  // the stripe still being filled
    EXPECT_EQ(w.getDetailedStripeInterp(-3.0, 0), 0.0);
    EXPECT_EQ(w.getDetailedStripeInterp(1e12, 0), 0.0);
}

TEST(WaveForm, ZeroLengthKeepsPreviousDetailedSizing) {
    WaveForm w(1000, 4000);
    EXPECT_EQ(w.getNbDetailedStripes(), 160u);
    ASSERT_TRUE(w.process(10, 5, 5, false));
    w.initStripes(44100, 0);
    EXPECT_EQ(w.getNbDetailedStripes(), 160u);
    EXPECT_EQ(w.getStripe(0), 0.0f);
    EXPECT_TRUE(w.process(0, 5, 5, false));   // past the analysis length: ignored
    EXPECT_EQ(w.getStripe(0), 0.0f);
}

TEST(WaveForm, BadInputNeverReadsOutOfBounds) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // One-frame track, NaN and infinite samples, negative and huge frames.
    WaveForm one(44100, 1);
    EXPECT_TRUE(one.process(0, nan, inf, false));
    EXPECT_TRUE(one.process(-5, 1, 1, false));
    EXPECT_TRUE(one.process(1e300, 1, 1, true));
    EXPECT_TRUE(one.processSpectrum(nan, nan, 1, 1));
    EXPECT_TRUE(std::isfinite(one.getStripe(0)));
    EXPECT_TRUE(std::isfinite(one.getStripeMax()));
    EXPECT_EQ(one.getNbDetailedStripes(), 0u);
    EXPECT_EQ(one.getDetailedStripe(0), 0.0f);

    // Absurd lengths and rates stay within the memory bounds.
    WaveForm huge(1, 1e15);
    EXPECT_LE(huge.getNbDetailedStripes(), WaveForm::kMaxDetailedStripes);
    EXPECT_LE(huge.getNbBeatSlots(), WaveForm::kMaxBeatSlots);
    WaveForm badRate(std::numeric_limits<double>::quiet_NaN(), 1000);
    EXPECT_TRUE(badRate.process(10, 1, 1, false));
    WaveForm zero(0, 1000);
    EXPECT_TRUE(zero.process(10, 1, 1, false));
    zero.setDetailedStripesPerSecond(-4);
    zero.setNbStripes(0);
    EXPECT_EQ(zero.getStripe(0), 0.0f);
}

TEST(WaveForm, ReadersSurviveResizingAndShorteningOnOtherThreads) {
    // The drawing thread reads every row while the loading thread resizes
    // and fills them and the track changes length half-way.
    WaveForm w(44100, 44100);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        float l, m, h;
        double acc = 0;
        while (!stop.load()) {
            const unsigned n = w.getNbDetailedStripes() + 50;
            for (unsigned i = 0; i < n; i += 7) {
                acc += w.getStripe(i % 400) + w.getDetailedStripe(i) + w.getDetailedStripe2(i);
                w.getFrequencyStripe(i, &l, &m, &h);
                w.getCoarseFrequencyStripe(i % 400, &l, &m, &h);
                acc += w.getClosestBeat(i * 100, false);
            }
        }
        (void)acc;
    });
    for (int round = 1; round <= 12; ++round) {
        const unsigned frames = 44100u * round;
        w.initStripes(44100, frames);
        if (round % 3 == 0) w.setNbStripes(300 + round);
        for (unsigned i = 0; i < frames; i += 3) {
            w.process(i, 100, -100, false);
            if (i % 512 == 0) w.processSpectrum(i, 0.5f, 0.2f, 0.1f);
            if (i == frames / 2) w.setLength(frames / 2.0);
        }
        w.addBeat(frames / 3, 12, 120, 1, false, false);
    }
    stop = true;
    reader.join();
}

TEST(WaveForm, BlocksEqualFrameByFrame) {
    // Uneven blocks from frame 0 (and a live run with a jump): every row
    // and maximum as process gives them frame by frame.
    const unsigned frames = 44100 * 8 + 333;
    const auto sig = makeSignal(frames, 11, 3000);
    std::vector<float> left(frames), right(frames);
    for (unsigned i = 0; i < frames; ++i) std::tie(left[i], right[i]) = sig[i];
    for (bool live : {false, true}) {
        WaveForm a(44100, frames), b(44100, frames);
        feed(a, sig, live);
        for (unsigned at = 0, n = 1; at < frames; at += n, n = n * 3 % 2000 + 1)
            ASSERT_TRUE(b.processBlock(at, &left[at], &right[at], std::min(n, frames - at), live));
        EXPECT_EQ(a.getStripeMax(), b.getStripeMax());
        EXPECT_EQ(a.getDetailedStripeMax(), b.getDetailedStripeMax());
        EXPECT_EQ(a.getDetailedStripe2Max(), b.getDetailedStripe2Max());
        EXPECT_EQ(a.getMaxPeak(), b.getMaxPeak());
        for (unsigned o = 0; o < a.getNbStripes(); ++o) ASSERT_EQ(a.getStripe(o), b.getStripe(o)) << o;
        for (unsigned d = 0; d <= a.getNbDetailedStripes(); ++d) {
            ASSERT_EQ(a.getDetailedStripe(d), b.getDetailedStripe(d)) << d;
            ASSERT_EQ(a.getDetailedStripe2(d), b.getDetailedStripe2(d)) << d;
        }
    }
}
