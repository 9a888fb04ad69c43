// Text box speed: typing one character at the end of a 200-character field
// that scrolls (the box measures the text to keep the caret in view), key
// press and release through the box, value kept by the interface. Prints
// microseconds per key (goal <= 1000 us) as the median of repeated runs of
// 500 keys, in CPU time of the typing thread.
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

constexpr int kKeys = 500;

void BM_TypeAtTheEndOf200Characters(benchmark::State& state) {
    TextInterface ui;
    Skin skin(&ui);
    SkinWindow* window = new SkinWindow(&skin);
    skin.windows.push_back(window);
    SkinObject* object = window->ownTab()->addObjectFromXML("");
    object->type = SKINTYPE_TEXTBOX;
    object->player = -1;
    object->rect->x1 = 10;
    object->rect->width = 200;
    object->rect->x2 = 210;
    object->rect->y1 = 10;
    object->rect->height = 20;
    object->rect->y2 = 30;
    CPicture surface;
    surface.create(4, 4);
    SkinTextBox box(&ui, object, 0);
    box.surface = &surface;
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

} // namespace
