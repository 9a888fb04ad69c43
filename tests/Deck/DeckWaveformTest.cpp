// The waveform drawings checked as the primitive calls they make on a
// recording skin interface: overview bars and LED columns, the overview
// circle, the scrolling waveform's cache, and the two-deck view.
#include "DeckVisualsTestUtil.h"

#include "ColorFloat.h"
#include "SkinObject.h"
#include "VellmixVisuals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

using namespace visualstest;

namespace {

constexpr double kRate = 44100;

struct OverviewTest : ::testing::Test {
    OverviewTest() {
        p.setWaveForm(new WaveForm(kRate, kRate * 100));
        p.waveform->setNbStripes(300);
        for (unsigned i = 0; i < 300; ++i) p.waveform->setStripeCached(i, 1.0f);
        p.params[PLAYERPARAM_LENGTH] = kRate * 100;
        p.params[PLAYERPARAM_LOADED] = kRate * 100;
        p.params[PLAYERPARAM_SAMPLERATE] = kRate;
    }
    RecordingUI ui;
    TablePlayer p;
};

}  // namespace

TEST_F(OverviewTest, BarsShowLoadedPartLoopAndFrequencyColours) {
    p.params[PLAYERPARAM_LOADED] = kRate * 50;  // half loaded
    p.params[PLAYERPARAM_LOOP_ON] = 1;
    p.params[PLAYERPARAM_LOOP_START] = kRate * 15;  // loop over 0.15 .. 0.25 of the track
    p.params[PLAYERPARAM_LOOP_END] = kRate * 25;
    skinDrawWaveFormComplete(nullptr, &ui, p.waveform, &p, nullptr, 10, 20, 10, 40, 0, false, 0x204080, 0);
    auto fills = ui.only("fill");
    ASSERT_EQ(10u, fills.size());
    EXPECT_EQ("fillBegin", ui.calls.front().op);
    EXPECT_EQ("fillEnd", ui.calls.back().op);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(10 + i, fills[i].x1);
        EXPECT_EQ(11 + i, fills[i].x2);
        EXPECT_EQ(20, fills[i].y1);  // full stripe: the whole height
        EXPECT_EQ(60, fills[i].y2);
    }
    EXPECT_EQ(0x204080u, fills[0].color);
    EXPECT_EQ(getColorMix(0x204080, 0xFFFFFF, 0.5f), fills[2].color);  // f = 0.2 in the loop
    EXPECT_EQ(0x204080u, fills[5].color);                              // f = 0.5 loaded
    EXPECT_EQ(getColorMix(0x204080, 0, 0.5f), fills[6].color);         // f = 0.6 not loaded

    // Frequency colours: bass blue, middle green, highs red; silence grey.
    ui.calls.clear();
    p.params[PLAYERPARAM_LOOP_ON] = 0;
    p.params[PLAYERPARAM_LOADED] = kRate * 100;
    p.params[PLAYERPARAM_BANDS_OVERVIEW] = 1;
    // Stripe 0 bass-heavy, the rest setting each band's maximum to 1.
    p.waveform->processSpectrum(0, 1.0f, 0.5f, 0.25f);
    for (unsigned i = 1; i < 300; ++i) p.waveform->processSpectrum(kRate * 100 * i / 300, 0.5f, 1.0f, 1.0f);
    skinDrawWaveFormComplete(nullptr, &ui, p.waveform, &p, nullptr, 0, 0, 4, 40, 0, false, 0x204080, 0);
    EXPECT_EQ(0xFF7F3Fu, ui.only("fill")[0].color);
    EXPECT_EQ(0x7F7F7Fu, vxFrequencyColor(0, 0, 0));
}

TEST_F(OverviewTest, UnloadedSilenceShowsAQuarterAndVerticalRunsDown) {
    p.params[PLAYERPARAM_LOADED] = 0;
    WaveForm* empty = new WaveForm(kRate, kRate * 100);
    p.setWaveForm(empty);
    skinDrawWaveFormComplete(nullptr, &ui, empty, &p, nullptr, 0, 0, 40, 8, 0, true, 0x00FF00, 0);
    auto fills = ui.only("fill");
    ASSERT_EQ(8u, fills.size());
    EXPECT_EQ(10, fills[3].x1);  // W/2 - W/4
    EXPECT_EQ(30, fills[3].x2);
    EXPECT_EQ(3, fills[3].y1);
    ui.calls.clear();
    skinDrawWaveFormComplete(nullptr, &ui, empty, &p, nullptr, 0, 0, 40, 8, 5, true, 0x00FF00, 0);
    EXPECT_TRUE(ui.calls.empty());
}

TEST_F(OverviewTest, LedBlocksLightByLevelAndPlayedPartUsesColour2) {
    // Block size 10; five columns at x 0, 10, .., 40 with these levels.
    const double levels[] = {0.2221, 0.2223, 0.4445, 0.6667, 0.8889};
    // Columns read stripes 0, 59, 119, 179 and 239.
    p.stripe = [&](int i) { return levels[i < 30 ? 0 : i < 90 ? 1 : i < 150 ? 2 : i < 210 ? 3 : 4]; };
    p.params[PLAYERPARAM_POSITION] = kRate * 100 * 0.25;  // columns at 0 and 10 of 50 are played
    skinDrawWaveFormComplete(nullptr, &ui, p.waveform, &p, nullptr, 0, 0, 50, 50, 4, false, 0x0000FF, 0x00FF00);
    auto fills = ui.only("fill");
    std::map<int, int> blocks;
    for (const Call& c : fills) {
        ++blocks[c.x1];
        EXPECT_EQ(c.x1 + 9, c.x2);
        EXPECT_EQ(c.x1 < 20 ? 0x00FF00u : 0x0000FFu, c.color) << c.x1;
    }
    EXPECT_EQ(1, blocks[0]);
    EXPECT_EQ(2, blocks[10]);
    EXPECT_EQ(3, blocks[20]);
    EXPECT_EQ(4, blocks[30]);
    EXPECT_EQ(5, blocks[40]);
    // The bottom block spans y 50 down to 41; each fill brackets itself.
    EXPECT_EQ(50, fills[0].y1);
    EXPECT_EQ(41, fills[0].y2);
    EXPECT_EQ(ui.only("fillBegin").size(), fills.size());
}

TEST_F(OverviewTest, CircleDrawsFiveSpokesPerPixelOfTheLongerSide) {
    p.params[PLAYERPARAM_NB_STRIPES] = 300;
    p.stripe = [](int) { return 1.0; };
    double peak = 0;
    skinDrawWaveFormCompleteCircle(nullptr, &ui, &p, 60, 40, 0, 0, 0, false, 0x112233, 0, 0, 0, 40, &peak, 45);
    auto lines = ui.only("line");
    ASSERT_EQ(300u, lines.size());
    EXPECT_EQ("lineBegin", ui.calls.front().op);
    EXPECT_EQ("lineEnd", ui.calls.back().op);
    // The first spoke points up from the centre (30, 20): full level runs 0.4 .. 1.0 of the radius.
    EXPECT_EQ(30, lines[0].x1);
    EXPECT_EQ(12, lines[0].y1);
    EXPECT_EQ(0, lines[0].y2);
}

namespace {

struct CacheTest : ::testing::Test {
    CacheTest() {
        p.setWaveForm(steadyWaveForm(kRate, 60, 0.5f));
        p.params[PLAYERPARAM_LENGTH] = kRate * 60;
        p.params[PLAYERPARAM_SAMPLERATE] = kRate;
        p.analysed = kRate * 60;
    }
    // The source x of the frame's blit; 0 with a start that moved means a new rendering.
    int frame(double start, double pps = 40) {
        ui.calls.clear();
        skinDrawWaveFormLocalResampled2(nullptr, &object, 0, &ui, &p, W, H, 5, 7, 0, false, 0xFFFFFF, 0, 0,
                                        p.waveform, start, pps, &peak);
        auto blits = ui.only("blit");
        return blits.size() == 1 ? int(blits[0].extra) : -1;
    }
    static constexpr int W = 100, H = 20;
    RecordingUI ui;
    TablePlayer p;
    SkinObject object;
    double peak = 0;
};

}  // namespace

TEST_F(CacheTest, BlitsWhileScrollingForwardAndRendersOnChanges) {
    ASSERT_GT(p.waveform->getDetailedStripeMax(), 0.0001f);
    EXPECT_EQ(0, frame(1000));       // first frame renders
    EXPECT_EQ(50, frame(1050));      // forward under two lengths: blit
    EXPECT_EQ(199, frame(1199));
    EXPECT_EQ(0, frame(1200));       // two lengths: render
    EXPECT_EQ(0, frame(1190));       // backward: render
    EXPECT_EQ(10, frame(1200));
    p.params[PLAYERPARAM_LOOP_ON] = 1;  // loop on
    EXPECT_EQ(0, frame(1210));
    EXPECT_EQ(5, frame(1215));
    p.params[PLAYERPARAM_LOOP_START] = kRate;  // loop moves
    EXPECT_EQ(0, frame(1220));
    p.params[PLAYERPARAM_REPEAT] = 1;
    EXPECT_EQ(0, frame(1230));
    EXPECT_EQ(0, frame(1240, 80));  // zoom
    EXPECT_EQ(0, frame(1250, 40));
    p.params[PLAYERPARAM_LENGTH] = kRate * 60 + 2439;  // same length modulo 2439
    EXPECT_EQ(10, frame(1260));
    p.params[PLAYERPARAM_LENGTH] = kRate * 60 + 1;
    EXPECT_EQ(0, frame(1270));
    EXPECT_EQ(5, ui.only("blit")[0].x1);
    EXPECT_EQ(7, ui.only("blit")[0].y1);
}

TEST_F(CacheTest, RendersEveryFrameWhileAnalysisLagsAndOnResize) {
    p.analysed = kRate * 2;  // 2 s analysed; the cache reaches (start + 250) / 40 s
    EXPECT_EQ(0, frame(0));
    EXPECT_EQ(0, frame(1));
    EXPECT_EQ(0, frame(2));
    p.analysed = kRate * 60;  // analysis done: one more rendering catches up, then blits
    EXPECT_EQ(0, frame(3));
    EXPECT_EQ(1, frame(4));
    ui.calls.clear();
    skinDrawWaveFormLocalResampled2(nullptr, &object, 0, &ui, &p, W + 1, H, 5, 7, 0, false, 0xFFFFFF, 0, 0,
                                    p.waveform, 5, 40, &peak);
    ASSERT_EQ(1u, ui.only("blit").size());
    EXPECT_EQ(0, int(ui.only("blit")[0].extra));  // a new size renders
}

TEST_F(CacheTest, NothingAnalysedDrawsNothingAndTheUncachedFormsLogOnlyWhenAsked) {
    WaveForm* empty = new WaveForm(kRate, kRate * 60);
    p.setWaveForm(empty);
    EXPECT_EQ(-1, frame(0));
    ui.calls.clear();
    skinDrawWaveFormLocalResampledRT(nullptr, &object, 0, &ui, &p, W, H, 0, 0, 0, false, 0xFFFFFF, 0, 0, empty, 0,
                                     40, &peak);
    EXPECT_TRUE(ui.only("fill").empty());
}

TEST(TwoDeckView, ZeroStripesPerSecondCountsAsFortyAndBeatsAreMarked) {
    RecordingUI ui;
    TablePlayer a, b;
    for (TablePlayer* p : {&a, &b}) {
        p->setWaveForm(steadyWaveForm(kRate, 4, 0.5f));
        p->waveform->addBeat(unsigned(kRate), 900, 120, 1, false, false);
        p->params[PLAYERPARAM_SAMPLERATE] = kRate;
        p->params[PLAYERPARAM_DETAILED_PER_SECOND] = 0;
    }
    Player* players[2] = {&a, &b};
    VellmixPlayer* decks[2] = {nullptr, nullptr};
    // W 200: play line at x 50; zoom 30 gives one stripe per pixel.
    skinDrawBothWaveFormsLocal(nullptr, &ui, players, decks, 0, 0, 40, 200, 200, 40, false, 30, 0x0000FF, 0x00FF00,
                               0);
    auto fills = ui.only("fill");
    ASSERT_FALSE(fills.empty());
    EXPECT_EQ(50, fills[0].x1);
    EXPECT_EQ(0xC0C0C0u, fills[0].color);
    std::set<int> markColumns;
    bool above = false, below = false;
    for (const Call& c : fills) {
        if (c.color == 0xFF8080) markColumns.insert(c.x1);
        if (c.color == 0x0000FF && c.y1 < 20 && c.y2 == 20) above = true;
        if (c.color == 0x00FF00 && c.y1 > 20 && c.y2 == 20) below = true;
    }
    // The beat at 1 s sits 40 stripes right of the play line for both decks.
    EXPECT_EQ(std::set<int>({90}), markColumns);
    EXPECT_TRUE(above);
    EXPECT_TRUE(below);
    EXPECT_EQ("fillEnd", ui.calls.back().op);
}

TEST(TwoDeckView, WeakBeatsAreMarkedByTheirNumberAndLoopsLighten) {
    RecordingUI ui;
    TablePlayer a;
    a.setWaveForm(steadyWaveForm(kRate, 6, 0.5f));
    for (int k = 1; k <= 7; ++k) a.waveform->addBeat(unsigned(kRate * 0.5 * k), 100, 120, 1, false, false);
    a.waveform->updateBeatInMeasures();
    a.params[PLAYERPARAM_SAMPLERATE] = kRate;
    a.params[PLAYERPARAM_DETAILED_PER_SECOND] = 40;
    a.params[PLAYERPARAM_LOOP_ON] = 1;
    a.params[PLAYERPARAM_LOOP_START] = kRate * 2;
    a.params[PLAYERPARAM_LOOP_END] = kRate * 3;
    Player* players[2] = {&a, nullptr};
    VellmixPlayer* decks[2] = {nullptr, nullptr};
    skinDrawBothWaveFormsLocal(nullptr, &ui, players, decks, 0, 0, 40, 200, 200, 40, false, 30, 0x0000FF, 0x00FF00,
                               1);
    std::map<int, uint32_t> marks;
    int loopColumns = 0;
    for (const Call& c : ui.only("fill")) {
        if (c.color == 0x8080FF || c.color == 0xC0C0FF || c.color == 0xFFFFFF) marks[c.x1] = c.color;
        if (c.color == getColorMix(0x0000FF, 0xFFFFFF, 0.4f)) {
            ++loopColumns;
            EXPECT_EQ(0, c.y1);  // draw type 1 grows inward from the upper edge
        }
    }
    // Beats every 20 stripes from 0.5 s, 50 pixels after the play line at x 50.
    // (The grid may also give a predicted beat at 0, at x 50.)
    for (int x : {70, 90, 110, 130, 150, 170, 190}) EXPECT_TRUE(marks.count(x)) << x;
    for (const auto& [x, color] : marks) EXPECT_EQ(10, x % 20) << x;
    // Each mark's colour follows its beat's number in the bar.
    int n = 0;
    for (int x : {70, 90, 110, 130, 150, 170, 190}) {
        double stored = 0, tempo = 0;
        float strength = 0;
        int number = 0;
        a.waveform->getClosestBeat(unsigned(kRate * 0.5 * ++n), true, &stored, &strength, nullptr, &tempo, &number);
        EXPECT_EQ(number == 1 ? 0x8080FFu : number == 5 ? 0xC0C0FFu : 0xFFFFFFu, marks[x]) << x << " beat " << number;
    }
    EXPECT_EQ(41, loopColumns);  // stripes 80 .. 120
}

TEST_F(CacheTest, PlatterCircleFadesTheSeamOppositeThePlayPosition) {
    p.params[PLAYERPARAM_POSITION] = kRate * 10;
    p.params[PLAYERPARAM_DETAILED_PER_SECOND] = 40;
    ui.calls.clear();
    // Draw type 5 on the cached member draws the platter at 33 1/3.
    skinDrawWaveFormLocalResampled2(nullptr, &object, 0, &ui, &p, 40, 30, 0, 0, 5, false, 0x00FF00, 0, 0, p.waveform,
                                    0, 40, &peak);
    auto lines = ui.only("line");
    ASSERT_EQ(200u, lines.size());
    EXPECT_EQ(0u, lines[0].color);             // f = 0: faded to black
    EXPECT_EQ(0x00FF00u, lines[100].color);    // the play position: full colour
    EXPECT_EQ(getColorMix(0x00FF00, 0, 0.5f), lines[190].color);
    EXPECT_TRUE(ui.only("blit").empty());
}
