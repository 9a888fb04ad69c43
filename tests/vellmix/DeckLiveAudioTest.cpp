// The live inputs through the application's own sound devices: a null
// device plays a WAV file into input 0 and deck 0 records it.
#include "NullAudio.h"
#include "SignalFixtures.h"
#include "VellmixTestUtil.h"

#include "Player.h"
#include "PlatformIndependent.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"

#include <gtest/gtest.h>

#include <random>

namespace {

class DeckLiveAudioTest : public vellmixtest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        setExactTimeSource(nullptr);  // the devices' watchdog runs on the real clock
        NullAudio::reset();
    }
    void TearDown() override {
        AppFixture::TearDown();
        NullAudio::reset();
        setDefaultAudioDevice(false, 0);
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
}

}  // namespace
