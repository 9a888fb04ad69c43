// Skin window drawing speed on the offscreen GL context (llvmpipe here): a
// 1280 x 800 window of 300 objects (60 texts, 40 generated buttons, 8
// sliders, 4 knobs, LED bars, picture buttons cut from three pictures).
// Prints ms per full redraw (goal <= 16), per frame where 4 texts, 8 sliders
// and 2 knobs change (goal <= a tenth of the full redraw) and per idle frame
// (goal: nothing drawn, <= 0.2 ms).
#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include "SkinWindowBenchFixture.h"

namespace {

using skinbench::Fixture;

void BM_FullRedraw(benchmark::State& state) {
    Fixture f;
    if (!f.open()) return state.SkipWithError("no GL context");
    for (auto _ : state) {
        f.window->setDirty(0, false);
        f.window->draw(0);
        glFinish();
    }
}
BENCHMARK(BM_FullRedraw)->Unit(benchmark::kMillisecond);

void BM_FewChanges(benchmark::State& state) {
    Fixture f;
    if (!f.open()) return state.SkipWithError("no GL context");
    f.window->draw(0);
    f.window->draw(0);
    for (auto _ : state) {
        ++f.ui.generation; // 4 texts, 8 sliders and 2 knobs change
        f.window->draw(0);
        glFinish();
    }
}
BENCHMARK(BM_FewChanges)->Unit(benchmark::kMillisecond);

void BM_IdleFrame(benchmark::State& state) {
    Fixture f;
    if (!f.open()) return state.SkipWithError("no GL context");
    f.window->draw(0);
    f.window->draw(0);
    bool drew = false;
    for (auto _ : state) {
        drew |= f.window->draw(0);
        glFinish();
    }
    state.SetLabel(drew ? "drew something" : "nothing drawn");
}
BENCHMARK(BM_IdleFrame)->Unit(benchmark::kMillisecond);

} // namespace
