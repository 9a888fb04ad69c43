// The effect blocks give exactly the samples they gave before their speed
// work: a deck chain (equaliser, knob filter, echo, flanger with a second
// voice, feedback and offsets, limiter) and every filter kind run through
// parameter changes, glides and kind switches, and the bits of every output
// sample are folded into one fingerprint, recorded from the earlier code.
// The test sound, the filter designs and the flanger's sweep use the C
// library's sine, cosine and power functions, so the recorded values hold
// for this platform's library (Debian 12, x86-64).
#include "EffectGroup.h"
#include "Flanger.h"
#include "filter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

// FNV-1a over the bits of the output samples.
struct Fingerprint {
    uint64_t h = 1469598103934665603ull;
    void add(float x)
    {
        uint32_t b = std::bit_cast<uint32_t>(x);
        for (int i = 0; i < 4; ++i) {
            h ^= (b >> (8 * i)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
};

// A sweep plus reproducible noise at 16-bit scale, with a loud stretch that
// drives the limiter.
struct Source {
    uint32_t seed = 12345;
    long long n = 0;
    void next(float& l, float& r)
    {
        seed = seed * 1664525u + 1013904223u;
        const float noise = static_cast<float>(static_cast<int32_t>(seed) >> 16);
        const double t = static_cast<double>(n++);
        const double amp = (n / 20000) % 4 == 3 ? 40000.0 : 9000.0;
        l = static_cast<float>(amp * std::sin(t * (0.01 + t * 1e-7))) + 0.2f * noise;
        r = static_cast<float>(0.6 * amp * std::sin(t * 0.031)) - 0.3f * noise;
    }
};

// Runs `frames` frames through process and folds the outputs in.
void run(Source& src, Fingerprint& fp, int frames, const std::function<void(float*, float*)>& process)
{
    for (int i = 0; i < frames; ++i) {
        float l, r;
        src.next(l, r);
        process(&l, &r);
        fp.add(l);
        fp.add(r);
    }
}

TEST(EffectBits, DeckChainGivesTheRecordedSamples)
{
    EffectGroup g(44100.0);
    auto chain = [&](float* l, float* r) { g.process(l, r); };
    Source src;
    Fingerprint fp;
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
    g.setParameter(4, 0, 1.5);
    run(src, fp, 100000, chain);
    // Faster sweep with the strong second voice, an offset right channel,
    // an active feedback low-cut, a shorter crossed echo, the knob's other side.
    g.setParameter(9, 7, 0.9);
    g.setParameter(9, 4, 7);
    g.setParameter(9, 6, 300);
    g.setParameter(8, 1, 5000);
    g.setParameter(8, 8, 1);
    g.setParameter(15, 100, -0.4);
    g.setParameter(6, 2, 0.2);
    run(src, fp, 60000, chain);
    // Hand-set sweep with the right channel reading ahead of the write
    // point, full strength, the second voice off.
    g.setParameter(9, 2, 0);
    g.setParameter(9, 0, 0.7);
    g.setParameter(9, 4, -20);
    g.setParameter(9, 1, 1);
    g.setParameter(9, 7, 0);
    run(src, fp, 30000, chain);
    for (int k = 0; k < 40; ++k) {   // the phase moved by hand while playing
        g.setParameter(9, 0, 0.05 * k);
        g.setParameter(9, 4, k % 3 ? 300 : -3);
        run(src, fp, 500, chain);
    }
    EXPECT_EQ(fp.h, 0x64c35267e355820bull);
}

TEST(EffectBits, FlangerAtOtherRatesGivesTheRecordedSamples)
{
    Fingerprint fp;
    for (double rate : {48000.0, 96000.0}) {
        Flanger f(rate);
        Source src;
        f.setParameter(1, 0.9);
        f.setParameter(3, 3000);
        f.setParameter(5, 0.7);
        f.setParameter(7, 0.3);
        run(src, fp, 40000, [&](float* l, float* r) { f.process(l, r); });
        f.setParameter(4, 1200);   // beyond the line
        f.setParameter(7, 0.8);
        run(src, fp, 20000, [&](float* l, float* r) { f.process(l, r); });
    }
    EXPECT_EQ(fp.h, 0x4097bfae9263691eull);
}

// A hand-set sweep with the right offset growing by one sample per frame
// holds the right read position still while the write position passes it
// and overwrites the samples it reads: the right channel keeps reusing the
// coefficients it worked out first, for more than a whole line.
TEST(EffectBits, FlangerReadingOneSampleWhileItIsOverwrittenGivesTheRecordedSamples)
{
    Fingerprint fp;
    Flanger f(44100.0);
    Source src;
    f.setParameter(1, 1.0);
    f.setParameter(2, 0);
    f.setParameter(0, 0.5);
    f.setParameter(5, 0.3);
    run(src, fp, 3000, [&](float* l, float* r) { f.process(l, r); });
    for (int t = 0; t < 2000; ++t) {
        f.setParameter(4, -400 + t % 1700);
        run(src, fp, 1, [&](float* l, float* r) { f.process(l, r); });
    }
    EXPECT_EQ(fp.h, 0xdd410889e200e131ull);
}

TEST(EffectBits, FiltersOfEveryKindGiveTheRecordedSamples)
{
    Fingerprint fp;
    for (int kind = 0; kind <= 6; ++kind) {
        filter f(44100.0, kind);
        Source src;
        f.setFrequency(900);
        f.setBandwidth(2);
        f.setGain(kind >= 4 ? -1.0f : 9.0f);
        run(src, fp, 3000, [&](float* l, float* r) { f.process(l, r); });
        f.setGain(kind >= 4 ? -0.5f : -7.0f);   // glides through zero
        f.setFrequency(300);
        run(src, fp, 3000, [&](float* l, float* r) { f.processChannels(l, r); });
        f.setType((kind + 3) % 7);   // fades out, switches, fades in
        f.setFrequency(5000);
        run(src, fp, 3000, [&](float* l, float* r) { f.process(l, r); });
        run(src, fp, 1000, [&](float* l, float* r) {
            f.processChannel(0, l);
            f.processChannel(1, r);
            f.processChannel(2, l);
        });
        f.setGain(0);
        run(src, fp, 2000, [&](float* l, float* r) { f.process(l, r); });
    }
    EXPECT_EQ(fp.h, 0x68d2ca9c86bc2ffdull);
}

} // namespace
