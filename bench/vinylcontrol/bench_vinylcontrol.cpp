// Speed of the timecode decoder: calculate over 60 s of generated type-4 and
// type-2 signal (with scratching and noise) at 44.1 and 96 kHz. Prints the
// time per sample pair and the share of one core a deck's decoder takes.
#include "FinalScratch.h"
#include "TimecodeSignal.h"
#include "TimecodeTables.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::vector<float> makeSignal(int type, double rate, double seconds) {
    tcsignal::Generator g;
    g.type = type;
    g.rate = rate;
    g.snrDb = 30;
    g.setNeedleMs(120000);
    const long n = long(seconds * rate);
    std::vector<float> s(size_t(2 * n));
    for (long i = 0; i < n; ++i) {
        // Playing with a slow back-and-forth scratch every few seconds.
        const double t = double(i) / rate;
        const double speed = std::fmod(t, 5.0) < 4.0 ? 1.0 : std::sin(2 * M_PI * 2.0 * t) * 1.5;
        g.next(speed, s[size_t(2 * i)], s[size_t(2 * i + 1)]);
    }
    return s;
}

void BM_Calculate(benchmark::State& state) {
    const int type = int(state.range(0));
    const double rate = double(state.range(1));
    const double seconds = 60.0;
    static std::vector<float> signal;
    static int cachedType = -1, cachedRate = 0;
    if (cachedType != type || cachedRate != int(rate)) {
        signal = makeSignal(type, rate, seconds);
        cachedType = type;
        cachedRate = int(rate);
    }
    if (type == VC_SERATO) {
        tcsignal::Generator g;
        g.type = type;
        const int np = int(120000 / g.msPerNullPass());
        TimecodeTables::setTable(VC_SERATO, tcsignal::buildTable(g, np / 2 - 40000, np / 2 + 40000, 44, 3900));
    }
    const size_t pairs = signal.size() / 2;
    double busy = 0;   // processor seconds inside calculate (this thread's time, so other load does not count)
    for (auto _ : state) {
        FinalScratch fs(rate);
        fs.setParameter(20, type);
        const double start = threadSeconds();
        for (size_t i = 0; i < pairs; ++i) fs.calculate(signal[2 * i], signal[2 * i + 1]);
        busy += threadSeconds() - start;
        benchmark::DoNotOptimize(fs.getTime());
    }
    const double runs = double(state.iterations());
    const double nsPerPair = busy / runs / double(pairs) * 1e9;
    const double corePercent = busy / runs / seconds * 100.0;   // seconds of work per second of signal
    state.counters["ns_per_pair"] = nsPerPair;
    state.counters["core_pct"] = corePercent;
    char label[96];
    std::snprintf(label, sizeof label, "type %d, %.1f kHz: %.1f ns per pair, %.3f %% of a core", type, rate / 1000,
                  nsPerPair, corePercent);
    state.SetLabel(label);
}

BENCHMARK(BM_Calculate)
    ->Args({VC_VELLMIX, 44100})
    ->Args({VC_VELLMIX, 96000})
    ->Args({VC_SERATO, 44100})
    ->Args({VC_SERATO, 96000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace
