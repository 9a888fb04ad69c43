// The application object's frame tick (Vellmix::update) with four loaded,
// playing, keylocked decks and a crossfader that glides all the time.
// Goal: under 0.5 ms per tick. The figure is CPU time of the main thread
// per tick, median and worst of three runs, printed with the load average.
#include "BenchRuns.h"

#include "PlatformIndependent.h"
#include "Player.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A 10 s 44.1 kHz stereo WAV of a 440 Hz tone.
bool writeTone(const std::string& path) {
    const uint32_t rate = 44100, frames = rate * 10, bytes = frames * 4;
    std::vector<unsigned char> data(44 + bytes);
    auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) data[at + i] = (v >> (8 * i)) & 0xff; };
    auto put16 = [&](size_t at, uint16_t v) { data[at] = v & 0xff; data[at + 1] = v >> 8; };
    memcpy(&data[0], "RIFF", 4); put32(4, 36 + bytes); memcpy(&data[8], "WAVEfmt ", 8);
    put32(16, 16); put16(20, 1); put16(22, 2); put32(24, rate); put32(28, rate * 4); put16(32, 4); put16(34, 16);
    memcpy(&data[36], "data", 4); put32(40, bytes);
    for (uint32_t i = 0; i < frames; ++i) {
        const int16_t s = static_cast<int16_t>(8000 * __builtin_sin(6.283185307 * 440.0 * i / rate));
        put16(44 + 4 * i, static_cast<uint16_t>(s));
        put16(46 + 4 * i, static_cast<uint16_t>(s));
    }
    return writeFileAtomic(path, data.data(), data.size());
}

struct Setup {
    std::string folder;
    Vellmix* app = nullptr;
};

Setup makeApp() {
    Setup s;
    char pattern[] = "/tmp/vellmix-bench-XXXXXX";
    s.folder = mkdtemp(pattern);
    setenv("HOME", s.folder.c_str(), 1);
    setenv("XDG_DATA_HOME", (s.folder + "/data").c_str(), 1);
    makeDirectory(s.folder + "/data");
    const std::string tone = s.folder + "/tone.wav";
    writeTone(tone);
    Player::sml_separateLoadingThread = false;
    s.app = new Vellmix();
    for (VellmixPlayer* d : s.app->decks) {
        Player* p = new Player();
        p->init(tone, 0, 0, 1);
        d->memoryPlayer = p;
        d->player = p;
        d->setTempoControl(true);
        d->setParam(0, 1.0);
        d->setCrossfaderSide(d->index % 2 + 1);
    }
    return s;
}

void removeApp(Setup& s) {
    delete s.app;
    const std::vector<std::string> args = {"rm", "-rf", s.folder};
    benchruns::childCpuSeconds(args);
}

// One run: ticks with the crossfader gliding end to end.
double microsecondsPerTick(Vellmix* app, int ticks) {
    const double start = benchruns::threadCpuSeconds();
    for (int i = 0; i < ticks; ++i) {
        if (app->getCrossfader(false) == app->getCrossfader(true)) app->setCrossfader(app->getCrossfader(true) < 0.5 ? 1.0 : 0.0, true);
        app->update();
    }
    return (benchruns::threadCpuSeconds() - start) * 1e6 / ticks;
}

void BM_UpdateFourLoadedDecks(benchmark::State& state) {
    Setup s = makeApp();
    for (auto _ : state) s.app->update();
    removeApp(s);
}
BENCHMARK(BM_UpdateFourLoadedDecks)->Unit(benchmark::kMicrosecond);

// The stated figure: median and worst of three runs, printed once.
void BM_TickFigure(benchmark::State& state) {
    for (auto _ : state) {
        Setup s = makeApp();
        int playing = 0;
        for (VellmixPlayer* d : s.app->decks) playing += d->getParam(0) > 0.5 && d->getLength() > 9000;
        std::vector<double> runs;
        for (int r = 0; r < benchruns::kRuns; ++r) runs.push_back(microsecondsPerTick(s.app, 20000));
        removeApp(s);
        std::printf("Vellmix::update, four loaded decks: %.2f us per tick (median; worst %.2f; runs %s; goal < 500 us; %s; %d decks playing)\n",
                    benchruns::median(runs), benchruns::worst(runs), benchruns::listRuns(runs, "%.2f").c_str(),
                    benchruns::loadAverage().c_str(), playing);
        state.counters["us_per_tick"] = benchruns::median(runs);
    }
}
BENCHMARK(BM_TickFigure)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
