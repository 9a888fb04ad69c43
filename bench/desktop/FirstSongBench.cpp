// The first song of a kind, from its load to its first sound: the program's
// window on a private Xvfb (our front end and core in this process, a skin
// with one deck), its sound device a null device at 44.1 kHz with 512-frame
// buffers. Each start is a process of its own (the first song of its run),
// and its song is loaded onto deck 1 and played at once, timed from the load
// until the first frame above -80 dBFS the device plays. Two moments of the
// load: at once when the window appears (its first frame drawn and shown:
// a DJ who starts the program with a song in mind, or the song of the
// command line), and once the window has drawn for two seconds and FFmpeg's
// background load (the libraries and the first-song work of the common
// kinds) is done (at most 30 s more; the time until it was is printed).
// Kinds, alternated in rounds (VX_FIRST_SONG_STARTS, 9 by default; each round
// starts with the next kind, so that no kind always follows the same one): a
// WAV song (read without FFmpeg, the reference), the same tone as Ogg Vorbis
// and as M4A (read through FFmpeg), each at both moments. A start's time
// swings with what else the shared machine runs at that moment (the WAV's
// alone ranged over 37-195 ms in five starts), so beside min / median / max
// of each kind and the ratio of its median to the WAV's of the same moment,
// each round's own ratio (the kind over the WAV of the same round and
// moment, started seconds apart) is printed as min / median / max: the goal
// is taken on the median of those. With the load average.
// Goal: the Ogg and M4A songs within 1.2x the WAV song loaded at the same
// moment.
#include "BenchRuns.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AudioLayer.h"
#include "FFmpegLibraries.h"
#include "FrontEndBridge.h"
#include "MainView.h"
#include "NullAudio.h"
#include "PlatformIndependent.h"
#include "TestSupport.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "XvfbServer.h"
#include "desktop/FrameLoopPump.h"

namespace {

using Clock = std::chrono::steady_clock;

using benchloop::pump;

// One start (the child): writes "ms librariesInMs" (-1 for none) to
// folder/ms.txt; the core prints to standard output. `atOnce`: the song is
// loaded as soon as the window is shown.
int oneStart(const std::string& song, bool atOnce, const std::string& folder) {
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
    const double shown = timeGetExactTime();
    if (atOnce) {
        // The first tick draws the first frame and shows the window.
        for (int i = 0; i < 1000 && !(SDL_GetWindowFlags(view->window.sdlWindow()) & SDL_WINDOW_SHOWN); ++i)
            view->singleStep();
    } else {
        pump(*view, 2000);
    }
    VellmixPlayer* deck = frontend::vlx ? frontend::vlx->decks[0] : nullptr;
    if (!deck) return 1;
    double librariesInMs = -1;
    if (!atOnce) {
        for (int i = 0; i < 300 && !ffmpeglibraries::backgroundLoadDone(); ++i) pump(*view, 100);
        if (ffmpeglibraries::backgroundLoadDone()) librariesInMs = timeGetExactTime() - shown;
        pump(*view, 200);
    }
    NullAudio::watchForSound(id, 1e-4f);
    const Clock::time_point asked = Clock::now();
    {
        Vellmix::ControlsLock hold(frontend::vlx);
        deck->loadSong(song, false, false);
        if (deck->songLoaded) deck->playPause();
    }
    double ms = -1;
    for (int i = 0; i < 2000 && ms < 0; ++i) {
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
        std::fprintf(f, "%.3f %.0f\n", ms, librariesInMs);
        std::fclose(f);
    }
    std::fflush(stdout);
    std::_Exit(0);  // the front end's objects are not taken down: only the figure counts
}

struct Kind {
    const char* name;
    const char* file;
    bool atOnce;
    const char* reference; // the kind it is measured against
};

void BM_FirstSongLoadToSound(benchmark::State& state) {
    for (auto _ : state) {
        benchruns::ScratchFolder scratch("firstsong");
        const std::string wav = scratch.path + "/tone.wav";
        if (benchruns::childCpuSeconds({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "60", "sine",
                                        "440", "vol", "0.5"}) < 0 ||
            benchruns::childCpuSeconds({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac",
                                        scratch.path + "/tone.m4a"}) < 0 ||
            benchruns::childCpuSeconds({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "libvorbis",
                                        scratch.path + "/tone.ogg"}) < 0)
            return state.SkipWithError("sox or ffmpeg failed");
        vxtest::XvfbServer server("1280x800x24");
        if (!server.running()) return state.SkipWithError("no Xvfb");
        server.useDisplay();
        const Kind kinds[] = {{"WAV", "tone.wav", false, "WAV"},           {"Ogg", "tone.ogg", false, "WAV"},
                              {"M4A", "tone.m4a", false, "WAV"},           {"WAV now", "tone.wav", true, "WAV now"},
                              {"Ogg now", "tone.ogg", true, "WAV now"},    {"M4A now", "tone.m4a", true, "WAV now"}};
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const char* startsText = std::getenv("VX_FIRST_SONG_STARTS");
        const int rounds = std::max(1, startsText && *startsText ? std::atoi(startsText) : 9);
        const std::string loadBefore = benchruns::loadAverage();
        std::map<std::string, std::vector<double>> ms, librariesIn;
        const int kindCount = int(std::size(kinds));
        for (int run = 0; run < rounds; ++run)
            for (int k = 0; k < kindCount; ++k) {
                const Kind& kind = kinds[(run + k) % kindCount];
                const std::string folder =
                    scratch.path + "/run" + std::to_string(run) + kind.file + (kind.atOnce ? "-now" : "");
                benchruns::childCpuSeconds(
                    {self, "--first-song", scratch.path + "/" + kind.file, kind.atOnce ? "now" : "later", folder});
                double v = -1, in = -1;
                if (FILE* f = std::fopen((folder + "/ms.txt").c_str(), "r")) {
                    if (std::fscanf(f, "%lf %lf", &v, &in) != 2) v = -1;
                    std::fclose(f);
                }
                if (v < 0) return state.SkipWithError((std::string("no sound from ") + kind.name).c_str());
                ms[kind.name].push_back(v);
                if (!kind.atOnce) librariesIn[kind.name].push_back(in);
            }
        for (const Kind& kind : kinds) {
            auto v = ms[kind.name];
            const auto& wav = ms[kind.reference];
            // Each round's ratio to the WAV of the same round and moment.
            std::vector<double> paired;
            for (size_t r = 0; r < v.size() && r < wav.size(); ++r) paired.push_back(v[r] / wav[r]);
            std::sort(paired.begin(), paired.end());
            std::sort(v.begin(), v.end());
            std::printf("first %-8s song (%s), load to first sound: %6.1f / %6.1f / %6.1f ms (min / median / max; "
                        "runs %s), %.2fx the %s's median, round by round %.2f / %.2f / %.2f x (min / median / max)",
                        kind.name, kind.atOnce ? "loaded as the window appears" : "loaded after the background load",
                        v.front(), benchruns::median(v), v.back(), benchruns::listRuns(ms[kind.name], "%.1f").c_str(),
                        benchruns::median(v) / benchruns::median(wav), kind.reference, paired.front(),
                        benchruns::median(paired), paired.back());
            if (!kind.atOnce) {
                const auto& in = librariesIn[kind.name];
                std::printf("; FFmpeg's background load done %s ms after the window (-1: not within 32 s)",
                            benchruns::listRuns(in, "%.0f").c_str());
            }
            std::printf("\n");
        }
        std::printf("goal: Ogg and M4A within 1.2x the WAV loaded at the same moment (median of the rounds' ratios); "
                    "%d rounds; %s before, "
                    "%s after\n",
                    rounds, loadBefore.c_str(), benchruns::loadAverage().c_str());
        std::fflush(stdout);
    }
}
BENCHMARK(BM_FirstSongLoadToSound)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--first-song") == 0)
        return oneStart(argv[2], std::strcmp(argv[3], "now") == 0, argv[4]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
