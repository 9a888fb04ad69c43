// The real program on a private Xvfb opens FFmpeg's libraries only when a
// song needs them: started with a WAV song (read without FFmpeg) its memory
// map holds none of them once its window shows and the song is loaded;
// started with an AAC song (read through FFmpeg) it holds them. The songs are
// made by sox and ffmpeg; the map is read from /proc.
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

TEST_F(ProgramLibrariesTest, FFmpegIsOpenedOnlyForASongThatNeedsIt) {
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
        bool ffmpeg;
    };
    for (const Case& c : {Case{wav, false}, Case{aac, true}}) {
        vxtest::ProgramProcess program;
        ASSERT_TRUE(program.start({VELLMIX_PROGRAM, c.song}));
        ASSERT_FALSE(waitForProgramWindow(1280, 800).id.empty()) << c.song;
        // The song loads on its own thread; the AAC song opens FFmpeg when it does.
        bool opened = false;
        for (int i = 0; i < (c.ffmpeg ? 200 : 30) && !opened; ++i) {
            opened = memoryMap(program.pid).find("libavformat") != std::string::npos;
            if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(opened, c.ffmpeg) << c.song;
        EXPECT_EQ(memoryMap(program.pid).find("libavcodec") != std::string::npos, c.ffmpeg) << c.song;
        ASSERT_EQ(kill(program.pid, SIGTERM), 0);
        EXPECT_EQ(program.wait(30), 0);
        // The next program finds no window of this one.
        for (int i = 0; i < 50 && !vxtest::run({"xdotool", "search", "--name", "^Vellmix$"}).out.empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace
