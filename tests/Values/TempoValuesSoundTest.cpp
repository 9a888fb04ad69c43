// The beat phase heard: two decks play a sox-made 120 BPM drum fixture on
// the application's null sound device, their beat grids set through the
// "beatgrid_setbeat" value on the thumps; started in phase "beatsync" reads
// 0, half a beat apart it reads 1. A tone played the same way fills the
// master spectrum that "spectrum" reads.
#include "TempoValuesTestUtil.h"

#include "BeatFixture.h"
#include "EffectGroup.h"
#include "NullAudio.h"
#include "PlatformIndependent.h"
#include "VellmixAudioDevice.h"
#include "VellmixPlayer.h"

#include <cmath>

using namespace tempovalues;
using vellmixtest::testClock;

namespace {

constexpr int kBeatSync = 144;

class TempoValuesSoundTest : public TempoValuesFixture {
protected:
    void SetUp() override {
        NullAudio::reset();
        SetUpWith({"play", "beatgrid_setbeat"});
    }
    void TearDown() override {
        TempoValuesFixture::TearDown();
        NullAudio::reset();
        setDefaultAudioDevice(false, 0);
    }
    // `frames` of the device's output as fast as it goes.
    void play(long long frames) {
        NullAudio::reset();
        NullAudioDevice device;
        device.name = "Tempo Values Output";
        device.rate = 48000;
        device.periodFrames = 512;
        device.pace = 0.0;
        device.stopAfterFrames = frames;
        AudioDeviceId id = NullAudio::add(device);
        app->OUTPUTDEVICE[0] = int(id);
        app->OUTPUTDEVICE[1] = int(id);
        setExactTimeSource(nullptr);
        app->initAudio();
        ASSERT_TRUE(!app->devices.empty() && app->devices[0]->isConnected());
        ASSERT_TRUE(NullAudio::waitFrames(id, frames, 30000));
        app->destroyAudio(true);
        setExactTimeSource(testClock);
    }
};

}  // namespace

TEST_F(TempoValuesSoundTest, BeatPhaseOfTwoPlayingDecks) {
    const std::string beat = vxtest::makeBeat(dir, "beat120.wav", 20);
    for (int d : {0, 1}) {
        putSongOnDeck(app->decks[d], beat, &buffers[d]);
        userBPM(d, 120);
        // Marks on two thumps four seconds apart: a 120 BPM grid.
        for (double at : {500.0, 4500.0}) {
            app->decks[d]->setPosition(at, false);
            push("beatgrid_setbeat", "", d);
        }
        ASSERT_EQ((std::vector<double>{500, 4500}), app->decks[d]->beatMarks);
    }
    // Both 100 ms after a thump, bars apart.
    app->decks[0]->setPosition(1100, false);
    app->decks[1]->setPosition(5100, false);
    push("play", "", 0);
    push("play", "", 1);
    ASSERT_GT(app->decks[0]->getParam(PLAYERPARAM_PLAYING), 0.5);
    ASSERT_GT(app->decks[1]->getParam(PLAYERPARAM_PLAYING), 0.5);
    play(48000);
    const double moved0 = app->decks[0]->getPosition() - 1100, moved1 = app->decks[1]->getPosition() - 5100;
    std::printf("in phase: decks moved %.1f and %.1f ms, beatsync %.4f\n", moved0, moved1, number(kBeatSync));
    EXPECT_GT(moved0, 900);
    EXPECT_NEAR(moved0, moved1, 1.0);
    EXPECT_NEAR(0.0, number(kBeatSync), 0.05);

    // Deck 1 half a beat later.
    app->decks[1]->setPosition(app->decks[1]->getPosition() + 250, false);
    play(24000);
    std::printf("half a beat apart: beatsync %.4f\n", number(kBeatSync));
    EXPECT_NEAR(1.0, std::fabs(number(kBeatSync)), 0.05);
    // A quarter beat: half way to the meter's end.
    app->decks[1]->setPosition(app->decks[1]->getPosition() - 125, false);
    EXPECT_NEAR(0.5, std::fabs(number(kBeatSync)), 0.05);
}

// A tone played on deck 0: the master spectrum's bands, read through
// "spectrum", are relative to their running peak, so the strongest reads 1,
// none more, and the lowest band, far below the tone, much less.
TEST_F(TempoValuesSoundTest, SpectrumBandsOfAPlayingTone) {
    const std::string song = dir.file("tone.wav");
    makeTone(song, 1000, 0.5, 10);
    putSongOnDeck(app->decks[0], song, &buffers[0]);
    vellmixtest::gNow = 1000;
    number(156, "0");  // the deck's analyser starts with the first computation
    push("play", "", 0);
    play(48000);
    // The analyser takes its samples on the spectrum feed's thread: all of
    // them in now, as that thread would a few milliseconds later.
    app->decks[0]->effects->drainAnalyserFeed();
    vellmixtest::gNow += 20;  // a new computation
    double peak = 0;
    int peakBand = -1;
    std::string bands;
    for (int n = 0; n < 32; ++n) {
        const double v = number(156, std::to_string(n));
        bands += std::to_string(v).substr(0, 5) + " ";
        if (v > peak) peak = v, peakBand = n;
    }
    std::printf("bands: %s\n", bands.c_str());
    EXPECT_NEAR(1.0, peak, 1e-6);
    EXPECT_GT(peakBand, 0);
    EXPECT_LT(number(156, "0"), 0.5) << "1 kHz is not the lowest band";
}
