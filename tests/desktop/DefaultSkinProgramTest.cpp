// The program with its default skin, end to end: `vellmix tone.wav` on a
// private Xvfb, its null sound device writing what it plays to a WAV file
// (VELLMIX_NULL_DEVICE_WAV), driven with xdotool at the places the skin
// generator's table (layout.txt) gives, heard with sox and an FFT, seen with
// ImageMagick.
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
#include "SpectrumUtil.h"
#include "WavFile.h"
#include "XvfbServer.h"
#include "modTools.h"

namespace {

constexpr int kRate = 48000;      // the built-in null device
constexpr long kHeaderBytes = 44; // our float WAV writer's header
constexpr long kFrameBytes = 8;   // two float channels

// x, y, width, height of a default-skin object in the main view (zoom 1).
struct Place {
    int x = 0, y = 0, w = 0, h = 0;
};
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

// Frames the program has written so far (the file grows as it plays).
long framesWritten(const std::string& wav) {
    struct stat st{};
    if (stat(wav.c_str(), &st) != 0 || st.st_size < kHeaderBytes) return 0;
    return (long(st.st_size) - kHeaderBytes) / kFrameBytes;
}

// Waits by the clock until the file holds `frames` frames.
bool waitForFrames(const std::string& wav, long frames, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (framesWritten(wav) < frames) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The RMS of the left channel of the frames written so far in [from, to),
// read while the file is still being written (its header says nothing yet).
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

// sox's RMS amplitude of `seconds` from `from` (seconds) of a finished file.
double soxRms(const std::string& wav, double from, double seconds) {
    const vxtest::RunResult r =
        vxtest::run({"sox", wav, "-n", "trim", std::to_string(from), std::to_string(seconds), "stat"});
    const size_t at = r.err.find("RMS     amplitude:");
    return at == std::string::npos ? -1 : std::atof(r.err.c_str() + at + 18);
}

// Pixels of a screenshot region that differ from the same region of another
// screenshot (ImageMagick compare, 5 % fuzz).
long differing(const std::string& a, const std::string& b, const Place& r, const std::string& folder) {
    const std::string crop = std::to_string(r.w) + "x" + std::to_string(r.h) + "+" + std::to_string(r.x) + "+" +
                             std::to_string(r.y);
    vxtest::runOk({"convert", a, "-crop", crop, "+repage", folder + "/ra.png"});
    vxtest::runOk({"convert", b, "-crop", crop, "+repage", folder + "/rb.png"});
    // compare prints the count of differing pixels on stderr.
    const vxtest::RunResult counted =
        vxtest::run({"compare", "-metric", "AE", "-fuzz", "5%", folder + "/ra.png", folder + "/rb.png", "null:"});
    return std::atol(counted.err.c_str());
}

class DefaultSkinProgramTest : public fetest::FrontEndFixture {};

// A click on the first deck's play button starts the song of the command
// line: silence before it, the 440 Hz tone after it. Dragging the
// crossfader to its right end then silences that deck. The screen shows the
// play button lit and the crossfader's handle at the right.
TEST_F(DefaultSkinProgramTest, PlayClickSoundsTheSongAndTheCrossfaderAtTheRightSilencesIt) {
    for (const char* tool : {"xdotool", "import", "compare", "sox"})
        ASSERT_TRUE(vxtest::requireTool(tool)) << tool;
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1); // an ASan build; Mesa keeps memory to the end
    const std::string tone = dir.path() + "/tone.wav";
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", "60", "sine", "440",
                               "vol", "0.5"}));
    vxtest::XvfbServer server("1280x800x24");
    ASSERT_TRUE(server.running());
    server.useDisplay();
    const std::string played = dir.path() + "/played.wav";
    setenv("VELLMIX_NULL_DEVICE_WAV", played.c_str(), 1);
    vxtest::ProgramProcess program;
    const bool started = program.start({VELLMIX_PROGRAM, tone});
    unsetenv("VELLMIX_NULL_DEVICE_WAV"); // for the program only
    ASSERT_TRUE(started);
    const auto found = vxtest::run({"timeout", "30", "xdotool", "search", "--sync", "--name", "^Vellmix$"});
    ASSERT_EQ(found.exitCode, 0) << found.err;
    const std::string window = found.out.substr(0, found.out.find('\n'));
    // The window has the skin's size once the first frame is drawn.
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
    auto screen = [&](const Place& p) { return Place{left + p.x, top + p.y, p.w, p.h}; };
    auto clickAt = [&](const Place& p) {
        ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(p.x + p.w / 2),
                                   std::to_string(p.y + p.h / 2)}));
        ASSERT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
    };
    const Place play = screen(placed("player", "play"));
    const Place reverse = screen(placed("player", "reverse")); // a button whose light does not change
    const Place fader = screen(placed("main", "crossfader"));

    // Half a second of the program's own sound: a build that starts the
    // command line's song at once is paused first, so that the click on play
    // starts from silence.
    long now = framesWritten(played);
    if (liveRms(played, now - kRate / 2, now) > 1e-4) {
        std::printf("The command line's song played at start: paused first\n");
        clickAt(screen(placed("player", "pause")));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            ASSERT_TRUE(waitForFrames(played, framesWritten(played) + kRate / 10));
            now = framesWritten(played);
        } while (liveRms(played, now - kRate / 10, now) > 0 && std::chrono::steady_clock::now() < end);
    }
    const long quietFrom = framesWritten(played);
    ASSERT_TRUE(waitForFrames(played, quietFrom + kRate / 2));
    const std::string before = dir.path() + "/before.png";
    ASSERT_TRUE(vxtest::runOk({"import", "-window", "root", before}));
    const long clickFrame = framesWritten(played);
    clickAt(play);
    ASSERT_TRUE(waitForFrames(played, clickFrame + kRate + kRate / 2));

    // The crossfader dragged from its middle past its right end.
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(fader.x + fader.w / 2),
                               std::to_string(fader.y + fader.h / 2)}));
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mousedown", "1"}));
    for (int step = 1; step <= 4; ++step) {
        usleep(60000);
        ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync",
                                   std::to_string(fader.x + fader.w / 2 + step * (fader.w / 2 + 20) / 4),
                                   std::to_string(fader.y + fader.h / 2)}));
    }
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mouseup", "1"}));
    const long dragFrame = framesWritten(played);
    ASSERT_TRUE(waitForFrames(played, dragFrame + kRate));
    const std::string after = dir.path() + "/after.png";
    ASSERT_TRUE(vxtest::runOk({"import", "-window", "root", after}));
    ASSERT_EQ(kill(program.pid, SIGTERM), 0);
    ASSERT_EQ(program.wait(30), 0);

    // Heard: silent until the click, the tone after it, silent at the end.
    WavData wav;
    ASSERT_TRUE(readWavFile(played, &wav));
    ASSERT_EQ(wav.rate, kRate);
    ASSERT_EQ(wav.channels, 2);
    const double second = 1.0 / kRate;
    EXPECT_LT(soxRms(played, double(quietFrom) * second, double(clickFrame - quietFrom - 2048) * second), 1e-5)
        << "sound before the click";
    const double song = soxRms(played, double(clickFrame + kRate / 2) * second, 0.6);
    EXPECT_GT(song, 0.1) << "the song (RMS 0.354 in the file) after the click";
    const std::vector<double> mag = spectrumtest::spectrum(wav, size_t(clickFrame + kRate / 2), 32768);
    EXPECT_NEAR(spectrumtest::peakHz(mag, kRate), 440.0, 1.0);
    const double tail = soxRms(played, double(wav.frames()) * second - 0.5, 0.45);
    EXPECT_LT(20 * std::log10(std::max(tail, 1e-12)), -60.0) << "RMS " << tail << " with the crossfader right";
    std::printf("RMS before the click %.2g, after %.3f, at the end %.2g\n",
                soxRms(played, double(quietFrom) * second, double(clickFrame - quietFrom - 2048) * second), song,
                tail);

    // Seen: the play button changed (lit) while the reverse button did not; the
    // crossfader's middle and its right end both changed (the handle left
    // the middle for the right end).
    const std::string scratch = dir.path();
    EXPECT_GT(differing(before, after, play, scratch), play.w * play.h / 10) << "play is not lit";
    EXPECT_EQ(differing(before, after, reverse, scratch), 0);
    const Place middle{fader.x + fader.w / 2 - 8, fader.y, 16, fader.h};
    const Place rightEnd{fader.x + fader.w - 16, fader.y, 16, fader.h};
    EXPECT_GT(differing(before, after, middle, scratch), 16) << "the handle is still in the middle";
    EXPECT_GT(differing(before, after, rightEnd, scratch), 16) << "the handle is not at the right end";
}

} // namespace
