// Cost of a deck's effect chain at 44.1 kHz stereo with the equaliser,
// the low-/high-pass knob, the echo, the flanger and the limiter on (plus
// the level meter and DC blocker flags of a fresh chain), and of a master
// chain (limiter, clip guard, DC blocker, meter). Each chain processes
// 60 seconds of a tone (made beforehand, so only the chain is timed) three
// times; printed are the thread's CPU time per frame and the share of one
// core in real time, in per cent, of every run, their median and the worst.
// Goal for the deck chain: median <= 0.8 %, worst run <= 1 %.
#include "BenchRuns.h"
#include "EffectGroup.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
constexpr int kSeconds = 60;
constexpr int kTone = 1000;   // frames of the repeated tone

void run(benchmark::State& state, EffectGroup& g, const char* name, double goalMedian, double goalWorst)
{
    std::vector<float> toneL(kTone), toneR(kTone);
    for (int n = 0; n < kTone; ++n) {
        toneL[n] = 20000.0f * std::sin(static_cast<float>(n) * 0.0062831853f);
        toneR[n] = 0.7f * toneL[n];
    }
    const long long repeats = static_cast<long long>(kRate) * kSeconds / kTone;
    std::vector<double> pct;
    for (auto _ : state) {
        for (int runIndex = 0; runIndex < benchruns::kRuns; ++runIndex) {
            const double start = benchruns::threadCpuSeconds();
            for (long long k = 0; k < repeats; ++k) {
                for (int n = 0; n < kTone; ++n) {
                    float l = toneL[n], r = toneR[n];
                    g.process(&l, &r);
                    benchmark::DoNotOptimize(l);
                    benchmark::DoNotOptimize(r);
                }
            }
            const double seconds = benchruns::threadCpuSeconds() - start;
            pct.push_back(seconds / (static_cast<double>(repeats) * kTone / kRate) * 100.0);
        }
    }
    const double median = benchruns::median(pct), worst = benchruns::worst(pct);
    state.counters["ns_per_frame"] = median / 100.0 / kRate * 1e9;
    state.counters["pct_of_core_median"] = median;
    state.counters["pct_of_core_worst"] = worst;
    std::printf("%s: %.1f ns CPU per frame; share of a core at 44.1 kHz, runs %s %%, median %.3f %%, worst %.3f %%",
                name, median / 100.0 / kRate * 1e9, benchruns::listRuns(pct).c_str(), median, worst);
    if (goalMedian > 0)
        std::printf(" (goal median <= %.2f %%: %s, worst <= %.2f %%: %s)", goalMedian,
                    median <= goalMedian ? "met" : "NOT met", goalWorst, worst <= goalWorst ? "met" : "NOT met");
    std::printf("; %s\n", benchruns::loadAverage().c_str());
    std::fflush(stdout);
}

void BM_DeckChain(benchmark::State& state)
{
    EffectGroup g(kRate);
    g.setEffectState(6, 1);
    g.setParameter(6, 0, 0.4);
    g.setParameter(6, 1, -0.3);
    g.setParameter(6, 3, 0.6);
    g.setEffectState(15, 1);
    g.setParameter(15, 100, 0.3);
    g.setEffectState(8, 1);
    g.setParameter(8, 1, 11025);
    g.setParameter(8, 2, 0.5);
    g.setParameter(8, 4, 8000);
    g.setParameter(8, 5, 200);
    g.setEffectState(9, 1);
    g.setParameter(9, 1, 0.8);
    g.setParameter(9, 5, 0.5);
    g.setParameter(9, 7, 0.5);
    g.setParameter(4, 0, 1.5);   // replay gain
    run(state, g, "deck chain", 0.8, 1.0);
}
BENCHMARK(BM_DeckChain)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MasterChain(benchmark::State& state)
{
    EffectGroup g(kRate);
    g.setEffectState(10, 1);
    g.setParameter(4, 8, 1);
    run(state, g, "master chain", 0, 0);
}
BENCHMARK(BM_MasterChain)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
