// The effect values heard: a song of 100 Hz plus 5 kHz plays on deck 0
// through the application's null sound device, which writes what it plays
// to a float WAV file; the FFT of that output shows what the equaliser's
// low kill and the filter knob, set through the skin layer, do to each tone.
#include "SpeedLoopValuesTestUtil.h"
#include "SpectrumUtil.h"

#include "NullAudio.h"
#include "PlatformIndependent.h"
#include "VellmixAudioDevice.h"
#include "WavFile.h"

#include <algorithm>
#include <cmath>

using namespace skinvalues;
using namespace spectrumtest;
using vellmixtest::testClock;

namespace {

constexpr double kRate = 48000.0;
constexpr size_t kWindow = 65536;

class EffectValuesSoundTest : public RealDeckValuesFixture {
protected:
    void SetUp() override {
        NullAudio::reset();
        SetUpWith({"play", "effect", "effectonoff"});
        const std::string low = dir.file("low.wav"), high = dir.file("high.wav"), song = dir.file("song.wav");
        makeTone(low, 100, 0.3, 20);
        makeTone(high, 5000, 0.3, 20);
        ASSERT_TRUE(vxtest::runOk({"sox", "-m", low, high, song}));
        putSongOnDeck(deck, song, &buffer);
        press("play");
        ASSERT_GT(deck->getParam(PLAYERPARAM_PLAYING), 0.5);
    }
    void TearDown() override {
        RealDeckValuesFixture::TearDown();
        NullAudio::reset();
        setDefaultAudioDevice(false, 0);
    }

    // The level (dB) of the 100 Hz and 5 kHz tones in the device's output,
    // after half a second for the effects to settle.
    void levels(double* lowDb, double* highDb) {
        const long long frames = 24000 + kWindow;
        const std::string path = dir.file("out" + std::to_string(run++) + ".wav");
        NullAudio::reset();
        NullAudioDevice device;
        device.name = "Effect Values Output";
        device.rate = kRate;
        device.periodFrames = 512;
        device.pace = 0.0;
        device.stopAfterFrames = frames;
        device.writeWav = path;
        AudioDeviceId id = NullAudio::add(device);
        app->OUTPUTDEVICE[0] = int(id);
        app->OUTPUTDEVICE[1] = int(id);
        setExactTimeSource(nullptr);
        app->initAudio();
        ASSERT_TRUE(!app->devices.empty() && app->devices[0]->isConnected());
        ASSERT_TRUE(NullAudio::waitFrames(id, frames, 30000));
        app->destroyAudio(true);
        setExactTimeSource(testClock);
        WavData wav;
        ASSERT_TRUE(readWavFile(path, &wav));
        ASSERT_GE(wav.frames(), size_t(frames));
        const std::vector<double> mag = spectrum(wav, size_t(frames) - kWindow, kWindow);
        *lowDb = bandDb(mag, 100);
        *highDb = bandDb(mag, 5000);
    }
    // The strongest bin within 5 Hz of hz, in dB.
    static double bandDb(const std::vector<double>& mag, double hz) {
        const double perBin = kRate / double(2 * mag.size());
        const size_t from = size_t((hz - 5) / perBin), to = size_t((hz + 5) / perBin);
        const double peak = *std::max_element(mag.begin() + long(from), mag.begin() + long(to) + 1);
        return 20 * std::log10(std::max(peak, 1e-12));
    }

    int run = 0;
};

}  // namespace

TEST_F(EffectValuesSoundTest, TheLowKillAndTheFilterKnobShapeWhatIsHeard) {
    double low0 = 0, high0 = 0;
    levels(&low0, &high0);
    std::printf("dry: 100 Hz %.1f dB, 5 kHz %.1f dB\n", low0, high0);

    // The kill removes the band below the low corner: the shelving type at
    // its 200 Hz default, the two high-pass types with the corner set an
    // octave up (their 12 dB per octave leave 100 Hz at about -12 dB under
    // a 200 Hz corner).
    struct Kill {
        int type;
        double corner;
    };
    const std::string kill = "eq_low_kill", corner = "eq_lowfreq";
    for (const Kill& k : {Kill{0, 200}, Kill{1, 400}, Kill{2, 400}}) {
        SCOPED_TRACE(k.type);
        app->setEQType(k.type);
        ui->setValueDbl(123, &corner, 0, k.corner);
        press("effect", kill);
        ASSERT_TRUE(ui->getValueBool(123, &kill, 0, nullptr));
        double low = 0, high = 0;
        levels(&low, &high);
        std::printf("type %d, corner %.0f Hz, low kill: 100 Hz %.1f dB, 5 kHz %.1f dB\n", k.type, k.corner,
                    low - low0, high - high0);
        EXPECT_LT(low - low0, -20.0);
        EXPECT_NEAR(high0, high, 1.0);
        press("effect", kill);
    }
    app->setEQType(1);

    double low = 0, high = 0;
    press("effectonoff", "filter");
    const std::string knob = "filter_position";
    ui->setValueDbl(123, &knob, 0, 0.1);
    levels(&low, &high);
    std::printf("filter at 0.1: 100 Hz %.1f dB, 5 kHz %.1f dB\n", low - low0, high - high0);
    EXPECT_NEAR(low0, low, 3.0);
    EXPECT_LT(high - high0, -40.0);
}
