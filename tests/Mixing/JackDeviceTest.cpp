// The Linux sound device on a real JACK server (`jackd -d dummy`, one named
// server per test): the device lists, a tone recorded by jack_capture, the
// server's rate reaching the application, and a server that dies and comes back.
#include "AudioTestDoubles.h"
#include "JackServer.h"
#include "NullAudio.h"
#include "SoundCheck.h"
#include "TestClock.h"
#include "TestSupport.h"
#include "WavFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cmath>
#include <thread>

using namespace vxtest;

namespace {

class JackDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(requireTool("jackd"));
        NullAudio::reset();
        setDefaultAudioDevice(false, 0);
    }
    void TearDown() override { rescanAudioDevices(); }
    TempDir dir;
};

bool waitFor(const std::function<bool()>& done, int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

TEST_F(JackDeviceTest, ListsShowTheDefaultsTheNullDeviceAndTheServer) {
    JackServer server(jackServerName("lists"), 48000, 512);
    ASSERT_TRUE(server.running());
    server.use();
    ASSERT_TRUE(rescanAudioDevices());
    for (bool input : {false, true}) {
        std::vector<std::string> list = deviceNames(input);
        ASSERT_GE(list.size(), 3u);
        EXPECT_EQ(input ? "Default Input Device" : "Default Output Device", list[0]);
        EXPECT_NE(list.end(), std::find(list.begin(), list.end(), "system"));
        EXPECT_NE(list.end(), std::find(list.begin(), list.end(), "Null Device"));
    }
    // With a server running, its "system" device is the default.
    HostDouble host;
    LinuxAudioDevice device(&host, 0, false, 0);
    device.connect();
    ASSERT_TRUE(device.isConnected()) << device.errorText;
    EXPECT_EQ("system", device.getDeviceName());
    EXPECT_EQ(2, LinuxAudioDevice::getNbChannels(0, false));
    EXPECT_EQ(std::vector<double>{48000.0}, host.ratesSeen());
    EXPECT_EQ(512, device.getCurrentBufferSize());
}

TEST_F(JackDeviceTest, AToneRecordedByJackCaptureHasTheExpectedLevelAndPitch) {
    ASSERT_TRUE(requireTool("jack_capture"));
    ASSERT_TRUE(requireTool("sox"));
    JackServer server(jackServerName("tone"), 48000, 512);
    ASSERT_TRUE(server.running());
    server.use();
    ASSERT_TRUE(rescanAudioDevices());
    HostDouble host;
    ToneDevice device(&host, 0, false, 0);  // amplitude 16384: half of full scale
    device.busChannels[0][0] = 0;
    device.busChannels[0][1] = 1;
    device.connect();
    ASSERT_TRUE(device.isConnected()) << device.errorText;
    std::string file = dir.file("capture.wav");
    ASSERT_TRUE(runOk({"jack_capture", "-d", "5", "-c", "2", "-dc", "-s", file}));
    device.disconnect();

    SoxStat stat = soxStat(file);
    ASSERT_TRUE(stat.ok) << stat.text;
    EXPECT_NEAR(5.0, stat.length, 0.05);
    double expected = 0.5 / std::sqrt(2.0);
    EXPECT_LT(std::fabs(20.0 * std::log10(stat.rms / expected)), 0.1) << "RMS " << stat.rms;
    // Over 5 s at 1 kHz there are about 5000 periods.
    EXPECT_NEAR(1000.0, medianPitch(file, 4000), 0.5);
}

TEST_F(JackDeviceTest, TheServersRateReachesTheApplication) {
    JackServer server(jackServerName("rate"), 44100, 256);
    ASSERT_TRUE(server.running());
    server.use();
    ASSERT_TRUE(rescanAudioDevices());
    HostDouble host;
    LinuxAudioDevice device(&host, 0, false, 0);
    device.connect();
    ASSERT_TRUE(device.isConnected()) << device.errorText;
    EXPECT_EQ(std::vector<double>{44100.0}, host.ratesSeen());
    EXPECT_EQ(44100.0, device.samplerate.load());
    EXPECT_EQ(256, device.getCurrentBufferSize());
}

TEST_F(JackDeviceTest, ADeviceWhoseServerDiesReconnectsOnceAServerRunsAgain) {
    TestClock clock;
    std::string name = jackServerName("kill");
    auto server = std::make_unique<JackServer>(name, 48000, 512);
    ASSERT_TRUE(server->running());
    server->use();
    ASSERT_TRUE(rescanAudioDevices());
    HostDouble host;
    // By its id: the default device would move to ALSA once the server is gone.
    ToneDevice device(&host, audioDeviceIdFor("JACK Audio Connection Kit", "system"), false, 0);
    device.connect();
    ASSERT_TRUE(device.isConnected()) << device.errorText;
    ASSERT_TRUE(waitFor([&] { return device.passes.load() > 10; }, 10000));
    EXPECT_EQ(0, device.checkConnection());

    server->kill();
    // Callbacks stop with the server.
    int seen = device.passes.load();
    ASSERT_TRUE(waitFor([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int now = device.passes.load();
        return std::exchange(seen, now) == now;
    }, 10000));
    clock.advance(5001);
    EXPECT_EQ(-3, device.checkConnection());
    EXPECT_FALSE(device.isConnected());  // no server to reconnect to yet
    EXPECT_EQ(-1, device.checkConnection());

    server.reset();  // clears the killed server's registry entry
    server = std::make_unique<JackServer>(name, 48000, 512);
    ASSERT_TRUE(server->running());
    clock.advance(5001);
    EXPECT_EQ(-3, device.checkConnection());
    ASSERT_TRUE(device.isConnected()) << device.errorText;
    int before = device.passes.load();
    EXPECT_TRUE(waitFor([&] { return device.passes.load() > before + 10; }, 10000));
    EXPECT_EQ(0, device.checkConnection());
}
