// Loops, hot cues and the stopped snap on real players, heard through the
// mixing pass of a device without hardware: a one-beat loop at 120 BPM
// repeats every 500 ms (autocorrelation of the master), a hot-cue jump with
// keepPhase keeps the clicks of a 120 BPM click track on their grid, and the
// stopped snap finds where the drums of a sox-made fixture start.
#include "DeckSongUtil.h"
#include "MixingTestUtil.h"
#include "SpectrumUtil.h"
#include "VellmixTestUtil.h"

#include "EffectGroup.h"
#include "Player.h"
#include "TrackLoading.h"
#include "VellmixPlayer.h"
#include "VolumeRamp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using vellmixtest::AppFixture;
using namespace mixtest;
using spectrumtest::correlation;

namespace {

constexpr double kRate = 48000.0;
constexpr int kFrames = 256;

class DeckRenderTest : public AppFixture {
protected:
    // Loads a file made by sox (loadFile: any file) into deck 0 in memory,
    // waits until it is decoded, and gives the deck plain chains with its
    // main ramp at 1.
    void load(const std::vector<std::string>& soxArguments) {
        const std::string song = dir.file("song.flac");
        std::vector<std::string> argv = {"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", song};
        argv.insert(argv.end(), soxArguments.begin(), soxArguments.end());
        ASSERT_TRUE(vxtest::runOk(argv));
        loadFile(song);
    }
    void loadFile(const std::string& song) {
        deck = app->decks[0];
        ASSERT_TRUE(vellmixtest::loadDecoded(app, deck, song, kRate));
        vellmixtest::plainChains(app, deck, kRate);
        deck->bpm = 120;
        deck->bpmConfidence = 200;
        device = std::make_unique<TestDevice>(app, kRate, kFrames);
        device->mixesInternally = true;
        device->deckOnDevice[0] = true;
        device->busChannels[0][0] = 0, device->busChannels[0][1] = 1;
    }
    // Mixing passes for about that many ms; the master's left channel.
    void render(double ms) {
        for (int pass = 0; pass < int(ms * kRate / 1000 / kFrames); ++pass) {
            ASSERT_TRUE(device->calculateBuffers());
            master.add(device->busPair(0), kFrames);
        }
    }
    VellmixPlayer* deck = nullptr;
    std::unique_ptr<TestDevice> device;
    Track master;
};

// Frames where a click starts: the level rises above the threshold after at
// least 100 ms below it.
std::vector<size_t> onsets(const std::vector<float>& x, float threshold) {
    std::vector<size_t> found;
    size_t quiet = 4800;
    for (size_t k = 0; k < x.size(); ++k) {
        if (std::fabs(x[k]) > threshold) {
            if (quiet >= 4800) found.push_back(k);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return found;
}

}  // namespace

TEST_F(DeckRenderTest, AOneBeatLoopAt120BPMRepeatsEvery500ms) {
    load({"synth", "6", "pinknoise", "vol", "0.5"});
    deck->loopLength = 1;
    deck->setPosition(1000, false);
    deck->loopStart();  // stopped: the loop starts here
    deck->playPause();
    render(3000);
    ASSERT_GE(master.l.size(), size_t(3 * 48000 - kFrames));
    // The strongest self-similarity between 300 and 700 ms, first by the
    // millisecond, then by the frame.
    const size_t from = 28800, n = 48000;
    size_t best = 0;
    double bestValue = -1;
    for (size_t lag = 14400; lag <= 33600; lag += 48) {
        const double c = correlation(master.l, from, n, lag);
        if (c > bestValue) bestValue = c, best = lag;
    }
    for (size_t lag = best - 48; lag <= best + 48; ++lag) {
        const double c = correlation(master.l, from, n, lag);
        if (c > bestValue) bestValue = c, best = lag;
    }
    std::printf("loop: strongest repeat after %zu frames (%.3f ms), correlation %.5f\n", best, best / 48.0, bestValue);
    EXPECT_EQ(24000u, best);
    EXPECT_GT(bestValue, 0.99);
    // The noise itself does not repeat.
    EXPECT_LT(correlation(master.l, from, n, 12000), 0.5);
    EXPECT_NEAR(1000, deck->loopGetStartMs(), 1e-6);
    EXPECT_NEAR(500, deck->loopGetLengthMs(), 1e-6);
}

TEST_F(DeckRenderTest, AHotCueJumpWithKeepPhaseKeepsTheBeatGrid) {
    // A click every 500 ms: 10 ms of 1 kHz, then 490 ms of silence.
    load({"synth", "0.01", "sine", "1000", "vol", "0.5", "pad", "0", "0.49", "repeat", "15"});
    deck->cuePoints.resize(1);
    deck->cuePoints[0].position = 5250;  // between two beats
    deck->cuePoints[0].valid = true;
    for (bool keepPhase : {true, false}) {
        SCOPED_TRACE(keepPhase ? "keepPhase" : "straight to the cue");
        master = Track();
        deck->setPosition(200, false);  // the first click clear of the start's fade-in
        if (!deck->isPlaying()) deck->playPause();
        render(1100);
        const double before = deck->getPosition();
        deck->retrieveCuePoint(1, keepPhase);
        const double jumped = deck->getPosition();
        render(2000);
        // Every click of the output, before and after the jump.
        const std::vector<size_t> clicks = onsets(master.l, 1000.0f);
        ASSERT_GE(clicks.size(), 5u);
        std::vector<double> gaps;
        for (size_t i = 1; i < clicks.size(); ++i) gaps.push_back((clicks[i] - clicks[i - 1]) / 48.0);
        bool onGrid = true;
        for (double g : gaps) onGrid = onGrid && std::fabs(g - 500) < 1.0;
        if (keepPhase) {
            EXPECT_NEAR(0, std::fmod(jumped - before, 500.0), 1e-6);
            EXPECT_GT(jumped, 4500);
            EXPECT_TRUE(onGrid) << ::testing::PrintToString(gaps);
        } else {
            EXPECT_NEAR(5250, jumped, 1e-6);
            EXPECT_FALSE(onGrid) << ::testing::PrintToString(gaps);
        }
    }
}

TEST_F(DeckRenderTest, TheStoppedSnapFindsWhereTheDrumsStart) {
    // 3 s of quiet noise, then a drum hit (40 ms of noise falling away) every 500 ms.
    const std::string quiet = dir.file("quiet.wav"), hit = dir.file("hit.wav"), drums = dir.file("drums.wav");
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", quiet, "synth", "3", "whitenoise",
                               "vol", "0.005"}));
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", hit, "synth", "0.04", "whitenoise",
                               "fade", "0", "0.04", "0.035", "vol", "0.8", "pad", "0", "0.46", "repeat", "11"}));
    ASSERT_TRUE(vxtest::runOk({"sox", quiet, hit, drums}));
    loadFile(drums);
    ASSERT_EQ(40, deck->player->getParameter(PLAYERPARAM_DETAILED_PER_SECOND));
    // The loading thread analyses the waveform after decoding: wait for the
    // stripe of the last hit (8.5 s).
    ASSERT_TRUE(trackLoading_Start());
    const auto start = std::chrono::steady_clock::now();
    while (deck->player->getParameter(PLAYERPARAM_DETAILED_STRIPE, 340) <= 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    trackLoading_Stop();
    ASSERT_GT(deck->player->getParameter(PLAYERPARAM_DETAILED_STRIPE, 340), 0.1);
    for (double from : {2200.0, 3300.0, 4400.0}) {
        SCOPED_TRACE(from);
        deck->setPosition(from, true);
        EXPECT_NEAR(3000, deck->getPosition(), 25.0);  // one stripe
    }
}
