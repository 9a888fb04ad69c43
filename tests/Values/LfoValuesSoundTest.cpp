// The deck LFO set up through its skin values, heard: a 120 BPM deck playing
// a 1 kHz tone into the application's null sound device, with a one-beat
// sine LFO on the deck volume, makes the recorded level rise and fall once
// every 500 ms. The deck's frame update runs on the test thread on the real
// clock while the device plays in real time.
#include "SkinValuesTestUtil.h"

#include "NullAudio.h"
#include "PlatformIndependent.h"
#include "VellmixAudioDevice.h"
#include "WavFile.h"

#include <chrono>
#include <cmath>
#include <thread>

using namespace skinvalues;

namespace {

constexpr double kRate = 48000.0;

class LfoSoundTest : public vellmixtest::HomeFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(vxtest::requireTool("sox"));
        HomeFixture::SetUp();
        setExactTimeSource(nullptr); // the LFO and the device both run on the real clock
        NullAudio::reset();
        Player::sml_separateLoadingThread = false;
        app = std::make_unique<Vellmix>();
        ui = std::make_unique<DeckDoubleInterface>(app.get());
        skin = std::make_unique<Skin>(ui.get());
        app->skin = skin.get();
        app->skinInterface = ui.get();
        main = addWindow(skin.get(), "main", object(0, "b", "button", "lfo_enabled"));
    }
    void TearDown() override {
        app.reset();
        skin.reset();
        ui.reset();
        NullAudio::reset();
        setDefaultAudioDevice(false, 0);
        HomeFixture::TearDown();
    }
    void click(const std::string& value, const std::string& specifier) {
        SkinObject* o = main->getObject("b");
        o->value = ui->getValue(value);
        o->specifier = specifier;
        ui->handleMouseClick(o, 1, 1, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0, main, 0, false);
        ui->handleMouseClick(o, 1, 1, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0, main, 0, true);
    }

    std::vector<int16_t> buffer;
    std::unique_ptr<Vellmix> app;
    std::unique_ptr<DeckDoubleInterface> ui;
    std::unique_ptr<Skin> skin;
    SkinWindow* main = nullptr;
};

TEST_F(LfoSoundTest, OneBeatSineOnTheVolumeRepeatsEvery500MsAt120Bpm) {
    const std::string song = dir.file("k1000.wav");
    makeTone(song, 1000, 0.5, 8);
    VellmixPlayer* deck = app->decks[0];
    putSongOnDeck(deck, song, &buffer);
    deck->setBPM(120, false);
    ASSERT_NEAR(deck->getBPM(true, true, false, 0), 120, 1e-9);

    // Set up through the values: shape, speed, range, on.
    ui->setValueDbl(ui->getValue("lfo_shape"), nullptr, 0, 0.0);
    click("lfo_speed", "1");
    ui->setValueDbl(ui->getValue("lfo_minvalue"), nullptr, 0, 0.2);
    ui->setValueDbl(ui->getValue("lfo_maxvalue"), nullptr, 0, 0.8);
    click("lfo_controlvalue", "volume_player");
    click("lfo_enabled", "");
    ASSERT_TRUE(deck->lfoOn);

    NullAudioDevice device;
    device.name = "Lfo Output";
    device.rate = kRate;
    device.periodFrames = 256;
    device.pace = 1.0;
    const long long total = 4 * 48000;
    device.stopAfterFrames = total;
    const std::string played = dir.file("played.wav");
    device.writeWav = played;
    AudioDeviceId id = NullAudio::add(device);
    app->OUTPUTDEVICE[0] = app->OUTPUTDEVICE[1] = int(id);
    app->initAudio();
    ASSERT_FALSE(app->devices.empty());
    ASSERT_TRUE(app->devices[0]->isConnected()) << app->devices[0]->errorText;
    deck->player->setParameter(PLAYERPARAM_PLAYING, 1.0);
    // The deck's frame work, far more often than a screen frame so that the
    // wave's steps stay small.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (NullAudio::framesDone(id) < total && std::chrono::steady_clock::now() < deadline) {
        deck->update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    app->destroyAudio(true);

    WavData wav;
    ASSERT_TRUE(readWavFile(played, &wav));
    ASSERT_GE(wav.frames(), size_t(total) - 4800);
    // The level every 2 ms (two cycles of the tone), from 1 s on.
    const size_t window = 96, first = 48000;
    std::vector<double> level;
    for (size_t at = first; at + window <= wav.frames(); at += window) {
        double sum = 0;
        for (size_t i = at; i < at + window; ++i) sum += double(wav.samples[i * 2]) * wav.samples[i * 2];
        level.push_back(std::sqrt(sum / double(window)));
    }
    ASSERT_GT(level.size(), 1000u);
    double mean = 0;
    for (double l : level) mean += l;
    mean /= double(level.size());
    double low = 1e9, high = 0;
    for (double l : level) low = std::min(low, l), high = std::max(high, l);
    EXPECT_GT(high, 2 * low) << "the volume swings";
    // The lag (300 to 700 ms) at which the level best matches itself.
    int bestLag = 0;
    double best = -1e300;
    for (int lag = 150; lag <= 350; ++lag) {
        double sum = 0;
        for (size_t i = 0; i + size_t(lag) < level.size(); ++i) sum += (level[i] - mean) * (level[i + size_t(lag)] - mean);
        sum /= double(level.size() - size_t(lag));
        if (sum > best) best = sum, bestLag = lag;
    }
    const double periodMs = bestLag * 2.0;
    printf("LFO envelope: period %.0f ms, level %.4f to %.4f\n", periodMs, low, high);
    EXPECT_NEAR(periodMs, 500.0, 10.0);
}

} // namespace
