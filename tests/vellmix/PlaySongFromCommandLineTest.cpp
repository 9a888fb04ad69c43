// The program started with a song on its command line plays it: the real
// `vellmix` binary on a private Xvfb and a private JACK server
// (`jackd -d dummy`), heard by jack_capture. The song is a FLAC of a 660 Hz
// tone whose path holds a blank.
#include "JackServer.h"
#include "PlatformIndependent.h"
#include "ProgramProcess.h"
#include "SoundCheck.h"
#include "TestSupport.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace vxtest;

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

    ProgramProcess program;
    ASSERT_TRUE(program.start({VELLMIX_PROGRAM, song}));
    // Capture a second at a time until the tone is there (an ASan build
    // takes a while to start), then judge two seconds of it.
    const std::string capture = dir.path() + "/capture.wav";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    bool heard = false;
    while (!heard && std::chrono::steady_clock::now() < until && program.running()) {
        ASSERT_TRUE(runOk({"jack_capture", "-d", "1", "-c", "2", "-dc", "-s", capture}));
        heard = std::fabs(medianPitch(capture, 200) - 660.0) < 2.0;
    }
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
