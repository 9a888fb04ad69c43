// The shipped keyboard mapping end to end: the program with its default skin
// on a private Xvfb, the "Keyboard" controller assigned "Keyboard Commands.xml"
// in the settings file (what choosing it in the controller list stores), keys
// typed into the real window with xdotool. Deck 1's play key starts the song
// of the command line (heard in the null device's WAV) and its pitch key
// moves the deck's "pitch" text (seen with ImageMagick).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "FrontEndTestUtil.h"
#include "PlatformIndependent.h"
#include "ProgramProcess.h"
#include "ProgramTestUtil.h"
#include "XvfbServer.h"
#include "modTools.h"

namespace {

using namespace programtest;

class KeyboardMappingProgramTest : public fetest::FrontEndFixture {};

TEST_F(KeyboardMappingProgramTest, PlayAndPitchKeysOfTheShippedMappingActOnDeckOne) {
    for (const char* tool : {"xdotool", "import", "compare", "sox"}) ASSERT_TRUE(vxtest::requireTool(tool)) << tool;
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // an ASan build; Mesa keeps memory to the end
    const std::string tone = dir.path() + "/tone.wav";
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", "60", "sine", "440",
                               "vol", "0.5"}));
    ASSERT_TRUE(vxtest::writeFile(support() + "/config.xml",
                                  "<HIDCONFIG4><DEVICENAME>Keyboard</DEVICENAME><DEVICENUMBER>0</DEVICENUMBER>"
                                  "<PLAYEROFFSET>0</PLAYEROFFSET><CONFIGNAME>Keyboard Commands.xml</CONFIGNAME>"
                                  "</HIDCONFIG4>\n"));
    vxtest::XvfbServer server("1280x800x24");
    ASSERT_TRUE(server.running());
    server.useDisplay();
    const std::string played = dir.path() + "/played.wav";
    setenv("VELLMIX_NULL_DEVICE_WAV", played.c_str(), 1);
    vxtest::ProgramProcess program;
    const bool started = program.start({VELLMIX_PROGRAM, tone});
    unsetenv("VELLMIX_NULL_DEVICE_WAV");
    ASSERT_TRUE(started);
    const ProgramWindow shown = waitForProgramWindow(1280, 800);
    ASSERT_FALSE(shown.id.empty()) << "no window named Vellmix";
    ASSERT_GE(shown.left, 0) << "the window never took the skin's size";
    const std::string window = shown.id;
    const int left = shown.left, top = shown.top;
    ASSERT_TRUE(waitForFrames(played, kRate)) << "the null device writes nothing";
    ASSERT_TRUE(vxtest::runOk({"xdotool", "windowfocus", "--sync", window}));
    // Keys go to the skin window last pressed: a click on deck 1's pitch
    // text (which does nothing else) gives it the focus.
    const Place pitch = [&] {
        const Place p = placed("player", "pitchtext");
        return Place{left + p.x, top + p.y, p.w, p.h};
    }();
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(pitch.x + pitch.w / 2),
                               std::to_string(pitch.y + pitch.h / 2)}));
    ASSERT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
    auto key = [&](const char* name) { ASSERT_TRUE(vxtest::runOk({"xdotool", "key", name})); };

    // A build that starts the command line's song at once is paused first
    // ("a" is deck 1's stop key).
    long now = framesWritten(played);
    if (liveRms(played, now - kRate / 2, now) > 1e-4) {
        key("a");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            ASSERT_TRUE(waitForFrames(played, framesWritten(played) + kRate / 10));
            now = framesWritten(played);
        } while (liveRms(played, now - kRate / 10, now) > 0 && std::chrono::steady_clock::now() < end);
    }
    const long quietFrom = framesWritten(played);
    ASSERT_TRUE(waitForFrames(played, quietFrom + kRate / 2));
    EXPECT_LT(liveRms(played, quietFrom, quietFrom + kRate / 2), 1e-5) << "sound before the play key";
    const std::string before = dir.path() + "/before.png";
    ASSERT_TRUE(vxtest::runOk({"import", "-window", "root", before}));

    const long keyFrame = framesWritten(played);
    key("q");  // deck 1 play
    ASSERT_TRUE(waitForFrames(played, keyFrame + kRate + kRate / 2));
    const long heard = framesWritten(played);
    EXPECT_GT(liveRms(played, heard - kRate / 2, heard), 0.1) << "the play key did not start deck 1";

    for (int i = 0; i < 5; ++i) key("w");  // deck 1 pitch up
    ASSERT_TRUE(waitForFrames(played, framesWritten(played) + kRate / 2));
    const std::string after = dir.path() + "/after.png";
    ASSERT_TRUE(vxtest::runOk({"import", "-window", "root", after}));
    ASSERT_EQ(kill(program.pid, SIGTERM), 0);
    ASSERT_EQ(program.wait(30), 0);
    EXPECT_GT(differing(before, after, pitch, dir.path()), 10) << "the pitch text did not change";
}

}  // namespace
