// Cost of a deck's effect chain at 44.1 kHz stereo with the equaliser,
// the low-/high-pass knob, the echo, the flanger and the limiter on (plus
// the level meter and DC blocker flags of a fresh chain), and of a master
// chain (limiter, clip guard, DC blocker, meter). Prints ns per frame and
// the share of one core in real time, in per cent.
#include "EffectGroup.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace {

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;

void run(benchmark::State& state, EffectGroup& g)
{
    double done = 0;
    long long n = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i, ++n) {
            float l = 20000.0f * std::sin(static_cast<float>(n % 1000) * 0.0062831853f);
            float r = 0.7f * l;
            g.process(&l, &r);
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(r);
        }
        done += kBlock;
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / done;
    state.counters["ns_per_frame"] = ns;
    state.counters["pct_of_core_realtime"] = ns * kRate / 1e9 * 100.0;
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
    run(state, g);
}
BENCHMARK(BM_DeckChain);

void BM_MasterChain(benchmark::State& state)
{
    EffectGroup g(kRate);
    g.setEffectState(10, 1);
    g.setParameter(4, 8, 1);
    run(state, g);
}
BENCHMARK(BM_MasterChain);

} // namespace
