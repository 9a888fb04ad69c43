// The skin command layer as the redraw test uses it: text, flag and number
// of each object of a 400-object skin window (a third text objects, a third
// buttons, a third sliders) bound to application values that answer a number
// read from the decks, asked through the handler registry.
// Goals: under 1 us per object for text + flag + number; no heap allocation
// for numbers and flags (counted by replacing operator new in this program).
// Also: the delay from a controller thread's click to its run on the main
// thread when the wake hook wakes the main thread (goal well under 1 ms).
#include "BenchRuns.h"

#include "PlatformIndependent.h"
#include "Skin.h"
#include "SkinObject.h"
#include "SkinTab.h"
#include "SkinWindow.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {
std::atomic<long> gAllocations{0};
}

void* operator new(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    std::abort(); // out of memory in a benchmark
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete" // these pair with the malloc above
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

constexpr int kObjects = 400;
constexpr int kFirstCode = 46, kCodes = 60; // values 46 to 105 answer a number

struct Setup {
    std::string folder;
    Vellmix* app = nullptr;
    VellmixSkinInterface* ui = nullptr;
    Skin* skin = nullptr;
    SkinWindow* window = nullptr;
};

// A deck's main volume: what a mixer value answers.
bool deckVolume(VellmixSkinInterface& si, const tValueCall& c, double* out) {
    *out = si.app->decks[c.player]->getVolume(0) * 2 - 1 + c.value * 0.001;
    return true;
}

Setup makeSkin() {
    Setup s;
    char pattern[] = "/tmp/vellmix-skinbench-XXXXXX";
    s.folder = mkdtemp(pattern);
    setenv("HOME", s.folder.c_str(), 1);
    setenv("XDG_DATA_HOME", (s.folder + "/data").c_str(), 1);
    makeDirectory(s.folder + "/data");
    s.app = new Vellmix();
    s.ui = new VellmixSkinInterface(s.app);
    for (int code = kFirstCode; code < kFirstCode + kCodes; ++code) s.ui->values.at(code).getDbl = deckVolume;
    s.skin = new Skin(s.ui);
    std::string text = "<startposition_1><width>800</width><height>600</height></startposition_1>";
    const char* types[] = {"text", "button", "slider"};
    std::vector<std::string> names; // the names of the values that answer
    for (const tSkinWord& word : VellmixSkinInterface::valueWords())
        if (word.code >= kFirstCode && word.code < kFirstCode + kCodes) names.push_back(word.name);
    for (int i = 0; i < kObjects; ++i) {
        const std::string& value = names[size_t(i) % names.size()];
        text += "<object><type>" + std::string(types[i % 3]) + "</type><value>" + value +
                "</value><valuespecifier>s" + std::to_string(i) + "</valuespecifier><player>" +
                std::to_string(i % 4) + "</player><position><x>" + std::to_string(i % 40 * 20) + "</x><y>" +
                std::to_string(i / 40 * 20) + "</y><width>18</width><height>18</height></position></object>";
    }
    s.window = new SkinWindow(s.skin, &text, "main");
    s.skin->windows.push_back(s.window);
    return s;
}

void removeSkin(Setup& s) {
    delete s.skin; // deletes its windows
    delete s.ui;
    delete s.app;
    benchruns::childCpuSeconds({"rm", "-rf", s.folder});
}

// ns per object for text + flag + number, over `passes` passes of the skin.
double nsPerObject(Setup& s, const std::vector<SkinObject*>& objects, int passes, size_t* checksum) {
    const double start = benchruns::threadCpuSeconds();
    for (int pass = 0; pass < passes; ++pass)
        for (SkinObject* o : objects) {
            const int player = s.ui->valuePlayerOf(o, 0);
            *checksum += s.ui->getValueStr(o->value, &o->specifier, player).size();
            *checksum += s.ui->getValueBool(o->value, &o->specifier, player, o->window);
            *checksum += size_t(s.ui->getValueDbl(o->value, &o->specifier, player) > 0);
        }
    return (benchruns::threadCpuSeconds() - start) * 1e9 / (double(passes) * double(objects.size()));
}

// Heap allocations of `passes` flag + number passes.
long allocationsOfFlagsAndNumbers(Setup& s, const std::vector<SkinObject*>& objects, int passes, size_t* checksum) {
    const long before = gAllocations.load();
    for (int pass = 0; pass < passes; ++pass)
        for (SkinObject* o : objects) {
            const int player = s.ui->valuePlayerOf(o, 0);
            *checksum += s.ui->getValueBool(o->value, &o->specifier, player, o->window);
            *checksum += size_t(s.ui->getValueDblRelative(o->value, &o->specifier, player) * 10);
            *checksum += size_t(s.ui->getValueDbl(o->value, &o->specifier, player) > 0);
        }
    return gAllocations.load() - before;
}

// The window's objects in drawing order.
std::vector<SkinObject*> allObjects(SkinWindow* window) {
    std::vector<SkinObject*> objects;
    for (SkinObject* o : window->ownTab()->objects) objects.push_back(o);
    return objects;
}

void BM_TextFlagNumberPerObject(benchmark::State& state) {
    Setup s = makeSkin();
    const std::vector<SkinObject*> objects = allObjects(s.window);
    size_t checksum = 0;
    for (auto _ : state)
        for (SkinObject* o : objects) {
            const int player = s.ui->valuePlayerOf(o, 0);
            checksum += s.ui->getValueStr(o->value, &o->specifier, player).size();
            checksum += s.ui->getValueBool(o->value, &o->specifier, player, o->window);
            checksum += size_t(s.ui->getValueDbl(o->value, &o->specifier, player) > 0);
        }
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(objects.size()));
    removeSkin(s);
}
BENCHMARK(BM_TextFlagNumberPerObject)->Unit(benchmark::kMicrosecond);

// The stated figures, printed once.
void BM_SkinFigures(benchmark::State& state) {
    for (auto _ : state) {
        const long beforeSetup = gAllocations.load();
        Setup s = makeSkin();
        const long setupAllocations = gAllocations.load() - beforeSetup; // shows that the count works
        const std::vector<SkinObject*> objects = allObjects(s.window);
        size_t checksum = 0;
        std::vector<double> runs, dirtyRuns;
        for (int r = 0; r < benchruns::kRuns; ++r) runs.push_back(nsPerObject(s, objects, 500, &checksum));
        // The skin engine's own redraw test over the same objects.
        for (int r = 0; r < benchruns::kRuns; ++r) {
            const double start = benchruns::threadCpuSeconds();
            for (int pass = 0; pass < 500; ++pass)
                for (SkinObject* o : objects) s.ui->updateDirty(o, 0);
            dirtyRuns.push_back((benchruns::threadCpuSeconds() - start) * 1e9 / (500.0 * double(objects.size())));
        }
        const long allocations = allocationsOfFlagsAndNumbers(s, objects, 100, &checksum);
        benchmark::DoNotOptimize(checksum);
        std::printf("Skin redraw values, %zu objects: text + flag + number %.0f ns per object (median; worst %.0f; "
                    "runs %s; goal < 1000 ns); updateDirty %.0f ns per object (median; runs %s); heap allocations "
                    "in 100 flag + relative + number passes: %ld (goal 0; %ld while making the skin); %s\n",
                    objects.size(), benchruns::median(runs), benchruns::worst(runs),
                    benchruns::listRuns(runs, "%.0f").c_str(), benchruns::median(dirtyRuns),
                    benchruns::listRuns(dirtyRuns, "%.0f").c_str(), allocations, setupAllocations,
                    benchruns::loadAverage().c_str());
        state.counters["ns_per_object"] = benchruns::median(runs);
        state.counters["allocations"] = double(allocations);
        removeSkin(s);
    }
}
BENCHMARK(BM_SkinFigures)->Iterations(1)->Unit(benchmark::kMillisecond);

// A controller thread clicks; the wake hook wakes the main thread, which
// runs the queue. Delay from the click call to the value's press, in us.
std::atomic<std::chrono::steady_clock::rep> gClickedAt{0}; // steady clock ticks
std::vector<double>* gDelays = nullptr;                    // main thread only
std::atomic<size_t> gPressed{0};
void timedPress(VellmixSkinInterface&, const tValueClick&) {
    const auto clicked = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(gClickedAt.load()));
    gDelays->push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - clicked).count());
    gPressed.store(gDelays->size());
}

void BM_ControllerClickDelay(benchmark::State& state) {
    for (auto _ : state) {
        Setup s = makeSkin();
        std::vector<double> delays;
        delays.reserve(2000);
        gDelays = &delays;
        gPressed = 0;
        s.ui->values.at(47).press = timedPress;
        std::mutex lock;
        std::condition_variable woken;
        bool wake = false;
        std::atomic<bool> done{false};
        s.ui->wakeMainThread = [&] {
            std::lock_guard<std::mutex> guard(lock);
            wake = true;
            woken.notify_one();
        };
        constexpr int kClicks = 1000;
        std::thread controller([&] {
            for (int i = 0; i < kClicks; ++i) {
                gClickedAt = std::chrono::steady_clock::now().time_since_epoch().count();
                s.ui->handleMouseClickSimple(47, nullptr, 0, false, 1);
                while (gPressed.load() <= size_t(i) && !done) std::this_thread::yield(); // one at a time
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (gPressed.load() < size_t(kClicks) && std::chrono::steady_clock::now() < deadline) {
            std::unique_lock<std::mutex> guard(lock);
            woken.wait_for(guard, std::chrono::milliseconds(100), [&] { return wake; });
            wake = false;
            guard.unlock();
            s.ui->runQueuedCalls();
        }
        done = true;
        controller.join();
        s.ui->wakeMainThread = nullptr;
        std::vector<double> sorted = delays;
        std::sort(sorted.begin(), sorted.end());
        const double p99 = sorted.empty() ? 0 : sorted[sorted.size() * 99 / 100];
        std::printf("Controller click to main thread: %.1f us median, %.1f us 99th percentile, %.1f us worst "
                    "(%zu clicks; goal well under 1000 us); %s\n",
                    benchruns::median(delays), p99, benchruns::worst(delays), delays.size(),
                    benchruns::loadAverage().c_str());
        state.counters["median_us"] = benchruns::median(delays);
        gDelays = nullptr;
        removeSkin(s);
    }
}
BENCHMARK(BM_ControllerClickDelay)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
