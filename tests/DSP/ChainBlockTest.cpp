// The effect chain's block entry gives exactly the samples of the chain run
// frame by frame: two chains set up alike, every block switched on (meter,
// spectrum feed with its tempo detector, knob, crusher, echo, equaliser,
// flanger, gapper, reverb, DC blocker, limiter, clip guard), one fed frame
// by frame and one in blocks of changing sizes, with parameters changed and
// blocks switched between blocks. Their samples, meters and spectrum
// snapshots must be equal to the bit.
#include "EffectGroup.h"
#include "fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// A sweep plus reproducible noise at 16-bit scale with loud stretches.
void source(std::vector<float>& l, std::vector<float>& r, int frames, uint32_t seed) {
    l.resize(static_cast<size_t>(frames));
    r.resize(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float noise = static_cast<float>(static_cast<int32_t>(seed) >> 16);
        const double t = i;
        const double amp = (i / 15000) % 3 == 2 ? 45000.0 : 8000.0;
        l[static_cast<size_t>(i)] = static_cast<float>(amp * std::sin(t * (0.01 + t * 1e-7))) + 0.2f * noise;
        r[static_cast<size_t>(i)] = static_cast<float>(0.6 * amp * std::sin(t * 0.031)) - 0.3f * noise;
    }
}

void setUp(EffectGroup& g) {
    for (int e : {0, 1, 4, 6, 8, 9, 10, 12, 13, 14, 15, 17}) g.setEffectState(e, 1);
    g.getFFTObject()->resetBPM();
    g.setParameter(6, 0, 0.4);
    g.setParameter(6, 1, -0.3);
    g.setParameter(15, 100, 0.3);
    g.setParameter(8, 1, 11025);
    g.setParameter(8, 2, 0.5);
    g.setParameter(9, 1, 0.8);
    g.setParameter(9, 7, 0.5);
    g.setParameter(4, 0, 1.5);
}

void change(EffectGroup& g, int step) {
    g.setParameter(15, 100, step % 2 ? -0.4 : 0.2);
    g.setParameter(9, 4, 7 + step);
    g.setParameter(8, 1, 5000 + 700 * step);
    g.setParameter(6, 2, 0.1 * step);
    g.setEffectState(12, step % 3 == 1 ? 0 : 1);
    g.setEffectState(17, step % 4 == 2 ? 0 : 1);
}

} // namespace

TEST(EffectChainBlocks, BlocksGiveTheSamplesOfFrameByFrame) {
    EffectGroup frames(44100.0), blocks(44100.0);
    setUp(frames);
    setUp(blocks);
    std::vector<float> l, r;
    uint32_t seed = 99;
    int size = 1;
    for (int step = 0; step < 12; ++step) {
        source(l, r, 20000, seed++);
        std::vector<float> l2 = l, r2 = r;
        for (size_t i = 0; i < l.size(); ++i) frames.process(&l[i], &r[i]);
        for (size_t at = 0; at < l2.size();) {
            const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(size), l2.size() - at));
            blocks.processBlock(&l2[at], &r2[at], n);
            at += static_cast<size_t>(n);
            size = size * 5 % 701 + 1;
        }
        ASSERT_EQ(std::memcmp(l.data(), l2.data(), l.size() * sizeof(float)), 0) << "left, step " << step;
        ASSERT_EQ(std::memcmp(r.data(), r2.data(), r.size() * sizeof(float)), 0) << "right, step " << step;
        for (int p = 0; p <= 4; ++p) EXPECT_EQ(frames.getParameter(0, p), blocks.getParameter(0, p)) << "meter " << p;
        frames.drainAnalyserFeed();
        blocks.drainAnalyserFeed();
        float a[48], b[48];
        EXPECT_EQ(frames.getFFTObject()->getFFT_Data(a, a + 16, 0, 48), blocks.getFFTObject()->getFFT_Data(b, b + 16, 0, 48));
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << "spectrum, step " << step;
        EXPECT_EQ(frames.getFFTObject()->getBPM(), blocks.getFFTObject()->getBPM());
        change(frames, step);
        change(blocks, step);
    }
}
