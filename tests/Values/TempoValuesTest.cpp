// The tempo, beat-grid and key values and the waveform, spectrum and meter
// values through the real skin command layer (getters, setters, the click
// frame over a window read from text) onto the real application object and
// its decks, with sox-made tones on the decks and tags written by mutagen
// and read back by mutagen.
#include "TempoValuesTestUtil.h"

#include "EffectGroup.h"
#include "ID3v2Tag.h"
#include "Sampler.h"
#include "VellmixAudioDevice.h"
#include "WaveForm.h"

#include <cmath>

using namespace tempovalues;
using vellmixtest::gNow;

namespace {

enum {
    kPitch = 71, kBpm = 139, kBpmDetection = 140, kMatchBpm = 141, kBeatSync = 144, kSetBeat = 145,
    kRemoveBeat = 146, kBothZoom = 152, kZoom = 153, kSpectrum = 156, kBeatLeds = 157, kAutoGain = 158,
    kCpuUsage = 159, kMusicalKey = 164,
};

class TempoValuesTest : public TempoValuesFixture {
protected:
    void SetUp() override {
        SetUpWith({"bpm_up", "bpm_down", "matchbpm", "tapbpm", "beatgrid_setbeat", "beatgrid_removebeat",
                   "automaticgaincontrol"});
        loadTone(0);
    }
    void TearDown() override {
        VellmixPlayer::detectorParameter = savedDetector;
        TempoValuesFixture::TearDown();
    }

    // An MP3 whose ID3v2 tag mutagen wrote with the given frames ("TKEY=Am").
    std::string taggedMp3(const std::string& name, const std::vector<std::string>& frames) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(vxtest::runOk({"sox", "-n", "-r", "44100", "-c", "2", path, "synth", "1", "sine", "440"}));
        std::string script =
            "import sys\nfrom mutagen.id3 import ID3, Frames\nt = ID3()\n"
            "for f in sys.argv[2:]:\n    k, v = f.split('=', 1)\n    t.add(Frames[k](encoding=3, text=[v]))\n"
            "t.save(sys.argv[1])\n";
        std::vector<std::string> argv = {vxtest::python(), "-c", script, path};
        argv.insert(argv.end(), frames.begin(), frames.end());
        EXPECT_TRUE(vxtest::runOk(argv));
        return path;
    }
    // A text frame of the file's tag as mutagen reads it.
    std::string mutagenFrame(const std::string& path, const std::string& id) {
        const vxtest::RunResult r = vxtest::run(
            {vxtest::python(), "-c",
             "import sys\nfrom mutagen.id3 import ID3\nprint(ID3(sys.argv[1])[sys.argv[2]].text[0], end='')", path,
             id});
        EXPECT_EQ(0, r.exitCode) << r.err;
        return r.out;
    }

    VellmixPlayer* deck(int d) { return app->decks[d]; }
    // The player's speed glides to a new pitch over the frames it makes.
    void settle(int d) {
        float l, r;
        for (int i = 0; i < 4800; ++i) deck(d)->player->process(&l, &r);
    }

    double (*savedDetector)(Player*, int) = VellmixPlayer::detectorParameter;
};

// The detector's reading the decks see: 127.9 BPM at 87 %.
double detector1279(Player*, int id) { return id == 0 ? 127.9 : 87.0; }

}  // namespace

TEST_F(TempoValuesTest, BpmTextsFlagAndDetection) {
    userBPM(0, 128.6);
    const std::pair<const char*, const char*> texts[] = {
        {"", "128.6"}, {" 00000", " 12860"}, {"0", "129"}, {"0.00", "128.60"}, {"0.000", "128.600"}, {"other", "128.6"},
    };
    for (const auto& [specifier, expected] : texts) EXPECT_EQ(expected, text(kBpm, specifier)) << '"' << specifier << '"';
    userBPM(0, 95.3);
    EXPECT_EQ(" 09530", text(kBpm, " 00000"));
    EXPECT_EQ(95.3, number(kBpm));
    EXPECT_EQ(250.0, ui->getValueDblMax(kBpm, nullptr, 0));
    EXPECT_EQ(250.0, ui->getValueDblMax(kBpmDetection, nullptr, 0));

    // Lit above confidence 59.
    for (const auto& [confidence, lit] : {std::pair{59, false}, {60, true}, {200, true}, {0, false}}) {
        deck(0)->bpmConfidence = confidence;
        EXPECT_EQ(lit, flag(kBpm)) << confidence;
    }

    VellmixPlayer::detectorParameter = detector1279;
    deck(0)->bpmConfidence = 0;
    EXPECT_EQ("127.9 (87%)", text(kBpmDetection));
    EXPECT_NEAR(127.9, number(kBpmDetection), 1e-9);
    // An empty deck shows no tempo (its placeholder means nothing).
    EXPECT_EQ("", text(kBpmDetection, "", 1));
}

TEST_F(TempoValuesTest, BpmStepsDoubleHalveAndTheTagHoldsTheResult) {
    const std::string song = taggedMp3("stepped.mp3", {"TIT2=Stepped"});
    CID3v2Tag tag;
    ASSERT_TRUE(tag.readFromFile(song));
    deck(0)->tag = &tag;
    struct Step {
        const char* value;
        const char* specifier;
        int modifiers;
        double from, to;
    };
    const Step steps[] = {
        {"bpm_up", "0.1", 0, 120, 120.1},   {"bpm_down", "", 0, 120, 119},   {"bpm_up", "", 0, 99.5, 100.5},
        {"bpm_up", "0.1", 1, 70, 140},      {"bpm_up", "0.1", 1, 140, 70},   {"bpm_down", "5", 8, 70, 140},
        {"bpm_down", "-2", 0, 100, 102},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.value) + " " + s.specifier + " from " + std::to_string(s.from));
        deck(0)->bpm = s.from;
        deck(0)->bpmConfidence = 30;
        push(s.value, s.specifier, 0, s.modifiers);
        EXPECT_NEAR(s.to, deck(0)->bpm, 1e-9);
        EXPECT_EQ(200, deck(0)->bpmConfidence);
    }
    // The tag written to the file holds the last value for other programs.
    deck(0)->bpm = 120;
    push("bpm_up", "0.1");
    ASSERT_TRUE(tag.writeToFile(song));
    deck(0)->tag = nullptr;
    EXPECT_EQ("120.10", mutagenFrame(song, "TBPM"));
    EXPECT_EQ("Stepped", mutagenFrame(song, "TIT2"));
}

TEST_F(TempoValuesTest, MatchingChoosesTheOtherDeckAndTheMode) {
    for (int d = 1; d < 4; ++d) loadTone(d);
    userBPM(0, 110);
    userBPM(1, 125);
    userBPM(2, 100);
    userBPM(3, 120);
    // Deck 2 without a specifier: the deck that plays, else the lowest other.
    playing(3, true);
    push("matchbpm", "", 2);
    EXPECT_NEAR(1.2, deck(2)->getPitch(false), 1e-9);
    settle(2);
    EXPECT_TRUE(flag(kMatchBpm, "3", 2));
    EXPECT_EQ("Yes", text(kMatchBpm, "3", 2));
    EXPECT_FALSE(flag(kMatchBpm, "", 2));  // against deck 1
    EXPECT_EQ("No", text(kMatchBpm, "", 2));
    playing(3, false);
    deck(2)->setPitch(1.0, true);
    push("matchbpm", "", 2);
    EXPECT_NEAR(1.1, deck(2)->getPitch(false), 1e-9);
    // A digit above 3 keeps the default other deck (deck 1 for deck 2).
    deck(2)->setPitch(1.0, true);
    push("matchbpm", "single7", 2);
    EXPECT_NEAR(1.25, deck(2)->getPitch(false), 1e-9);

    // "single1" on deck 0: deck 1's tempo, no jump to its beats.
    deck(0)->setPosition(3210, false);
    playing(0, true);
    playing(1, true);
    push("matchbpm", "single1", 0);
    EXPECT_NEAR(125.0 / 110.0, deck(0)->getPitch(false), 1e-9);
    EXPECT_NEAR(3210, deck(0)->getPosition(), 1);
    // "key" does nothing.
    deck(0)->setPitch(1.0, true);
    push("matchbpm", "key1", 0);
    EXPECT_EQ(1.0, deck(0)->getPitch(false));

    // Sync mode: follow, then stop following; the flag with it.
    EXPECT_FALSE(flag(kMatchBpm, "syncmode", 1));
    push("matchbpm", "syncmode", 1);
    EXPECT_EQ(deck(0), deck(1)->followDeck);
    EXPECT_NEAR(110.0 / 125.0, deck(1)->getPitch(false), 1e-9);
    EXPECT_TRUE(flag(kMatchBpm, "syncmode", 1));
    EXPECT_FALSE(flag(kMatchBpm, "SyncMode", 1));  // the flag's keyword is compared exactly
    push("matchbpm", "SYNCMODE", 1);               // the press's is not
    EXPECT_EQ(nullptr, deck(1)->followDeck);
    EXPECT_FALSE(flag(kMatchBpm, "syncmode", 1));
    // The default match mode 3 is sync mode.
    app->DEFAULTMATCHMODE = 3;
    push("matchbpm", "", 1);
    EXPECT_EQ(deck(0), deck(1)->followDeck);
}

TEST_F(TempoValuesTest, TapTempoOnTheTestClock) {
    gNow = 10000;
    deck(0)->bpm = 50;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(50, deck(0)->bpm) << "before tap " << i;
        push("tapbpm");
        gNow += 500;
    }
    EXPECT_NEAR(120, deck(0)->bpm, 1e-9);
    EXPECT_EQ("120.0", text(kBpm));
}

TEST_F(TempoValuesTest, BeatMarksSetMoveAddAndRemove) {
    WaveForm* grid = deck(0)->player->waveform;
    auto at = [&](double ms) { deck(0)->setPosition(ms, false); };
    at(5000);
    EXPECT_EQ("No beat set", text(kSetBeat));
    EXPECT_EQ(-1, number(kRemoveBeat));
    push("beatgrid_setbeat");
    EXPECT_EQ(std::vector<double>{5000}, deck(0)->beatMarks);
    EXPECT_EQ("00:05.00", text(kSetBeat));
    EXPECT_EQ(1, grid->getUserBeatCount());
    // Within a bar (2 s at 120 BPM): the mark moves.
    at(6250);
    push("beatgrid_setbeat");
    EXPECT_EQ(std::vector<double>{6250}, deck(0)->beatMarks);
    EXPECT_EQ("00:06.25", text(kRemoveBeat));
    // A bar or more away: a new mark.
    at(8250);
    push("beatgrid_setbeat");
    EXPECT_EQ((std::vector<double>{6250, 8250}), deck(0)->beatMarks);
    EXPECT_EQ(2, grid->getUserBeatCount());
    EXPECT_EQ(8250, number(kSetBeat));
    // An empty slot takes a new mark before the list grows.
    deck(0)->beatMarks = {6250, 0};
    at(9000);
    push("beatgrid_setbeat");
    EXPECT_EQ((std::vector<double>{6250, 9000}), deck(0)->beatMarks);

    // Removing: the nearest, however far, until none is left.
    deck(0)->beatMarks = {6250, 9000};
    deck(0)->updateUserBeats();
    at(7000);
    push("beatgrid_removebeat");
    EXPECT_EQ(std::vector<double>{9000}, deck(0)->beatMarks);
    EXPECT_EQ(1, grid->getUserBeatCount());
    at(100);
    push("beatgrid_removebeat");
    EXPECT_TRUE(deck(0)->beatMarks.empty());
    EXPECT_EQ(0, grid->getUserBeatCount());
    EXPECT_EQ("No beat set", text(kRemoveBeat));
    push("beatgrid_removebeat");  // nothing left: nothing happens
    EXPECT_TRUE(deck(0)->beatMarks.empty());
}

TEST_F(TempoValuesTest, MusicalKeyFollowsThePitch) {
    const std::string song = taggedMp3("am.mp3", {"TKEY=Am"});
    CID3v2Tag tag;
    ASSERT_TRUE(tag.readFromFile(song));
    deck(0)->tag = &tag;
    set(kPitch, 6.0);
    EXPECT_EQ("A#m - 3A", text(kMusicalKey));
    EXPECT_EQ("A#m - 3A", text(kMusicalKey, "other"));
    EXPECT_EQ("A#m", text(kMusicalKey, "key"));
    EXPECT_EQ("3A", text(kMusicalKey, "cam"));
    EXPECT_NEAR(12 * std::log2(1.06), number(kMusicalKey), 1e-9);
    set(kPitch, 0.0);
    EXPECT_EQ("Am - 8A", text(kMusicalKey));
    set(kPitch, -11.0);  // two semitones down: A minor to G minor
    EXPECT_EQ("Gm - 6A", text(kMusicalKey));
    deck(0)->tag = nullptr;

    const std::pair<double, const char*> shifts[] = {{-2, "-2"}, {1, "+1"}, {0, "0"}, {0.4, "0"}, {-0.6, "-1"}};
    for (const auto& [semitones, expected] : shifts) {
        set(kPitch, (std::pow(2.0, semitones / 12.0) - 1) * 100);
        EXPECT_EQ(expected, text(kMusicalKey)) << semitones;
    }
    EXPECT_EQ(-12, ui->getValueDblMin(kMusicalKey, nullptr, 0));
    EXPECT_EQ(12, ui->getValueDblMax(kMusicalKey, nullptr, 0));

    // Setting rounds to whole semitones.
    set(kMusicalKey, 1.4);
    EXPECT_NEAR(5.946, number(kPitch), 0.0005);
    EXPECT_NEAR(1.0, number(kMusicalKey), 1e-9);
    // With the tempo control on, its base rate instead; the pitch stays.
    set(kPitch, 0.0);
    deck(0)->setTempoControl(true);
    ASSERT_TRUE(deck(0)->tempoControl);
    set(kMusicalKey, 1.4);
    EXPECT_NEAR(1.0595, deck(0)->tempoControlBase, 0.00005);
    EXPECT_EQ(0.0, number(kPitch));
    EXPECT_NEAR(1.0, number(kMusicalKey), 1e-9);
    EXPECT_EQ("+1", text(kMusicalKey));
    set(kMusicalKey, -2.6);
    EXPECT_NEAR(std::pow(2.0, -3 / 12.0), deck(0)->tempoControlBase, 1e-12);
}

TEST_F(TempoValuesTest, BeatSyncNeedsBothFirstDecksPlaying) {
    EXPECT_EQ(-1, ui->getValueDblMin(kBeatSync, nullptr, 0));
    EXPECT_EQ(1, ui->getValueDblMax(kBeatSync, nullptr, 0));
    loadTone(1);
    for (int d : {0, 1}) {
        deck(d)->beatMarks = {500, 4500};
        deck(d)->updateUserBeats();
    }
    deck(0)->setPosition(1100, false);
    deck(1)->setPosition(3350, false);
    EXPECT_EQ(0, number(kBeatSync));  // neither plays
    playing(0, true);
    EXPECT_EQ(0, number(kBeatSync));  // one plays
    playing(1, true);
    EXPECT_NEAR(1.0, number(kBeatSync), 0.001);
}

TEST_F(TempoValuesTest, ZoomsAreSquaredAndIndependent) {
    for (int v : {kZoom, kBothZoom}) {
        EXPECT_NEAR(6.3246, number(v), 0.0001);
        EXPECT_EQ("6.3", text(v));
        EXPECT_EQ(2.23, ui->getValueDblMin(v, nullptr, 0));
        EXPECT_EQ(20.0, ui->getValueDblMax(v, nullptr, 0));
    }
    set(kZoom, 10);
    EXPECT_EQ(10, number(kZoom));
    EXPECT_EQ(100, app->waveformZoom);
    EXPECT_EQ(40, app->bothWaveformsZoom);
    EXPECT_NEAR(6.3246, number(kBothZoom), 0.0001);
    set(kBothZoom, 3, "", 2);  // any player
    EXPECT_EQ(9, app->bothWaveformsZoom);
    EXPECT_EQ(100, app->waveformZoom);
    ui->resetValue(kZoom, nullptr, 0);
    EXPECT_NEAR(40, app->waveformZoom, 1e-9);
    EXPECT_NEAR(6.3246, number(kZoom), 0.0001);
    EXPECT_EQ(9, app->bothWaveformsZoom);
}

TEST_F(TempoValuesTest, SeekBarsJumpOnRelease) {
    // The tone is 10 s long; the bar spans x 200 to 300.
    auto seekCalls = [&] { return ui->callsOf("setposition"); };
    click("overview", "", 0, false, 0, 250, 10);
    EXPECT_TRUE(seekCalls().empty()) << "a press alone does not seek";
    click("overview", "", 0, true, 0, 250, 10);
    click("overview", "", 0, true, 0, 200, 10);
    click("overview", "", 0, true, 0, 275, 10);
    // The vertical bar spans y 0 to 80.
    click("overviewv", "", 0, true, 0, 330, 20);
    EXPECT_EQ((std::vector<std::string>{"setposition 0 5000 snap", "setposition 0 0 snap", "setposition 0 7500 snap",
                                        "setposition 0 2500 snap"}),
              seekCalls());
    // Another action than the default does not seek; an empty deck asks
    // for a fraction of its 1 ms.
    SkinObject* bar = objectNamed("overview", "");
    ui->handleMouseClick(bar, 250, 10, SKINACTION_RESET, SKINBUTTON_LEFT, 0, main, 0, true);
    EXPECT_EQ(4u, seekCalls().size());
    click("overview", "", 1, true, 0, 250, 10);
    EXPECT_EQ("setposition 1 0 snap", seekCalls().back());

    // Sampler slot 5 (the object's own player): 2 s at 48 kHz.
    Sampler* sampler = app->sampler;
    sampler->createSample(5, 96000, 48000);
    ASSERT_NEAR(2000, sampler->getLength(5), 1);
    click("sampleroverview", "", 0, false, 0, 275, 50);
    EXPECT_EQ(0, sampler->getPosition(5));
    click("sampleroverview", "", 0, true, 0, 275, 50);
    EXPECT_NEAR(1500, sampler->getPosition(5), 1);
    EXPECT_EQ(4u + 1u, seekCalls().size()) << "no deck moved";
}

TEST_F(TempoValuesTest, SpectrumBandsAgainstTheRunningPeak) {
    // A spectrum computed just now (it is kept for 10 ms).
    gNow = 1000;
    for (int i = 0; i < 32; ++i) app->masterSpectrum[i] = float(i) / 4;
    app->masterSpectrum[65] = 16;
    app->masterSpectrumTime = gNow;
    const std::pair<const char*, double> bands[] = {
        {"0", 0}, {"4", 1.0 / 16}, {"31", 31.0 / 64}, {"32", 0}, {"", 0}, {"-1", 0}, {"x", 0}, {"7 low", 7.0 / 64},
    };
    for (const auto& [specifier, expected] : bands) EXPECT_DOUBLE_EQ(expected, number(kSpectrum, specifier)) << specifier;
    EXPECT_TRUE(flag(kSpectrum, "4"));
    EXPECT_FALSE(flag(kSpectrum, "0"));
    EXPECT_EQ("0.5", text(kSpectrum, "31"));
}

TEST_F(TempoValuesTest, BeatLightsGainControlAndLoad) {
    // A new deck is on beat 1 of the bar, lit.
    EXPECT_EQ(1, number(kBeatLeds, "", 1));
    EXPECT_TRUE(flag(kBeatLeds, "", 1));
    EXPECT_EQ("1.0", text(kBeatLeds, "", 1));
    EXPECT_EQ(1, ui->getValueDblMin(kBeatLeds, nullptr, 1));
    EXPECT_EQ(4, ui->getValueDblMax(kBeatLeds, nullptr, 1));
    deck(1)->beatInBar = 3;
    EXPECT_EQ("3.0", text(kBeatLeds, "", 1));

    // Automatic gain: on starts the gain stage at 10000; off keeps it.
    EffectGroup* chain = deck(0)->effects;
    ASSERT_NE(chain, nullptr);
    EXPECT_FALSE(flag(kAutoGain));
    push("automaticgaincontrol");
    EXPECT_TRUE(flag(kAutoGain));
    EXPECT_EQ(10000, chain->getParameter(vxfx::kLimiter, 0, 0));
    EXPECT_EQ(10000, deck(0)->liveGain);
    chain->setParameter(vxfx::kLimiter, 0, 2500);  // where the control brought it
    deck(0)->liveGain = 2500;
    push("automaticgaincontrol");
    EXPECT_FALSE(flag(kAutoGain));
    EXPECT_EQ(2500, chain->getParameter(vxfx::kLimiter, 0, 0));
    EXPECT_EQ(2500, deck(0)->liveGain);

    // The load of the connected devices.
    struct LoadedDevice : VellmixAudioDevice {
        using VellmixAudioDevice::VellmixAudioDevice;
        bool isConnected() override { return true; }
    };
    auto* device = new LoadedDevice(app.get());
    app->devices.push_back(device);  // the application deletes it
    const std::tuple<double, const char*, bool> loads[] = {
        {0.071, "07%", false}, {0.45, "45%", false}, {1.234, "123%", true}, {0.9, "90%", false}, {0.0, "00%", false},
    };
    for (const auto& [load, expected, lit] : loads) {
        device->load = load;
        EXPECT_EQ(expected, text(kCpuUsage)) << load;
        EXPECT_EQ(lit, flag(kCpuUsage)) << load;
        EXPECT_DOUBLE_EQ(load, number(kCpuUsage));
    }
}
