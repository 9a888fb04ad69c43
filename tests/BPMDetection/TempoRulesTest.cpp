// Tempo detector rules on hand-made input: the constants of the lists and
// estimators, the steadiest-chain search, the choice over lists, the
// confidence decay and cap, resets, the beat counter and the parameters.
#include "bpm_beatlist.h"
#include "bpm_detection.h"
#include "bpm_stripes.h"
#include "bpm_wavelist.h"
#include "fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

bpm_beatlist makeList() { return bpm_beatlist(80, 190, 105, 0.9f, true); }

void addOnsets(bpm_beatlist& l, const std::vector<double>& times) {
    for (double t : times) l.addBeat(t, false, 1.0f);
}

std::vector<double> regular(double start, double interval, int count) {
    std::vector<double> v;
    for (int i = 0; i < count; ++i) v.push_back(start + i * interval);
    return v;
}

// A detector fed only by hand: no samples, so the stripes estimator stays silent.
struct Blocks {
    float P[8] = {};
    float B[16] = {};
};

} // namespace

TEST(TempoConstants, ListsEstimatorsAndWaveLists) {
    bpm_beatlist l = makeList();
    EXPECT_EQ(l.getOnsets().size(), 106u);
    EXPECT_EQ(l.getMinBPM(), 80.0f);
    EXPECT_EQ(l.getMaxBPM(), 190.0f);
    EXPECT_FLOAT_EQ(l.getThreshold(), 0.9f);

    bpm_stripes s(44100, 80, 160, 0.1);
    EXPECT_EQ(s.getRingLength(), 1801);   // 12 s of envelope: 16 beats at 80 BPM
    EXPECT_EQ(s.getSamplesPerHop(), 294);
    EXPECT_EQ(s.getCandidates(), 800);
    s.setSamplerate(48000);
    EXPECT_EQ(s.getSamplesPerHop(), 320);

    bpm_wavelist w(80, 190, 30, 12);
    EXPECT_EQ(w.getMinBPM(), 90.0);       // any minimum of 90 or less gives 90
    EXPECT_EQ(w.getShortestLag(), 105);
    EXPECT_EQ(w.getLongestLag(), 222);
    EXPECT_EQ(w.getEntries(), 2501);
    EXPECT_EQ(w.getScore(), -1);

    bpm_detection d(44100, 5, 105, 80, 190, 0.9f, true, false, true);
    EXPECT_EQ(d.getParameter(5, 0), 1.0);   // stripes estimator on
    EXPECT_EQ(d.getParameter(6, 0), 0.0);   // wave lists off
    EXPECT_EQ(d.getList(9).getOnsets().size(), 106u);
}

TEST(TempoConstants, FftTempoBounds) {
    struct Case {
        float in, out;
    } cases[] = {{300.5f, 0}, {300.0f, 300.0f}, {-1.0f, 0}, {0.0f, 0.0f}, {120.0f, 120.0f},
                 {std::numeric_limits<float>::quiet_NaN(), 0}, {std::numeric_limits<float>::infinity(), 0}};
    for (const Case& c : cases) EXPECT_EQ(fft::boundedTempo(c.in), c.out) << c.in;
    fft a(44100);
    EXPECT_EQ(a.getBPM(), 0.0f);
    EXPECT_EQ(a.getNrOfBeats(), 0);
}

TEST(TempoConstants, ConfidenceDecay) {
    struct Case {
        float in, out;
    } cases[] = {{299, 298}, {200.5f, 199.5f}, {200, 199.5f}, {100.3f, 99.8f}, {100, 99.68f},
                 {35.2f, 34.88f}, {35, 34.88f}, {1, 0.88f}, {0.13f, 0.01f}, {0.12f, 0.12f}, {0, 0}};
    for (const Case& c : cases) EXPECT_NEAR(bpm_detection::decayConfidence(c.in), c.out, 1e-5) << c.in;
}

TEST(TempoChain, HandMadeOnsetLists) {
    const double jitter[] = {0, 7, -10, 3, 10, -4, -9, 6, 1, -7};
    struct Case {
        const char* name;
        std::vector<double> onsets;
        double tempo, tolerance;
        int minCount;
    };
    std::vector<Case> cases;
    cases.push_back({"exact 120", regular(1000, 500, 41), 120.0, 1e-9, 40});
    {
        auto v = regular(1000, 500, 41);
        for (size_t i = 0; i < v.size(); ++i) v[i] += jitter[i % 10];
        cases.push_back({"10 ms jitter", v, 120.0, 0.2, 38});
    }
    {
        auto v = regular(1000, 500, 41);
        v.erase(v.begin() + 20);   // one missing beat still counts
        cases.push_back({"missing beat", v, 120.0, 1e-9, 40});
    }
    {
        std::vector<double> v;
        for (int i = 0; i < 41; ++i) {
            v.push_back(1000 + i * 500.0);
            if (i % 4 == 1 && i < 40) v.push_back(1000 + i * 500.0 + 250);   // off-beat ghost
        }
        cases.push_back({"half-beat ghosts", v, 120.0, 1e-9, 40});
    }
    cases.push_back({"every other beat", regular(1000, 1000, 21), 120.0, 1e-9, 40});
    cases.push_back({"exact 85", regular(1000, 60000 / 85.0, 30), 85.0, 1e-4, 29});
    cases.push_back({"exact 150", regular(1000, 400, 50), 150.0, 1e-9, 49});
    cases.push_back({"75 BPM reads double", regular(1000, 800, 30), 150.0, 1e-9, 58});   // below the range: halved intervals
    // Interval bounds: 315.79 ms < period < 750 ms, both strict (lists start at
    // 2000 ms so the unfilled zero onsets cannot open a chain).
    cases.push_back({"316 ms inside", regular(2000, 316, 40), 60000 / 316.0, 1e-4, 39});
    cases.push_back({"315 ms too short", regular(2000, 315, 40), 0.0, 0, 0});
    cases.push_back({"750 ms too long", regular(2000, 750, 30), 0.0, 0, 0});
    cases.push_back({"749 ms inside", regular(2000, 749, 30), 60000 / 749.0, 1e-4, 29});
    for (const Case& c : cases) {
        bpm_beatlist l = makeList();
        addOnsets(l, c.onsets);
        EXPECT_NEAR(l.calculate(), c.tempo, c.tolerance) << c.name;
        EXPECT_GE(l.getNrOfBeats(), c.minCount) << c.name;
        if (c.tempo > 0) {
            EXPECT_EQ(l.getBeatTime(), c.onsets.back()) << c.name;
        } else {
            EXPECT_EQ(l.getNrOfBeats(), 0) << c.name;
        }
    }
}

TEST(TempoChoice, ListsAtTheirLimitsTakeNoPart) {
    // Lists limited to 120 BPM; intervals of 501 and 499 ms make a steady
    // chain whose tempo is exactly 120, the list's maximum.
    bpm_detection d(44100, 5, 105, 80, 190, 0.9f, true, false, true);
    d.setParameter(8, 120);
    d.process(0);
    std::vector<double> v;
    double t = 1000;
    for (int i = 0; i < 31; ++i) {
        v.push_back(t);
        t += (i % 2) ? 499 : 501;
    }
    addOnsets(d.getList(0), v);
    d.calculateList(25000);
    EXPECT_EQ(d.getList(0).getBPM(), 120.0f);
    EXPECT_EQ(d.getList(0).getNrOfBeats(), 30);
    EXPECT_EQ(d.getTempo(), 0.0f);
    EXPECT_EQ(d.getConfidence(), 0.0f);
    // A steady list inside the range is chosen with its count as confidence.
    addOnsets(d.getList(1), regular(1130, 60000 / 110.0, 31));
    d.calculateList(25500);
    EXPECT_NEAR(d.getTempo(), 110.0f, 1e-3);
    EXPECT_EQ(d.getConfidence(), 30.0f);
}

TEST(TempoChoice, SupportNeedsFourOnsetsAndConfidenceIsCapped) {
    // List 0: 20 beats at 120. List 1 agrees with a chain of 3 or 4 beats.
    for (int supporters : {3, 4}) {
        bpm_detection d(44100, 5, 105, 80, 190, 0.9f, true, false, true);
        // Starts off the 500 ms grid, so the unfilled (zero) onsets never extend a chain.
        addOnsets(d.getList(0), regular(1130, 500, 21));
        auto v = regular(1130, 500, supporters + 1);
        v.push_back(v.back() + 277);
        v.push_back(v.back() + 334);
        addOnsets(d.getList(1), v);
        // A list compares with the lists after it as the previous choice left them.
        d.calculateList(12000);
        EXPECT_EQ(d.getConfidence(), 20.0f);
        d.calculateList(12600);
        EXPECT_EQ(d.getList(1).getNrOfBeats(), supporters);
        EXPECT_EQ(d.getConfidence(), supporters == 3 ? 20.0f : 22.0f) << supporters;
        EXPECT_FLOAT_EQ(d.getTempo(), 120.0f);
        EXPECT_EQ(d.getBeatTime(), 11130.0);
    }
    bpm_detection d(44100, 5, 105, 80, 190, 0.9f, true, false, true);
    for (int i = 0; i < 10; ++i) addOnsets(d.getList(i), regular(1130, 500, 101));
    d.calculateList(51000);
    EXPECT_EQ(d.getConfidence(), 299.0f);   // 100 + 9 x 50 would be 550
    EXPECT_EQ(d.getParameter(1, 0), 99.0);  // read back capped at 99
    EXPECT_EQ(d.getParameter(1, 3), 100.0); // list 2's beat count
    EXPECT_FLOAT_EQ(static_cast<float>(d.getParameter(0, 10)), 120.0f);
    EXPECT_EQ(d.getParameter(0, 11), 0.0);
}

TEST(TempoChoice, ListsThirtySecondsOldAreEmptied) {
    bpm_detection d(44100, 5, 105, 80, 190, 0.9f, true, false, true);
    addOnsets(d.getList(0), regular(1130, 500, 41));   // newest onset at 21130
    d.calculateList(51130);                            // exactly 30 s later: kept
    EXPECT_EQ(d.getList(0).getNrOfBeats(), 40);
    d.calculateList(51131);
    EXPECT_EQ(d.getList(0).getNrOfBeats(), 0);
    EXPECT_EQ(d.getList(0).getNewestOnset(), 0.0);
    EXPECT_FLOAT_EQ(d.getList(0).getBPM(), 120.0f);    // its last tempo stays
    EXPECT_FLOAT_EQ(d.getTempo(), 120.0f);
}

TEST(TempoDetector, BeatCounterTicksAndResetOnStalledTime) {
    bpm_detection d(44100, 5, 105, 80, 190, 0.9f, true, false, true);
    addOnsets(d.getList(0), regular(1000, 500, 41));
    Blocks b;
    // One block per beat: each passes the next tick (160 ms before a beat).
    const int expect[] = {1, 2, 3, 4, 1};
    double t = 22000;
    for (int want : expect) {
        d.calculateBPM(b.P, t, b.B, 16);
        EXPECT_EQ(d.getParameter(2, 0), want) << t;
        EXPECT_EQ(d.getParameter(3, 0), t);
        t += 500;
    }
    // A block before the next tick leaves the counter alone.
    d.calculateBPM(b.P, t - 400, b.B, 16);
    EXPECT_EQ(d.getParameter(2, 0), 1.0);
    EXPECT_FLOAT_EQ(d.getTempo(), 120.0f);
    // A block time that does not advance resets the detector.
    d.calculateBPM(b.P, t - 400, b.B, 16);
    EXPECT_EQ(d.getTempo(), 0.0f);
    EXPECT_EQ(d.getConfidence(), 0.0f);
    EXPECT_EQ(d.getParameter(2, 0), 0.0);
    EXPECT_EQ(d.getList(0).getNrOfBeats(), 0);
}

TEST(TempoDetector, ParametersAndBassBandWrite) {
    bpm_detection d(44100, 5, 105, 80, 190, 0.9f, true, false, true);
    d.setParameter(5, 0.4);
    d.setParameter(6, 0.6);
    EXPECT_EQ(d.getParameter(5, 0), 0.0);
    EXPECT_EQ(d.getParameter(6, 0), 1.0);
    d.setParameter(7, 100);
    d.setParameter(8, 140);
    d.process(0);   // handed over to the feeding thread at its next sample
    EXPECT_EQ(d.getList(7).getMinBPM(), 100.0f);
    EXPECT_EQ(d.getList(2).getMaxBPM(), 140.0f);
    d.setParameter(7, -5);   // refused
    d.process(0);
    EXPECT_EQ(d.getList(7).getMinBPM(), 100.0f);
    EXPECT_EQ(d.getParameter(42, 0), 0.0);
    // The bass band (bands 0 to 3 of the block) replaces the DC power value.
    Blocks b;
    b.P[0] = 1234;
    b.B[0] = 0.25f;
    b.B[1] = 0.5f;
    b.B[3] = 0.125f;
    b.B[4] = 9;
    d.calculateBPM(b.P, 10, b.B, 16);
    EXPECT_EQ(b.P[0], 0.875f);
    b.B[0] = -5;
    d.calculateBPM(b.P, 20, b.B, 16);
    EXPECT_EQ(b.P[0], 0.0f);
    // A reset request from another thread clears the tempo at once.
    addOnsets(d.getList(0), regular(1000, 60000 / 110.0, 41));
    d.calculateList(30000);
    EXPECT_GT(d.getTempo(), 0.0f);
    d.setParameter(4, 1);
    EXPECT_EQ(d.getTempo(), 0.0f);
    d.process(0);
    EXPECT_EQ(d.getList(0).getNrOfBeats(), 0);
}

TEST(TempoEstimators, StripesAccuracyFactorByElapsedTime) {
    // A low rate keeps it quick: 1500 Hz gives 10 samples per envelope value.
    const double rate = 1500;
    bpm_stripes s(rate, 80, 160, 0.1);
    EXPECT_EQ(s.getAccuracy(), 0.0f);   // nothing until the ring is full
    const double period = 60.0 / 123.0 * rate;
    struct Check {
        double seconds, factor;
    } checks[] = {{31, 10}, {119, 40}, {125, 100}};
    long long n = 0;
    for (const Check& c : checks) {
        for (; n < static_cast<long long>(c.seconds * rate); ++n)
            s.process(std::fmod(static_cast<double>(n), period) < 20 ? 20000.0 : 0.0);
        ASSERT_TRUE(s.isRingFull());
        const float acc = s.getAccuracy();
        EXPECT_NEAR(acc, s.getRatio() * c.factor, 1e-4) << c.seconds;
        const float t = s.getBPM();
        EXPECT_GE(t, 80.0f);
        EXPECT_LE(t, 159.9f);
        EXPECT_NEAR(std::round((t - 80.0) * 10) / 10, t - 80.0, 1e-3);   // a multiple of 0.1
    }
    s.reset();
    EXPECT_FALSE(s.isRingFull());
    EXPECT_EQ(s.getAccuracy(), 0.0f);
}

TEST(TempoEstimators, WaveListSkipsAndRepeatsEntries) {
    // A band pulse at 120 BPM, fed every 6, 12 or 24 ms for one 30 s window.
    auto run = [](double every) {
        bpm_wavelist w(80, 190, 30, 12);
        // Accented first beat of four, so four beats is the true period.
        for (double t = 0; t <= 30100; t += every) {
            const double inBar = std::fmod(t, 2000.0);
            w.AddSample(t, std::fmod(inBar, 500.0) < 60 ? (inBar < 500 ? 0.9 : 0.4) : 0.05);
        }
        return w.getBPM();
    };
    const float at12 = run(12), at6 = run(6), at24 = run(24);
    EXPECT_NEAR(at12, 120.0f, 0.5f);
    EXPECT_GE(at12, 60000 / (222 * 3.0));
    EXPECT_LE(at12, 60000 / (105 * 3.0));
    EXPECT_EQ(at6, at12);           // faster feeding skips values
    EXPECT_NEAR(at24, 120.0f, 1.0f); // slower feeding repeats them
    bpm_wavelist w(80, 190, 30, 12);
    w.AddSample(0, std::numeric_limits<double>::quiet_NaN());
    w.AddSample(100, 1e30);
    EXPECT_EQ(w.getBPM(), 0.0f);
}
