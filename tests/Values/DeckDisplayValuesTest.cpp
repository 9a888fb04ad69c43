// The deck's read-outs through the real skin command layer: level meters and
// limiter and clip readings fed through the real effect chains, the time
// texts and numbers, the end-of-track blink, next beat and bar, the remaining
// time switch and the browser rows of the track information.
#include "JogValuesTestUtil.h"

#include "EffectGroup.h"
#include "SkinListBox.h"
#include "SkinListItem.h"

#include <cmath>

using namespace jogvalues;
using vellmixtest::gNow;

namespace {

// Passed as the value index to text(), number(), flag() and blinks(), and straight to the ui
// object's getters and setters, so each must equal the number the skin layer uses for that
// read-out.
enum {
    kVuPlayer = 91, kVuMaster = 92, kLimiterCurrent = 93, kClipping = 94, kTimeInfo = 95, kTimeRemaining = 96,
    kTimeElapsed = 97, kTimeElapsedRemaining = 98, kTrackLength = 99, kTrackInfo = 102, kTrackInfoArtist = 103,
    kTrackInfoTitle = 104,
};

constexpr double kLength = 330000;  // 5:30

// Positions are simply placed with at(), while levels come from samples pushed through the effect
// chains, so no test here has to play audio in real time.
class DeckDisplayValuesTest : public JogValuesFixture {
protected:
    void SetUp() override {
        JogValuesFixture::SetUp();
        // loadTone takes seconds while getLength answers in milliseconds. The assertion stops a
        // test early if the length is off, since nearly every expected time below is derived from
        // it.
        loadTone(0, kLength / 1000);
        ASSERT_NEAR(kLength, deck()->getLength(), 1);
    }
    // Sets the reported position of deck 0 in milliseconds. Nothing limits it to the track length,
    // which the past-an-hour check relies on.
    void at(double ms) { ui->position[0] = ms; }

    // Runs `seconds` of a sine of peak `peak` (of full scale) through a chain
    // with its meter and limiter on.
    static void feed(EffectGroup* chain, double peak, double seconds = 0.5) {
        // Effect 0 is the meter and effect 4 the limiter; the level test later reads its clip
        // value from parameter (0, 0) and the limiter gain from (4, 10).
        chain->setEffectState(0, 1);
        chain->setEffectState(4, 1);
        const double rate = chain->getSamplerate();
        for (int i = 0; i < int(seconds * rate); ++i) {
            // Both channels get the same 1 kHz sample, made afresh on each pass so that processed
            // output never feeds back. A peak of 4.0 reaches about 131068, which a float holds
            // without clipping.
            float l = float(peak * 32767 * std::sin(2 * M_PI * 1000 * i / rate)), r = l;
            chain->process(&l, &r);
        }
    }
    // Rising edges of a flag while the position moves from `from` over `span` ms in 10 ms steps.
    int blinks(int value, double from, double span) {
        int rises = 0;
        bool was = false;
        for (double p = from; p < from + span; p += 10) {
            at(p);
            const bool now = flag(value);
            // A flag already on at the start is not counted, because its rising edge lies before
            // the range; it still sets `was`, so the next rise needs an off state first.
            rises += now && !was && p > from;
            was = now;
        }
        return rises;
    }
};

TEST_F(DeckDisplayValuesTest, TimeTextsAndNumbers) {
    // 83400 ms is 1:23.4, which leaves 330000 - 83400 = 246600 ms, or 4:06.6.
    at(83400);
    EXPECT_EQ("01:23.4/05:30", text(kTimeInfo));
    EXPECT_EQ("04:06.60", text(kTimeRemaining, "mm:ss:ff"));
    EXPECT_EQ("-04:06.6", text(kTimeRemaining));
    EXPECT_EQ("01:23.4", text(kTimeElapsed));
    EXPECT_EQ("01:23.40", text(kTimeElapsed, "mm:ss:ff"));
    EXPECT_EQ("01:23.4", text(kTimeElapsedRemaining));
    EXPECT_EQ("-04:06.6", text(kTimeElapsedRemaining, "opposite"));
    EXPECT_FALSE(flag(kTimeElapsedRemaining));
    // One mode is shared: this push turns both the time info and the elapsed/remaining text to
    // remaining time, and "opposite" gives whichever of the two is not showing. The second push
    // below flips the same mode back.
    push("timeinfo");
    EXPECT_EQ("-04:06.6/05:30", text(kTimeInfo));
    EXPECT_EQ("-04:06.6", text(kTimeElapsedRemaining));
    EXPECT_EQ("01:23.4", text(kTimeElapsedRemaining, "opposite"));
    EXPECT_TRUE(flag(kTimeElapsedRemaining));
    push("timeelapsedremaining");
    EXPECT_EQ("01:23.4/05:30", text(kTimeInfo));

    struct Case {
        int value;
        const char* specifier;
        double number, max;
    } cases[] = {
        {kTimeRemaining, "", 246600, kLength}, {kTimeRemaining, "mm", 4, 60}, {kTimeRemaining, "ss", 6, 60},
        {kTimeRemaining, "ff", 60, 100},       {kTimeElapsed, "", 83400, kLength}, {kTimeElapsed, "mm", 1, 60},
        {kTimeElapsed, "ss", 23, 60},          {kTimeElapsed, "ff", 40, 100},   {kTrackLength, "", 0, kLength},
        {kTrackLength, "mm", 5, 60},           {kTrackLength, "ss", 30, 60},    {kTrackLength, "ff", 0, 100},
    };
    // Without a specifier the time values count milliseconds up to the track length; mm, ss and ff
    // pick out one field, with maxima of 60, 60 and 100. So 246600 ms splits into 4, 6 and 60
    // hundredths.
    for (const Case& k : cases) {
        EXPECT_NEAR(k.number, number(k.value, k.specifier), 1e-6) << k.value << " " << k.specifier;
        const std::string s = k.specifier;
        EXPECT_NEAR(k.max, ui->getValueDblMax(k.value, &s, 0), 1) << k.value << " " << k.specifier;
    }
    EXPECT_EQ("05:30", text(kTrackLength));

    at(3720000);  // past an hour: no decimals
    EXPECT_EQ("01:02:00", text(kTimeElapsed));
}

TEST_F(DeckDisplayValuesTest, EndOfTrackWarningBlinksWithThePosition) {
    EXPECT_EQ(2, blinks(kTimeInfo, kLength - 26000, 2000)) << "25 s left: once a second";
    EXPECT_EQ(5, blinks(kTimeRemaining, kLength - 9000, 2000)) << "8 s left: 2.5 times a second";
    EXPECT_EQ(1, blinks(kTimeElapsed, kLength - 57000, 5000)) << "under a minute: every 5 s";
    EXPECT_EQ(0, blinks(kTimeInfo, kLength - 90000, 10000));
    // A paused deck keeps its position, so its blink state stays.
    at(kLength - 8100);
    // The clock advances 20 x 37 = 740 ms in the loop, longer than the 400 ms blink period at this
    // position, so a blink driven by time instead of position would show.
    const bool frozen = flag(kTimeInfo);
    for (int i = 0; i < 20; ++i) {
        gNow += 37;
        EXPECT_EQ(frozen, flag(kTimeInfo));
    }
    // Once the audible end is known, it counts instead of the length.
    deck()->songEnd = kLength - 40000;
    // songEnd is now 290000 and the scan starts at 281000, 9 s before it. Measured against the
    // full length, 49 s would be left and the slow 5 s rhythm could not give five rises.
    deck()->autoEndDone = true;
    EXPECT_EQ(5, blinks(kTimeInfo, kLength - 49000, 2000));
}

TEST_F(DeckDisplayValuesTest, SettingElapsedTimeSeeks) {
    ui->setValueDbl(kTimeElapsed, nullptr, 0, 90000);
    ui->setValueDbl(kTimeElapsed, nullptr, 0, 1000);
    const std::string aligned = "aligned";
    ui->setValueDbl(kTimeElapsed, &aligned, 0, 60000);
    EXPECT_EQ((std::vector<std::string>{"setposition 0 90000", "setposition 0 1000", "setposition 0 60000 snap"}),
              ui->callsOf("setposition"));
    // On the real deck the position lands at 1:30.
    ui->realPositions = true;
    // Needs realPositions switched on first, as the check reads the position back from the deck
    // itself and not from the list of recorded calls.
    ui->setValueDbl(kTimeElapsed, nullptr, 0, 90000);
    EXPECT_NEAR(90000, deck()->getPosition(), 1);
    EXPECT_EQ("01:30.0", text(kTimeElapsed));
}

TEST_F(DeckDisplayValuesTest, NextBeatAndBarOnA120BpmDeck) {
    ui->realPositions = true;
    deck()->bpm = 120;
    deck()->bpmConfidence = 200;
    int n = -1;
    ASSERT_EQ(0, deck()->getClosestBeat(-1.0, &n));
    ASSERT_EQ(0, n) << "the grid starts at 0 with beat 0; bars begin on beats 1, 5, 9, ...";
    // At 120 BPM a beat lasts 500 ms and a bar 2000 ms, so bars begin at 500, 2500, 4500 and so
    // on. From 1300 the next beat is 1500 (200 away) and the next bar 2500 (1200 away). Exactly on
    // a beat, as at 1500, the distance is 0 and not a whole beat.
    struct Case {
        double position, beat, bar;
    } cases[] = {{1300, 200, 1200}, {1500, 0, 1000}, {2100, 400, 400}, {10010, 490, 490}, {10600, 400, 1900}};
    for (const Case& k : cases) {
        deck()->setPosition(k.position, false);
        EXPECT_NEAR(k.beat, number(kTimeRemaining, "nextbeat"), 1e-6) << k.position;
        EXPECT_NEAR(k.bar, number(kTimeRemaining, "nextmeasure"), 1e-6) << k.position;
    }
}

TEST_F(DeckDisplayValuesTest, LevelsLimiterAndClipFromTheChains) {
    feed(deck(0)->effects, 1.0);
    EXPECT_NEAR(1.0, number(kVuPlayer), 0.01) << "full-scale sine";
    EXPECT_NEAR(1.0, number(kVuPlayer, "1"), 0.01);
    EXPECT_NEAR(1.0, number(kVuPlayer, "2"), 0.01);
    feed(deck(1)->effects, 0.5);
    EXPECT_NEAR(0.5, number(kVuPlayer, "", 1), 0.01);
    feed(app->effects, 0.5);
    EXPECT_NEAR(0.5, number(kVuMaster), 0.01);
    // Each deck on its own output: the master level sums the decks (1.5), at most 1.
    app->USEEXTERNALMIXER = true;
    deck(1)->crossfaderSide = CROSSFADER_OFF;
    deck(1)->volume[0] = 0.5;
    // The tolerance is tight because the sum passes full scale and the reading is then held at
    // exactly 1, whatever small error the meters have.
    EXPECT_NEAR(1.0, number(kVuMaster, "", 0), 1e-9);
    deck(0)->volume[0] = 0.5;
    EXPECT_NEAR(0.75, number(kVuMaster, "", 0), 0.01) << "0.5 x 1.0 + 0.5 x 0.5";
    app->USEEXTERNALMIXER = false;

    // A master chain driven far over full scale: its limiter reduces.
    feed(app->effects, 4.0);
    const double masterGain = app->effects->getParameter(4, 10);
    // The gain is linear. It must be above 0 for the logarithm below to be finite, and below 0.9
    // to prove a real reduction of more than about 0.9 dB.
    ASSERT_GT(masterGain, 0.0);
    ASSERT_LT(masterGain, 0.9);
    const double masterDb = -20 * std::log10(masterGain);
    struct Case {
        const char* specifier;
        double db;
    } cases[] = {{"7", 0}, {"4", 0}, {"-1", masterDb}, {"pl", -20 * std::log10(deck(0)->effects->getParameter(4, 10))}};
    for (const Case& k : cases) EXPECT_NEAR(k.db, number(kLimiterCurrent, k.specifier), 1e-9) << k.specifier;
    // Without a specifier the reductions add up in dB, which is the same as multiplying the gains:
    // two gains of 0.5 give 0.25, about 12 dB. A gain of 0 counts as 1, as its logarithm would be
    // infinite.
    double all = masterGain;
    for (VellmixPlayer* d : app->decks) all *= d->effects->getParameter(4, 10) > 0 ? d->effects->getParameter(4, 10) : 1;
    EXPECT_NEAR(-20 * std::log10(all), number(kLimiterCurrent), 1e-9);
    EXPECT_EQ(12, ui->getValueDblMax(kLimiterCurrent, nullptr, 0));

    const double clip = app->effects->getParameter(0, 0) * 10;
    EXPECT_NEAR(clip, number(kClipping, "-1"), 1e-9);
    EXPECT_EQ(0, number(kClipping, "4"));
    // Without a specifier the clip reading is the largest of the chains, not their sum as with the
    // limiter.
    EXPECT_NEAR(std::max({clip, deck(0)->effects->getParameter(0, 0) * 10, deck(1)->effects->getParameter(0, 0) * 10}),
                number(kClipping), 1e-9);
}

TEST_F(DeckDisplayValuesTest, TrackInfoShowsTheBrowserRows) {
    SkinListBox list(nullptr, nullptr, nullptr);
    list.setColumns({"Title", "Artist"});
    list.addRow({"One", "A"}, nullptr);
    list.addRow({"Two", "B"}, nullptr);
    list.addRow({"Three", "C"}, nullptr);
    app->activeListBox = &list;
    // Row 1, "Two", is selected, so offsets of +1 and -1 reach the last and first rows while +2
    // and -2 fall outside the list and must give an empty text. The upper-case specifier shows
    // that case does not matter.
    list.selectItem(list.getRow(1), false);
    struct Case {
        const char* specifier;
        const char* text;
    } cases[] = {{"pl_active", "Two - B"}, {"PL_ACTIVE+1", "Three - C"}, {"pl_active-1", "One - A"},
                 {"pl_active+2", ""},      {"pl_active-2", ""}};
    for (const Case& k : cases) EXPECT_EQ(k.text, text(kTrackInfo, k.specifier)) << k.specifier;
    EXPECT_EQ("B", text(kTrackInfoArtist, "pl_active"));
    EXPECT_EQ("Two", text(kTrackInfoTitle, "pl_active"));

    SkinListBox folders(nullptr, nullptr, nullptr);
    folders.setColumns({"Name"});
    folders.addRow({"Crate"}, nullptr);
    folders.selectItem(folders.getRow(0), false);
    app->folderListBox[0] = &folders;
    EXPECT_EQ("Crate", text(kTrackInfoTitle, "pl_folder", 2)) << "player 0's folders when deck 2 has none";
    app->activeListBox = &folders;
    EXPECT_EQ("Crate", text(kTrackInfo, "pl_active"));
    // With a single column there is no artist to find, and the row's only text is given instead.
    EXPECT_EQ("Crate", text(kTrackInfoArtist, "pl_active"));
    // The application holds plain pointers to lists that live on this test's stack, so both are
    // cleared before the lists go out of scope. The checks above are all EXPECTs, which carry on
    // after a failure and so still reach this point.
    app->activeListBox = nullptr;
    app->folderListBox[0] = nullptr;
    EXPECT_EQ("", text(kTrackInfoArtist, "pl_active"));
}

}  // namespace
