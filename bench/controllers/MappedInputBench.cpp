// Dispatching one control change through a mapping of 200 input objects in
// 4 tab groups (50 per group, faders on every channel and controller number,
// so the message is matched against every object in every slot, and one
// object takes it).
// Goal: under 20 us per message. The figure is CPU time of the calling thread
// per message, median and worst of three runs, printed with the load average
// and the device's own smoothed handling time.
#include "BenchRuns.h"
#include "HIDDevice.h"
#include "HIDObject.h"
#include "HIDTabGroup.h"
#include "SkinInterface.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// Takes every call and does nothing, as a cheap skin layer would.
class QuietSkin : public SkinInterface {
public:
    void setValueDblRelative(int, const std::string*, int, double x) override { last = x; }
    double last = 0;
};

struct Setup {
    QuietSkin skin;
    HIDDevice device{&skin};
    Setup() {
        for (int i = 0; i < HIDDevice::playerMapSize; ++i)
            device.setPlayerMapEntry(i, i);
        for (int g = 0; g < 4; ++g) {
            auto* group = new HIDTabGroup(&skin);
            auto* tab = new HIDTab(&skin);
            group->tabs.push_back(tab);
            device.tabGroups.push_back(group);
            for (int i = 0; i < 50; ++i) {
                auto* object = new HIDObject(&skin, &device);
                object->type = 3;
                object->value = 46 + i;
                char text[16];
                std::snprintf(text, sizeof text, "BP %02x VV", g * 50 + i < 128 ? g * 50 + i : i);
                object->hexToIntVector(text, &object->valuePatterns[0], true);
                tab->addInput(object);
            }
        }
    }
};

double microsecondsPerMessage(Setup& s, int messages) {
    const std::vector<int> message = {0xb1, 0x07, 0x40};
    const double start = benchruns::threadCpuSeconds();
    for (int i = 0; i < messages; ++i) s.device.handleMessage(message, -1.0);
    return (benchruns::threadCpuSeconds() - start) * 1e6 / messages;
}

void BM_DispatchOneCC(benchmark::State& state) {
    Setup s;
    const std::vector<int> message = {0xb1, 0x07, 0x40};
    for (auto _ : state) s.device.handleMessage(message, -1.0);
}
BENCHMARK(BM_DispatchOneCC)->Unit(benchmark::kMicrosecond);

void BM_DispatchFigure(benchmark::State& state) {
    for (auto _ : state) {
        Setup s;
        std::vector<double> runs;
        for (int r = 0; r < benchruns::kRuns; ++r) runs.push_back(microsecondsPerMessage(s, 20000));
        std::printf("One CC through 200 objects in 4 tab groups: %.2f us per message (median; worst %.2f; runs %s; "
                    "goal < 20 us; device average %.2f us; %s)\n",
                    benchruns::median(runs), benchruns::worst(runs), benchruns::listRuns(runs, "%.2f").c_str(),
                    s.device.averageHandlingTime * 1000.0, benchruns::loadAverage().c_str());
        state.counters["us_per_message"] = benchruns::median(runs);
    }
}
BENCHMARK(BM_DispatchFigure)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
