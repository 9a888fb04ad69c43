// The transport values of a deck: play, pause, the held cue, the numbered
// cue points with their store and delete modes, the two seek buttons with
// their four seek modes, and loading a song. Every value is per deck
// (players 0 to 3); what happens to the track is the deck's own operation,
// and this file only decides which one is called with which arguments.
//
// Cue-point specifiers are read as an integer (a leading sign and digits:
// "3x" is 3, "x" is 0); only numbers from 1 name a cue point. Seek
// specifiers are "mode" or "mode|amount". Keywords ("startupbrake",
// "temporary", "mm", "ss", "ff") are compared exactly.
//
// Threads: presses, releases and setters on the main thread; getters also on
// a controller's thread. Units: positions in ms, times of the program clock.
#include <cmath>
#include <string>

#include "PlatformIndependent.h"
#include "SkinObject.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"
#include "modTools.h"

namespace {

enum {
    kPlay = 46,
    kPause = 47,
    kCue = 48,
    kCueRec = 49,
    kCueDel = 50,
    kCuePoint = 51,
    kCuePointSet = 52,
    kCuePointActive = 53,
    kCuePointAligned = 54,
    kCuePointDelete = 55,
    kPitchBrakeSpeed = 74,
    kPitchStartupSpeed = 75,
    kSeekForward = 100,
    kSeekBackward = 101,
    kLoadSong = 184,
    kForceLoadSong = 185,
};

constexpr double kCueNearMs = 10.0;      // "at the cue" for the cue flag
constexpr double kOneShotRampMs = 3000.0; // "startupbrake"
constexpr int kSearchPitchMode = 9;       // audible search while a seek button is held

bool playing(VellmixPlayer* deck) { return deck->getParam(0, 0) > 0.5; }

// The cue-point number of a specifier; below 1 names no cue point.
int cueNumber(const std::string& specifier) { return strToInt(specifier); }

// The entry of cue point n (from 1), null beyond the list.
const tCuePoint* cueEntry(VellmixPlayer* deck, int n) {
    return n >= 1 && n <= int(deck->cuePoints.size()) ? &deck->cuePoints[size_t(n - 1)] : nullptr;
}

bool nearCue(VellmixSkinInterface& ui, const tValueCall& c, VellmixPlayer* deck) {
    return std::fabs(ui.deckGetPosition(c.player) - deck->cuePoint) < kCueNearMs;
}

// ---- play, pause, cue ----

bool playingFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    *out = playing(deck);
    return true;
}

// PAUSE is lit while the deck holds a song and stands still, so that PLAY and
// PAUSE never light together.
bool pausedFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    *out = deck->player && !playing(deck);
    return true;
}

// "startupbrake": the deck's next brake (playing) or start ramp (stopped)
// takes 3000 ms once.
void oneShotRamp(VellmixSkinInterface& ui, const tValueClick& c, VellmixPlayer* deck) {
    if (c.spec() != "startupbrake") return;
    static const std::string temporary = "temporary";
    ui.setValueDbl(playing(deck) ? kPitchBrakeSpeed : kPitchStartupSpeed, &temporary, c.player, kOneShotRampMs);
}

// "play" never pauses. While the cue button is held the deck plays a
// preview; the deck's play/pause then only marks that playback goes on after
// the cue's release (it does not pause), so "play" passes it on there too.
void playPress(VellmixSkinInterface& ui, const tValueClick& c) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (deck && (deck->getParam(0, 0) < 0.5 || deck->cueHeld)) ui.deckPlayPause(c.player);
}

void pausePress(VellmixSkinInterface& ui, const tValueClick& c) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return;
    oneShotRamp(ui, c, deck);
    ui.deckPlayPause(c.player);
}

bool cueFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    *out = nearCue(ui, c, deck);
    return true;
}

void cuePress(VellmixSkinInterface& ui, const tValueClick& c) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return;
    oneShotRamp(ui, c, deck);
    ui.deckCueSong(c.player);
}

bool cueRelease(VellmixSkinInterface& ui, const tValueClick& c) {
    if (valueDeck(ui, c.player)) ui.deckCueSongUp(c.player);
    return true;
}

// ---- store and delete modes ----

template <Relaxed<bool> VellmixPlayer::*Mode>
bool modeFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    *out = deck->*Mode;
    return true;
}

// Toggles one mode; switching it on switches the other off.
template <Relaxed<bool> VellmixPlayer::*Mode, Relaxed<bool> VellmixPlayer::*Other>
void modePress(VellmixSkinInterface& ui, const tValueClick& c) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return;
    deck->*Mode = !(deck->*Mode);
    if (deck->*Mode) deck->*Other = false;
}

// ---- numbered cue points ----

// Without a number: "cuepoint" is on while there is a main cue point,
// "cuepointactive" (Active) as "cue". With a number: "cuepoint" shows that
// the entry holds a cue point, "cuepointactive" that it is the main cue
// point (exactly).
template <bool Active>
bool cuePointFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    const int n = cueNumber(c.spec());
    const tCuePoint* entry = cueEntry(deck, n);
    if (n < 1)
        *out = Active ? nearCue(ui, c, deck) : deck->cuePoint > 0;
    else if (Active)
        *out = entry && deck->cuePoint > 0 && deck->cuePoint == entry->position;
    else
        *out = entry && entry->valid;
    return true;
}

bool cuePointText(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    const int n = cueNumber(c.spec());
    double ms = deck->cuePoint;
    if (n >= 1) {
        const tCuePoint* entry = cueEntry(deck, n);
        if (!entry) {
            *out = "n.a.";
            return true;
        }
        ms = entry->position;
    }
    *out = strFromTime(ms / 1000.0, 1);
    return true;
}

bool cuePointNumber(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    const int n = cueNumber(c.spec());
    if (n >= 1) {
        const tCuePoint* entry = cueEntry(deck, n);
        *out = entry ? entry->position : 0.0;
    } else {
        *out = deck->cuePoint;
    }
    return true;
}

// Minutes and seconds fields run to 60, frames to 100, a position to the
// track length.
bool cuePointMax(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    const std::string& s = c.spec();
    *out = s == "mm" || s == "ss" ? 60.0 : s == "ff" ? 100.0 : deck->getLength();
    return true;
}

enum class CueForce { None, Store, Delete };

// A numbered cue-point press: store (store mode or forced), delete (delete
// mode or forced), else recall, and a recalled cue point always plays.
void cuePointPressWith(VellmixSkinInterface& ui, const tValueClick& c, CueForce force, bool aligned) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck || c.spec().empty()) return;
    const int n = cueNumber(c.spec());
    if (n < 1) return;
    if (deck->storeMode || force == CueForce::Store) {
        if (deck->cuePoints.size() < size_t(n)) deck->cuePoints.resize(size_t(n));
        tCuePoint& entry = deck->cuePoints[size_t(n - 1)];
        entry.position = ui.deckGetPosition(c.player);
        entry.end = 0.0;
        entry.kind = 0;
        entry.valid = true;
        deck->cuePoint = entry.position;
        deck->storeMode = false;
        return;
    }
    if (deck->deleteMode || force == CueForce::Delete) {
        if (n <= int(deck->cuePoints.size())) {
            tCuePoint& entry = deck->cuePoints[size_t(n - 1)];
            entry.position = 0.0;
            entry.valid = false;
        }
        deck->deleteMode = false;
        return;
    }
    ui.deckRetrieveCuePoint(c.player, n, aligned);
    if (!playing(deck)) ui.deckPlayPause(c.player);
}

void cuePointPress(VellmixSkinInterface& ui, const tValueClick& c) { cuePointPressWith(ui, c, CueForce::None, false); }
void cuePointAlignedPress(VellmixSkinInterface& ui, const tValueClick& c) {
    cuePointPressWith(ui, c, CueForce::None, true);
}
void cuePointSetPress(VellmixSkinInterface& ui, const tValueClick& c) { cuePointPressWith(ui, c, CueForce::Store, false); }
void cuePointDeletePress(VellmixSkinInterface& ui, const tValueClick& c) {
    cuePointPressWith(ui, c, CueForce::Delete, false);
}

// ---- seeking ----

// One half of a seek button's click (the click frame hands both halves of
// "seekfwd" and "seekbck" here and nothing else).
void seek(VellmixSkinInterface& ui, const tValueClick& c) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return;
    const bool forward = c.object->value == kSeekForward;
    const std::string& s = c.spec();
    const std::vector<std::string> fields = strsplit(s, "|");
    const int mode = s.empty() ? ui.app->HIDSEEKMODE : strToInt(fields[0]);
    double amount = mode == 2 ? (forward ? 30.0 : 10.0) : mode == 3 ? 70.0 : 1.0;
    if (fields.size() > 1) amount = strToDbl(fields[1]);
    if (!forward) amount = -amount;
    switch (mode) {
    case 0: // held: steps of beats (0) or seconds (1) from the deck's update, accelerating
    case 1:
        deck->seekSpeed = c.up ? 0.0 : amount;
        deck->seekNextTime = c.up ? 0.0 : timeGetExactTime();
        deck->seekMode = mode;
        break;
    case 2: // a jump, beat-snapped
        if (!c.up) ui.deckSetPosition(c.player, ui.deckGetPosition(c.player) + amount * 1000.0, true);
        break;
    case 3: // audible search while held
        if (c.up)
            ui.deckSetPitchModeWith(c.player, 0, 0, 0, 0);
        else
            ui.deckSetPitchModeWith(c.player, kSearchPitchMode, amount, 0, 0);
        break;
    default:
        break;
    }
}

bool seekRelease(VellmixSkinInterface& ui, const tValueClick& c) {
    seek(ui, c);
    return true;
}

// ---- loading ----

// A release loads; a button without a path does nothing (loading "" would
// only close the deck's track).
bool loadRelease(VellmixSkinInterface& ui, const tValueClick& c) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (deck && !c.spec().empty()) deck->loadSong(c.spec(), c.object->value == kForceLoadSong, false);
    return true;
}

} // namespace

void registerTransportValues(VellmixValueRegistry& registry) {
    tValueHandlers& play = registry.at(kPlay);
    play.getBool = playingFlag;
    play.press = playPress;

    tValueHandlers& pause = registry.at(kPause);
    pause.getBool = pausedFlag;
    pause.press = pausePress;

    tValueHandlers& cue = registry.at(kCue);
    cue.getBool = cueFlag;
    cue.press = cuePress;
    cue.release = cueRelease;

    registry.at(kCueRec).getBool = modeFlag<&VellmixPlayer::storeMode>;
    registry.at(kCueRec).press = modePress<&VellmixPlayer::storeMode, &VellmixPlayer::deleteMode>;
    registry.at(kCueDel).getBool = modeFlag<&VellmixPlayer::deleteMode>;
    registry.at(kCueDel).press = modePress<&VellmixPlayer::deleteMode, &VellmixPlayer::storeMode>;

    for (int code : {kCuePoint, kCuePointAligned}) {
        tValueHandlers& h = registry.at(code);
        h.getBool = cuePointFlag<false>;
        h.getStr = cuePointText;
        h.getDbl = cuePointNumber;
        h.getMax = cuePointMax;
    }
    registry.at(kCuePoint).press = cuePointPress;
    registry.at(kCuePointAligned).press = cuePointAlignedPress;
    registry.at(kCuePointSet).getBool = cuePointFlag<false>;
    registry.at(kCuePointSet).press = cuePointSetPress;
    registry.at(kCuePointActive).getBool = cuePointFlag<true>;
    registry.at(kCuePointActive).getStr = cuePointText;
    registry.at(kCuePointActive).press = cuePointPress;
    registry.at(kCuePointDelete).getBool = cuePointFlag<false>;
    registry.at(kCuePointDelete).press = cuePointDeletePress;

    for (int code : {kSeekForward, kSeekBackward}) {
        registry.at(code).press = seek;
        registry.at(code).release = seekRelease;
    }
    registry.at(kLoadSong).release = loadRelease;
    registry.at(kForceLoadSong).release = loadRelease;
}
