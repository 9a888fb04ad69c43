// The skin values with real sound: a click on "play" makes the application's
// null sound device play the deck's tone, the crossfader values shape the
// two sides of the master as the crossfader curves say, and the default
// skin's play button reaches the play value. The application builds its
// sound device from its audio settings (initAudio); the device writes what
// it plays to a float WAV file that the test reads and transforms (FFT).
#include "SkinValuesTestUtil.h"
#include "SpectrumUtil.h"

#include "GLContext.h"
#include "NullAudio.h"
#include "VellmixAudioDevice.h"
#include "PlatformIndependent.h"
#include "WavFile.h"

#include <cmath>
#include <complex>

using namespace skinvalues;
using namespace spectrumtest;

namespace {

constexpr double kRate = 48000.0;

// The level of a tone: the largest magnitude within two bins of its frequency.
double toneLevel(const std::vector<double>& mag, double hz, double rate) {
    const double bin = hz * double(2 * mag.size()) / rate;
    double level = 0;
    for (long i = long(bin) - 2; i <= long(bin) + 2; ++i) level = std::max(level, mag[size_t(i)]);
    return level;
}

double rms(const WavData& wav, size_t first, size_t count) {
    double sum = 0;
    for (size_t i = first; i < first + count; ++i) sum += double(wav.samples[i * 2]) * wav.samples[i * 2];
    return std::sqrt(sum / double(count));
}

class SkinValuesSoundTest : public vellmixtest::HomeFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(vxtest::requireTool("sox"));
        HomeFixture::SetUp();
        setExactTimeSource(nullptr); // the device's watchdog runs on the real clock
        NullAudio::reset();
        Player::sml_separateLoadingThread = false;
        app = std::make_unique<Vellmix>();
        ui = std::make_unique<DeckDoubleInterface>(app.get());
        skin = std::make_unique<Skin>(ui.get());
        app->skin = skin.get();
        app->skinInterface = ui.get();
        main = addWindow(skin.get(), "main",
                         object(0, "play", "button", "play") + object(20, "xftype", "special", "crossfadertype"));
    }
    void TearDown() override {
        app.reset(); // the decks go before the songs' buffers
        skin.reset();
        ui.reset();
        NullAudio::reset();
        setDefaultAudioDevice(false, 0);
        HomeFixture::TearDown();
    }

    // The master device: a null device at 48 kHz writing what it plays.
    AudioDeviceId addNullDevice(const std::string& wav, long long frames, double pace) {
        NullAudioDevice device;
        device.name = "Skin Values Output";
        device.rate = kRate;
        device.periodFrames = 512;
        device.pace = pace;
        device.stopAfterFrames = frames;
        device.writeWav = wav;
        AudioDeviceId id = NullAudio::add(device);
        app->OUTPUTDEVICE[0] = int(id);
        app->OUTPUTDEVICE[1] = int(id);
        return id;
    }
    void clickPlay(int windowPlayer) {
        SkinObject* play = main->getObject("play");
        ui->handleMouseClick(play, 1, 1, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0, main, windowPlayer, false);
        ui->handleMouseClick(play, 1, 1, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0, main, windowPlayer, true);
    }

    std::vector<int16_t> buffers[4];
    std::unique_ptr<Vellmix> app;
    std::unique_ptr<DeckDoubleInterface> ui;
    std::unique_ptr<Skin> skin;
    SkinWindow* main = nullptr;
};

// In process, end to end: the play button's click starts the deck, and the
// sound device plays its 440 Hz tone.
TEST_F(SkinValuesSoundTest, PlayMakesTheDeviceSoundTheDecksTone) {
    const std::string song = dir.file("a440.wav");
    makeTone(song, 440, 0.5, 4);
    putSongOnDeck(app->decks[0], song, &buffers[0]);
    const std::string played = dir.file("played.wav");
    const long long total = 120000;
    AudioDeviceId id = addNullDevice(played, total, 1.0);
    app->initAudio();
    ASSERT_EQ(app->devices.size(), 1u);
    ASSERT_TRUE(app->devices[0]->isConnected()) << app->devices[0]->errorText;
    ASSERT_TRUE(NullAudio::waitFrames(id, 9600, 20000));
    const long long silentUntil = NullAudio::framesDone(id);
    clickPlay(0);
    ASSERT_TRUE(NullAudio::waitFrames(id, total, 20000));
    app->destroyAudio(true);

    WavData wav;
    ASSERT_TRUE(readWavFile(played, &wav));
    ASSERT_EQ(wav.rate, int(kRate));
    ASSERT_GE(wav.frames(), size_t(total));
    EXPECT_LT(rms(wav, 0, size_t(silentUntil) - 1024), 1e-6) << "silent before the click";
    const size_t count = 65536;
    ASSERT_GT(size_t(total) - count, size_t(silentUntil) + 4800) << "the click came late";
    const std::vector<double> mag = spectrum(wav, size_t(total) - count, count);
    const double peak = peakHz(mag, kRate);
    EXPECT_NEAR(peak, 440.0, 1.0);
    printf("Played after the click: peak %.3f Hz, silent for the %lld frames before it\n", peak, silentUntil);
    EXPECT_GT(rms(wav, size_t(total) - count, count), 0.1);
}

// Quiet 440 and 660 Hz tones on the two sides: for each curve type and
// position set through the skin values, each tone's level on the master
// follows the crossfader gain of its side.
TEST_F(SkinValuesSoundTest, CrossfaderCurvesShapeTheTwoSides) {
    const double hz[2] = {440.0, 660.0};
    for (int d = 0; d < 2; ++d) {
        const std::string song = dir.file("tone" + std::to_string(d) + ".wav");
        makeTone(song, hz[d], 0.1, 16);
        putSongOnDeck(app->decks[d], song, &buffers[d]);
        clickPlay(d);
    }
    const std::string side = "crossfaderselection";
    // Levels of the two tones in one stretch of the device's sound.
    int run = 0;
    auto measure = [&](double out[2]) {
        const std::string wavPath = dir.file("xf" + std::to_string(run++) + ".wav");
        const long long frames = 24000;
        NullAudio::reset(); // counts the frames of this run only
        // At the pace of a sound card: run as fast as it can, the device
        // outran the decks' song readers now and then on a busy machine and
        // a stretch missed some of a tone (1.8 dB low, 1 run in 20).
        AudioDeviceId id = addNullDevice(wavPath, frames, 1.0);
        app->initAudio();
        ASSERT_TRUE(!app->devices.empty() && app->devices[0]->isConnected());
        ASSERT_TRUE(NullAudio::waitFrames(id, frames, 20000));
        app->destroyAudio(true);
        WavData wav;
        ASSERT_TRUE(readWavFile(wavPath, &wav));
        ASSERT_GE(wav.frames(), size_t(frames));
        const std::vector<double> mag = spectrum(wav, size_t(frames) - 16384, 16384); // past the ramps
        for (int d = 0; d < 2; ++d) out[d] = toneLevel(mag, hz[d], kRate);
    };
    // Off the crossfader, each deck is heard at gain 1.
    const std::string none;
    for (int d = 0; d < 2; ++d) ui->setValueDbl(ui->getValue(side), &none, d, CROSSFADER_OFF);
    double reference[2];
    measure(reference);
    ASSERT_GT(reference[0], 0);
    ASSERT_GT(reference[1], 0);
    const std::string left = "left", right = "right";
    ui->setValueDbl(ui->getValue(side), &left, 0, 1.0);
    ui->setValueDbl(ui->getValue(side), &right, 1, 2.0);
    ASSERT_EQ(app->decks[0]->getCrossfaderSide(), CROSSFADER_SIDE1);
    ASSERT_EQ(app->decks[1]->getCrossfaderSide(), CROSSFADER_SIDE2);

    SkinObject* type = main->getObject("xftype");
    double worst = 0; // dB
    for (int t = 0; t <= 3; ++t) {
        type->specifier = std::to_string(t);
        ui->handleMouseClick(type, 1, 1, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0, main, 0, false);
        ASSERT_EQ(app->CROSSFADERTYPE.get(), t);
        for (double position : {0.0, 0.25, 0.5, 1.0}) {
            ui->setValueDbl(62, &none, 0, position);
            double level[2];
            measure(level);
            for (int d = 0; d < 2; ++d) {
                const double gain = app->getCrossfaderVolume(d + 1, position, t);
                const double measured = level[d] / reference[d];
                if (gain < 1e-3) {
                    EXPECT_LT(measured, 1e-3) << "type " << t << " at " << position << ", side " << d + 1;
                } else {
                    worst = std::max(worst, std::fabs(20 * std::log10(measured / gain)));
                    EXPECT_NEAR(20 * std::log10(measured), 20 * std::log10(gain), 0.1)
                        << "type " << t << " at " << position << ", side " << d + 1;
                }
            }
        }
    }
    printf("Crossfader levels: largest difference from the curve %.4f dB over %d stretches\n", worst, run);
}

// The default skin's play button (window "player", deck 1) reaches the play
// value: its click starts deck 0.
TEST_F(SkinValuesSoundTest, TheDefaultSkinsPlayButtonStartsTheDeck) {
    GLContext gl;
    ASSERT_TRUE(gl.create(16, 16) && gl.makeCurrent()) << gl.error();
    const std::string song = dir.file("a440.wav");
    makeTone(song, 440, 0.5, 1);
    putSongOnDeck(app->decks[1], song, &buffers[1]);
    app->skin = nullptr;
    skin.reset();
    auto shipped = std::make_unique<Skin>(ui.get());
    ui->programFolder = VX_APP_DIR;
    testing::internal::CaptureStdout();
    shipped->loadSkin(std::string(VX_APP_DIR) + "/skins/dozezu.xml");
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(shipped->loaded);
    app->skin = shipped.get();
    SkinWindow* deckWindow = shipped->getWindow("player");
    ASSERT_NE(deckWindow, nullptr);
    SkinObject* play = deckWindow->getObject("play");
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->value, 46);
    // The second copy of the deck window is deck 2 (player 1).
    ui->handleMouseClick(play, 1, 1, play->leftAction, SKINBUTTON_LEFT, 0, deckWindow, 1, false);
    ui->handleMouseClick(play, 1, 1, play->leftAction, SKINBUTTON_LEFT, 0, deckWindow, 1, true);
    EXPECT_EQ(ui->calls, std::vector<std::string>{"playpause 1"});
    EXPECT_GT(app->decks[1]->getParam(0, 0), 0.5);
    EXPECT_LT(app->decks[0]->getParam(0, 0), 0.5);
    app.reset(); // the application quits while its skin is still there
    shipped.reset();
}

}  // namespace
