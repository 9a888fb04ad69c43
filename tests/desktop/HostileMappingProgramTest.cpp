// A controller mapping from someone else never freezes the program, end to
// end: the real program with its default skin on a private Xvfb, heard
// through the null device's WAV, the "Keyboard" controller assigned the
// mapping fuzzer's regression input (several tabs blocks, one inside a
// display segment's bytes, whose tabs named "b" select "b" temporarily on
// load, in groups of all four slots) with keys added. Each level of such
// selections branched again: one press of its tab key held the main thread
// for seconds (tens of seconds with the address sanitizer). Pressed again
// and again for 10 s, it leaves deck 1's time changing on screen, and the
// deck keys of the same mapping still act.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FrontEndTestUtil.h"
#include "ProgramProcess.h"
#include "ProgramTestUtil.h"
#include "TestSupport.h"
#include "Vellmix.h"
#include "XvfbServer.h"

namespace {

using namespace programtest;
using Clock = std::chrono::steady_clock;

// The mapping fuzzer's regression input, made the DJ's keyboard mapping
// with three keys of its own: q plays deck 1, a stops it, F2 selects tab "b".
std::string hostileMapping() {
    std::string text = vxtest::readFile(vxtest::sourceDir() + "/fuzz/corpus/fuzz_mapping_file/onload_branching.xml");
    const std::string head = "<NAME>Tabs that select tabs on load</NAME>\n<TYPE>midi</TYPE>\n";
    const size_t at = text.find(head);
    if (at == std::string::npos) return std::string();
    return text.replace(
        at, head.size(),
        "<NAME>Hostile Keys</NAME>\n<TYPE>keyboard</TYPE>\n"
        "<DESCRIPTOR><manufacturer>Someone</manufacturer><model>Hostile Keys</model>"
        "<input_endpoint_name>Keyboard</input_endpoint_name></DESCRIPTOR>\n"
        "<input><type>button</type><value>keyboard</value><valuespecifier>play</valuespecifier>"
        "<player>0</player><bytes>q</bytes></input>\n"
        "<input><type>button</type><value>keyboard</value><valuespecifier>stop</valuespecifier>"
        "<player>0</player><bytes>a</bytes></input>\n"
        "<input><type>button</type><value>tabselect</value><valuespecifier>b</valuespecifier>"
        "<bytes>F2</bytes></input>\n");
}

class HostileMappingProgramTest : public fetest::FrontEndFixture {};

TEST_F(HostileMappingProgramTest, TabsThatSelectTabsOnLoadNeverStopTheWindow) {
    for (const char* tool : {"xdotool", "import", "sox"}) ASSERT_TRUE(vxtest::requireTool(tool)) << tool;
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1); // an ASan build; Mesa keeps memory to the end
    const std::string tone = dir.path() + "/tone.wav";
    ASSERT_TRUE(makeTone(tone));
    makeDirectory(support() + "/devices");
    const std::string mapping = hostileMapping();
    ASSERT_FALSE(mapping.empty());
    ASSERT_TRUE(vxtest::writeFile(support() + "/devices/Hostile Keys.xml", mapping));
    ASSERT_TRUE(vxtest::writeFile(support() + "/config.xml",
                                  "<HIDCONFIG4><DEVICENAME>Keyboard</DEVICENAME><DEVICENUMBER>0</DEVICENUMBER>"
                                  "<PLAYEROFFSET>0</PLAYEROFFSET><CONFIGNAME>Hostile Keys.xml</CONFIGNAME>"
                                  "</HIDCONFIG4>\n"));
    vxtest::XvfbServer server("1280x800x24");
    ASSERT_TRUE(server.running());
    server.useDisplay();
    const std::string played = dir.path() + "/played.wav";
    vxtest::ProgramProcess program;
    const bool started = startPlaying(program, {VELLMIX_PROGRAM, tone}, played);
    ASSERT_TRUE(started);
    const ProgramWindow shown = waitForProgramWindow(1280, 800);
    ASSERT_FALSE(shown.id.empty()) << "no window named Vellmix";
    ASSERT_GE(shown.left, 0) << "the window never took the skin's size";
    ASSERT_TRUE(waitForFrames(played, kRate)) << "the null device writes nothing";
    ASSERT_TRUE(focusWindow(shown.id));

    auto press = [](const char* key) { EXPECT_TRUE(vxtest::runOk({"xdotool", "key", key})); };
    // The 440 Hz of deck 1 (dB) in what plays after a quarter second,
    // listened to (at most about 10 s of sound) until `ok` accepts it.
    auto levelUntil = [&](const std::function<bool(double)>& ok) {
        double db = 0;
        for (int i = 0; i < 25; ++i) {
            EXPECT_TRUE(waitForFrames(played, framesWritten(played) + kRate / 4));
            const long from = framesWritten(played);
            EXPECT_TRUE(waitForFrames(played, from + 16384));
            db = toneDb(liveLeft(played, from, 16384), 440);
            if (ok(db)) break;
        }
        return db;
    };
    // A build that starts the command line's song at once is stopped first.
    if (levelUntil([](double) { return true; }) > -50) press("a");
    EXPECT_LT(levelUntil([](double db) { return db < -50; }), -50) << "deck 1 did not stop";
    press("q");
    const double playing = levelUntil([](double db) { return db > -20; });
    EXPECT_GT(playing, -20) << "deck 1 did not start";

    // The tab key pressed again and again for 10 s, a shot after each press:
    // deck 1's time keeps changing on screen. It changes at least every
    // second, so the longest stretch without a change is a second and the
    // time a press and a shot take; a selection that held the main thread
    // stopped it for a minute.
    const Place p = placed("player", "elapsed");
    const Place elapsed{shown.left + p.x, shown.top + p.y, p.w, p.h};
    // The region's pixels, taken with one process.
    const std::string crop = std::to_string(elapsed.w) + "x" + std::to_string(elapsed.h) + "+" +
                             std::to_string(elapsed.x) + "+" + std::to_string(elapsed.y);
    auto shot = [&] {
        const std::string path = dir.path() + "/elapsed.rgb";
        EXPECT_TRUE(vxtest::runOk({"import", "-window", "root", "-crop", crop, "+repage", "-depth", "8", "rgb:" + path}));
        return vxtest::readFile(path);
    };
    int presses = 0, changes = 0;
    std::string last = shot();
    ASSERT_EQ(last.size(), size_t(elapsed.w * elapsed.h * 3));
    const auto start = Clock::now();
    auto changed = start;
    double longest = 0; // seconds without a change on screen
    while (Clock::now() - start < std::chrono::seconds(10)) {
        press("F2");
        ++presses;
        const std::string now = shot();
        const auto at = Clock::now();
        longest = std::max(longest, std::chrono::duration<double>(at - changed).count());
        if (now != last) {
            ++changes;
            changed = at;
            last = now;
        }
    }
    EXPECT_LT(longest, 3.0) << "deck 1's time stood still while tabs were selected";
    EXPECT_GE(changes, 5);
    // The selections were cut short, and the log says so.
    const std::string logFile = support() + "/" + Vellmix::kLogFileName;
    const bool cutShort = vxtest::readFile(logFile).find("onload objects of tab") != std::string::npos;
    EXPECT_TRUE(cutShort) << vxtest::readFile(logFile);
    // The deck keys still act: deck 1 stops.
    press("a");
    const double stopped = levelUntil([](double db) { return db < -50; });
    EXPECT_LT(stopped, -50) << "deck 1 still heard after its stop key";

    ASSERT_EQ(kill(program.pid, SIGTERM), 0);
    EXPECT_EQ(program.wait(60), 0);
    std::printf("| F2 (tabselect b) pressed %d times in 10 s, a shot after each: deck 1's time changed %d times, "
                "at most %.2f s without a change\n"
                "| onload objects cut short in the log: %s\n"
                "| deck 1 (q): 440 Hz at %.1f dB; stopped (a) after the presses: %.1f dB\n",
                presses, changes, longest, cutShort ? "yes" : "no", playing, stopped);
}

} // namespace
