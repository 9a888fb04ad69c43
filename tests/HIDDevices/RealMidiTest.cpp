// The controller device against a real MIDI peer: python3-rtmidi's virtual
// ports on the ALSA sequencer where /dev/snd/seq opens, else on JACK under a
// private `jackd -d dummy` that the test starts and stops by its pid. Notes,
// controllers and SysEx travel from the peer to a connected device and from a
// connected device to the peer. The test prints which backend ran and fails
// (never skips) when no message was exchanged.
//
// The JACK server runs in synchronous mode. In its default asynchronous mode
// a client that the server (non-realtime here) gets to run too late misses
// that cycle, and the MIDI events of the cycle are gone for it: on a loaded
// machine about 1 % of the messages, for jack_midi_dump as much as for us.
// In synchronous mode the server waits for every client in each cycle, up
// to its client time-out of 200 ms (a client that leaves while the graph
// runs costs about that long once, as JACK waits for it).
#include "HIDDevice.h"
#include "MidiSystem.h"
#include "PlatformIndependent.h"
#include "RtMidiSystem.h"
#include "SkinInterface.h"
#include "TestSupport.h"
#include "WaitFor.h"
#include "modTools.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

// A program started in the background, its output to a log file; stopped
// (SIGTERM, then SIGKILL) by its own pid.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& argv, const std::string& logPath) {
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~BackgroundProcess() { stop(); }
    bool started() const { return pid_ > 0; }
    // Waits at most seconds for the exit; the exit code, -1 when still running.
    int wait(double seconds) {
        if (pid_ <= 0)
            return exitCode_;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return exitCode_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    void stop() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        if (wait(5.0) == -1 && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int exitCode_ = -1;
};

// JACK keeps its server registry, sockets and semaphores in /dev/shm, and its
// registry has room for 8 servers: servers that died without unregistering
// (killed by other tests) fill it for good. Where the test may (root), it
// runs in its own mount namespace with a private /dev/shm, which the JACK
// server and the peer it starts share with it and nobody else.
bool isolateSharedMemory() {
    if (unshare(CLONE_NEWNS) != 0)
        return false;
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    return mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "size=512m,mode=1777") == 0;
}

const char* peerScript = R"PY(
import os, sys, time
import rtmidi
folder, backend = sys.argv[1], sys.argv[2]
api = rtmidi.API_UNIX_JACK if backend == "jack" else rtmidi.API_LINUX_ALSA
out = rtmidi.MidiOut(api, name="vxpeer")
out.open_virtual_port("to vellmix")
inp = rtmidi.MidiIn(api, name="vxpeerin")
inp.ignore_types(False, False, False)
inp.open_virtual_port("from vellmix")
open(os.path.join(folder, "ready"), "w").close()
deadline = time.time() + 20
while not os.path.exists(os.path.join(folder, "go")) and time.time() < deadline:
    time.sleep(0.01)
# Back to back: several messages share one JACK period.
for message in ([0x90, 0x3C, 0x7F], [0xB0, 0x07, 0x40], [0xF0, 0x7D, 0x01, 0x02, 0x03, 0xF7]):
    out.send_message(message)
got = []
while len(got) < 3 and time.time() < deadline:
    event = inp.get_message()
    if event:
        got.append(event[0])
    else:
        time.sleep(0.005)
with open(os.path.join(folder, "received"), "w") as f:
    for message in got:
        f.write(" ".join("%02x" % b for b in message) + "\n")
time.sleep(0.2)
sys.exit(0 if len(got) == 3 else 1)
)PY";

// The ALSA sequencer when it opens, else a private JACK dummy server
// (started into *jack and stopped by its pid).
void startMidiBackend(vxtest::TempDir& dir, bool alsa, std::unique_ptr<BackgroundProcess>& jack) {
    if (!alsa) {
        ASSERT_TRUE(vxtest::requireTool("jackd"));
        ASSERT_TRUE(vxtest::requireTool("jack_lsp"));
        static const bool isolated = isolateSharedMemory();  // once per process
        std::printf("JACK shared memory: %s\n", isolated ? "private /dev/shm" : "the machine's /dev/shm");
        const std::string server = "vx-midi-" + std::to_string(getpid());
        setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        jack = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"jackd", "--no-realtime", "--sync", "--timeout", "200", "-n", server, "-d",
                                     "dummy", "-r", "48000", "-p", "256"},
            dir.file("jackd.log"));
        ASSERT_TRUE(jack->started());
        ASSERT_TRUE(waitFor([] { return vxtest::run({"jack_lsp"}).exitCode == 0; }, 10.0))
            << vxtest::readFile(dir.file("jackd.log"));
    }
    ASSERT_EQ(vxtest::run({vxtest::python(), "-c", "import rtmidi"}).exitCode, 0) << "python3-rtmidi is missing";
}

// The program's MIDI system on the backend the test started, named in the log.
std::unique_ptr<RtMidiSystem> useMidiSystem(RtMidi::Api api) {
    auto system = std::make_unique<RtMidiSystem>(api);
    setMidiSystem(system.get());
    std::printf("MIDI backend: %s\n", system->apiName().c_str());
    return system;
}

TEST(RealMidi, NotesControllersAndSysExGoBothWays) {
    vxtest::TempDir dir;
    const bool alsa = RtMidiSystem::alsaSequencerAvailable();
    std::unique_ptr<BackgroundProcess> jack;
    startMidiBackend(dir, alsa, jack);
    if (::testing::Test::HasFatalFailure())
        return;

    auto system = useMidiSystem(alsa ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK);
    ::testing::Test::RecordProperty("midi_backend", system->apiName());

    ASSERT_TRUE(vxtest::writeFile(dir.file("peer.py"), peerScript));
    BackgroundProcess peer({vxtest::python(), dir.file("peer.py"), dir.path(), alsa ? "alsa" : "jack"},
                           dir.file("peer.log"));
    ASSERT_TRUE(peer.started());
    ASSERT_TRUE(waitFor([&] { return FileExist(dir.file("ready")); }, 15.0)) << vxtest::readFile(dir.file("peer.log"));

    CRITICAL_SECTION controls;
    ASSERT_TRUE(InitializeCriticalSection(&controls));
    HIDDevice::setControlsLock(&controls);
    {
        // The peer's output port is a source, its input port a destination.
        HIDDevice fromPeer(nullptr);
        fromPeer.kind = HIDTYPE_MIDI;
        fromPeer.learnMode = true;
        fromPeer.connect(HIDTYPE_MIDI, "vxpeer:to vellmix", "0");
        ASSERT_TRUE(fromPeer.isConnected()) << HIDDevice::logMidiDevices();
        EXPECT_TRUE(fromPeer.inputReached);
        HIDDevice toPeer(nullptr);
        toPeer.kind = HIDTYPE_MIDI;
        toPeer.connect(HIDTYPE_MIDI, "vxpeerin:from vellmix", "0");
        ASSERT_TRUE(toPeer.isConnected()) << HIDDevice::logMidiDevices();
        EXPECT_TRUE(toPeer.outputReached);

        // The program's own ports are no controllers.
        for (int index = 0;; ++index) {
            const std::string listed = HIDDevice::getMidiDevice(index, nullptr, nullptr);
            if (listed.empty())
                break;
            EXPECT_FALSE(isLeft(listed, "Vellmix")) << listed;
        }
        ASSERT_TRUE(vxtest::writeFile(dir.file("go"), ""));
        auto received = [&] {
            pthread_mutex_lock(&controls);
            const auto messages = fromPeer.getLearnMessagesInOrder();
            pthread_mutex_unlock(&controls);
            return messages;
        };
        waitFor([&] { return received().size() >= 3; }, 10.0);
        const std::vector<int> note = {0x90, 0x3C, 0x7F}, controller = {0xB0, 0x07, 0x40},
                               sysEx = {0xF0, 0x7D, 0x01, 0x02, 0x03, 0xF7};
        const std::vector<std::vector<int>> sent = {note, controller, sysEx};
        const std::vector<std::vector<int>> got = received();
        EXPECT_EQ(got, sent);

        pthread_mutex_lock(&controls);  // the main thread sends under the controls lock
        EXPECT_TRUE(toPeer.midiSendMessage({-(240 + 9), 0x3E, 0x60}, 1));  // channel from the player
        pthread_mutex_unlock(&controls);
        EXPECT_TRUE(toPeer.midiSendMessage({0xB2, 0x10, 0x20}, 0));
        EXPECT_TRUE(toPeer.midiSendMessage({0xF0, 0x7D, 0x05, 0x06, 0xF7}, 0));
        EXPECT_EQ(peer.wait(15.0), 0) << vxtest::readFile(dir.file("peer.log"));
        EXPECT_EQ(vxtest::readFile(dir.file("received")), "91 3e 60\nb2 10 20\nf0 7d 05 06 f7\n");

        // Disconnecting under the controls lock does not wait for the reader.
        pthread_mutex_lock(&controls);
        fromPeer.disconnect();
        toPeer.disconnect();
        pthread_mutex_unlock(&controls);
        EXPECT_FALSE(fromPeer.isConnected());
    }
    HIDDevice::setControlsLock(nullptr);
    setMidiSystem(nullptr);
    system.reset();  // its listing clients leave before the server goes
    peer.stop();
    if (jack)
        jack->stop();
    pthread_mutex_destroy(&controls);
}

// Disconnects as the main thread does, under the controls lock.
void disconnectUnderLock(HIDDevice& device, CRITICAL_SECTION& controls) {
    pthread_mutex_lock(&controls);
    device.disconnect();
    pthread_mutex_unlock(&controls);
}

// Ends a test's MIDI set-up: the program's clients leave before the peer and
// the server go.
void finishMidiTest(std::unique_ptr<RtMidiSystem>& system, BackgroundProcess& peer,
                    std::unique_ptr<BackgroundProcess>& jack, CRITICAL_SECTION& controls) {
    HIDDevice::setControlsLock(nullptr);
    setMidiSystem(nullptr);
    system.reset();
    peer.stop();
    if (jack)
        jack->stop();
    pthread_mutex_destroy(&controls);
}

// Sends `count` numbered note messages 1 ms apart (several per JACK period)
// from a virtual port "to vellmix" once the file "go" appears.
const char* streamScript = R"PY(
import os, sys, time
import rtmidi
folder, backend, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
api = rtmidi.API_UNIX_JACK if backend == "jack" else rtmidi.API_LINUX_ALSA
out = rtmidi.MidiOut(api, name="vxstream")
out.open_virtual_port("to vellmix")
open(os.path.join(folder, "ready"), "w").close()
deadline = time.time() + 20
while not os.path.exists(os.path.join(folder, "go")) and time.time() < deadline:
    time.sleep(0.01)
for i in range(count):
    out.send_message([0x90, i >> 7, i & 127])
    time.sleep(0.001)
time.sleep(0.2)
)PY";

struct tStreamReceived {
    std::mutex lock;
    std::vector<int> numbers;  // in arrival order
};

void onStreamPacket(const uint8_t* bytes, size_t length, void* context) {
    auto* received = static_cast<tStreamReceived*>(context);
    std::lock_guard<std::mutex> hold(received->lock);
    received->numbers.push_back(length == 3 ? bytes[1] << 7 | bytes[2] : -1);
}

// A stream of messages, several per period, arrives whole and in order on
// the MIDI layer's read thread.
TEST(RealMidi, AStreamOfMessagesArrivesWholeAndInOrder) {
    vxtest::TempDir dir;
    const bool alsa = RtMidiSystem::alsaSequencerAvailable();
    std::unique_ptr<BackgroundProcess> jack;
    startMidiBackend(dir, alsa, jack);
    if (::testing::Test::HasFatalFailure())
        return;
    auto system = useMidiSystem(alsa ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK);
    constexpr int count = 300;
    ASSERT_TRUE(vxtest::writeFile(dir.file("stream.py"), streamScript));
    BackgroundProcess sender({vxtest::python(), dir.file("stream.py"), dir.path(), alsa ? "alsa" : "jack",
                              std::to_string(count)},
                             dir.file("sender.log"));
    ASSERT_TRUE(sender.started());
    ASSERT_TRUE(waitFor([&] { return FileExist(dir.file("ready")); }, 15.0)) << vxtest::readFile(dir.file("sender.log"));

    tStreamReceived received;
    std::unique_ptr<MidiClient> client(system->createClient("Vellmix", &onStreamPacket, &received, nullptr));
    ASSERT_TRUE(client);
    ASSERT_EQ(client->connectSources("vxstream:to vellmix"), 1);
    ASSERT_TRUE(vxtest::writeFile(dir.file("go"), ""));
    auto arrived = [&] {
        std::lock_guard<std::mutex> hold(received.lock);
        return received.numbers.size();
    };
    waitFor([&] { return arrived() >= size_t(count); }, 20.0);
    EXPECT_EQ(sender.wait(20.0), 0) << vxtest::readFile(dir.file("sender.log"));
    client->close();
    std::vector<int> expected(count);
    for (int i = 0; i < count; ++i)
        expected[size_t(i)] = i;
    EXPECT_EQ(received.numbers, expected);
    client.reset();
    setMidiSystem(nullptr);
    system.reset();
    sender.stop();
    if (jack)
        jack->stop();
}

// Sends each argument (hex bytes) from a virtual port "to vellmix", 30 ms
// apart, once the file "go" appears.
const char* senderScript = R"PY(
import os, sys, time
import rtmidi
folder, backend = sys.argv[1], sys.argv[2]
api = rtmidi.API_UNIX_JACK if backend == "jack" else rtmidi.API_LINUX_ALSA
out = rtmidi.MidiOut(api, name="vxctl")
out.open_virtual_port("to vellmix")
open(os.path.join(folder, "ready"), "w").close()
deadline = time.time() + 20
while not os.path.exists(os.path.join(folder, "go")) and time.time() < deadline:
    time.sleep(0.01)
for text in sys.argv[3:]:
    out.send_message([int(b, 16) for b in text.split()])
    time.sleep(0.03)
time.sleep(0.2)
)PY";

// Records what the shipped generic mapping asks of the skin layer; value
// names are looked up in the shipped value list.
class GenericSkin : public SkinInterface {
public:
    GenericSkin() { readLists(vxtest::sourceDir() + "/app/settings"); }
    // The skin engine's names keep their codes (tabselecttemporary is 23);
    // the application's get codes from 1000 on.
    int getValue(const std::string& name) override {
        if (const int engine = SkinInterface::getValue(name))
            return engine;
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return int(i) + 1000;
        names.push_back(name);
        return int(names.size()) + 999;
    }
    std::string nameOf(int code) const { return code >= 1000 ? names[size_t(code - 1000)] : "?"; }
    void setValueDblRelative(int value, const std::string*, int player, double x) override {
        record("set " + nameOf(value) + " " + std::to_string(player) + " " + dblToStr(x, 4));
    }
    void handleJogWheel(int value, const std::string*, int player, double delta, double, double) override {
        record("jog " + nameOf(value) + " " + std::to_string(player) + " " + dblToStr(delta, 1));
    }
    void handleMouseClickSimple(int value, const std::string*, int player, bool up, int) override {
        record((up ? "release " : "press ") + nameOf(value) + " " + std::to_string(player));
    }
    void record(const std::string& call) { calls.push_back(call); }
    std::vector<std::string> names;
    std::vector<std::string> calls;  // under the controls lock
};

// The shipped generic mapping over a real MIDI port: fader, 14-bit fader,
// relative jog and the shift layer, seen as skin-layer calls made on the
// read thread under the controls lock.
TEST(RealMidi, GenericMappingDrivesTheSkinLayer) {
    vxtest::TempDir dir;
    const bool alsa = RtMidiSystem::alsaSequencerAvailable();
    std::unique_ptr<BackgroundProcess> jack;
    startMidiBackend(dir, alsa, jack);
    if (::testing::Test::HasFatalFailure())
        return;
    auto system = useMidiSystem(alsa ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK);
    ASSERT_TRUE(vxtest::writeFile(dir.file("send.py"), senderScript));
    BackgroundProcess sender({vxtest::python(), dir.file("send.py"), dir.path(), alsa ? "alsa" : "jack", "b1 07 40",
                              "b0 01 7f", "b0 21 7f", "b2 10 42", "90 40 7f", "b0 10 41", "80 40 00", "b0 10 3f"},
                             dir.file("sender.log"));
    ASSERT_TRUE(sender.started());
    ASSERT_TRUE(waitFor([&] { return FileExist(dir.file("ready")); }, 15.0)) << vxtest::readFile(dir.file("sender.log"));

    CRITICAL_SECTION controls;
    ASSERT_TRUE(InitializeCriticalSection(&controls));
    HIDDevice::setControlsLock(&controls);
    GenericSkin skin;
    {
        HIDDevice device(&skin);
        ASSERT_TRUE(device.loadDevice(vxtest::sourceDir() + "/app/devices/Generic MIDI.xml"));
        for (int i = 0; i < HIDDevice::playerMapSize; ++i)
            device.setPlayerMapEntry(i, i);
        device.connect(HIDTYPE_MIDI, "vxctl:to vellmix", "0");
        ASSERT_TRUE(device.isConnected()) << HIDDevice::logMidiDevices();
        ASSERT_TRUE(vxtest::writeFile(dir.file("go"), ""));
        auto calls = [&] {
            pthread_mutex_lock(&controls);
            const auto copy = skin.calls;
            pthread_mutex_unlock(&controls);
            return copy;
        };
        EXPECT_TRUE(waitFor([&] { return calls().size() >= 4; }, 10.0));
        EXPECT_EQ(sender.wait(15.0), 0) << vxtest::readFile(dir.file("sender.log"));
        const std::vector<std::string> expected = {
            "set volume_player 1 0.5000",  // channel 1's fader
            "set pitch 0 1.0000",          // 14-bit, only once the low byte came
            "jog disc 2 2.0",              // relative jog on deck 2
            "jog pitchbend 0 1.0",         // shift held: the jog bends
            "jog disc 0 -1.0",             // shift released
        };
        EXPECT_EQ(calls(), expected);
        disconnectUnderLock(device, controls);
    }
    finishMidiTest(system, sender, jack, controls);
}

// Answers the shipped mapping's LED values: deck 1 plays, deck 0 is paused.
class LedSkin : public GenericSkin {
public:
    bool getValueBool(int value, const std::string*, int deck, SkinWindow*) override {
        const std::string name = nameOf(value);
        return (name == "play" && deck == 1) || (name == "pause" && deck == 0);
    }
};

// The MIDI messages jack_midi_dump printed ("   0: 90 30 7f note on ..."),
// as hex text, one per line.
std::string dumpedMessages(const std::string& log) {
    std::string out;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(": ");
        if (colon == std::string::npos)
            continue;
        std::istringstream words(line.substr(colon + 2));
        std::string word, message;
        while (words >> word && word.size() == 2 && std::isxdigit(static_cast<unsigned char>(word[0])) &&
               std::isxdigit(static_cast<unsigned char>(word[1])))
            message += (message.empty() ? "" : " ") + word;
        if (!message.empty())
            out += message + "\n";
    }
    return out;
}

// The LED traffic of the shipped generic mapping as a MIDI monitor sees it:
// every LED once after connecting, nothing while nothing changes, and each
// LED of a newly current tab once after a tab change. Always on a private
// JACK server, with jack_midi_dump as the peer.
TEST(RealMidi, ShippedMappingLedsReArmOnceAfterATabChange) {
    vxtest::TempDir dir;
    std::unique_ptr<BackgroundProcess> jack;
    startMidiBackend(dir, false, jack);
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(vxtest::requireTool("jack_midi_dump"));
    auto system = useMidiSystem(RtMidi::UNIX_JACK);
    BackgroundProcess dump({"jack_midi_dump", "monitor"}, dir.file("dump.log"));
    ASSERT_TRUE(dump.started());
    ASSERT_TRUE(waitFor([] { return vxtest::run({"jack_lsp"}).out.find("monitor:input") != std::string::npos; },
                        10.0))
        << vxtest::readFile(dir.file("dump.log"));

    CRITICAL_SECTION controls;
    ASSERT_TRUE(InitializeCriticalSection(&controls));
    HIDDevice::setControlsLock(&controls);
    LedSkin skin;
    {
        HIDDevice device(&skin);
        ASSERT_TRUE(device.loadDevice(vxtest::sourceDir() + "/app/devices/Generic MIDI.xml"));
        device.connect(HIDTYPE_MIDI, "monitor:input", "0");
        ASSERT_TRUE(device.outputReached) << HIDDevice::logMidiDevices();
        auto frame = [&] {
            pthread_mutex_lock(&controls);
            device.update();
            pthread_mutex_unlock(&controls);
        };
        frame();  // every LED once
        frame();  // nothing changed
        pthread_mutex_lock(&controls);
        device.selectTab("shift", 0);
        pthread_mutex_unlock(&controls);
        frame();  // deck 0's shift tab: its pause LED
        frame();
        pthread_mutex_lock(&controls);
        device.selectTab("normal", 0);
        pthread_mutex_unlock(&controls);
        frame();  // the normal tab again: each of its LEDs once
        frame();
        const std::string expected =
            "80 40 00\n81 40 00\n82 40 00\n83 40 00\n"   // the shift button's LED, all four decks
            "80 30 00\n91 30 7f\n82 30 00\n83 30 00\n"   // play LEDs: deck 1 plays
            "90 30 7f\n"                                 // deck 0 in the shift tab: paused
            "80 30 00\n91 30 7f\n82 30 00\n83 30 00\n";  // back: the play LEDs once more
        EXPECT_TRUE(waitFor([&] { return dumpedMessages(vxtest::readFile(dir.file("dump.log"))) == expected; }, 10.0));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // nothing more arrives
        EXPECT_EQ(dumpedMessages(vxtest::readFile(dir.file("dump.log"))), expected)
            << vxtest::readFile(dir.file("dump.log"));
        disconnectUnderLock(device, controls);
    }
    finishMidiTest(system, dump, jack, controls);
}

} // namespace
