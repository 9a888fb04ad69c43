// The application making sound: a real `Vellmix` builds its sound devices
// from its audio settings (initAudio) on a null device that writes what it
// plays to a WAV file. A generated tone is loaded into deck 0 through the
// player's own load calls and played; sox measures the device's file and a
// recording started through startRecording.
#include "DeckToneUtil.h"
#include "JackServer.h"
#include "NullAudio.h"
#include "SoundCheck.h"
#include "VellmixTestUtil.h"

#include "AudioSetup.h"
#include "EffectGroup.h"
#include "Sampler.h"
#include "Player.h"
#include "Recorder.h"
#include "PlatformIndependent.h"
#include "VellmixPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unistd.h>

using namespace vxtest;

namespace {

constexpr double kRate = 48000.0;
constexpr double kToneHz = 440.0;
constexpr double kTonePeak = 0.5;          // of full scale
constexpr long long kPlayedFrames = 96000; // 2 s

class AppAudioTest : public vellmixtest::AppFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(requireTool("sox"));
        AppFixture::SetUp();
        setExactTimeSource(nullptr);  // the devices' watchdog and the recorder run on the real clock
        NullAudio::reset();
        Player::sml_separateLoadingThread = false;  // the song is decoded here, before it plays
    }
    void TearDown() override {
        AppFixture::TearDown();  // the decks go before the song's buffer
        NullAudio::reset();
        setDefaultAudioDevice(false, 0);
    }

    // A 48 kHz stereo sine made by sox, decoded whole into deck 0 and playing.
    void playToneOnDeckZero() {
        const std::string song = dir.file("tone.wav");
        vellmixtest::makeTone(song, kToneHz, kTonePeak, 4);
        vellmixtest::putSongOnDeck(app->decks[0], song, &songBuffer);
        if (HasFatalFailure()) return;
        app->decks[0]->player->setParameter(PLAYERPARAM_PLAYING, 1.0);
    }

    // A null device at 48 kHz that writes what it plays to `wav` and stops
    // after kPlayedFrames; it is the master device (OUTPUTDEVICE0).
    AudioDeviceId addNullDevice(const std::string& wav, const std::string& input = "") {
        NullAudioDevice device;
        device.playWav = input;
        device.name = "App Test Output";
        device.rate = kRate;
        device.periodFrames = 512;
        device.stopAfterFrames = kPlayedFrames;
        device.writeWav = wav;
        AudioDeviceId id = NullAudio::add(device);
        app->OUTPUTDEVICE[0] = int(id);
        app->OUTPUTDEVICE[1] = int(id);
        return id;
    }

    std::vector<int16_t> songBuffer;
};

TEST_F(AppAudioTest, AToneOnDeckZeroIsHeardOnTheMasterAndInARecording) {
    const std::string played = dir.file("played.wav");
    const std::string recorded = dir.file("mix.wav");
    AudioDeviceId id = addNullDevice(played);
    playToneOnDeckZero();
    const double deckGain = app->decks[0]->getFinalVolume();

    app->initAudio();
    ASSERT_EQ(1u, app->devices.size());
    VellmixAudioDevice* master = app->devices[0];
    ASSERT_TRUE(master->isConnected()) << master->errorText;
    EXPECT_EQ(kRate, app->getSamplerate());
    EXPECT_EQ(kRate, app->decks[0]->getSamplerate());

    // A recording started while the device runs is handed to the master device.
    app->startRecording(recorded);
    ASSERT_NE(nullptr, app->getRecorder());
    EXPECT_EQ(static_cast<DeviceRecorder*>(app->getRecorder()), master->recorder);
    ASSERT_TRUE(NullAudio::waitFrames(id, kPlayedFrames, 20000));
    app->update();  // the frame tick asks every device's watchdog; a device that has stopped is not reopened here
    app->stopRecording();
    EXPECT_EQ(nullptr, master->recorder);
    app->destroyAudio(true);  // closes the device's file
    EXPECT_TRUE(app->devices.empty());

    // What the device played: the deck's tone at the deck's gain, 440 Hz.
    const double expected = kTonePeak / std::sqrt(2.0) * deckGain;
    SoxStat out = soxStat(played, 0.5);  // past the player's start-up ramp
    ASSERT_TRUE(out.ok) << out.text;
    EXPECT_NEAR(1.5, out.length, 0.02);
    EXPECT_LT(std::fabs(20.0 * std::log10(out.rms / expected)), 0.1) << "RMS " << out.rms << " gain " << deckGain;
    EXPECT_NEAR(kToneHz, medianPitch(played, 700), 0.5);

    // The recording holds the same mix.
    SoxStat rec = soxStat(recorded, 0.2);
    ASSERT_TRUE(rec.ok) << rec.text;
    EXPECT_GT(rec.length, 0.5);
    EXPECT_LT(std::fabs(20.0 * std::log10(rec.rms / out.rms)), 0.1) << "recorded RMS " << rec.rms;
    EXPECT_NEAR(kToneHz, medianPitch(recorded, 200), 0.5);
    printf("Played RMS %.5f (expected %.5f), recorded RMS %.5f over %.2f s\n", out.rms, expected, rec.rms, rec.length);
}

// Nothing can sound once the deck stops and its sound has died away: the
// device then rests (the null device calls back four times a second) while
// its WAV file still grows with the time, the deck's meter reads zero, and a
// start wakes the device at once. Timed on the device's own clock: the
// first frame above -80 dBFS against the moment play was set.
TEST_F(AppAudioTest, AStoppedDeckLetsTheDeviceRestAndAStartIsHeardAtOnce) {
    const std::string played = dir.file("played.wav");
    NullAudioDevice device;
    device.name = "App Test Output";
    device.rate = kRate;
    device.periodFrames = 512;
    device.writeWav = played;
    const AudioDeviceId id = NullAudio::add(device);
    app->OUTPUTDEVICE[0] = app->OUTPUTDEVICE[1] = int(id);
    playToneOnDeckZero();
    Player::sml_separateLoadingThread = true;  // as in the program; the song is decoded whole already
    app->initAudio();
    ASSERT_EQ(1u, app->devices.size());
    VellmixAudioDevice* master = app->devices[0];
    ASSERT_TRUE(master->isConnected()) << master->errorText;
    ASSERT_TRUE(NullAudio::waitFrames(id, 24000, 20000));
    EXPECT_FALSE(master->atRest) << "a playing deck";
    const double begun = timeGetExactTime();
    const long long framesBegun = NullAudio::framesDone(id);

    Player* player = app->decks[0]->player;
    auto restAfterStop = [&] {
        player->setParameter(PLAYERPARAM_PLAYING, 0.0);
        for (int i = 0; i < 1000 && !master->atRest; ++i) usleep(10000);
        return bool(master->atRest);
    };
    ASSERT_TRUE(restAfterStop()) << "no rest within 10 s of the stop";
    EXPECT_EQ(0.0, app->decks[0]->effects->getParameter(0, 3, 0)) << "the deck's meter";
    EXPECT_EQ(0.0, app->decks[0]->effects->getParameter(0, 4, 0));

    // A second at rest is a second of frames: they come (a resting device
    // that wrote only the blocks it called back for would take 23 s), and
    // not ahead of the clock. A write the system holds up on a busy machine
    // delays them, so they are waited for.
    const long long atRest = NullAudio::framesDone(id);
    const double restBegun = timeGetExactTime();
    ASSERT_TRUE(NullAudio::waitFrames(id, atRest + static_cast<long long>(kRate), 10000))
        << "the rest's silence is not played";
    EXPECT_GT((timeGetExactTime() - restBegun) / 1000.0, 1.0 - NullAudio::kRestSeconds - 0.05);

    std::vector<double> latencies;
    for (int start = 0; start < 5; ++start) {
        if (start > 0) ASSERT_TRUE(restAfterStop());
        usleep(20000 + 10000 * start);  // early in the rest's quarter second
        NullAudio::watchForSound(id, 1e-4f);
        const auto asked = std::chrono::steady_clock::now();
        player->setParameter(PLAYERPARAM_PLAYING, 1.0);
        std::chrono::steady_clock::time_point heard;
        for (int i = 0; i < 500 && !NullAudio::soundStarted(id, &heard); ++i) usleep(2000);
        ASSERT_TRUE(NullAudio::soundStarted(id, &heard)) << "start " << start << " not heard";
        latencies.push_back(std::chrono::duration<double, std::milli>(heard - asked).count());
    }
    std::sort(latencies.begin(), latencies.end());
    printf("Start to sound on a resting device: %.1f / %.1f / %.1f ms (min / median / max)\n", latencies.front(),
           latencies[2], latencies.back());
    // Without the wake the starts would wait about 200 ms, the rest of the
    // quarter second; a woken device waiting for a processor on two busy
    // cores took up to 46 ms (median).
    EXPECT_LT(latencies[2], 100.0) << "a start waited for the rest to end";

    // The device's time went on with the clock's through the rests, and its
    // file holds every frame.
    ASSERT_TRUE(restAfterStop());
    usleep(600000);
    const double ran = (timeGetExactTime() - begun) / 1000.0;
    ASSERT_TRUE(NullAudio::waitFrames(id, framesBegun + static_cast<long long>((ran - 0.35) * kRate), 10000))
        << "the device fell behind the clock";
    const long long frames = NullAudio::framesDone(id);
    EXPECT_LT(double(frames - framesBegun) / kRate, (timeGetExactTime() - begun) / 1000.0 + 0.05)
        << "the device ran ahead of the clock";
    app->destroyAudio(true);
    SoxStat out = soxStat(played);
    ASSERT_TRUE(out.ok) << out.text;
    EXPECT_NEAR(double(NullAudio::framesDone(id)) / kRate, out.length, 0.001);
    EXPECT_GE(double(NullAudio::framesDone(id)), double(frames));
}

// A chosen device that is not there is told when the devices are opened,
// before any frame: a start on a busy machine may hold the first frame up
// for seconds, and the performer's log and notice wait for nothing.
TEST_F(AppAudioTest, AChosenDeviceThatIsNotThereIsToldWhenTheDevicesOpen) {
    NullAudioDevice device;
    device.name = "App Test Output";
    const AudioDeviceId gone = NullAudio::add(device);
    NullAudio::reset();  // the device the settings name is gone
    app->OUTPUTDEVICE[0] = app->OUTPUTDEVICE[1] = int(gone);
    app->initAudio();
    const auto notices = app->takeNotices();
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ("Sound device lost", notices[0].first);
    EXPECT_NE(notices[0].second.find("is not there"), std::string::npos) << notices[0].second;
    app->destroyAudio(true);
}

// With an external mixer the recording takes the mixer's sound from the
// fourth input: startRecording routes that input of the device into the
// recorder, and the device reopens with its input direction.
TEST_F(AppAudioTest, WithAnExternalMixerTheFourthInputIsRecorded) {
    const std::string mixer = dir.file("mixer.wav");
    const std::string recorded = dir.file("external.wav");
    ASSERT_TRUE(runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", mixer, "synth", "3", "sine", "1000", "vol",
                       "0.25"}));
    AudioDeviceId id = addNullDevice(dir.file("decks.wav"), mixer);
    app->USEEXTERNALMIXER = true;
    app->INPUTDEVICE[3] = int(id);
    app->INPUTCHANNELS[3][0] = 0;
    app->INPUTCHANNELS[3][1] = 1;
    app->initAudio();
    ASSERT_EQ(1u, app->devices.size());
    auto* device = static_cast<LinuxAudioDevice*>(app->devices[0]);

    app->startRecording(recorded);
    ASSERT_NE(nullptr, app->getRecorder());
    EXPECT_TRUE(device->hasInput.load());
    EXPECT_TRUE(device->isConnected()) << device->errorText;
    EXPECT_EQ(3, device->recordInput);
    EXPECT_EQ(static_cast<DeviceRecorder*>(app->getRecorder()), device->recorder);
    ASSERT_TRUE(NullAudio::waitFrames(id, kPlayedFrames, 20000));
    app->stopRecording();
    EXPECT_EQ(nullptr, device->recorder);
    app->destroyAudio(true);

    SoxStat rec = soxStat(recorded, 0.2);
    ASSERT_TRUE(rec.ok) << rec.text;
    EXPECT_GT(rec.length, 0.5);
    EXPECT_LT(std::fabs(20.0 * std::log10(rec.rms / (0.25 / std::sqrt(2.0)))), 0.1) << "recorded RMS " << rec.rms;
    EXPECT_NEAR(1000.0, medianPitch(recorded, 400), 0.5);
}

// The headphones on a device of their own at 44.1 kHz while the master runs
// at 48 kHz: deck 0's cue reaches them through the cue ring, converted to
// their rate (the tone keeps its pitch), and the master device plays it too.
TEST_F(AppAudioTest, TheCueOnASecondDeviceAtAnotherRateIsHeardThroughTheRing) {
    const std::string master = dir.file("master.wav");
    const std::string phones = dir.file("phones.wav");
    const AudioDeviceId masterId = addNullDevice(master);
    NullAudioDevice device;
    device.name = "App Test Phones";
    device.rate = 44100.0;
    device.periodFrames = 441;
    device.stopAfterFrames = kPlayedFrames * 441 / 480;
    device.writeWav = phones;
    const AudioDeviceId phonesId = NullAudio::add(device);
    app->OUTPUTDEVICE[1] = int(phonesId);
    app->OUTPUTCHANNELS[1][0] = 0;
    app->OUTPUTCHANNELS[1][1] = 1;
    playToneOnDeckZero();
    app->decks[0]->setVolumeCue(1.0);

    app->initAudio();
    ASSERT_EQ(2u, app->devices.size());
    for (VellmixAudioDevice* d : app->devices) ASSERT_TRUE(d->isConnected()) << d->errorText;
    EXPECT_EQ(kRate, app->decks[0]->getSamplerate());
    ASSERT_TRUE(NullAudio::waitFrames(masterId, kPlayedFrames, 20000));
    ASSERT_TRUE(NullAudio::waitFrames(phonesId, device.stopAfterFrames, 20000));
    app->destroyAudio(true);

    SoxStat cue = soxStat(phones, 0.5);
    ASSERT_TRUE(cue.ok) << cue.text;
    EXPECT_GT(cue.rms, 0.05) << "the cue is heard";
    EXPECT_NEAR(kToneHz, medianPitch(phones, 400), 1.0) << "converted from 48 kHz, not played at 44.1 kHz";
    SoxStat out = soxStat(master, 0.5);
    ASSERT_TRUE(out.ok) << out.text;
    EXPECT_NEAR(kToneHz, medianPitch(master, 400), 0.5);
    printf("cue RMS %.4f over %.2f s, master RMS %.4f\n", cue.rms, cue.length, out.rms);
}

// The headphones on a device of their own, opened while no deck plays (a
// start with saved settings): the devices rest. A deck that then starts
// with its pre-listen lit is heard in the headphones within a few blocks,
// whether their device takes the cue straight (same rate and block size)
// or through its ring (another rate).
TEST_F(AppAudioTest, HeadphonesOpenedWhileNothingPlaysHearADeckThatStartsLater) {
    struct Phones {
        const char* what;
        double rate;
        int period;
    };
    playToneOnDeckZero();
    if (HasFatalFailure()) return;
    Player* player = app->decks[0]->player;
    app->decks[0]->setVolumeCue(1.0);
    for (const Phones& p : {Phones{"same rate, cue copied straight", kRate, 512},
                            Phones{"44.1 kHz, cue through the ring", 44100.0, 441}}) {
        SCOPED_TRACE(p.what);
        player->setParameter(PLAYERPARAM_PLAYING, 0.0);
        NullAudio::reset();
        NullAudioDevice master;
        master.name = "App Test Output";
        const AudioDeviceId masterId = NullAudio::add(master);
        app->OUTPUTDEVICE[0] = int(masterId);
        NullAudioDevice device;
        device.name = "App Test Phones";
        device.rate = p.rate;
        device.periodFrames = p.period;
        const AudioDeviceId phonesId = NullAudio::add(device);
        app->OUTPUTDEVICE[1] = int(phonesId);
        app->OUTPUTCHANNELS[1][0] = 0;
        app->OUTPUTCHANNELS[1][1] = 1;
        Player::sml_separateLoadingThread = true;  // as in the program: the devices may rest
        app->initAudio();
        ASSERT_EQ(2u, app->devices.size());
        // Quiet for longer than a device needs to rest (one that takes the
        // cue through its ring keeps the ring's last frames and stays awake).
        for (int i = 0; i < 500 && !app->devices[0]->atRest; ++i) usleep(10000);
        ASSERT_TRUE(app->devices[0]->atRest) << "the master never rested";
        usleep(useconds_t(VellmixAudioDevice::kRestAfterSeconds * 1.5e6));

        NullAudio::watchForSound(phonesId, 1e-3f);
        NullAudio::watchForSound(masterId, 1e-3f);
        player->setParameter(PLAYERPARAM_PLAYING, 1.0);
        std::chrono::steady_clock::time_point heard;
        ASSERT_TRUE(NullAudio::waitFrames(phonesId, NullAudio::framesDone(phonesId) + static_cast<long long>(p.rate), 10000));
        EXPECT_TRUE(NullAudio::soundStarted(masterId, &heard)) << "the master is silent";
        EXPECT_TRUE(NullAudio::soundStarted(phonesId, &heard)) << "the headphones stayed silent";
        app->destroyAudio(true);
        Player::sml_separateLoadingThread = false;
    }
}

// Under a JACK server at 44.1 kHz both chains of every real deck, the master
// chain and the sampler take the server's rate.
TEST_F(AppAudioTest, UnderJackAt44100TheDecksChainsAndSamplerTakeTheServersRate) {
    ASSERT_TRUE(requireTool("jackd"));
    JackServer server(jackServerName("apprate"), 44100, 512);
    ASSERT_TRUE(server.running());
    server.use();
    setDefaultAudioDevice(false, 0);
    app->OUTPUTDEVICE[0] = app->OUTPUTDEVICE[1] = 0;  // the system's default: the server
    playToneOnDeckZero();
    app->initAudio();
    ASSERT_EQ(1u, app->devices.size());
    EXPECT_TRUE(app->devices[0]->isConnected()) << app->devices[0]->errorText;
    EXPECT_EQ("system", app->devices[0]->getDeviceName());
    EXPECT_EQ(44100.0, app->getSamplerate());
    for (VellmixPlayer* deck : app->decks) {
        ASSERT_NE(nullptr, deck->effects);
        EXPECT_EQ(44100.0, deck->effects->getSamplerate());
        if (deck->effects2) EXPECT_EQ(44100.0, deck->effects2->getSamplerate());
    }
    EXPECT_EQ(44100.0, app->effects->getSamplerate());
    EXPECT_EQ(44100.0, app->sampler->getSamplerate());
    app->destroyAudio(true);
}

}  // namespace
