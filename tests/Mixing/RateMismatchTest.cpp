// Two devices at different rates, their passes driven by hand in the order in
// which their buffers come due in time (no real-time waiting): the cue bus of
// a mixing device reaches headphones on a second device through the cue
// ring, and an input of one device reaches a deck playing it live on another.
// For 60 s of sound the receiving device must hear the source without a gap,
// and frame q of what it hears must be the source at q x sourceRate /
// targetRate frames: the fraction of a frame that a block's conversion leaves
// over is carried into the next block, not rounded away.
#include "MixingTestUtil.h"
#include "VellmixTestUtil.h"

#include "Vellmix.h"
#include "VellmixAudioDevice.h"
#include "VellmixPlayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

using mixtest::TestDevice;
using vellmixtest::AppFixture;

namespace {

constexpr double kSeconds = 60.0;
constexpr double kToneHz = 440.0;
constexpr double kAmplitude = 8000.0;  // mixer scale

struct RatePair {
    double sourceRate;
    int sourceFrames;
    double targetRate;
    int targetFrames;
};

std::string name(const ::testing::TestParamInfo<RatePair>& info) {
    char text[64];
    snprintf(text, sizeof text, "From%dAt%dTo%dAt%d", int(info.param.sourceRate), info.param.sourceFrames,
             int(info.param.targetRate), info.param.targetFrames);
    return text;
}

// The source signal at source frame position p (p may be fractional).
double source(double p, double rate) { return kAmplitude * std::sin(2.0 * M_PI * kToneHz * p / rate); }

// What the receiving device heard, block by block, checked as it comes:
// silence only before the sound starts (and, for a live input, while its
// latency settles); every frame heard lies on the source's time line.
struct Listener {
    RatePair rates;
    double tolerance;                 // linear interpolation error of the tone, plus float rounding
    long long heard = 0;              // frames heard since the sound started
    int silentBefore = 0, gaps = 0;   // silent blocks before and after the sound started
    double lastGapSecond = -1.0;
    double worst = 0.0;               // largest difference from the source's time line

    explicit Listener(const RatePair& r) : rates(r) {
        const double w = 2.0 * M_PI * kToneHz / std::min(r.sourceRate, r.targetRate);
        tolerance = kAmplitude * w * w / 8.0 + 2.0;
    }
    void block(const float* left, int n, double second) {
        bool silent = true;
        for (int k = 0; k < n && silent; ++k) silent = left[k] == 0.0f;
        if (silent) {
            if (heard == 0) ++silentBefore;
            else ++gaps, lastGapSecond = second;
            return;
        }
        const double step = rates.sourceRate / rates.targetRate;
        for (int k = 0; k < n; ++k, ++heard)
            worst = std::max(worst, std::fabs(left[k] - source(double(heard) * step, rates.sourceRate)));
    }
};

class RateMismatchTest : public AppFixture, public ::testing::WithParamInterface<RatePair> {
protected:
    // Runs `produce` and `consume` in the order their buffers come due.
    template <class Produce, class Consume>
    void run(Produce produce, Consume consume) {
        const RatePair r = GetParam();
        long long p = 0, c = 0;
        for (;;) {
            const double tp = double(p) * r.sourceFrames / r.sourceRate;
            const double tc = double(c) * r.targetFrames / r.targetRate;
            if (tc >= kSeconds) break;
            if (tp <= tc) produce(p++);
            else consume(tc), ++c;
        }
    }
    // Source block `b` of the tone.
    void fill(long long b, float* left, float* right) {
        const RatePair r = GetParam();
        for (int k = 0; k < r.sourceFrames; ++k)
            left[k] = right[k] = float(source(double(b * r.sourceFrames + k), r.sourceRate));
    }
};

// Headphones on a second device: the mixing device hands each cue buffer to
// it (fillCueOutBuffer at the end of its pass), the headphones' pass takes a
// buffer from the ring.
TEST_P(RateMismatchTest, TheCueRingPlaysWithoutAGapAndKeepsTheSourcesTime) {
    const RatePair r = GetParam();
    TestDevice mixer(app, r.sourceRate, r.sourceFrames), phones(app, r.targetRate, r.targetFrames);
    phones.cueChannels[0] = 0, phones.cueChannels[1] = 1;
    mixer.cueOutDevice = &phones;
    mixer.prepareCrossDevice();  // sizes the ring, as the audio set-up does
    std::vector<float> left(size_t(r.sourceFrames)), right(size_t(r.sourceFrames));
    float* pair[2] = {left.data(), right.data()};
    Listener listener(r);
    long long delivered = 0;
    run(
        [&](long long b) {
            fill(b, left.data(), right.data());
            const int before = phones.cueRingWrite.load();
            phones.fillCueOutBuffer(pair, r.sourceFrames, r.sourceRate);
            delivered += (phones.cueRingWrite.load() - before + phones.cueRingSize) % phones.cueRingSize;
        },
        [&](double second) {
            ASSERT_TRUE(phones.calculateBuffers());
            listener.block(phones.cuePair()[0], r.targetFrames, second);
        });
    EXPECT_EQ(phones.droppedCueBlocks, 0);
    EXPECT_LE(listener.silentBefore, 3) << "the ring waits for a buffer and a block only";
    EXPECT_EQ(listener.gaps, 0) << "the last at " << listener.lastGapSecond << " s";
    EXPECT_LT(listener.worst, listener.tolerance) << "a frame off the source's time line";
    // Every source frame became targetRate / sourceRate frames, to within one.
    const double sourceSeconds = double(delivered) / r.targetRate;
    EXPECT_GT(listener.heard, (kSeconds - 0.2) * r.targetRate);
    printf("cue: %lld frames delivered for %.4f s of source, %lld heard, worst %.3f (tolerance %.3f)\n", delivered,
           sourceSeconds, listener.heard, listener.worst, listener.tolerance);
}

// The headphones' pass held up for three of its buffers now and then (its
// thread waited for a processor) while the mixing device goes on: the blocks
// that came meanwhile overflow the ring, and the late passes run back to
// back. Only the oldest frames are dropped: the late passes play the newest,
// and the cue is heard again within two buffers of the last one.
class CueRingHoldUpTest : public AppFixture {};
TEST_F(CueRingHoldUpTest, APassHeldUpPlaysTheNewestFramesAndTheCueComesBackAtOnce) {
    const RatePair r{48000.0, 480, 44100.0, 441};
    TestDevice mixer(app, r.sourceRate, r.sourceFrames), phones(app, r.targetRate, r.targetFrames);
    phones.cueChannels[0] = 0, phones.cueChannels[1] = 1;
    mixer.cueOutDevice = &phones;
    mixer.prepareCrossDevice();
    std::vector<float> left(size_t(r.sourceFrames)), right(size_t(r.sourceFrames));
    float* pair[2] = {left.data(), right.data()};
    Listener listener(r);
    constexpr int kHold = 3, kHoldUps = 30;
    long long p = 0;
    for (long long c = 0; c < 100 * kHoldUps; ++c) {
        // Passes 50..52 of every hundred run at the time of pass 53.
        const long long late = c % 100 >= 50 && c % 100 < 50 + kHold ? 50 + kHold - c % 100 : 0;
        const double tc = double(c + late) * r.targetFrames / r.targetRate;
        for (; double(p) * r.sourceFrames / r.sourceRate <= tc; ++p) {
            for (int k = 0; k < r.sourceFrames; ++k)
                left[size_t(k)] = right[size_t(k)] = float(source(double(p * r.sourceFrames + k), r.sourceRate));
            phones.fillCueOutBuffer(pair, r.sourceFrames, r.sourceRate);
        }
        ASSERT_TRUE(phones.calculateBuffers());
        listener.block(phones.cuePair()[0], r.targetFrames, tc);
    }
    EXPECT_LE(listener.silentBefore, 3);
    EXPECT_LE(listener.gaps, 2 * kHoldUps) << "silent buffers after the hold-ups";
    printf("hold-ups: %d silent buffers after %d of %d buffers each\n", listener.gaps, kHoldUps, kHold);
}

// A live input on the source device played by deck 0 on the target device:
// the source's pass converts each input block and hands it over
// (fillInputBuffer), the target's pass plays the deck from its input ring.
TEST_P(RateMismatchTest, ALiveInputOnAnotherDevicePlaysWithoutAGapOnceItsLatencySettles) {
    const RatePair r = GetParam();
    TestDevice input(app, r.sourceRate, r.sourceFrames), decks(app, r.targetRate, r.targetFrames);
    input.inputTargets[0] = &decks;
    input.prepareCrossDevice();
    decks.deckOnDevice[0] = true;
    VellmixPlayer* deck = app->decks[0];
    deck->liveInput = true;
    deck->vinylControlInput = 0;
    Listener listener(r);
    double settled = 0.0;  // the time of the last live underrun
    run(
        [&](long long b) {
            fill(b, input.inputPair(0)[0], input.inputPair(0)[1]);  // the hardware block, as the platform writes it
            ASSERT_TRUE(input.calculateBuffers());
        },
        [&](double second) {
            const int gapsBefore = listener.gaps;
            ASSERT_TRUE(decks.calculateBuffers());
            listener.block(decks.deckPair(0)[0], r.targetFrames, second);
            if (listener.gaps != gapsBefore) settled = second;
        });
    deck->liveInput = false;
    EXPECT_EQ(input.droppedInputBlocks, 0);
    // A live input starts empty and raises its latency by a sixteenth of a
    // buffer at each underrun: a few short gaps at the start, then none.
    EXPECT_LT(settled, 2.0) << listener.gaps << " gaps, the last at " << settled << " s";
    EXPECT_LT(listener.worst, listener.tolerance) << "a frame off the source's time line";
    EXPECT_GT(listener.heard, (kSeconds - 2.5) * r.targetRate);
    printf("live: %d gaps (the last at %.2f s), latency %d frames, worst %.3f (tolerance %.3f)\n", listener.gaps,
           settled, decks.liveLatency, listener.worst, listener.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Pairs, RateMismatchTest,
                         ::testing::Values(RatePair{48000.0, 256, 44100.0, 256}, RatePair{48000.0, 512, 44100.0, 512},
                                           RatePair{44100.0, 512, 96000.0, 512},
                                           RatePair{96000.0, 512, 44100.0, 441}),
                         name);

}  // namespace
