// A JACK server that crashes as it is started again, on a machine so busy
// that a new thread waits more than a second for a processor, end to end in
// the real program: the default skin on a private Xvfb, deck 1 playing a
// 440 Hz song on a private `jackd -d dummy`. The server is killed; while
// every thread the program then creates starts 1.3 s late (LateThreads.c,
// preloaded), it is started three times in a way that cannot start its
// listening thread and ends in a crash inside libjackserver
// (RefusedServerThread.c, preloaded into jackd), and then for good. The
// program must live through it and play on the server again.
//
// What it guards: libjack (1.9.21) starts its threads and gives up on one
// that has not run within a second; it deletes the object the thread
// belongs to (at the first opening after a server's end, its message
// buffer), and the thread, once it runs, calls through the deleted object.
// The program ended so, on a thread named "Sound opening" (libjack's thread
// takes the name of the program's thread that opened the client): the
// kernel logged a segfault at 0 with ip 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AudioLayer.h"
#include "FrontEndTestUtil.h"
#include "JackServer.h"
#include "ProgramTestUtil.h"
#include "ProgramUnderTest.h"
#include "SoundCheck.h"
#include "Vellmix.h"
#include "XvfbServer.h"

namespace {

using namespace programtest;
using vxtest::endProcess;
using vxtest::spawnLogged;
using Clock = std::chrono::steady_clock;

class JackServerCrashProgramTest : public fetest::FrontEndFixture {
protected:
    void SetUp() override {
        FrontEndFixture::SetUp();
        for (const char* tool : {"xdotool", "sox", "jackd", "jack_lsp", "jack_capture"})
            ASSERT_TRUE(vxtest::requireTool(tool)) << tool;
        // Five minutes of 440 Hz: the song plays on, unheard, through the
        // outage and must still play 45 s after the return (a minute's song
        // had ended by then in a run on a loaded machine).
        tone = dir.path() + "/tone.flac";
        ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", "300", "sine", "440",
                                   "vol", "0.5"}));
    }
    std::string tone;
};

}  // namespace

TEST_F(JackServerCrashProgramTest, TheProgramLivesThroughAServerThatCrashesAsItStartsAgain) {
    vxtest::XvfbServer display("1280x800x24");
    ASSERT_TRUE(display.running());
    display.useDisplay();
    const std::string name = vxtest::jackServerName("crash");
    vxtest::JackServer first(name, 48000, 512);  // (cleans its registry entry at the end)
    ASSERT_TRUE(first.running());
    ASSERT_TRUE(vxtest::writeFile(support() + "/config.xml",
                                  "<VELLMIXCONFIG>\n<OUTPUTDEVICE0>" +
                                      std::to_string(int(audioDeviceIdFor("JACK Audio Connection Kit", "system"))) +
                                      "</OUTPUTDEVICE0>\n<OUTPUTCHANNELS0>0/1</OUTPUTCHANNELS0>\n"
                                      "<OUTPUTCHANNELS1>-1/-1</OUTPUTCHANNELS1>\n</VELLMIXCONFIG>\n"));
    const std::string flag = dir.path() + "/late-threads", output = dir.path() + "/output.txt";
    pid_t program = spawnLogged({programUnderTest(), tone}, output,
                                {"JACK_DEFAULT_SERVER=" + name, "LD_PRELOAD=" LATE_THREADS_LIBRARY,
                                 "VX_LATE_THREADS_FLAG=" + flag, "VX_LATE_THREADS_MS=1300",
                                 "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"});
    ASSERT_GT(program, 0);
    struct Ender {
        pid_t& pid;
        ~Ender() { endProcess(pid); }
    } ender{program};
    auto alive = [&] { return waitpid(program, nullptr, WNOHANG) == 0; };
    const ProgramWindow shown = waitForProgramWindow(1280, 800);
    ASSERT_GE(shown.left, 0) << vxtest::readFile(output).substr(0, 3000);

    // The song through the server's playback ports, in one second recorded.
    auto hears = [&] {
        const std::string capture = dir.path() + "/capture.wav";
        unlink(capture.c_str());
        const pid_t p = spawnLogged(vxtest::boundedTool({"jack_capture", "-d", "1", "-c", "2", "-dc", "-s", "-p",
                                                          "system:playback_1", "-p", "system:playback_2", capture}, 5),
                                    dir.path() + "/capture.txt", {"JACK_DEFAULT_SERVER=" + name});
        int status = -1;
        if (p <= 0 || waitpid(p, &status, 0) != p || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
        return std::fabs(vxtest::medianPitch(capture, 200) - 440.0) < 2.0;
    };
    const Place play = placed("player", "play");
    ASSERT_TRUE(vxtest::runOk({"xdotool", "mousemove", "--sync", std::to_string(shown.left + play.x + play.w / 2),
                               std::to_string(shown.top + play.y + play.h / 2)}));
    for (int i = 0; i < 40 && !hears(); ++i) ASSERT_TRUE(vxtest::runOk({"xdotool", "click", "1"}));
    ASSERT_TRUE(hears()) << "the song was never heard through the server";

    // From the kill on, every new thread of the program starts late.
    ASSERT_TRUE(vxtest::writeFile(flag, ""));
    first.kill();
    const std::vector<std::string> jackd = {"jackd", "--no-realtime", "-n", name, "-d", "dummy", "-r", "48000", "-p", "512"};
    int crashes = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        pid_t server = spawnLogged(jackd, dir.path() + "/crashing-jackd.txt",
                                   {"LD_PRELOAD=" REFUSED_SERVER_THREAD_LIBRARY, "VX_REFUSE_AFTER_MS=700"});
        ASSERT_GT(server, 0);
        int status = 0;
        ASSERT_TRUE(pollUntil([&] { return waitpid(server, &status, WNOHANG) == server; }, 30));
        if (WIFSIGNALED(status)) ++crashes;
        EXPECT_TRUE(alive()) << "the program ended with the server's crash:\n" << vxtest::readFile(output).substr(0, 4000);
    }
    EXPECT_GT(crashes, 0) << "the server never crashed as it started:\n"
                          << vxtest::readFile(dir.path() + "/crashing-jackd.txt");
    vxtest::JackServer::freeEntriesOfDeadServers();
    pid_t server = spawnLogged(jackd, dir.path() + "/jackd.txt");
    ASSERT_GT(server, 0);
    struct ServerEnder {
        pid_t& pid;
        ~ServerEnder() { endProcess(pid, SIGTERM); }
    } serverEnder{server};

    // Back on the server within a minute (each of its threads started
    // late), the song heard there, and the program alive 45 s on (it died
    // 43 s after the crash once).
    EXPECT_TRUE(pollUntil([&] { return !alive() || hears(); }, 60)) << "the song was not heard again";
    ASSERT_TRUE(alive()) << vxtest::readFile(output).substr(0, 4000);
    unlink(flag.c_str());
    const auto back = Clock::now();
    EXPECT_TRUE(!pollUntil([&] { return !alive(); }, 45)) << vxtest::readFile(output).substr(0, 4000);
    EXPECT_TRUE(hears()) << "the song stopped " << std::chrono::duration<double>(Clock::now() - back).count()
                         << " s after its return";
    ASSERT_EQ(0, kill(program, SIGTERM));
    int status = 0;
    EXPECT_TRUE(pollUntil([&] { return waitpid(program, &status, WNOHANG) == program; }, 30)) << "no quit within 30 s";
    program = -1;
}
