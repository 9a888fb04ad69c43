// The spectrum analyser and its tempo detector give exactly the values they
// gave before their speed work: a drum pattern that changes tempo half way,
// with a stretch of silence, a NaN and a loud burst, is fed as the player
// feeds it; after every completed transform its band snapshot, its time, the
// tempo, the confidence and the tick are folded into a fingerprint, and at
// the end every list's tempo and count and the beat grid it filled.
// Recorded from the earlier code; the same stream fed sample by sample and
// in blocks of changing sizes gives the same fingerprint.
#include "DrumRender.h"
#include "PlayerSampleSource.h"
#include "WaveForm.h"
#include "bpm_detection.h"
#include "fft.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

struct Fingerprint {
    uint64_t h = 1469598103934665603ull;
    void bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) {
            h ^= b[i];
            h *= 1099511628211ull;
        }
    }
    void add(float x) { bytes(&x, sizeof x); }
    void add(double x) { bytes(&x, sizeof x); }
    void add(int x) { bytes(&x, sizeof x); }
};

std::vector<float> stream(double rate) {
    const auto s = drums::render(118, 70, rate, 131, 35);
    std::vector<float> x = s.left;
    const size_t r = static_cast<size_t>(rate);
    for (size_t i = 20 * r; i < 22 * r; ++i) x[i] = 0.0f;             // silence
    x[23 * r] = std::numeric_limits<float>::quiet_NaN();              // one bad sample
    for (size_t i = 40 * r; i < 40 * r + r / 10; ++i) x[i] *= 3.0f;   // a loud burst
    return x;
}

void foldBlock(fft& a, Fingerprint& fp) {
    float b16[16], b32[32];
    fp.add(a.getFFT_Data(b16, b32, 0, 48));
    for (float v : b16) fp.add(v);
    for (float v : b32) fp.add(v);
    bpm_detection* d = a.getBPMDetection();
    fp.add(a.getBPM());
    fp.add(a.getNrOfBeats());
    fp.add(d->getParameter(2, 0));
    fp.add(d->getParameter(3, 0));
}

void foldEnd(fft& a, WaveForm& grid, Fingerprint& fp) {
    bpm_detection* d = a.getBPMDetection();
    for (int i = 1; i <= 10; ++i) {
        fp.add(d->getParameter(0, i));
        fp.add(d->getParameter(1, i));
    }
    fp.add(d->getBeatTime());
    fp.add(d->getStripes().getBPM());
    fp.add(d->getStripes().getAccuracy());
    fp.add(grid.getBPM());
    for (unsigned i = 0; i < grid.getNbBeatSlots(); ++i) {
        const WaveForm::Beat* b = grid.getBeatSlot(i);
        fp.add(b->position.load());
        fp.add(b->kind.load());
        fp.add(b->strength.load());
    }
}

// A spectrum analyser with its tempo detector filling a beat grid.
struct Analyser {
    fft a;
    WaveForm grid;
    Fingerprint fp;
    Analyser(double rate, size_t frames) : a(rate), grid(rate, static_cast<double>(frames)) {
        a.setParameter(3, rate);
        a.resetBPM();
        a.getBPMDetection()->setWaveForm(&grid);
    }
    uint64_t end() {
        foldEnd(a, grid, fp);
        return fp.h;
    }
};

// framed: the player's way (frame numbers given); else the effect chain's.
uint64_t oneByOne(const std::vector<float>& x, double rate, bool framed) {
    Analyser z(rate, x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const int r = framed ? z.a.addSample(x[i], 1, static_cast<long long>(i)) : z.a.addSample(x[i]);
        EXPECT_GE(r, 0);
        if (r > 0) foldBlock(z.a, z.fp);
    }
    return z.end();
}

uint64_t inBlocks(const std::vector<float>& x, double rate, bool framed) {
    Analyser z(rate, x.size());
    for (size_t at = 0, n = 5; at < x.size(); n = n * 7 % 2900 + 1) {
        const int count = static_cast<int>(std::min(n, x.size() - at));
        int taken = 0;
        const int r = z.a.addSamples(&x[at], count, 1, framed ? static_cast<long long>(at) : -1, &taken);
        EXPECT_GE(r, 0);
        at += static_cast<size_t>(taken);
        if (r > 0) foldBlock(z.a, z.fp);
    }
    return z.end();
}

struct Expected {
    double rate;
    bool framed;
    uint64_t fingerprint;
};
constexpr Expected kExpected[] = {
    {44100, true, 0x8c0b77dfcc66e8b5ull},
    {48000, false, 0x9c9a04edfd8a12ceull},
};

} // namespace

TEST(TempoBits, SampleBySampleAndInBlocksGiveTheRecordedValues) {
    for (const Expected& e : kExpected) {
        const auto x = stream(e.rate);
        EXPECT_EQ(oneByOne(x, e.rate, e.framed), e.fingerprint) << std::hex << e.rate;
        EXPECT_EQ(inBlocks(x, e.rate, e.framed), e.fingerprint) << std::hex << e.rate;
    }
}
