// The deck read-outs and the disc heard on the application's null sound
// device: a full-scale sine playing on a deck fills its level meter to 1.0,
// and a disc drag with the default action moves the deck by a millisecond
// per pixel, read back through "timeelapsed" once the disc is let go.
#include "JogValuesTestUtil.h"

#include "NullAudio.h"
#include "PlatformIndependent.h"
#include "VellmixAudioDevice.h"

#include <chrono>
#include <cstdio>
#include <thread>

using namespace jogvalues;
using vellmixtest::testClock;

namespace {

constexpr int kVuPlayer = 91, kTimeElapsed = 97;

class JogValuesSoundTest : public JogValuesFixture {
protected:
    void SetUp() override {
        NullAudio::reset();
        JogValuesFixture::SetUp();
        ui->realPositions = true;
    }
    void TearDown() override {
        if (started) app->destroyAudio(true);
        JogValuesFixture::TearDown();
        NullAudio::reset();
        setDefaultAudioDevice(false, 0);
        setExactTimeSource(testClock);
    }
    // Starts the device in real time on the real clock.
    void startAudio() {
        NullAudioDevice device;
        device.name = "Jog Values Output";
        device.rate = 48000;
        device.periodFrames = 256;
        device.pace = 1.0;
        id = NullAudio::add(device);
        app->OUTPUTDEVICE[0] = int(id);
        app->OUTPUTDEVICE[1] = int(id);
        setExactTimeSource(nullptr);
        app->initAudio();
        started = true;
        ASSERT_TRUE(!app->devices.empty() && app->devices[0]->isConnected());
    }
    // Runs the deck's speed work every 10 ms for `ms` of real time.
    void frames(double ms) {
        const double end = timeGetExactTime() + ms;
        while (timeGetExactTime() < end) {
            deck()->updatePitch(10);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    AudioDeviceId id{};
    bool started = false;
};

}  // namespace

TEST_F(JogValuesSoundTest, FullScaleSineFillsTheDeckMeter) {
    const std::string song = dir.file("fullscale.wav");
    makeTone(song, 1000, 1.0, 5, 48000);
    putSongOnDeck(deck(), song, &buffers[0]);
    playing(0, true);
    startAudio();
    ASSERT_TRUE(NullAudio::waitFrames(id, 24000, 30000));
    // The deck's playing path reaches its meter about 0.3 dB under full
    // scale (0.968 measured); the meter's own scale is checked to 1 % by
    // feeding the chain directly (DeckDisplayValuesTest).
    const double level = number(kVuPlayer);
    std::printf("full-scale sine on the deck meter: %.4f\n", level);
    EXPECT_NEAR(1.0, level, 0.04);
    EXPECT_NEAR(level, number(kVuPlayer, "1"), 0.01);
    EXPECT_NEAR(level, number(kVuPlayer, "2"), 0.01);
}

TEST_F(JogValuesSoundTest, DiscDragScratchesByAMillisecondPerPixel) {
    loadTone(0, 10, 0.25);
    deck()->setPosition(3000, false);
    startAudio();
    frames(100);
    const double start = number(kTimeElapsed);
    ASSERT_NEAR(3000, start, 1);
    click("disc", "", false, SKINACTION_DEFAULT, 50, 60);
    ASSERT_EQ(PITCHMODE_JOG_HOLD, deck()->pitchMode);
    for (int y = 60; y > 40; y -= 2) drag("disc", 50, float(y - 2), 50, float(y), SKINACTION_DEFAULT);
    frames(1500);  // the deck steers to its target while the disc is held
    click("disc", "", true, SKINACTION_DEFAULT, 50, 40);
    frames(100);
    EXPECT_EQ(PITCHMODE_NORMAL, deck()->pitchMode);
    EXPECT_LT(deck()->getParam(PLAYERPARAM_PLAYING), 0.5) << "the scratch's player stops again";
    EXPECT_NEAR(start + 20, number(kTimeElapsed), 3);
}
