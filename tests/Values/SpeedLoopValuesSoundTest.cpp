// The pitch and loop values heard: a growing bend pressed through the skin
// layer speeds up a 1 kHz sine on the application's null sound device and
// moves its FFT peak as the bend grows (and keeps its key under keylock), and a four-beat loop made by the "loop" value at
// 120 BPM repeats every 2.000 s in the device's output. The device writes
// what it plays to a float WAV file that the test reads.
#include "SpeedLoopValuesTestUtil.h"
#include "SpectrumUtil.h"

#include "NullAudio.h"
#include "PlatformIndependent.h"
#include "VellmixAudioDevice.h"
#include "WavFile.h"

#include <cmath>

using namespace skinvalues;
using namespace spectrumtest;
using vellmixtest::gNow;
using vellmixtest::testClock;

namespace {

constexpr double kRate = 48000.0;

class SpeedLoopValuesSoundTest : public RealDeckValuesFixture {
protected:
    void SetUp() override {
        NullAudio::reset();
        SetUpWith({"play", "loop", "pitchbend_up"});
    }
    void TearDown() override {
        RealDeckValuesFixture::TearDown();
        NullAudio::reset();
        setDefaultAudioDevice(false, 0);
    }
    // `frames` of the device's output as fast as it goes (the device's
    // watchdog runs on the real clock; the deck's pitch modes on the test clock).
    // Returns the frames the device played (whole periods, at least `frames`).
    long long play(long long frames, WavData* wav) {
        long long done = 0;
        playFor(frames, wav, &done);
        return done;
    }
    void playFor(long long frames, WavData* wav, long long* done) {
        const std::string path = dir.file("out" + std::to_string(run++) + ".wav");
        NullAudio::reset();
        NullAudioDevice device;
        device.name = "Speed Values Output";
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
        *done = NullAudio::framesDone(id);
        setExactTimeSource(testClock);
        ASSERT_TRUE(readWavFile(path, wav));
        ASSERT_GE(wav->frames(), size_t(frames));
    }

    int run = 0;
};

}  // namespace

// "pitchbend_up" without a specifier: +1.5 % after 300 ms, +3 % after 600 ms,
// at most +7.5 %. With the deck's keylock amount at 0 the key follows the
// speed: the sine's peak moves to 1015, 1030 and 1075 Hz, and two seconds of
// the device's output play 2.03, 2.06 and 2.15 s of the song. With the
// default amount the bend holds the key (keylock) and the peak stays at 1 kHz.
TEST_F(SpeedLoopValuesSoundTest, AGrowingBendSpeedsTheSongUp) {
    const std::string song = dir.file("sine.wav");
    makeTone(song, 1000, 0.5, 60);
    putSongOnDeck(deck, song, &buffer);
    deck->tempoControlAmount = 0.0;
    press("play");
    ASSERT_GT(deck->getParam(PLAYERPARAM_PLAYING), 0.5);
    // The song's ms played over two seconds of output, and the peak. The
    // position moves a device period at a time: a reading may be one period
    // of song (512 frames at 48 kHz, 10.67 ms, times the speed) off, and a
    // 1.5 % step is 30 ms.
    const double periodMs = 512 * 1000.0 / kRate;
    auto slack = [&](double percent) { return periodMs * (1 + percent / 100) + 0.05; };
    auto measure = [&](double* songMs, double* hz) {
        WavData wav;
        play(24000, &wav);  // the speed's glide settles
        const double before = deck->getPosition();
        const long long frames = play(96000, &wav);
        *songMs = (deck->getPosition() - before) * 96000.0 / double(frames);
        *hz = peakHz(spectrum(wav, 96000 - 65536, 65536), kRate);
    };
    double songMs = 0, hz = 0;
    measure(&songMs, &hz);
    EXPECT_NEAR(2000.0, songMs, slack(0));
    EXPECT_NEAR(1000.0, hz, 1.0);
    press("pitchbend_up");
    struct Step {
        double heldMs, percent;
    };
    for (const Step& s : {Step{0, 0.0}, Step{300, 1.5}, Step{600, 3.0}, Step{1500, 7.5}, Step{6000, 7.5}}) {
        gNow = deck->pitchModeStartTime + s.heldMs;
        deck->updatePitch(10);  // the deck's frame work
        measure(&songMs, &hz);
        std::printf("bend held %.0f ms: %.2f ms of song per 2 s (%.2f %%), peak %.2f Hz\n", s.heldMs, songMs,
                    (songMs / 2000 - 1) * 100, hz);
        EXPECT_NEAR(2000.0 * (1 + s.percent / 100), songMs, slack(s.percent)) << s.heldMs;
        EXPECT_NEAR(1000.0 * (1 + s.percent / 100), hz, 1.0) << s.heldMs;
    }
    release("pitchbend_up");
    measure(&songMs, &hz);
    EXPECT_NEAR(2000.0, songMs, slack(0));
    EXPECT_NEAR(1000.0, hz, 1.0);

    // The default keylock amount: the bend keeps the key.
    deck->tempoControlAmount = 1.0;
    press("pitchbend_up");
    gNow = deck->pitchModeStartTime + 1500;
    deck->updatePitch(10);
    EXPECT_NEAR(7.5, (deck->getPitch(false) - 1) * 100, 1e-9);
    measure(&songMs, &hz);
    std::printf("keylock on, bend 7.5 %%: peak %.2f Hz\n", hz);
    EXPECT_NEAR(1000.0, hz, 1.0);
    release("pitchbend_up");
}

// A drum fixture over a noise bed (so only the loop repeats exactly): the
// "loop" value with 4 at 120 BPM makes a 2 s loop, and the output's
// strongest self-similarity between 1.5 and 2.5 s lies at 2.000 s.
TEST_F(SpeedLoopValuesSoundTest, AFourBeatLoopAt120BPMRepeatsEveryTwoSeconds) {
    const std::string bed = dir.file("bed.wav"), hits = dir.file("hits.wav"), drums = dir.file("drums.wav");
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", bed, "synth", "8", "pinknoise",
                               "vol", "0.2"}));
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", hits, "synth", "0.04",
                               "whitenoise", "fade", "0", "0.04", "0.035", "vol", "0.6", "pad", "0", "0.46",
                               "repeat", "15"}));
    ASSERT_TRUE(vxtest::runOk({"sox", "-m", bed, hits, drums}));
    putSongOnDeck(deck, drums, &buffer);
    deck->bpm = 120;
    deck->bpmConfidence = 200;
    deck->setPosition(1000, false);
    press("loop", "4");  // stopped: the loop starts here
    ASSERT_TRUE(deck->loopIsStarted());
    press("play");
    WavData wav;
    play(6 * 48000, &wav);
    std::vector<float> left(wav.frames());
    for (size_t i = 0; i < left.size(); ++i) left[i] = wav.samples[i * size_t(wav.channels)];
    // By the millisecond, then by the frame.
    const size_t from = 24000, n = 96000;
    size_t best = 0;
    double bestValue = -1;
    for (size_t lag = 72000; lag <= 120000; lag += 48) {
        const double c = correlation(left, from, n, lag);
        if (c > bestValue) bestValue = c, best = lag;
    }
    for (size_t lag = best - 48; lag <= best + 48; ++lag) {
        const double c = correlation(left, from, n, lag);
        if (c > bestValue) bestValue = c, best = lag;
    }
    std::printf("loop: strongest repeat after %zu frames (%.3f ms), correlation %.5f; at 500 ms %.3f\n", best,
                best / 48.0, bestValue, correlation(left, from, n, 24000));
    EXPECT_NEAR(96000.0, double(best), 48.0);
    EXPECT_GT(bestValue, 0.99);
    EXPECT_LT(correlation(left, from, n, 24000), 0.9) << "the beats alone do not repeat exactly";
}
