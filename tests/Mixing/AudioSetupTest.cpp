// The audio set-up and routing on null devices, with an application double:
// the device list for each setting, the cue device, external-mixer routing,
// inputs, re-rating and the recorder on a rate change.
#include "AudioSetup.h"
#include "AudioTestDoubles.h"
#include "JackServer.h"
#include "NullAudio.h"
#include "PlatformIndependent.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

using namespace vxtest;

namespace {

// Stands in for the application: AudioSetup's questions are answered from the fields a test sets,
// and its calls are noted in fields the test reads afterwards. Rates are appended, not
// overwritten, so a list of exactly {48000} proves one re-rate, and {48000, 44100} proves two in
// that order.
class AppDouble : public AudioSetupHost {
public:
    AudioSettings audioSettings() override { return settings; }
    // False means the deck could not be asked and leaves `use` untouched. The initial missingDeck
    // of -1 matches no deck, so every deck answers unless a test names one.
    bool deckInputUse(int d, DeckInputUse* use) override {
        if (missingDeck == d) return false;
        *use = decks[d];
        return true;
    }
    void setDeckOutputSamplerate(int d, double rate) override { deckRates[d].push_back(rate); }
    void setMixSamplerate(double rate) override { mixRates.push_back(rate); }
    void setTimecodeSamplerate(VellmixPlayer* deck, double rate) override { timecodeRates.push_back(rate); }
    // Follows `recording`, so once stopRecording has run the setup gets a null recorder, as it
    // would from an application that has stopped.
    DeviceRecorder* recorder() override { return recording ? fakeRecorder() : nullptr; }
    double recorderSamplerate() override { return recorderRate; }
    void stopRecording() override {
        recording = false;
        ++stops;
    }
    void messageBox(const std::string& title, const std::string& text) override {
        messages.push_back(title + ": " + text);
    }
    void log(const std::string& line) override { logged.push_back(line); }
    static DeviceRecorder* fakeRecorder() {  // only compared, never used
        static int token;
        return reinterpret_cast<DeviceRecorder*>(&token);
    }
    // One static address per deck gives four distinct, stable, non-null pointers without building
    // a player. They may be compared but not dereferenced, and `d` must lie in 0 to 3.
    static VellmixPlayer* deck(int d) {
        static int tokens[4];
        return reinterpret_cast<VellmixPlayer*>(&tokens[d]);
    }

    AudioSettings settings;
    DeckInputUse decks[4];
    int missingDeck = -1;
    // A map, so looking up a deck that was never re-rated gives an empty list. The lookup itself
    // inserts an entry, which matters to a test that checks whether the map as a whole is empty.
    std::map<int, std::vector<double>> deckRates;
    std::vector<double> mixRates, timecodeRates;
    bool recording = false;
    double recorderRate = 48000;
    int stops = 0;
    std::vector<std::string> messages;
    std::vector<std::string> logged;
};

// A device that counts its connects.
class CountingDevice : public LinuxAudioDevice {
public:
    using LinuxAudioDevice::LinuxAudioDevice;
    // Counted before the base class tries, so a connect that fails counts too.
    bool connect() override {
        ++connects;
        return LinuxAudioDevice::connect();
    }
    int connects = 0;
};

// Replaces the factory method so that the devices the setup makes are CountingDevices. The
// static_cast in device() is valid only because of that, and at() throws for an index past the
// list instead of reading beyond it.
class CountingSetup : public AudioSetup {
public:
    using AudioSetup::AudioSetup;
    CountingDevice* device(size_t n) { return static_cast<CountingDevice*>(devices.at(n)); }

protected:
    LinuxAudioDevice* makeDevice(unsigned long id, bool input, int bufferSize) override {
        return new CountingDevice(this, id, input, bufferSize);
    }
};

class AudioSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Names a server that is not expected to exist and forbids the JACK library to launch one,
        // so a server already running on the machine does not take the place of the null devices.
        // Both must be set before the first device is opened.
        setenv("JACK_DEFAULT_SERVER", "vx-none", 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        NullAudio::reset();
        NullAudioDevice main;  // the system's default device: 4 out, 2 in
        main.name = "Main";
        main.outputChannels = 4;
        mainId = NullAudio::add(main);
        NullAudioDevice phones;
        phones.name = "Phones";
        phones.rate = 44100;
        phonesId = NullAudio::add(phones);
        NullAudioDevice line;
        line.name = "Line";
        // Without output channels this device can only serve as an input; the tests that use it
        // expect hasOutput to be false.
        line.outputChannels = 0;
        lineId = NullAudio::add(line);
        setDefaultAudioDevice(false, mainId);
        setDefaultAudioDevice(true, mainId);
    }
    void TearDown() override {
        // The default devices and the null device list are global and outlive the fixture, so both
        // directions go back to 0 here, or the next test would start with an id from this one.
        setDefaultAudioDevice(false, 0);
        setDefaultAudioDevice(true, 0);
        NullAudio::reset();
    }
    AudioDeviceId mainId = 0, phonesId = 0, lineId = 0;
    // A fixture member, so it outlives the CountingSetup that each test builds on its own stack
    // and that keeps using this host until it is destroyed.
    AppDouble app;
};

// Copies a channel pair into a vector, because two plain arrays in EXPECT_EQ would be compared by
// address. Channels count from 0, and {-1, -1} stands for a pair that is not routed.
std::vector<int> pair(const int p[2]) { return {p[0], p[1]}; }

}  // namespace

// With untouched settings the cue lands on channels 3/4, which exist because "Main" has four
// outputs, so one device is enough and no separate cue device is set. The start time is checked by
// bracketing it between a clock reading before the setup and one after.
TEST_F(AudioSetupTest, DefaultsMakeOneDeviceCarryingMasterAndCue) {
    double before = timeGetExactTime();
    CountingSetup setup(&app);
    setup.initAudio();
    ASSERT_EQ(1u, setup.devices.size());
    LinuxAudioDevice* master = setup.devices[0];
    EXPECT_TRUE(master->isConnected()) << master->errorText;
    EXPECT_TRUE(master->mixesInternally);
    EXPECT_EQ((std::vector<int>{0, 1}), pair(master->busChannels[0]));
    EXPECT_EQ((std::vector<int>{-1, -1}), pair(master->busChannels[1]));
    EXPECT_EQ((std::vector<int>{2, 3}), pair(master->cueChannels));
    EXPECT_EQ(nullptr, master->cueOutDevice);
    for (bool on : master->deckOnDevice) EXPECT_TRUE(on);
    EXPECT_EQ(mainId, master->deviceId);
    // Every deck and the mix at the device's rate.
    for (int d = 0; d < 4; ++d) EXPECT_EQ(std::vector<double>{48000.0}, app.deckRates[d]) << d;
    EXPECT_EQ(std::vector<double>{48000.0}, app.mixRates);
    EXPECT_EQ(48000.0, setup.getSamplerate());
    EXPECT_GE(setup.audioStartTime, before);
    EXPECT_LE(setup.audioStartTime, timeGetExactTime());
}

// Output 1 already has {0, 1} by default. The cue must stay at {-1, -1}, or the headphones' sound
// would be added to the master's channels.
TEST_F(AudioSetupTest, CueOnTheMastersOwnPairIsNotRouted) {
    app.settings.outputChannels[1][0] = 0;
    app.settings.outputChannels[1][1] = 1;
    CountingSetup setup(&app);
    setup.initAudio();
    ASSERT_EQ(1u, setup.devices.size());
    EXPECT_EQ((std::vector<int>{-1, -1}), pair(setup.devices[0]->cueChannels));
}

// An output set to play that cannot is said at every rebuild (a start, APPLY):
// the headphones on the master's own device and pair in a notice (they are
// not routed), a pair beyond the device's channels in the log (it is not
// written); each also in the line the options window shows for the slot.
// "The default device" is the device it is: output 2 on the default while
// the default is output 1's named device (or the other way round) is output
// 1's device, one device that carries both.
TEST_F(AudioSetupTest, AnOutputThatPlaysNothingIsSaidAtEveryRebuild) {
    // The order is the index into `ids` below: kDefault picks 0, the system's default, kMain the
    // same device by its own id, and kPhones the other one.
    enum On { kDefault, kMain, kPhones };
    struct Case {
        const char* what;
        On master, cueOn;  // output 1's and output 2's device ("Main", four channels, is the default)
        int cue[2];
        const char* line;    // the options window's line for output 2
        const char* notice;  // the start of the notice ("": none)
        const char* logged;  // a piece of the log line ("": none)
    };
    const char* sameDevice =
        "Headphones not routed: Output 2 (the headphones) is set to the same device and channels as output 1";
    // The channel pairs count from 0 while the texts count from 1, so {4, 5} is reported as 5/6.
    // On a device with four channels the last valid pair is {2, 3}.
    const Case cases[] = {
        {"defaults: the cue on 3/4 of a four-channel device", kDefault, kDefault, {2, 3}, "", "", ""},
        {"the cue on the master's own pair", kDefault, kDefault, {0, 1}, "Not routed", sameDevice, ""},
        {"the cue on the default, the master on the default named", kMain, kDefault, {0, 1}, "Not routed", sameDevice, ""},
        {"the master on the default, the cue on the default named", kDefault, kMain, {0, 1}, "Not routed", sameDevice, ""},
        {"the cue on the default's 3/4, the master on the default named", kMain, kDefault, {2, 3}, "", "", ""},
        {"the cue on the default's 5/6, the master on the default named", kMain, kDefault, {4, 5}, "5/6 not written", "",
         "Output 2 is set to channels 5/6 of the sound device \"Main\", which has 4 channels: they are not written"},
        {"the cue on 5/6 of a four-channel device", kDefault, kDefault, {4, 5}, "5/6 not written", "",
         "Output 2 is set to channels 5/6 of the sound device \"Main\", which has 4 channels: they are not written"},
        {"the cue on 3/4 of a two-channel device of its own", kDefault, kPhones, {2, 3}, "3/4 not written", "",
         "channels 3/4 of the sound device \"Phones\", which has 2 channels"},
        {"the cue on 1/2 of a device of its own", kDefault, kPhones, {0, 1}, "", "", ""},
        {"the cue on the default, the master on another device", kPhones, kDefault, {0, 1}, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One application double serves all the cases, so what the previous case left must go
        // before the counts below mean anything.
        app.messages.clear();
        app.logged.clear();
        const unsigned long ids[3] = {0, mainId, phonesId};
        app.settings.outputDevice[0] = ids[c.master];
        app.settings.outputDevice[1] = ids[c.cueOn];
        app.settings.outputChannels[1][0] = c.cue[0];
        app.settings.outputChannels[1][1] = c.cue[1];
        CountingSetup setup(&app);
        // Two rebuilds of the same setup show that the message is not held back after the first
        // time: the checks below expect exactly two.
        for (int rebuild = 0; rebuild < 2; ++rebuild) setup.initAudio();
        // One client on the master's device: a second one there would mix the cue bus into the master.
        const bool twoDevices = (c.master == kPhones) != (c.cueOn == kPhones);
        // kDefault and kMain are the same device, so there are two devices only when exactly one
        // output is on kPhones. Master on kMain with the cue on kDefault gives false != false, one
        // device; kDefault with kPhones gives false != true, two.
        EXPECT_EQ(twoDevices ? 2u : 1u, setup.devices.size());
        EXPECT_EQ(c.line, setup.slotNotRouted[1]);
        for (int slot : {0, 2, 3}) EXPECT_EQ("", setup.slotNotRouted[slot]) << slot;
        if (*c.notice) {
            ASSERT_EQ(2u, app.messages.size()) << "told at each rebuild";
            // rfind with position 0 can match only at the very start, so this is a "begins with"
            // test. The double joins title and text with ": ", which is why the expected notice
            // spans both.
            EXPECT_EQ(0u, app.messages[0].rfind(c.notice, 0)) << app.messages[0];
        } else {
            // The streamed element is evaluated only when the expectation fails, and then the list
            // has at least one entry, so indexing it is valid.
            EXPECT_TRUE(app.messages.empty()) << app.messages[0];
        }
        if (*c.logged) {
            ASSERT_EQ(2u, app.logged.size());
            EXPECT_NE(std::string::npos, app.logged[0].find(c.logged)) << app.logged[0];
        } else {
            EXPECT_TRUE(app.logged.empty()) << app.logged[0];
        }
    }
}

TEST_F(AudioSetupTest, CueOnASecondDeviceAtAnotherRateGoesThroughTheCueDeviceOnly) {
    app.settings.outputDevice[1] = phonesId;
    app.settings.outputChannels[1][0] = 0;
    app.settings.outputChannels[1][1] = 1;
    CountingSetup setup(&app);
    setup.initAudio();
    ASSERT_EQ(2u, setup.devices.size());
    LinuxAudioDevice* master = setup.devices[0];
    LinuxAudioDevice* cue = setup.devices[1];
    EXPECT_EQ(cue, master->cueOutDevice);
    EXPECT_EQ((std::vector<int>{-1, -1}), pair(master->cueChannels));
    EXPECT_EQ((std::vector<int>{0, 1}), pair(cue->cueChannels));
    EXPECT_FALSE(cue->mixesInternally);
    for (bool on : cue->deckOnDevice) EXPECT_FALSE(on);
    EXPECT_TRUE(cue->isConnected());
    EXPECT_EQ(44100.0, cue->samplerate.load());
    // The cue device's rate leaves the decks alone.
    for (int d = 0; d < 4; ++d) EXPECT_EQ(std::vector<double>{48000.0}, app.deckRates[d]);
    // Without a master slot the cue device mixes on its own.
    app.settings.outputChannels[0][0] = app.settings.outputChannels[0][1] = -1;
    // This rebuilds the device list, so `master` and `cue` from above must not be used after it.
    // With output 1 unrouted, only the phones device is left, and the overall rate becomes its
    // 44100.
    setup.initAudio();
    ASSERT_EQ(1u, setup.devices.size());
    EXPECT_TRUE(setup.devices[0]->mixesInternally);
    EXPECT_EQ(44100.0, setup.getSamplerate());
}

TEST_F(AudioSetupTest, ExternalMixerPutsDecksOnTheirDevicesAndReRatesOnlyThem) {
    NullAudioDevice b;
    b.name = "B";
    b.rate = 96000;
    AudioDeviceId bId = NullAudio::add(b);
    // With an external mixer, output slot n carries deck n. Slots 0 and 1 share "Main" on 1/2 and
    // 3/4, slot 2 is on "B", and the -1 pair leaves deck 3 without a device.
    app.settings.useExternalMixer = true;
    app.settings.outputDevice[0] = app.settings.outputDevice[1] = mainId;
    app.settings.outputChannels[0][0] = 0, app.settings.outputChannels[0][1] = 1;
    app.settings.outputChannels[1][0] = 2, app.settings.outputChannels[1][1] = 3;
    app.settings.outputDevice[2] = bId;
    app.settings.outputChannels[2][0] = 0, app.settings.outputChannels[2][1] = 1;
    app.settings.outputChannels[3][0] = app.settings.outputChannels[3][1] = -1;
    CountingSetup setup(&app);
    setup.initAudio();
    ASSERT_EQ(2u, setup.devices.size());
    LinuxAudioDevice* a = setup.devices[0];
    LinuxAudioDevice* onB = setup.devices[1];
    EXPECT_EQ((std::vector<bool>{true, true, false, false}),
              (std::vector<bool>{a->deckOnDevice[0], a->deckOnDevice[1], a->deckOnDevice[2], a->deckOnDevice[3]}));
    EXPECT_EQ((std::vector<bool>{false, false, true, false}), (std::vector<bool>{onB->deckOnDevice[0], onB->deckOnDevice[1],
                                                                            onB->deckOnDevice[2], onB->deckOnDevice[3]}));
    EXPECT_EQ((std::vector<int>{2, 3}), pair(a->deckOutputChannels[1]));
    EXPECT_EQ((std::vector<int>{0, 1}), pair(onB->deckOutputChannels[2]));
    EXPECT_FALSE(a->mixesInternally || onB->mixesInternally);
    // Each device re-rates its own decks; deck 3 is on none.
    EXPECT_EQ(std::vector<double>{48000.0}, app.deckRates[0]);
    EXPECT_EQ(std::vector<double>{48000.0}, app.deckRates[1]);
    EXPECT_EQ(std::vector<double>{96000.0}, app.deckRates[2]);
    EXPECT_TRUE(app.deckRates[3].empty());
    // The decks may run at different rates here; the setup's own rate is that of the first device,
    // not the 96000 of "B".
    EXPECT_EQ(48000.0, setup.getSamplerate());
}

TEST_F(AudioSetupTest, TimecodeOnInputZeroReconnectsTheMasterDeviceWithItsInput) {
    CountingSetup setup(&app);
    setup.initAudio();
    CountingDevice* master = setup.device(0);
    EXPECT_EQ(1, master->connects);
    EXPECT_FALSE(master->hasInput);

    // The fourth value marks timecode use and the last is the input slot, so deck 1 is now driven
    // from input 0.
    app.decks[1] = {AppDouble::deck(1), false, false, true, 0};
    setup.updateAudioInputs();
    ASSERT_EQ(1u, setup.devices.size());  // the master device is input 0's device
    // The device was opened for output only, so it has to connect a second time to gain its input
    // direction.
    EXPECT_EQ(2, master->connects);
    EXPECT_TRUE(master->hasInput);
    EXPECT_TRUE(master->isConnected()) << master->errorText;
    EXPECT_EQ(2, master->inputFormat.channels);
    EXPECT_EQ((std::vector<int>{0, 1}), pair(master->inputChannels[0]));
    EXPECT_EQ(AppDouble::deck(1), master->timecodeDecks[0]);
    // Timecode goes to the deck that reads it, so no output device is set as a target, unlike a
    // live input, whose sound must reach the device playing the deck.
    EXPECT_EQ(nullptr, master->inputTargets[0]);
    EXPECT_EQ(std::vector<double>{48000.0}, app.timecodeRates);
    // Asked again, the running device is left alone.
    setup.updateAudioInputs();
    EXPECT_EQ(2, master->connects);

    // Timecode off: input 0 is unrouted on the device.
    app.decks[1] = {};
    setup.updateAudioInputs();
    EXPECT_EQ((std::vector<int>{-1, -1}), pair(master->inputChannels[0]));
    EXPECT_EQ(nullptr, master->timecodeDecks[0]);
}

TEST_F(AudioSetupTest, AnInputOnItsOwnDeviceFeedsTheDeckDeviceAndItsRateChangesNothing) {
    app.settings.inputDevice[1] = lineId;
    app.settings.inputChannels[1][0] = 0;
    app.settings.inputChannels[1][1] = 1;
    app.settings.bufferSize = 256;
    app.decks[1] = {AppDouble::deck(1), true, true, false, 1};
    CountingSetup setup(&app);
    setup.initAudio();
    ASSERT_EQ(2u, setup.devices.size());
    LinuxAudioDevice* master = setup.devices[0];
    LinuxAudioDevice* line = setup.devices[1];
    EXPECT_TRUE(line->isConnected()) << line->errorText;
    EXPECT_TRUE(line->hasInput);
    EXPECT_FALSE(line->hasOutput);
    // The line device plays nothing itself, so its input is passed to the master device, which
    // carries deck 1.
    EXPECT_EQ(master, line->inputTargets[1]);
    EXPECT_EQ(AppDouble::deck(1), line->liveFeedDecks[1]);
    EXPECT_EQ(256, line->preferredBufferSize);
    EXPECT_EQ(256, line->getCurrentBufferSize());
    EXPECT_EQ(48000, line->preferredSamplerate);
    EXPECT_EQ(-1, line->recordInput);

    app.deckRates.clear();
    app.mixRates.clear();
    // The lists were cleared just before, so anything in them would come from this call. The line
    // device carries no deck, so its 22050 must not reach the decks, the mix or the setup's rate.
    setup.setSamplerate(22050, line);
    EXPECT_TRUE(app.deckRates.empty());
    EXPECT_TRUE(app.mixRates.empty());
    EXPECT_EQ(48000.0, setup.getSamplerate());
}

TEST_F(AudioSetupTest, TheRecordInputGoesToTheRecorderAndAMissingDeckLeavesTheRouting) {
    app.recording = true;
    app.settings.inputDevice[2] = lineId;
    app.settings.inputChannels[2][0] = 0;
    app.settings.inputChannels[2][1] = 1;
    CountingSetup setup(&app);
    setup.recordInput = 2;
    setup.initAudio();
    ASSERT_EQ(2u, setup.devices.size());
    LinuxAudioDevice* line = setup.devices[1];
    EXPECT_EQ(AppDouble::fakeRecorder(), line->recorder);
    EXPECT_EQ(2, line->recordInput);
    // The input is used by the recorder alone, so it is not also passed on to a device for
    // playing.
    EXPECT_EQ(nullptr, line->inputTargets[2]);
    EXPECT_EQ(AppDouble::fakeRecorder(), setup.devices[0]->recorder);

    setup.recordInput = -1;
    app.missingDeck = 3;
    setup.updateAudioInputs();
    // Recording no longer needs the input, which would normally unroute it to {-1, -1}. But deck 3
    // could not be asked whether it uses the input, so the old routing has to stay.
    EXPECT_EQ((std::vector<int>{0, 1}), pair(line->inputChannels[2]));  // left as it was
}

TEST_F(AudioSetupTest, ARebuildAtAnotherRateStopsTheRecording) {
    app.recording = true;
    app.recorderRate = 44100;
    CountingSetup setup(&app);
    setup.initAudio();
    // The recorder runs at 44100 and the device at 48000; one file cannot hold both rates, so the
    // setup stops the recording, once.
    EXPECT_EQ(1, app.stops);
    EXPECT_EQ(std::vector<std::string>{"Recording stopped: The recording had to be stopped because the samplerate changed"},
              app.messages);
    EXPECT_EQ(nullptr, setup.devices[0]->recorder);
    // destroyAudio (false) stops a recording; (true) keeps it.
    app.recording = true;
    setup.destroyAudio(true);
    EXPECT_EQ(1, app.stops);
    // The devices are already gone after the first call, yet the recording is still stopped.
    setup.destroyAudio(false);
    EXPECT_EQ(2, app.stops);
    EXPECT_TRUE(setup.devices.empty());
}

TEST_F(AudioSetupTest, TheDevicesLockHoldsEveryDeviceAndARateChangeReRatesUnderIt) {
    app.settings.outputDevice[1] = phonesId;
    CountingSetup setup(&app);
    setup.initAudio();
    ASSERT_EQ(2u, setup.devices.size());
    setup.enterAudioDevicesCS();
    bool anyFree = false;
    // Another thread has to try the locks, since a lock that its holder may enter again would
    // prove nothing from this one. The join comes before the release, so the thread cannot find a
    // lock that was merely let go early.
    std::thread other([&] {
        for (LinuxAudioDevice* d : setup.devices)
            if (d->tryEnterCS()) {
                anyFree = true;
                d->leaveCS();
            }
    });
    other.join();
    setup.leaveAudioDevicesCS();
    EXPECT_FALSE(anyFree);
    // The master device's rate changes: decks, chains and sampler follow.
    NullAudio::setRate(mainId, 44100);
    // Read straight after setRate without waiting, so the change must have reached the host by the
    // time that call returns. The first entry is from initAudio, the second from the change.
    for (int d = 0; d < 4; ++d) EXPECT_EQ((std::vector<double>{48000.0, 44100.0}), app.deckRates[d]);
    EXPECT_EQ(44100.0, app.mixRates.back());
    EXPECT_EQ(44100.0, setup.getSamplerate());
}

TEST_F(AudioSetupTest, UnderJackAt44100TheDecksAndChainsAreReRated) {
    ASSERT_TRUE(requireTool("jackd"));
    JackServer server(jackServerName("setup"), 44100, 512);
    ASSERT_TRUE(server.running());
    server.use();
    // SetUp made "Main" the default in both directions; with 0 the default is no longer a null
    // device and the setup can reach the server.
    setDefaultAudioDevice(false, 0);
    setDefaultAudioDevice(true, 0);
    CountingSetup setup(&app);
    setup.initAudio();
    ASSERT_EQ(1u, setup.devices.size());
    EXPECT_EQ("system", setup.devices[0]->getDeviceName());
    for (int d = 0; d < 4; ++d) EXPECT_EQ(std::vector<double>{44100.0}, app.deckRates[d]);
    EXPECT_EQ(std::vector<double>{44100.0}, app.mixRates);
    EXPECT_EQ(44100.0, setup.getSamplerate());
    // Closes the device while the server is still running.
    setup.destroyAudio(true);
}
