// The program window on a private Xvfb (Mesa llvmpipe): the wall time of an
// idle tick (nothing changed) of a 200-object skin, and of a frame whose
// only work is putting one window's persistent target on the back buffer
// and swapping, at 1280x800 and 1920x1080. Median and worst of three runs
// of 300 ticks, printed with the load average.
#include "BenchRuns.h"

#include <SDL.h>
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FrontEndBridge.h"
#include "MainView.h"
#include "PlatformIndependent.h"
#include "TestSupport.h"
#include "XvfbServer.h"

namespace {

std::string skinWith(int width, int height, int objects) {
    std::string text = "<skin><general><players>1</players></general><window><name>main</name>"
                       "<startposition_1><x>0</x><y>0</y><width>" + std::to_string(width) + "</width><height>" +
                       std::to_string(height) + "</height></startposition_1><window-background-color><r>90</r>"
                       "<g>90</g><b>90</b></window-background-color>";
    for (int i = 0; i < objects; ++i)
        text += "<object><name>o" + std::to_string(i) + "</name><type>button</type><value>play</value>"
                "<position><x>" + std::to_string(i % 20 * 30) + "</x><y>" + std::to_string(i / 20 * 30) +
                "</y><width>25</width><height>25</height></position></object>";
    return text + "</window></skin>";
}

// Microseconds per tick of an idle loop over a skin, median and worst of the runs.
void measure(const char* label, const std::string& skin) {
    vxtest::TempDir dir;
    const std::string data = dir.path() + "/data";
    makeDirectory(dir.path() + "/home");
    makeDirectory(data);
    makeDirectory(data + "/Qelm Oru");
    makeDirectory(data + "/Qelm Oru/skins");
    setenv("HOME", (dir.path() + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    vxtest::writeFile(data + "/Qelm Oru/skins/dozezu.xml", skin);
    auto view = std::make_unique<MainView>();
    if (!view->awake()) {
        std::printf("%s: no window\n", label);
        return;
    }
    for (int i = 0; i < 10; ++i) view->singleStep(); // the core, the first full redraws
    std::vector<double> runs;
    for (int r = 0; r < benchruns::kRuns; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 300; ++i) {
            view->singleStep();
            glFinish();
        }
        runs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                       300);
    }
    std::sort(runs.begin(), runs.end());
    std::printf("%s: %.0f us per tick (median; worst %.0f; runs %.0f %.0f %.0f; %s)\n", label, runs[1],
                runs[2], runs[0], runs[1], runs[2], benchruns::loadAverage().c_str());
    view.reset();
}

void BM_ProgramWindowFigures(benchmark::State& state) {
    for (auto _ : state) {
        vxtest::XvfbServer server("1920x1080x24");
        if (!server.running()) return;
        server.useDisplay();
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return;
        frontend::setCommandLineArguments({"vellmix"});
        measure("Idle tick, 200-object skin 600x300", skinWith(600, 300, 200));
        measure("Frame copy to the back buffer, 1280x800", skinWith(1280, 800, 0));
        measure("Frame copy to the back buffer, 1920x1080", skinWith(1920, 1080, 0));
    }
}

} // namespace

BENCHMARK(BM_ProgramWindowFigures)->Iterations(1)->Unit(benchmark::kMillisecond);
