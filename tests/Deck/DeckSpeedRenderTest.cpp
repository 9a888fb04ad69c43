// A deck's speed heard through the mixing pass of a device without
// hardware: keylock keeps a tone's pitch while the deck plays faster, and
// two decks put in step by matchBPM with beat sync keep their beats
// together for a minute (songs made by sox, loaded by loadSong).
#include "DeckSpeedTestUtil.h"
#include "MixingTestUtil.h"

#include "EffectGroup.h"
#include "VolumeRamp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace speedtest;

namespace {

constexpr int kFrames = 256;

class DeckSpeedRenderTest : public SpeedFixture {
protected:
    // Plain effect chains and ramps at 1 on the main bus, so that what the
    // pass yields is the players' sound.
    void plainChains(TestDeck* deck) {
        delete deck->effects;
        deck->effects = new EffectGroup(kRate);
        delete deck->effects2;
        deck->effects2 = new EffectGroup(kRate);
        float scratchL[8192], scratchR[8192];
        for (int r = 0; r < VellmixPlayer::NB_RAMPS; ++r) {
            deck->ramps[r]->setVolume(r == VellmixPlayer::RAMP_MAIN ? 1.0 : 0.0);
            deck->ramps[r]->processSamples(scratchL, scratchR, 8192);
        }
    }
    void SetUp() override {
        SpeedFixture::SetUp();
        delete app->effects;
        app->effects = new EffectGroup(kRate);
    }
};

// Magnitude of the frequency f in the signal (Hann window, one DFT bin).
double magnitudeAt(const std::vector<float>& x, double f) {
    double re = 0, im = 0;
    const size_t n = x.size();
    for (size_t k = 0; k < n; ++k) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * k / (n - 1));
        const double phase = 2 * M_PI * f * k / kRate;
        re += w * x[k] * std::cos(phase);
        im -= w * x[k] * std::sin(phase);
    }
    return std::hypot(re, im);
}

// The strongest frequency between lo and hi Hz, in steps of 0.05 Hz.
double peakFrequency(const std::vector<float>& x, double lo, double hi) {
    double best = lo, bestMagnitude = -1;
    for (double f = lo; f <= hi; f += 1.0) {
        const double m = magnitudeAt(x, f);
        if (m > bestMagnitude) best = f, bestMagnitude = m;
    }
    for (double f = best - 1.0; f <= best + 1.0; f += 0.05) {
        const double m = magnitudeAt(x, f);
        if (m > bestMagnitude) best = f, bestMagnitude = m;
    }
    return best;
}

TEST_F(DeckSpeedRenderTest, KeylockKeepsA440HzToneAt440Hz) {
    const std::string song = dir.file("a440.flac");
    ASSERT_TRUE(makeSong(song, {"synth", "6", "sine", "440", "vol", "0.5"}));
    TestDeck* deck = decks[0];
    load(deck, song);
    plainChains(deck);
    mixtest::TestDevice dev(app, kRate, kFrames);
    dev.mixesInternally = true;
    dev.deckOnDevice[0] = true;
    dev.busChannels[0][0] = 0, dev.busChannels[0][1] = 1;

    const struct {
        bool keylock;
        double expected;
    } cases[] = {{true, 440.0}, {false, 440.0 * 1.08}};
    for (const auto& c : cases) {
        deck->tempoControlBase = 1.0;
        deck->tempoControlAmount = 1.0;
        deck->setTempoControl(c.keylock);
        deck->setPitch(1.08, true);
        deck->transportSetPosition(500);
        deck->setParam(PLAYERPARAM_PLAYING, 1.0);
        mixtest::Track master;
        for (int pass = 0; pass < 2 * 48000 / kFrames; ++pass) {
            ASSERT_TRUE(dev.calculateBuffers());
            master.add(dev.busPair(0), kFrames);
        }
        deck->setParam(PLAYERPARAM_PLAYING, 0.0);
        const std::vector<float> window(master.l.begin() + 24000, master.l.begin() + 24000 + 48000);
        const double peak = peakFrequency(window, 380, 520);
        std::printf("keylock %s at pitch 1.08: peak at %.2f Hz\n", c.keylock ? "on" : "off", peak);
        EXPECT_NEAR(peak, c.expected, 1.0) << (c.keylock ? "keylock on" : "keylock off");
    }
}

// Onset strength per ms: the rise of the energy of each 1 ms block.
std::vector<double> onsetStrength(const std::vector<float>& x) {
    constexpr int kBlock = 48;
    std::vector<double> energy(x.size() / kBlock);
    for (size_t b = 0; b < energy.size(); ++b)
        for (int k = 0; k < kBlock; ++k) energy[b] += double(x[b * kBlock + k]) * x[b * kBlock + k];
    std::vector<double> onset(energy.size());
    for (size_t b = 1; b < energy.size(); ++b) onset[b] = std::max(0.0, energy[b] - energy[b - 1]);
    return onset;
}

// The lag (ms, b after a) within +-maxLag where the two onset signals
// correlate best over [from, to) ms.
int bestLag(const std::vector<double>& a, const std::vector<double>& b, int from, int to, int maxLag) {
    int best = 0;
    double bestScore = -1;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double score = 0;
        for (int t = from; t < to; ++t) score += a[t] * b[t + lag];
        if (score > bestScore) best = lag, bestScore = score;
    }
    return best;
}

TEST_F(DeckSpeedRenderTest, SyncedDecksKeepTheirBeatsTogetherForAMinute) {
    // Clicks of 5 ms at 120 BPM from 123 ms, and at 125 BPM from 77 ms.
    const std::string a = dir.file("clicks120.flac");
    const std::string b = dir.file("clicks125.flac");
    ASSERT_TRUE(makeSong(a, {"synth", "0.005", "sine", "3000", "pad", "0", "0.495", "repeat", "159", "pad", "0.123",
                             "0"}));
    ASSERT_TRUE(makeSong(b, {"synth", "0.005", "sine", "3000", "pad", "0", "0.475", "repeat", "165", "pad", "0.077",
                             "0"}));
    load(decks[0], a);
    load(decks[1], b);
    userBPM(decks[0], 120), decks[0]->gridOffset = 123;
    userBPM(decks[1], 125), decks[1]->gridOffset = 77;
    for (TestDeck* d : decks) {
        plainChains(d);
        d->setPitch(1.0, true);
    }
    decks[0]->transportSetPosition(3000);
    decks[1]->transportSetPosition(7777);
    decks[0]->setParam(PLAYERPARAM_PLAYING, 1.0);
    decks[1]->setParam(PLAYERPARAM_PLAYING, 1.0);
    decks[1]->matchBPM(decks[0], false, true, 4);
    ASSERT_DOUBLE_EQ(decks[1]->pitch.get(), 0.96);

    mixtest::TestDevice dev(app, kRate, kFrames);
    dev.mixesInternally = true;
    dev.deckOnDevice[0] = dev.deckOnDevice[1] = true;
    std::vector<float> outA, outB;
    const int passes = 61 * 48000 / kFrames;
    outA.reserve(passes * kFrames);
    outB.reserve(passes * kFrames);
    for (int pass = 0; pass < passes; ++pass) {
        ASSERT_TRUE(dev.calculateBuffers());
        outA.insert(outA.end(), dev.deckPair(0)[0], dev.deckPair(0)[0] + kFrames);
        outB.insert(outB.end(), dev.deckPair(1)[0], dev.deckPair(1)[0] + kFrames);
    }
    const std::vector<double> onsetA = onsetStrength(outA);
    const std::vector<double> onsetB = onsetStrength(outB);
    // Six windows of 10 s: in each the beats coincide within 5 ms.
    for (int w = 0; w < 6; ++w) {
        const int from = 100 + w * 10000;
        const int lag = bestLag(onsetA, onsetB, from, from + 10000, 100);
        std::printf("window %d: deck 1 beats %+d ms after deck 0\n", w, lag);
        EXPECT_LE(std::abs(lag), 5) << "window " << w;
    }
    // Both decks really played their clicks all the way.
    EXPECT_GT(*std::max_element(onsetA.end() - 2000, onsetA.end()), 0.0);
    EXPECT_GT(*std::max_element(onsetB.end() - 2000, onsetB.end()), 0.0);
}

}  // namespace
