// The effect values of a deck: 123 "effect" (one parameter of the deck's
// effect chain, or the tempo control or loop length, named by the
// specifier), 127 "effectbpm" and 128 "effectbpmaligned" (the same lengths
// in beats), 129 "effectonoff" (effect switches), 130 "cueprefx" (the
// headphone cue taken before the effects) and 131 "surroundeffect" (the
// deck's second, surround chain).
//
// The chain is addressed as (effect, parameter, value): 4 gain stage,
// 6 equaliser, 8 echo, 9 flanger, 12 gapper, 15 filter knob, 17 bit
// crusher, 18 equaliser with kills. The table below turns a specifier into
// those numbers with the bounds, reset, text and slider curve the skin sees;
// the tests read the same table.
//
// Units: lengths in effect parameters are sample frames at the master rate
// (the loop length: source frames of the song); a beat is 60 / BPM x rate
// frames. Threads: setters and presses on the main thread; getters also on
// a controller's thread (they read the chain's atomics and the deck).
#include "VellmixEffectValues.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "EffectGroup.h"
#include "Player.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"
#include "modTools.h"

namespace {
namespace effectvalues { // a name of its own: unity builds join files

enum {
    kEffect = 123,
    kEffectBpm = 127,
    kEffectBpmAligned = 128,
    kEffectOnOff = 129,
    kCuePreFx = 130,
    kSurroundEffect = 131,
};

// Effect numbers of the chain.
enum { kFxGain = 4, kFxEqualiser = 6, kFxEcho = 8, kFxFlanger = 9, kFxGapper = 12, kFxFilter = 15, kFxCrusher = 17,
       kFxKillEq = 18 };
// Echo parameters used by the switch and the source rule.
enum { kEchoLength = 1, kEchoAmount = 2, kEchoSource = 3, kEchoSourceEnd = 9 };
// Filter knob parameters: the current cut-off and the knob position.
enum { kFilterCutoff = 0, kFilterKnob = 100 };
// The knob positions between which both knob filters stand aside.
constexpr double kFilterNeutralLow = 0.45, kFilterNeutralHigh = 0.55;

using T = tEffectTarget;
using X = tEffectText;
using C = tEffectCurve;

constexpr tEffectParam kEffectParams[] = {
    // specifier, target, effect, param, lower, upper, reset is a position, reset, text, curve, surround, source rule
    {"eq_low", T::Chain, 18, 0, -1, 1, false, 0, X::Number, C::Linear, false, false},
    {"eq_mid", T::Chain, 18, 3, -1, 1, false, 0, X::Number, C::Linear, false, false},
    {"eq_high", T::Chain, 18, 6, -1, 1, false, 0, X::Number, C::Linear, false, false},
    {"eq_lowfreq", T::Chain, 18, 1, 10, 20000, false, 180, X::Hertz, C::FourthRoot, false, false},
    {"eq_midfreq", T::Chain, 18, 4, 10, 20000, false, 2000, X::Hertz, C::FourthRoot, false, false},
    {"eq_highfreq", T::Chain, 18, 7, 10, 20000, false, 7000, X::Hertz, C::FourthRoot, false, false},
    {"filter_position", T::Chain, 15, 100, 0, 1, false, 0.5, X::Filter, C::Linear, false, false},
    {"filter_bandwidth", T::Chain, 15, 3, 0.15, 3, false, 1, X::Number, C::Linear, false, false},
    {"flanger_position", T::Chain, 9, 0, 0, 1, false, 0, X::Number, C::Linear, false, false},
    {"flanger_strength", T::Chain, 9, 1, 0, 1, false, 0, X::Number, C::Linear, false, false},
    {"flanger_auto", T::Chain, 9, 2, 0, 1, true, 1, X::Number, C::Linear, false, false},
    {"flanger_speed", T::Chain, 9, 3, 300, 176400, true, 0.2, X::Number, C::Linear, false, false},
    {"flanger_stereo_offset", T::Chain, 9, 4, -150, 150, true, 0.5, X::Number, C::Linear, false, false},
    {"flanger_mode", T::Chain, 9, 5, 0, 1, false, 0, X::Number, C::Linear, false, false},
    {"flanger_highpass", T::Chain, 9, 6, 0, 11000, false, 0, X::Number, C::Linear, false, false},
    {"flanger_sound", T::Chain, 9, 7, 0, 1, false, 0, X::Number, C::Linear, false, false},
    {"echo_length", T::Chain, 8, 1, 88.2, 110025, false, 11025, X::Number, C::Linear, true, false},
    {"echo_echo", T::Chain, 8, 2, 0, 1, false, 0, X::Number, C::Linear, false, false},
    {"echo_echo_mutemax", T::Chain, 8, 2, 0, 1, false, 0, X::Number, C::Linear, false, true},
    {"echo_source", T::Chain, 8, 3, 0, 1, true, 1, X::Number, C::Linear, false, false},
    {"echo_lowpass", T::Chain, 8, 4, 150, 20000, true, 1, X::Hertz, C::FourthRoot, false, false},
    {"echo_highpass", T::Chain, 8, 5, 5, 2500, true, 0, X::Hertz, C::FourthRoot, false, false},
    {"echo_lock_buffer", T::Chain, 8, 6, 0, 1, false, 0, X::Number, C::Linear, false, false},
    {"echo_stereo_offset", T::Chain, 8, 7, -2500, 2500, true, 0.5, X::Number, C::Linear, false, false},
    {"echo_stereo_pingpong", T::Chain, 8, 8, 0, 1, false, 0, X::Number, C::Linear, false, false},
    {"echo_source_end", T::Chain, 8, 9, 0, 1, false, 0, X::Number, C::Linear, false, false},
    {"gapper_length", T::Chain, 12, 0, 5, 88200, false, 11025, X::Number, C::Linear, false, false},
    {"gapper_strength", T::Chain, 12, 1, 0, 1, false, 0, X::Number, C::Linear, false, false},
    // The gapper's shape is its parameter 2 and its stereo offset 3 (4 is
    // the position in its period, which a knob must not move).
    {"gapper_shape", T::Chain, 12, 2, 0, 1, false, 0, X::Number, C::Linear, false, false},
    {"gapper_stereo_offset", T::Chain, 12, 3, -8000, 8000, true, 0.5, X::Number, C::Linear, false, false},
    {"bitcrusher_bits", T::Chain, 17, 0, 0, 16, true, 1, X::Number, C::Linear, false, false},
    // The reset of these two lies below the lower bound: no downsampling, no loop length.
    {"bitcrusher_downsample", T::Chain, 17, 1, 1, 40, false, 0, X::Number, C::Linear, false, false},
    {"bitcrusher_overdrive", T::Chain, 17, 2, 0, 1, false, 0, X::Number, C::Linear, false, false},
    {"amp_set", T::Chain, 4, 0, 0.1, 4, false, 1, X::Number, C::Gain, false, false},
    {"tempo_tempo", T::TempoBase, 0, 0, 0.05, 2, false, 1, X::Number, C::Linear, false, false},
    {"tempo_amount", T::TempoAmount, 0, 0, 0, 1, true, 1, X::Number, C::Linear, false, false},
    {"tempo_interpolation", T::PlayerParam, 0, PLAYERPARAM_STORED_NUMBER, 0, 1, false, 0, X::Number, C::Linear, false,
     false},
    {"loop_length", T::LoopLengthFrames, 0, 0, 88.2, 110025, false, 0, X::LoopTime, C::Linear, false, false},
};
static_assert(std::size(kEffectParams) == 38);

// The three kill buttons of the equaliser with kills: its kill parameters.
struct tKill {
    const char* specifier;
    int param;
};
constexpr tKill kKills[] = {{"eq_low_kill", 2}, {"eq_mid_kill", 5}, {"eq_high_kill", 8}};

const tKill* findKill(const std::string& specifier) {
    for (const tKill& k : kKills)
        if (specifier == k.specifier) return &k;
    return nullptr;
}

// ---- beats ----

// Frames of one beat at the played tempo and the master rate.
double playedBeatFrames(VellmixSkinInterface& ui, VellmixPlayer* deck) {
    return 60.0 / deck->getBPM(true, true, false, deck->getPitch(true)) * ui.app->getSamplerate();
}
// Frames of one beat at the song's own tempo and its source rate.
double songBeatFrames(VellmixPlayer* deck) { return 60.0 / deck->getBPM(false, true, false, 0.0) * deck->getSamplerate(); }

// ---- 123 "effect" ----

// The deck and the row of a call; false (decline) for an unknown specifier,
// another player or a deck without its chain.
bool rowOf(VellmixSkinInterface& ui, const tValueCall& c, VellmixPlayer** deck, const tEffectParam** row) {
    *deck = valueDeck(ui, c.player);
    *row = findEffectParam(c.spec());
    return *deck && *row && (*deck)->effects;
}

double readTarget(VellmixPlayer* deck, const tEffectParam& row) {
    switch (row.target) {
    case T::Chain: return deck->effects->getParameter(row.effect, row.param, 0);
    case T::TempoBase: return deck->tempoControlBase;
    case T::TempoAmount: return deck->tempoControlAmount;
    case T::PlayerParam: return deck->getParam(row.param);
    case T::LoopLengthFrames: return deck->loopGetLengthMs() * deck->getSamplerate() / 1000.0;
    }
    return 0.0;
}

void writeTarget(VellmixSkinInterface& ui, VellmixPlayer* deck, const tEffectParam& row, double v) {
    EffectGroup* chain = deck->effects;
    switch (row.target) {
    case T::Chain:
        chain->setParameter(row.effect, row.param, v, 0);
        if (row.alsoSurround && deck->effects2) deck->effects2->setParameter(row.effect, row.param, v, 0);
        if (row.echoSourceRule) {
            // At the top the echo holds what it has and the source is muted;
            // below it a muted source comes back.
            if (v >= 0.99)
                chain->setParameter(kFxEcho, kEchoSource, 0.0, 0);
            else if (chain->getParameter(kFxEcho, kEchoSource, 0) <= 0.01)
                chain->setParameter(kFxEcho, kEchoSource, 1.0, 0);
        }
        // A cue taken before the effects follows the new gain.
        if (row.effect == kFxGain && ui.app->CUEPREFX) deck->setVolume(deck->getVolume(0), 0);
        // Turning the filter knob away from its neutral centre switches the
        // knob's filters on: a knob that sets only its position would filter
        // nothing until the effects window's FILTER switch were pressed. At
        // the centre both filters fade to an exact bypass, so the switch
        // stays on (switching off there would cut the fade short).
        if (row.effect == kFxFilter && row.param == kFilterKnob && !chain->getEffectState(kFxFilter) &&
            (v <= kFilterNeutralLow || v >= kFilterNeutralHigh))
            chain->setEffectState(kFxFilter, 1);
        return;
    case T::TempoBase:
        deck->tempoControlBase = v;
        deck->updateTempoControl();
        return;
    case T::TempoAmount:
        deck->tempoControlAmount = v;
        deck->updateTempoControl();
        return;
    case T::PlayerParam:
        deck->setParam(row.param, v, 0);
        return;
    case T::LoopLengthFrames:
        deck->loopSetLength(v / songBeatFrames(deck));
        return;
    }
}

bool effectNumber(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    VellmixPlayer* deck;
    const tEffectParam* row;
    if (!rowOf(ui, c, &deck, &row)) return false;
    *out = readTarget(deck, *row);
    return true;
}

bool effectSet(VellmixSkinInterface& ui, const tValueCall& c, double v) {
    VellmixPlayer* deck;
    const tEffectParam* row;
    if (!rowOf(ui, c, &deck, &row)) return false;
    writeTarget(ui, deck, *row, v);
    return true;
}

template <bool Upper>
bool effectBound(VellmixSkinInterface&, const tValueCall& c, double* out) {
    const tEffectParam* row = findEffectParam(c.spec());
    if (!row) return false;
    *out = Upper ? row->upper : row->lower;
    return true;
}

// The gain curve's centre: the deck's replay gain.
double gainCentre(VellmixPlayer* deck) {
    const double rg = deck->getReplayGain();
    return rg > 0 ? rg : 1.0;
}

bool effectRelative(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    VellmixPlayer* deck;
    const tEffectParam* row;
    if (!rowOf(ui, c, &deck, &row) || row->curve == C::Linear) return false;
    const double v = readTarget(deck, *row);
    if (row->curve == C::FourthRoot) {
        *out = std::pow((std::clamp(v, row->lower, row->upper) - row->lower) / (row->upper - row->lower), 0.25);
    } else {
        const double q = v / gainCentre(deck);
        *out = std::clamp(q <= 1 ? q * 0.5 : (q - 1) / (row->upper - 1) * 0.5 + 0.5, 0.0, 1.0);
    }
    return true;
}

bool effectSetRelative(VellmixSkinInterface& ui, const tValueCall& c, double r) {
    VellmixPlayer* deck;
    const tEffectParam* row;
    if (!rowOf(ui, c, &deck, &row) || row->curve == C::Linear) return false;
    double v;
    if (row->curve == C::FourthRoot) {
        v = row->lower + r * r * r * r * (row->upper - row->lower);
    } else {
        const double rg = gainCentre(deck);
        v = r <= 0.5 ? 2 * r * rg : ((r - 0.5) * 2 * (row->upper - 1) + 1) * rg;
    }
    ui.setValueDbl(c.value, c.specifier, c.player, v);
    return true;
}

bool effectReset(VellmixSkinInterface& ui, const tValueCall& c) {
    const tEffectParam* row = findEffectParam(c.spec());
    if (!row || !valueDeck(ui, c.player)) return false;
    if (row->resetIsPosition)
        ui.setValueDblRelative(c.value, c.specifier, c.player, row->reset);
    else
        ui.setValueDbl(c.value, c.specifier, c.player, row->reset);
    return true;
}

std::string hertzText(double hz) { return dblToStr(hz, 0) + " Hz"; }

// " - " around the centre, else the side ("<" low-pass, ">" high-pass) and
// the cut-off frequency.
std::string filterText(EffectGroup* chain) {
    const double p = chain->getParameter(kFxFilter, kFilterKnob, 0);
    if (p > kFilterNeutralLow && p < kFilterNeutralHigh) return " - ";
    const double f = chain->getParameter(kFxFilter, kFilterCutoff, 0);
    const std::string side = p > 0.5 ? ">" : "<";
    return side + (f < 1000 ? dblToStr(f, 0) + " Hz" : dblToStr(f / 1000, 1) + " kHz");
}

bool effectText(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    VellmixPlayer* deck;
    const tEffectParam* row;
    if (!rowOf(ui, c, &deck, &row)) return false;
    switch (row->text) {
    case X::Number: return false; // the number with one decimal
    case X::Hertz: *out = hertzText(readTarget(deck, *row)); return true;
    case X::Filter: *out = filterText(deck->effects); return true;
    case X::LoopTime: *out = strFromTime(deck->loopGetLengthMs() / 1000.0, 1); return true;
    }
    return false;
}

bool effectFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    const tKill* kill = findKill(c.spec());
    if (!deck || !kill || !deck->effects) return false;
    *out = deck->effects->getParameter(kFxKillEq, kill->param, 0) > 0.5;
    return true;
}

// A kill button toggles its band; "name|number" sets that number; any other
// button flips its parameter between the two ends of the range.
void effectPress(VellmixSkinInterface& ui, const tValueClick& c) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck || !deck->effects) return;
    const std::string& s = c.spec();
    if (const tKill* kill = findKill(s)) {
        const double now = deck->effects->getParameter(kFxKillEq, kill->param, 0);
        deck->effects->setParameter(kFxKillEq, kill->param, 1.0 - now, 0);
        return;
    }
    const std::vector<std::string> parts = strsplit(s, "|");
    if (parts.size() >= 2) {
        const std::string name = strtrim(parts[0]);
        ui.setValueDbl(kEffect, &name, c.player, strToDbl(strtrim(parts[1])));
        return;
    }
    const double r = ui.getValueDblRelative(kEffect, &s, c.player);
    ui.setValueDblRelative(kEffect, &s, c.player, 1.0 - r);
}

// ---- 127 "effectbpm" and 128 "effectbpmaligned" ----

bool isLoopLength(const tValueCall& c) { return c.spec() == "loop_length"; }

bool beatsNumber(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    if (c.spec().empty())
        *out = 0.0;
    else if (isLoopLength(c))
        *out = deck->loopGetLength();
    else
        *out = ui.getValueDbl(kEffect, c.specifier, c.player) / playedBeatFrames(ui, deck);
    return true;
}

// v beats in frames, set as value 123: a loop in the song's frames, every
// other length at the played tempo and the master rate.
bool beatsSet(VellmixSkinInterface& ui, const tValueCall& c, double v) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    if (c.spec().empty()) return true;
    const double frames = v * (isLeft(c.spec(), "loop") ? songBeatFrames(deck) : playedBeatFrames(ui, deck));
    ui.setValueDbl(kEffect, c.specifier, c.player, frames);
    return true;
}

template <bool Upper>
bool beatsBound(VellmixSkinInterface&, const tValueCall&, double* out) {
    *out = Upper ? 16.0 : 0.001;
    return true;
}

bool beatsText(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck || !isLoopLength(c)) return false;
    *out = dblToStr(deck->loopGetLength(), 1);
    return true;
}

// "length|beats" in two trimmed parts; false without a second part.
bool splitBeats(const std::string& specifier, std::string* name, double* beats) {
    const std::vector<std::string> parts = strsplit(specifier, "|");
    if (parts.size() < 2) return false;
    *name = strtrim(parts[0]);
    *beats = strToDbl(strtrim(parts[1]));
    return true;
}

// A button "echo_length|0.5" is lit while the echo is half a beat long.
bool beatsFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    const std::string& s = c.spec();
    const bool length = isLeftCI(s, "flanger_speed") || isLeftCI(s, "echo_length") || isLeftCI(s, "gapper_length");
    std::string name;
    double beats = 0;
    if (!valueDeck(ui, c.player) || !length || s.find('|') == std::string::npos || !splitBeats(s, &name, &beats))
        return false;
    *out = std::fabs(ui.getValueDbl(kEffectBpm, &name, c.player) - beats) < 0.1;
    return true;
}

void beatsPress(VellmixSkinInterface& ui, const tValueClick& c) {
    std::string name;
    double beats = 0;
    if (valueDeck(ui, c.player) && splitBeats(c.spec(), &name, &beats))
        ui.setValueDbl(kEffectBpm, &name, c.player, beats);
}

// The musical length nearest below the thresholds; from 12 beats up whole beats.
double snapBeats(double v) {
    struct tStep {
        double below, beats;
    };
    constexpr tStep kSnap[] = {{0.13, 0.125}, {0.33, 0.25}, {0.66, 0.5}, {0.88, 0.75},
                               {1.5, 1},      {3, 2},       {6, 4},      {12, 8}};
    for (const tStep& s : kSnap)
        if (v < s.below) return s.beats;
    return std::trunc(v + 0.5);
}

// The ten slider steps, in beats.
constexpr double kBeatSteps[] = {1.0 / 32, 1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 2, 3.0 / 4, 1, 2, 4, 8};
constexpr int kLastStep = int(std::size(kBeatSteps)) - 1;

bool alignedSet(VellmixSkinInterface& ui, const tValueCall& c, double v) {
    if (!valueDeck(ui, c.player)) return false;
    ui.setValueDbl(kEffectBpm, c.specifier, c.player, snapBeats(v));
    return true;
}

bool alignedRelative(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    if (!valueDeck(ui, c.player)) return false;
    const double v = ui.getValueDbl(c.value, c.specifier, c.player);
    int k = 0;
    while (k < kLastStep && v > kBeatSteps[k]) ++k;
    *out = double(k) / kLastStep;
    return true;
}

bool alignedSetRelative(VellmixSkinInterface& ui, const tValueCall& c, double r) {
    if (!valueDeck(ui, c.player)) return false;
    const int k = std::clamp(int(r * kLastStep + 0.5), 0, kLastStep);
    ui.setValueDbl(kEffectBpm, c.specifier, c.player, kBeatSteps[k]);
    return true;
}

// ---- 129 "effectonoff" ----

// The switches that are a chain effect's state.
struct tSwitch {
    const char* name; // lower case
    int effect;
};
constexpr tSwitch kSwitches[] = {{"filter", kFxFilter},   {"bitcrusher", kFxCrusher},      {"flanger", kFxFlanger},
                                 {"gapper", kFxGapper},   {"equalizer", kFxEqualiser},     {"3-band equalizer", kFxEqualiser}};

// Some effects leave the sound as it is at their start values (a flanger of
// strength 0, a gapper without a period, a crusher at 16 bits). Switched on
// like that, they take settings that are heard; what the performer set
// stays. The gapper's period is the gap length knob's reset (11025 frames).
enum { kFlangerStrength = 1, kGapperPeriod = 0, kGapperDepth = 1, kCrusherBits = 0, kCrusherDivisor = 1,
       kCrusherOverdrive = 2 };
void makeHeard(EffectGroup* chain, int effect) {
    auto below = [&](int param, double v) { return chain->getParameter(effect, param, 0) < v; };
    auto set = [&](int param, double v) { chain->setParameter(effect, param, v, 0); };
    if (effect == kFxFlanger && below(kFlangerStrength, 0.001)) set(kFlangerStrength, 1.0);
    if (effect == kFxGapper) {
        if (below(kGapperDepth, 0.001)) set(kGapperDepth, 1.0);
        if (below(kGapperPeriod, 6.0)) set(kGapperPeriod, 11025.0);
    }
    if (effect == kFxCrusher && !below(kCrusherBits, 16.0) && !(chain->getParameter(effect, kCrusherDivisor, 0) > 1.0) &&
        !(chain->getParameter(effect, kCrusherOverdrive, 0) > 1.0))
        set(kCrusherBits, 8.0);
}
const tSwitch* findSwitch(const std::string& lower) {
    for (const tSwitch& s : kSwitches)
        if (lower == s.name) return &s;
    return nullptr;
}

bool switchOn(VellmixPlayer* deck, const std::string& specifier) {
    const std::string name = strtolower(specifier);
    EffectGroup* chain = deck->effects;
    if (const tSwitch* s = findSwitch(name)) return chain && chain->getEffectState(s->effect) > 0;
    if (name == "tempocontrol") return deck->tempoControl;
    if (name == "echo")
        return chain && (chain->getParameter(kFxEcho, kEchoAmount, 0) > 0.01 ||
                         chain->getParameter(kFxEcho, kEchoSource, 0) < 0.9);
    if (name == "loop") return deck->loopIsStarted();
    return false;
}

bool onOffFlag(VellmixPlayer* deck, const tValueCall& c) { return switchOn(deck, c.spec()); }
std::string onOffText(VellmixPlayer* deck, const tValueCall& c) { return switchOn(deck, c.spec()) ? "On" : "Off"; }

void onOffPress(VellmixPlayer* deck, const tValueClick& c) {
    const std::string name = strtolower(c.spec());
    EffectGroup* chain = deck->effects;
    if (const tSwitch* s = findSwitch(name)) {
        if (!chain) return;
        const bool on = chain->getEffectState(s->effect) == 0;
        chain->setEffectState(s->effect, on ? 1 : 0);
        if (on) makeHeard(chain, s->effect); // after: switching on makes the crusher's block
    } else if (name == "tempocontrol") {
        // Keylock: switched on while the deck plays, it keeps the key the DJ
        // hears (the pitch it plays at) from then on; on a stopped deck, the
        // song's own key.
        if (!deck->tempoControl)
            deck->tempoControlBase = deck->getParam(PLAYERPARAM_PLAYING) > 0.5 ? deck->getPitch(true) : 1.0;
        deck->setTempoControl(!deck->tempoControl);
    } else if (name == "echo" && chain) {
        // The echo's hold: switched on, the source is muted and the echo
        // repeats what its buffer holds (a held tone then sounds at the pitch
        // the buffer's length gives it); switched off, the source is back.
        if (chain->getParameter(kFxEcho, kEchoAmount, 0) > 0.01) {
            chain->setParameter(kFxEcho, kEchoAmount, 0.0, 0); // echo off, the source back
            chain->setParameter(kFxEcho, kEchoSource, 1.0, 0);
        } else {
            chain->setParameter(kFxEcho, kEchoAmount, 0.999, 0); // the echo repeats what it holds
            chain->setParameter(kFxEcho, kEchoSource, 0.0, 0);
        }
    }
}

// ---- 130 "cueprefx" ----

bool cuePreFxFlag(VellmixSkinInterface& ui, const tValueCall&, bool* out) {
    if (!ui.app) return false;
    *out = ui.app->CUEPREFX;
    return true;
}

bool cuePreFxText(VellmixSkinInterface& ui, const tValueCall&, std::string* out) {
    if (!ui.app) return false;
    *out = ui.app->CUEPREFX ? "Yes" : "No";
    return true;
}

// The decks' cue levels are worked out again at once: taken before the
// effects, a deck's cue carries its gain stage.
void cuePreFxPress(VellmixSkinInterface& ui, const tValueClick&) {
    if (!ui.app) return;
    ui.app->CUEPREFX = !ui.app->CUEPREFX;
    for (VellmixPlayer* deck : ui.app->decks)
        if (deck) deck->setVolume(deck->getVolume(0), 0);
}

// ---- 131 "surroundeffect" ----

struct tSurround {
    const char* specifier;
    int effect, param;
};
constexpr tSurround kSurround[] = {
    {"filter_position", kFxFilter, kFilterKnob}, {"eq_low", kFxKillEq, 0},       {"eq_mid", kFxKillEq, 3},
    {"eq_high", kFxKillEq, 6},                   {"echo_length", kFxEcho, kEchoLength}, {"echo_echo", kFxEcho, kEchoAmount},
    {"echo_source", kFxEcho, kEchoSource},       {"echo_source_end", kFxEcho, kEchoSourceEnd},
};

const tSurround* findSurround(const std::string& specifier) {
    for (const tSurround& s : kSurround)
        if (specifier == s.specifier) return &s;
    return nullptr;
}

bool surroundNumber(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    const tSurround* s = findSurround(c.spec());
    *out = s && deck->effects2 ? deck->effects2->getParameter(s->effect, s->param, 0) : 0.0;
    return true;
}

bool surroundSet(VellmixSkinInterface& ui, const tValueCall& c, double v) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    EffectGroup* surround = deck->effects2;
    if (c.spec().empty() || !surround) return true;
    surround->setEffectState(kFxEqualiser, 1);
    surround->setEffectState(kFxEcho, 1);
    const tSurround* s = findSurround(c.spec());
    if (!s) return true;
    if (s->effect == kFxFilter) surround->setEffectState(kFxFilter, 1);
    if (s->effect == kFxEcho && s->param == kEchoLength && deck->effects)
        deck->effects->setParameter(kFxEcho, kEchoLength, v, 0);
    // The surround echo repeats at the main echo's length.
    if (s->effect == kFxEcho && s->param == kEchoAmount && deck->effects)
        surround->setParameter(kFxEcho, kEchoLength, deck->effects->getParameter(kFxEcho, kEchoLength, 0), 0);
    surround->setParameter(s->effect, s->param, v, 0);
    return true;
}

template <bool Upper>
bool surroundBound(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    *out = Upper ? ui.getValueDblMax(kEffect, c.specifier, c.player) : ui.getValueDblMin(kEffect, c.specifier, c.player);
    return true;
}

void surroundToggle(VellmixSkinInterface& ui, const std::string& specifier, int player) {
    const double r = ui.getValueDblRelative(kSurroundEffect, &specifier, player);
    ui.setValueDblRelative(kSurroundEffect, &specifier, player, 1.0 - r);
}

void surroundPress(VellmixSkinInterface& ui, const tValueClick& c) {
    if (!valueDeck(ui, c.player)) return;
    surroundToggle(ui, c.spec(), c.player);
    if (c.spec() == "echo_source_end") surroundToggle(ui, "echo_source", c.player);
}

void registerHandlers(VellmixValueRegistry& registry) {
    tValueHandlers& effect = registry.at(kEffect);
    effect.getDbl = effectNumber;
    effect.setDbl = effectSet;
    effect.getMin = effectBound<false>;
    effect.getMax = effectBound<true>;
    effect.getRelative = effectRelative;
    effect.setRelative = effectSetRelative;
    effect.reset = effectReset;
    effect.getStr = effectText;
    effect.getBool = effectFlag;
    effect.press = effectPress;

    for (int code : {kEffectBpm, kEffectBpmAligned}) {
        tValueHandlers& beats = registry.at(code);
        beats.getDbl = beatsNumber;
        beats.getMin = beatsBound<false>;
        beats.getMax = beatsBound<true>;
        beats.getStr = beatsText;
    }
    registry.at(kEffectBpm).setDbl = beatsSet;
    registry.at(kEffectBpm).getBool = beatsFlag;
    registry.at(kEffectBpm).press = beatsPress;
    registry.at(kEffectBpmAligned).setDbl = alignedSet;
    registry.at(kEffectBpmAligned).getRelative = alignedRelative;
    registry.at(kEffectBpmAligned).setRelative = alignedSetRelative;

    registry.at(kEffectOnOff).getBool = deckGetter<onOffFlag>;
    registry.at(kEffectOnOff).getStr = deckGetter<onOffText>;
    registry.at(kEffectOnOff).press = deckPress<onOffPress>;

    registry.at(kCuePreFx).getBool = cuePreFxFlag;
    registry.at(kCuePreFx).getStr = cuePreFxText;
    registry.at(kCuePreFx).press = cuePreFxPress;

    tValueHandlers& surround = registry.at(kSurroundEffect);
    surround.getDbl = surroundNumber;
    surround.setDbl = surroundSet;
    surround.getMin = surroundBound<false>;
    surround.getMax = surroundBound<true>;
    surround.press = surroundPress;
}

} // namespace effectvalues
} // namespace

std::span<const tEffectParam> effectParamTable() { return effectvalues::kEffectParams; }

const tEffectParam* findEffectParam(const std::string& specifier) {
    for (const tEffectParam& row : effectvalues::kEffectParams)
        if (specifier == row.specifier) return &row;
    return nullptr;
}

void registerEffectValues(VellmixValueRegistry& registry) { effectvalues::registerHandlers(registry); }
