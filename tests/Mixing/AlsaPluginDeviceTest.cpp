// The sound device on an ALSA plug-in device that plays and records, with a
// line input taken on the output's device: a device of the user's own ALSA
// configuration whose playback goes to one private PipeWire (a null sink
// drives it) and whose recording comes from another (a test tone), so that
// the recording can stall on its own (its server stopped) while the
// playback's server plays on.
#include "AudioTestDoubles.h"
#include "JackServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <vector>

extern char** environ;

using namespace vxtest;

namespace {

using Clock = std::chrono::steady_clock;

bool waitFor(const std::function<bool()>& done, double seconds) {
    const auto until = Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Sets environment variables for the test's time, as they were afterwards
// (the other tests of a run in one process see the machine's own).
class ScopedEnv {
public:
    void set(const std::string& name, const std::string& value) {
        const char* old = getenv(name.c_str());
        saved_.push_back({name, old ? old : "", old != nullptr});
        setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had) setenv(it->name.c_str(), it->value.c_str(), 1);
            else unsetenv(it->name.c_str());
        }
    }

private:
    struct Saved {
        std::string name, value;
        bool had;
    };
    std::vector<Saved> saved_;
};

// Two private PipeWire servers with WirePlumber each, on a session bus of
// their own: "vx-play" with a null sink, "vx-line" with a test tone source.
class TwoServers {
public:
    TwoServers(const std::string& folder, ScopedEnv* env) : folder_(folder), env_(env) {}
    ~TwoServers() {
        for (pid_t& p : managers_) endProcess(p, SIGTERM);
        for (pid_t& p : servers_) endProcess(p, SIGTERM);
        if (busPid_ > 0) kill(busPid_, SIGTERM);
    }
    bool start() {
        const RunResult bus = run({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"});
        const size_t end = bus.out.find('\n');
        if (end == std::string::npos) return false;
        busPid_ = pid_t(atoi(bus.out.c_str() + end + 1));
        mkdir(runtime().c_str(), 0700);
        env_->set("XDG_RUNTIME_DIR", runtime());
        env_->set("DBUS_SESSION_BUS_ADDRESS", bus.out.substr(0, end));
        env_->set("PIPEWIRE_LOG_SYSTEMD", "false");
        return startOne(0) && startOne(1);
    }
    // Starts server `s` with its WirePlumber (again, after stopOne).
    bool startOne(int s) {
        const char* nodes[2] = {
            "{ factory = adapter args = { factory.name = support.null-audio-sink node.name = vxnull\n"
            "  media.class = Audio/Sink object.linger = true audio.position = [ FL FR ] } }",
            "{ factory = adapter args = { factory.name = audiotestsrc node.name = vxtone\n"
            "  media.class = Audio/Source object.linger = true audio.position = [ FL FR ]\n"
            "  node.driver = true } }",
        };
        const std::string name = kNames[s], config = folder_ + "/" + name;
        for (const std::string& d : {config, config + "/pipewire", config + "/pipewire/pipewire.conf.d"})
            mkdir(d.c_str(), 0700);
        // (PipeWire's own configuration names no library for the test tone.)
        writeFile(config + "/pipewire/pipewire.conf.d/vx.conf",
                  std::string("context.spa-libs = { audiotestsrc = audiotestsrc/libspa-audiotestsrc }\n") +
                      "context.objects = [\n" + nodes[s] + "\n]\n");
        servers_[s] = spawnLogged({"pipewire"}, folder_ + "/" + name + ".txt",
                                  {"PIPEWIRE_CORE=" + name, "XDG_CONFIG_HOME=" + config});
        if (!waitFor([&] { return access((runtime() + "/" + name).c_str(), F_OK) == 0; }, 30)) return false;
        managers_[s] = spawnLogged({"wireplumber"}, folder_ + "/wireplumber-" + name + ".txt", {"PIPEWIRE_REMOTE=" + name});
        return servers_[s] > 0 && managers_[s] > 0;
    }
    // Ends server `s` and its WirePlumber; true once its socket is gone.
    bool stopOne(int s) {
        endProcess(managers_[s], SIGTERM);
        endProcess(servers_[s], SIGTERM);
        const std::string socket = runtime() + "/" + kNames[s];
        return waitFor([&] { return access(socket.c_str(), F_OK) != 0; }, 10);
    }
    pid_t lineServer() const { return servers_[1]; }
    static constexpr const char* kNames[2] = {"vx-play", "vx-line"};

private:
    std::string runtime() const { return folder_ + "/runtime"; }

    std::string folder_;
    ScopedEnv* env_;
    pid_t busPid_ = -1;
    pid_t servers_[2] = {-1, -1}, managers_[2] = {-1, -1};
};

// A sound server's device runs in the server's own cycle at least, whatever
// buffer size is asked for: PipeWire runs its whole graph at the shortest
// cycle its streams ask for (its plug-in asks for the period it is opened
// with), and at the 11.6 ms the program asked for a busy machine broke the
// sound where the server's usual 21.3 ms did not. The cycle is read from
// PipeWire itself (the stream's node.latency in pw-dump). The device's pass
// runs over the whole period also when the device first opens after the
// device's connection has stopped waiting for it, its blocks fixed by then
// (a server away at the connection, or an opening slower than the wait on
// a loaded machine).
TEST(AlsaPluginDeviceTest, APipeWireDeviceAsksItsServerForItsUsualCycleAtLeast) {
    for (const char* tool : {"pipewire", "wireplumber", "dbus-daemon", "pw-dump"}) ASSERT_TRUE(requireTool(tool)) << tool;
    TempDir dir;
    ScopedEnv env;
    TwoServers servers(dir.path(), &env);
    ASSERT_TRUE(servers.start());
    const std::string conf = dir.file("asound.conf");
    ASSERT_TRUE(writeFile(conf, "pcm.vxplay { type pipewire server \"vx-play\" }\n"));
    env.set("ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + conf);
    env.set("JACK_NO_START_SERVER", "1");
    env.set("JACK_DEFAULT_SERVER", "vx-none");
    const AudioDeviceId id = audioDeviceIdFor("ALSA", "vxplay");
    AudioDeviceInfo info;
    ASSERT_TRUE(waitFor([&] { return rescanAudioDevices() && findAudioDevice(id, &info); }, 20));
    struct Case {
        int asked;  // the device's own buffer size (0), or one set in the options
        bool serverAway;  // at the connection, back after it
    };
    for (const Case c : {Case{0, false}, Case{256, false}, Case{0, true}, Case{256, true}}) {
        SCOPED_TRACE(testing::Message() << "asked " << c.asked << (c.serverAway ? ", server away" : ""));
        HostDouble host;
        ToneDevice device(&host, id, false, c.asked);
        device.busChannels[0][0] = 0;
        device.busChannels[0][1] = 1;
        if (c.serverAway) {
            ASSERT_TRUE(servers.stopOne(0));
            device.connect();
            EXPECT_NE("", device.errorText) << "the device opened without its server";
            ASSERT_TRUE(servers.startOne(0));
        } else {
            device.connect();
        }
        ASSERT_TRUE(device.isConnected()) << device.errorText;
        const double rate = device.samplerate.load();
        ASSERT_TRUE(waitFor([&] { return !device.standingIn() && device.passes.load() > 10; }, 20));
        double cycle = 0;  // s, as the server has it
        ASSERT_TRUE(waitFor([&] {
            const RunResult dump = run({"env", "PIPEWIRE_REMOTE=vx-play", "pw-dump"});
            const size_t at = dump.out.find("\"node.latency\": \"");
            if (at == std::string::npos) return false;
            const size_t from = at + 17, slash = dump.out.find('/', from);
            cycle = atof(dump.out.substr(from, slash - from).c_str()) / atof(dump.out.c_str() + slash + 1);
            return true;
        }, 10));
        EXPECT_GE(cycle, 1024.0 / 48000.0 - 1e-4) << "the stream asks its server for a cycle of " << cycle * 1000 << " ms";
        // The passes of the last half second, each the size of the server's cycle.
        const int from = device.passes.load();
        std::set<int> sizes;
        const auto until = Clock::now() + std::chrono::milliseconds(500);
        while (Clock::now() < until) {
            sizes.insert(device.getCurrentBufferSize());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_GT(device.passes.load(), from);
        for (int size : sizes)
            EXPECT_NEAR(cycle * rate, size, 1.0) << "a pass of " << size << " frames at " << rate;
        device.disconnect();
    }
}

TEST(AlsaPluginDeviceTest, OutputPlaysOnAtItsPaceWithSilentInputWhileTheRecordingStalls) {
    for (const char* tool : {"pipewire", "wireplumber", "dbus-daemon"}) ASSERT_TRUE(requireTool(tool)) << tool;
    TempDir dir;
    ScopedEnv env;
    TwoServers servers(dir.path(), &env);
    ASSERT_TRUE(servers.start());
    const std::string conf = dir.file("asound.conf");
    ASSERT_TRUE(writeFile(conf, "pcm.vxline {\n"
                                "    type asym\n"
                                "    playback.pcm { type pipewire server \"vx-play\" }\n"
                                "    capture.pcm { type pipewire server \"vx-line\" }\n"
                                "}\n"));
    env.set("ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + conf);
    env.set("JACK_NO_START_SERVER", "1");
    env.set("JACK_DEFAULT_SERVER", "vx-none");
    ASSERT_TRUE(rescanAudioDevices());
    const AudioDeviceId id = audioDeviceIdFor("ALSA", "vxline");
    AudioDeviceInfo info;
    ASSERT_TRUE(waitFor([&] { return rescanAudioDevices() && findAudioDevice(id, &info) && info.inputChannels > 0; }, 20));

    HostDouble host;
    ToneDevice device(&host, id, false, 256);
    device.busChannels[0][0] = 0;
    device.busChannels[0][1] = 1;
    device.hasInput = true;  // the line input taken on the output's device
    device.inputChannels[0][0] = 0;
    device.inputChannels[0][1] = 1;
    device.keepInputs = true;
    device.connect();
    ASSERT_TRUE(device.isConnected()) << device.errorText;
    const double rate = device.samplerate.load();
    ASSERT_GT(rate, 0);
    const int frames = device.getCurrentBufferSize();
    // Playing on the device, recording the tone (WirePlumber links the two
    // streams a moment after the opening).
    ASSERT_TRUE(waitFor([&] { return !device.standingIn() && device.passes.load() > int(rate / frames); }, 20));
    std::this_thread::sleep_for(std::chrono::seconds(1));

    // The recording's server stops answering for two seconds: the device
    // plays on, on its own clock (not the layer's stand-in), and nothing is lost.
    const int before = device.passes.load();
    ASSERT_EQ(0, kill(servers.lineServer(), SIGSTOP));
    const auto stopped = Clock::now();
    bool stoodIn = false;
    while (Clock::now() - stopped < std::chrono::seconds(2)) {
        stoodIn = stoodIn || device.standingIn();
        device.checkConnection();  // (the main loop's watch, which gathers the news)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int during = device.passes.load() - before;
    const double seconds = std::chrono::duration<double>(Clock::now() - stopped).count();
    kill(servers.lineServer(), SIGCONT);
    EXPECT_FALSE(stoodIn) << "the device went silent while the recording stalled";
    EXPECT_GT(double(during) * frames, 0.8 * seconds * rate) << during << " callbacks of " << frames << " frames in "
                                                             << seconds << " s at " << rate;
    // No pass runs that the device does not take (the layer's clock beside
    // the device, blocks handed twice): at most the time's frames and what
    // the device's buffer (three periods of the server's cycle) takes in.
    EXPECT_LT(double(during) * frames, seconds * rate + 4 * rate * 1024 / 48000) << during << " callbacks of " << frames
                                                                                  << " frames in " << seconds << " s at " << rate;
    std::string news;
    for (const auto& n : device.takeConnectionNews()) news += n.text + "\n";
    EXPECT_EQ("", news);
    device.disconnect();
    // The device took over from the layer's clock at the start: never while
    // the clock was still inside a pass.
    EXPECT_EQ(0, device.overlaps.load()) << "two threads ran the device's pass at once";

    // The input: the tone before the stall; silence once what was recorded
    // before it is used up (no frame of the tone given again).
    const std::vector<float>& left = device.inputSeen[0][0];
    const std::vector<float>& right = device.inputSeen[0][1];
    const size_t stallFrom = size_t(before) * size_t(frames);
    ASSERT_GE(left.size(), stallFrom + size_t(during) * size_t(frames));
    EXPECT_TRUE(std::any_of(left.begin(), left.begin() + long(stallFrom), [](float v) { return v != 0.0f; }))
        << "the tone was never recorded";
    const size_t silentFrom = stallFrom + size_t(rate / 4);  // (what was recorded before the stall)
    const size_t silentTo = stallFrom + size_t(during) * size_t(frames);
    for (size_t k = silentFrom; k < silentTo; ++k) {
        ASSERT_EQ(0.0f, left[k]) << k - stallFrom << " frames into the stall";
        ASSERT_EQ(0.0f, right[k]) << k - stallFrom << " frames into the stall";
    }
}

// Quitting while a kept stream's opening waits in a sound server that does
// not answer: the opening thread is left to finish on its own and may go on
// after the program's static objects are destroyed at exit, where it still
// reads the device lists. A child (this test binary running the helper
// below) opens a kept stream while the JACK server that the lists ask is
// stopped, closes it and quits; an exit handler registered before the sound
// layer's first use runs after the layer's static objects are gone, lets
// the server go on and waits while the opening, answered now, reads the
// lists. The child must end cleanly (no sanitizer report).
// A device chosen in the options that is not there at the start (its sound
// server not yet running) is taken once it comes, also while another device
// already plays: PortAudio's list, read while the server was away, lacks it
// and is not read again under an open stream (seen: the headphones' device
// came back, the master's "pipewire" never did).
TEST(AlsaPluginDeviceTest, ADeviceAbsentAtTheStartIsTakenOnceItComesWhileAnotherPlays) {
    for (const char* tool : {"pipewire", "wireplumber", "dbus-daemon"}) ASSERT_TRUE(requireTool(tool)) << tool;
    TempDir dir;
    ScopedEnv env;
    TwoServers servers(dir.path(), &env);
    ASSERT_TRUE(servers.start());
    ASSERT_TRUE(servers.stopOne(0));
    const std::string conf = dir.file("asound.conf");
    ASSERT_TRUE(writeFile(conf, "pcm.vxplay { type pipewire server \"vx-play\" }\n"
                                "pcm.vxrec { type pipewire server \"vx-line\" }\n"));
    env.set("ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + conf);
    env.set("JACK_NO_START_SERVER", "1");
    env.set("JACK_DEFAULT_SERVER", "vx-none");
    prepareAudioDevices();
    const AudioDeviceId chosen = audioDeviceIdFor("ALSA", "vxplay");
    ASSERT_FALSE(findAudioDevice(chosen, nullptr)) << "listed while its server is away";
    struct Counting : AudioStreamClient {
        void process(const float* const*, int, float* const*, int, int) override { ++calls; }
        std::atomic<int> calls{0};
    } recording, playing;
    auto other = openKeptAudioStream(audioDeviceIdFor("ALSA", "vxrec"), 2, 0, 1024, 48000, &recording);
    ASSERT_TRUE(waitFor([&] { return !other->standingIn(); }, 20)) << "the other device never played";
    auto stream = openKeptAudioStream(chosen, 0, 2, 1024, 48000, &playing);
    ASSERT_TRUE(stream->standingIn());
    ASSERT_TRUE(servers.startOne(0));
    EXPECT_TRUE(waitFor([&] { return !stream->standingIn(); }, 20)) << "not taken once its server came";
    stream.reset();
    other.reset();
}

TEST(AlsaPluginDeviceTest, QuitWhileAnOpeningWaitsForItsServer) {
    JackServer server("vx" + std::to_string(getpid()) + "_quitwait", 48000, 1024);
    ASSERT_TRUE(server.running());
    ScopedEnv env;
    env.set("JACK_DEFAULT_SERVER", server.name());
    env.set("JACK_NO_START_SERVER", "1");
    env.set("VX_STOPPED_SERVER", std::to_string(server.pid()));
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    ASSERT_EQ(0, kill(server.pid(), SIGSTOP));
    const RunResult child = run({self, "--gtest_filter=AlsaQuitProcess.*"});
    kill(server.pid(), SIGCONT);
    EXPECT_EQ(0, child.exitCode) << child.out << child.err;
    EXPECT_EQ(std::string::npos, child.err.find("Sanitizer")) << child.err;
    EXPECT_NE(std::string::npos, child.out.find("opening left waiting")) << child.out;
}

void letStoppedServerGoOn() {
    kill(pid_t(atoi(getenv("VX_STOPPED_SERVER"))), SIGCONT);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // (the opening reads the lists meanwhile)
}

// The child of the test above (run by it with VX_STOPPED_SERVER set).
TEST(AlsaQuitProcess, QuitsWhileItsOpeningWaits) {
    if (!getenv("VX_STOPPED_SERVER")) GTEST_SKIP() << "run by AlsaPluginDeviceTest.QuitWhileAnOpeningWaitsForItsServer";
    atexit(letStoppedServerGoOn);  // (runs after the static objects made from here on are destroyed)
    {
        TempDir dir;
        const std::string conf = dir.file("asound.conf");
        ASSERT_TRUE(writeFile(conf, "pcm.vxquit { type null }\n"));
        setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf).c_str(), 1);
        prepareAudioDevices();  // (the ALSA list, read without asking JACK)
        struct Silent : AudioStreamClient {
            void process(const float* const*, int, float* const*, int, int) override {}
        } client;
        auto stream = openKeptAudioStream(audioDeviceIdFor("ALSA", "vxquit"), 0, 2, 1024, 48000, &client);
        ASSERT_TRUE(stream->standingIn());  // (the lists wait for the stopped server)
    }  // (closed while its opening waits)
    printf("opening left waiting\n");
    fflush(stdout);
    exit(0);
}

}  // namespace
