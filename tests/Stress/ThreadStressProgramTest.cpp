// The whole program under a DJ's load, built for ThreadSanitizer (see the
// README's ThreadSanitizer tree): the real `vellmix` with its default skin on
// a private Xvfb, drawing every frame; four decks playing songs with effects
// and keylock through the mixing pass on the built-in null device; a MIDI
// controller on a private `jackd --sync -d dummy` sending 1000 messages a
// second that set, delete and jump to cue points, switch, store and resize
// loops, set and remove beat marks and move pitch and pitch range; the
// background worker analysing a song and the tag database building a folder.
// After the given time (VX_STRESS_SECONDS, 60 by default) the program is
// asked to quit; it must end cleanly, have played sound, and ThreadSanitizer
// must have reported nothing.
#include "AudioLayer.h"
#include "FrontEndTestUtil.h"
#include "PlatformIndependent.h"
#include "TestSupport.h"
#include "XvfbServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// A program started in the background with its output in a log file;
// stopped by its own pid.
class Background {
public:
    Background(const std::vector<std::string>& argv, const std::string& logPath) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Background() { stop(SIGKILL); }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The exit code once it ended within `seconds`; -1 while it runs, -2 for a signal.
    int wait(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
                break;
            }
            if (std::chrono::steady_clock::now() > end) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return code_;
    }
    void stop(int signal = SIGTERM) {
        if (pid_ <= 0) return;
        kill(pid_, signal);
        if (wait(10.0) == -1) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int code_ = -1;
};

// The controller's mapping: notes set (3C, 3D) and delete (3E) cue points and
// jump to one (3F); switch a loop (48), store one (49) and call it back (4A);
// set (52) and remove (53) a beat mark; controllers move pitch (01), bend
// (10) and halve or double the loop length (11). P is the deck.
const char* kMapping = R"XML(<DEVICE>
	<NAME>Stress MIDI</NAME>
	<TYPE>midi</TYPE>
	<DESCRIPTOR><manufacturer>Vellmix tests</manufacturer><model>Stress MIDI</model></DESCRIPTOR>
	<input><type>button</type><value>cuepointset</value><valuespecifier>1</valuespecifier><bytes_down>9P 3C NZ</bytes_down></input>
	<input><type>button</type><value>cuepointset</value><valuespecifier>2</valuespecifier><bytes_down>9P 3D NZ</bytes_down></input>
	<input><type>button</type><value>cuepointdelete</value><valuespecifier>1</valuespecifier><bytes_down>9P 3E NZ</bytes_down></input>
	<input><type>button</type><value>cuepoint</value><valuespecifier>2</valuespecifier><bytes_down>9P 3F NZ</bytes_down></input>
	<input><type>button</type><value>loop</value><bytes_down>9P 48 NZ</bytes_down></input>
	<input><type>button</type><value>loop_store</value><bytes_down>9P 49 NZ</bytes_down></input>
	<input><type>button</type><value>loop_retrieve</value><valuespecifier>1</valuespecifier><bytes_down>9P 4A NZ</bytes_down></input>
	<input><type>button</type><value>beatgrid_setbeat</value><bytes_down>9P 52 NZ</bytes_down></input>
	<input><type>button</type><value>beatgrid_removebeat</value><bytes_down>9P 53 NZ</bytes_down></input>
	<input><type>slider</type><value>pitch</value><bytes>BP 01 VV</bytes></input>
	<input><type>jogwheel</type><value>pitchbend</value><typevariable>1.0000</typevariable><bytes>BP 10 VS</bytes></input>
	<input><type>jogwheel</type><value>looplength_multiply</value><typevariable>1.0000</typevariable><bytes>BP 11 VS</bytes></input>
	<input><type>jogwheel</type><value>pitchrange</value><typevariable>1.0000</typevariable><bytes>BP 12 VS</bytes></input>
</DEVICE>
)XML";

// Sends the mapping's messages round the four decks, one a millisecond, for
// the given seconds, from the JACK MIDI port "vxstress:to vellmix" (made
// before the program starts, so that it finds its controller there). A JACK
// client of its own through ctypes: each cycle writes the messages due by the
// clock, spread over the cycle, as many as the port's buffer takes; the rest
// go in the next cycles. (python3-rtmidi's JACK output queues every message
// for the next cycle and copies into the event it reserved without checking
// it got one: after a cycle that came late on a loaded machine, more messages
// were due than one buffer holds, and the sender died of a SIGSEGV.) It
// prints the longest time between two cycles and the most messages in one.
const char* kSender = R"PY(
import ctypes, os, sys, time
folder, seconds = sys.argv[1], float(sys.argv[2])
jack = ctypes.CDLL("libjack.so.0")
jack.jack_client_open.restype = ctypes.c_void_p
jack.jack_client_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
jack.jack_port_register.restype = ctypes.c_void_p
jack.jack_port_register.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_ulong]
jack.jack_port_get_buffer.restype = ctypes.c_void_p
jack.jack_port_get_buffer.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
jack.jack_midi_clear_buffer.argtypes = [ctypes.c_void_p]
jack.jack_midi_max_event_size.restype = ctypes.c_size_t
jack.jack_midi_max_event_size.argtypes = [ctypes.c_void_p]
jack.jack_midi_event_write.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_char_p, ctypes.c_size_t]
PROCESS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_uint32, ctypes.c_void_p)
jack.jack_set_process_callback.argtypes = [ctypes.c_void_p, PROCESS, ctypes.c_void_p]
jack.jack_activate.argtypes = [ctypes.c_void_p]
jack.jack_deactivate.argtypes = [ctypes.c_void_p]
jack.jack_client_close.argtypes = [ctypes.c_void_p]

notes = [0x3C, 0x3D, 0x3F, 0x48, 0x52, 0x3E, 0x49, 0x4A, 0x48, 0x53]
def message(n):
    deck = n % 4
    kind = (n // 4) % 14
    if kind < len(notes):
        return bytes([0x90 | deck, notes[kind], 0x7F])
    if kind == 10:
        return bytes([0xB0 | deck, 0x01, (n // 56) % 128])
    if kind == 11:
        return bytes([0xB0 | deck, 0x10, 0x41 if n % 3 else 0x3F])
    if kind == 12:
        return bytes([0xB0 | deck, 0x11, 0x41 if (n // 56) % 2 else 0x3F])
    return bytes([0xB0 | deck, 0x12, 0x41 if (n // 560) % 2 else 0x3F])

total = int(seconds * 1000)
state = {"start": None, "sent": 0, "last": None, "gap": 0.0, "most": 0}
def process(nframes, arg):
    buf = jack.jack_port_get_buffer(port, nframes)
    jack.jack_midi_clear_buffer(buf)
    now = time.monotonic()
    if state["last"] is not None:
        state["gap"] = max(state["gap"], now - state["last"])
    state["last"] = now
    if state["start"] is None:
        return 0
    due = min(total, int((now - state["start"]) * 1000)) - state["sent"]
    written = 0
    while written < due and jack.jack_midi_max_event_size(buf) >= 3:
        if jack.jack_midi_event_write(buf, written * nframes // due, message(state["sent"]), 3) != 0:
            break
        written += 1
        state["sent"] += 1
    state["most"] = max(state["most"], written)
    return 0
callback = PROCESS(process)

status = ctypes.c_int(0)
client = jack.jack_client_open(b"vxstress", 1, ctypes.byref(status))  # JackNoStartServer
if not client:
    sys.exit("no JACK server (status %d)" % status.value)
port = jack.jack_port_register(client, b"to vellmix", b"8 bit raw midi", 2, 0)  # JackPortIsOutput
if not port or jack.jack_set_process_callback(client, callback, None) != 0 or jack.jack_activate(client) != 0:
    sys.exit("the MIDI port could not be made")
open(os.path.join(folder, "ready"), "w").close()
while not os.path.exists(os.path.join(folder, "go")):
    time.sleep(0.01)
state["start"] = time.monotonic()
while state["sent"] < total:
    time.sleep(0.05)
took = time.monotonic() - state["start"]
jack.jack_deactivate(client)
jack.jack_client_close(client)
print("sent", state["sent"], "in", round(took, 1), "s; longest time between cycles",
      round(state["gap"] * 1000), "ms; most messages in a cycle", state["most"])
sys.stdout.flush()
)PY";

bool exists(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

// What ThreadSanitizer wrote into files named prefix.<pid>.
std::string sanitizerReports(const std::string& folder, const std::string& prefix) {
    std::string text;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind(prefix + ".", 0) == 0) text += vxtest::readFile(folder + "/" + name);
        }
        closedir(d);
    }
    return text;
}

long fileFrames(const std::string& wav) {
    struct stat st{};
    return stat(wav.c_str(), &st) == 0 && st.st_size > 44 ? long(st.st_size - 44) / 8 : 0;
}

class ThreadStressProgramTest : public fetest::FrontEndFixture {};

TEST_F(ThreadStressProgramTest, FourDecksMidiDrawingAndTheWorkerRaceNothing) {
    for (const char* tool : {"sox", "metaflac", "jackd", "jack_lsp", "Xvfb"}) ASSERT_TRUE(vxtest::requireTool(tool)) << tool;
    const char* secondsText = std::getenv("VX_STRESS_SECONDS");
    const double seconds = secondsText ? std::atof(secondsText) : 60.0;
    const std::string work = dir.path();

    // Four songs for the decks (the decks play them for the whole run), and a
    // library folder that the tag database builds while they play.
    std::vector<std::string> songs;
    for (int d = 0; d < 4; ++d) {
        songs.push_back(work + "/deck" + std::to_string(d) + ".flac");
        ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", d % 2 ? "44100" : "48000", "-c", "2", "-b", "16", songs.back(),
                                   "synth", std::to_string(int(seconds) + 120), d == 3 ? "pinknoise" : "sine",
                                   std::to_string(220 * (d + 1)), "vol", "0.3"}));
    }
    const std::string library = work + "/library";
    makeDirectory(library);
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(vxtest::runOk({"sox", "-n", "--comment", "TITLE=Stress " + std::to_string(i), "-r", "44100",
                                   "-c", "2", "-b", "16", library + "/song" + std::to_string(i) + ".flac", "synth",
                                   "20", "pinknoise", "vol", "0.3"}));
    const std::string analysed = work + "/analysed.flac";
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", analysed, "synth", "90",
                               "pinknoise", "vol", "0.4"}));

    // The controller assignment, its mapping and the start-up script.
    makeDirectory(support() + "/devices");
    ASSERT_TRUE(vxtest::writeFile(support() + "/devices/Stress MIDI.xml", kMapping));
    // The mix and the headphones on the built-in null device (with a JACK
    // server running, the system's default would be JACK's).
    const std::string nullDevice = std::to_string(int(audioDeviceIdFor("Null", "Null Device")));
    ASSERT_TRUE(vxtest::writeFile(support() + "/config.xml",
                                  "<OUTPUTDEVICE0>" + nullDevice + "</OUTPUTDEVICE0>\n<OUTPUTDEVICE1>" + nullDevice +
                                      "</OUTPUTDEVICE1>\n"
                                      "<HIDCONFIG4><DEVICENAME>vxstress:to vellmix</DEVICENAME><DEVICENUMBER>0</DEVICENUMBER>"
                                      "<PLAYEROFFSET>0</PLAYEROFFSET><CONFIGNAME>Stress MIDI.xml</CONFIGNAME></HIDCONFIG4>\n"));
    std::string script = "keydown:\n";  // a start-up script runs as a press: its clicks press and release
    for (int d = 0; d < 4; ++d) script += "click loadsong," + songs[size_t(d)] + " " + std::to_string(d) + "\n";
    for (int d = 0; d < 4; ++d) {
        script += "click effectonoff,tempocontrol " + std::to_string(d) + "\n";
        script += "click effectonoff," + std::string(d % 2 ? "flanger" : "filter") + " " + std::to_string(d) + "\n";
        script += "click play " + std::to_string(d) + "\n";
    }
    script += "click analyse," + analysed + "\n";
    script += "click buildtagcache," + library + "\n";
    ASSERT_TRUE(vxtest::writeFile(support() + "/startup.vlxscript", script));

    // JACK in sync mode, with the controller's port on it.
    const std::string server = "vxstress" + std::to_string(getpid());
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    Background jack({"jackd", "--no-realtime", "--sync", "-n", server, "-d", "dummy", "-r", "48000", "-p", "256"},
                    work + "/jackd.log");
    ASSERT_TRUE(jack.started());
    const auto jackUp = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (vxtest::run({"jack_lsp"}).exitCode != 0 && std::chrono::steady_clock::now() < jackUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(vxtest::run({"jack_lsp"}).exitCode, 0) << vxtest::readFile(work + "/jackd.log");
    ASSERT_TRUE(vxtest::writeFile(work + "/send.py", kSender));
    Background sender({vxtest::python(), work + "/send.py", work, std::to_string(seconds)}, work + "/sender.log");
    ASSERT_TRUE(sender.started());
    for (int i = 0; i < 1500 && !exists(work + "/ready"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(exists(work + "/ready")) << vxtest::readFile(work + "/sender.log");

    vxtest::XvfbServer display("1280x800x24");
    ASSERT_TRUE(display.running());
    display.useDisplay();
    const std::string played = work + "/played.wav";
    setenv("VELLMIX_NULL_DEVICE_WAV", played.c_str(), 1);
    const std::string reports = "tsan";
    const std::string options = "halt_on_error=0:second_deadlock_stack=1:history_size=4:suppressions=" VX_TSAN_SUPPRESSIONS
                                ":log_path=" + work + "/" + reports;
    const char* before = std::getenv("TSAN_OPTIONS");
    const std::string kept = before ? before : "";
    setenv("TSAN_OPTIONS", options.c_str(), 1);
    Background program({VELLMIX_PROGRAM}, work + "/program.log");
    if (before) setenv("TSAN_OPTIONS", kept.c_str(), 1); else unsetenv("TSAN_OPTIONS");
    unsetenv("VELLMIX_NULL_DEVICE_WAV");
    ASSERT_TRUE(program.started());

    // The decks sound (the null device's file grows with sound in it), then
    // the controller starts.
    const auto up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (fileFrames(played) < 48000 && std::chrono::steady_clock::now() < up && program.wait(0) == -1)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_GE(fileFrames(played), 48000) << vxtest::readFile(work + "/program.log");
    ASSERT_TRUE(vxtest::writeFile(work + "/go", ""));
    const long framesAtGo = fileFrames(played);
    EXPECT_EQ(sender.wait(seconds + 60), 0) << vxtest::readFile(work + "/sender.log");
    const long framesAtEnd = fileFrames(played);
    // Quitting writes the decks' cue points into their songs' tags, which
    // takes a while under ThreadSanitizer on a busy machine.
    kill(program.pid(), SIGTERM);
    const int code = program.wait(120);
    jack.stop();

    // The program found the controller's port (it lists the MIDI inputs it
    // saw in its log) and connected the mapping.
    const std::string log = vxtest::readFile(support() + "/log_oq.txt");
    EXPECT_NE(log.find("vxstress:to vellmix"), std::string::npos) << log.substr(0, 2000);
    // The controller's messages reached the decks: the cue points they set
    // are in the songs' tags, as metaflac reads them.
    for (const std::string& song : songs) {
        const vxtest::RunResult tags = vxtest::run({"metaflac", "--export-tags-to=-", song});
        EXPECT_NE(tags.out.find("CUEPOINT"), std::string::npos) << song << ":\n" << tags.out;
    }
    const std::string found = sanitizerReports(work, reports);
    EXPECT_EQ(found.find("ThreadSanitizer"), std::string::npos) << found.substr(0, 20000);
    EXPECT_EQ(code, 0) << vxtest::readFile(work + "/program.log").substr(0, 4000);
    // The mixing pass ran throughout (under ThreadSanitizer it may fall
    // behind the clock, but it must not stop).
    EXPECT_GT(framesAtEnd - framesAtGo, long(48000 * seconds / 10)) << "frames played while the controller sent";
    std::printf("%s; %ld frames played during the run; program exit %d\n",
                vxtest::readFile(work + "/sender.log").c_str(), framesAtEnd - framesAtGo, code);
}

}  // namespace
