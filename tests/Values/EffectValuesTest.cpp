// The effect values and plug-in slot values of the skin, driven through the
// real skin command layer (getters, setters, the click frame over a window
// read from text, the popup list and the file panel request) onto the real
// application object, its decks and their real effect chains. A sox-made
// tone is on deck 0 at 120 BPM. The slot values are also run against a
// chain double that hosts a plug-in, so that the rows a hosted slot gets
// are shown too.
#include "SpeedLoopValuesTestUtil.h"

#include "EffectGroup.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "VolumeRamp.h"
#include "VellmixEffectValues.h"
#include "modTools.h"

#include <cmath>
#include <map>
#include <tuple>

using namespace skinvalues;

namespace {

enum {
    kEffect = 123, kSlotParam = 124, kSlotParamName = 125, kSlotMenu = 126, kBeats = 127, kBeatsAligned = 128,
    kOnOff = 129, kCuePreFx = 130, kSurround = 131, kSlotLoad = 132, kSlotEnable = 134, kSlotShow = 135,
    kSlotName = 136, kSlotPreset = 137,
};

constexpr double kSongRate = 8000.0;

class EffectValuesTest : public RealDeckValuesFixture {
protected:
    void SetUp() override {
        SetUpWith({"effect", "effectbpm", "effectbpmaligned", "effectonoff", "cueprefx", "surroundeffect",
                   "effectvstmenu", "effectvstenable", "effectvstpreset", "effectvstload"});
        popup = addWindow(skin.get(), "_popupwindow", object(0, "list", "listbox", "popupmenu"));
        const std::string song = dir.file("tone.wav");
        makeTone(song, 440, 0.25, 30, kSongRate);
        putSongOnDeck(deck, song, &buffer);
        deck->bpm = 120;  // one beat: 0.5 s
        deck->bpmConfidence = 200;
        app->samplerate = 44100;  // the master rate: a beat is 22050 frames
    }
    void TearDown() override {
        effectSlotCalls() = chainSlotCalls();
        RealDeckValuesFixture::TearDown();
    }

    double number(int value, const std::string& s, int player = 0) { return ui->getValueDbl(value, &s, player); }
    std::string text(int value, const std::string& s, int player = 0) { return ui->getValueStr(value, &s, player); }
    bool flag(int value, const std::string& s, int player = 0) { return ui->getValueBool(value, &s, player, nullptr); }
    double relative(int value, const std::string& s) { return ui->getValueDblRelative(value, &s, 0); }
    void set(int value, const std::string& s, double v, int player = 0) { ui->setValueDbl(value, &s, player, v); }
    void setRelative(int value, const std::string& s, double r) { ui->setValueDblRelative(value, &s, 0, r); }
    double fx(int effect, int param) { return deck->effects->getParameter(effect, param, 0); }
    double surround(int effect, int param) { return deck->effects2->getParameter(effect, param, 0); }
    // A press and release of the main window's button for `value` as window instance `player`.
    void clickAs(const std::string& value, const std::string& specifier, int player) {
        SkinObject* o = main->getObject(value);
        ASSERT_NE(o, nullptr) << value;
        o->specifier = specifier;
        ui->handleMouseClick(o, 1, 1, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0, main, player, false);
        ui->handleMouseClick(o, 1, 1, SKINACTION_DEFAULT, SKINBUTTON_LEFT, 0, main, player, true);
    }
    std::vector<std::string> popupColumn(const char* column) {
        std::vector<std::string> out;
        SkinListBox* list = ui->popupList();
        for (int i = 0; list && i < list->getNbItems(); ++i) {
            const std::string* t = list->getRow(unsigned(i))->getColumnByName(column);
            out.push_back(t ? *t : std::string("?"));
        }
        return out;
    }
    bool popupShown() { return popup->states[0].shown; }

    SkinWindow* popup = nullptr;
};

// What a row drives, read straight from the deck and its chain.
double targetOf(VellmixPlayer* deck, const tEffectParam& row) {
    switch (row.target) {
    case tEffectTarget::Chain: return deck->effects->getParameter(row.effect, row.param, 0);
    case tEffectTarget::TempoBase: return deck->tempoControlBase;
    case tEffectTarget::TempoAmount: return deck->tempoControlAmount;
    case tEffectTarget::PlayerParam: return deck->getParam(row.param);
    case tEffectTarget::LoopLengthFrames: return deck->loopGetLength() * 60.0 / 120.0 * kSongRate;
    }
    return NAN;
}

}  // namespace

// Every row of the table: the number set reaches its target and reads back,
// the bounds, the reset (positions as their numbers), the text and the press
// that flips a parameter between the ends of its range.
TEST_F(EffectValuesTest, EveryParameterOfTheTableWritesReadsResetsAndToggles) {
    // The resets given as slider positions, as the numbers they give.
    const std::map<std::string, double> positionResets = {
        {"flanger_auto", 1},        {"flanger_speed", 35520},     {"flanger_stereo_offset", 0},
        {"echo_source", 1},         {"echo_lowpass", 20000},      {"echo_highpass", 5},
        {"echo_stereo_offset", 0},  {"gapper_stereo_offset", 0},  {"bitcrusher_bits", 16},
        {"tempo_amount", 1},
    };
    ASSERT_EQ(effectParamTable().size(), 38u);
    size_t positions = 0;
    for (const tEffectParam& row : effectParamTable()) {
        const std::string s = row.specifier;
        SCOPED_TRACE(s);
        const double span = row.upper - row.lower;
        const double tolerance = span * 1e-5;  // integer and float parameters round
        EXPECT_EQ(row.lower, ui->getValueDblMin(kEffect, &s, 0));
        EXPECT_EQ(row.upper, ui->getValueDblMax(kEffect, &s, 0));

        const double v = row.lower + 0.75 * span;
        set(kEffect, s, v);
        EXPECT_NEAR(v, targetOf(deck, row), tolerance);
        EXPECT_NEAR(v, number(kEffect, s), tolerance);

        ui->resetValue(kEffect, &s, 0);
        double expected = row.reset;
        if (row.resetIsPosition) {
            ASSERT_TRUE(positionResets.count(s));
            expected = positionResets.at(s);
            ++positions;
        }
        // The flanger's low-cut filter is off at its lowest frequency, 5 Hz.
        if (s == "flanger_highpass" && expected < 5) expected = 5;
        EXPECT_NEAR(expected, targetOf(deck, row), tolerance + 1e-9);
        if (row.text == tEffectText::Number) EXPECT_EQ(dblToStr(number(kEffect, s), 1), text(kEffect, s));
        if (row.text == tEffectText::Hertz) EXPECT_EQ(dblToStr(expected, 0) + " Hz", text(kEffect, s));

        setRelative(kEffect, s, 0.25);
        EXPECT_NEAR(0.25, relative(kEffect, s), 1e-4);
        clickAs("effect", s, 0);
        EXPECT_NEAR(0.75, relative(kEffect, s), 1e-4);
    }
    EXPECT_EQ(positionResets.size(), positions);
    // The gapper's shape and stereo offset are its parameters 2 and 3; its
    // position in the period (4) is not a knob's.
    set(kEffect, "gapper_shape", 0.6);
    set(kEffect, "gapper_stereo_offset", 100);
    EXPECT_NEAR(0.6, fx(12, 2), 1e-6);
    EXPECT_EQ(100.0, fx(12, 3));
    EXPECT_EQ(0.0, fx(12, 4));
    // The two resets below their lower bound are kept: no downsampling, no loop length.
    const std::string downsample = "bitcrusher_downsample", loop = "loop_length";
    ui->resetValue(kEffect, &downsample, 0);
    ui->resetValue(kEffect, &loop, 0);
    EXPECT_EQ(0.0, fx(17, 1));
    EXPECT_EQ(0.0, deck->loopGetLength());
}

TEST_F(EffectValuesTest, FrequencyFilterGainAndLoopTexts) {
    const std::string low = "eq_lowfreq";
    ui->resetValue(kEffect, &low, 0);
    EXPECT_EQ(180.0, fx(18, 1));
    EXPECT_EQ("180 Hz", text(kEffect, low));
    setRelative(kEffect, low, 0.5);  // the fourth-root curve: 10 + 0.0625 x 19990
    EXPECT_EQ(1259.375, fx(18, 1));
    EXPECT_EQ("1259 Hz", text(kEffect, low));
    EXPECT_NEAR(0.5, relative(kEffect, low), 1e-12);

    const std::string filter = "filter_position";
    struct FilterCase {
        double position;
        const char* text;
    };
    // The knob's cut-off is 17500 Hz x ((p - 0.55) / 0.45)^3 above the centre, x (p / 0.45)^3 below.
    for (const FilterCase& c : {FilterCase{0.5, " - "}, FilterCase{0.46, " - "},
                                FilterCase{0.55 + 0.45 * std::cbrt(250.0 / 17500), ">250 Hz"},
                                FilterCase{0.45 * std::cbrt(2500.0 / 17500), "<2.5 kHz"}}) {
        set(kEffect, filter, c.position);
        EXPECT_EQ(c.text, text(kEffect, filter)) << c.position;
    }
    ui->resetValue(kEffect, &filter, 0);
    EXPECT_EQ(0.5, fx(15, 100));

    // The gain slider is centred on the replay gain.
    const std::string amp = "amp_set";
    deck->replayGain = 0.5;
    for (auto [r, gain] : {std::pair{0.5, 0.5}, {1.0, 2.0}, {0.25, 0.25}, {0.75, 1.25}}) {
        setRelative(kEffect, amp, r);
        EXPECT_NEAR(gain, fx(4, 0), 1e-6) << r;
        EXPECT_NEAR(r, relative(kEffect, amp), 1e-6) << r;
    }

    // The loop length as a time, in frames of the song.
    deck->loopStart();  // 4 beats
    ASSERT_TRUE(deck->loopIsStarted());
    EXPECT_EQ("00:02.0", text(kEffect, "loop_length"));
    EXPECT_NEAR(2 * kSongRate, number(kEffect, "loop_length"), 1e-6);
    set(kEffect, "loop_length", kSongRate / 2);
    EXPECT_NEAR(1.0, deck->loopGetLength(), 1e-9);
}

TEST_F(EffectValuesTest, EffectButtonsKillsAndTheEchoSourceRule) {
    set(kEffect, "echo_echo_mutemax", 1);
    EXPECT_EQ(1.0, fx(8, 2));
    EXPECT_EQ(0.0, fx(8, 3)) << "the source is muted at the top";
    set(kEffect, "echo_echo_mutemax", 0.5);
    EXPECT_EQ(0.5, fx(8, 2));
    EXPECT_EQ(1.0, fx(8, 3)) << "the source comes back";

    // A button with a number sets it on every press; one without flips its parameter.
    for (int i = 0; i < 2; ++i) {
        clickAs("effect", "echo_echo|0.5", 0);
        EXPECT_EQ(0.5, fx(8, 2));
    }
    clickAs("effect", " flanger_strength | 0.25 ", 0);
    EXPECT_EQ(0.25, fx(9, 1)) << "both parts trimmed";
    set(kEffect, "flanger_strength", 0);
    for (double expected : {1.0, 0.0, 1.0}) {
        clickAs("effect", "flanger_strength", 0);
        EXPECT_EQ(expected, fx(9, 1));
    }
    set(kEffect, "eq_mid", 0.4);
    clickAs("effect", "eq_mid", 0);
    EXPECT_NEAR(-0.4, fx(18, 3), 1e-12);

    // The kills toggle their band, and their buttons light with it.
    struct Kill {
        const char* specifier;
        int param;
    };
    for (const Kill& k : {Kill{"eq_low_kill", 2}, Kill{"eq_mid_kill", 5}, Kill{"eq_high_kill", 8}}) {
        SCOPED_TRACE(k.specifier);
        EXPECT_FALSE(flag(kEffect, k.specifier));
        clickAs("effect", k.specifier, 0);
        EXPECT_EQ(1.0, fx(18, k.param));
        EXPECT_TRUE(flag(kEffect, k.specifier));
        clickAs("effect", k.specifier, 0);
        EXPECT_EQ(0.0, fx(18, k.param));
        EXPECT_FALSE(flag(kEffect, k.specifier));
    }
    EXPECT_NEAR(-0.4, fx(18, 3), 1e-12) << "the mid kill leaves the band's gain";

    // Unknown names and a missing specifier read 0 and change nothing.
    clickAs("effect", "reverb", 0);
    clickAs("effect", "", 0);
    EXPECT_EQ("0.0", text(kEffect, "reverb"));
    EXPECT_EQ(0.0, number(kEffect, ""));
    EXPECT_FALSE(flag(kEffect, "reverb"));
    EXPECT_EQ(0.0, number(kEffect, "eq_low", 4)) << "no fifth deck";

    // With the cue taken before the effects, the headphone level follows the gain.
    deck->setVolumeCue(0.5);
    const double cueBefore = deck->ramps[VellmixPlayer::RAMP_CUE]->getVolume();
    app->CUEPREFX = true;
    set(kEffect, "amp_set", 3);
    EXPECT_NEAR(1.5, deck->ramps[VellmixPlayer::RAMP_CUE]->getVolume(), 1e-9) << "was " << cueBefore;
}

// One beat at 120 BPM and the 44.1 kHz master rate is 22050 frames.
TEST_F(EffectValuesTest, LengthsInBeatsAtThePlayedTempo) {
    set(kBeats, "echo_length", 0.5);
    EXPECT_EQ(11025.0, fx(8, 1));
    EXPECT_EQ(11025.0, surround(8, 1)) << "the surround echo keeps the length";
    EXPECT_NEAR(0.5, number(kBeats, "echo_length"), 1e-9);
    EXPECT_TRUE(flag(kBeats, "echo_length|0.5"));
    EXPECT_TRUE(flag(kBeats, "echo_length | 0.55"));
    EXPECT_FALSE(flag(kBeats, "echo_length|1"));
    clickAs("effectbpm", "gapper_length|2", 0);
    EXPECT_EQ(44100.0, fx(12, 0));
    EXPECT_TRUE(flag(kBeats, "gapper_length|2"));

    // Played 10 % faster, a beat is shorter.
    deck->setPitch(1.1, true);
    set(kBeats, "flanger_speed", 1);
    EXPECT_NEAR(60.0 / 132 * 44100, fx(9, 3), 0.01);
    deck->setPitch(1.0, true);

    // The loop length in beats of the song.
    set(kBeats, "loop_length", 2);
    EXPECT_NEAR(2.0, deck->loopGetLength(), 1e-9);
    EXPECT_EQ(2.0, number(kBeats, "loop_length"));
    EXPECT_EQ("2.0", text(kBeats, "loop_length"));

    // Snapped to musical lengths; only a slider's bounds stop at 16.
    struct Snap {
        double set, beats;
    };
    for (const Snap& c : {Snap{0.7, 0.75}, Snap{20, 20}, Snap{0.1, 0.125}, Snap{1.4, 1}, Snap{12.4, 12},
                          Snap{5.9, 4}}) {
        set(kBeatsAligned, "flanger_speed", c.set);
        EXPECT_NEAR(c.beats, number(kBeatsAligned, "flanger_speed"), 1e-6) << c.set;
    }
    EXPECT_EQ(0.001, ui->getValueDblMin(kBeatsAligned, nullptr, 0));
    EXPECT_EQ(16.0, ui->getValueDblMax(kBeats, nullptr, 0));
    // Ten slider steps from 1/32 to 8 beats.
    struct Step {
        double position, beats;
    };
    for (const Step& c : {Step{0, 1.0 / 32}, Step{1.0 / 9, 1.0 / 16}, Step{5.0 / 9, 0.75}, Step{0.7, 1},
                          Step{1, 8}}) {
        setRelative(kBeatsAligned, "flanger_speed", c.position);
        EXPECT_NEAR(c.beats, number(kBeats, "flanger_speed"), 1e-6) << c.position;
    }
    set(kBeats, "flanger_speed", 0.75);
    EXPECT_NEAR(5.0 / 9, relative(kBeatsAligned, "flanger_speed"), 1e-12);
    set(kBeats, "flanger_speed", 3);
    EXPECT_NEAR(8.0 / 9, relative(kBeatsAligned, "flanger_speed"), 1e-12);

    // Without a specifier nothing is set and 0 beats read.
    const double before = fx(8, 1);
    set(kBeats, "", 2);
    set(kBeatsAligned, "", 2);
    EXPECT_EQ(before, fx(8, 1));
    EXPECT_EQ(0.0, number(kBeats, ""));
}

TEST_F(EffectValuesTest, SwitchesTempoControlAndTheCueBeforeTheEffects) {
    // The echo switch holds what the echo has and mutes the source; off,
    // the source is back.
    for (const char* name : {"Echo", "ECHO", "echo"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(flag(kOnOff, name));
        EXPECT_EQ("Off", text(kOnOff, name));
        clickAs("effectonoff", name, 0);
        EXPECT_NEAR(0.999, fx(8, 2), 1e-6);
        EXPECT_EQ(0.0, fx(8, 3));
        EXPECT_TRUE(flag(kOnOff, name));
        EXPECT_EQ("On", text(kOnOff, name));
        clickAs("effectonoff", name, 0);
        EXPECT_EQ(0.0, fx(8, 2));
        EXPECT_EQ(1.0, fx(8, 3));
    }
    struct Switch {
        const char* name;
        int effect;
    };
    for (const Switch& s : {Switch{"Filter", 15}, Switch{"bitcrusher", 17}, Switch{"flanger", 9},
                            Switch{"gapper", 12}, Switch{"3-Band Equalizer", 6}}) {
        SCOPED_TRACE(s.name);
        const int was = deck->effects->getEffectState(s.effect);
        EXPECT_EQ(was == 1, flag(kOnOff, s.name));
        clickAs("effectonoff", s.name, 0);
        EXPECT_EQ(1 - was, deck->effects->getEffectState(s.effect));
        EXPECT_EQ(was != 1, flag(kOnOff, s.name));
    }
    // Switched on at their start values the flanger, the gapper and the
    // crusher take settings that are heard (they were switched on above);
    // what the performer set stays.
    EXPECT_EQ(1.0, fx(9, 1)) << "flanger strength";
    EXPECT_EQ(1.0, fx(12, 1)) << "gapper depth";
    EXPECT_EQ(11025.0, fx(12, 0)) << "gapper period";
    EXPECT_EQ(8.0, fx(17, 0)) << "crusher bits";
    for (const char* name : {"flanger", "gapper", "bitcrusher"}) clickAs("effectonoff", name, 0);
    set(kEffect, "flanger_strength", 0.3);
    set(kEffect, "bitcrusher_bits", 16);
    set(kEffect, "bitcrusher_downsample", 4);
    for (const char* name : {"flanger", "bitcrusher"}) clickAs("effectonoff", name, 0);
    EXPECT_NEAR(0.3, fx(9, 1), 1e-9);
    EXPECT_EQ(16.0, fx(17, 0)) << "a crusher that downsamples is heard at 16 bits";
    // The loop switch only shows.
    EXPECT_FALSE(flag(kOnOff, "loop"));
    clickAs("effectonoff", "loop", 0);
    EXPECT_FALSE(deck->loopIsStarted());
    deck->loopStart();
    EXPECT_TRUE(flag(kOnOff, "Loop"));
    EXPECT_FALSE(flag(kOnOff, "reverb"));

    // Tempo control (keylock) on a stopped deck keeps the song's own key;
    // on a playing one the key it plays at.
    deck->setPitch(1.05, true);
    clickAs("effectonoff", "tempocontrol", 0);
    EXPECT_TRUE(deck->tempoControl);
    EXPECT_EQ(1.0, deck->tempoControlBase);
    EXPECT_EQ(1.0, number(kEffect, "tempo_tempo"));
    EXPECT_GT(deck->getParam(PLAYERPARAM_KEYLOCK), 0.0) << "the player's tempo control runs";
    clickAs("effectonoff", "tempocontrol", 0);
    EXPECT_FALSE(deck->tempoControl);
    EXPECT_EQ(0.0, deck->getParam(PLAYERPARAM_KEYLOCK));
    deck->setParam(PLAYERPARAM_PLAYING, 1.0);
    clickAs("effectonoff", "TempoControl", 0);
    EXPECT_TRUE(flag(kOnOff, "tempocontrol"));
    EXPECT_NEAR(1.05, deck->tempoControlBase, 1e-12);
    deck->setParam(PLAYERPARAM_PLAYING, 0.0);

    EXPECT_EQ("No", text(kCuePreFx, ""));
    deck->setVolumeCue(0.5);
    set(kEffect, "amp_set", 3);
    const VolumeRamp* cue = deck->ramps[VellmixPlayer::RAMP_CUE];
    EXPECT_NEAR(0.5, cue->getVolume(), 1e-9);
    clickAs("cueprefx", "", 0);
    EXPECT_TRUE(app->CUEPREFX);
    EXPECT_NEAR(1.5, cue->getVolume(), 1e-9) << "the cue now carries the gain";
    EXPECT_TRUE(flag(kCuePreFx, "", 2));
    EXPECT_EQ("Yes", text(kCuePreFx, ""));
    clickAs("cueprefx", "", 0);
    EXPECT_FALSE(app->CUEPREFX);
}

TEST_F(EffectValuesTest, TheSurroundChain) {
    EffectGroup* rear = deck->effects2;
    set(kSurround, "", 0.3);
    EXPECT_EQ(0, rear->getEffectState(6)) << "without a specifier nothing is switched";

    set(kEffect, "echo_length", 5000);
    EXPECT_EQ(5000.0, surround(8, 1));
    set(kEffect, "echo_length", 7000);  // also mirrored
    rear->setParameter(8, 1, 1234);
    set(kSurround, "echo_echo", 0.5);
    EXPECT_EQ(7000.0, surround(8, 1)) << "the main echo's length is copied first";
    EXPECT_EQ(0.5, surround(8, 2));
    EXPECT_EQ(1, rear->getEffectState(6));
    EXPECT_EQ(1, rear->getEffectState(8));
    EXPECT_EQ(0, rear->getEffectState(15));
    EXPECT_EQ(0.0, fx(8, 2)) << "the main echo is left alone";

    set(kSurround, "filter_position", 0.2);
    EXPECT_EQ(1, rear->getEffectState(15));
    EXPECT_EQ(0.2, surround(15, 100));
    EXPECT_EQ(0.5, fx(15, 100));
    set(kSurround, "echo_length", 3000);
    EXPECT_EQ(3000.0, surround(8, 1));
    EXPECT_EQ(3000.0, fx(8, 1));
    struct Read {
        const char* specifier;
        int effect, param;
    };
    for (const Read& r : {Read{"eq_low", 18, 0}, Read{"eq_mid", 18, 3}, Read{"eq_high", 18, 6},
                          Read{"echo_source", 8, 3}, Read{"echo_source_end", 8, 9}}) {
        set(kSurround, r.specifier, 0.25);
        EXPECT_EQ(0.25, surround(r.effect, r.param)) << r.specifier;
        EXPECT_EQ(0.25, number(kSurround, r.specifier)) << r.specifier;
    }
    EXPECT_EQ(0.0, fx(18, 0));
    const std::string eqLow = "eq_low", length = "echo_length", unknown = "reverb";
    EXPECT_EQ(-1.0, ui->getValueDblMin(kSurround, &eqLow, 0));
    EXPECT_EQ(110025.0, ui->getValueDblMax(kSurround, &length, 0));
    EXPECT_EQ(0.0, number(kSurround, unknown));

    // A press flips between the ends of the range; the source end takes the source with it.
    set(kSurround, "echo_source_end", 0);
    set(kSurround, "echo_source", 1);
    clickAs("surroundeffect", "echo_source_end", 0);
    EXPECT_EQ(1.0, surround(8, 9));
    EXPECT_EQ(0.0, surround(8, 3));
    clickAs("surroundeffect", "eq_high", 0);
    EXPECT_EQ(-0.25, surround(18, 6));
}

// ---- plug-in slots ----

namespace {

// A chain double that hosts one plug-in: names per chain and slot, states,
// a preset list, and a record of every write.
struct FakeHost {
    std::map<EffectGroup*, std::string> label;                    // "deck0" ... "master"
    std::map<std::pair<EffectGroup*, int>, std::string> names;
    std::map<std::pair<EffectGroup*, int>, int> states;
    std::vector<std::string> presets;
    int current = 0;
    std::vector<std::string> calls;

    std::string call(const char* what, EffectGroup* g, int effect, const std::string& extra) {
        calls.push_back(std::string(what) + " " + label[g] + " " + std::to_string(effect) + " " + extra);
        return calls.back();
    }
};
FakeHost* gHost = nullptr;

const tEffectSlotCalls kFakeCalls = {
    [](EffectGroup* g, int e, int p) {
        gHost->call("get", g, e, std::to_string(p));
        return 7.5;
    },
    [](EffectGroup* g, int e, int p, double v) { gHost->call("set", g, e, std::to_string(p) + " " + dblToStr(v)); },
    [](EffectGroup*, int, int) { return std::string("7.5"); },
    [](EffectGroup*, int, int) { return std::string("dB"); },
    [](EffectGroup*, int, int) { return std::string("Mix"); },
    [](EffectGroup* g, int e) { return gHost->names[{g, e}]; },
    [](EffectGroup* g, int e) { return gHost->states[{g, e}]; },
    [](EffectGroup* g, int e, int s) {
        gHost->states[{g, e}] = s == 1 ? 1 : 0;
        gHost->call("state", g, e, std::to_string(s));
    },
    [](EffectGroup*, int) { return int(gHost->presets.size()); },
    [](EffectGroup*, int) { return gHost->current; },
    [](EffectGroup*, int, int i) { return i < int(gHost->presets.size()) ? gHost->presets[size_t(i)] : std::string(); },
    [](EffectGroup* g, int e, int i) { gHost->call("preset", g, e, std::to_string(i)); },
};

class EffectSlotValuesTest : public EffectValuesTest {
protected:
    void SetUp() override {
        EffectValuesTest::SetUp();
        for (int d = 0; d < 4; ++d) host.label[app->decks[d]->effects] = "deck" + std::to_string(d);
        host.label[app->effects] = "master";
    }
    void TearDown() override {
        gHost = nullptr;
        EffectValuesTest::TearDown();
    }
    void hostPlugins() {
        gHost = &host;
        effectSlotCalls() = kFakeCalls;
    }
    void pick(int row) { ui->handleItemClick(popup->getObject("list"), {row}, SKINBUTTON_LEFT, 0); }
    uint32_t rowColor(int row) { return ui->popupList()->getRow(unsigned(row))->color; }

    FakeHost host;
};

}  // namespace

// The chains host no plug-in: a slot menu offers "Load...", whose panel
// answer changes nothing.
TEST_F(EffectSlotValuesTest, AnEmptySlotOffersOnlyLoadAndItsPanel) {
    app->VSTFOLDER = dir.path() + "/plug-ins";
    clickAs("effectvstmenu", "2", 1);
    ASSERT_TRUE(popupShown());
    EXPECT_EQ(popupColumn("Text"), (std::vector<std::string>{"VST Slot #3", "Load..."}));
    EXPECT_EQ(popupColumn("Value"), (std::vector<std::string>{"", "EffectVSTLoad"}));
    EXPECT_EQ(popupColumn("ValueSpecifier"), (std::vector<std::string>{"", "02"}));
    EXPECT_EQ(popupColumn("Player"), (std::vector<std::string>{"1", "1"}));
    EXPECT_EQ(0x7F7F7Fu, rowColor(0));
    EXPECT_EQ(-1, ui->popupList()->boldItem);

    tSkinDialogRequest panel;
    pick(0);  // the header does nothing
    EXPECT_FALSE(ui->takeDialogRequest(&panel));
    pick(1);
    ASSERT_TRUE(ui->takeDialogRequest(&panel));
    EXPECT_EQ(3, panel.kind) << "an open panel";
    EXPECT_EQ("Select VST effect", panel.message);
    EXPECT_EQ("", panel.defaultValue);
    EXPECT_EQ(app->VSTFOLDER, panel.defaultFolder);
    EXPECT_EQ("VST Plugins (*.dll)|*.dll", panel.fileTypes);
    EXPECT_EQ(kSlotLoad, panel.value);
    EXPECT_EQ("02++%value%", panel.specifier);
    EXPECT_EQ(1, panel.player);
    // The answer presses the value with the path, which loads nothing.
    ui->handleInputBox("/plug-ins/Delay.dll");
    EXPECT_FALSE(ui->takeDialogRequest(&panel));
    EXPECT_EQ("", app->decks[1]->effects->getEffectName(102));
    EXPECT_EQ(0, app->decks[1]->effects->getEffectState(102));

    // Without a specifier: slot 0 of the master chain.
    clickAs("effectvstmenu", "", 2);
    EXPECT_EQ(popupColumn("Text"), (std::vector<std::string>{"VST Slot #1", "Load..."}));
    EXPECT_EQ(popupColumn("ValueSpecifier")[1], "00 main");
    EXPECT_EQ(popupColumn("Player")[1], "2");
    // A deck outside 0 to 3 shows no menu.
    for (const char* s : {"4|1", "-1|0", "9|2"}) {
        popup->states[0].shown = false;
        clickAs("effectvstmenu", s, 0);
        EXPECT_FALSE(popupShown()) << s;
    }
    // No presets: an empty preset menu; slot texts are empty.
    clickAs("effectvstpreset", "03", 0);
    EXPECT_TRUE(popupShown());
    EXPECT_TRUE(popupColumn("Text").empty());
    EXPECT_EQ(0.0, number(kSlotParam, "01_02"));
    EXPECT_EQ(" ", text(kSlotParam, "01_02"));
    EXPECT_EQ("", text(kSlotParamName, "01_02"));
    for (int value : {kSlotName, kSlotPreset}) {
        EXPECT_EQ("", text(value, "03")) << value;
        EXPECT_EQ("0.0", ui->getValueStr(value, nullptr, 0)) << value;
    }
}

// The named deck's slot decides the rows; the rows act on the clicking deck.
TEST_F(EffectSlotValuesTest, AHostedSlotMenuAndItsPresets) {
    hostPlugins();
    EffectGroup* deck0 = app->decks[0]->effects;
    EffectGroup* deck1 = app->decks[1]->effects;
    host.names[{deck1, 103}] = "Delay Pro";
    host.states[{deck1, 103}] = 1;
    host.presets = {"Init", "Hall", "Room", "", "Hidden"};
    host.current = 1;
    clickAs("effectvstmenu", "1|3", 0);
    EXPECT_EQ(popupColumn("Text"), (std::vector<std::string>{"Delay Pro", "Load...", "Unload", "Disable VST effect",
                                                             "Select Preset...", "Hall"}));
    EXPECT_EQ(popupColumn("Value"), (std::vector<std::string>{"", "EffectVSTLoad", "EffectVSTUnLoad",
                                                              "EffectVSTEnable", "EffectVSTPreset", "EffectVSTPreset"}));
    EXPECT_EQ(popupColumn("ValueSpecifier"), (std::vector<std::string>{"", "03", "03", "03", "03", "03"}));
    EXPECT_EQ(popupColumn("Player"), std::vector<std::string>(6, "0"));
    EXPECT_EQ(0x7F7F7Fu, rowColor(0));
    EXPECT_EQ(0x7F7F7Fu, rowColor(5));
    EXPECT_EQ(-1, ui->popupList()->boldItem);
    pick(3);
    EXPECT_EQ(1, host.states[std::make_pair(deck0, 103)]) << "the row acts on deck 0";
    EXPECT_EQ(1, host.states[std::make_pair(deck1, 103)]);

    host.states[{deck1, 103}] = 0;
    clickAs("effectvstmenu", "1|3", 0);
    EXPECT_EQ(popupColumn("Text")[3], "Enable VST effect");
    clickAs("effectvstmenu", "3", 0);  // deck 0's slot 3 has no plug-in
    EXPECT_EQ(popupColumn("Text"), (std::vector<std::string>{"VST Slot #4", "Load..."}));

    // The preset menu lists up to the first unnamed preset, the current one bold.
    clickAs("effectvstmenu", "1|3", 0);
    pick(4);
    EXPECT_EQ(popupColumn("Text"), (std::vector<std::string>{"Init", "Hall", "Room"}));
    EXPECT_EQ(popupColumn("ValueSpecifier"), (std::vector<std::string>{"03++0", "03++1", "03++2"}));
    EXPECT_EQ(1, ui->popupList()->boldItem);
    host.calls.clear();
    pick(2);
    EXPECT_EQ(host.calls, std::vector<std::string>{"preset deck0 103 2"});
}

TEST_F(EffectSlotValuesTest, SpecifierFormsAddressTheirChainAndSlot) {
    hostPlugins();
    struct Param {
        const char* specifier;
        int player;
        const char* get;  // the chain call, "" for none
    };
    for (const Param& c : {Param{"01_02", 0, "get deck0 101 2"}, Param{"01_02main", 0, "get master 101 2"},
                           Param{"01_02MAIN", 0, "get deck0 101 2"}, Param{"12x34", 2, "get deck2 112 34"},
                           Param{"1_2", 0, ""}}) {
        SCOPED_TRACE(c.specifier);
        host.calls.clear();
        const bool some = *c.get != 0;
        EXPECT_EQ(some ? 7.5 : 0.0, number(kSlotParam, c.specifier, c.player));
        EXPECT_EQ(host.calls, some ? std::vector<std::string>{c.get} : std::vector<std::string>{});
        EXPECT_EQ(some ? "7.5 dB" : "", text(kSlotParam, c.specifier, c.player));
        EXPECT_EQ(some ? "Mix" : "", text(kSlotParamName, c.specifier, c.player));
    }
    host.calls.clear();
    set(kSlotParam, "01_02main", 0.25);
    set(kSlotParam, "1_2", 0.25);
    EXPECT_EQ(host.calls, std::vector<std::string>{"set master 101 2 0.25"});

    // The slot form ignores the letter case of "main".
    EffectGroup* master = app->effects;
    EXPECT_FALSE(flag(kSlotEnable, "00Main"));
    clickAs("effectvstenable", "00Main", 0);
    EXPECT_EQ(1, host.states[std::make_pair(master, 100)]);
    EXPECT_TRUE(flag(kSlotEnable, "00main"));
    EXPECT_FALSE(flag(kSlotEnable, "00"));
    EXPECT_FALSE(flag(kSlotEnable, ""));
    clickAs("effectvstenable", "00MAIN", 0);
    EXPECT_EQ(0, host.states[std::make_pair(master, 100)]);
    clickAs("effectvstenable", "5", 3);
    EXPECT_EQ(1, host.states[std::make_pair(app->decks[3]->effects, 105)]);
    EXPECT_FALSE(flag(kSlotShow, "5", 3));

    // Preset choices; the preset slot form wants "main" exactly as written.
    host.calls.clear();
    for (const char* s : {"03++5", "03main++1", "03MAIN++4", "03++", "3++1", "++2"}) clickAs("effectvstpreset", s, 0);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"preset deck0 103 5", "preset master 103 1", "preset deck0 103 4"}));
    popup->states[0].shown = false;
    clickAs("effectvstpreset", "3", 0);
    EXPECT_FALSE(popupShown()) << "too short for a slot";
}
