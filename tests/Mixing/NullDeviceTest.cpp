// The Linux sound device on null devices: device lists and ids, buffer sizes,
// failed opens, the ×32768 / ×1/32768 conversions, bit-exact capture, rate
// changes reported by the layer, and the watchdog.
#include "AudioTestDoubles.h"
#include "NullAudio.h"
#include "PlatformIndependent.h"
#include "TestClock.h"
#include "TestSupport.h"
#include "WavFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

using namespace vxtest;

namespace {

// Runs the Linux sound device against simulated devices and checks ids, sizes, errors, samples and
// recovery. A test describes a device, registers it with NullAudio::add, opens a LinuxAudioDevice
// or ToneDevice on the returned id with a HostDouble as host, and then reads the device's fields,
// the rates the host was told, or the WAV file the null device wrote. The ALSA test goes through
// ALSA's own null plugin instead. The device registry and the two defaults are shared by the whole
// process, so they are reset both before and after a test. Routing and input capture are set
// before connect.
class NullDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        NullAudio::reset();
        setDefaultAudioDevice(false, 0);
        setDefaultAudioDevice(true, 0);
        // No JACK server of another test is ever found.
        setenv("JACK_DEFAULT_SERVER", "vx-none", 1);
        // Both variables stay set for the rest of the process, since TearDown does not take them
        // back.
        setenv("JACK_NO_START_SERVER", "1", 1);
    }
    void TearDown() override {
        setDefaultAudioDevice(false, 0);
        setDefaultAudioDevice(true, 0);
        NullAudio::reset();
    }
    // GoogleTest builds a new fixture for each test, so files of the same name in two tests never
    // meet.
    TempDir dir;
};

bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

TEST_F(NullDeviceTest, ListsStartWithTheDefaultsAndSkipDevicesWithoutChannelsInTheDirection) {
    NullAudioDevice inputOnly;
    inputOnly.name = "Input Only";
    inputOnly.outputChannels = 0;
    AudioDeviceId inputId = NullAudio::add(inputOnly);

    char name[64];
    // Starts at a value that is not 0, so the check for 0 below proves that the call wrote the id.
    unsigned long id = 99;
    ASSERT_TRUE(LinuxAudioDevice::getDeviceName(0, name, sizeof name, false, &id));
    EXPECT_STREQ("Default Output Device", name);
    EXPECT_EQ(0u, id);
    ASSERT_TRUE(LinuxAudioDevice::getDeviceName(0, name, sizeof name, true, &id));
    EXPECT_STREQ("Default Input Device", name);

    std::vector<std::string> outputs = deviceNames(false), inputs = deviceNames(true);
    EXPECT_TRUE(contains(outputs, "Null Device"));
    EXPECT_FALSE(contains(outputs, "Input Only"));
    EXPECT_TRUE(contains(inputs, "Input Only"));
    EXPECT_EQ("Default Output Device", LinuxAudioDevice::getDeviceNameByID(0, false));
    EXPECT_EQ("Default Input Device", LinuxAudioDevice::getDeviceNameByID(0, true));
    EXPECT_EQ("Input Only", LinuxAudioDevice::getDeviceNameByID(inputId, true));
    // The description only set the outputs to 0. The two input channels are the null device's own
    // default.
    EXPECT_EQ(2, LinuxAudioDevice::getNbChannels(inputId, true));
    EXPECT_EQ(0, LinuxAudioDevice::getNbChannels(inputId, false));

    // A name longer than the caller's room is cut and terminated.
    char small[5];
    // Index 0 is the default device, so the search increments first and starts at index 1.
    int n = 0;
    unsigned long smallId;
    // Stops at the wanted id or at the end of the list. The buffer then holds the name read last:
    // four characters and the terminator fill its five bytes, so "Input Only" becomes "Inpu".
    while (LinuxAudioDevice::getDeviceName(++n, small, sizeof small, true, &smallId) && smallId != inputId) {}
    EXPECT_STREQ("Inpu", small);
    // Indexes run from 0 to size - 1, so the list's size is the first one refused.
    EXPECT_FALSE(LinuxAudioDevice::getDeviceName(int(inputs.size()), small, sizeof small, true, &smallId));
}

TEST_F(NullDeviceTest, IdsAreStableNonZeroAndApartPerHostApi) {
    EXPECT_EQ(audioDeviceIdFor("Null", "Null Device"), NullAudio::builtInId());
    // The same device name under two host APIs must give two ids, so the API's name has to be part
    // of what the id is made from.
    EXPECT_NE(audioDeviceIdFor("ALSA", "system"), audioDeviceIdFor("JACK Audio Connection Kit", "system"));
    EXPECT_NE(0u, audioDeviceIdFor("", ""));
    // The id of a listed device is the same every time the list is read.
    AudioDeviceInfo a, b;
    ASSERT_TRUE(findAudioDevice(NullAudio::builtInId(), &a));
    // The registry is emptied between the two lookups. The id still finds the device because it
    // comes from names, not from the order of registration.
    NullAudio::reset();
    ASSERT_TRUE(findAudioDevice(NullAudio::builtInId(), &b));
    EXPECT_EQ(a.name, b.name);
}

TEST_F(NullDeviceTest, IsDeviceWithIdZeroFollowsTheDefault) {
    NullAudioDevice other;
    other.name = "Other";
    AudioDeviceId otherId = NullAudio::add(other);
    // The default is chosen before the device opens: a device made with id 0 takes the default of
    // that moment, and its deviceId then holds the real id.
    setDefaultAudioDevice(false, NullAudio::builtInId());
    HostDouble host;
    LinuxAudioDevice device(&host, 0, false, 0);
    device.connect();
    ASSERT_TRUE(device.isConnected()) << device.errorText;
    EXPECT_EQ(NullAudio::builtInId(), device.deviceId);
    EXPECT_TRUE(device.isDevice(0, false));
    EXPECT_TRUE(device.isDevice(NullAudio::builtInId(), false));
    EXPECT_FALSE(device.isDevice(otherId, false));
    // Moving the default leaves the open stream where it is. Only the answer for id 0 changes,
    // because it is compared with the present default.
    setDefaultAudioDevice(false, otherId);
    EXPECT_FALSE(device.isDevice(0, false));
    // A device opened by its own id never answers for the default.
    LinuxAudioDevice named(&host, otherId, false, 0);
    // otherId is the default at this point, so the refusal comes from how the device was opened
    // and not from a differing id.
    EXPECT_FALSE(named.isDevice(0, false));
    EXPECT_TRUE(named.isDevice(std::to_string(otherId)));
    // An id above 2147483647 turns negative as a signed int: 3000000000 is kept as -1294967296.
    // Both spellings must find the same device.
    EXPECT_TRUE(named.isDevice(std::to_string(int32_t(otherId))));  // ids kept as signed ints in settings
    EXPECT_FALSE(named.isDevice("17"));
}

TEST_F(NullDeviceTest, PreferredBufferSizeIsClampedIntoTheHostsLimits) {
    NullAudioDevice limited;
    limited.name = "Limited";
    limited.minFrames = 128;
    limited.maxFrames = 4096;
    limited.periodFrames = 256;
    AudioDeviceId id = NullAudio::add(limited);
    // 64 is raised to the minimum of 128 and 8192 is cut to the maximum of 4096. 0 means no
    // preference and gives the device's period of 256, while 1024 lies within the limits and
    // stays.
    struct Case {
        int preferred;
        int expected;
    } cases[] = {{64, 128}, {0, 256}, {1024, 1024}, {8192, 4096}};
    HostDouble host;
    for (const Case& c : cases) {
        LinuxAudioDevice device(&host, id, false, c.preferred);
        device.connect();
        ASSERT_TRUE(device.isConnected()) << device.errorText;
        EXPECT_EQ(c.expected, device.getCurrentBufferSize()) << "preferred " << c.preferred;
        // Four bytes per frame is one 32-bit float, so the size is that of a single channel: 1024
        // frames give 4096 bytes however many channels there are.
        EXPECT_EQ(unsigned(c.expected) * 4u, device.outputBufferBytes);
    }
    // Without limits the preferred size is taken as it is.
    LinuxAudioDevice free(&host, NullAudio::builtInId(), false, 64);
    free.connect();
    EXPECT_EQ(64, free.getCurrentBufferSize());
}

TEST_F(NullDeviceTest, DevicesThatCannotOpenStayUnconnectedWithTheirError) {
    NullAudioDevice noOutputs;
    noOutputs.name = "No Outputs";
    noOutputs.outputChannels = 0;
    NullAudioDevice noRate;
    noRate.name = "No Rate";
    noRate.rate = 0;
    NullAudioDevice badInput;
    badInput.name = "Bad Input";
    // The file is never created, so the layer's open fails. The device puts "Could not open
    // device: " before the layer's own message.
    badInput.playWav = dir.file("missing.wav");
    struct Case {
        AudioDeviceId id;
        bool input;
        std::string error;
    } cases[] = {
        {NullAudio::add(noOutputs), false, "Buffers not initialized because mBytesPerFrame was 0!"},
        {NullAudio::add(noRate), false, "Could not initialize device (samplerate=0)"},
        {NullAudio::add(badInput), true, "Could not open device: Could not read the input file " +
                                              dir.file("missing.wav")},
    };
    HostDouble host;
    for (const Case& c : cases) {
        LinuxAudioDevice device(&host, c.id, c.input, 0);
        // connect reports nothing to its caller. Failure shows only in isConnected and errorText.
        device.connect();
        EXPECT_FALSE(device.isConnected());
        EXPECT_EQ(c.error, device.errorText);
        // The watchdog gives the same -1 as for a device that was never connected, so a failed
        // open is not taken for a stall.
        EXPECT_EQ(-1, device.checkConnection());
    }
    // None of the three failures may reach the host as a rate, not even the device whose rate is
    // 0.
    EXPECT_TRUE(host.ratesSeen().empty());
}

TEST_F(NullDeviceTest, TenSecondsCapturedEqualThePassOutputBitForBit) {
    NullAudioDevice capture;
    capture.name = "Capture";
    capture.outputChannels = 4;
    capture.rate = 48000;
    capture.periodFrames = 480;
    capture.pace = 0;  // as fast as it goes
    // 480000 frames at 48000 Hz are ten seconds, or 1000 periods of 480. The exact stop makes the
    // length of the file predictable.
    capture.stopAfterFrames = 480000;
    capture.writeWav = dir.file("capture.wav");
    AudioDeviceId id = NullAudio::add(capture);
    HostDouble host;
    {
        ToneDevice device(&host, id, false, 0);
        device.busChannels[0][0] = 0;
        device.busChannels[0][1] = 1;
        // The left cue goes to channel 3 and the right one to channel 2, so a mix-up of the pair
        // shows in the comparison below.
        device.cueChannels[0] = 3;  // channels in any order
        device.cueChannels[1] = 2;
        device.connect();
        ASSERT_TRUE(device.isConnected()) << device.errorText;
        EXPECT_EQ(std::vector<double>{48000.0}, host.ratesSeen());
        ASSERT_TRUE(NullAudio::waitFrames(id, 480000, 20000));
        device.disconnect();
    }
    WavData wav;
    ASSERT_TRUE(readWavFile(dir.file("capture.wav"), &wav));
    ASSERT_EQ(4, wav.channels);
    ASSERT_EQ(48000, wav.rate);
    ASSERT_EQ(480000u, wav.frames());
    size_t mismatches = 0;
    for (size_t k = 0; k < wav.frames(); ++k) {
        // The scale is a power of two, so the product is exact in float: a peak of 16384 becomes
        // 0.5. That is what allows a comparison without tolerance.
        float master = ToneDevice::sample((long long)k, 1000.0, 48000.0, 16384.0) * (1.0f / 32768.0f);
        float cue = ToneDevice::sample((long long)k, 500.0, 48000.0, 16384.0) * (1.0f / 32768.0f);
        const float* f = &wav.samples[k * 4];
        // The right cue is the left one negated. With the cue pair swapped, channel 2 carries the
        // right side, hence -cue before cue.
        float expected[4] = {master, master, -cue, cue};
        // Comparing bytes also tells -0.0 from 0.0, which == would treat as equal. Mismatches are
        // counted so that a broken run gives one failure and not thousands.
        if (memcmp(f, expected, sizeof expected) != 0) ++mismatches;
    }
    EXPECT_EQ(0u, mismatches);
    // The file is what sox reads too.
    RunResult stat = run({"sox", dir.file("capture.wav"), "-n", "stat"});
    // sox counts samples over all channels: 480000 frames times 4 is 1920000.
    EXPECT_NE(std::string::npos, stat.err.find("Samples read:           1920000")) << stat.err;
}

TEST_F(NullDeviceTest, InputsArriveScaledAndChannelsBeyondTheDeviceGiveSilence) {
    ASSERT_TRUE(requireTool("sox"));
    std::string source = dir.file("in.wav");
    // Half a second at 48000 Hz is 24000 frames, more than the 4096 played. Each channel has its
    // own pitch, so that swapped channels can be told apart.
    ASSERT_TRUE(runOk({"sox", "-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32", source, "synth",
                       "0.5", "sine", "440", "sine", "660", "vol", "0.5"}));
    WavData played;
    ASSERT_TRUE(readWavFile(source, &played));
    NullAudioDevice line;
    line.name = "Line In";
    line.playWav = source;
    line.pace = 0;
    line.stopAfterFrames = 4096;
    line.periodFrames = 256;
    AudioDeviceId id = NullAudio::add(line);
    HostDouble host;
    ToneDevice device(&host, id, true, 0);
    device.keepInputs = true;
    device.inputChannels[0][0] = 1;  // swapped pair
    device.inputChannels[0][1] = 0;
    device.inputChannels[1][0] = 4;  // not on a two-channel device
    device.inputChannels[1][1] = 5;
    device.connect();
    ASSERT_TRUE(device.isConnected()) << device.errorText;
    EXPECT_TRUE(host.ratesSeen().empty());  // an input device does not re-rate the decks
    ASSERT_TRUE(NullAudio::waitFrames(id, 4096, 10000));
    device.disconnect();
    // Exactly 16 periods of 256 frames: no pass is lost or seen twice.
    ASSERT_EQ(4096u, device.inputSeen[0][0].size());
    for (size_t k = 0; k < 4096; ++k) {
        // Samples are interleaved, so 2 * k + 1 is the second channel, which the swapped pair
        // delivers first. Scaling by 32768 is exact, so 0.5 must arrive as exactly 16384.
        ASSERT_EQ(played.samples[2 * k + 1] * 32768.0f, device.inputSeen[0][0][k]) << k;
        ASSERT_EQ(played.samples[2 * k] * 32768.0f, device.inputSeen[0][1][k]) << k;
        ASSERT_EQ(0.0f, device.inputSeen[1][0][k]);
        ASSERT_EQ(0.0f, device.inputSeen[1][1][k]);
    }
    // Ends at the size of one period, not at the running total of 4096 frames.
    EXPECT_EQ(256, device.inputWrite[0].load());
}

TEST_F(NullDeviceTest, ARateReportedByTheLayerReRatesUnderTheDevicesLock) {
    NullAudioDevice both;
    both.name = "Both";
    AudioDeviceId id = NullAudio::add(both);
    HostDouble host;
    ToneDevice output(&host, id, false, 0);
    ToneDevice input(&host, id, true, 0);
    host.devices = {&output, &input};
    VellmixPlayer* deck = reinterpret_cast<VellmixPlayer*>(&host);  // only compared, never used
    // With a deck in one of its timecode slots, the input passes a new rate on to the host's
    // timecodeRates.
    input.timecodeDecks[2] = deck;
    output.connect();
    input.connect();
    ASSERT_TRUE(output.isConnected() && input.isConnected());
    NullAudio::setRate(id, 44100);
    // 48000 comes from the output's connect and 44100 from the change. The input adds nothing to
    // this list. Nothing waits here, so the change must be fully delivered when setRate returns.
    EXPECT_EQ((std::vector<double>{48000.0, 44100.0}), host.ratesSeen());
    EXPECT_EQ(std::vector<double>{44100.0}, host.timecodeRates);
    EXPECT_EQ(2, host.entered.load());  // once per device
    EXPECT_EQ(44100.0, output.samplerate.load());
    EXPECT_EQ(44100.0, input.samplerate.load());
}

TEST_F(NullDeviceTest, WatchdogReconnectsADeviceWhoseCallbacksStop) {
    TestClock clock;
    NullAudioDevice stalls;
    stalls.name = "Stalls";
    stalls.periodFrames = 256;
    AudioDeviceId id = NullAudio::add(stalls);
    HostDouble host;
    ToneDevice device(&host, id, false, 0);
    EXPECT_EQ(-1, device.checkConnection());  // never connected
    device.connect();
    ASSERT_TRUE(NullAudio::waitFrames(id, 2048, 10000));
    EXPECT_EQ(0, device.checkConnection());
    // The stall comes before the clock is moved, so that no callback falls after the jump and
    // makes the stream look alive.
    NullAudio::setStalled(id, true);
    long long before = NullAudio::framesDone(id);
    // Moves the test's clock past the watchdog's limit, so the timeout needs no real waiting.
    clock.advance(5001);
    // The results differ by cause: -1 is not connected, 0 is running, -2 is a requested reconnect
    // and -3 is a timeout. The reconnect has already happened when -3 is returned.
    EXPECT_EQ(-3, device.checkConnection());
    EXPECT_EQ(1, device.reconnects);
    EXPECT_EQ(1, device.timeouts);
    ASSERT_TRUE(device.isConnected());
    // The new stream calls back again.
    ASSERT_TRUE(NullAudio::waitFrames(id, before + 2048, 10000));
    EXPECT_EQ(0, device.checkConnection());
    device.reconnectRequested = true;
    EXPECT_EQ(-2, device.checkConnection());
    EXPECT_TRUE(device.isConnected());
}

TEST_F(NullDeviceTest, PassesFindingTheDeviceLockTakenPlaySilence) {
    NullAudioDevice quick;
    quick.name = "Quick";
    quick.pace = 0;
    quick.writeWav = dir.file("locked.wav");
    AudioDeviceId id = NullAudio::add(quick);
    HostDouble host;
    ToneDevice device(&host, id, false, 0);
    device.busChannels[0][0] = 0;
    device.busChannels[0][1] = 1;
    // Taken before connect, so that not even the first pass can get the lock.
    device.enterCS();
    device.connect();
    ASSERT_TRUE(NullAudio::waitFrames(id, 512 * 8, 10000));
    device.leaveCS();
    device.disconnect();
    // At least 8, one for each 512-frame period waited for. Without pacing more passes may run
    // before the lock is released.
    EXPECT_GE(device.lockMisses.load(), 8);
    WavData wav;
    ASSERT_TRUE(readWavFile(dir.file("locked.wav"), &wav));
    ASSERT_GE(wav.frames(), 512u * 8);
    // Only the first 4096 frames, two samples each, are checked. Passes between leaveCS and
    // disconnect may find the lock free and play the tone.
    for (size_t k = 0; k < 512 * 8 * 2; ++k) ASSERT_EQ(0.0f, wav.samples[k]) << k;
}

TEST_F(NullDeviceTest, PortAudiosAlsaDevicesOpenAndCallBack) {
    // No sound card here: ALSA's null plugin, listed through a hint in ~/.asoundrc.
    ASSERT_TRUE(writeFile(dir.file(".asoundrc"),
                          "pcm.vxnull {\n    type null\n    hint { show on description \"Null PCM for tests\" }\n}\n"));
    std::string home = getenv("HOME") ? getenv("HOME") : "";
    // ALSA looks for .asoundrc in the home folder, so HOME must point to the test's folder before
    // the rescan.
    setenv("HOME", dir.path().c_str(), 1);
    ASSERT_TRUE(rescanAudioDevices());
    AudioDeviceId id = audioDeviceIdFor("ALSA", "vxnull");
    AudioDeviceInfo info;
    bool listed = findAudioDevice(id, &info);
    // HOME is put back before the assertion on listed, because a failed ASSERT leaves the test at
    // once.
    setenv("HOME", home.c_str(), 1);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(contains(deviceNames(false), "vxnull"));
    HostDouble host;
    {
        ToneDevice device(&host, id, false, 256);
        device.busChannels[0][0] = 0;
        device.busChannels[0][1] = 1;
        device.connect();
        ASSERT_TRUE(device.isConnected()) << device.errorText;
        // A plug-in's device plays in periods of a sound server's usual cycle
        // at least (1024 frames at 48 kHz, at the device's rate), above the
        // 256 frames asked for.
        EXPECT_NEAR(info.defaultRate * 1024.0 / 48000.0, device.getCurrentBufferSize(), 1.0) << info.defaultRate;
        EXPECT_EQ(64, device.channelCount);  // at most 64 channels are opened
        EXPECT_EQ(std::vector<double>{info.defaultRate}, host.ratesSeen());
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Leaves as soon as 20 passes have run. The ten seconds only bound the wait when callbacks
        // fail to come.
        while (device.passes.load() < 20 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GE(device.passes.load(), 20);
        device.disconnect();
    }
    // With HOME restored, this reads the list again so that later tests do not find the plugin's
    // device.
    rescanAudioDevices();
}

TEST_F(NullDeviceTest, ConnectPrintsTheFormatOfEachDirection) {
    NullAudioDevice both;
    both.name = "Printed";
    both.rate = 44100;
    AudioDeviceId id = NullAudio::add(both);
    HostDouble host;
    LinuxAudioDevice device(&host, id, true, 0);
    // Set before connect, which then opens and prints both directions, the input first.
    device.hasOutput = true;  // an output device that gained its input
    testing::internal::CaptureStdout();
    device.connect();
    std::string out = testing::internal::GetCapturedStdout();
    // Bytes per frame is 4 although there are two channels, because each channel has its own
    // buffer of 32-bit floats.
    std::string format = "Device Format Flags 33\nDevice Format Bits Per Channel 32\nDevice Format Bytes Per Frame 4\n"
                         "Device Format Channels Per Frame 2\nDevice Format Samplerate 44100\n";
    // The id is printed as a signed int, so a large one appears with a minus sign in the expected
    // text too.
    std::string idText = std::to_string(int(id));
    EXPECT_EQ("Connect!\nInput Device Audio ID: " + idText + "\n" + format + "Output Device Audio ID: " + idText +
                  "\n" + format,
              out);
}

TEST_F(NullDeviceTest, WavReaderAgreesWithSoxAndRefusesWhatItCannotRead) {
    ASSERT_TRUE(requireTool("sox"));
    struct Case {
        std::string name;
        std::vector<std::string> format;  // sox output options
        bool readable;
    } cases[] = {
        {"pcm16_stereo.wav", {"-c", "2", "-b", "16", "-e", "signed-integer"}, true},
        {"float_mono.wav", {"-c", "1", "-b", "32", "-e", "floating-point"}, true},
        {"float_3ch_extensible.wav", {"-c", "3", "-b", "32", "-e", "floating-point"}, true},
        {"pcm24.wav", {"-c", "2", "-b", "24", "-e", "signed-integer"}, false},
    };
    for (const Case& c : cases) {
        std::string file = dir.file(c.name);
        std::vector<std::string> make = {"sox", "-n", "-r", "22050"};
        make.insert(make.end(), c.format.begin(), c.format.end());
        make.insert(make.end(), {file, "synth", "0.05", "sine", "440", "vol", "0.7"});
        ASSERT_TRUE(runOk(make));
        WavData wav;
        ASSERT_EQ(c.readable, readWavFile(file, &wav)) << c.name;
        if (!c.readable) continue;
        // sox decodes the same file to raw 32-bit floats on its standard output, four bytes a
        // sample, as an independent reference.
        RunResult raw = run({"sox", file, "-t", "f32", "-"});
        ASSERT_EQ(0, raw.exitCode);
        std::vector<float> expected(raw.out.size() / 4);
        memcpy(expected.data(), raw.out.data(), expected.size() * 4);
        EXPECT_EQ(22050, wav.rate) << c.name;
        // Exact equality holds for the 16-bit file too, since a 16-bit value divided by 32768 fits
        // a float without rounding.
        EXPECT_EQ(expected, wav.samples) << c.name;
    }
    // A file cut inside its data keeps the whole frames that are there.
    std::vector<uint8_t> bytes = readBytes(dir.file("pcm16_stereo.wav"));
    WavData cut;
    // 44 bytes of header, ten 16-bit stereo frames of 4 bytes, and 3 bytes of an eleventh frame,
    // which is dropped.
    ASSERT_TRUE(parseWav(bytes.data(), 44 + 4 * 10 + 3, &cut));
    EXPECT_EQ(10u, cut.frames());
    // 30 bytes end inside the 44-byte header, so there is no sound data to keep and the parse
    // fails.
    EXPECT_FALSE(parseWav(bytes.data(), 30, &cut));
}
