// A stopped deck decodes its whole song in the background on a machine of
// two cores: the process is held to two processors (as `taskset -c 0,1`
// would), so the deck makes its loading decisions for two cores, and the
// loading thread alone must bring a 60 s song to its end within 10 s while
// the deck stays stopped and nothing asks for its data.
#include "VellmixTestUtil.h"

#include "Player.h"
#include "TrackLoading.h"
#include "DesktopServices.h"
#include "VellmixPlayer.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

class StoppedDeckLoadingTest : public vellmixtest::AppFixture {};

TEST_F(StoppedDeckLoadingTest, OnTwoCoresAStoppedDeckDecodesItsSongToTheEndWithin10Seconds) {
    ASSERT_TRUE(vxtest::requireTool("sox"));
    // The first two processors this process may use, for it and every thread
    // it starts from now on.
    cpu_set_t allowed, two;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &two), ++taken;
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    ASSERT_EQ(getNbCores(), std::min(2, CPU_COUNT(&allowed)));

    const std::string song = dir.file("minute.flac");
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", song, "synth", "60", "pinknoise",
                               "vol", "0.5"}));
    app->STREAMINGMODE = 0;
    VellmixPlayer* deck = app->decks[0];
    ASSERT_TRUE(trackLoading_Start());
    const auto start = std::chrono::steady_clock::now();
    deck->loadSong(song, false, false);
    ASSERT_NE(deck->player, nullptr);
    double seconds = 0.0;
    while (deck->player->getParameter(PLAYERPARAM_FULLY_LOADED) < 0.5 && seconds < 20.0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double loaded = deck->player->getParameter(PLAYERPARAM_LOADED);
    const double length = deck->player->getParameter(PLAYERPARAM_LENGTH);
    trackLoading_Stop();
    sched_setaffinity(0, sizeof allowed, &allowed);
    EXPECT_FALSE(deck->isPlaying());
    EXPECT_EQ(loaded, length) << loaded / 44100.0 << " s of " << length / 44100.0 << " s decoded";
    EXPECT_LT(seconds, 10.0);
    std::printf("60 s song decoded on a stopped deck in %.2f s (two processors)\n", seconds);
}

}  // namespace
