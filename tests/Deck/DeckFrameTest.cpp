// The deck's frame work (held seeks, auto-cue and end of audio, measured
// gain, end of song, LFO), timecode switch-on and calibration, and the live
// inputs, on deck 0 of a fresh application object with the test clock. The
// player is the transport tests' double unless a real player is needed.
#include "DeckTransportTestUtil.h"
#include "FinalScratch.h"
#include "DeckToneUtil.h"
#include "ID3v2Tag.h"
#include "SkinInterface.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "Player.h"
#include "TimecodeSignal.h"
#include "TimecodeTables.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "WaveForm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>

using namespace transporttest;
using vellmixtest::gNow;

namespace {

// The double with the stripe scale and the figures the frame work reads.
class FramePlayer : public FakePlayer {
public:
    double getParameter(int id, int index = 0) override {
        auto it = extra.find(id);
        if (it != extra.end()) return it->second;
        return FakePlayer::getParameter(id, index);
    }
    void setParameter(int id, double value, double value2 = 0.0) override {
        if (id == PLAYERPARAM_FIRST_BEAT || id == PLAYERPARAM_TIMECODE_STATS || id == PLAYERPARAM_TIMECODE_TOLERANCE)
            extra[id] = value;
        FakePlayer::setParameter(id, value, value2);
    }
    std::map<int, double> extra;
};

class DeckFrameTest : public DeckFixture {
protected:
    void SetUp() override {
        DeckFixture::SetUp();
        deck->player = &frame;
        gNow = 1000.0;
        deck->lastUpdateTime = deck->autoCueCheckTime = deck->codeRateTime = gNow;
    }
    void at(double ms, bool playing) {
        frame.position = frame.frames(ms);
        frame.playing = playing ? 1.0 : 0.0;
    }
    void tick(double ms) {
        gNow += ms;
        deck->update();
    }
    FramePlayer frame;
};

TEST_F(DeckFrameTest, HeldSeeksStepByBeatsAndGrow) {
    userBPM(120.0);  // 500 ms a beat
    struct Case {
        double amount;
        std::vector<std::pair<int, double>> steps;  // step number (1-based) -> beats moved
    };
    const Case cases[] = {
        {1.0, {{1, 1}, {15, 1}, {16, 2}}},
        {0.5, {{1, 0.5}, {9, 0.5}, {10, 0}, {15, 0}, {16, 1}}},
        {-0.2, {{1, -0.25}, {11, -0.25}, {12, -0.5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        at(100000.0, false);
        deck->seekSpeed = c.amount;
        deck->seekMode = 0;
        deck->seekNextTime = gNow;
        std::vector<double> moved;
        for (int i = 0; i < 16; ++i) {
            const double before = deck->getPosition();
            tick(231.0);
            moved.push_back((deck->getPosition() - before) / 500.0);
        }
        for (const auto& [step, beats] : c.steps) EXPECT_NEAR(moved[size_t(step - 1)], beats, 1e-6) << step;
        // No step before 230 ms have passed.
        const double before = deck->getPosition();
        tick(100.0);
        EXPECT_EQ(deck->getPosition(), before);
    }
    // Seconds.
    deck->seekSpeed = 2.0;
    deck->seekMode = 1;
    deck->seekNextTime = gNow;
    const double before = deck->getPosition();
    tick(231.0);
    EXPECT_NEAR(deck->getPosition() - before, 2000.0, 1e-6);
    EXPECT_NEAR(deck->seekSpeed, 2.1, 1e-9);
}

TEST_F(DeckFrameTest, ALongFrameGapCountsAsOneFrameAndAHeldLoopMoveGrows) {
    // The glide moves one millionth a millisecond: a 2 s gap moves it as 33 ms do.
    deck->setPitch(1.0, true);
    deck->setPitchTo(1.01);
    tick(2000.0);
    EXPECT_NEAR(deck->pitch.get(), 1.0 + 33e-6, 1e-9);
    tick(100.0);
    EXPECT_NEAR(deck->pitch.get(), 1.0 + 133e-6, 1e-9);

    // The loop moves by speed x held time / 5 ms each frame.
    deck->setPitch(1.0, true);
    frame.loopStart = frame.frames(10000.0);
    frame.loopEnd = frame.frames(12000.0);
    deck->loopMoveSpeed = 0.5;
    deck->loopMoveStartTime = gNow;
    tick(5.0);  // 0.5 ms: below the 1 ms the move needs
    EXPECT_NEAR(frame.ms(frame.loopStart), 10000.0, 1e-6);
    tick(35.0);  // held 40 ms: 4 ms
    EXPECT_NEAR(frame.ms(frame.loopStart), 10004.0, 1e-6);
    tick(40.0);  // held 80 ms: 8 ms more
    EXPECT_NEAR(frame.ms(frame.loopStart), 10012.0, 1e-6);
    EXPECT_NEAR(frame.ms(frame.loopEnd), 12012.0, 1e-6);
    deck->loopMoveSpeed = 0.0;
    tick(40.0);
    EXPECT_NEAR(frame.ms(frame.loopStart), 10012.0, 1e-6);
}

TEST_F(DeckFrameTest, AutoCueFindsTheFirstSoundOnlyBeforeThePlay) {
    // 3 s of silence at 40 stripes per second, then sound.
    frame.extra[PLAYERPARAM_DETAILED_MAX] = 1e7;  // energy = stripe x 40 x 1e7
    frame.stripes.assign(400, 0.0);
    for (size_t i = 120; i < 400; ++i) frame.stripes[i] = 1.0;
    tick(600.0);
    EXPECT_TRUE(deck->autoCueDone);
    EXPECT_DOUBLE_EQ(deck->autoCue, 2975.0);
    EXPECT_DOUBLE_EQ(deck->cuePoint, 2975.0);
    EXPECT_NEAR(frame.ms(frame.position), 2975.0, 1e-6);
    EXPECT_NEAR(frame.ms(frame.extra[PLAYERPARAM_FIRST_BEAT]), 3000.0, 1e-6);

    // A scan after the first play no longer moves the cue or the deck.
    deck->firstPlayed = true;
    deck->autoCueDone = false;
    frame.stripes.assign(400, 0.0);
    for (size_t i = 200; i < 400; ++i) frame.stripes[i] = 1.0;
    at(10000.0, false);
    tick(600.0);
    EXPECT_DOUBLE_EQ(deck->autoCue, 4975.0);
    EXPECT_DOUBLE_EQ(deck->cuePoint, 2975.0);
    EXPECT_NEAR(frame.ms(frame.position), 10000.0, 1e-6);

    // No step within 500 ms of the last.
    deck->autoCueDone = false;
    tick(400.0);
    EXPECT_FALSE(deck->autoCueDone);
}

TEST_F(DeckFrameTest, ALoudStartGivesUpAfterTenAnalysedSecondsAndTheEndIsFound) {
    const double rate = 44100.0;
    if (!frame.waveform) frame.waveform = new WaveForm(rate, frame.length);   // the player owns and frees it
    frame.waveform->initStripes(rate, frame.length);
    const double overview = frame.waveform->getNbStripes();
    ASSERT_GT(overview, 0);
    frame.extra[PLAYERPARAM_DETAILED_MAX] = 1e7;
    frame.stripes.assign(300 * 40, 1.0);  // loud from stripe 0
    // 300 s over the overview: 9 s analysed, then 11 s.
    frame.extra[PLAYERPARAM_STRIPE_POS] = 9.0 * overview / 300.0;
    tick(600.0);
    EXPECT_FALSE(deck->autoCueDone);
    frame.extra[PLAYERPARAM_STRIPE_POS] = 11.0 * overview / 300.0;
    tick(600.0);
    EXPECT_TRUE(deck->autoCueDone);
    EXPECT_DOUBLE_EQ(deck->autoCue, 0.0);
    EXPECT_FALSE(deck->autoEndDone);

    // Fully analysed: the last stripe above the threshold within the last 60 s.
    const int n = int(frame.waveform->getNbDetailedStripes());
    ASSERT_GT(n, 60 * 40);
    frame.stripes.assign(size_t(n), 0.0);
    for (int i = 0; i <= n - 401; ++i) frame.stripes[size_t(i)] = 1.0;   // the last 10 s silent
    frame.extra[PLAYERPARAM_STRIPE_POS] = overview - 1;
    deck->songEnd = 1.0;
    tick(600.0);
    EXPECT_TRUE(deck->autoEndDone);
    EXPECT_DOUBLE_EQ(deck->songEnd, (n - 400) * 1000.0 / 40.0);

    // Silent for all of the last 60 s: songEnd stays.
    frame.stripes.assign(size_t(n), 0.0);
    for (int i = 0; i < n - 60 * 40 - 5; ++i) frame.stripes[size_t(i)] = 1.0;
    deck->autoEndDone = false;
    deck->songEnd = 123.0;
    tick(600.0);
    EXPECT_TRUE(deck->autoEndDone);
    EXPECT_DOUBLE_EQ(deck->songEnd, 123.0);
}

TEST_F(DeckFrameTest, AMeasuredGainIsWrittenAndAppliedOnlyBeforeThePlay) {
    CID3v2Tag tag;
    deck->tag = &tag;
    frame.extra[PLAYERPARAM_REPLAYGAIN] = -6.0;
    frame.extra[PLAYERPARAM_MAX_PEAK] = 16384.0;
    for (bool played : {false, true}) {
        SCOPED_TRACE(played);
        deck->replayGain = 1.0;
        deck->replayGainSet = false;
        deck->firstPlayed = played;
        frame.extra[PLAYERPARAM_REPLAYGAIN_DONE] = 0.0;
        tick(40.0);
        EXPECT_FALSE(deck->replayGainSet);  // analysis not done
        frame.extra[PLAYERPARAM_REPLAYGAIN_DONE] = 1.0;
        tick(40.0);
        EXPECT_TRUE(deck->replayGainSet);
        float peak = 0, gain = 0, album = 0;
        tag.getReplayGain(&peak, &gain, &album);
        EXPECT_NEAR(gain, -6.0f, 0.01f);
        EXPECT_NEAR(peak, 0.5f, 0.001f);
        if (played) EXPECT_DOUBLE_EQ(deck->replayGain.get(), 1.0);
        else EXPECT_NEAR(deck->replayGain.get(), std::pow(10.0, (-6.0 + app->REPLAYGAIN_PREAMP) / 20.0), 1e-6);
    }
}

TEST_F(DeckFrameTest, ASongStoppedAtItsEndReturnsToTheCueAndAPlayIsNoted) {
    deck->cuePoint = 1234.0;
    frame.position = frame.length;
    tick(40.0);
    EXPECT_NEAR(frame.ms(frame.position), 1234.0, 1e-6);
    EXPECT_FALSE(deck->firstPlayed);
    frame.playing = 1.0;
    tick(40.0);
    EXPECT_TRUE(deck->firstPlayed);
    EXPECT_NEAR(double(deck->firstPlayedTime), double(time(nullptr)), 5.0);
}

TEST_F(DeckFrameTest, TheLfoCompletesAWaveEveryFourBeats) {
    userBPM(120.0);
    deck->lfoOn = true;
    deck->lfoSpeed = 4.0;
    deck->lfoTime = gNow;
    tick(500.0);
    EXPECT_NEAR(deck->lfoPhase, 0.25, 1e-9);
    for (int i = 0; i < 3; ++i) tick(500.0);
    EXPECT_NEAR(std::fmod(deck->lfoPhase + 0.5, 1.0), 0.5, 1e-9);  // a whole wave in 2000 ms
    // A pause restarts from where it stood.
    tick(5000.0);
    EXPECT_NEAR(std::fmod(deck->lfoPhase + 0.5, 1.0), 0.5, 1e-9);
    // 0 beats: the period's 1 ms floor, 0.25 ms moves a quarter wave.
    deck->lfoSpeed = 0.0;
    deck->lfoPhase = 0.0;
    tick(0.25);
    EXPECT_NEAR(deck->lfoPhase, 0.25, 1e-9);
}

// ---- timecode ----

std::string tableDir(Vellmix* app) { return app->supportFolder + "/vinylcontrol"; }

void writeTable(Vellmix* app, int type, const std::string& name) {
    tcsignal::Generator g;
    g.type = type == 7 ? 2 : type;
    const auto entries = tcsignal::buildTable(g, 0, 200, 0, 0);
    std::ofstream(tableDir(app) + "/" + name, std::ios::binary) << tcsignal::tableFile(type, entries);
}

TEST_F(DeckFrameTest, SwitchOnForEveryTypeWithAndWithoutTables) {
    makeDirectory(tableDir(app));
    struct Case {
        int type;
        const char* file;     // table written, or nullptr
        int mode;             // 0 absolute, 1 relative
    };
    const Case cases[] = {
        {0, nullptr, 1}, {0, "finalscratch_binary.dat", 0},
        {1, nullptr, 1}, {1, "virtualdj_binary.dat", 0},
        {2, nullptr, 1}, {2, "ssl_binary.dat", 0},
        {7, nullptr, 1}, {7, "ssl_binary_cd.dat", 0},
        {6, nullptr, 1}, {6, "traktorscratch_binary.dat", 1}, {6, "traktor_binary.dat", 0},
        {3, nullptr, 1}, {5, nullptr, 1}, {4, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + (c.file ? c.file : "-"));
        VellmixPlayer d(app, -1);
        d.vinylControlType = c.type;
        if (c.file) writeTable(app, c.type, c.file);
        d.setVinylControl(true, 2);
        ASSERT_NE(d.vinylControl, nullptr);
        EXPECT_EQ(d.getVCParam(14), c.mode);
        EXPECT_EQ(d.getVCParam(20), c.type == 7 ? 2 : c.type);
        EXPECT_TRUE(d.vinylControlOn);
        EXPECT_EQ(d.vinylControlInput, 2);
        if (c.file) std::remove((tableDir(app) + "/" + c.file).c_str());
    }
}

TEST_F(DeckFrameTest, SwitchOnPassesTheSettingsAndKeepsRelativeMode) {
    app->VC_LATENCY = 9.0;
    struct Case {
        double minSensitivity, gain, expected;
    };
    for (const Case& c : {Case{5, 20, 100}, Case{5, 1, 350}, Case{40, 1, 40}}) {
        VellmixPlayer d(app, -1);
        d.vinylControlType = 4;
        app->VC_MINSENSITIVITY = c.minSensitivity;
        d.vcGain = c.gain;
        d.vcSpeedMultiplier = 1.25;
        d.setVinylControl(true, 0);
        EXPECT_EQ(d.getVCParam(21), c.expected);
        EXPECT_DOUBLE_EQ(d.getVCParam(19), c.gain);
        EXPECT_DOUBLE_EQ(d.getVCParam(16), 1.25);
        EXPECT_DOUBLE_EQ(d.getVCParam(11), 9.0);
        EXPECT_EQ(d.getVCParam(14), 0);  // type 4: absolute
    }
    // A second switch-on keeps a decoder that went relative; the preference starts relative.
    deck->vinylControlType = 4;
    deck->setVinylControl(true, 0);
    deck->setVCParam(14, 1);
    deck->setVinylControl(false, 0);
    deck->setVinylControl(true, 0);
    EXPECT_EQ(deck->getVCParam(14), 1);
    VellmixPlayer preferred(app, -1);
    preferred.vinylControlType = 4;
    preferred.vcRelativePreferred = true;
    preferred.setVinylControl(true, 1);
    EXPECT_EQ(preferred.getVCParam(14), 1);
    EXPECT_DOUBLE_EQ(frame.extra[PLAYERPARAM_TIMECODE_TOLERANCE], deck->vcPitchVariance);
}

// A switch-on that asks for a measurement while the deck plays measures the
// record's speed for 700 ms, then sets the multiplier that makes it the
// player's speed; the player is told while it runs.
TEST_F(DeckFrameTest, ASpeedMeasurementSetsTheMultiplierThatMatchesThePlayersSpeed) {
    struct Case {
        bool playing, signal;
        double multiplier;  // expected afterwards
    };
    for (const Case& c : {Case{true, true, 1.5 / 1.02}, Case{true, false, 1.25}, Case{false, true, 1.25}}) {
        SCOPED_TRACE(std::string(c.playing ? "playing" : "stopped") + (c.signal ? ", signal" : ", silence"));
        VellmixPlayer d(app, -1);
        FramePlayer p;
        d.player = &p;
        p.playing = c.playing ? 1.0 : 0.0;
        p.speed = 1.5;
        d.vinylControlType = 4;
        d.vcSpeedMultiplier = 1.25;
        d.vcMeasuring = true;
        d.lastUpdateTime = d.autoCueCheckTime = d.codeRateTime = gNow;
        d.setVinylControl(true, 0);
        EXPECT_EQ(bool(p.timecodeMeasuring), c.playing);
        if (c.signal) {
            tcsignal::Generator g;
            g.type = 4;
            g.rate = int(d.getSamplerate());
            g.setNeedleMs(20000.0);
            auto* decoder = static_cast<FinalScratch*>(d.vinylControl);
            for (int f = 0; f < g.rate; ++f) {
                float l = 0, r = 0;
                g.next(1.02, l, r);
                decoder->calculate(l, r);
            }
        }
        gNow += 650.0;
        d.update();
        EXPECT_DOUBLE_EQ(d.getVCParam(16), 1.25) << "still measuring";
        gNow += 60.0;
        d.update();
        EXPECT_NEAR(d.getVCParam(16), c.multiplier, 0.01);
        EXPECT_FALSE(p.timecodeMeasuring);
        d.player = nullptr;
    }
}

TEST_F(DeckFrameTest, SwitchingOffCorrectsThePitchWithinOnePercent) {
    FakePlayer otherPlayer;
    VellmixPlayer* other = app->decks[1];
    other->player = &otherPlayer;
    other->bpm = 120.0;
    other->bpmConfidence = 200;
    struct Case {
        bool setting;
        double myBpm, expectedPitch;
    };
    for (const Case& c : {Case{true, 119.0, 120.0 / 119.0}, Case{true, 110.0, 1.0}, Case{false, 119.0, 1.0}}) {
        SCOPED_TRACE(c.myBpm);
        app->VC_CORRECTPITCHONDISABLE = c.setting;
        userBPM(c.myBpm);
        deck->setPitch(1.0, true);
        deck->vinylControlType = 4;
        deck->setVinylControl(true, 0);
        deck->setVinylControl(false, 0);
        EXPECT_FALSE(deck->vinylControlOn);
        EXPECT_NEAR(deck->getPitch(true), c.expectedPitch, 1e-6);
    }
    other->player = nullptr;
}

TEST_F(DeckFrameTest, CodesPerSecondAndTheExpectedRate) {
    deck->vinylControlType = 4;
    deck->setVinylControl(true, 0);
    frame.speed = 1.5;  // pitch mode 0 copies it into the deck's pitch under timecode
    struct Case {
        int type;
        float expected;
    };
    for (const Case& c : {Case{1, 153.0f}, Case{2, 153.0f}, Case{3, 100.0f}, Case{4, 243.75f}, Case{0, 225.0f},
                          Case{6, 225.0f}}) {
        deck->setVCParam(20, c.type);
        tick(1001.0);
        EXPECT_NEAR(deck->expectedCodeRate, c.expected, 0.05) << c.type;  // the copied pitch is smoothed
    }
    // The speed multiplier divides it out.
    deck->setVCSpeedMultiplier(1.5);
    deck->setVCParam(20, 4);
    tick(1001.0);
    EXPECT_NEAR(deck->expectedCodeRate, 162.5f, 0.05);
    // No step before 1000 ms.
    deck->setVCParam(20, 3);
    tick(500.0);
    EXPECT_NEAR(deck->expectedCodeRate, 162.5f, 0.05);
}

TEST_F(DeckFrameTest, LoopsUnderTimecodeByLoopBehaviour) {
    userBPM(120.0);
    at(10000.0, true);
    for (int behaviour : {0, 1, 2}) {
        SCOPED_TRACE(behaviour);
        app->VC_LOOPBEHAVIOR = behaviour;
        deck->loopStop();
        frame.loopOn = false;
        deck->vinylControlType = 4;
        deck->setVinylControl(true, 0);
        deck->setVCParam(14, 0);
        deck->loopStart();
        switch (behaviour) {
        case 0:  // the echo loops; the decoder stays absolute, the player does not loop
            EXPECT_EQ(deck->getVCParam(14), 0);
            EXPECT_FALSE(frame.loopOn);
            EXPECT_TRUE(deck->vinylControlOn);
            break;
        case 1:
            EXPECT_EQ(deck->getVCParam(14), 1);
            EXPECT_TRUE(frame.loopOn);
            EXPECT_TRUE(deck->vinylControlOn);
            break;
        default:
            EXPECT_FALSE(deck->vinylControlOn);
            EXPECT_TRUE(frame.loopOn);
            break;
        }
    }
}

// A decoder whose needle stands where the test puts it, and a skin that
// reports the signal quality.
class NeedleDecoder : public FinalScratch {
public:
    NeedleDecoder() : FinalScratch(44100.0) {}
    double getParameter(int id, int index) override {
        if (id == 28) return inArea ? 1.0 : 0.0;
        if (id == 1) return positionMs;
        return FinalScratch::getParameter(id, index);
    }
    bool inArea = false;
    double positionMs = 0.0;
};
class QualitySkin : public SkinInterface {
public:
    double getValueDblRelative(int value, const std::string*, int) override { return value == 180 ? quality : 0.0; }
    double quality = 0.0;
};

TEST_F(DeckFrameTest, TheNeedleInTheSelectionAreaScrollsTheListAndLoadsTheRowWhenPutBack) {
    const std::string song = dir.path() + "/b.wav";
    vellmixtest::makeTone(song, 440.0, 0.3, 1);
    SkinListBox list(nullptr, nullptr, nullptr);
    list.setColumns({"Title", "FileName"});
    SkinListItem* first = list.addRow({"a", dir.path() + "/a.wav"}, nullptr);
    list.addRow({"b", song}, nullptr);
    list.selectItem(first, false);
    QualitySkin skin;
    app->skinInterface = &skin;
    app->activeListBox = &list;
    auto* decoder = new NeedleDecoder();
    deck->vinylControl = decoder;  // the deck deletes it
    deck->vinylControlOn = true;

    // Slower than normal (pitch 0.5 copied from the player) with no signal
    // quality: half a step a frame, one row after more than five.
    decoder->inArea = true;
    frame.speed = 0.5;
    for (int i = 0; i < 10; ++i) tick(40.0);
    EXPECT_EQ(list.getSelectedItem(0), first);
    tick(40.0);
    ASSERT_NE(list.getSelectedItem(0), first);
    EXPECT_EQ(*list.getSelectedItem(0)->getColumnByName("FileName"), song);
    EXPECT_TRUE(deck->trackSelectMoved);

    // Out of the area with a weak signal: nothing yet; then a clear signal
    // near the record's start loads the selected row.
    decoder->inArea = false;
    frame.speed = 1.0;
    decoder->positionMs = 5000.0;
    tick(40.0);
    EXPECT_TRUE(deck->trackSelectMoved);
    EXPECT_EQ(deck->tag, nullptr);
    skin.quality = 0.5;
    tick(40.0);
    EXPECT_FALSE(deck->trackSelectMoved);
    ASSERT_NE(deck->tag, nullptr);
    EXPECT_EQ(deck->tag->path, song);

    deck->vinylControlOn = false;
    app->activeListBox = nullptr;
    app->skinInterface = nullptr;
}

// The calibration on a decoder fed a carrier on the left channel only, or
// the same signal on both.
TEST_F(DeckFrameTest, CalibrationReportAndItsWarnings) {
    for (bool mono : {false, true}) {
        SCOPED_TRACE(mono);
        deck->vcCalibrating = false;
        deck->vinylControlType = 4;
        deck->vcCallibrate();
        ASSERT_TRUE(deck->vinylControlOn);
        ASSERT_TRUE(deck->vcCalibrating);
        EXPECT_EQ(frame.extra[PLAYERPARAM_TIMECODE_STATS], 1.0);
        for (int i = 0; i < 4000; ++i) {
            const float l = float(8000.0 * std::sin(i * 0.07));
            deck->vinylControl->calculate(l, mono ? l : 0.0f);
        }
        tick(4000.0);
        EXPECT_TRUE(deck->vcCalibrating);
        tick(5001.0);
        EXPECT_FALSE(deck->vcCalibrating);
        EXPECT_EQ(frame.extra[PLAYERPARAM_TIMECODE_STATS], 0.0);

        const std::string path = app->supportFolder + "/callibrate_1.jpg";
        FILE* p = popen(("identify -format \"%w %h %Q\" '" + path + "'").c_str(), "r");
        ASSERT_NE(p, nullptr);
        char out[64] = {};
        const size_t got = fread(out, 1, sizeof out - 1, p);
        pclose(p);
        EXPECT_EQ(std::string(out, got), "1024 500 88");

        const std::string& text = deck->calibrationReportText;
        const std::string right = "Warning: There might be a problem with the right input channel!";
        const std::string similar = "Warning: Left and right channels look very similar";
        size_t count = 0;
        for (size_t at = text.find(right); at != std::string::npos; at = text.find(right, at + 1)) ++count;
        EXPECT_EQ(count, mono ? 0u : 2u);
        EXPECT_EQ(text.find(similar) != std::string::npos, mono);
        EXPECT_NE(text.find("Deck: 1\n"), std::string::npos);
        EXPECT_NE(text.find("Codes Detected: "), std::string::npos);
    }
}

// ---- live inputs ----

TEST_F(DeckFrameTest, InputPassthroughTogglesAndSwitches) {
    deck->player = nullptr;
    deck->loadInputPassthrough(0);
    EXPECT_TRUE(deck->liveInput);
    EXPECT_TRUE(deck->songLoaded);
    ASSERT_NE(deck->tag, nullptr);
    EXPECT_EQ(deck->tag->path, app->appFolder + "/input1.ogg");
    EXPECT_EQ(deck->player, deck->memoryPlayer);
    EXPECT_EQ(deck->kind, 1);
    ASSERT_NE(deck->liveWaveform, nullptr);

    deck->loadInputPassthrough(0);
    EXPECT_FALSE(deck->liveInput);
    EXPECT_FALSE(deck->songLoaded);

    deck->loadInputPassthrough(0);
    deck->loadInputPassthrough(1);
    EXPECT_TRUE(deck->liveInput);
    EXPECT_TRUE(deck->songLoaded);
    EXPECT_EQ(deck->vinylControlInput, 1);
    EXPECT_EQ(deck->tag->path, app->appFolder + "/input2.ogg");
    deck->tag = nullptr;
}

long long gRequested = 0;
bool gFail = false;
int16_t* countingAllocator(long long samples) {
    gRequested = samples;
    return gFail ? nullptr : new int16_t[size_t(samples)];
}

TEST_F(DeckFrameTest, RecordInputAllocatesNineHundredSecondsOrStaysEmpty) {
    auto saved = VellmixPlayer::allocateRecordBuffer;
    VellmixPlayer::allocateRecordBuffer = countingAllocator;
    ASSERT_EQ(app->getSamplerate(), 48000.0);
    deck->player = nullptr;
    deck->loadRecordInput(0);
    EXPECT_EQ(gRequested, 86400000);
    EXPECT_EQ(deck->sharedBufferSize, 86400000);
    ASSERT_NE(deck->player, nullptr);
    EXPECT_EQ(deck->player, deck->memoryPlayer);
    EXPECT_EQ(deck->player->getParameter(PLAYERPARAM_LENGTH), 21600000.0);
    EXPECT_TRUE(deck->liveInputRecording);
    EXPECT_TRUE(deck->songLoaded);
    EXPECT_FALSE(deck->autoCueDone);
    EXPECT_EQ(deck->tag->path, app->appFolder + "/record1.ogg");

    // The buffer is reused.
    gRequested = 0;
    deck->loadRecordInput(1);
    EXPECT_EQ(gRequested, 0);
    EXPECT_EQ(deck->vinylControlInput, 1);

    // A buffer that cannot be had leaves the deck empty.
    deck->tag = nullptr;
    delete[] deck->sharedBuffer;
    deck->sharedBuffer = nullptr;
    deck->sharedBufferSize = 0;
    if (deck->memoryPlayer) deck->memoryPlayer->updateBuffer(nullptr, 0);
    gFail = true;
    deck->loadRecordInput(0);
    gFail = false;
    EXPECT_EQ(deck->player, nullptr);
    EXPECT_FALSE(deck->songLoaded);
    EXPECT_FALSE(deck->liveInputRecording);
    VellmixPlayer::allocateRecordBuffer = saved;
}

}  // namespace
