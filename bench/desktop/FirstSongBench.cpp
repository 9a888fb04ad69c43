// The first song of a kind, from its load to its first sound: the program's
// window on a private Xvfb (our front end and core in this process, a skin
// with one deck), its sound device a null device at 44.1 kHz with 512-frame
// buffers. Two seconds after the window's first frames, and once FFmpeg's
// libraries are in (a DJ loads the first song a moment after the start),
// one song is loaded onto deck 1 and played at once; timed from the load until the first frame above -80 dBFS the
// device plays. Each start is a process of its own (the first song of its
// run), alternately a WAV song (read without FFmpeg) and the same tone as
// M4A (read through FFmpeg, whose libraries the window opens in the
// background after its first frames), five times each; min / median / max
// of both and the ratio of the medians are printed with the load average.
// Goal: the M4A song within 1.2x the WAV song.
#include "BenchRuns.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AudioLayer.h"
#include "FrontEndBridge.h"
#include "MainView.h"
#include "NullAudio.h"
#include "PlatformIndependent.h"
#include "TestSupport.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "XvfbServer.h"

namespace {

using Clock = std::chrono::steady_clock;

void pump(MainView& view, double ms) {
    const double end = timeGetExactTime() + ms;
    double nextTick = timeGetExactTime();
    while (timeGetExactTime() < end) {
        SDL_Event event;
        const int wait = std::max(1, int(nextTick - timeGetExactTime()));
        if (SDL_WaitEventTimeout(&event, wait)) {
            do view.handleEvent(event);
            while (SDL_PollEvent(&event));
        }
        if (timeGetExactTime() >= nextTick) {
            view.singleStep();
            nextTick += view.intervalMs();
        }
    }
}

// One start (the child): writes the milliseconds from the load to the first
// sound, or -1, to folder/ms.txt (the core prints to standard output).
int oneStart(const std::string& song, const std::string& folder) {
    const std::string data = folder + "/data";
    for (const std::string& f : {folder + "/home", data, data + "/Qelm Oru", data + "/Qelm Oru/skins"})
        std::filesystem::create_directories(f);
    setenv("HOME", (folder + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    vxtest::writeFile(data + "/Qelm Oru/skins/dozezu.xml",
                      "<skin><general><players>1</players></general><window><name>main</name><startposition_1>"
                      "<x>0</x><y>0</y><width>300</width><height>200</height></startposition_1></window></skin>");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return 1;
    NullAudioDevice device;
    device.name = "First Song Output";
    device.rate = 44100;
    device.periodFrames = 512;
    const AudioDeviceId id = NullAudio::add(device);
    setDefaultAudioDevice(false, id);
    frontend::setCommandLineArguments({"vellmix"});
    auto view = std::make_unique<MainView>();
    if (!view->awake()) return 1;
    pump(*view, 2000);
    VellmixPlayer* deck = frontend::vlx ? frontend::vlx->decks[0] : nullptr;
    if (!deck) return 1;
    // FFmpeg's libraries mapped: the song is loaded once they are (at most
    // 30 s more; a loaded machine gives their low-priority thread little).
    bool librariesIn = false;
    for (int i = 0; i < 300 && !librariesIn; ++i) {
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (!librariesIn && std::getline(maps, line)) librariesIn = line.find("libavformat") != std::string::npos;
        if (!librariesIn) pump(*view, 100);
    }
    NullAudio::watchForSound(id, 1e-4f);
    const Clock::time_point asked = Clock::now();
    {
        Vellmix::ControlsLock hold(frontend::vlx);
        deck->loadSong(song, false, false);
        if (deck->songLoaded) deck->playPause();
    }
    double ms = -1;
    for (int i = 0; i < 1000 && ms < 0; ++i) {
        pump(*view, 5);
        if (!deck->songLoaded) continue;
        if (!deck->isPlaying()) {
            Vellmix::ControlsLock hold(frontend::vlx);
            deck->playPause();
        }
        Clock::time_point heard;
        if (NullAudio::soundStarted(id, &heard)) ms = std::chrono::duration<double, std::milli>(heard - asked).count();
    }
    if (FILE* f = std::fopen((folder + "/ms.txt").c_str(), "w")) {
        std::fprintf(f, "%.3f %d\n", ms, librariesIn ? 1 : 0);
        std::fclose(f);
    }
    std::_Exit(0); // the front end's objects are not taken down: only the figure counts
}

void BM_FirstSongLoadToSound(benchmark::State& state) {
    for (auto _ : state) {
        benchruns::ScratchFolder scratch("firstsong");
        const std::string wav = scratch.path + "/tone.wav", m4a = scratch.path + "/tone.m4a";
        if (benchruns::childCpuSeconds({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "60", "sine",
                                        "440", "vol", "0.5"}) < 0 ||
            benchruns::childCpuSeconds({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac", m4a}) < 0)
            return state.SkipWithError("sox or ffmpeg failed");
        vxtest::XvfbServer server("1280x800x24");
        if (!server.running()) return state.SkipWithError("no Xvfb");
        server.useDisplay();
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::map<std::string, std::vector<double>> ms;
        std::map<std::string, int> loadedBefore;
        for (int run = 0; run < 5; ++run)
            for (const std::string& song : {wav, m4a}) {
                const std::string folder = scratch.path + "/run" + std::to_string(run) + song.substr(song.size() - 3);
                const std::string out = folder + "/ms.txt";
                benchruns::childCpuSeconds({self, "--first-song", song, folder});
                double v = -1;
                int librariesIn = 0;
                if (FILE* f = std::fopen(out.c_str(), "r")) {
                    if (std::fscanf(f, "%lf %d", &v, &librariesIn) != 2) v = -1;
                    std::fclose(f);
                }
                loadedBefore[song.substr(song.size() - 3)] += librariesIn;
                if (v < 0) return state.SkipWithError(("no sound from " + song).c_str());
                ms[song.substr(song.size() - 3)].push_back(v);
            }
        for (const char* kind : {"wav", "m4a"}) {
            auto& v = ms[kind];
            std::sort(v.begin(), v.end());
            std::printf("First %s song, load to first sound: %.1f / %.1f / %.1f ms (min / median / max; FFmpeg's "
                        "libraries opened in time in %d of %zu starts)\n",
                        kind, v.front(), benchruns::median(v), v.back(), loadedBefore[kind], v.size());
        }
        std::printf("First M4A song against the first WAV song (medians): %.2fx (goal <= 1.2x; %s)\n",
                    benchruns::median(ms["m4a"]) / benchruns::median(ms["wav"]), benchruns::loadAverage().c_str());
    }
}
BENCHMARK(BM_FirstSongLoadToSound)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--first-song") == 0) return oneStart(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
