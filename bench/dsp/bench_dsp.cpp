// Cost of one stereo deck's signal path at 44.1 kHz: the resampler reading
// at rate 1.03 (filter length 13), the volume ramp, an active filter and an
// equaliser with every band moved; and a filter fed silence after a loud
// tone, which must cost the same as one fed sound (denormals flushed).
// Prints ns per frame and the share of one core in real time, in per cent.
#include "Resample.h"
#include "ThreeBandEQ.h"
#include "VolumeRamp.h"
#include "filter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;

// Wall time of the measured loop, for the per-frame figures.
struct Clock {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double ns() const { return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count(); }
};

void addCounters(benchmark::State& state, const Clock& clock, double frames)
{
    const double nsPerFrame = clock.ns() / frames;
    state.counters["ns_per_frame"] = nsPerFrame;
    state.counters["pct_of_core_realtime"] = nsPerFrame * kRate / 1e9 * 100.0;
}

void BM_DeckPath(benchmark::State& state)
{
    const int frames = 44100 * 20;
    std::vector<int16_t> buf(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        buf[2 * i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * i / kRate));
        buf[2 * i + 1] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 660 * i / kRate));
    }
    Resample rs;
    rs.init(13);
    rs.setFormat(buf.data(), frames, frames, 2);
    VolumeRamp ramp(kRate);
    ramp.setVolume(0.9);
    filter knob(kRate, FILTER_LOWPASS);
    knob.setFrequency(3000);
    knob.setGain(-1);
    ThreeBandEQ eq(kRate);
    eq.setParameter(0, 0.3);
    eq.setParameter(1, -0.4);
    eq.setParameter(3, 0.5);
    double pos = 100;
    double done = 0;
    Clock clock;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            float l = rs.getOverSample(pos, 0), r = rs.getOverSample(pos, 1);
            pos += 1.03;
            if (pos > frames - 100) pos = 100;
            ramp.process(&l, &r);
            knob.process(&l, &r);
            eq.process(&l, &r);
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(r);
        }
        done += kBlock;
    }
    addCounters(state, clock, done);
}
BENCHMARK(BM_DeckPath);

// arg 0: fed a tone; arg 1: fed silence after the tone
void BM_FilterAfterTone(benchmark::State& state)
{
    filter f(kRate, FILTER_BANDPASS);
    f.setFrequency(80);
    f.setBandwidth(0.2f);
    f.setGain(1);
    ThreeBandEQ eq(kRate);
    eq.setParameter(0, 0.8);
    long long n = 0;
    for (int i = 0; i < 44100; ++i) {
        float l = 30000.0f * std::sin(2 * M_PI * 80 * i / kRate), r = l;
        f.process(&l, &r);
        eq.process(&l, &r);
    }
    const bool silence = state.range(0) == 1;
    double done = 0;
    Clock clock;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i, ++n) {
            float l = silence ? 0.0f : 30000.0f * std::sin(static_cast<float>(n % 551) * 0.0114f), r = l;
            f.process(&l, &r);
            eq.process(&l, &r);
            benchmark::DoNotOptimize(l);
        }
        done += kBlock;
    }
    addCounters(state, clock, done);
}
BENCHMARK(BM_FilterAfterTone)->Arg(0)->Arg(1);

} // namespace
