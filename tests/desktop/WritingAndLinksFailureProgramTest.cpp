// More failures a DJ meets, end to end in the real program: the default skin
// on a private Xvfb, heard through the null device's WAV. The test is the
// lighting program on the link ("-lumatrix"): it reads the per-frame deck
// messages, whose arrival times show the frame tick, and plays the deck. The
// commands that reach files, servers and settings, which the link may not
// use, are the DJ's own keyboard mapping: keys typed into the window. For
// each situation the test captures what the performer sees (the box, its
// text from the log, which holds every message), reads back what is kept,
// and hears the song afterwards.
//
// One session: a broadcast to a server that accepts the connection and never
// answers the login (a local socket that nobody accepts from, the kernel
// completing the connection), a recording onto a drive that fills (a 1 MiB
// tmpfs; the test runs as root, as CI does) and another that then cannot
// start there, conversions onto existing files (a script's, a skin's
// <dstpath>), a read-only song analysed with
// "overwrite read-only files" off and then on, a flood of commands from the
// link's client and the next client after it left, and the start's MIDI
// messages with no JACK server running.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FrontEndTestUtil.h"
#include "LinkTestClient.h"
#include "PlatformIndependent.h"
#include "ProgramProcess.h"
#include "ProgramTestUtil.h"
#include "Vellmix.h"
#include "XvfbServer.h"
#include "modTools.h"

namespace {

using namespace programtest;
using linktest::Clock;
using linktest::LinkClient;
using linktest::waitUntil;

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// A listening socket on 127.0.0.1 that is never accepted from: clients
// connect (the kernel completes the handshake) and never hear anything.
struct SilentServer {
    int fd = -1;
    int port = 0;
    SilentServer() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(a);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), size) != 0 || listen(fd, 16) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        port = ntohs(a.sin_port);
    }
    ~SilentServer() {
        if (fd >= 0) close(fd);
    }
};

// The longest pause between deck messages in [from, to), in ms, and where
// it began (ms after `from`).
std::pair<double, double> longestGapAt(const std::vector<Clock::time_point>& times, Clock::time_point from,
                                       Clock::time_point to) {
    std::pair<double, double> longest{0, 0};
    Clock::time_point last = from;
    for (const auto& t : times) {
        if (t >= to) break;
        if (msBetween(last, t) > longest.first) longest = {msBetween(last, t), msBetween(from, last)};
        last = t;
    }
    if (msBetween(last, to) > longest.first) longest = {msBetween(last, to), msBetween(from, last)};
    return longest;
}
double longestGap(const std::vector<Clock::time_point>& times, Clock::time_point from, Clock::time_point to) {
    return longestGapAt(times, from, to).first;
}

// A window named `title` other than `except`, waiting up to `seconds`.
std::string waitForOtherWindowNamed(const std::string& title, const std::string& except, double seconds) {
    const auto end = Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    do {
        for (const std::string& id : strsplit(vxtest::run({"xdotool", "search", "--class", ""}).out, "\n")) {
            if (id.empty() || id == except) continue;
            std::string name = vxtest::run({"xdotool", "getwindowname", id}).out;
            while (!name.empty() && name.back() == '\n') name.pop_back();
            if (name == title) return id;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (Clock::now() < end);
    return std::string();
}

// The text of the last log line that begins with "title: ".
std::string loggedMessage(const std::string& log, const std::string& title) {
    std::string found;
    for (const std::string& line : strsplit(log, "\n"))
        if (line.rfind(title + ": ", 0) == 0) found = line.substr(title.size() + 2);
    return found;
}

struct Row {
    std::string situation, seen, kept, plays;
};

class WritingAndLinksFailureProgramTest : public fetest::FrontEndFixture {
protected:
    void SetUp() override {
        FrontEndFixture::SetUp();
        for (const char* tool : {"xdotool", "import", "convert", "sox", "soxi", "ffmpeg", "ffprobe"})
            ASSERT_TRUE(vxtest::requireTool(tool)) << tool;
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // an ASan build; Mesa keeps memory to the end
        music = home + "/Music";
        makeDirectory(music);
        tone = music + "/tone.wav";
        ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", "300", "sine",
                                   "440", "vol", "0.5"}));
    }
    void TearDown() override {
        if (!mounted.empty()) umount2(mounted.c_str(), MNT_DETACH);
        FrontEndFixture::TearDown();
    }
    std::string log() { return vxtest::readFile(support() + "/" + Vellmix::kLogFileName); }
    // Screenshot of a box, its text from the log, and the box answered with
    // a key (Return: its first button; Escape: "No").
    std::string seeBox(const std::string& id, const std::string& title, const std::string& shot,
                       const char* key = "Return") {
        EXPECT_TRUE(vxtest::runOk({"import", "-window", id, dir.path() + "/" + shot + ".png"}));
        EXPECT_TRUE(vxtest::runOk({"xdotool", "windowfocus", "--sync", id}));
        EXPECT_TRUE(vxtest::runOk({"xdotool", "key", key}));
        for (int i = 0; i < 100 && vxtest::run({"xdotool", "getwindowname", id}).exitCode == 0; ++i) usleep(50000);
        return loggedMessage(log(), title);
    }

    std::string music, tone, mounted;
};

TEST_F(WritingAndLinksFailureProgramTest, BroadcastRecordingConversionLinkAndMidi) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting the small drive needs root";
    std::vector<Row> table;
    SilentServer silent;
    ASSERT_GT(silent.port, 0);
    const std::string stick = dir.path() + "/stick";
    makeDirectory(stick);
    ASSERT_EQ(mount("tmpfs", stick.c_str(), "tmpfs", 0, "size=1m"), 0) << "cannot mount a 1 MiB tmpfs";
    mounted = stick;
    const std::string existing = music + "/existing.wav";
    ASSERT_TRUE(vxtest::writeFile(existing, "the user's file"));
    const std::string target = stick + "/mix.wav";
    const std::string converted = music + "/converted", already = converted + "/tone.wav";
    const std::string locked = music + "/locked.mp3", open = music + "/open.mp3";
    const struct {
        const char* situation;
        std::string specifier, file, bytes, shot, key;
    } conversions[] = {
        {"a script converts onto an existing file (with <overwrite>1</overwrite> in its text)",
         "<src>" + tone + "</src><dst>" + existing + "</dst><overwrite>1</overwrite>", existing, "the user's file",
         "question", "F3"},
        {"a skin's <dstpath> converts into a folder that holds a file of the song's name",
         "<src>" + tone + "</src><dstpath>" + converted + "/mix.wav</dstpath>", already, "the user's other file",
         "question-dstpath", "F4"},
    };
    // The DJ's keyboard mapping for what the link may not do: broadcast,
    // record, convert, analyse, switch an option.
    const std::pair<std::string, std::string> keys[] = {
        {"F1", "<value>shoutcast</value><valuespecifier>connect</valuespecifier>"},
        {"F2", "<value>record_record</value><valuespecifier>" + target + "</valuespecifier>"},
        {"F3", "<value>converttrack</value><valuespecifier>" + conversions[0].specifier + "</valuespecifier>"},
        {"F4", "<value>converttrack</value><valuespecifier>" + conversions[1].specifier + "</valuespecifier>"},
        {"F5", "<value>analyse</value><valuespecifier>" + locked + "</valuespecifier>"},
        {"F6", "<value>analyse</value><valuespecifier>" + open + "</valuespecifier>"},
        {"F7", "<value>option</value><valuespecifier>overwritereadonlyfiles</valuespecifier>"},
    };
    std::string mapping = "<DEVICE>\n<NAME>Test Keys</NAME>\n<TYPE>keyboard</TYPE>\n<DESCRIPTOR><manufacturer>Vellmix"
                          "</manufacturer><model>Test Keys</model><input_endpoint_name>Keyboard</input_endpoint_name>"
                          "<output_endpoint_name></output_endpoint_name></DESCRIPTOR>\n";
    for (const auto& [key, input] : keys)
        mapping += "<input><type>button</type>" + input + "<player>0</player><bytes>" + key + "</bytes></input>\n";
    makeDirectory(support() + "/devices");
    ASSERT_TRUE(vxtest::writeFile(support() + "/devices/Test Keys.xml", mapping + "</DEVICE>\n"));
    const std::string linkAddress = linktest::ownLoopbackAddress();   // the link listens there
    ASSERT_TRUE(vxtest::writeFile(support() + "/config.xml",
                                  "<VELLMIXCONFIG>\n<SHOUTCASTSERVER>127.0.0.1</SHOUTCASTSERVER>\n"
                                  "<SHOUTCASTSERVERPORT>" + std::to_string(silent.port) +
                                      "</SHOUTCASTSERVERPORT>\n<SHOUTCASTTYPE>1</SHOUTCASTTYPE>\n<LUMATRIXADDRESS>" +
                                      linkAddress + "</LUMATRIXADDRESS>\n</VELLMIXCONFIG>\n"
                                      "<HIDCONFIG4><DEVICENAME>Keyboard</DEVICENAME><DEVICENUMBER>0</DEVICENUMBER>"
                                      "<PLAYEROFFSET>0</PLAYEROFFSET><CONFIGNAME>Test Keys.xml</CONFIGNAME>"
                                      "</HIDCONFIG4>\n"));

    vxtest::XvfbServer server("1280x800x24");
    ASSERT_TRUE(server.running());
    server.useDisplay();
    const std::string played = dir.path() + "/played.wav", output = dir.path() + "/output.txt";
    // No JACK server of this name runs (nor any other the test knows of).
    setenv("JACK_DEFAULT_SERVER", ("vx-none-" + std::to_string(getpid())).c_str(), 1);
    setenv("VELLMIX_NULL_DEVICE_WAV", played.c_str(), 1);
    vxtest::ProgramProcess program;
    const bool started = startWithOutput(program, {VELLMIX_PROGRAM, "-lumatrix", tone}, output);
    unsetenv("VELLMIX_NULL_DEVICE_WAV");
    unsetenv("JACK_DEFAULT_SERVER");
    ASSERT_TRUE(started);
    const ProgramWindow shown = waitForProgramWindow(1280, 800);
    ASSERT_GE(shown.left, 0) << "no window of the skin's size; the program printed:\n"
                             << vxtest::readFile(output) << "\nits log:\n" << log();
    // A key of the mapping, typed into the main window: it takes the focus
    // back from the last message box, and a click on deck 1's pitch text
    // (which does nothing else) makes it the skin window that gets the keys.
    const Place pitch = placed("player", "pitchtext");
    auto press = [&](const std::string& key) {
        return vxtest::runOk({"xdotool", "windowfocus", "--sync", shown.id}) &&
               vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(shown.left + pitch.x + pitch.w / 2),
                              std::to_string(shown.top + pitch.y + pitch.h / 2)}) &&
               vxtest::runOk({"xdotool", "click", "1"}) && vxtest::runOk({"xdotool", "key", key});
    };

    // The start said once, in the log, that JACK MIDI is not there, and the
    // MIDI layer printed nothing.
    int complaints = 0;
    for (const std::string& line : strsplit(vxtest::readFile(output), "\n"))
        if (line.find("connect to server") != std::string::npos || line.find("JACK server") != std::string::npos ||
            line.find("JackShm") != std::string::npos)
            ++complaints;
    EXPECT_EQ(complaints, 0) << vxtest::readFile(output);
    int said = 0;
    for (const std::string& line : strsplit(log(), "\n"))
        if (line.find("JACK MIDI is not available") != std::string::npos) ++said;
    EXPECT_EQ(said, 1) << log();
    table.push_back({"start with no JACK server (MIDI on JACK)",
                     "log: \"JACK MIDI is not available: no JACK server runs ...\" (" + std::to_string(said) +
                         " line)",
                     std::to_string(complaints) + " lines of the MIDI layer on standard error", "see below"});

    // The link's first client; the song plays (its deck sends a message every frame).
    auto link = std::make_unique<LinkClient>();
    ASSERT_TRUE(link->connectTo(8001, 20, linkAddress)) << "the link does not listen";
    auto heard = [&](double seconds) {
        if (!waitForFrames(played, framesWritten(played) + long(kRate * seconds), 30)) return -1.0;
        const long now = framesWritten(played);
        return liveRms(played, now - kRate / 4, now);
    };
    // "click play" is sent at once and again after each half second of
    // sound until the deck is heard, for at most 30 s of sound ("play" never
    // pauses). The song may still be loading when the first press comes, and
    // the link gives up a client that sends nothing and takes nothing for
    // 10 s (while no deck sounds it sends nothing): a press sent only after
    // 10 s of silence went to a connection the program had closed.
    auto pressPlay = [&] {
        for (int i = 0; i < 60; ++i) {
            if (!link->command("click play")) return false;
            if (heard(0.5) > 0.1) return true;
        }
        return false;
    };
    auto logEnd = [&] {
        const std::string text = log();
        return text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
    };
    ASSERT_TRUE(pressPlay()) << "the song does not play; the log's end:\n" << logEnd();

    // 1. Connect to a server that never answers the login: the frames go on.
    // The usual gap is measured over 3 s: on a loaded machine single frames
    // come late now and then (gaps of about 1.1 s beside a usual 0.25 s in
    // 1 s, with two busy loops and another program test on three cores).
    const auto before = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double usualGap = longestGap(link->arrivals(before), before, Clock::now());
    const auto pressed = Clock::now();
    const std::vector<double> mainBefore = mainThreadTimes(program.pid);
    ASSERT_TRUE(press("F1"));
    const std::string box = waitForOtherWindowNamed("Broadcast not started", shown.id, 30);
    const auto told = Clock::now();
    // How the main thread, which makes the frames, spent the connecting
    // time: running, or waiting for a processor (the machine's load).
    const std::vector<double> mainAfter = mainThreadTimes(program.pid);
    std::string mainThread = "main thread's times not known";
    if (mainBefore.size() == 2 && mainAfter.size() == 2)
        mainThread = "main thread ran " + std::to_string(int((mainAfter[0] - mainBefore[0]) * 1000)) +
                     " ms and waited " + std::to_string(int((mainAfter[1] - mainBefore[1]) * 1000)) +
                     " ms for a processor of the " + std::to_string(int(msBetween(pressed, told))) + " ms";
    ASSERT_FALSE(box.empty()) << "no message about the broadcast";
    // The box holds the frames while it is shown, and a loaded machine may
    // see it late: the gaps are measured up to the last deck message before
    // it was seen, which must come after most of the 5 s wait.
    std::vector<Clock::time_point> connecting;
    for (const Clock::time_point& t : link->arrivals(pressed))
        if (t < told) connecting.push_back(t);
    const Clock::time_point lastFrame = connecting.empty() ? pressed : connecting.back();
    const auto [gap, gapFrom] = longestGapAt(connecting, pressed, lastFrame);
    EXPECT_GE(msBetween(pressed, lastFrame), 4000.0) << "the deck messages stopped while connecting";
    const std::string broadcastText = seeBox(box, "Broadcast not started", "broadcast");
    EXPECT_EQ(broadcastText, "The broadcast server 127.0.0.1:" + std::to_string(silent.port) +
                                 " did not answer the login within 5 s.");
    EXPECT_GE(msBetween(pressed, told), 4500.0);
    // The program's frames take their usual time (an ASan build on a busy
    // machine can be slow), and never stop for anything like the login's
    // 5 s wait (the whole wait was one gap before). The usual time grows by
    // the share of the connecting time the main thread waited for a
    // processor (seen in a full run: it waited 3.2 s of 6.3 s, and a gap of
    // 1.19 s passed a bound of 1.08 s); 2.5 s stays the bound whatever the
    // load, well below the 5 s wait.
    double waitedShare = 0;
    if (mainBefore.size() == 2 && mainAfter.size() == 2 && msBetween(pressed, told) > 0)
        waitedShare = std::clamp((mainAfter[1] - mainBefore[1]) * 1000 / msBetween(pressed, told), 0.0, 0.9);
    EXPECT_LT(gap, std::min(2500.0, std::max(1000.0, 3 * usualGap) / (1 - waitedShare)))
        << "the frame tick stopped while connecting, " << gapFrom << " ms after the press (" << mainThread
        << "); the program's stall reports:\n" << stallReports(support() + "/" + Vellmix::kLogFileName);
    table.push_back({"broadcast to a server that accepts and never answers the login",
                     "Broadcast not started: " + broadcastText + " (" +
                         std::to_string(int(msBetween(pressed, told))) + " ms after the press)",
                     "frame tick: longest gap " + std::to_string(int(gap)) + " ms while connecting, " +
                         std::to_string(int(gapFrom)) + " ms after the press; " + mainThread + " (usual " +
                         std::to_string(int(usualGap)) + " ms), deck messages until " +
                         std::to_string(int(msBetween(pressed, lastFrame))) + " ms after the press",
                     "see below"});

    // 2. A recording onto a drive that fills.
    const auto recordPressed = Clock::now();
    ASSERT_TRUE(press("F2"));
    const std::string full = waitForOtherWindowNamed("Recording stopped", shown.id, 60);
    ASSERT_FALSE(full.empty()) << "no message when the drive filled: " << log();
    const double fullAfter = msBetween(recordPressed, Clock::now());
    const std::string fullText = seeBox(full, "Recording stopped", "full");
    EXPECT_NE(fullText.find("Writing " + target + " failed after 00:0"), std::string::npos) << fullText;
    EXPECT_NE(fullText.find("(No space left on device). The recording was stopped."), std::string::npos) << fullText;
    EXPECT_NE(fullText.find("mix.wav keeps what was written"), std::string::npos) << fullText;
    // Kept: a WAV whose header describes the audio that reached the drive.
    std::string frames = vxtest::run({"soxi", "-s", target}).out;
    while (!frames.empty() && (frames.back() == '\n' || frames.back() == ' ')) frames.pop_back();
    struct stat st{};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(strToInt(frames), (long(st.st_size) - 44) / 4) << frames;
    EXPECT_GT(strToInt(frames), kRate) << "less than a second kept";
    table.push_back({"recording onto a 1 MiB drive that fills",
                     "Recording stopped (" + std::to_string(int(fullAfter)) + " ms after the start): " + fullText,
                     "mix.wav: " + std::to_string(st.st_size) + " bytes, its header says " + frames +
                         " frames (soxi), all that reached the drive",
                     "see below"});

    // 2b. Recording again onto the full drive (the file exists: "Yes" to
    // replacing it): it cannot start, and the notice says why; the recording
    // kept there stays as it was.
    auto onDrive = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(stick)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> filesBefore = onDrive();
    ASSERT_TRUE(press("F2"));
    const std::string replace = waitForOtherWindowNamed("Vellmix", shown.id, 30);
    ASSERT_FALSE(replace.empty()) << "no question about replacing mix.wav";
    seeBox(replace, "", "replace", "Return");
    const std::string refused = waitForOtherWindowNamed("Recording not started", shown.id, 60);
    ASSERT_FALSE(refused.empty()) << "no message when the recording could not start: " << log();
    const std::string refusedText = seeBox(refused, "Recording not started", "refused");
    EXPECT_EQ(refusedText, "The recording file " + target + " could not be written (No space left on device).");
    struct stat after{};
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, st.st_size);
    EXPECT_EQ(onDrive(), filesBefore) << "a refused start left a file on the drive";
    table.push_back({"recording again onto the full drive", "Recording not started: " + refusedText,
                     "mix.wav unchanged, no other file on the drive", "see below"});

    // 3. Conversions onto existing files started as a skin, a script or a
    // mapping can: one claiming the panel's confirmation in its text, one
    // with a skin's <dstpath> whose folder holds a file of the converted
    // song's name. Each is asked about; "No" leaves the file alone.
    makeDirectory(converted);
    ASSERT_TRUE(vxtest::writeFile(already, "the user's other file"));
    for (const auto& c : conversions) {
        ASSERT_TRUE(press(c.key));
        const std::string question = waitForOtherWindowNamed("Vellmix", shown.id, 30);
        ASSERT_FALSE(question.empty()) << "no question about the existing file: " << c.situation;
        seeBox(question, "", c.shot, "Escape");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_EQ(vxtest::readFile(c.file), c.bytes) << c.situation;
        table.push_back({c.situation, "a question (screenshot " + c.shot + ".png), answered No",
                         getFileName(c.file) + (vxtest::readFile(c.file) == c.bytes ? " untouched" : " CHANGED"),
                         "see below"});
    }

    // 4. A read-only song analysed (the analysis writes the tag it found into
    // the file): left alone while "overwrite read-only files" is off; with it
    // switched on (the options window's button, sent as a mapping would) the
    // tag is written and the file stays read-only. A writable song analysed
    // after it shows when the first task is done.
    for (const std::string& song : {locked, open})
        ASSERT_TRUE(vxtest::runOk({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=8",
                                   "-c:a", "libmp3lame", "-b:a", "128k", song}));
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    const std::string lockedBytes = vxtest::readFile(locked), openBytes = vxtest::readFile(open);
    auto mode = [](const std::string& path) {
        struct stat s{};
        return stat(path.c_str(), &s) == 0 ? int(s.st_mode & 07777) : -1;
    };
    ASSERT_TRUE(press("F5"));
    ASSERT_TRUE(press("F6"));
    EXPECT_TRUE(waitUntil([&] { return vxtest::readFile(open) != openBytes; }, 60)) << "the writable song kept no tag";
    EXPECT_TRUE(vxtest::readFile(locked) == lockedBytes) << "a read-only song was written with the setting off";
    EXPECT_EQ(mode(locked), 0444);
    ASSERT_TRUE(press("F7"));
    ASSERT_TRUE(press("F5"));
    EXPECT_TRUE(waitUntil([&] { return vxtest::readFile(locked) != lockedBytes; }, 60))
        << "the setting switched on did not let the tag be written";
    // The program makes the file writable for the write and read-only again
    // after it, so its bytes change before its mode is back.
    EXPECT_TRUE(waitUntil([&] { return mode(locked) == 0444; }, 10))
        << "the read-only song lost its permissions: mode " << mode(locked);
    const std::string probed =
        vxtest::run({"ffprobe", "-v", "error", "-show_entries", "format_tags:format=duration", "-of", "compact", locked})
            .out;
    EXPECT_NE(probed.find("TLEN"), std::string::npos) << probed;
    table.push_back({"a read-only song analysed, \"overwrite read-only files\" off, then switched on",
                     "nothing to answer (the analysis's failure shows in the worker's text; not captured)",
                     "off: locked.mp3 byte for byte as made, mode 0444 (open.mp3 analysed after it got its tag); "
                     "on: the tag written (ffprobe: " + probed.substr(0, probed.find('\n')) + "), mode still " +
                         std::to_string(mode(locked) >> 6) + std::to_string((mode(locked) >> 3) & 7) +
                         std::to_string(mode(locked) & 7),
                     "see below"});

    // 5. A flood of commands from the link's client (3 s of distinct
    // commands as fast as the connection takes them): the deck messages keep
    // coming, the log says that commands were dropped, and PAUSE sent after
    // the flood takes effect within seconds instead of after the flood's
    // backlog (without the bound a frame ran 16 of the hundreds of thousands
    // queued). Then the client leaves and the next one is accepted.
    const auto flooding = Clock::now();
    const long flooded = link->flood(3.0);
    const double floodGap = longestGap(link->arrivals(flooding), flooding, Clock::now());
    EXPECT_GT(flooded, 10000) << "the client could not send much";
    EXPECT_LT(floodGap, 5000.0) << "the deck messages stopped under the flood";
    const std::string tooFast = "The lighting link's client sends commands faster than they can run";
    EXPECT_TRUE(waitUntil([&] { return log().find(tooFast + ": commands beyond 64 waiting ones are dropped") !=
                                       std::string::npos; }, 10))
        << log();
    // PAUSE is sent once a second: one that arrives with the flood's last
    // bytes is dropped with them.
    const auto pausing = Clock::now();
    auto lastPause = pausing - std::chrono::seconds(1);
    const bool paused = waitUntil(
        [&] {
            if (Clock::now() - lastPause >= std::chrono::seconds(1)) {
                lastPause = Clock::now();
                link->command("click pause");
            }
            const double rms = heard(0.25);
            return rms >= 0 && rms < 0.01;
        },
        30);
    const double pausedAfter = msBetween(pausing, Clock::now());
    EXPECT_TRUE(paused) << "PAUSE after the flood did not take effect within 30 s";
    ASSERT_TRUE(pressPlay()) << "the song does not play again; the log's end:\n" << logEnd();
    const size_t firstBytes = link->bytes();
    link->leave();
    auto next = std::make_unique<LinkClient>();
    ASSERT_TRUE(next->connectTo(8001, 20, linkAddress)) << "the link took no client after the first left";
    const auto joined = Clock::now();
    ASSERT_TRUE(waitUntil([&] { return !next->arrivals(joined).empty(); }, 20)) << "no deck messages";
    table.push_back({"the link's client sends " + std::to_string(flooded) + " commands in 3 s, then PAUSE, PLAY, and leaves",
                     "log: \"" + tooFast + ": commands beyond 64 waiting ones are dropped\"",
                     "deck messages: longest gap " + std::to_string(int(floodGap)) + " ms under the flood (usual " +
                         std::to_string(int(usualGap)) + " ms); silent " + std::to_string(int(pausedAfter)) +
                         " ms after the flood (PAUSE sent each second)",
                     "see below"});
    table.push_back({"the link's client leaves and another connects",
                     "none (the second client receives the deck messages)",
                     "first client got " + std::to_string(firstBytes) + " bytes; the second " +
                         std::to_string(next->bytes()) + " so far",
                     "see below"});

    // Still plays.
    const double rms = heard(1.0);
    EXPECT_GT(rms, 0.1) << "the song stopped";
    for (Row& r : table)
        if (r.plays == "see below") r.plays = "tone.wav on deck 1 throughout, RMS " + std::to_string(rms);
    next->leave();
    ASSERT_EQ(kill(program.pid, SIGTERM), 0);
    EXPECT_EQ(program.wait(30), 0);
    // The switched setting is kept.
    const std::string settings = vxtest::readFile(support() + "/config.xml");
    EXPECT_NE(settings.find("<OVERWRITEREADONLYFILES>true</OVERWRITEREADONLYFILES>"), std::string::npos) << settings;
    for (const Row& r : table)
        std::printf("| %s\n|   seen:  %s\n|   kept:  %s\n|   plays: %s\n", r.situation.c_str(), r.seen.c_str(),
                    r.kept.c_str(), r.plays.c_str());
}

}  // namespace
