// List box speed: filling 100,000 rows with addRow (two columns each) and
// laying them out with a real font measurement. Prints ms per fill and
// layout (goal <= 50 ms) as the median of repeated refills of one list,
// in CPU time of the filling thread. Each row takes four small blocks from
// the heap (row, column vector, two texts), about 35 MB for the whole list:
// when the heap must take those pages fresh from the kernel, the page
// faults cost more than the list's own work.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../BenchRuns.h"
#include "SkinFont.h"
#include "SkinInterface.h"
#include "SkinListBox.h"
#include "SkinRect.h"

namespace {

constexpr int kRows = 100000;

// One refill as the list-refresh thread does it: busy on, clear, reserve,
// add, lay out, busy off. The clear is not timed.
double refill(SkinListBox& list, const std::vector<std::vector<std::string>>& texts) {
    list.setWorking(true, 0);
    list.clear();
    const double start = benchruns::threadCpuSeconds();
    list.prepare(kRows);
    for (const auto& row : texts) list.addRow(row, nullptr);
    list.calculateItemPositions();
    const double ms = (benchruns::threadCpuSeconds() - start) * 1000;
    list.setWorking(false, 1);
    benchmark::DoNotOptimize(list.getTotalHeight());
    return ms;
}

void BM_FillAndLayout(benchmark::State& state) {
    SkinInterface ui;
    SkinRect rect;
    rect.x2 = rect.width = 600;
    rect.y2 = rect.height = 400;
    std::vector<std::vector<std::string>> texts;
    texts.reserve(kRows);
    for (int i = 0; i < kRows; ++i)
        texts.push_back({"Track title number " + std::to_string(i), "Some Artist " + std::to_string(i % 977)});
    SkinListBox list(&ui, &rect, nullptr);
    // The first measurement of the process starts the font registry; that
    // one-time cost is not the list's.
    list.calculateItemPositions();
    std::vector<double> runs;
    for (auto _ : state) {
        const double ms = refill(list, texts);
        runs.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    std::printf("list box: 100,000 rows filled and laid out: median %.2f ms, worst %.2f ms (goal <= 50 ms; runs %s; "
                "%s)\n",
                benchruns::median(runs), benchruns::worst(runs), benchruns::listRuns(runs, "%.2f").c_str(),
                benchruns::loadAverage().c_str());
}
BENCHMARK(BM_FillAndLayout)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(benchruns::kRuns * 2);

} // namespace
