// The DJ keeps control while the program tells something, end to end: the
// real program with its default skin on a private Xvfb, heard through the
// null device's WAV, a MIDI controller of the test on a private
// `jackd -d dummy` (python3-rtmidi) moving the crossfader, and icecast2 as
// the broadcast server. One session, a row per situation that brings a
// notice while deck 1 plays:
//   - a broken song named on the command line (the notice at start),
//   - a damaged song double-clicked in the browser,
//   - a broadcast whose server refuses the login, tried again and again for
//     20 s (the DJ's keyboard mapping connects it).
// In each the notice is the only one of its kind on screen, deck 1's time
// and waveform move in screenshots 200 ms apart, a crossfader drag and the
// controller's crossfader are both heard in the WAV, and Return closes it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AudioLayer.h"
#include "FrontEndTestUtil.h"
#include "IcecastServer.h"
#include "JackServer.h"
#include "PlatformIndependent.h"
#include "ProgramProcess.h"
#include "ProgramTestUtil.h"
#include "Vellmix.h"
#include "XvfbServer.h"
#include "modTools.h"

namespace {

using namespace programtest;
using Clock = std::chrono::steady_clock;

// The test's controller: control change 8 on channel 1 is the crossfader.
const char* const kMidiMapping = R"XML(<DEVICE>
	<NAME>Notice MIDI</NAME>
	<TYPE>midi</TYPE>
	<DESCRIPTOR><manufacturer>Vellmix tests</manufacturer><model>Notice MIDI</model></DESCRIPTOR>
	<input><type>slider</type><value>crossfader</value><bytes>B0 08 VV</bytes></input>
</DEVICE>
)XML";

// The DJ's keyboard mapping: F1 connects the broadcast (and stops it).
const char* const kKeyMapping = R"XML(<DEVICE>
	<NAME>Notice Keys</NAME>
	<TYPE>keyboard</TYPE>
	<DESCRIPTOR><manufacturer>Vellmix tests</manufacturer><model>Notice Keys</model>
	<input_endpoint_name>Keyboard</input_endpoint_name></DESCRIPTOR>
	<input><type>button</type><value>shoutcast</value><valuespecifier>connect</valuespecifier><bytes>F1</bytes></input>
</DEVICE>
)XML";

// The controller's JACK MIDI port "vxnotice:cc": each line of its input is
// a value it sends as control change 8.
const char* const kSender = R"PY(
import sys, rtmidi
out = rtmidi.MidiOut(rtmidi.API_UNIX_JACK, name='vxnotice')
out.open_virtual_port('cc')
print('ready', flush=True)
for line in sys.stdin:
    out.send_message([0xB0, 8, int(line)])
    print('sent', line.strip(), flush=True)
out.close_port()
del out
)PY";

std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = char(random() & 0xFF);
    return bytes;
}

// The visible windows named exactly `title` (letters, digits and blanks).
std::vector<std::string> windowsNamed(const std::string& title) {
    std::vector<std::string> ids;
    for (const std::string& id :
         strsplit(vxtest::searchWindows({"--onlyvisible", "--name", "^" + title + "$"}).out, "\n"))
        if (!id.empty()) ids.push_back(id);
    return ids;
}

// More than one colour in a screenshot's region: something is drawn there.
bool drawnIn(const std::string& png, const Place& where) {
    const std::vector<uint32_t> pixels = regionPixels(png, where);
    for (uint32_t p : pixels)
        if (p != pixels.front()) return true;
    return false;
}

// The lines of the program's log that begin with "title: ".
std::vector<std::string> loggedLines(const std::string& supportFolder, const std::string& title) {
    std::vector<std::string> found;
    for (const std::string& line : strsplit(vxtest::readFile(supportFolder + "/" + Vellmix::kLogFileName), "\n"))
        if (line.rfind(title + ": ", 0) == 0) found.push_back(line.substr(title.size() + 2));
    return found;
}

// Processor seconds (user and system) of a /proc stat file; -1 when unread.
double cpuSeconds(const std::string& statPath) {
    const std::string line = vxtest::readFile(statPath);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    const std::vector<std::string> fields = strsplit(line.substr(close + 2), " ");
    if (fields.size() < 13) return -1; // utime and stime are the 14th and 15th fields, from the state on
    return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / double(sysconf(_SC_CLK_TCK));
}

// The share of one processor (%) that the process over all its threads and
// its main thread take during `seconds` of wall time.
struct CpuShare {
    double process = 0, mainThread = 0;
};
CpuShare cpuShare(pid_t pid, double seconds) {
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat",
                      mainStat = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat";
    const double process = cpuSeconds(stat), main = cpuSeconds(mainStat);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(long(seconds * 1000)));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return {100 * (cpuSeconds(stat) - process) / wall, 100 * (cpuSeconds(mainStat) - main) / wall};
}

class NoticeProgramTest : public fetest::FrontEndFixture {};

TEST_F(NoticeProgramTest, NoticesNeverStopTheWindowTheMixerOrTheControllers) {
    for (const char* tool : {"xdotool", "import", "convert", "compare", "sox", "jackd", "jack_lsp", "icecast2"})
        ASSERT_TRUE(vxtest::requireTool(tool)) << tool;
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1); // an ASan build; Mesa keeps memory to the end
    const std::string music = home + "/Music", tone = home + "/tone.wav", broken = home + "/broken.mp3",
                      damaged = music + "/damaged.mp3";
    makeDirectory(music);
    // Deck 1's song: 440 Hz with a 30 ms burst of 1 kHz every 0.625 s, so
    // that its waveform shows where it is.
    const std::string sine = dir.path() + "/sine.wav", burst = dir.path() + "/burst.wav",
                      bursts = dir.path() + "/bursts.wav";
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", sine, "synth", "300", "sine", "440",
                               "vol", "0.4"}));
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", burst, "synth", "0.03", "sine",
                               "1000", "vol", "0.4"}));
    ASSERT_TRUE(vxtest::runOk({"sox", burst, bursts, "pad", "0", "0.595", "repeat", "479"}));
    ASSERT_TRUE(vxtest::runOk({"sox", "-m", "-v", "1", sine, "-v", "1", bursts, tone}));
    ASSERT_TRUE(vxtest::writeFile(broken, randomBytes(30000, 7)));
    ASSERT_TRUE(vxtest::writeFile(damaged, randomBytes(65536, 8)));

    // The broadcast server wants a password the program does not have.
    nettest::IcecastServer icecast("not-the-programs");
    ASSERT_TRUE(icecast.start()) << icecast.log();
    makeDirectory(support() + "/devices");
    ASSERT_TRUE(vxtest::writeFile(support() + "/devices/Notice MIDI.xml", kMidiMapping));
    ASSERT_TRUE(vxtest::writeFile(support() + "/devices/Notice Keys.xml", kKeyMapping));
    // The mix on the built-in null device (with a JACK server running, the
    // system's default would be JACK's).
    const std::string nullDevice = std::to_string(int(audioDeviceIdFor("Null", "Null Device")));
    ASSERT_TRUE(vxtest::writeFile(
        support() + "/config.xml",
        "<VELLMIXCONFIG>\n<OUTPUTDEVICE0>" + nullDevice + "</OUTPUTDEVICE0>\n<OUTPUTDEVICE1>" + nullDevice +
            "</OUTPUTDEVICE1>\n<SHOUTCASTSERVER>127.0.0.1</SHOUTCASTSERVER>\n<SHOUTCASTSERVERPORT>" +
            std::to_string(icecast.port) + "</SHOUTCASTSERVERPORT>\n<SHOUTCASTTYPE>1</SHOUTCASTTYPE>\n"
            "<HIDCONFIG4><DEVICENAME>vxnotice:cc</DEVICENAME><DEVICENUMBER>0</DEVICENUMBER><PLAYEROFFSET>0"
            "</PLAYEROFFSET><CONFIGNAME>Notice MIDI.xml</CONFIGNAME></HIDCONFIG4>\n"
            "<HIDCONFIG4><DEVICENAME>Keyboard</DEVICENAME><DEVICENUMBER>0</DEVICENUMBER><PLAYEROFFSET>0"
            "</PLAYEROFFSET><CONFIGNAME>Notice Keys.xml</CONFIGNAME></HIDCONFIG4>\n</VELLMIXCONFIG>\n"));

    vxtest::XvfbServer server("1280x800x24");
    ASSERT_TRUE(server.running());
    server.useDisplay();
    // A server that had to be killed at its end (a client of it was killed)
    // keeps its place in JACK's table of 8 servers: a server of the same
    // name started and ended cleanly frees it. The semaphores its clients
    // left behind go too (the name is this test's own).
    const std::string jackName = vxtest::jackServerName("notice");
    struct FreeTheName {
        std::string name;
        ~FreeTheName() {
            struct stat st{};
            if (stat(("/dev/shm/jack_" + name + "_0_0").c_str(), &st) == 0) vxtest::JackServer again(name, 48000, 512);
            if (DIR* shm = opendir("/dev/shm")) {
                while (dirent* entry = readdir(shm))
                    if (std::string(entry->d_name).rfind("jack_sem.0_" + name + "_", 0) == 0)
                        unlink(("/dev/shm/" + std::string(entry->d_name)).c_str());
                closedir(shm);
            }
        }
    } freeTheName{jackName};
    vxtest::JackServer jack(jackName, 48000, 512);
    ASSERT_TRUE(jack.running());
    jack.use();
    ASSERT_TRUE(vxtest::writeFile(dir.path() + "/send.py", kSender));
    const std::string sent = dir.path() + "/sent.txt";
    nettest::Peer controller({vxtest::python(), dir.path() + "/send.py"}, sent);
    ASSERT_TRUE(controller.started());
    // The controller leaves the server before the server ends: its input
    // closed, it closes its port and ends by itself (a server that ends with
    // a client it has to find gone may outlast the 5 s it is given, and a
    // killed server keeps its place in JACK's table of 8 servers).
    struct Leave {
        nettest::Peer& peer;
        ~Leave() {
            peer.closeInput();
            peer.wait(10);
        }
    } leave{controller};
    ASSERT_TRUE(nettest::waitFor([&] { return vxtest::readFile(sent).find("ready") != std::string::npos; }, 20))
        << vxtest::readFile(sent);

    const std::string played = dir.path() + "/played.wav";
    setenv("VELLMIX_NULL_DEVICE_WAV", played.c_str(), 1);
    vxtest::ProgramProcess program;
    const bool started = program.start({VELLMIX_PROGRAM, tone, broken});
    unsetenv("VELLMIX_NULL_DEVICE_WAV");
    ASSERT_TRUE(started);

    struct Row {
        std::string situation, seen, heard;
    };
    std::vector<Row> table;
    std::vector<std::pair<CpuShare, CpuShare>> cpuWithAndWithout; // per notice: while up, after it closed
    ProgramWindow shown;
    auto screen = [&](const std::string& window, const std::string& object) {
        const Place p = placed(window, object);
        return Place{shown.left + p.x, shown.top + p.y, p.w, p.h};
    };
    auto shot = [&](const std::string& name) {
        const std::string path = dir.path() + "/" + name + ".png";
        EXPECT_TRUE(vxtest::runOk({"import", "-window", "root", path}));
        return path;
    };
    auto moveTo = [](int x, int y) {
        EXPECT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}));
    };
    auto click = [&](const Place& p) {
        moveTo(p.x + p.w / 2, p.y + p.h / 2);
        EXPECT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
    };
    // The 440 Hz of deck 1 (dB) in what plays after a quarter second.
    auto level = [&] {
        EXPECT_TRUE(waitForFrames(played, framesWritten(played) + kRate / 4));
        const long from = framesWritten(played);
        EXPECT_TRUE(waitForFrames(played, from + 16384));
        return toneDb(liveLeft(played, from, 16384), 440);
    };
    // Waits (at most 10 s of sound) until deck 1's level passes `ok`.
    auto levelUntil = [&](const std::function<bool(double)>& ok) {
        double db = level();
        for (int i = 0; i < 25 && !ok(db); ++i) db = level();
        return db;
    };
    auto send = [&](int value) { EXPECT_TRUE(controller.write(std::to_string(value) + "\n")); };

    // What every notice must leave working; `title` names it. Returns the
    // row's "seen" and "heard" texts.
    auto whileNoticeIsUp = [&](const std::string& title, Row& row) {
        // The only notice of its kind, for a second.
        size_t most = 0;
        for (int i = 0; i < 5; ++i) {
            most = std::max(most, windowsNamed(title).size());
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        EXPECT_EQ(most, 1u) << "notices named " << title;
        const std::vector<std::string> notices = windowsNamed(title);
        ASSERT_EQ(notices.size(), 1u) << "the notice closed by itself";
        const std::string notice = notices.front();
        // The processor time the program takes while the notice is up
        // (compared below with the same time after it closed).
        const CpuShare upCpu = cpuShare(program.pid, 2);
        // Deck 1's time and waveform move in screenshots 200 ms apart.
        const Place elapsed = screen("player", "elapsed"), wave = screen("player", "waveform");
        std::vector<std::string> shots;
        for (int i = 0; i < 5; ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
            shots.push_back(shot("moving" + std::to_string(i)));
        }
        int timeMoved = 0, waveMoved = 0;
        for (size_t i = 1; i < shots.size(); ++i) {
            timeMoved += differing(shots[i - 1], shots[i], elapsed, dir.path()) > 0;
            waveMoved += differing(shots[i - 1], shots[i], wave, dir.path()) > 0;
        }
        EXPECT_EQ(timeMoved, 4) << "deck 1's time stood still between shots";
        EXPECT_EQ(waveMoved, 4) << "deck 1's waveform stood still between shots";
        EXPECT_EQ(windowsNamed(title).size(), 1u);
        // The crossfader dragged past its right end silences deck 1; the
        // controller's crossfader back in the middle brings it back.
        const Place fader = screen("main", "crossfader");
        const double before = level();
        moveTo(fader.x + fader.w / 2, fader.y + fader.h / 2);
        EXPECT_TRUE(vxtest::runOk({"xdotool", "mousedown", "1"}));
        for (int step = 1; step <= 4; ++step) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            moveTo(fader.x + fader.w / 2 + step * (fader.w / 2 + 20) / 4, fader.y + fader.h / 2);
        }
        EXPECT_TRUE(vxtest::runOk({"xdotool", "mouseup", "1"}));
        const double dragged = levelUntil([](double db) { return db < -50; });
        EXPECT_LT(dragged, -50) << "the crossfader drag was not heard";
        send(64);
        const double midi = levelUntil([&](double db) { return db > before - 10; });
        EXPECT_GT(midi, before - 10) << "the controller's crossfader was not heard; the controller said:\n"
                                     << vxtest::readFile(sent) << "the program's log ends:\n"
                                     << [&] {
                                            const std::string log = vxtest::readFile(
                                                support() + "/" + Vellmix::kLogFileName);
                                            return log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
                                        }();
        EXPECT_EQ(windowsNamed(title).size(), 1u) << "the notice went while the mixer was used";
        // Return closes it.
        EXPECT_TRUE(vxtest::runOk({"xdotool", "windowfocus", "--sync", notice}));
        EXPECT_TRUE(vxtest::runOk({"xdotool", "key", "Return"}));
        EXPECT_TRUE(nettest::waitFor([&] { return windowsNamed(title).empty(); }, 10)) << "Return did not close it";
        // No copy of it waited behind it.
        const auto closed = Clock::now();
        size_t after = 0;
        while (Clock::now() - closed < std::chrono::milliseconds(1500)) after += windowsNamed(title).size();
        EXPECT_EQ(after, 0u) << "the same notice came again after it was closed";
        // The same time after it closed (a notice that spins the main
        // thread is told at the end, over all rows).
        const CpuShare closedCpu = cpuShare(program.pid, 2);
        cpuWithAndWithout.push_back({upCpu, closedCpu});
        char cpu[200];
        std::snprintf(cpu, sizeof cpu, "; processor share with the notice up %.0f %% (main thread %.0f %%), after it "
                      "closed %.0f %% (%.0f %%)", upCpu.process, upCpu.mainThread, closedCpu.process,
                      closedCpu.mainThread);
        row.seen += cpu;
        row.seen += "; one notice \"" + title + "\"; time moved in " + std::to_string(timeMoved) +
                    " of 4 steps of 200 ms, waveform in " + std::to_string(waveMoved) + "; Return closed it";
        char levels[160];
        std::snprintf(levels, sizeof levels,
                      "440 Hz at %.1f dB, crossfader dragged right: %.1f dB, controller's crossfader to the "
                      "middle: %.1f dB",
                      before, dragged, midi);
        row.heard = levels;
    };

    // ---- 1. A broken song named on the command line ----
    {
        Row row{"a broken song named on the command line (deck 2), deck 1 started while the notice is up", "", ""};
        const std::string id = waitForWindowNamed("Song not loaded", 90);
        ASSERT_FALSE(id.empty()) << "no notice for the broken song";
        shown = waitForProgramWindow(1280, 800);
        ASSERT_GE(shown.left, 0) << "no program window of the skin's size";
        // The window is drawn around the notice: the decks, the mixer and
        // the browser beside it, the notice's text in it.
        XWindow notice;
        for (const XWindow& w : programWindows())
            if (w.id == id) notice = w;
        ASSERT_EQ(notice.id, id);
        std::string around;
        for (int i = 0; i < 50; ++i) {
            around = shot("around");
            if (drawnIn(around, screen("player", "title")) && drawnIn(around, screen("main", "crossfader")) &&
                drawnIn(around, {notice.x + 10, notice.y + 10, notice.w - 20, notice.h - 20}))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        EXPECT_TRUE(drawnIn(around, screen("player", "title"))) << "deck 1 not drawn around the notice";
        EXPECT_TRUE(drawnIn(around, screen("main", "crossfader"))) << "the mixer not drawn around the notice";
        EXPECT_TRUE(drawnIn(around, {notice.x + 10, notice.y + 10, notice.w - 20, notice.h - 20}))
            << "the notice is empty";
        const std::vector<std::string> told = loggedLines(support(), "Song not loaded");
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find(broken), std::string::npos) << told[0];
        row.seen = "\"Song not loaded\" over the drawn window";
        // Deck 1 started under the notice.
        click(screen("player", "play"));
        EXPECT_GT(levelUntil([](double db) { return db > -20; }), -20) << "deck 1 did not start";
        ASSERT_NO_FATAL_FAILURE(whileNoticeIsUp("Song not loaded", row));
        table.push_back(row);
    }

    // ---- 2. A damaged song double-clicked in the browser ----
    {
        Row row{"a damaged song double-clicked in the browser while deck 1 plays (it goes to deck 2)", "", ""};
        // The music folder's one song: the first line of light text in the
        // song list's title column, once the list shows it.
        const Place files = screen("playlist", "files");
        const Place titles{files.x + 232, files.y + 17, 200, 60};
        int rowY = -1;
        for (int i = 0; i < 150 && rowY < 0; ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const std::vector<uint8_t> rgb = regionRgb(shot("list"), titles, dir.path());
            for (size_t at = 0; at + 2 < rgb.size() && rowY < 0; at += 3)
                if (rgb[at] > 150 && rgb[at + 1] > 150 && rgb[at + 2] > 150)
                    rowY = titles.y + int(at / 3 / size_t(titles.w)) + 5;
        }
        ASSERT_GE(rowY, 0) << "the damaged song never showed in the song list";
        moveTo(files.x + 300, rowY);
        ASSERT_TRUE(vxtest::runOk({"xdotool", "click", "--repeat", "2", "--delay", "80", "1"}));
        ASSERT_FALSE(waitForWindowNamed("Song not loaded", 30).empty()) << "no notice for the damaged song";
        const std::vector<std::string> told = loggedLines(support(), "Song not loaded");
        ASSERT_GE(told.size(), 2u);
        EXPECT_NE(told.back().find(damaged + "\" cannot be loaded on deck 2"), std::string::npos) << told.back();
        row.seen = std::to_string(told.size() - 1) + " load attempt(s) in the log";
        ASSERT_NO_FATAL_FAILURE(whileNoticeIsUp("Song not loaded", row));
        table.push_back(row);
    }

    // ---- 3. A broadcast whose server refuses the login, for 20 s ----
    {
        const std::string title = "Broadcast not started";
        Row row{"a broadcast whose server refuses the login, connected again every 4 s for 20 s (F1 of the DJ's "
                "keyboard mapping, typed into the notice once it is up)",
                "", ""};
        // Keys go to the skin window last pressed: deck 1's pitch text takes them.
        EXPECT_TRUE(vxtest::runOk({"xdotool", "windowfocus", "--sync", shown.id}));
        click(screen("player", "pitchtext"));
        const Place elapsed = screen("player", "elapsed");
        size_t most = 0;
        int looks = 0, seen = 0, presses = 0, stills = 0, shots = 0;
        const auto start = Clock::now();
        auto nextPress = start;
        std::string last = shot("broadcast1");
        auto lastShot = start;
        // 20 s at least; on a loaded machine, until the notice was seen and
        // three refusals were logged (at most 90 s).
        auto going = [&] {
            const auto spent = Clock::now() - start;
            if (spent < std::chrono::seconds(20)) return true;
            return spent < std::chrono::seconds(90) && (seen == 0 || loggedLines(support(), title).size() < 3);
        };
        while (going()) {
            const std::vector<std::string> notices = windowsNamed(title);
            most = std::max(most, notices.size());
            ++looks;
            seen += !notices.empty();
            if (Clock::now() >= nextPress) {
                const std::string focus = notices.empty() ? shown.id : notices.front();
                EXPECT_TRUE(vxtest::runOk({"xdotool", "windowfocus", "--sync", focus}));
                EXPECT_TRUE(vxtest::runOk({"xdotool", "key", "F1"}));
                ++presses;
                nextPress += std::chrono::seconds(4);
            }
            // The frames go on: deck 1's time moves from one second to the next.
            if (Clock::now() - lastShot >= std::chrono::seconds(1)) {
                const std::string now = shot("broadcast" + std::to_string(shots % 2));
                stills += differing(last, now, elapsed, dir.path()) == 0;
                ++shots;
                last = now;
                lastShot = Clock::now();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const std::vector<std::string> refusals = loggedLines(support(), title);
        EXPECT_EQ(most, 1u) << "notices on screen at once";
        EXPECT_GT(seen, 0);
        EXPECT_EQ(stills, 0) << "deck 1's time stood still for a second while the broadcast was refused";
        EXPECT_GE(refusals.size(), 3u) << "the connections tried";
        for (const std::string& refusal : refusals)
            EXPECT_NE(refusal.find("refused the login"), std::string::npos) << refusal;
        row.seen = std::to_string(presses) + " connections, " + std::to_string(refusals.size()) +
                   " refusals in the log (\"" + (refusals.empty() ? std::string() : refusals.back()) +
                   "\"); at most " + std::to_string(most) + " notice on screen in " + std::to_string(looks) +
                   " looks; deck 1's time moved in " + std::to_string(shots - stills) + " of " +
                   std::to_string(shots) + " seconds";
        ASSERT_NO_FATAL_FAILURE(whileNoticeIsUp(title, row));
        table.push_back(row);
    }

    // A notice waits for its answer without spinning: with one up the main
    // thread takes about what it takes without (it draws the notice's small
    // window beside the main window). Taken over the rows, as the machine's
    // load moves each figure by some 10 points; a main thread that polled
    // for events while a notice was up took 35 to 50 points more in each.
    double more = 0;
    for (const auto& [with, without] : cpuWithAndWithout) more += with.mainThread - without.mainThread;
    if (!cpuWithAndWithout.empty()) {
        more /= double(cpuWithAndWithout.size());
        EXPECT_LT(more, 20) << "with a notice up the main thread took " << more
                            << " points of a processor more than without";
        std::printf("| the main thread with a notice up: %+.0f points of a processor against without (mean)\n", more);
    }
    ASSERT_EQ(kill(program.pid, SIGTERM), 0);
    EXPECT_EQ(program.wait(60), 0);
    for (const Row& r : table)
        std::printf("| %s\n|   seen:  %s\n|   heard: %s\n", r.situation.c_str(), r.seen.c_str(), r.heard.c_str());
}


// More different notices at once than are kept (a start-up script loads
// twelve damaged songs): the DJ closes the newest five, one after the other,
// and the log counts each of the seven older ones with its text.
TEST_F(NoticeProgramTest, AFloodOfDifferentNoticesShowsTheNewestFew) {
    for (const char* tool : {"xdotool", "import"}) ASSERT_TRUE(vxtest::requireTool(tool)) << tool;
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1); // an ASan build; Mesa keeps memory to the end
    const int songs = 12, kept = 5;
    std::string script = "keydown:\n";
    for (int i = 1; i <= songs; ++i) {
        const std::string song = home + "/broken-" + std::to_string(i) + ".mp3";
        ASSERT_TRUE(vxtest::writeFile(song, std::string(20000, 'Z')));  // no song at all
        script += "click loadsong," + song + " 0\n";
    }
    ASSERT_TRUE(vxtest::writeFile(support() + "/startup.vlxscript", script));
    vxtest::XvfbServer server("1280x800x24");
    ASSERT_TRUE(server.running());
    server.useDisplay();
    vxtest::ProgramProcess program;
    ASSERT_TRUE(program.start({VELLMIX_PROGRAM}));
    int boxes = 0;
    for (std::string id = waitForWindowNamed("Song not loaded", 120); !id.empty();
         id = waitForWindowNamed("Song not loaded", 5)) {
        ++boxes;
        ASSERT_TRUE(closeMessageBox(id, dir.path() + "/box" + std::to_string(boxes) + ".png")) << "box " << boxes;
        ASSERT_LE(boxes, songs);
    }
    EXPECT_EQ(boxes, kept);
    std::vector<std::string> notShown;
    for (const std::string& line : strsplit(vxtest::readFile(support() + "/" + Vellmix::kLogFileName), "\n"))
        if (line.rfind("Notice not shown (", 0) == 0) notShown.push_back(line);
    ASSERT_EQ(notShown.size(), size_t(songs - kept));
    for (size_t i = 0; i < notShown.size(); ++i) {
        EXPECT_EQ(notShown[i].rfind("Notice not shown (" + std::to_string(i + 1) + " so far", 0), 0u) << notShown[i];
        EXPECT_NE(notShown[i].find("Song not loaded: \"" + home + "/broken-" + std::to_string(i + 1) + ".mp3\""),
                  std::string::npos)
            << notShown[i];
    }
    EXPECT_TRUE(program.running());
}

}  // namespace
