// Sorting a song list of 100,000 entries by a text key through the callback
// quicksort, beside std::sort with the same comparison on the same data
// (goal: under 100 ms). The keys: distinct titles, a field with 100 values
// (a genre) and a field that is empty everywhere.
#include <benchmark/benchmark.h>

#include "modTools.h"
#include "quicksort.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kEntries = 100000;

struct tEntry {
    std::string key;
    int number;
};

std::vector<tEntry> makeEntries(int distinct) {
    std::mt19937 random(42);
    std::uniform_int_distribution<int> pick(0, distinct - 1);
    std::vector<tEntry> entries(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        entries[size_t(i)].number = i;
        if (distinct <= 1) continue;
        // A title-like key: a word chosen by the number, then a common tail.
        uint32_t word = static_cast<uint32_t>(pick(random)) * 2654435761u;
        std::string& key = entries[size_t(i)].key;
        for (int letter = 0; letter < 8; ++letter, word /= 26) key += static_cast<char>((letter ? 'a' : 'A') + word % 26);
        key.append(" (Extended Mix)");
    }
    return entries;
}

// The list as the browser holds it: pointers to entries.
struct List {
    std::vector<tEntry*> items;
    static void* get(void* context, int position) { return static_cast<List*>(context)->items[size_t(position)]; }
    static void swap(void* context, int a, int b) {
        auto& items = static_cast<List*>(context)->items;
        std::swap(items[size_t(a)], items[size_t(b)]);
    }
    static int compare(void*, void* a, void* b) {
        return strcmpCI(static_cast<tEntry*>(a)->key, static_cast<tEntry*>(b)->key);
    }
};

void sortBench(benchmark::State& state, bool callbacks) {
    std::vector<tEntry> entries = makeEntries(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        List list;
        for (tEntry& entry : entries) list.items.push_back(&entry);
        state.ResumeTiming();
        if (callbacks) {
            quicksort(&list, List::get, 0, kEntries, List::swap, List::compare);
        } else {
            std::sort(list.items.begin(), list.items.end(),
                      [](const tEntry* a, const tEntry* b) { return strcmpCI(a->key, b->key) < 0; });
        }
        benchmark::DoNotOptimize(list.items.data());
    }
}

void BM_QuicksortCallbacks(benchmark::State& state) { sortBench(state, true); }
void BM_StdSort(benchmark::State& state) { sortBench(state, false); }

}  // namespace

// Argument: distinct keys among the 100,000 entries.
BENCHMARK(BM_QuicksortCallbacks)->Arg(kEntries * 10)->Arg(100)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSort)->Arg(kEntries * 10)->Arg(100)->Arg(1)->Unit(benchmark::kMillisecond);
