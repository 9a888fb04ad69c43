// loadSong of a 5-minute stereo 44.1 kHz FLAC onto a deck in memory mode:
// the milliseconds from the call until the player holds its first playable
// buffer (4096 decoded frames, served by the track-loading thread). Goal:
// under 60 ms. Median and worst of seven loads (alternating two copies, so
// each load replaces the song before it), with the load average.
#include "BenchRuns.h"

#include "PlatformIndependent.h"
#include "Player.h"
#include "TrackLoading.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kPlayableFrames = 4096;
constexpr int kRuns = 7;
constexpr double kTimeoutMs = 10000;

}  // namespace

void BM_LoadSongFigure(benchmark::State& state) {
    for (auto _ : state) {
    char pattern[] = "/tmp/vellmix-loadbench-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    setenv("HOME", folder.c_str(), 1);
    setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    makeDirectory(folder + "/data");
    const std::string songs[2] = {folder + "/a.flac", folder + "/b.flac"};
    for (const std::string& song : songs)
        if (benchruns::childCpuSeconds({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", song, "synth", "300",
                                        "sine", "300-3000", "vol", "0.4"}) < 0) {
            state.SkipWithError("sox could not make the song");
            return;
        }
    Vellmix* app = new Vellmix();
    app->STREAMINGMODE = 0;
    trackLoading_Start();
    VellmixPlayer* deck = app->decks[0];
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const double start = timeGetExactTime();
        deck->loadSong(songs[i % 2], true, false);
        while (deck->player->getParameter(PLAYERPARAM_LOADED) < kPlayableFrames &&
               timeGetExactTime() - start < kTimeoutMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        times.push_back(timeGetExactTime() - start);
    }
    std::printf("loadSong of a 5-minute FLAC, memory mode: %.1f ms to the first playable buffer (median; worst %.1f; "
                "runs %s; goal < 60 ms; %s)\n",
                benchruns::median(times), benchruns::worst(times), benchruns::listRuns(times, "%.1f").c_str(),
                benchruns::loadAverage().c_str());
    delete app;
    trackLoading_Stop();
    benchruns::childCpuSeconds({"rm", "-rf", folder});
    }
}
BENCHMARK(BM_LoadSongFigure)->Iterations(1)->Unit(benchmark::kMillisecond);
