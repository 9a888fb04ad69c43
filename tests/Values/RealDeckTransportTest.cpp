// The transport values on a real deck: clicks through the real skin command
// layer reach the deck's own play/pause, cue, cue-point and seek operations
// (no doubles). A sox-made tone is on deck 0, at 120 BPM; the held seek runs
// on the application's frame update with the test clock, and the audible
// search is heard by the application's null sound device, whose played
// frames move the deck's position.
#include "SpeedLoopValuesTestUtil.h"
#include "SpectrumUtil.h"

#include "NullAudio.h"
#include "PlatformIndependent.h"
#include "VellmixAudioDevice.h"
#include "WavFile.h"

#include <chrono>
#include <cmath>
#include <thread>

using namespace skinvalues;
using vellmixtest::gNow;
using vellmixtest::testClock;

namespace {

enum { kPlay = 46, kPause = 47, kCue = 48 };

class RealDeckTransportTest : public RealDeckValuesFixture {
protected:
    void SetUp() override { setUpWithSong(8000); }
    // A 30-second tone at `rate` on deck 0, stopped at 0, 120 BPM (a beat is 500 ms).
    void setUpWithSong(double rate) {
        SetUpWith({"play", "pause", "cue", "cuepoint", "cuepointset", "cuepointaligned", "seekfwd", "seekbck"});
        const std::string song = dir.file("tone.wav");
        makeTone(song, 440, 0.25, 30, rate);
        putSongOnDeck(deck, song, &buffer);
        deck->bpm = 120;
        deck->bpmConfidence = 200;
    }

    bool plays() { return deck->getParam(PLAYERPARAM_PLAYING) > 0.5; }
    bool flag(int value) { return ui->getValueBool(value, nullptr, 0, nullptr); }
    // A deck standing (playing or not) at `ms` with the main cue at `cue`.
    void standAt(double ms, bool playing, double cue) {
        deck->setParam(PLAYERPARAM_PLAYING, playing ? 1.0 : 0.0);
        deck->setPosition(ms, false);
        deck->cuePoint = cue;
    }
    // The application's frame update every `step` ms for `ms` ms of the test clock.
    void frames(double ms, double step = 10) {
        for (double t = 0; t < ms; t += step) {
            gNow += step;
            app->update();
        }
    }
};

}  // namespace

TEST_F(RealDeckTransportTest, PlayOnlyStartsAndPauseToggles) {
    app->CUEMODE = 0;  // a pause in this mode moves the main cue: a hidden pause would show
    standAt(2000, false, 500);
    EXPECT_FALSE(flag(kPlay));
    press("play");
    EXPECT_TRUE(plays());
    EXPECT_TRUE(flag(kPlay));
    EXPECT_FALSE(flag(kPause)) << "PLAY and PAUSE never light together";
    press("play");
    EXPECT_TRUE(plays()) << "play never pauses";
    EXPECT_EQ(500.0, deck->cuePoint);
    press("pause");
    EXPECT_FALSE(plays());
    EXPECT_TRUE(flag(kPause)) << "a paused deck with a song";
    EXPECT_EQ(2000.0, deck->cuePoint) << "the deck's own pause ran";
    press("pause");
    EXPECT_TRUE(plays());
    EXPECT_FALSE(app->decks[1]->getParam(PLAYERPARAM_PLAYING) > 0.5);
}

// The song runs at 8000 frames a second, so these positions are exact.
TEST_F(RealDeckTransportTest, CueFlagLightsWithinTenMillisecondsOfTheMainCue) {
    const struct {
        double position;
        bool lit;
    } cases[] = {{1000, true}, {1009.875, true}, {990.125, true}, {1010, false}, {990, false}, {0, false}};
    for (const auto& c : cases) {
        standAt(c.position, false, 1000);
        ASSERT_DOUBLE_EQ(c.position, deck->getPosition());
        EXPECT_EQ(c.lit, flag(kCue)) << c.position;
    }
    standAt(1005, true, 1000);
    EXPECT_TRUE(flag(kCue)) << "playing or not";
}

// Press and release of "cue" in each cue mode, from a deck stopped or
// playing, at the main cue or away from it. "play" or "pause" pressed while
// the cue is held keeps the preview playing.
TEST_F(RealDeckTransportTest, CueButtonInEachCueMode) {
    struct Case {
        std::vector<int> modes;
        double from;
        bool playing;
        const char* between;  // a button pressed while the cue is held
        bool playsHeld;
        double positionHeld, cueHeld;
        bool playsAfter;
        double positionAfter;
    };
    const Case cases[] = {
        // Mode 0: the press stops at the cue (to 0 when already there); the release does nothing.
        {{0}, 3000, true, "", false, 1000, 1000, false, 1000},
        {{0}, 3000, false, "", false, 1000, 1000, false, 1000},
        {{0}, 1000, false, "", false, 0, 1000, false, 0},
        {{0}, 1000.5, false, "", false, 0, 1000, false, 0},
        // Modes 1 to 3: at the cue a stopped deck plays while held and returns on release.
        {{1, 2, 3}, 1000, false, "", true, 1000, 1000, false, 1000},
        {{1, 2, 3}, 1005, false, "", true, 1005, 1000, false, 1000},
        {{1, 2, 3}, 1000, false, "pause", true, 1000, 1000, true, 1000},
        {{1, 2, 3}, 1000, false, "play", true, 1000, 1000, true, 1000},
        // Elsewhere a stopped deck takes the position as its cue and stays.
        {{1, 2, 3}, 3000, false, "", false, 3000, 3000, false, 3000},
        // A playing deck stops at the cue.
        {{1, 2, 3}, 3000, true, "", false, 1000, 1000, false, 1000},
    };
    for (const Case& c : cases) {
        for (int mode : c.modes) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " from " + std::to_string(c.from) +
                         (c.playing ? " playing" : " stopped") + " " + c.between);
            app->CUEMODE = mode;
            standAt(c.from, c.playing, 1000);
            press("cue");
            if (*c.between) press(c.between);
            EXPECT_EQ(c.playsHeld, plays());
            EXPECT_DOUBLE_EQ(c.positionHeld, deck->getPosition());
            EXPECT_DOUBLE_EQ(c.cueHeld, deck->cuePoint);
            release("cue");
            EXPECT_EQ(c.playsAfter, plays());
            EXPECT_DOUBLE_EQ(c.positionAfter, deck->getPosition());
        }
    }
}

TEST_F(RealDeckTransportTest, CuePointRecallStartsAStoppedDeck) {
    standAt(4000, false, 0);
    press("cuepointset", "2");
    ASSERT_EQ(2u, deck->cuePoints.size());
    EXPECT_FALSE(plays()) << "storing does not play";
    standAt(1000, false, 0);
    press("cuepoint", "2");
    EXPECT_TRUE(plays());
    EXPECT_DOUBLE_EQ(4000, deck->getPosition());
    EXPECT_DOUBLE_EQ(4000, deck->cuePoint);
    // A playing deck keeps playing; the aligned recall keeps the beat phase
    // (whole 500 ms beats toward the cue point: 1250 + 5 beats).
    deck->setPosition(1250, false);
    press("cuepointaligned", "2");
    EXPECT_TRUE(plays());
    EXPECT_DOUBLE_EQ(3750, deck->getPosition());
}

// Mode 0 held: the first step on the next frame, then one every 230 ms with
// the speed growing by 5 % a step; at 120 BPM a step of speed 1 is one beat
// (500 ms), and the sixteenth step (speed 1.05^15 = 2.08) is two.
TEST_F(RealDeckTransportTest, HeldBeatSeekStepsAndAccelerates) {
    standAt(1000, false, 0);
    gNow = 10000;
    app->update();
    press("seekfwd", "0");
    std::vector<double> steps, times;
    double last = deck->getPosition();
    // Frames of 1 ms, so a step comes at most 1 ms after it is due.
    auto watch = [&](double ms) {
        for (double t = 0; t < ms; t += 1) {
            frames(1, 1);
            const double now = deck->getPosition();
            if (now != last) {
                steps.push_back(now - last);
                times.push_back(gNow - 10000);
                last = now;
            }
        }
    };
    watch(1000);
    EXPECT_EQ(std::vector<double>(5, 500.0), steps) << "five one-beat steps in the first second";
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(1, times[0]) << "the first on the next frame";
    watch(2500);
    ASSERT_EQ(16u, steps.size());
    EXPECT_EQ(std::vector<double>(steps.begin(), steps.begin() + 15), std::vector<double>(15, 500.0));
    EXPECT_EQ(1000.0, steps[15]);
    EXPECT_NEAR(3450, times[15], 20) << "every 230 ms";
    release("seekfwd", "0");
    const double released = deck->getPosition();
    frames(1000);
    EXPECT_EQ(released, deck->getPosition()) << "the release ends the steps";
    EXPECT_FALSE(plays());

    // Backwards, the same steps the other way.
    press("seekbck", "0");
    frames(10);
    EXPECT_EQ(released - 500, deck->getPosition());
    release("seekbck", "0");
}

// The deck heard: the application's null sound device runs as fast as it
// can and is held still (stalled) while the test presses and reads, so the
// deck's position is read between whole periods.
class RealDeckSoundTest : public RealDeckTransportTest {
protected:
    void SetUp() override { setUpWithSong(48000); }
    void TearDown() override {
        if (app) app->destroyAudio(true);
        setExactTimeSource(testClock);
        RealDeckTransportTest::TearDown();
        NullAudio::reset();
        setDefaultAudioDevice(false, 0);
    }
    // Starts the master device, writing what it plays to `wav` when given
    // (the device's watchdog would run on the real clock; nothing here needs
    // the test clock).
    void startDevice(const std::string& wav = "") {
        setExactTimeSource(nullptr);
        NullAudio::reset();
        NullAudioDevice device;
        device.name = "Transport Output";
        device.rate = 48000;
        device.periodFrames = 512;
        device.pace = 0.0;
        device.writeWav = wav;
        id = NullAudio::add(device);
        app->OUTPUTDEVICE[0] = int(id);
        app->OUTPUTDEVICE[1] = int(id);
        app->initAudio();
        ASSERT_TRUE(!app->devices.empty() && app->devices[0]->isConnected());
    }
    // Holds the device still; returns the frames it played by then.
    long long hold() {
        NullAudio::setStalled(id, true);
        // A period under way ends first: the count stands still for 60 ms.
        long long done = NullAudio::framesDone(id);
        for (int still = 0; still < 3;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const long long now = NullAudio::framesDone(id);
            still = now == done ? still + 1 : 0;
            done = now;
        }
        return done;
    }
    // Lets the device play `frames` more, then holds it; returns the frames played.
    long long run(long long frames) {
        const long long from = NullAudio::framesDone(id);
        NullAudio::setStalled(id, false);
        EXPECT_TRUE(NullAudio::waitFrames(id, from + frames, 30000));
        return hold();
    }

    AudioDeviceId id = 0;
};

// Mode 3 on a stopped deck: it plays backwards at 1.70 times the normal
// speed while the button is held (the position over one second of the
// device's output, after the speed's glide), and stops on release.
TEST_F(RealDeckSoundTest, HeldSearchPlaysBackwardsAndStopsOnRelease) {
    standAt(20000, false, 0);
    startDevice();
    run(4800);
    press("seekbck", "3");
    EXPECT_TRUE(plays());
    EXPECT_NEAR(-1.70, deck->getPitch(false), 1e-12);
    const long long settled = run(4800);  // the speed's 15 ms glide
    const double before = deck->getPosition();
    const long long played = run(48000) - settled;
    const double moved = (deck->getPosition() - before) * 48000.0 / double(played);
    std::printf("search: %.2f ms of song in one second of output\n", moved);
    EXPECT_NEAR(-1700.0, moved, 5.0);
    release("seekbck", "3");
    EXPECT_FALSE(plays()) << "the search started the deck, so it stops it";
    EXPECT_NEAR(1.0, deck->getPitch(false), 1e-12);
    run(4800);  // the stop's fade
    const double stopped = deck->getPosition();
    run(12000);
    EXPECT_EQ(stopped, deck->getPosition());
}

// "play" on the real deck holding a sox-made 440 Hz tone: the device's
// output is silent before the click and sounds the tone after it.
TEST_F(RealDeckSoundTest, PlaySoundsTheDecksTone) {
    const std::string played = dir.file("played.wav");
    startDevice(played);
    const long long before = run(9600);
    press("play");
    release("play");
    const long long total = run(72000);
    app->destroyAudio(true);
    WavData wav;
    ASSERT_TRUE(readWavFile(played, &wav));
    ASSERT_GE(wav.frames(), size_t(total));
    double silence = 0;
    for (size_t i = 0; i < size_t(before) * 2; ++i) silence = std::max(silence, std::fabs(double(wav.samples[i])));
    EXPECT_EQ(0.0, silence) << "nothing before the click";
    const double peak = spectrumtest::peakHz(spectrumtest::spectrum(wav, size_t(total) - 65536, 65536), 48000);
    std::printf("after play: peak %.3f Hz\n", peak);
    EXPECT_NEAR(440.0, peak, 1.0);
}
