// The master and deck spectra, the equaliser response, the particle
// visuals, the track text and the musical keys, on deck 0 of a fresh
// application object with a player double.
#include "DeckTransportTestUtil.h"
#include "DeckVisualsTestUtil.h"

#include "EffectGroup.h"
#include "ID3v2Tag.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "Vellmix.h"
#include "VellmixSkinInterface.h"
#include "VellmixTypes.h"
#include "TestSupport.h"
#include "VellmixVisuals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace visualstest;

namespace {

// Feeds the drawing and text code hand-written inputs and checks either the values it returns or
// the primitive calls collected by a recording skin interface. SetUp takes the effect groups off
// four decks and hangs the recorder on the application, where code that is handed only the
// application can reach it. Time is the shared test clock, which the tests set by hand. Recorded
// calls pile up across draws until a test clears them, so a count covers everything since the last
// clear. The tests without the fixture need no application object.
class VisualsTest : public transporttest::DeckFixture {
protected:
    void SetUp() override {
        DeckFixture::SetUp();
        for (int d = 0; d < 4; ++d) {
            saved[d] = app->decks[d]->effects;
            app->decks[d]->effects = nullptr;  // the spectrum buffers stay as the test writes them
        }
        app->skinInterface = &ui;
    }
    // Undoes SetUp while the decks still exist, so it must run before the base TearDown. The
    // recorder is a member of this fixture, and the application must not keep a pointer to it.
    void TearDown() override {
        app->skinInterface = nullptr;
        for (int d = 0; d < 4; ++d) app->decks[d]->effects = saved[d];
        DeckFixture::TearDown();
    }
    // Writes the same level to the fine spectrum and to the bands, so an expected value does not
    // depend on which of the two a reader uses.
    void fillSpectrum(int d, float v) {
        for (float& s : app->decks[d]->spectrum) s = v;
        for (float& s : app->decks[d]->spectrumBands) s = v;
    }
    EffectGroup* saved[4] = {};
    RecordingUI ui;
};

}  // namespace

TEST_F(VisualsTest, MasterSpectrumWeightsDecksAndDecaysOncePer10ms) {
    app->setCrossfader(0.0, true);
    app->setCrossfader(0.0, false);
    fillSpectrum(0, 1.0f);  // no crossfader side: its volume alone
    fillSpectrum(1, 2.0f);
    // Deck 1 holds 2.0, so any share of it leaking into the mix would lift the sums above the 1.0
    // expected from deck 0.
    app->decks[1]->setCrossfaderSide(CROSSFADER_SIDE2);  // the far side at position 0
    vellmixtest::gNow = 1000;
    const float* s = app->getSpectrum();
    EXPECT_FLOAT_EQ(1.0f, s[0]);
    EXPECT_FLOAT_EQ(1.0f, s[32]);
    EXPECT_FLOAT_EQ(1.0f, s[48]);
    EXPECT_FLOAT_EQ(1.0f, s[64]);
    EXPECT_FLOAT_EQ(1.0f, s[65]);
    // The input is halved before the clock moves, so an unchanged result at 1009.9 shows that
    // nothing was recomputed.
    fillSpectrum(0, 0.5f);
    vellmixtest::gNow = 1009.9;
    s = app->getSpectrum();
    EXPECT_FLOAT_EQ(1.0f, s[0]);  // within 10 ms: unchanged, nothing decayed
    EXPECT_FLOAT_EQ(1.0f, s[65]);
    // Exactly 10 ms after the first reading already counts as a new step.
    vellmixtest::gNow = 1010;
    s = app->getSpectrum();
    EXPECT_FLOAT_EQ(0.5f, s[0]);
    // One decay step takes this entry from 1.0 to 0.99998, although the deck now delivers 0.5. A
    // second step would bring it to about 0.99996 and fail.
    EXPECT_FLOAT_EQ(0.99998f, s[65]);
    EXPECT_FLOAT_EQ(1.0f, s[48]);  // the hold never falls
    EXPECT_FLOAT_EQ(1.0f, s[64]);  // nor the band maximum below it
}

TEST_F(VisualsTest, BarsAreOnePixelNarrowerThanTheirSlots) {
    fillSpectrum(0, 1.0f);
    vellmixtest::gNow = 5000;
    SkinObject o;
    o.colors[0] = 0x123456;
    // 63 / 32 gives whole slots of 1 pixel, so the bars are 0 wide but are still issued; 64 / 32
    // gives 2, so they are 1 wide.
    for (int w : {63, 64}) {
        place(o, 10, 0, float(w), 50);
        ui.calls.clear();
        // Moves the clock past the 10 ms window, so the draw does not fall inside the previous
        // reading's interval.
        vellmixtest::gNow += 20;
        skinDrawSpectrum(nullptr, &ui, &o, app);
        auto fills = ui.only("fill");
        ASSERT_EQ(32u, fills.size());
        for (const Call& c : fills) {
            EXPECT_EQ(w < 64 ? 0 : 1, c.x2 - c.x1);
            EXPECT_EQ(0, c.y1);  // full bar
            EXPECT_EQ(50, c.y2);
            EXPECT_EQ(0x123456u, c.color);
        }
        EXPECT_EQ(11, fills[0].x1);
    }
    // The deck's 16 bars gain their first pixel at a width of 40, not at 32 as two pixels per bar
    // would suggest.
    for (int w : {39, 40}) {
        place(o, 10, 0, float(w), 50);
        ui.calls.clear();
        skinDrawPlayerSpectrum(nullptr, &ui, &o, 0, app->decks[0]);
        auto fills = ui.only("fill");
        ASSERT_EQ(16u, fills.size());
        for (const Call& c : fills) EXPECT_EQ(w < 40 ? 0 : 1, c.x2 - c.x1);
        EXPECT_EQ(11, fills[0].x1);
    }
}

TEST(EqualiserResponse, UnityLiesOnTheMiddleLineAndTheStampFollowsTheKnobs) {
    RecordingUI ui;
    EffectGroup fx(44100);
    fx.setEffectState(6, 1);
    SkinObject o;
    place(o, 0, 0, 100, 64);
    skinDrawSpecialEqualizerResponse(nullptr, &ui, &fx, 6, &o, 0, 10, 17000, 0xFF00FF, 0);
    auto lines = ui.only("line");
    ASSERT_EQ(98u, lines.size());
    for (const Call& c : lines) {
        EXPECT_NEAR(32, c.y2, 1) << c.x2;
        EXPECT_EQ(c.x1 + 1, c.x2);
    }
    // A gain of 2 lands one sixteenth of the height above the middle.
    EXPECT_FLOAT_EQ(1.125f, vxCompressResponse(2.0f));
    EXPECT_FLOAT_EQ(1.0f, vxCompressResponse(1.0f));
    // A gain of 0 does not reach 0: with 1.0 at the middle of a 64 pixel height, 0.0475 lies about
    // 1.5 pixels above the bottom.
    EXPECT_FLOAT_EQ(0.0475f, vxCompressResponse(0.0f));
    // Filled: one stroke per column down to the bottom edge.
    ui.calls.clear();
    skinDrawSpecialEqualizerResponse(nullptr, &ui, &fx, 6, &o, 0, 10, 17000, 0xFF00FF, 1);
    lines = ui.only("line");
    ASSERT_EQ(98u, lines.size());
    EXPECT_EQ(64, lines[0].y2);

    // Both stamps are taken before any knob moves. The write through number 18 must show in the
    // stamp for 6, and the write through 15 in its own; number 3 gives the constant 5.
    const double eq = skinGetEqualizerResponseParamOverview(&fx, 6);
    const double knob = skinGetEqualizerResponseParamOverview(&fx, 15);
    fx.setParameter(18, 0, 0.5);
    EXPECT_NE(eq, skinGetEqualizerResponseParamOverview(&fx, 6));
    fx.setParameter(15, 100, 0.25);
    EXPECT_NE(knob, skinGetEqualizerResponseParamOverview(&fx, 15));
    EXPECT_EQ(5, skinGetEqualizerResponseParamOverview(&fx, 3));
    ui.calls.clear();
    skinDrawSpecialEqualizerResponse(nullptr, &ui, &fx, 6, &o, 0, 10, 17000, 0xFF00FF, 0);
    EXPECT_EQ(98u, ui.only("line").size());
}

TEST_F(VisualsTest, ParticlesOnlyAtTheOriginAndASilentDeckEmitsInvisibleOnes) {
    VellmixVisualsRenderer renderer(app);
    SkinObject o;
    place(o, 5, 0, 60, 40);
    renderer.draw(nullptr, &o);
    renderer.draw(nullptr, &o);
    EXPECT_TRUE(ui.calls.empty());
    EXPECT_TRUE(renderer.getParticles().empty());

    place(o, 0, 0, 60, 40);
    ui.vu = 0;
    renderer.draw(nullptr, &o);
    ASSERT_EQ(1u, renderer.getParticles().size());
    EXPECT_TRUE(ui.only("transparent").empty());  // first drawn after one movement
    renderer.draw(nullptr, &o);
    auto drawn = ui.only("transparent");
    ASSERT_EQ(1u, drawn.size());
    // The object's middle is 60 / 2 = 30, so one movement has taken the particle 3 pixels to the
    // left.
    EXPECT_EQ(27, drawn[0].x1);
    EXPECT_EQ(drawn[0].x1, drawn[0].x2);  // size 0
    EXPECT_EQ(255, drawn[0].extra);        // invisible
    // The silent particles leave upward and to the left: at most 11 live at once.
    for (int i = 0; i < 30; ++i) renderer.draw(nullptr, &o);
    EXPECT_LE(renderer.getParticles().size(), 11u);

    // A loud deck's particle grows faster and is seen.
    ui.vu = 1.0;
    renderer.draw(nullptr, &o);
    EXPECT_FLOAT_EQ(1.01f, renderer.getParticles().back()->growth);
    EXPECT_FLOAT_EQ(20.0f, renderer.getParticles().back()->w);
    o.rect->x1 = 1;  // moved away from the origin: frozen
    // The level is still 1.0 here, so the standstill comes from the position alone: the draw
    // neither adds, moves nor removes a particle.
    const auto before = renderer.getParticles().size();
    const float x = renderer.getParticles().front()->x;
    renderer.draw(nullptr, &o);
    EXPECT_EQ(before, renderer.getParticles().size());
    EXPECT_EQ(x, renderer.getParticles().front()->x);
}

TEST_F(VisualsTest, BeatParticlesOnlyWhenTheBeatsWholePartChanges) {
    VellmixVisualsRenderer renderer(app);
    delete fake.waveform;
    fake.waveform = new WaveForm(44100, 44100 * 10);
    for (int k = 0; k < 20; ++k) fake.waveform->addBeat(unsigned(k * 22050), 900, 120, 1, false, false);
    fake.waveform->updateBeatInMeasures();
    fillBands(fake.waveform, 44100 * 10, 1.0f, 0.0f, 0.0f);
    fake.length = 44100 * 10;
    userBPM(120);
    SkinObject o;
    place(o, 0, 0, 60, 40);
    // Beat particles share one list with the others, so they are told apart by their packed
    // colour.
    auto blue = [&] {
        int n = 0;
        for (const tVRParticle* p : renderer.getParticles())
            if (p->color.getColorRef() == ColorFloat(0.25, 0.75, 1.0, 0).getColorRef()) ++n;
        return n;
    };
    // Beats lie 22050 frames apart, so 2.1 s is 4.2 beats in, 2.2 s is 4.4 and 2.6 s is 5.2: only
    // the last move crosses a beat.
    fake.position = 44100 * 2.1;
    const double first = app->decks[0]->getBeatLoop();
    renderer.draw(nullptr, &o);
    const int atStart = blue();
    // A new renderer behaves as if it had last seen beat 0, so its first draw emits only when the
    // whole part is something else.
    EXPECT_EQ(int(first) != 0 ? 1 : 0, atStart);
    fake.position = 44100 * 2.2;  // the same beat
    // Checks the precondition first, so a wrong beat count stops the test here and does not look
    // like a particle error.
    ASSERT_EQ(int(first), int(app->decks[0]->getBeatLoop()));
    renderer.draw(nullptr, &o);
    EXPECT_EQ(atStart, blue());
    fake.position = 44100 * 2.6;  // the next beat
    ASSERT_NE(int(first), int(app->decks[0]->getBeatLoop()));
    renderer.draw(nullptr, &o);
    EXPECT_EQ(atStart + 1, blue());
    deck->player = nullptr;  // no player: no bands, no beats
    renderer.draw(nullptr, &o);
    EXPECT_EQ(atStart + 1, blue());
    deck->player = &fake;
}

TEST_F(VisualsTest, TrackText) {
    CID3v2Tag tag;
    deck->tag = nullptr;
    // Without a tag the placeholder answers the artist and title template, while the artist alone
    // gives an empty text.
    EXPECT_EQ("- No track loaded -", deck->getTrackInfo("%[Artist] - %[Title]"));
    EXPECT_EQ("", deck->getTrackInfo("%[Artist]"));
    deck->tag = &tag;
    tag.setFrame("TIT2", std::string("Song"));
    tag.setFrame("TPE1", std::string("Band"));
    tag.setFrame("COMM", std::string(" line one\r\nline two "));
    tag.path = "/music/some folder/a b.mp3";
    userBPM(127.96);
    // The line break becomes a single space and the outer spaces are trimmed.
    EXPECT_EQ("line one line two", deck->getTrackInfo("%[Comments]"));
    // 127.96 rounds to 128.0 with one decimal and to 128 with none; two decimals keep it as it is.
    EXPECT_EQ("128.0 128 127.96", deck->getTrackInfo("%[BPM0] %[BPM] %[BPM00]"));
    EXPECT_EQ("Band - Song / Band", deck->getTrackInfo("%[Artist] - %[Title] / %[Artist]"));
    EXPECT_EQ("plain text, 100%", deck->getTrackInfo("plain text, 100%"));
    // The folder is dropped but the space in the file name stays; 44100 is the player double's
    // rate.
    EXPECT_EQ("a b.mp3 44100 Am deck 0", deck->getTrackInfo("%[FileNameOnly] %[samplerate] %[Key]"));
    EXPECT_EQ("", deck->getTrackInfo("%[Album]%[Genre]%[Track]"));
}

TEST(MusicalKeys, ParseAndName) {
    struct Case {
        const char* text;
        int key, scale;
    };
    // Scale 1 is minor, so 8A is A minor, key 9. Accidentals are added without wrapping: B# is 11
    // + 1 = 12 and Cb is 0 - 1 = -1. Wheel numbers outside 1 to 12, a dash and an empty text give
    // 0 and 0, the same pair as C major.
    const Case cases[] = {{"8A", 9, 1},  {"08a", 9, 1},  {"12B", 4, 0}, {"1 B", 11, 0}, {"Bbm", 10, 1},
                          {"Bb", 10, 0}, {"B", 11, 0},   {"bm", -1, 1}, {"AM", 0, 0},   {"13A", 0, 0},
                          {"F#m", 6, 1}, {"B#", 12, 0},  {"Cb", -1, 0}, {"-", 0, 0},    {"", 0, 0},
                          {"a-m", 9, 1}, {"0A", 0, 0}};
    for (const Case& c : cases) {
        // Starts at a value no case expects, so the parser must write the scale even for text it
        // cannot read.
        int scale = -5;
        EXPECT_EQ(c.key, Vellmix::getMusicKeyNumber(c.text, &scale)) << c.text;
        EXPECT_EQ(c.scale, scale) << c.text;
    }
    // 21 is 12 + 9 and reads as minor even with scale 0; -3 wraps to 9.
    EXPECT_EQ("Am", Vellmix::getMusicKeyName(21, 0));
    EXPECT_EQ("Am", Vellmix::getMusicKeyName(-3, 1));
    EXPECT_EQ("C#", Vellmix::getMusicKeyName(1, 0));
    EXPECT_EQ("8B", Vellmix::getMusicKeyCamelotName(0, 0));
    EXPECT_EQ("8A", Vellmix::getMusicKeyCamelotName(9, 1));
    EXPECT_EQ("1B", Vellmix::getMusicKeyCamelotName(11, 0));
    // Gives only the wheel number: F# major is 2B and F# minor is 11A.
    EXPECT_EQ(2, Vellmix::getMusicKeyCamelotScale(6, 0));
    EXPECT_EQ(11, Vellmix::getMusicKeyCamelotScale(6, 1));
    // Every wheel position reads back as the key it names.
    for (int key = 0; key < 12; ++key)
        for (int scale = 0; scale < 2; ++scale) {
            int parsed = -1;
            EXPECT_EQ(key, Vellmix::getMusicKeyNumber(Vellmix::getMusicKeyCamelotName(key, scale), &parsed));
            EXPECT_EQ(scale, parsed);
        }
}

TEST_F(VisualsTest, TheUncachedWaveformLogsItsTimeOnlyWithFullLogging) {
    VellmixSkinInterface vui(app);
    TablePlayer p;
    p.setWaveForm(steadyWaveForm(44100, 2, 0.5f));
    p.params[PLAYERPARAM_SAMPLERATE] = 44100;
    SkinObject o;
    place(o, 3, 4, 50, 10);
    double peak = 0;
    const std::string logPath = app->supportFolder + "/" + Vellmix::kLogFileName;
    // Reads the log afresh on each call and counts every match so far, so the checks compare
    // totals: 0 after three draws, 1 after the fourth.
    auto timingLines = [&] {
        const std::string text = vxtest::readFile(logPath);
        int n = 0;
        for (size_t at = text.find(" ms for full"); at != std::string::npos; at = text.find(" ms for full", at + 1))
            ++n;
        return n;
    };
    for (int i = 0; i < 3; ++i)
        skinDrawWaveFormLocalResampledRT(nullptr, &o, 0, &vui, &p, 50, 10, 0, 0, 0, false, 0xFFFFFF, 0, 0,
                                         p.waveform, 0, 40, &peak);
    EXPECT_EQ(0, timingLines());
    app->logAll = true;
    skinDrawWaveFormLocalResampledRT(nullptr, &o, 0, &vui, &p, 50, 10, 0, 0, 0, false, 0xFFFFFF, 0, 0, p.waveform, 0,
                                     40, &peak);
    EXPECT_EQ(1, timingLines());
    app->logAll = false;
}
