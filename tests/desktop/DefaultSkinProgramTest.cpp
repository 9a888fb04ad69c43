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
#include "ProgramTestUtil.h"
#include "SpectrumUtil.h"
#include "WavFile.h"
#include "XvfbServer.h"
#include "modTools.h"

namespace {

using namespace programtest;

// sox's RMS amplitude of `seconds` from `from` (seconds) of a finished file.
double soxRms(const std::string& wav, double from, double seconds) {
    const vxtest::RunResult r =
        vxtest::run({"sox", wav, "-n", "trim", std::to_string(from), std::to_string(seconds), "stat"});
    const size_t at = r.err.find("RMS     amplitude:");
    return at == std::string::npos ? -1 : std::atof(r.err.c_str() + at + 18);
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
    const ProgramWindow shown = waitForProgramWindow(1280, 800);
    ASSERT_FALSE(shown.id.empty()) << "no window named Vellmix";
    ASSERT_GE(shown.left, 0) << "the window never took the skin's size";
    const std::string window = shown.id;
    const int left = shown.left, top = shown.top;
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
