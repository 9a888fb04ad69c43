// Skin loading speed: a skin of 10 windows and 1,000 objects using 20
// pictures (goal: at most 150 ms per load), and a zoom change from 1.0 to
// 1.5, first without and then with the rescaled-picture cache.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Picture.h"
#include "Skin.h"
#include "SkinInterface.h"

namespace {

// Loads a skin with its timing line sent to /dev/null.
void quietLoad(Skin& skin, const std::string& path) {
    // Text already buffered has to leave through the real descriptor 1 first; otherwise the flush
    // after the load would send it to /dev/null too.
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    skin.loadSkin(path);
    // The loader's line may still sit in stdio's buffer, so it is flushed while descriptor 1 is
    // still /dev/null. Restoring first would print it among the results.
    std::fflush(stdout);
    dup2(saved, 1);
    close(null);
    close(saved);
}

// Writes the skin on the first call and returns the path of its XML file. The static path is set
// once the pictures are written, so later calls and both benchmarks reuse the same files.
std::string makeSkin() {
    static std::string path;
    if (!path.empty()) return path;
    char pattern[] = "/tmp/vx_skinload_XXXXXX";
    const std::string folder = mkdtemp(pattern);
    mkdir((folder + "/Bench").c_str(), 0755);
    for (int i = 0; i < 20; ++i) {
        CPicture p;
        p.create(200, 120);
        p.fillRectangle(0, 0, 200, 120, uint32_t(i * 12345));
        p.saveToBMP(folder + "/Bench/pic" + std::to_string(i) + ".bmp");
    }
    std::string text = "<info><name>Bench</name></info><general><players>2</players></general>";
    int object = 0;
    for (int w = 0; w < 10; ++w) {
        text += "<window><name>win" + std::to_string(w) + "</name><background>pic" + std::to_string(w) +
                "</background>";
        // The object number runs on across windows, so names go from o0 to o999. The remainder by
        // 20 makes each window use every picture five times: object 137 is in win1 and takes
        // pic17.
        for (int i = 0; i < 100; ++i, ++object)
            text += "<object><name>o" + std::to_string(object) + "</name><type>button</type><drawtype>0</drawtype>"
                    "<position><x>" + std::to_string(object % 90) + "</x><y>" + std::to_string(object % 50) +
                    "</y><width>20</width><height>10</height></position><additionalpic_3><file>pic" +
                    std::to_string(object % 20) + "</file></additionalpic_3></object>";
        text += "</window>";
    }
    path = folder + "/Bench.xml";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return path;
}

// The skin is built and destroyed inside the loop, so the time covers its destructor and the
// redirection of stdout as well as the load.
void BM_LoadSkin(benchmark::State& state) {
    const std::string path = makeSkin();
    SkinInterface ui;
    for (auto _ : state) {
        Skin skin(&ui);
        quietLoad(skin, path);
    }
}
BENCHMARK(BM_LoadSkin)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Zoom(benchmark::State& state) {
    const std::string path = makeSkin();
    const bool cached = state.range(0) != 0;
    char pattern[] = "/tmp/vx_piccache_XXXXXX";
    // The folder is a static of Skin, shared by all skins, so it is set before the first one is
    // loaded here and cleared at the end to keep later benchmarks out of it.
    Skin::picCacheDir = cached ? mkdtemp(pattern) : "";
    SkinInterface ui;
    // Each call of this function makes a new cache folder, so each has to fill it, with the same
    // factor of 1.5 as the timed zoom.
    if (cached) { // fill the cache once
        Skin skin(&ui);
        quietLoad(skin, path);
        skin.resizeSkin(1.5);
    }
    for (auto _ : state) {
        // A skin can be zoomed from 1.0 just once, so every iteration loads a fresh one with the
        // clock stopped.
        state.PauseTiming();
        Skin skin(&ui);
        quietLoad(skin, path);
        state.ResumeTiming();
        skin.resizeSkin(1.5);
    }
    state.SetLabel(cached ? "from the cache" : "rescaled");
    Skin::picCacheDir.clear();
}
BENCHMARK(BM_Zoom)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
