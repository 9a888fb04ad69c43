// List box drawing speed on the offscreen GL context (llvmpipe here): the
// 300-object skin window (SkinWindowBenchFixture.h) widened to 2200 pixels,
// with a header-mode list of 8 columns beside the objects showing 40 rows of
// a 600-row list. Prints ms per full redraw with the list drawn again (goal
// <= 20 ms) and ms per one-row scroll, where the window draws the list
// alone (goal <= 6 ms), and the CPU time of the list's own rendering. Wall
// time including glFinish: llvmpipe renders on its own threads. Figures are
// medians, printed with the load average.
#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "../BenchRuns.h"
#include "SkinFont.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "SkinObject.h"
#include "SkinVocabulary.h"
#include "SkinWindowBenchFixture.h"

namespace {

constexpr int kRows = 600, kColumns = 8, kVisibleRows = 40;

// The application side: one list for the list object, filled once.
class ListBenchInterface : public skinbench::BenchInterface {
public:
    SkinListBox* list = nullptr;
    int drawnLastFrame = 0; // objects drawn (dirty ones) since the last frame began
    void drawObject(CPicture* target, SkinObject* object, int windowPlayer, SkinWindow* window) override {
        if (object && object->states[windowPlayer] && object->states[windowPlayer]->dirty) ++drawnLastFrame;
        skinbench::BenchInterface::drawObject(target, object, windowPlayer, window);
    }
    SkinListBox* getListBox(SkinObject* object) override {
        if (list || !object || object->type != SKINTYPE_LISTBOX) return list;
        list = new SkinListBox(this, object->rect, object); // owned by the object's state
        std::vector<std::string> names;
        for (int c = 0; c < kColumns; ++c) names.push_back("Column " + std::to_string(c));
        list->setColumns(names);
        list->showHeader = true;
        list->sortColumn = 2;
        list->backgroundColor2 = 0x202020;
        for (int r = 0; r < kRows; ++r) {
            std::vector<std::string> texts;
            for (int c = 0; c < kColumns; ++c)
                texts.push_back(c == 0 ? "Track title number " + std::to_string(r) : "Value " + std::to_string(r * c));
            list->addRow(texts, nullptr);
        }
        list->selectItem(list->getRow(3), false);
        return list;
    }
};

struct ListFixture {
    ListBenchInterface ui;
    skinbench::Fixture window{ui};
    bool open() {
        // Rows are as high as the default font's "T"; the box shows 40 of them.
        CPicture probe;
        probe.create(4, 4);
        SkinFont font("");
        float h = 17;
        ui.getTextSize(&probe, "T", nullptr, &h, &font);
        const int height = 17 + int(h * kVisibleRows) + 1;
        const std::string list = "<object><type>listbox</type><position><x>1290</x><y>10</y><width>900</width>"
                                 "<height>" + std::to_string(height) + "</height></position></object>";
        if (!window.open(2200, list)) return false;
        window.window->draw(0); // the first frame asks for the list
        window.window->draw(0);
        return ui.list != nullptr;
    }
    std::vector<double> cpu; // main-thread CPU ms of each timed frame
    double timedFrame() {
        ui.drawnLastFrame = 0;
        const double cpu0 = benchruns::threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        window.window->draw(0);
        glFinish();
        cpu.push_back((benchruns::threadCpuSeconds() - cpu0) * 1000);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
};

void report(const char* what, const std::vector<double>& runs, const char* goal,
            const std::vector<double>& cpu = {}) {
    std::printf("%s: median %.2f ms, worst %.2f ms (goal %s; runs %s; %s)\n", what, benchruns::median(runs),
                benchruns::worst(runs), goal, benchruns::listRuns(runs, "%.2f").c_str(),
                benchruns::loadAverage().c_str());
    // The main thread's own share; the rest of the wall time is llvmpipe's
    // rasteriser threads, which a loaded machine delays.
    if (!cpu.empty()) std::printf("  main-thread CPU: median %.2f ms\n", benchruns::median(cpu));
}

void BM_FullRedrawWithList(benchmark::State& state) {
    ListFixture f;
    if (!f.open()) return state.SkipWithError("no GL context or no list");
    std::vector<double> runs;
    for (auto _ : state) {
        f.window.window->setDirty(0, false);
        f.ui.list->dirty = true; // the list draws its rows again, not only its old picture
        runs.push_back(f.timedFrame());
        state.SetIterationTime(runs.back() / 1000);
    }
    report("full redraw, 300 objects + 40-row x 8-column list drawn again", runs, "<= 20 ms", f.cpu);
}
BENCHMARK(BM_FullRedrawWithList)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

// The same full redraw with the list's picture only put on the frame again:
// what the 300 objects and the blit cost without the list's rendering.
void BM_FullRedrawListBlitted(benchmark::State& state) {
    ListFixture f;
    if (!f.open()) return state.SkipWithError("no GL context or no list");
    std::vector<double> runs;
    for (auto _ : state) {
        f.window.window->setDirty(0, false);
        runs.push_back(f.timedFrame());
        state.SetIterationTime(runs.back() / 1000);
    }
    report("full redraw, 300 objects + the list's picture blitted", runs, "for comparison", f.cpu);
}
BENCHMARK(BM_FullRedrawListBlitted)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

void BM_OneRowScroll(benchmark::State& state) {
    ListFixture f;
    if (!f.open()) return state.SkipWithError("no GL context or no list");
    const float step = float(f.ui.list->getRow(1)->top - f.ui.list->getRow(0)->top);
    std::vector<double> runs;
    int n = 0;
    for (auto _ : state) {
        f.ui.list->setOffsetY(-step * float(++n % (kRows - kVisibleRows)));
        runs.push_back(f.timedFrame());
        state.SetIterationTime(runs.back() / 1000);
    }
    std::printf("objects drawn in the last scroll frame: %d\n", f.ui.drawnLastFrame);
    report("one-row scroll, the list drawn alone", runs, "<= 6 ms", f.cpu);
}
BENCHMARK(BM_OneRowScroll)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(60);

// The list's own rendering into its picture, without the window or GL: the
// part of the scroll frame that is the list's code (the rest is the texture
// upload and the blit through llvmpipe).
void BM_ListRenderOnly(benchmark::State& state) {
    ListFixture f;
    if (!f.open()) return state.SkipWithError("no GL context or no list");
    std::vector<double> runs;
    for (auto _ : state) {
        f.ui.list->dirty = true;
        const double start = benchruns::threadCpuSeconds();
        f.ui.list->draw(nullptr, nullptr);
        runs.push_back((benchruns::threadCpuSeconds() - start) * 1000);
        state.SetIterationTime(runs.back() / 1000);
    }
    report("the list's rendering alone (CPU)", runs, "part of the 6 ms");
}
BENCHMARK(BM_ListRenderOnly)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(60);

} // namespace
