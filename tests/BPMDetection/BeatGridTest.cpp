// Beat grid of WaveForm: slots, kinds, numbering, nearest-beat queries,
// user beats, re-timing onto bass onsets and phrase-skip points.
#include "PlayerSampleSource.h"
#include "WaveForm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr double kRate = 44100;
constexpr double kBeat = 22050;   // frames per beat at 120 BPM

// Serves the re-timing from a sample array, as the player serves it.
class FakePlayer : public PlayerSampleSource {
public:
    std::vector<int16_t> samples;
    double rate = kRate;
    int getSample(unsigned frame, int) override { return frame < samples.size() ? samples[frame] : 0; }
    double getParameter(int id, int) override { return id == 4 ? rate : 0.0; }
};

} // namespace

TEST(BeatGrid, SlotsKindsAndCounts) {
    WaveForm w(kRate, kRate * 10);
    EXPECT_EQ(w.getNbBeatSlots(), 81u);   // eight per second + 1
    EXPECT_EQ(w.getBPM(), 50.0);
    struct Case {
        unsigned frame;
        float strength;
        bool user;
        unsigned slot;
        int kind;
        int number;
    } cases[] = {
        {44100, 10.0f, false, 8, WaveForm::kStrong, -1},   // strength 10 is strong
        {44101, 9.9f, false, 9, WaveForm::kWeak, -1},      // same slot: the next empty one
        {44102, 50.0f, false, 10, WaveForm::kStrong, -1},
        {88200, 999.0f, true, 16, WaveForm::kUser, 1},
        {440000, 20.0f, false, 80, WaveForm::kStrong, -1}, // last slot
        {440500, 20.0f, false, 0, 0, 0},                   // no empty slot at or after 80: dropped
        {441000, 20.0f, false, 0, 0, 0},                   // the track's end maps past the slots
    };
    for (const Case& c : cases) {
        w.addBeat(c.frame, c.strength, 120, 0, false, c.user);
        if (c.kind == 0) continue;
        const WaveForm::Beat* b = w.getBeatSlot(c.slot);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->kind.load(), c.kind) << c.frame;
        EXPECT_EQ(b->position.load(), c.frame);
        EXPECT_EQ(b->number.load(), c.number);
    }
    EXPECT_EQ(w.getStrongBeatCount(), 3);
    EXPECT_EQ(w.getUserBeatCount(), 1);
    w.clearUserBeats();
    EXPECT_EQ(w.getUserBeatCount(), 0);
    EXPECT_EQ(w.getBeatSlot(16)->kind.load(), 0);
    // Without a player nothing is re-timed and no score is kept.
    EXPECT_EQ(w.getBeatSlot(8)->score.load(), 0.0f);
}

TEST(BeatGrid, TempoTakesHigherConfidenceOnly) {
    WaveForm w(kRate, kRate * 10);
    w.addBeat(1000, 12, 120, 5, false, false);
    EXPECT_EQ(w.getBPM(), 120.0);
    w.addBeat(30000, 12, 130, 5, false, false);   // equal confidence: addBeat keeps the tempo
    EXPECT_EQ(w.getBPM(), 120.0);
    w.setBPM(125, 5);                             // equal confidence: setBPM replaces it
    EXPECT_EQ(w.getBPM(), 125.0);
    w.setBPM(4.9, 50);                            // 5 or less is never taken
    EXPECT_EQ(w.getBPM(), 125.0);
    w.setBPM(126, 4);
    EXPECT_EQ(w.getBPM(), 125.0);
}

TEST(BeatGrid, NumberingAndNearestBeats) {
    WaveForm w(kRate, kRate * 10);
    w.setBPM(120, 1);
    w.setFirstBeat(44100);
    for (int k = 2; k < 20; ++k) w.addBeat(static_cast<unsigned>(k * kBeat), 20, 120, 0, false, false);
    // Detected beats are numbered 1..8 from the first beat.
    int number = 0;
    struct Case {
        unsigned frame;
        double expect;
        int beat;
    } cases[] = {
        {44100, 44100.1, 1},
        {44100 + 3 * 22050, 110250.4, 4},
        {44100 + 8 * 22050 + 100, 220500.1, 1},
        {0, 0.7, 7},                              // two beats before the first: numbers go negative
        {22050, 22050.8, 8},
        {44100 + 11025, 66150.2, 2},              // exactly half-way: the nearest scan takes the later beat
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(w.getClosestBeat(c.frame, true, nullptr, nullptr, nullptr, nullptr, &number), c.expect, 1e-6)
            << c.frame;
        EXPECT_EQ(number, c.beat) << c.frame;
    }
    // First beat at or after a frame, as a whole frame.
    EXPECT_EQ(w.getClosestBeat(44101, false), 66150.0);
    EXPECT_EQ(w.getClosestBeat(44100, false), 44100.0);
    EXPECT_EQ(w.getClosestBeat(static_cast<unsigned>(19 * kBeat + 1), false), -1.0);
}

TEST(BeatGrid, GridWalksWholeBeatsFromOneBeat) {
    WaveForm w(kRate, kRate * 10);
    w.setBPM(120, 1);
    w.setFirstBeat(44100);
    w.addBeat(44100, 20, 120, 0, false, false);
    double pos = 0, tempo = 0;
    float strength = 0;
    int n = 0;
    // A frame exactly half a beat after a grid beat stays on that beat.
    EXPECT_DOUBLE_EQ(w.getClosestBeat(44100 + 3 * 22050 + 11025, true, &pos, &strength, nullptr, &tempo, &n),
                     110250.4);
    EXPECT_EQ(pos, 44100.0);
    EXPECT_EQ(strength, 20.0f);
    EXPECT_EQ(tempo, 120.0);
    EXPECT_DOUBLE_EQ(w.getClosestBeat(44100 + 3 * 22050 + 11026, true), 132300.5);
    // Going back over many beats wraps the number into 1..8.
    EXPECT_DOUBLE_EQ(w.getClosestBeat(0, true), 0.7);
    WaveForm empty(kRate, kRate * 10);
    EXPECT_EQ(empty.getClosestBeat(1000, true), -1.0);
    EXPECT_EQ(empty.getClosestBeat(1000, false), -1.0);
}

TEST(BeatGrid, UserBeatsTakeOverWithNeighbourTempo) {
    WaveForm w(kRate, kRate * 10);
    w.addBeat(30000, 30, 128, 0, false, false);   // detected beats are ignored once user beats exist
    w.addBeat(44100, 999, 120, 0, false, true);
    double tempo = 0;
    float strength = 0;
    int n = 0;
    // One user beat: its own tempo.
    EXPECT_DOUBLE_EQ(w.getClosestBeat(44100, true, nullptr, &strength, nullptr, &tempo, &n), 44100.1);
    EXPECT_EQ(tempo, 120.0);
    EXPECT_EQ(strength, 999.0f);
    // A user beat whose tempo is 5 or less takes the record tempo (50 after sizing).
    WaveForm w2(kRate, kRate * 10);
    w2.addBeat(44100, 999, 3, 0, false, true);
    w2.getClosestBeat(44100, true, nullptr, nullptr, nullptr, &tempo);
    EXPECT_EQ(tempo, 50.0);
    // Several: the nearer neighbour's distance, rounded to whole beats.
    w.addBeat(44100 + 88000, 999, 120, 0, false, true);   // 4 beats of 22000 frames
    w.getClosestBeat(44000, true, nullptr, nullptr, nullptr, &tempo, &n);
    EXPECT_NEAR(tempo, kRate * 60 / 22000.0, 1e-9);
    EXPECT_EQ(n, 1);
    EXPECT_DOUBLE_EQ(w.getClosestBeat(44100 + 22000, true), 66100.2);
    // Every user beat and detected beat counts for the first-beat-after query.
    EXPECT_EQ(w.getClosestBeat(20000, false), 30000.0);
}

TEST(BeatGrid, RetimingMovesBeatOntoBassOnset) {
    // Bass thumps (60 Hz, 80 ms, decaying) on every beat at 120 BPM with a
    // quiet noise bed; a beat reported 45 ms late moves onto the onset.
    FakePlayer p;
    p.samples.assign(static_cast<size_t>(kRate * 6), 0);
    uint32_t s = 1;
    for (size_t i = 0; i < p.samples.size(); ++i) {
        s = s * 1664525u + 1013904223u;
        p.samples[i] = static_cast<int16_t>(static_cast<int>(s >> 24) - 128);
    }
    for (int k = 0; k < 12; ++k) {
        const size_t on = static_cast<size_t>(k * kBeat);
        for (size_t j = 0; j < 3528 && on + j < p.samples.size(); ++j)
            p.samples[on + j] += static_cast<int16_t>(20000 * std::exp(-static_cast<double>(j) / 1200.0) * std::sin(2 * M_PI * 60 * j / kRate));
    }
    WaveForm w(kRate, p.samples.size(), &p);
    auto slot = [&](double frame) { return static_cast<unsigned>(frame / p.samples.size() * w.getNbBeatSlots()); };
    const unsigned truth = static_cast<unsigned>(6 * kBeat);
    w.addBeat(truth + 2000, 20, 120, 0, false, false);
    const WaveForm::Beat* b = w.getBeatSlot(slot(truth + 2000));
    ASSERT_NE(b, nullptr);
    EXPECT_NEAR(b->position.load(), truth, 400.0);
    EXPECT_GT(b->score.load(), 3.0f);
    // User beats are never moved.
    w.addBeat(truth + 2000 + static_cast<unsigned>(kBeat) * 2, 999, 120, 0, false, true);
    EXPECT_EQ(w.getBeatSlot(slot(truth + 2000 + 2 * kBeat))->position.load(),
              truth + 2000 + 2 * kBeat);
}

TEST(BeatGrid, PhraseSkipPointsFindTheRepeatedPhrase) {
    // 60 s at 1000 Hz: 2400 detailed stripes of 25 frames; at 120 BPM a
    // 16-beat phrase is 8 s = 320 stripes. Stripes 640..1599 repeat one
    // 8 s pattern three times; everything else is random.
    const double rate = 1000;
    WaveForm w(rate, 60000);
    w.setBPM(120, 1);
    EXPECT_EQ(w.getLimPointStart(0), -2.0);
    uint32_t s = 3;
    std::vector<float> level(2400);
    for (auto& l : level) {
        s = s * 1664525u + 1013904223u;
        l = static_cast<float>(s >> 20);
    }
    for (int i = 960; i < 1600; ++i) level[i] = level[i - 320];
    for (unsigned f = 0; f < 60000; ++f) ASSERT_TRUE(w.process(f, level[f / 25], 0, false));
    w.calculateLimPoints(44000);   // 2400 -> 1760 stripes: two phrases go
    ASSERT_TRUE(w.areLimPointsReady());
    ASSERT_EQ(w.getLimPointStart(2), -1.0);
    EXPECT_LT(w.getLimPointStart(0), w.getLimPointStart(1));
    bool found = false;
    for (int i = 0; i < 2; ++i)
        if (w.getLimPointStart(i) == 18000.0 && w.getLimPointEnd(i) == 26000.0) found = true;
    EXPECT_TRUE(found) << w.getLimPointStart(0) << " " << w.getLimPointStart(1);

    // A track shorter than the target gives empty lists.
    w.calculateLimPoints(180000);
    EXPECT_EQ(w.getLimPointStart(0), -1.0);
    EXPECT_EQ(w.getLimPointEnd(0), -1.0);
    // Sizing clears them again.
    w.initStripes(rate, 60000);
    EXPECT_EQ(w.getLimPointEnd(0), -2.0);
}
