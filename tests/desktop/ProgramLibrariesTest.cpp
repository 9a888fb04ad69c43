// The real program on a private Xvfb opens FFmpeg's libraries in the
// background once its window is drawn, whatever song it starts with: with a
// WAV song (read without FFmpeg) its memory map holds them a moment after
// the window shows, so that the first song that needs them starts as
// quickly as a WAV; with an AAC song (read through FFmpeg) it holds them
// too. A program told to quit (SIGTERM) while they are being opened ends
// with status 0: quits at several moments after the window, while the
// libraries are opened at a low priority (a library still being opened when
// the program's exit runs restarts GLib, which aborts). The songs are made
// by sox and ffmpeg; the map is read from /proc.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "FrontEndTestUtil.h"
#include "ProgramProcess.h"
#include "ProgramTestUtil.h"
#include "XvfbServer.h"

namespace {

using namespace programtest;

std::string memoryMap(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ProgramLibrariesTest : public fetest::FrontEndFixture {};

TEST_F(ProgramLibrariesTest, FFmpegIsOpenedInTheBackgroundOnceTheWindowIsDrawn) {
    for (const char* tool : {"xdotool", "sox", "ffmpeg"}) ASSERT_TRUE(vxtest::requireTool(tool)) << tool;
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1); // an ASan build; Mesa keeps memory to the end
    const std::string wav = dir.path() + "/tone.wav", aac = dir.path() + "/tone.m4a";
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "5", "sine", "440"}));
    ASSERT_TRUE(vxtest::runOk({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac", aac}));
    vxtest::XvfbServer server("1280x800x24");
    ASSERT_TRUE(server.running());
    server.useDisplay();
    struct Case {
        std::string song;
        int quitAfterMs;  // after the window shows; -1: once the libraries are in
    };
    const Case cases[] = {{wav, -1}, {aac, -1}, {wav, 0}, {wav, 500}, {wav, 900}, {wav, 1400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.song + ", quit after " + std::to_string(c.quitAfterMs) + " ms");
        vxtest::ProgramProcess program;
        ASSERT_TRUE(program.start({VELLMIX_PROGRAM, c.song}));
        ASSERT_FALSE(waitForProgramWindow(1280, 800).id.empty());
        if (c.quitAfterMs < 0) {
            // Half a second after the window's first frames, at a low
            // priority (a loaded machine may take long).
            bool opened = false;
            for (int i = 0; i < 600 && !opened; ++i) {
                opened = memoryMap(program.pid).find("libavfilter") != std::string::npos;
                if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            EXPECT_TRUE(opened);
            EXPECT_NE(memoryMap(program.pid).find("libavcodec"), std::string::npos);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.quitAfterMs));
        }
        const std::string map = memoryMap(program.pid);
        ASSERT_EQ(kill(program.pid, SIGTERM), 0);
        EXPECT_EQ(program.wait(30), 0) << "libraries mapped at the quit:"
                                       << (map.find("libavcodec") != std::string::npos ? " libavcodec" : "")
                                       << (map.find("libavformat") != std::string::npos ? " libavformat" : "")
                                       << (map.find("libavfilter") != std::string::npos ? " libavfilter" : "");
        // The next program finds no window of this one.
        for (int i = 0; i < 50 && !vxtest::searchWindows({"--name", "^Vellmix$"}).out.empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace
