// Speed of the timecode decoder: calculate over generated type-4 and type-2
// signal (play with a back-and-forth scratch every few seconds, 30 dB of
// noise) at 44.1, 48 and 96 kHz. Prints the time per sample pair and the share
// of one core a deck's decoder takes (processor time of the decoding thread
// per second of signal). Goal: type 4 at 96 kHz at most 0.7 % of a core.
//
// The signals are made once, before any timing: the generator's sines and
// noise are not the decoder's work. Each run decodes the whole signal with a
// fresh decoder, fed one sample pair at a time as the mixing pass feeds it,
// and again through the block entry (blocks of 256 pairs, with a call back
// after every pair where the timecode following would read the decoder).
#include "BenchRuns.h"
#include "FinalScratch.h"
#include "TimecodeSignal.h"
#include "TimecodeTables.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

namespace {

constexpr double kSeconds = 30.0;
constexpr int kRuns = 7;
constexpr int kBlock = 256;

struct Signal {
    std::vector<float> left, right;
};

const Signal& signalFor(int type, double rate) {
    static std::map<std::pair<int, int>, Signal> made;
    Signal& s = made[{type, int(rate)}];
    if (!s.left.empty()) return s;
    tcsignal::Generator g;
    g.type = type;
    g.rate = rate;
    g.snrDb = 30;
    g.setNeedleMs(120000);
    const size_t n = size_t(kSeconds * rate);
    s.left.resize(n);
    s.right.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // Playing, with a back-and-forth scratch in the last second of every five.
        const double t = double(i) / rate;
        const double speed = std::fmod(t, 5.0) < 4.0 ? 1.0 : std::sin(2 * M_PI * 2.0 * t) * 1.5;
        g.next(speed, s.left[i], s.right[i]);
    }
    if (type == VC_SERATO && !TimecodeTables::table(VC_SERATO)) {
        const int np = int(120000 / g.msPerNullPass());
        TimecodeTables::setTable(VC_SERATO, tcsignal::buildTable(g, np / 2 - 40000, np / 2 + 40000, 44, 3900));
    }
    return s;
}

// Processor seconds of one pass over the signal with a fresh decoder.
double decodeOnce(int type, double rate, bool blocks) {
    const Signal& s = signalFor(type, rate);
    FinalScratch fs(rate);
    fs.setParameter(20, type);
    const size_t n = s.left.size();
    const double start = benchruns::threadCpuSeconds();
    if (blocks) {
        // As the mixing pass would feed it: blocks, the following called back
        // after every pair (here it does nothing).
        auto following = [](void*) {};
        for (size_t i = 0; i < n; i += kBlock)
            fs.calculate(s.left.data() + i, s.right.data() + i, int(std::min<size_t>(kBlock, n - i)), following, nullptr);
    } else {
        for (size_t i = 0; i < n; ++i) fs.calculate(s.left[i], s.right[i]);
    }
    const double used = benchruns::threadCpuSeconds() - start;
    benchmark::DoNotOptimize(fs.getTime());
    return used;
}

void BM_Calculate(benchmark::State& state) {
    const int type = int(state.range(0));
    const double rate = double(state.range(1));
    signalFor(type, rate);
    double busy = 0;
    for (auto _ : state) busy += decodeOnce(type, rate, false);
    const double runs = double(state.iterations());
    const double nsPerPair = busy / runs / (kSeconds * rate) * 1e9;
    const double corePercent = busy / runs / kSeconds * 100.0;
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

// The figures with a goal: per type and rate, kRuns passes each fed per pair
// and per block, as min / median / max percent of a core.
void BM_TimecodeFigures(benchmark::State& state) {
    for (auto _ : state) {
        struct Case {
            int type;
            double rate;
        } cases[] = {{VC_VELLMIX, 44100}, {VC_VELLMIX, 48000}, {VC_VELLMIX, 96000}, {VC_SERATO, 44100},
                     {VC_SERATO, 96000}};
        for (const Case& c : cases) {
            signalFor(c.type, c.rate);
            for (bool blocks : {false, true}) {
                std::vector<double> percent;
                for (int run = 0; run < kRuns; ++run)
                    percent.push_back(decodeOnce(c.type, c.rate, blocks) / kSeconds * 100.0);
                std::printf("timecode type %d at %.1f kHz, %s: %s %% of a core per deck (ns per pair %.1f median)%s; %s\n",
                            c.type, c.rate / 1000, blocks ? "blocks of 256" : "pair by pair",
                            benchruns::spread(percent).c_str(),
                            benchruns::median(percent) / 100.0 / c.rate * 1e9,
                            c.type == VC_VELLMIX && c.rate == 96000 ? " (goal <= 0.7)" : "",
                            benchruns::loadAverage().c_str());
            }
        }
    }
}
BENCHMARK(BM_TimecodeFigures)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
