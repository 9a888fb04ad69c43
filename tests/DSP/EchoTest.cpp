// Echo and loop recorder: transparency at the defaults, the loop repeating
// the last n frames bit for bit, buffer lock, crossed channels, shortening
// without a jump, and reverse playback.
#include "AdvancedEcho.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

float tone(int i, int ch) { return static_cast<float>((ch ? 9000 : 12000) * std::sin(i * (ch ? 0.031 : 0.047))); }

void run(AdvancedEcho& e, int from, int count, std::vector<float>* outL = nullptr, std::vector<float>* outR = nullptr,
         bool silence = false)
{
    for (int i = from; i < from + count; ++i) {
        float l = silence ? 0.0f : tone(i, 0), r = silence ? 0.0f : tone(i, 1);
        e.process(&l, &r);
        if (outL) outL->push_back(l);
        if (outR) outR->push_back(r);
    }
}

} // namespace

TEST(Echo, DefaultsPassTheSourceOnceFadedIn)
{
    AdvancedEcho e(44100);
    run(e, 0, 600);   // the source ramp's fade-in (508 frames)
    for (int i = 600; i < 5000; ++i) {
        float l = tone(i, 0), r = tone(i, 1);
        e.process(&l, &r);
        ASSERT_EQ(l, tone(i, 0)) << i;
        ASSERT_EQ(r, tone(i, 1)) << i;
    }
    EXPECT_EQ(e.getParameter(1), 4410.0);
    EXPECT_EQ(e.getParameter(3), 1.0);
    EXPECT_EQ(e.getParameter(4), 20000.0);
    EXPECT_EQ(e.getParameter(5), 5.0);
}

TEST(Echo, LoopRepeatsTheLastFramesBitForBit)
{
    for (int n : {1000, 4410, 22050}) {
        AdvancedEcho e(44100);
        run(e, 0, 30000);
        // the deck's loop: length n, echo amount 1, source amount 0
        e.setParameter(1, n);
        e.setParameter(2, 1.0);
        e.setParameter(3, 0.0);
        std::vector<float> L, R;
        run(e, 30000, 600 + 4 * n, &L, &R);   // fresh input keeps arriving
        const size_t settled = 600;           // both ramps have arrived
        for (size_t i = settled + n; i < L.size(); ++i) {
            ASSERT_EQ(L[i], L[i - n]) << "n " << n << " frame " << i;
            ASSERT_EQ(R[i], R[i - n]) << "n " << n << " frame " << i;
        }
        // The loop holds what the buffer recorded before it started.
        EXPECT_NE(L[settled + 3], 0.0f);
        EXPECT_EQ(e.getParameter(3), 0.0);
        EXPECT_EQ(e.getParameter(2), 1.0);
    }
}

TEST(Echo, BufferLockKeepsReplaying)
{
    AdvancedEcho e(44100);
    run(e, 0, 10000);
    e.setParameter(1, 2000);
    e.setParameter(6, 1.0);
    e.setParameter(2, 1.0);
    e.setParameter(3, 0.0);
    EXPECT_EQ(e.getParameter(6), 1.0);
    std::vector<float> L;
    run(e, 10000, 10000, &L);
    for (size_t i = 600 + 2000; i < L.size(); ++i) ASSERT_EQ(L[i], L[i - 2000]) << i;
}

TEST(Echo, CrossSendsLeftEchoRight)
{
    AdvancedEcho e(44100);
    e.setParameter(1, 100);
    e.setParameter(2, 1.0);
    e.setParameter(8, 0.7);
    EXPECT_EQ(e.getParameter(8), 0.7);
    run(e, 0, 1000, nullptr, nullptr, true);
    // one impulse on the left only
    float l = 10000, r = 0;
    e.process(&l, &r);
    std::vector<float> L, R;
    run(e, 0, 250, &L, &R, true);
    // the left echo comes back on the right 100 frames later, then crosses back
    EXPECT_EQ(R[99], 10000.0f);
    EXPECT_EQ(L[99], 0.0f);
    EXPECT_EQ(L[199], 10000.0f);
    EXPECT_EQ(R[199], 0.0f);
}

TEST(Echo, ShorterLengthKeepsTheReadPointLongerJumps)
{
    // Two echoes fed the same ramp (each value names its frame); one changes
    // its length, the other does not. A shorter echo reads on from the same
    // point; a longer one jumps back.
    auto prepare = [](AdvancedEcho& e) {
        e.setParameter(1, 1000);
        for (int i = 0; i < 3000; ++i) {
            float l = 1.0f + i, r = 0;
            e.process(&l, &r);
        }
        e.setParameter(3, 0.0);
        e.setParameter(2, 1.0);
        for (int i = 0; i < 600; ++i) {
            float l = 0, r = 0;
            e.process(&l, &r);
        }
    };
    struct Case { int newLength; bool samePoint; };
    for (const Case& c : {Case{400, true}, Case{1500, false}}) {
        AdvancedEcho changed(44100), kept(44100);
        prepare(changed);
        prepare(kept);
        changed.setParameter(1, c.newLength);
        float a = 0, b = 0, r = 0;
        changed.process(&a, &r);
        kept.process(&b, &r);
        if (c.samePoint) {
            EXPECT_EQ(a, b) << c.newLength;
        } else {
            EXPECT_NE(a, b) << c.newLength;
        }
    }
}

TEST(Echo, NegativeSpeedPlaysBackwards)
{
    AdvancedEcho e(44100);
    for (int i = 0; i < 5000; ++i) {
        float l = static_cast<float>(i), r = -static_cast<float>(i);
        e.process(&l, &r);
    }
    // Source faded in after 508 frames: the buffer holds l = i from there on.
    e.setParameter(0, -1.0);
    std::vector<float> L;
    for (int i = 5000; i < 5100; ++i) {
        float l = static_cast<float>(i), r = -static_cast<float>(i);
        e.process(&l, &r);
        L.push_back(l);
    }
    // Reading backwards from the newest frame: each output one frame older
    // (the 4-point polynomial on a ramp is within a few hundredths).
    // The first two reads still see frames not yet written (the polynomial
    // reaches two frames ahead).
    for (size_t i = 3; i < L.size(); ++i) EXPECT_NEAR(L[i - 1] - L[i], 1.0f, 0.1f) << i;
    EXPECT_NEAR(L[2], 4997.0f, 0.1f);
    EXPECT_EQ(e.getParameter(0), 100.0);   // frames played backwards since the last read
    EXPECT_EQ(e.getParameter(0), 0.0);
}

TEST(Echo, FeedAddsTheDrySignalToTheRecording)
{
    // Source off, echo on: only recorded sound comes back. With the feed on,
    // the dry input is recorded and cycles; without it, nothing is recorded.
    for (bool feed : {true, false}) {
        AdvancedEcho e(44100);
        e.setParameter(1, 50);
        e.setParameter(2, 1.0);
        e.setParameter(3, 0.0);
        e.setParameter(9, feed ? 1.0 : 0.0);
        run(e, 0, 1000, nullptr, nullptr, true);   // ramps arrive
        float l = 8000, r = -4000;
        e.process(&l, &r);
        EXPECT_EQ(l, 0.0f);   // no source
        std::vector<float> L, R;
        run(e, 0, 200, &L, &R, true);
        EXPECT_EQ(L[49], feed ? 8000.0f : 0.0f);
        EXPECT_EQ(R[49], feed ? -4000.0f : 0.0f);
        EXPECT_EQ(L[149], feed ? 8000.0f : 0.0f);   // and again each 50 frames
        EXPECT_EQ(L[100], 0.0f);
    }
}

TEST(Echo, NonFiniteAndHugeValuesKeepOutputFinite)
{
    AdvancedEcho e(44100);
    const double bad[] = {std::nan(""), INFINITY, -INFINITY, 1e300, -1e300};
    for (double v : bad)
        for (int id = 0; id <= 10; ++id)
            if (id != 2 && id != 9 && id != 3) e.setParameter(id, v);
    for (int i = 0; i < 20000; ++i) {
        float l = tone(i, 0), r = tone(i, 1);
        e.process(&l, &r);
        ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << i;
    }
}
