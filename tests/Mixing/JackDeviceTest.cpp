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

#include <jack/jack.h>
#include <libintl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
    // A listing client a loaded server does not answer in time lists no
    // server device; a listing asked again finds it. (The ALSA devices alone
    // make lists of three or more: the wait is for the server's device.)
    auto listed = [](bool input) {
        const std::vector<std::string> list = deviceNames(input);
        return std::find(list.begin(), list.end(), "system") != list.end();
    };
    ASSERT_TRUE(waitFor([&] { return rescanAudioDevices() && listed(false) && listed(true); }, 30000));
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
    // The opening may still go on after connect (a loaded server answers
    // late): the capture starts once the device plays on the server with
    // both ports linked, or its first part would be silence.
    auto linked = [&](const char* port, const char* to) {
        return server.listing({"-c", port}).find(to) != std::string::npos;
    };
    const auto connected = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] {
        return !device.standingIn() && linked("Vellmix:out_1", "system:playback_1") &&
               linked("Vellmix:out_2", "system:playback_2");
    }, 10000)) << "the device never played on the server";
    std::printf("played on the server %.2f s after connect\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - connected).count());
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
    // Once the device plays, the server's period is the block size. (A first
    // opening that took longer than the opening waits for, seen on a loaded
    // machine and told as "does not answer", leaves the buffers at the size
    // the stream stood in with, which the server's shorter periods fit.)
    if (!device.errorText.empty()) std::printf("the first opening came late: %s\n", device.errorText.c_str());
    ASSERT_TRUE(waitFor([&] { return !device.standingIn(); }, 10000)) << "the device never played";
    EXPECT_TRUE(waitFor([&] { return device.getCurrentBufferSize() == 256; }, 2000)) << device.getCurrentBufferSize();
}

// A stream closed while its callback runs: libjack cancels the callback's
// thread as it closes the client, and the cancel is acted on once the
// callback is done. (Acted on in a destructor, it ended the process:
// "terminate called without an active exception".) Three rounds, each with
// the callback held in a sleep when the stream is closed.
TEST_F(JackDeviceTest, AStreamClosedDuringItsCallbackClosesCleanly) {
    JackServer server(jackServerName("cancel"), 48000, 512);
    ASSERT_TRUE(server.running());
    server.use();
    ASSERT_TRUE(rescanAudioDevices());
    const AudioDeviceId system = audioDeviceIdFor("JACK Audio Connection Kit", "system");
    struct Slow : AudioStreamClient {
        std::atomic<int> calls{0};
        std::atomic<bool> slow{false}, inside{false};
        void process(const float* const*, int, float* const* out, int outChannels, int frames) override {
            for (int c = 0; c < outChannels; ++c) std::fill(out[c], out[c] + frames, 0.0f);
            calls.fetch_add(1);
            if (slow.load()) {
                inside.store(true);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        }
    };
    for (int round = 0; round < 3; ++round) {
        Slow client;
        std::string error;
        std::unique_ptr<AudioStream> stream = openAudioStream(system, 0, 2, 512, &client, &error);
        ASSERT_TRUE(stream) << error;
        ASSERT_TRUE(stream->start());
        ASSERT_TRUE(waitFor([&] { return client.calls.load() > 5; }, 5000)) << "round " << round << ": no callbacks";
        client.slow.store(true);
        ASSERT_TRUE(waitFor([&] { return client.inside.load(); }, 5000));
        const auto closing = std::chrono::steady_clock::now();
        stream.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(5)) << "round " << round;
    }
    // The server has only its own client left.
    EXPECT_EQ(std::string::npos, server.listing().find("Vellmix")) << server.listing();
}

// libjack cancels its threads at any instruction when it closes a client;
// one cancelled inside strerror (its report of an ended server's socket)
// left the C library's gettext locks held, and the next bindtextdomain in
// the process (PipeWire's ALSA plug-in, opened again with the device list
// after the server's return) waited for good. Threads made cancellable as
// libjack makes its own, each cancelled while it reports errors with
// strerror; a text domain is bound afterwards. In a child process: locks
// left held would keep the test process from ending.
TEST(JackThreadCancel, AThreadCancelledInsideStrerrorLeavesNoLockHeld) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer runs a signal's handler at a point of its own choosing
    // and its instrumentation puts cleanups in every function: an
    // asynchronous cancel then ends the thread in std::terminate, wherever
    // it came.
    GTEST_SKIP() << "asynchronous cancellation cannot unwind through ThreadSanitizer's instrumentation";
#endif
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int round = 0; round < 300; ++round) {
            pthread_t reporter;
            const auto report = [](void*) -> void* {
                pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
                for (;;) {
                    const char* volatile text = strerror(ECONNRESET);
                    (void)text;
                }
            };
            if (pthread_create(&reporter, nullptr, report, nullptr) != 0) _exit(2);
            usleep(100 + round % 7 * 50);
            pthread_cancel(reporter);
            pthread_join(reporter, nullptr);
        }
        bindtextdomain("vellmix-test", "/tmp");
        _exit(0);
    }
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 600 && (ended = waitpid(child, &status, WNOHANG)) == 0; ++i) usleep(50000);
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "binding a text domain waited for good after the cancels";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A device of the server whose server is killed and started again, stopped
// (SIGSTOP) and let go on, or absent when the device opens: the mixing pass
// never stops (the layer's clock stands in), the loss is news within 2 s,
// and the device plays on the server again within 5 s of its return,
// linked as before, without a single call of the watchdog in between
// (the main thread may be held by a message box).
struct Outage {
    const char* name;
    enum Kind { kKilled, kStopped, kAbsent } kind;
    const char* why;  // in the loss news
};
void PrintTo(const Outage& o, std::ostream* os) { *os << o.name; }  // stable test names
class JackOutageTest : public JackDeviceTest, public ::testing::WithParamInterface<Outage> {};

TEST_P(JackOutageTest, ThePassGoesOnAndTheDeviceComesBackByItself) {
    const Outage& o = GetParam();
    const std::string name = jackServerName(o.name);
    auto server = std::make_unique<JackServer>(name, 48000, 512);
    ASSERT_TRUE(server->running());
    server->use();
    ASSERT_TRUE(rescanAudioDevices());
    const AudioDeviceId system = audioDeviceIdFor("JACK Audio Connection Kit", "system");
    if (o.kind == Outage::kAbsent) server.reset();
    HostDouble host;
    ToneDevice device(&host, system, false, 0);
    host.devices = {&device};
    device.busChannels[0][0] = 0;
    device.busChannels[0][1] = 1;
    device.connect();
    ASSERT_TRUE(device.isConnected()) << device.errorText;
    auto passesGoOn = [&] {
        const int before = device.passes.load();
        return waitFor([&] { return device.passes.load() > before + 20; }, 5000);
    };
    auto news = [&] {
        std::string all;
        device.checkConnection();
        for (const auto& n : device.takeConnectionNews()) all += std::string(n.tell ? "tell: " : "log: ") + n.text + "\n";
        return all;
    };
    // Our port linked by hand to a second port too, as a DJ may have done.
    auto links = [&] { return server->listing({"-c", "Vellmix:out_1"}); };
    if (o.kind != Outage::kAbsent) {
        ASSERT_TRUE(waitFor([&] { return !device.standingIn(); }, 5000));
        ASSERT_EQ(0, server->tool("jack_connect", {"Vellmix:out_1", "system:playback_2"}).exitCode);
        ASSERT_TRUE(waitFor([&] { return links().find("system:playback_2") != std::string::npos; }, 5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the links are read once a second
        EXPECT_EQ("", news());
        const auto lostAt = std::chrono::steady_clock::now();
        if (o.kind == Outage::kKilled) server->kill();
        else ::kill(server->pid(), SIGSTOP);
        std::string told;
        const std::string loss =
            "tell: The sound device \"system (JACK Audio Connection Kit)\" stopped (" + std::string(o.why) + ")";
        EXPECT_TRUE(waitFor([&] { return (told += news()).find(loss) != std::string::npos; }, 2000))
            << "the loss was not told within 2 s: " << told;
        EXPECT_LT(std::chrono::steady_clock::now() - lostAt, std::chrono::seconds(2));
        EXPECT_TRUE(device.standingIn());
        EXPECT_TRUE(passesGoOn()) << "the pass stopped with the server";
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_TRUE(device.standingIn());
        if (o.kind == Outage::kKilled) {
            server.reset();  // clears the killed server's registry entry
            server = std::make_unique<JackServer>(name, 48000, 512);
        } else {
            ::kill(server->pid(), SIGCONT);
        }
    } else {
        EXPECT_TRUE(device.standingIn());
        EXPECT_TRUE(passesGoOn()) << "nothing plays while the device is missing";
        const std::string told = news();
        EXPECT_NE(told.find("tell: The sound device chosen in the options is not there."), std::string::npos) << told;
        server = std::make_unique<JackServer>(name, 48000, 512);
    }
    ASSERT_TRUE(server->running());
    const auto backAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return !device.standingIn(); }, 5000)) << "the device did not come back within 5 s";
    std::printf("%s: back %.2f s after the server\n", o.name,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - backAt).count());
    EXPECT_TRUE(passesGoOn());
    // (A killed server's name is cleared by starting and stopping a server of
    // that name first, which the device may meet and lose again.)
    std::string told;
    const std::string back = "log: The sound device \"system (JACK Audio Connection Kit)\" is back";
    EXPECT_TRUE(waitFor([&] { return (told += news()).find(back) != std::string::npos; }, 2000)) << told;
    // Linked as before: to both system ports after a loss, to the first at first.
    // The links are made one after the other (and tried again once a second
    // while a port is missing), so a loss waits for both.
    const bool both = o.kind != Outage::kAbsent;
    ASSERT_TRUE(waitFor([&] {
        const std::string now = links();
        return now.find("system:playback_1") != std::string::npos &&
               (!both || now.find("system:playback_2") != std::string::npos);
    }, 5000)) << links();
    EXPECT_EQ(both, links().find("system:playback_2") != std::string::npos) << links();
    // The server's clients: ours once.
    const std::string clients = server->listing();
    EXPECT_EQ(2, std::count(clients.begin(), clients.end(), '\n') - 4) << clients;  // system's 4 ports, our 2
    EXPECT_EQ(std::string::npos, clients.find("Vellmix-01")) << clients;
}

INSTANTIATE_TEST_SUITE_P(Outages, JackOutageTest,
                         ::testing::Values(Outage{"killed", Outage::kKilled, "its sound server ended"},
                                           Outage{"stopped", Outage::kStopped, "its sound server does not answer"},
                                           Outage{"absent", Outage::kAbsent, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// A loss is told each time it happens: a device opened anew (the options
// window does so) after a loss, before its return was read, plays without a
// "back"; the next loss of the server is told all the same, not taken for
// the earlier one still open.
TEST_F(JackDeviceTest, ALossAfterTheDeviceWasOpenedAnewIsToldAgain) {
    const std::string name = jackServerName("anew");
    auto server = std::make_unique<JackServer>(name, 48000, 512);
    ASSERT_TRUE(server->running());
    server->use();
    ASSERT_TRUE(waitFor([] { return rescanAudioDevices(); }, 5000));
    HostDouble host;
    ToneDevice device(&host, audioDeviceIdFor("JACK Audio Connection Kit", "system"), false, 0);
    host.devices = {&device};
    device.connect();
    ASSERT_TRUE(device.isConnected()) << device.errorText;
    auto news = [&] {
        std::string all;
        device.checkConnection();
        for (const auto& n : device.takeConnectionNews()) all += std::string(n.tell ? "tell: " : "log: ") + n.text + "\n";
        return all;
    };
    const std::string loss = "tell: The sound device \"system (JACK Audio Connection Kit)\" stopped (its sound server ended)";
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(waitFor([&] { return !device.standingIn(); }, 10000)) << "round " << round;
        news();
        server->kill();
        std::string told;
        EXPECT_TRUE(waitFor([&] { return (told += news()).find(loss) != std::string::npos; }, 5000))
            << "round " << round << ": " << told;
        server.reset();  // clears the killed server's registry entry
        server = std::make_unique<JackServer>(name, 48000, 512);
        ASSERT_TRUE(server->running());
        // Back on the server, and opened anew before its return is read.
        ASSERT_TRUE(waitFor([&] { return !device.standingIn(); }, 10000)) << "round " << round;
        device.disconnect();
        device.connect();
        ASSERT_TRUE(device.isConnected()) << device.errorText;
    }
}

namespace {
// A client that plays silence.
struct SilentClient : AudioStreamClient {
    void process(const float* const*, int, float* const* out, int outChannels, int frames) override {
        for (int c = 0; c < outChannels; ++c) std::fill(out[c], out[c] + frames, 0.0f);
    }
};
}  // namespace

// Two outputs on one server are two clients, named by the server in the
// order they come ("Vellmix", "Vellmix-01"). After the server's return each
// takes its own name again, whichever opens first: here the second output
// comes back alone, and what was linked to "Vellmix-01" by name (another
// program's input, a DJ's patch) must still be the second output.
TEST_F(JackDeviceTest, AnOutputComesBackUnderItsOwnClientName) {
    SilentClient first, second;
    const std::string name = jackServerName("names");
    auto server = std::make_unique<JackServer>(name, 48000, 512);
    ASSERT_TRUE(server->running());
    server->use();
    ASSERT_TRUE(waitFor([] { return rescanAudioDevices(); }, 5000));
    const AudioDeviceId system = audioDeviceIdFor("JACK Audio Connection Kit", "system");
    auto master = openKeptAudioStream(system, 0, 2, 0, 48000, &first);
    auto headphones = openKeptAudioStream(system, 0, 2, 0, 48000, &second);
    auto clients = [&] { return server->listing(); };
    ASSERT_TRUE(waitFor([&] { return clients().find("Vellmix-01:out_1") != std::string::npos; }, 5000)) << clients();
    master.reset();
    server->kill();
    server.reset();  // clears the killed server's registry entry
    server = std::make_unique<JackServer>(name, 48000, 512);
    ASSERT_TRUE(server->running());
    EXPECT_TRUE(waitFor([&] { return clients().find("Vellmix-01:out_1") != std::string::npos; }, 10000)) << clients();
    EXPECT_EQ(std::string::npos, clients().find("Vellmix:")) << clients();
}

// Two outputs come back after each clean end and start of their server while
// other clients come and go on it (a DJ's patchbay, jack_lsp): each end
// meets clients being opened, told and closed on several threads. The
// process must outlive it (libjack's writes to the ended server raised
// SIGPIPE on a thread that had not blocked it: the test process died so in
// 2 runs of 11) and every output must come back each time.
TEST_F(JackDeviceTest, TwoOutputsComeBackAfterEachCleanEndWhileOtherClientsComeAndGo) {
    SilentClient first, second;
    const std::string name = jackServerName("ends");
    auto server = std::make_unique<JackServer>(name, 48000, 512);
    ASSERT_TRUE(server->running());
    server->use();
    ASSERT_TRUE(waitFor([] { return rescanAudioDevices(); }, 5000));
    const AudioDeviceId system = audioDeviceIdFor("JACK Audio Connection Kit", "system");
    auto master = openKeptAudioStream(system, 0, 2, 0, 48000, &first);
    auto headphones = openKeptAudioStream(system, 0, 2, 0, 48000, &second);
    std::atomic<bool> churning{true};
    std::vector<std::thread> others;
    // Joined however the test ends (an assertion returns from the middle).
    struct Joined {
        std::atomic<bool>& churning;
        std::vector<std::thread>& threads;
        ~Joined() {
            churning = false;
            for (std::thread& t : threads)
                if (t.joinable()) t.join();
        }
    } joined{churning, others};
    for (int t = 0; t < 2; ++t)
        others.emplace_back([&] {
            while (churning) run(boundedTool({"jack_lsp", "-s", name}, 5));
        });
    for (int round = 0; round < 12 && !HasFailure(); ++round) {
        EXPECT_TRUE(waitFor([&] { return !master->standingIn() && !headphones->standingIn(); }, 15000))
            << "round " << round << ": an output did not come back";
        server.reset();  // a clean end
        server = std::make_unique<JackServer>(name, 48000, 512);
        ASSERT_TRUE(server->running());
    }
    EXPECT_TRUE(waitFor([&] { return !master->standingIn() && !headphones->standingIn(); }, 15000))
        << "an output did not come back after the last start";
}

namespace {

// Opens and closes a client of one name on the server `server` `times`
// times; the openings that failed.
int openAndCloseClients(const char* server, const char* name, int times) {
    int failed = 0;
    for (int i = 0; i < times; ++i) {
        jack_status_t status;
        jack_client_t* client =
            jack_client_open(name, jack_options_t(JackNoStartServer | JackUseExactName | JackServerName), &status, server);
        if (!client) {
            ++failed;
            continue;
        }
        jack_activate(client);
        jack_client_close(client);
    }
    return failed;
}

constexpr int kTwinOpenings = 150;

}  // namespace

// The other process of the test below (run by it with VX_TWIN_SERVER set).
TEST(JackTwinProcess, OpensAndClosesClients) {
    const char* server = getenv("VX_TWIN_SERVER");
    if (!server) GTEST_SKIP() << "run by JackDeviceTest.ClientsOfOneNameOnTwoServersOpenAtTheSameTime";
    const int failed = openAndCloseClients(server, "vxtwin", kTwinOpenings);
    std::printf("failed openings: %d\n", failed);
    _exit(failed > 255 ? 255 : failed);
}

// libjack names a client's socket after the client's name alone: two
// processes that open a client of one name on two servers at the same time
// (two copies of the program on two servers) took each other's servers'
// messages, and openings failed (23 of 300 in each process) or waited for
// good. Every opening on both servers succeeds.
TEST_F(JackDeviceTest, ClientsOfOneNameOnTwoServersOpenAtTheSameTime) {
    JackServer mine(jackServerName("twin_a"), 48000, 512), theirs(jackServerName("twin_b"), 48000, 512);
    ASSERT_TRUE(mine.running());
    ASSERT_TRUE(theirs.running());
    const std::string self = "/proc/self/exe", filter = "--gtest_filter=JackTwinProcess.*";
    const std::string env = "VX_TWIN_SERVER=" + theirs.name();
    std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(const_cast<char*>(env.c_str()));
    envp.push_back(nullptr);
    pid_t other = -1;
    ASSERT_EQ(0, posix_spawn(&other, self.c_str(), nullptr, nullptr, argv.data(), envp.data()));
    const int failedHere = openAndCloseClients(mine.name().c_str(), "vxtwin", kTwinOpenings);
    int status = -1;
    ASSERT_EQ(other, waitpid(other, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, failedHere) << "openings failed in this process";
    EXPECT_EQ(0, WEXITSTATUS(status)) << "openings failed in the other process";
}
