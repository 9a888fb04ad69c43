// Speed of the background song analyser on a 5-minute stereo FLAC, decode
// included: prints seconds of work per minute of audio (goal: at most 0.6 s
// on one core).
#include "FModAnalyser.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Times a background analyser on a song that is synthesised with sox and encoded with flac as
// child processes. Each iteration starts a fresh analyser on that same song and polls until it
// stops running. Wall time and audio length add up over the iterations, and their quotient is the
// result.
extern char** environ;

namespace {

bool runTool(std::vector<std::string> args) {
    std::vector<char*> argv;
    // By reference, because argv keeps pointers into the strings of args, which must outlive the
    // spawn.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    // A tool killed by a signal counts as failed, as does a non-zero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A 5-minute stereo FLAC of music-like material, made once per run.
const std::string& fixture() {
    static std::string path;
    // After a failure path stays empty, so the next call tries again in a new folder.
    if (path.empty()) {
        char dir[] = "/tmp/vx-analyser-bench-XXXXXX";
        if (!mkdtemp(dir))
            return path;
        const std::string wav = std::string(dir) + "/song.wav";
        const std::string flac = std::string(dir) + "/song.flac";
        if (runTool({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", wav, "synth", "300", "pinknoise", "vol",
                     "0.3", "tremolo", "2", "90"}) &&
            runTool({"flac", "-s", "-f", "-o", flac, wav}))
            path = flac;
        std::remove(wav.c_str());
    }
    return path;
}

void BM_AnalyseFiveMinuteFlac(benchmark::State& state) {
    const std::string& flac = fixture();
    if (flac.empty()) {
        state.SkipWithError("sox or flac missing");
        return;
    }
    double seconds = 0.0, minutes = 0.0;
    for (auto _ : state) {
        FModAnalyser a;
        // Started before init, so opening the song is timed too.
        const auto t0 = std::chrono::steady_clock::now();
        if (a.init(flac) != 0) {
            state.SkipWithError("cannot open the fixture");
            return;
        }
        while (a.isRunning())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        minutes += a.getParameter(5) / a.getParameter(7) / 60.0;
        benchmark::DoNotOptimize(a.getParameter(3));
    }
    // Weighted over all iterations: three runs of 2.5 s on 5 minutes each give 7.5 / 15 = 0.5.
    state.counters["s_per_audio_minute"] = seconds / minutes;
    std::printf("analyser: %.3f s per minute of audio\n", seconds / minutes);
}
BENCHMARK(BM_AnalyseFiveMinuteFlac)->Unit(benchmark::kSecond)->Iterations(3);

} // namespace
