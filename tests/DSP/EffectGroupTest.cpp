// The effect chain: fresh states and lazily made blocks, the processing
// order, knob mapping, effect 18, the DC blocker's dependence on the clip
// guard, the impulse response and bad input.
#include "EffectGroup.h"

#include "AdvancedEcho.h"
#include "ThreeBandEQ.h"
#include "agc_limiter.h"
#include "fft.h"
#include "filter.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <thread>
#include <vector>

namespace {

void feed(EffectGroup& g, int frames, double amp = 10000, double w = 0.05)
{
    for (int i = 0; i < frames; ++i) {
        float l = static_cast<float>(amp * std::sin(i * w)), r = l;
        g.process(&l, &r);
    }
}

} // namespace

TEST(EffectGroup, FreshChainStates)
{
    struct Case { int effect; int state; bool made; };
    const Case cases[] = {
        {0, 1, true}, {1, 0, false}, {2, 0, false}, {3, 0, false}, {4, 1, true}, {5, 0, false},
        {6, 0, true}, {7, 0, false}, {8, 0, false}, {9, 0, true}, {10, 0, false}, {11, 0, false},
        {12, 0, true}, {13, 0, false}, {14, 1, false}, {15, 0, true}, {16, 0, false}, {17, 0, false},
        {18, 0, false}, {19, 0, false}, {-1, 0, false}, {1000, 0, false},
    };
    EffectGroup g(44100);
    for (const Case& c : cases) {
        EXPECT_EQ(g.getEffectState(c.effect), c.state) << c.effect;
        EXPECT_EQ(g.isMade(c.effect), c.made) << c.effect;
    }
}

TEST(EffectGroup, StateSwitchingAndLazyBlocks)
{
    EffectGroup g(44100);
    g.setEffectState(9, 1);
    EXPECT_EQ(g.getEffectState(9), 1);
    g.setEffectState(9, 2);   // only 1 switches on
    EXPECT_EQ(g.getEffectState(9), 0);

    g.setEffectState(13, 1);  // made and on, but reads 0
    EXPECT_TRUE(g.isMade(13));
    EXPECT_EQ(g.getEffectState(13), 0);

    EXPECT_EQ(g.getParameter(8, 2, 0), 0.0);   // reading the echo makes it
    EXPECT_TRUE(g.isMade(8));
    EXPECT_EQ(g.getEffectState(8), 0);

    EXPECT_EQ(g.getParameter(17, 0, 0), 0.0);  // crusher read before it exists: 0, not made
    EXPECT_FALSE(g.isMade(17));
    g.setParameter(17, 0, 8.0);
    EXPECT_TRUE(g.isMade(17));
    EXPECT_EQ(g.getParameter(17, 0, 0), 8.0);

    EXPECT_EQ(g.getParameter(2, 0, 0), 0.0);   // detector before the analyser exists
    EXPECT_FALSE(g.isMade(1));
    g.setEffectState(1, 1);
    EXPECT_TRUE(g.isMade(1));
    EXPECT_EQ(g.getEffectState(1), 1);
    EXPECT_EQ(g.getFFTObject(), g.getFFTObject());
    EXPECT_EQ(g.getParameter(1, 0, 0), 1024.0);

    g.setEffectState(18, 1);   // no flag: ignored
    g.setEffectState(2, 1);
    EXPECT_EQ(g.getEffectState(18), 0);
    EXPECT_EQ(g.getEffectState(2), 0);
}

TEST(EffectGroup, KnobMapping)
{
    struct Case { double knob; float lpGain, lpFreq, hpGain, hpFreq; };
    const Case cases[] = {
        {0.0, -1, 5, 0, 5},
        {0.2, -1, static_cast<float>(std::pow(0.2 / 0.45, 3) * 17500), 0, 5},
        {0.45, -1, 17500, 0, 5},
        {0.5, 0, 5, 0, 5},
        {0.55, 0, 5, -1, 5},
        {1.0, 0, 5, -1, 17500},
    };
    for (const Case& c : cases) {
        EffectGroup g(44100);
        g.setParameter(15, 100, c.knob);
        EXPECT_EQ(g.getParameter(15, 100, 0), c.knob);
        filter* lp = g.getKnobFilter(false);
        filter* hp = g.getKnobFilter(true);
        EXPECT_EQ(lp->getParameter(5), c.lpGain) << c.knob;
        EXPECT_FLOAT_EQ(lp->getFrequency(), c.lpFreq) << c.knob;
        EXPECT_EQ(hp->getParameter(5), c.hpGain) << c.knob;
        EXPECT_FLOAT_EQ(hp->getFrequency(), c.hpFreq) << c.knob;
        // Reads of other numbers come from the active filter.
        EXPECT_FLOAT_EQ(g.getParameter(15, 0, 0), c.knob <= 0.45 ? c.lpFreq : c.hpFreq);
        EXPECT_EQ(lp->getParameter(3), 1.0);
    }
    // Knob at 0.5: both filters fade to an exact bypass.
    EffectGroup g(44100);
    g.setParameter(15, 100, 0.2);
    g.setEffectState(15, 1);
    feed(g, 3000);
    g.setParameter(15, 100, 0.5);
    feed(g, 44100);
    for (int i = 0; i < 100; ++i) {
        float l = 1234.5f + i, r = -77.25f;
        g.process(&l, &r);
        EXPECT_EQ(l, 1234.5f + i);
        EXPECT_EQ(r, -77.25f);
    }
}

TEST(EffectGroup, EqualiserWithKills)
{
    EffectGroup g(44100);
    ThreeBandEQ* eq = g.getEqualiser();
    struct Case { int param; double value; int eqParam; double eqValue; double readBack; };
    const Case cases[] = {
        {0, 3.0, 0, 1.0, 1.0},      // clamped to 1
        {3, -0.5, 1, -0.5, -0.5},
        {6, -7.0, 3, -1.0, -1.0},
        {1, 300.0, 4, 300.0, 300.0},
        {4, 2500.0, 5, 2500.0, 2500.0},
        {7, 8000.0, 7, 8000.0, 8000.0},
    };
    for (const Case& c : cases) {
        g.setParameter(18, c.param, c.value);
        EXPECT_EQ(eq->getParameter(c.eqParam), c.eqValue) << c.param;
        EXPECT_EQ(g.getParameter(18, c.param, 0), c.readBack) << c.param;
    }
    // A kill sends -1 whatever the gain; switching it off restores the gain.
    g.setParameter(18, 0, 0.4);
    g.setParameter(18, 2, 1.0);
    EXPECT_EQ(eq->getParameter(0), -1.0);
    EXPECT_EQ(g.getParameter(18, 2, 0), 1.0);
    g.setParameter(18, 0, 0.8);
    EXPECT_EQ(eq->getParameter(0), -1.0);
    EXPECT_EQ(g.getParameter(18, 0, 0), 0.8);
    g.setParameter(18, 2, 0.2);
    EXPECT_EQ(eq->getParameter(0), 0.8);
    EXPECT_EQ(g.getParameter(18, 2, 0), 0.0);
}

TEST(EffectGroup, DcBlockerRunsOnlyWithTheClipGuard)
{
    for (bool guard : {false, true}) {
        EffectGroup g(44100);
        g.setEffectState(10, guard ? 1 : 0);
        float l = 0, r = 0;
        for (int i = 0; i < 20000; ++i) {
            l = 5000.0f;
            r = 5000.0f;
            g.process(&l, &r);
        }
        if (guard) {
            EXPECT_LT(std::fabs(l), 1.0f);   // the offset is removed
        } else {
            EXPECT_EQ(l, 5000.0f);
        }
    }
}

TEST(EffectGroup, ProcessingOrder)
{
    // The limiter runs after the equaliser: a +12 dB boost of a loud bass
    // ends below full scale.
    {
        EffectGroup g(44100);
        g.setEffectState(6, 1);
        g.setParameter(6, 0, 1.0);
        double peak = 0;
        for (int i = 0; i < 44100; ++i) {
            float l = static_cast<float>(30000 * std::sin(2 * M_PI * 40 * i / 44100.0)), r = l;
            g.process(&l, &r);
            if (i > 22050) peak = std::max(peak, static_cast<double>(std::fabs(l)));
        }
        EXPECT_LE(peak, 32767.0);
        EXPECT_GT(peak, 25000.0);
    }
    // The clip guard runs after the limiter (limiter off here: the clamp acts).
    {
        EffectGroup g(44100);
        g.setEffectState(4, 0);
        g.setEffectState(10, 1);
        g.setEffectState(14, 0);
        float l = 50000, r = -50000;
        g.process(&l, &r);
        EXPECT_EQ(l, 32767.0f);
        EXPECT_EQ(r, -32768.0f);
    }
    // The knob runs before the echo: a closed low-pass leaves the echo
    // little to record (control: the same without the knob).
    for (bool knobOn : {true, false}) {
        EffectGroup g(44100);
        g.setParameter(15, 100, 0.0);
        g.setEffectState(15, knobOn ? 1 : 0);
        g.setEffectState(8, 1);
        g.setParameter(8, 2, 0.5);
        g.setParameter(8, 1, 100);
        feed(g, 4000, 10000, 0.5);
        g.setParameter(8, 3, 0.0);   // source off: only the echo remains
        g.setParameter(15, 100, 0.5);
        float worst = 0;
        for (int i = 0; i < 200; ++i) {
            float l = 0, r = 0;
            g.process(&l, &r);
            worst = std::max(worst, std::fabs(l));
        }
        if (knobOn) {
            EXPECT_LT(worst, 100.0f);
        } else {
            EXPECT_GT(worst, 5000.0f);
        }
    }
    // The meter sees the input before and the output after the effects.
    {
        EffectGroup g(44100);
        g.setParameter(4, 0, 0.5);
        for (int i = 0; i < 768; ++i) {
            float l = 20000, r = 0;
            g.process(&l, &r);
        }
        EXPECT_EQ(g.getParameter(0, 2, 0), 20000.0);
        EXPECT_EQ(g.getParameter(0, 1, 0), 10000.0);
    }
}

TEST(EffectGroup, ImpulseResponse)
{
    EffectGroup g(44100);
    std::vector<float> bare(EffectGroup::kResponseBins), eqOn(EffectGroup::kResponseBins);
    // Equaliser off: the spectrum of the bare impulse, flat.
    g.setParameter(6, 0, 1.0);
    g.getImpulseResponse(bare.data(), 6);
    for (int k = 1; k < 500; ++k) EXPECT_NEAR(bare[k] / bare[1], 1.0, 1e-3) << k;
    // Equaliser on and settled: +12 dB in the lows, 0 dB in the highs.
    g.setEffectState(6, 1);
    for (int i = 0; i < 20; ++i) g.getImpulseResponse(eqOn.data(), 6);
    const double binHz = 44100.0 / 1024;
    auto dbAt = [&](double hz) {
        const int k = static_cast<int>(hz / binHz + 0.5);
        return 10 * std::log10(eqOn[k] / bare[k]);
    };
    EXPECT_NEAR(dbAt(45), 12.0, 1.5);
    EXPECT_NEAR(dbAt(10000), 0.0, 0.5);
    // The knob alone: a closed low-pass kills the highs; the equaliser is skipped.
    g.setParameter(15, 100, 0.2);
    g.setEffectState(15, 1);
    std::vector<float> knob(EffectGroup::kResponseBins);
    for (int i = 0; i < 20; ++i) g.getImpulseResponse(knob.data(), 15);
    const int hi = static_cast<int>(15000 / binHz);
    EXPECT_LT(10 * std::log10(knob[hi] / bare[hi]), -40.0);
    EXPECT_NEAR(10 * std::log10(knob[2] / bare[2]), 0.0, 0.5);
    // Channel 2 leaves the audio channels' histories alone.
    float l = 0, r = 0;
    g.setEffectState(15, 0);
    g.setEffectState(6, 0);
    g.setEffectState(4, 0);
    g.setEffectState(0, 0);
    g.setEffectState(14, 0);
    g.process(&l, &r);
    EXPECT_EQ(l, 0.0f);
}

TEST(EffectGroup, ImpulseResponseMatchesNumpySpectrumOfTheEqualiser)
{
    // The chain's response divided by the bare impulse's must equal the
    // ratio of the Hamming-windowed power spectra that numpy computes from
    // the 1024-sample impulse (32767 at index 512) sent through an
    // equaliser with the same settings.
    const double params[][2] = {{0, 1.0}, {1, -0.5}, {3, 0.3}, {5, 1500}};
    EffectGroup g(44100);
    std::vector<float> bare(EffectGroup::kResponseBins), resp(EffectGroup::kResponseBins);
    g.getImpulseResponse(bare.data(), 6);
    for (const auto& p : params) g.setParameter(6, static_cast<int>(p[0]), p[1]);
    g.setEffectState(6, 1);
    for (int i = 0; i < 8; ++i) g.getImpulseResponse(resp.data(), 6);   // glides settle

    ThreeBandEQ eq(44100);
    for (const auto& p : params) eq.setParameter(static_cast<int>(p[0]), p[1]);
    for (int i = 0; i < 20000; ++i) {
        float z = 0;
        eq.processChannel(2, &z);
    }
    std::vector<float> y(EffectGroup::kImpulseLength);
    for (int i = 0; i < EffectGroup::kImpulseLength; ++i) {
        y[i] = i == EffectGroup::kImpulseLength / 2 ? 32767.0f : 0.0f;
        eq.processChannel(2, &y[i]);
    }
    vxtest::TempDir dir;
    const std::string path = dir.file("eq_impulse.f32");
    ASSERT_TRUE(vxtest::writeBytes(path, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(y.data()),
                                                              reinterpret_cast<uint8_t*>(y.data() + y.size()))));
    const char* script = R"PY(
import sys, numpy as np
y = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
n = len(y)
w = ((0.53836 - 0.46164 * np.cos(2 * np.pi * np.arange(n) / (n - 1))) / 32767).astype(np.float32).astype(np.float64)
imp = np.zeros(n); imp[n // 2] = 32767
p = np.abs(np.fft.rfft(y * w)) ** 2
q = np.abs(np.fft.rfft(imp * w)) ** 2
print(' '.join('%.6f' % v for v in 10 * np.log10(p[:n // 2] / q[:n // 2])))
)PY";
    vxtest::RunResult res = vxtest::run({vxtest::python(), "-c", script, path});
    ASSERT_EQ(res.exitCode, 0) << res.err;
    std::istringstream in(res.out);
    // Bin 0 is the analyser's own (DC and half-rate terms mixed, then
    // replaced by its tempo detector's band value); the others are spectrum.
    double skip = 0;
    in >> skip;
    for (int k = 1; k < EffectGroup::kResponseBins; ++k) {
        double expectDb = 0;
        in >> expectDb;
        const double gotDb = 10 * std::log10(static_cast<double>(resp[k]) / bare[k]);
        EXPECT_NEAR(gotDb, expectDb, 0.05) << "bin " << k;
    }
}

TEST(EffectGroup, BadInputKeepsTheChainWorking)
{
    EffectGroup g(44100);
    for (int e : {0, 1, 4, 6, 8, 9, 10, 12, 13, 14, 15, 17}) g.setEffectState(e, 1);
    const double bad[] = {std::nan(""), INFINITY, -INFINITY};
    for (int e = -2; e < 25; ++e)
        for (int p = -1; p < 12; ++p)
            for (double v : bad) g.setParameter(e, p, v);
    for (double v : bad) g.setParameter(15, 100, v);
    g.setEffectState(-5, 1);
    g.setEffectState(99, 1);
    EXPECT_EQ(g.getParameter(99, 0, 0), 0.0);
    EXPECT_EQ(g.getParameter(-1, 0, 0), 0.0);
    g.setSamplerate(std::nan(""));
    g.setSamplerate(-44100);
    for (int i = 0; i < 20000; ++i) {
        float l = static_cast<float>(20000 * std::sin(i * 0.03)), r = static_cast<float>(20000 * std::cos(i * 0.05));
        g.process(&l, &r);
        ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << i;
    }
    std::vector<float> resp(EffectGroup::kResponseBins);
    g.getImpulseResponse(resp.data(), -1);
    for (float v : resp) EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(g.getNbPresets(0), 0);
    EXPECT_EQ(g.getEffectName(4), "");
}

TEST(EffectGroup, LazyBlocksAreMadeOnceAcrossThreads)
{
    // Interface threads race to make the echo and the crusher while the
    // audio thread processes; exactly one block of each survives.
    for (int round = 0; round < 20; ++round) {
        EffectGroup g(44100);
        std::atomic<bool> stop{false};
        std::thread audio([&] {
            while (!stop) {
                float l = 1000, r = 1000;
                g.process(&l, &r);
            }
        });
        std::vector<std::thread> ui;
        for (int t = 0; t < 4; ++t)
            ui.emplace_back([&, t] {
                g.setEffectState(8, 1);
                g.setParameter(8, 2, 0.5);
                g.setParameter(17, 0, 8 + t);
                g.setEffectState(17, 1);
            });
        for (auto& t : ui) t.join();
        stop = true;
        audio.join();
        EXPECT_EQ(g.getParameter(8, 2, 0), 0.5);
        EXPECT_GE(g.getParameter(17, 0, 0), 8.0);
    }
}

// The echo's ring (the loop recorder) of a chain that defers its buffers
// holds no memory until they are prepared; once prepared, or in a chain that
// does not defer, it is resident before anything records into it (the audio
// thread must not wait for the system to hand it memory: a page fault waits
// for the process's memory-map lock, which another thread may hold), and in
// the AddressSanitizer build so is its shadow, which every write reads.
TEST(EffectGroup, EchoRingIsResidentBeforeItRecordsUnlessDeferred)
{
    struct Case {
        const char* name;
        bool defer, prepare, resident;
    };
    const Case cases[] = {
        {"made at once", false, false, true},
        {"deferred, then prepared", true, true, true},
        {"deferred", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectGroup g(44100);
        if (c.defer) g.deferBuffers();
        g.setEffectState(8, 1);
        ASSERT_TRUE(g.isMade(8));
        if (c.prepare) g.prepareBuffers();
        EXPECT_EQ(c.resident, g.echoRingResident());
    }
}
