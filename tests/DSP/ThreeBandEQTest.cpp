// Three-band equaliser: type columns, band gain mapping, kills, the
// type-2 split and the fade to silence.
#include "ThreeBandEQ.h"
#include "filter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Runs a sine through the equaliser for a while and returns the output RMS
// of the last quarter (after every glide has settled).
double sineRms(ThreeBandEQ& eq, double hz, double rate = 44100, int frames = 44100 * 2)
{
    double sum = 0;
    int count = 0;
    for (int i = 0; i < frames; ++i) {
        float l = static_cast<float>(10000 * std::sin(2 * M_PI * hz * i / rate)), r = l;
        eq.process(&l, &r);
        if (i >= frames * 3 / 4) {
            sum += static_cast<double>(l) * l;
            ++count;
        }
    }
    return std::sqrt(sum / count);
}

double db(double ratio) { return 20 * std::log10(ratio); }
const double kDryRms = 10000 / std::sqrt(2.0);

} // namespace

TEST(ThreeBandEQ, DefaultsAndReadBack)
{
    ThreeBandEQ eq(44100);
    const double expected[9] = {0, 0, 0, 0, 200, 2000, 3000, 7000, 0};
    for (int id = 0; id < 9; ++id) EXPECT_DOUBLE_EQ(eq.getParameter(id), expected[id]) << id;
    EXPECT_EQ(eq.getParameter(9), 0.0);
    // Flat equaliser is transparent once settled.
    EXPECT_NEAR(db(sineRms(eq, 1000) / kDryRms), 0.0, 0.01);
}

TEST(ThreeBandEQ, BandGainMappingByType)
{
    // band, x, type -> expected target gains of F[band filter] and G[...]
    struct Case { int type, band; double x; int fIdx; float fGain; int gIdx; float gGain; };
    const Case cases[] = {
        {0, 0, -1.0, 0, -32.0f, 0, 0.0f},   // low shelf at -32 dB
        {0, 0, -0.5, 0, -8.0f, 0, 0.0f},
        {1, 0, -1.0, 0, -1.0f, 0, 0.0f},    // high-pass fully wet, G0 untouched
        {1, 0, 0.5, 0, 0.0f, 0, 6.0f},
        {0, 1, -0.4, 1, -0.4f, 1, 0.0f},
        {0, 1, 1.0, 1, 0.0f, 1, 12.0f},
        {1, 2, -0.3, 2, -0.3f, 2, 0.0f},
        {0, 3, -1.0, 3, -32.0f, 3, -1.0f},
        {2, 3, -1.0, 3, -1.0f, 3, -1.0f},
        {2, 3, 0.5, 3, 6.0f, 3, 0.0f},
    };
    for (const Case& c : cases) {
        ThreeBandEQ eq(44100);
        eq.setParameter(8, c.type);
        eq.setParameter(c.band, c.x);
        EXPECT_FLOAT_EQ(eq.getFilter(false, c.fIdx)->getParameter(5), c.fGain) << c.type << "/" << c.band;
        EXPECT_FLOAT_EQ(eq.getFilter(true, c.gIdx)->getParameter(5), c.gGain) << c.type << "/" << c.band;
        EXPECT_DOUBLE_EQ(eq.getParameter(c.band), c.x);
    }
}

TEST(ThreeBandEQ, TypeTwoDerivesSplitFrequencies)
{
    ThreeBandEQ eq(44100);
    eq.setParameter(8, 2);
    EXPECT_FLOAT_EQ(eq.getFilter(false, 1)->getFrequency(), 100.0f);    // half of band 0
    EXPECT_FLOAT_EQ(eq.getFilter(false, 2)->getFrequency(), 11200.0f);  // 1.6 x band 3
    eq.setParameter(4, 300);
    eq.setParameter(7, 6000);
    EXPECT_FLOAT_EQ(eq.getFilter(false, 1)->getFrequency(), 150.0f);
    EXPECT_FLOAT_EQ(eq.getFilter(false, 2)->getFrequency(), 9600.0f);
    EXPECT_DOUBLE_EQ(eq.getParameter(4), 300.0);
    // Leaving type 2 keeps the derived values until bands 1 and 2 get a frequency.
    eq.setParameter(8, 0);
    EXPECT_FLOAT_EQ(eq.getFilter(false, 1)->getFrequency(), 150.0f);
    EXPECT_EQ(eq.getFilter(false, 2)->getParameter(5), 0.0);
    eq.setParameter(5, 2500);
    EXPECT_FLOAT_EQ(eq.getFilter(false, 1)->getFrequency(), 2500.0f);
}

TEST(ThreeBandEQ, KillsCutTheirBand)
{
    struct Case { int type, band; double hz; double maxDb; };
    const Case cases[] = {
        {0, 0, 60, -25},    // low shelf at -32 dB
        {1, 0, 60, -20},    // high-pass
        {2, 0, 60, -20},
        {0, 3, 15000, -25},
        {1, 3, 15000, -20},
        {2, 3, 15000, -20},
        {2, 1, 2000, -20},  // type-2 mid kill: only the outer split remains
    };
    for (const Case& c : cases) {
        ThreeBandEQ eq(44100);
        eq.setParameter(8, c.type);
        eq.setParameter(c.band, -1.0);
        EXPECT_LT(db(sineRms(eq, c.hz) / kDryRms), c.maxDb) << c.type << "/" << c.band;
    }
}

TEST(ThreeBandEQ, TypeTwoAllKilledIsSilence)
{
    ThreeBandEQ eq(44100);
    eq.setParameter(8, 2);
    for (int b = 0; b < 4; ++b) eq.setParameter(b, -1.0);
    for (double hz : {50.0, 1000.0, 12000.0}) EXPECT_EQ(sineRms(eq, hz), 0.0) << hz;
}

TEST(ThreeBandEQ, BoostOfTwelveDecibels)
{
    ThreeBandEQ eq(44100);
    eq.setParameter(0, 1.0);
    EXPECT_NEAR(db(sineRms(eq, 30) / kDryRms), 12.0, 0.6);
    EXPECT_NEAR(db(sineRms(eq, 15000) / kDryRms), 0.0, 0.3);
}

TEST(ThreeBandEQ, TypeChangeWithKilledBandStaysBounded)
{
    // A band killed in type 0 (filter gain -32 dB) must not become a
    // 32-times "wet amount" when the type turns that filter into a pass filter.
    ThreeBandEQ eq(44100);
    eq.setParameter(0, -1.0);
    eq.setParameter(3, -1.0);
    sineRms(eq, 1000, 44100, 4410);
    eq.setParameter(8, 1);
    EXPECT_FLOAT_EQ(eq.getFilter(false, 0)->getParameter(5), -1.0f);
    EXPECT_FLOAT_EQ(eq.getFilter(false, 3)->getParameter(5), -1.0f);
    double peak = 0;
    for (int i = 0; i < 44100; ++i) {
        float l = static_cast<float>(10000 * std::sin(2 * M_PI * 1000 * i / 44100.0)), r = l;
        eq.process(&l, &r);
        peak = std::max(peak, static_cast<double>(std::fabs(l)));
    }
    EXPECT_LT(peak, 15000);
}

TEST(ThreeBandEQ, NonFiniteValuesIgnored)
{
    ThreeBandEQ eq(44100);
    eq.setParameter(0, NAN);
    eq.setParameter(4, INFINITY);
    eq.setParameter(8, NAN);
    EXPECT_EQ(eq.getParameter(0), 0.0);
    EXPECT_EQ(eq.getParameter(4), 200.0);
    EXPECT_EQ(eq.getParameter(8), 0.0);
}

TEST(ThreeBandEQ, StereoProcessEqualsChannelByChannel)
{
    // process() runs both channels through one filter before the next; the
    // samples and the glides (two steps per frame) must be those of
    // processChannel(0) then processChannel(1).
    for (int type : {0, 1, 2}) {
        ThreeBandEQ a(44100), b(44100);
        for (ThreeBandEQ* e : {&a, &b}) e->setParameter(8, type);
        for (int i = 0; i < 20000; ++i) {
            if (i == 100 || i == 9000)
                for (ThreeBandEQ* e : {&a, &b}) {
                    e->setParameter(0, i == 100 ? -0.7 : 0.4);
                    e->setParameter(1, i == 100 ? -0.5 : 0.8);
                    e->setParameter(3, i == 100 ? 0.9 : -1.0);
                    e->setParameter(4, i == 100 ? 150 : 400);
                }
            float l = static_cast<float>(9000 * std::sin(i * 0.05)), r = static_cast<float>(7000 * std::sin(i * 0.31));
            float l2 = l, r2 = r;
            a.process(&l, &r);
            b.processChannel(0, &l2);
            b.processChannel(1, &r2);
            ASSERT_EQ(l, l2) << type << " frame " << i;
            ASSERT_EQ(r, r2) << type << " frame " << i;
        }
    }
}
