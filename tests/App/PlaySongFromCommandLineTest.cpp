// The program started with a song on its command line loads it, and plays it
// when told to: the real `vellmix` binary on a private Xvfb and a private
// JACK server (`jackd -d dummy`), heard by jack_capture. The song is a FLAC of
// a 660 Hz tone whose path holds a blank; "play" comes as a command over the
// lighting link ("-lumatrix"), set to listen on 127.0.0.2 so that it never
// meets another test's link on 127.0.0.1. Replay gain is off: the song is
// heard at the level it holds even once its loudness has been measured.
#include "JackServer.h"
#include "PlatformIndependent.h"
#include "ProgramProcess.h"
#include "SoundCheck.h"
#include "TestSupport.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace vxtest;

namespace {

// A connected socket to address:port, or -1.
int connectTo(const char* address, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) return fd;
    close(fd);
    return -1;
}

} // namespace

TEST(PlaySongFromCommandLine, TheSongArgumentIsHeard) {
    ASSERT_TRUE(requireTool("jackd"));
    ASSERT_TRUE(requireTool("jack_capture"));
    ASSERT_TRUE(requireTool("sox"));
    ASSERT_TRUE(requireTool("Xvfb"));
    TempDir dir;
    const std::string home = dir.path() + "/home", data = dir.path() + "/data";
    makeDirectory(home);
    makeDirectory(data);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    // The program is an ASan build; Mesa and libdbus keep memory to the end.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const std::string song = dir.path() + "/my song.flac";
    ASSERT_TRUE(runOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", song, "synth", "60", "sine", "660", "vol",
                       "0.5"}));

    XvfbServer display("1024x768x24");
    ASSERT_TRUE(display.running());
    display.useDisplay();
    JackServer jack(jackServerName("play"), 48000, 512);
    ASSERT_TRUE(jack.running());
    jack.use();

    const std::string support = data + "/Qelm Oru";
    makeDirectory(support);
    ASSERT_TRUE(writeFile(support + "/config.xml",
                          "<VELLMIXCONFIG>\n<REPLAYGAIN>false</REPLAYGAIN>\n<LUMATRIXADDRESS>127.0.0.2</LUMATRIXADDRESS>\n"
                          "</VELLMIXCONFIG>\n"));

    ProgramProcess program;
    ASSERT_TRUE(program.start({VELLMIX_PROGRAM, song, "-lumatrix"}));
    // The link comes up once the program has started (an ASan build takes a
    // while); the song is on deck 0 by then.
    int link = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (link < 0 && std::chrono::steady_clock::now() < until && program.running()) {
        link = connectTo("127.0.0.2", 8001);
        if (link < 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_GE(link, 0) << (program.running() ? "no lighting link within 90 s" : "the program ended");
    // Silence until play is pressed.
    const std::string capture = dir.path() + "/capture.wav";
    ASSERT_TRUE(runOk({"jack_capture", "-d", "1", "-c", "2", "-dc", "-s", capture}));
    EXPECT_GT(std::fabs(medianPitch(capture, 200) - 660.0), 2.0);
    // Capture a second at a time until the tone is there (the song may still
    // be loading: "play" never pauses, so it is sent again each time), then
    // judge two seconds of it.
    const std::string play = "<cmd>click play</cmd>";
    bool heard = false;
    while (!heard && std::chrono::steady_clock::now() < until && program.running()) {
        ASSERT_EQ(ssize_t(play.size()), send(link, play.data(), play.size(), MSG_NOSIGNAL));
        ASSERT_TRUE(runOk({"jack_capture", "-d", "1", "-c", "2", "-dc", "-s", capture}));
        heard = std::fabs(medianPitch(capture, 200) - 660.0) < 2.0;
    }
    close(link);
    ASSERT_TRUE(heard) << (program.running() ? "no tone within 90 s" : "the program ended");
    ASSERT_TRUE(runOk({"jack_capture", "-d", "2", "-c", "2", "-dc", "-s", capture}));
    EXPECT_NEAR(660.0, medianPitch(capture, 1000), 0.5);
    const SoxStat stat = soxStat(capture);
    ASSERT_TRUE(stat.ok) << stat.text;
    // Half scale, as the song holds it (RMS of a sine at 0.5: 0.354).
    EXPECT_NEAR(0.354, stat.rms, 0.05) << stat.text;
    ASSERT_EQ(0, kill(program.pid, SIGTERM));  // SDL turns it into a quit event
    EXPECT_EQ(0, program.wait(30));
}
