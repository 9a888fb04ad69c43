// The tempo values of a deck: the BPM in several text formats, the
// detector's reading with its confidence, tempo matching and sync mode, BPM
// steps, the beat phase between decks 0 and 1, the user's beat marks (set and
// remove the mark nearest to the play position), tap tempo, and the musical
// key of the loaded track shifted by the pitch.
//
// The tempo, the beat marks, the key tag and the followed deck live in the
// deck; this file keeps no state.
//
// Threads: presses and setters on the main thread; getters also on a
// controller's thread (the deck's BPM pair is read under its own lock).
// Units: BPM; positions and marks in ms of song time; pitch as factors
// inside the deck, percent in the pitch value; key shifts in semitones.
#include <cmath>
#include <string>

#include "ID3v2Tag.h"
#include "Player.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"
#include "modTools.h"

// Named so that its helpers never meet another value group's in a unity batch.
namespace vx_tempo_values {
namespace {

enum {
    kPitch = 71,
    kBpm = 139,
    kBpmDetection = 140,
    kMatchBpm = 141,
    kBpmUp = 142,
    kBpmDown = 143,
    kBeatSync = 144,
    kSetBeat = 145,
    kRemoveBeat = 146,
    kTapBpm = 147,
    kMusicalKey = 164,
};

constexpr double kBpmTop = 250.0;       // upper bound of the BPM sliders
constexpr int kTrustedConfidence = 59;  // a confidence above this lights the BPM
constexpr double kSameTempo = 0.1;      // BPM difference under which two decks match
constexpr double kNoRatio = 0.01;       // a speed ratio at or below this has no key shift
constexpr double kNoShift = -80.0;      // the shift shown for such a ratio

bool isDeckDigit(char c) { return c >= '0' && c <= '3'; }
bool isDigitChar(char c) { return c >= '0' && c <= '9'; }

// ---- BPM texts ----

// A deck without a song shows no tempo and no key (its BPM member keeps a
// placeholder that means nothing to the performer). A song or a live input
// on the deck has a player and is marked loaded (a song also has its tag).
bool holdsSong(const VellmixPlayer* deck) { return deck->player && (deck->tag || deck->songLoaded.load()); }

double pitchedBpm(VellmixPlayer* deck, const tValueCall&) { return deck->getBPM(true, false, false, 0); }

std::string bpmText(VellmixPlayer* deck, const tValueCall& c) {
    if (!holdsSong(deck)) return std::string();
    const double b = deck->getBPM(true, false, false, 0);
    const std::string& s = c.spec();
    if (s == " 00000") {
        // A fixed-width five-digit display: 128.50 shows " 12850".
        std::string digits = prePad(dblToStr(b, 2), 6, "0");
        std::string out = " ";
        for (char ch : digits)
            if (ch != '.') out += ch;
        return out;
    }
    if (s == "0.00") return dblToStr(b, 2);
    if (s == "0.000") return dblToStr(b, 3);
    if (s == "0") return dblToStr(b, 0);
    return dblToStr(b, 1);
}

// A detected BPM that can be trusted, or one the user or the tag set.
bool bpmTrusted(VellmixPlayer* deck, const tValueCall&) { return deck->bpmConfidence > kTrustedConfidence; }

bool bpmMax(VellmixSkinInterface&, const tValueCall&, double* out) {
    *out = kBpmTop;
    return true;
}

double detectedBpm(VellmixPlayer* deck, const tValueCall&) { return deck->getBPM(true, true, false, 0); }

// "127.9 (87%)": the detector's BPM at the pitch and its confidence.
std::string detectionText(VellmixPlayer* deck, const tValueCall&) {
    if (!holdsSong(deck)) return std::string();
    std::string text = dblToStr(deck->getBPM(true, true, true, 0), 1);
    if (!deck->player) return text;
    const int confidence = int(VellmixPlayer::detectorParameter(deck->player, 1));
    return text + " (" + intToStr(confidence) + "%)";
}

// ---- matching and sync ----

// The deck a flag compares with: deck 0 for deck 1, else deck 1; a last
// digit 0 to 3 of the specifier names it.
int flagPartner(int player, const std::string& spec) {
    if (!spec.empty() && isDeckDigit(spec.back())) return spec.back() - '0';
    return VellmixPlayer::matchPartner(player);
}

bool following(VellmixPlayer* deck) {
    if (!deck->followDeck || !deck->app) return false;
    for (VellmixPlayer* d : deck->app->decks)
        if (d == deck->followDeck) return true;
    return false;
}

bool matchFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    const std::string& s = c.spec();
    if (s.rfind("syncmode", 0) == 0) {
        *out = following(deck);
        return true;
    }
    VellmixPlayer* other = valueDeck(ui, flagPartner(c.player, s));
    *out = other && std::fabs(deck->getBPM(true, true, false, 0) - other->getBPM(true, true, false, 0)) < kSameTempo;
    return true;
}

bool matchText(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    bool on = false;
    if (!matchFlag(ui, c, &on)) return false;
    *out = on ? "Yes" : "No";
    return true;
}

// The deck a press matches to: a last digit names it (4 to 9 keep the
// default partner); without a digit the lowest other deck that plays, or
// the lowest other deck when none plays.
int matchTarget(Vellmix* app, int player, const std::string& spec) {
    if (!spec.empty() && isDigitChar(spec.back())) {
        const int digit = spec.back() - '0';
        return digit <= 3 ? digit : VellmixPlayer::matchPartner(player);
    }
    for (int d = 0; d < Vellmix::kNbDecks; ++d)
        if (d != player && app->decks[d] && app->decks[d]->getParam(PLAYERPARAM_PLAYING) > 0.5) return d;
    return player == 0 ? 1 : 0;
}

enum class MatchMode { Key, BeatSync, SyncMode, BeatSnap, Single };

MatchMode matchMode(Vellmix* app, const std::string& spec) {
    const std::string lower = VellmixSkinInterface::lowerAZ(spec);
    static const std::pair<const char*, MatchMode> kPrefixes[] = {
        {"key", MatchMode::Key},           {"beatsync", MatchMode::BeatSync}, {"syncmode", MatchMode::SyncMode},
        {"beatsnap", MatchMode::BeatSnap}, {"single", MatchMode::Single},
    };
    for (const auto& [prefix, mode] : kPrefixes)
        if (lower.rfind(prefix, 0) == 0) return mode;
    switch (app->DEFAULTMATCHMODE) {
    case 1: return MatchMode::BeatSync;
    case 2: return MatchMode::BeatSnap;
    case 3: return MatchMode::SyncMode;
    default: return MatchMode::Single;
    }
}

void matchPress(VellmixSkinInterface& ui, const tValueClick& c) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return;
    VellmixPlayer* other = valueDeck(ui, matchTarget(ui.app, c.player, c.spec()));
    switch (matchMode(ui.app, c.spec())) {
    case MatchMode::Key: break;
    case MatchMode::BeatSync: deck->matchBPM(other, false, true, 4); break;
    case MatchMode::BeatSnap: deck->matchBPM(other, false, true, 1); break;
    case MatchMode::Single: deck->matchBPM(other, false, false, 4); break;
    case MatchMode::SyncMode:
        if (deck->followDeck) {
            deck->followDeck = nullptr;
        } else if (other && other != deck) {
            deck->matchBPM(other, false, false, 4);
            deck->followDeck = other;
        }
        break;
    }
}

// ---- steps and taps ----

template <int Sign>
void bpmStepPress(VellmixPlayer* deck, const tValueClick& c) {
    const double step = Sign * VellmixSkinInterface::getDblFromValSpec(&c.spec(), 1.0);
    deck->bpmIncrease(step, c.modifiers != 0);
}

void tapPress(VellmixPlayer* deck, const tValueClick&) { deck->bpmTap(); }

// ---- beat phase of decks 0 and 1 ----

// The distance from the deck's play position to its nearest beat, in ms of
// real time; false when the deck has no beat grid or stands still.
bool beatDistance(VellmixPlayer* deck, double* ms) {
    const double position = deck->getParam(PLAYERPARAM_POSITION);
    const double beat = deck->getParam(PLAYERPARAM_FIRST_BEAT, int(position));
    const double pitch = deck->getPitch(false);
    const double rate = deck->getParam(PLAYERPARAM_SAMPLERATE);
    if (beat < 0 || !(pitch > 0) || !(rate > 0)) return false;
    // The grid answers the beat's frame plus its number in tenths.
    *ms = (std::floor(beat) - position) / pitch / (rate / 1000.0);
    return true;
}

bool beatPhase(VellmixSkinInterface& ui, const tValueCall&, double* out) {
    *out = 0;
    VellmixPlayer* a = valueDeck(ui, 0);
    VellmixPlayer* b = valueDeck(ui, 1);
    if (!a || !b || a->getParam(PLAYERPARAM_PLAYING) <= 0.5 || b->getParam(PLAYERPARAM_PLAYING) <= 0.5) return true;
    double da = 0, db = 0;
    if (!beatDistance(a, &da) || !beatDistance(b, &db)) return true;
    const double d = db - da;
    const double L = 60000.0 / a->getBPM(true, true, false, 0);
    double best = d / L;
    for (double candidate : {(d - L) / L, (d + L) / L})
        if (std::fabs(candidate) < std::fabs(best)) best = candidate;
    *out = 2.0 * best;
    return true;
}

template <int Bound>
bool constantBound(VellmixSkinInterface&, const tValueCall&, double* out) {
    *out = Bound;
    return true;
}

// ---- beat marks ----

// The index of the positive mark nearest to `at` (the first on ties), -1
// when there is none.
int nearestMark(const std::vector<double>& marks, double at) {
    int found = -1;
    for (size_t i = 0; i < marks.size(); ++i)
        if (marks[i] > 0 && (found < 0 || std::fabs(marks[i] - at) < std::fabs(marks[size_t(found)] - at)))
            found = int(i);
    return found;
}

double nearestMarkMs(VellmixPlayer* deck, const tValueCall&) {
    const int i = nearestMark(deck->beatMarks, deck->getPosition());
    return i < 0 ? -1.0 : deck->beatMarks[size_t(i)];
}

std::string markText(VellmixPlayer* deck, const tValueCall& c) {
    const double ms = nearestMarkMs(deck, c);
    return ms < 0 ? "No beat set" : strFromTime(ms / 1000.0, 2);
}

// A mark within a bar of the play position moves there; otherwise the play
// position fills the first empty slot or joins the list.
void setBeatPress(VellmixPlayer* deck, const tValueClick&) {
    const double p = deck->getPosition();
    std::vector<double>& marks = deck->beatMarks;
    if (marks.empty()) {
        marks.push_back(p);
    } else {
        const int near = nearestMark(marks, p);
        const double bar = 240000.0 / deck->getBPM(false, true, false, 0);
        if (near >= 0 && std::fabs(marks[size_t(near)] - p) < bar) {
            marks[size_t(near)] = p;
        } else {
            bool placed = false;
            for (double& m : marks)
                if (m == 0) {
                    m = p;
                    placed = true;
                    break;
                }
            if (!placed) marks.push_back(p);
        }
    }
    deck->updateUserBeats();
}

void removeBeatPress(VellmixPlayer* deck, const tValueClick&) {
    const int near = nearestMark(deck->beatMarks, deck->getPosition());
    if (near < 0) return;
    deck->beatMarks.erase(deck->beatMarks.begin() + near);
    deck->updateUserBeats();
}

// ---- musical key ----

// The speed ratio the key follows: the tempo control's base rate while it
// runs, else the deck's pitch (the slider's, or the one playing).
double keyRatio(VellmixPlayer* deck, bool slider) {
    return deck->tempoControl ? deck->tempoControlBase : deck->getPitch(slider);
}

double semitones(double ratio) { return ratio <= kNoRatio ? kNoShift : 12.0 * std::log10(ratio) / std::log10(2.0); }

double keyShift(VellmixPlayer* deck, const tValueCall&) { return semitones(keyRatio(deck, true)); }

std::string keyText(VellmixPlayer* deck, const tValueCall& c) {
    if (!holdsSong(deck)) return std::string();
    const double ratio = keyRatio(deck, false);
    const int shift = ratio <= kNoRatio ? int(kNoShift) : int(std::floor(semitones(ratio) + 0.5));
    const std::string key = deck->tag ? deck->tag->getFrameCopy("TKEY") : std::string();
    if (key.empty()) return shift > 0 ? "+" + intToStr(shift) : intToStr(shift);
    int scale = 0;
    const int k = modpos(Vellmix::getMusicKeyNumber(key, &scale) + shift, 12);
    const std::string& s = c.spec();
    if (s == "key") return Vellmix::getMusicKeyName(k, scale);
    if (s == "cam") return Vellmix::getMusicKeyCamelotName(k, scale);
    return Vellmix::getMusicKeyName(k, scale) + " - " + Vellmix::getMusicKeyCamelotName(k, scale);
}

// Whole semitones: the tempo control's base rate while it runs, else the pitch.
bool keySet(VellmixSkinInterface& ui, const tValueCall& c, double v) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    const double ratio = std::pow(2.0, std::floor(v + 0.5) / 12.0);
    if (deck->tempoControl) {
        deck->tempoControlBase = ratio;
        deck->updateTempoControl();
    } else {
        const std::string none;
        ui.setValueDbl(kPitch, &none, c.player, (ratio - 1.0) * 100.0);
    }
    return true;
}

} // namespace

void registerAll(VellmixValueRegistry& registry) {
    tValueHandlers& bpm = registry.at(kBpm);
    bpm.getDbl = deckGetter<pitchedBpm>;
    bpm.getStr = deckGetter<bpmText>;
    bpm.getBool = deckGetter<bpmTrusted>;
    bpm.getMax = bpmMax;

    tValueHandlers& detection = registry.at(kBpmDetection);
    detection.getDbl = deckGetter<detectedBpm>;
    detection.getStr = deckGetter<detectionText>;
    detection.getMax = bpmMax;

    tValueHandlers& match = registry.at(kMatchBpm);
    match.getBool = matchFlag;
    match.getStr = matchText;
    match.press = matchPress;

    registry.at(kBpmUp).press = deckPress<bpmStepPress<1>>;
    registry.at(kBpmDown).press = deckPress<bpmStepPress<-1>>;

    tValueHandlers& sync = registry.at(kBeatSync);
    sync.getDbl = beatPhase;
    sync.getMin = constantBound<-1>;
    sync.getMax = constantBound<1>;

    for (int code : {kSetBeat, kRemoveBeat}) {
        registry.at(code).getDbl = deckGetter<nearestMarkMs>;
        registry.at(code).getStr = deckGetter<markText>;
    }
    registry.at(kSetBeat).press = deckPress<setBeatPress>;
    registry.at(kRemoveBeat).press = deckPress<removeBeatPress>;

    registry.at(kTapBpm).press = deckPress<tapPress>;

    tValueHandlers& key = registry.at(kMusicalKey);
    key.getDbl = deckGetter<keyShift>;
    key.getStr = deckGetter<keyText>;
    key.getMin = constantBound<-12>;
    key.getMax = constantBound<12>;
    key.setDbl = keySet;
}

} // namespace vx_tempo_values

void registerTempoValues(VellmixValueRegistry& registry) { vx_tempo_values::registerAll(registry); }
