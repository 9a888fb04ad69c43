// The deck read-outs and the disc heard on the application's null sound
// device: a sine just under full scale reaches a deck's level meter with
// only the interpolator's gain, one at full scale is held at 0.97 of full
// scale by the limiter at the end of the deck's echo, and a disc drag with
// the default action moves the deck by a millisecond per pixel, read back
// through "timeelapsed" once the disc is let go.
#include "JogValuesTestUtil.h"

#include "NullAudio.h"
#include "PlatformIndependent.h"
#include "VellmixAudioDevice.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

using namespace jogvalues;
using vellmixtest::testClock;

namespace {

constexpr int kVuPlayer = 91, kLimiterCurrent = 93, kTimeElapsed = 97;

// Response at `cycles` (per sample) of the player's interpolator read at
// whole frames: the taps of its Kaiser-windowed sinc of length `L` at the
// zero crossings, from the filter's design (cut-off 0.45, 0.455 from 13 on;
// Kaiser beta 6, rising by 2.5 / 26 per length from 9 on), not normalised.
double sincGain(int L, double cycles) {
    const double cutoff = L < 13 ? 0.45 : L < 30 ? 0.455 : 0.46;
    const double beta = L < 9 ? 6.0 : 6.0 + 2.5 * (L - 9) / 26;
    const int phases = 4096, wing = 2048 * (L - 1);
    double g = 2 * cutoff;
    for (int i = phases; i < wing; i += phases) {
        const double t = M_PI * i / phases, x = double(i) / (wing - 1);
        const double tap = std::sin(2 * t * cutoff) / t * std::cyl_bessel_i(0.0, beta * std::sqrt(1 - x * x)) /
                           std::cyl_bessel_i(0.0, beta);
        g += 2 * tap * std::cos(2 * M_PI * cycles * (i / phases));
    }
    return g;
}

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
    // Deck 0 plays a sine just under full scale, deck 1 one at full scale.
    const std::string under = dir.file("under.wav"), full = dir.file("fullscale.wav");
    makeTone(under, 1000, 0.99, 5, 48000);
    makeTone(full, 1000, 1.0, 5, 48000);
    putSongOnDeck(deck(0), under, &buffers[0]);
    putSongOnDeck(app->decks[1], full, &buffers[1]);
    playing(0, true);
    playing(1, true);
    startAudio();
    ASSERT_TRUE(NullAudio::waitFrames(id, 24000, 30000));

    // The player reads every sample through its band-limited interpolator
    // (filter length 13), whose response at 1 kHz is a little above 1.
    const double gain = sincGain(13, 1000.0 / 48000);
    const double underLevel = number(kVuPlayer, "", 0), fullLevel = number(kVuPlayer, "", 1);
    std::printf("deck meters: 0.99 sine %.4f (interpolator gain %.5f), full-scale sine %.4f\n", underLevel, gain,
                fullLevel);
    // Below the ceiling of the limiters (32767) the deck's path is unity
    // apart from the interpolator: equaliser, echo and replay gain at their
    // defaults.
    EXPECT_NEAR(0.99 * gain * 32767 / 32768, underLevel, 0.001);
    // At full scale the interpolated peaks pass the ceiling by 0.1 %. The
    // echo's own limiter (force-no-clip on) then aims at 0.97 of the ceiling,
    // and so would the chain's limiter without the echo: the meter reads
    // about 0.97 (-0.27 dB), and the chain's limiter has nothing left to do.
    ASSERT_GT(32767 * gain, 32767.5);
    EXPECT_NEAR(0.97 * 32767 / 32768, fullLevel, 0.01);
    EXPECT_NEAR(0.0, number(kLimiterCurrent, "1"), 1e-9);
    EXPECT_NEAR(fullLevel, number(kVuPlayer, "1", 1), 0.01);
    EXPECT_NEAR(fullLevel, number(kVuPlayer, "2", 1), 0.01);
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
