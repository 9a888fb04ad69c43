// Text box speed: typing one character at the end of a 200-character field
// that scrolls (the box measures the text to keep the caret in view), key
// press and release through the box, value kept by the interface. Prints
// microseconds per key (goal <= 1000 us) as the median of repeated runs of
// 500 keys, in CPU time of the typing thread. Then a click (press and
// release) placing the caret in a text of 100,000 characters: in a box 300
// pixels wide showing the text's start, the same box scrolled to the end,
// and a box 4000 pixels wide (a window across a large screen) clicked at its
// right edge: a click measures the shown text up to the pointer, which lies
// inside the window. Prints milliseconds per click (goal <= 5 ms).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../BenchRuns.h"
#include "Picture.h"
#include "Skin.h"
#include "SkinInterface.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinTab.h"
#include "SkinTextBox.h"
#include "SkinWindow.h"

namespace {

class TextInterface : public SkinInterface {
public:
    std::string text;
    std::string getValueStr(int, const std::string*, int) override { return text; }
    void setValueStr(int, const std::string*, int, const std::string& t) override { text = t; }
};

// A text box 200 pixels wide and 20 high at (10, 10) in a window of its own,
// drawn onto a small surface (only its size is used).
struct BoxOnAWindow {
    explicit BoxOnAWindow(TextInterface& ui) : skin(&ui) {
        SkinWindow* window = new SkinWindow(&skin);
        skin.windows.push_back(window);
        object = window->ownTab()->addObjectFromXML("");
        object->type = SKINTYPE_TEXTBOX;
        object->player = -1;
        object->rect->x1 = 10;
        object->rect->width = 200;
        object->rect->x2 = 210;
        object->rect->y1 = 10;
        object->rect->height = 20;
        object->rect->y2 = 30;
        surface.create(4, 4);
    }
    Skin skin;
    SkinObject* object = nullptr;
    CPicture surface;
};

constexpr int kKeys = 500;

void BM_TypeAtTheEndOf200Characters(benchmark::State& state) {
    TextInterface ui;
    BoxOnAWindow on(ui);
    SkinTextBox box(&ui, on.object, 0);
    box.surface = &on.surface;
    std::string field;
    while (field.size() < 200) field += "Artist Name - A Song Title (Remix) ";
    field.resize(200);
    // The first measurement of the process starts the font registry.
    ui.text = field;
    box.caret = 200;
    box.handleKeyPress(0x07, "x", false);

    std::vector<double> runs;
    for (auto _ : state) {
        double seconds = 0;
        for (int i = 0; i < kKeys; ++i) {
            ui.text = field;
            box.caret = 200;
            const double start = benchruns::threadCpuSeconds();
            box.handleKeyPress(0x07, "x", false);
            box.handleKeyPress(0x07, "x", true);
            seconds += benchruns::threadCpuSeconds() - start;
        }
        benchmark::DoNotOptimize(ui.text.data());
        const double us = seconds * 1e6 / kKeys;
        runs.push_back(us);
        state.SetIterationTime(seconds / kKeys);
    }
    SkinTextBox::keyRepeatStop();
    std::printf("text box: one key typed at the end of a 200-character field: median %.1f us, worst %.1f us per key "
                "(goal <= 1000 us; runs %s; %s)\n",
                benchruns::median(runs), benchruns::worst(runs), benchruns::listRuns(runs, "%.1f").c_str(),
                benchruns::loadAverage().c_str());
}
BENCHMARK(BM_TypeAtTheEndOf200Characters)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(benchruns::kRuns);

constexpr int kClicks = 20;

void BM_ClickInATextOf100000Characters(benchmark::State& state) {
    TextInterface ui;
    BoxOnAWindow on(ui);
    SkinObject* object = on.object;
    SkinTextBox box(&ui, object, 0);
    box.surface = &on.surface;
    // 100,000 characters (some of two and three bytes) of a pasted list.
    std::string text;
    for (int n = 0; n < 100000;) {
        const std::string line = "Art\xC3\xADst \xE2\x80\x93 Song " + std::to_string(n) + "; ";
        text += line;
        n += int(line.size()) - 3;
    }
    ui.text = text;
    const struct {
        const char* name;
        float width;  // of the box
        bool end;     // scrolled to the end first (End key)
        float x;      // of the click, from the box's left
    } cases[] = {{"300-pixel box at the start", 300, false, 150},
                 {"300-pixel box at the end", 300, true, 150},
                 {"4000-pixel box at its right edge", 4000, false, 3990}};
    // Milliseconds per click of a case.
    auto click = [&](int c) {
        object->rect->x1 = 10;
        object->rect->width = cases[c].width;
        object->rect->x2 = 10 + cases[c].width;
        box.caret = 0;
        box.firstShown = 0;
        if (cases[c].end) {
            box.handleKeyPress(0x77, "", false);
            box.handleKeyPress(0x77, "", true);
        }
        double seconds = 0;
        for (int i = 0; i < kClicks; ++i) {
            const double start = benchruns::threadCpuSeconds();
            box.handleMouseClick(10 + cases[c].x, 15, 1, 0, false);
            box.handleMouseClick(10 + cases[c].x, 15, 1, 0, true);
            seconds += benchruns::threadCpuSeconds() - start;
        }
        benchmark::DoNotOptimize(box.caret);
        return seconds * 1e3 / kClicks;
    };
    for (int c = 0; c < 3; ++c) click(c);  // starts the font registry; not counted
    std::vector<double> runs[3];
    for (auto _ : state) {
        double total = 0;
        for (int c = 0; c < 3; ++c) {
            runs[c].push_back(click(c));
            total += runs[c].back() / 1e3;
        }
        state.SetIterationTime(total / 3);
    }
    for (int c = 0; c < 3; ++c)
        std::printf("text box: a click in a text of 100,000 characters, %s: median %.3f ms, worst %.3f ms per click "
                    "(goal <= 5 ms; runs %s; %s)\n",
                    cases[c].name, benchruns::median(runs[c]), benchruns::worst(runs[c]),
                    benchruns::listRuns(runs[c], "%.3f").c_str(), benchruns::loadAverage().c_str());
}
BENCHMARK(BM_ClickInATextOf100000Characters)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(benchruns::kRuns);

} // namespace
