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
#include "XvfbServer.h"
#include "modTools.h"

namespace {

constexpr int kRate = 48000;      // the built-in null device
constexpr long kHeaderBytes = 44; // the float WAV writer's header
constexpr long kFrameBytes = 8;   // two float channels

struct Place {
    int x = 0, y = 0, w = 0, h = 0;
};
// A default-skin object of the first deck in the main view (layout.txt).
Place placed(const std::string& window, const std::string& object) {
    for (const std::string& line :
         strsplit(vxtest::readFile(std::string(VX_APP_SOURCE) + "/skins/dozezu/layout.txt"), "\n")) {
        const std::vector<std::string> f = strsplit(line, "\t");
        if (f.size() == 7 && f[0] == window && f[1] == "0" && f[2] == object)
            return {strToInt(f[3]), strToInt(f[4]), strToInt(f[5]), strToInt(f[6])};
    }
    ADD_FAILURE() << "not in layout.txt: " << window << " " << object;
    return {};
}

long framesWritten(const std::string& wav) {
    struct stat st{};
    if (stat(wav.c_str(), &st) != 0 || st.st_size < kHeaderBytes) return 0;
    return (long(st.st_size) - kHeaderBytes) / kFrameBytes;
}

bool waitForFrames(const std::string& wav, long frames, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (framesWritten(wav) < frames) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The RMS of the left channel of frames [from, to) of the growing file.
double liveRms(const std::string& wav, long from, long to) {
    FILE* f = std::fopen(wav.c_str(), "rb");
    if (!f) return -1;
    std::vector<float> frames(size_t(to - from) * 2);
    std::fseek(f, kHeaderBytes + from * kFrameBytes, SEEK_SET);
    const size_t got = std::fread(frames.data(), kFrameBytes, size_t(to - from), f);
    std::fclose(f);
    double sum = 0;
    for (size_t i = 0; i < got; ++i) sum += double(frames[i * 2]) * frames[i * 2];
    return got ? std::sqrt(sum / double(got)) : -1;
}

// Pixels of a region that differ between two screenshots (5 % fuzz).
long differing(const std::string& a, const std::string& b, const Place& r, const std::string& folder) {
    const std::string crop = std::to_string(r.w) + "x" + std::to_string(r.h) + "+" + std::to_string(r.x) + "+" +
                             std::to_string(r.y);
    vxtest::runOk({"convert", a, "-crop", crop, "+repage", folder + "/ra.png"});
    vxtest::runOk({"convert", b, "-crop", crop, "+repage", folder + "/rb.png"});
    const vxtest::RunResult counted =
        vxtest::run({"compare", "-metric", "AE", "-fuzz", "5%", folder + "/ra.png", folder + "/rb.png", "null:"});
    return std::atol(counted.err.c_str());
}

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
    const auto found = vxtest::run({"timeout", "30", "xdotool", "search", "--sync", "--name", "^Vellmix$"});
    ASSERT_EQ(found.exitCode, 0) << found.err;
    const std::string window = found.out.substr(0, found.out.find('\n'));
    int left = -1, top = -1;
    for (int i = 0; i < 200; ++i) {
        const std::string g = vxtest::run({"xdotool", "getwindowgeometry", "--shell", window}).out;
        if (g.find("WIDTH=1280") != std::string::npos && g.find("HEIGHT=800") != std::string::npos) {
            left = strToInt(g.substr(g.find("X=") + 2));
            top = strToInt(g.substr(g.find("Y=") + 2));
            break;
        }
        usleep(50000);
    }
    ASSERT_GE(left, 0) << "the window never took the skin's size";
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
