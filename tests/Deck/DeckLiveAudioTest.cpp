// The live inputs through the application's own sound devices: a null
// device plays a WAV file into input 0 and deck 0 records it.
#include "NullAudio.h"
#include "DeckToneUtil.h"
#include "FinalScratch.h"
#include "SignalFixtures.h"
#include "TimecodeSignal.h"
#include "VellmixTestUtil.h"

#include "Player.h"
#include "Resample.h"
#include "PlatformIndependent.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

class DeckLiveAudioTest : public vellmixtest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        setExactTimeSource(nullptr);  // the devices' watchdog runs on the real clock
        NullAudio::reset();
        Player::sml_separateLoadingThread = false;  // the song is decoded here, before it plays
    }
    void TearDown() override {
        AppFixture::TearDown();  // the decks go before the song's buffer
        NullAudio::reset();
        setDefaultAudioDevice(false, 0);
    }
    std::vector<int16_t> songBuffer;

    // Deck 0 holds a minute of 440 Hz and follows a type-4 timecode at 1.02
    // times normal speed, which a null device (`pace`, stopping after `run`
    // frames at 48 kHz) plays into input 0. Returns the device's id.
    AudioDeviceId timecodeOnInputZero(double pace, long long run, long long signalFrames) {
        constexpr int kRate = 48000;
        tcsignal::Generator gen;
        gen.type = 4;
        gen.rate = kRate;
        gen.setNeedleMs(20000.0);
        std::vector<int16_t> pcm(size_t(signalFrames) * 2);
        for (size_t f = 0; f < pcm.size() / 2; ++f) {
            float l = 0, r = 0;
            gen.next(1.02, l, r);
            pcm[2 * f] = int16_t(std::lround(l));
            pcm[2 * f + 1] = int16_t(std::lround(r));
        }
        const std::string input = dir.path() + "/timecode.wav";
        EXPECT_TRUE(playertest::writeWav(input, kRate, 2, pcm));
        const std::string song = dir.path() + "/song.wav";
        vellmixtest::makeTone(song, 440.0, 0.3, 60);
        VellmixPlayer* deck = app->decks[0];
        vellmixtest::putSongOnDeck(deck, song, &songBuffer);

        NullAudioDevice device;
        device.name = "Timecode Test";
        device.playWav = input;
        device.pace = pace;
        device.stopAfterFrames = run;
        const AudioDeviceId id = NullAudio::add(device);
        app->OUTPUTDEVICE[0] = app->OUTPUTDEVICE[1] = int(id);
        app->INPUTDEVICE[0] = int(id);
        app->INPUTCHANNELS[0][0] = 0;
        app->INPUTCHANNELS[0][1] = 1;
        deck->vinylControlType = 4;
        deck->setVinylControl(true, 0);
        return id;
    }
};

TEST_F(DeckLiveAudioTest, AnInputRecordedFromANullDevicePlaysBackSampleForSample) {
    constexpr int kFrames = 48000;
    std::vector<int16_t> pcm(size_t(kFrames) * 2);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> sample(-20000, 20000);
    for (int16_t& s : pcm) s = int16_t(sample(rng));
    const std::string input = dir.path() + "/input.wav";
    ASSERT_TRUE(playertest::writeWav(input, 48000, 2, pcm));

    NullAudioDevice device;
    device.name = "Live Input Test";
    device.playWav = input;
    device.pace = 0.0;
    device.stopAfterFrames = 2 * kFrames;
    const AudioDeviceId id = NullAudio::add(device);
    app->OUTPUTDEVICE[0] = app->OUTPUTDEVICE[1] = int(id);
    app->INPUTDEVICE[0] = int(id);
    app->INPUTCHANNELS[0][0] = 0;
    app->INPUTCHANNELS[0][1] = 1;

    VellmixPlayer* deck = app->decks[0];
    deck->loadRecordInput(0);   // before the devices open: recording starts with the first input frame
    ASSERT_NE(deck->player, nullptr);
    app->initAudio();
    ASSERT_TRUE(NullAudio::waitFrames(id, 2 * kFrames, 30000));
    app->destroyAudio(true);

    // The recording is the input, frame for frame, from where it began.
    const int16_t* recorded = deck->sharedBuffer;
    ASSERT_NE(recorded, nullptr);
    long long start = -1;
    for (long long f = 0; f < 4 * kFrames && start < 0; ++f)
        if (recorded[2 * f] == pcm[0] && recorded[2 * f + 1] == pcm[1] && recorded[2 * f + 2] == pcm[2])
            start = f;
    ASSERT_GE(start, 0) << "the input's first frame is not in the recording";
    long long differing = 0;
    for (size_t i = 0; i < pcm.size(); ++i) differing += recorded[size_t(2 * start) + i] != pcm[i];
    EXPECT_EQ(differing, 0);
    printf("Recording starts at frame %lld\n", start);

    // Played back, the deck reads the recording as the player's resampler
    // reads the input itself, frame for frame (once it has faded in).
    Player* player = deck->player;
    player->setPosition(double(start));
    player->setParameter(PLAYERPARAM_PLAYING, 1.0);
    Resample reader;
    reader.init(13);
    reader.setFormat(pcm.data(), kFrames, kFrames, 2);
    double worst = 0, level = 0;
    for (int f = 0; f < kFrames / 2; ++f) {
        float l = 0, r = 0;
        player->process(&l, &r);
        if (f < 2048) continue;  // past the start fade and the volume ramp
        worst = std::max({worst, std::fabs(double(l) - reader.getOverSample(f, 0)),
                          std::fabs(double(r) - reader.getOverSample(f, 1))});
        level = std::max(level, std::fabs(double(l)));
    }
    printf("played back against the input: largest difference %.4f of %.0f\n", worst, level);
    EXPECT_GT(level, 10000.0);
    EXPECT_LE(worst, 0.01);
}

// A type-4 timecode at 1.02 times normal speed on input 0: the deck plays a
// song at that speed where the needle is.
TEST_F(DeckLiveAudioTest, ATimecodeSignalAtOnePointZeroTwoDrivesTheDeck) {
    constexpr long long kRun = 3 * 48000;
    const AudioDeviceId id = timecodeOnInputZero(0.0, kRun, 4 * 48000);
    if (HasFailure()) return;
    VellmixPlayer* deck = app->decks[0];
    ASSERT_NE(deck->vinylControl, nullptr);
    EXPECT_EQ(deck->getVCParam(14), 0);
    app->initAudio();
    ASSERT_TRUE(NullAudio::waitFrames(id, kRun, 30000));
    deck->update();  // pitch mode 0 copies the player's speed into the deck's pitch

    EXPECT_TRUE(deck->isPlaying());
    EXPECT_NEAR(deck->player->getParameter(PLAYERPARAM_SPEED), 1.02, 0.005);
    EXPECT_NEAR(deck->getPitch(false), 1.02, 0.005);
    // Within one frame (33 ms) of the needle's time.
    const double needle = deck->getVCParam(1);
    EXPECT_GT(needle, 1000.0);
    EXPECT_NEAR(deck->getPosition(), needle, 33.0);
    printf("needle %.1f ms, deck %.1f ms, speed %.4f\n", needle, deck->getPosition(),
           deck->player->getParameter(PLAYERPARAM_SPEED));
    app->destroyAudio(true);
}

// The same signal in real time: the codes the decoder reads each second come
// close to the rate the deck expects of type 4 at that speed (the calibration
// report shows their ratio).
TEST_F(DeckLiveAudioTest, CodesPerSecondOfARealSignalMeetTheExpectedRate) {
    constexpr int kRate = 48000;
    constexpr long long kRun = 4 * kRate;
    const AudioDeviceId id = timecodeOnInputZero(1.0, kRun, kRun + kRate);
    if (HasFailure()) return;
    VellmixPlayer* deck = app->decks[0];
    ASSERT_NE(deck->vinylControl, nullptr);
    app->initAudio();
    // The frame tick, as the program runs it; the rate is taken over each
    // whole second after the first, and their median is compared (a device
    // that fell behind under load catches up in a burst inside one second).
    std::vector<float> rates;
    float expected = 0;
    while (NullAudio::framesDone(id) < kRun - kRate / 4) {
        const double before = deck->codeRateTime;
        deck->update();
        if (deck->codeRateTime != before && NullAudio::framesDone(id) > kRate) {
            rates.push_back(deck->codesPerSecond);
            expected = deck->expectedCodeRate;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    app->destroyAudio(true);
    ASSERT_FALSE(rates.empty());
    std::sort(rates.begin(), rates.end());
    const float median = rates[rates.size() / 2];
    EXPECT_NEAR(expected, 162.5f * 1.02f, 162.5f * 0.01f);
    EXPECT_NEAR(median, expected, expected * 0.15f) << "codes read per second";
    printf("codes per second %.1f (median of %zu seconds), expected %.1f\n", median, rates.size(), expected);
}

}  // namespace
