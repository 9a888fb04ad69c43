// The loop values of a deck: beat loops, the loop-in and loop-out buttons,
// reloop, moving the loop and changing its length, the continuous loop move,
// the numbered stored loops (store, recall, delete, show), track repeat,
// and the two application switches that change where a loop starts.
//
// All loop state lives in the deck and its player; this file only decides
// which deck operation is called with which arguments and how the values
// read back. The running loop's start and end are player parameters 13 and
// 15 in source frames; stored loops are the deck's `loops` list, loop N
// (from 1) being entry N - 1. Stored-loop numbers are read as an integer
// ("3x" is 3, "x" is 0); keywords are compared exactly.
//
// Threads: presses, releases, jog and setters on the main thread; getters
// also on a controller's thread. Units: ms, beats, source frames.
#include <cmath>
#include <string>

#include "PlatformIndependent.h"
#include "Player.h"
#include "SkinObject.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"
#include "modTools.h"

namespace {

enum {
    kLoop = 107,
    kLoopMove = 108,
    kLoopMoveBeats = 109,
    kLoopMoveMultiply = 110,
    kLengthMultiply = 111,
    kLengthMove = 112,
    kLengthMoveBeats = 113,
    kLoopSetIn = 114,
    kLoopSetOut = 115,
    kReloop = 116,
    kLoopTrack = 117,
    kSynchronizedLoop = 118,
    kLoopSetStart = 119,
    kLoopStore = 120,
    kLoopRetrieve = 121,
    kLoopRetrieveActive = 122,
};

constexpr int kStoredLoopsMax = 100;
constexpr double kActiveLoopMs = 2.0;      // a running loop "is" a stored one within this
constexpr double kBlinkPeriodMs = 400.0;   // "beatsdisablenewout" while a loop runs

// Source frames per ms of the loaded song; 0 without one.
double framesPerMs(VellmixPlayer* deck) { return deck->getSamplerate() / 1000.0; }
double framesToMs(VellmixPlayer* deck, double frames) {
    const double perMs = framesPerMs(deck);
    return perMs > 0 ? frames / perMs : 0.0;
}

double beats(const tValueCall& c) { return VellmixSkinInterface::getDblFromValSpec(c.specifier, 0); }
double beats(const tValueClick& c) { return VellmixSkinInterface::getDblFromValSpec(&c.spec(), 0); }

// Stored loop n (from 1) when it exists and is valid, else null.
const tCuePoint* storedLoop(VellmixPlayer* deck, int n) {
    if (n < 1 || n > int(deck->loops.size())) return nullptr;
    const tCuePoint* entry = &deck->loops[size_t(n - 1)];
    return entry->valid ? entry : nullptr;
}

// ---- beat loops ----

// Off without a loop; a button with a beat count is lit only at that length.
bool loopFlag(VellmixPlayer* deck, const tValueCall& c) {
    if (!deck->loopIsStarted()) return false;
    const double x = beats(c);
    const double off = std::fabs(deck->loopGetLength() - x);
    return x <= 0 || (x <= 1 ? off < 0.03 : off < 0.1);
}

// A running loop takes a new length, or ends; otherwise a loop starts.
void loopPress(VellmixPlayer* deck, const tValueClick& c) {
    const double x = beats(c);
    if (deck->loopIsStarted()) {
        if (x > 0 && std::fabs(deck->loopGetLength() - x) > 0.05)
            deck->loopSetLength(x);
        else
            deck->loopStop();
        return;
    }
    if (x > 0) deck->loopSetLength(x);
    deck->loopStart();
}

// ---- stored-loop texts ----

// Without a specifier the running loop's start (or length); with the number
// of a valid stored loop that loop's; otherwise the value's default text.
template <bool Length>
bool storedLoopText(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    if (c.spec().empty()) {
        *out = strFromTime((Length ? deck->loopGetLengthMs() : deck->loopGetStartMs()) / 1000.0, 1);
        return true;
    }
    if (const tCuePoint* entry = storedLoop(deck, strToInt(c.spec()))) {
        *out = strFromTime((Length ? entry->end - entry->position : entry->position) / 1000.0, 1);
        return true;
    }
    return false;  // the default text: the number with one decimal
}

// ---- moving the loop ----

double loopStartMs(VellmixPlayer* deck, const tValueCall&) {
    return framesToMs(deck, deck->getParam(PLAYERPARAM_LOOP_START));
}

// The loop starts at v ms and keeps its length.
void loopMoveSet(VellmixPlayer* deck, const tValueCall&, double v) {
    const double perMs = framesPerMs(deck);
    if (perMs <= 0) return;
    const double oldStartMs = deck->getParam(PLAYERPARAM_LOOP_START) / perMs;
    const double oldEnd = deck->getParam(PLAYERPARAM_LOOP_END);
    deck->setParam(PLAYERPARAM_LOOP_START, v * perMs);
    deck->setParam(PLAYERPARAM_LOOP_END, oldEnd + (v - oldStartMs) * perMs);
}

// A continuous move from the press to the next release of the value.
void loopMovePress(VellmixPlayer* deck, const tValueClick& c) { deck->loopMoveDynamic(true, beats(c)); }

bool loopMoveRelease(VellmixSkinInterface& ui, const tValueClick& c) {
    if (VellmixPlayer* deck = valueDeck(ui, c.player)) deck->loopMoveDynamic(false, 0);
    return true;
}

bool loopMoveJog(VellmixSkinInterface& ui, const tValueCall& c, double movement, double multiplier, double) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    deck->loopDoMove(movement * (multiplier == 0 ? 1.0 : multiplier), false);
    return true;
}

void loopMoveBeatsPress(VellmixPlayer* deck, const tValueClick& c) { deck->loopDoMove(beats(c), true); }

// ---- the loop length ----

void lengthMultiplyPress(VellmixPlayer* deck, const tValueClick& c) { deck->loopLengthMultiply(strToDbl(c.spec())); }

// One halving or doubling per jog event, whatever its size.
bool lengthMultiplyJog(VellmixSkinInterface& ui, const tValueCall& c, double movement, double, double) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    if (movement < 0)
        deck->loopLengthMultiply(0.5);
    else if (movement > 0)
        deck->loopLengthMultiply(2.0);
    return true;
}

template <bool InBeats>
void lengthMovePress(VellmixPlayer* deck, const tValueClick& c) {
    deck->loopDoMoveLength(strToDbl(c.spec()), InBeats, false);
}

std::string lengthBeatsText(VellmixPlayer* deck, const tValueCall&) { return dblToStr(deck->loopGetLength(), 1); }

// ---- loop in, loop out, reloop ----

bool loopInFlag(VellmixPlayer* deck, const tValueCall&) { return deck->loopIn != -1.0; }

void loopSetInPress(VellmixPlayer* deck, const tValueClick& c) {
    deck->loopSetIn(c.spec() == "always", c.spec() == "dontchange");
}

// The loop-out flags of each specifier.
struct LoopOutKind {
    const char* specifier;
    bool snap, exit, needIn;
};
constexpr LoopOutKind kLoopOut[] = {
    {"beatsdisable", true, true, true},
    {"disable", false, true, true},
    {"exit", false, true, true},
    {"beats", true, false, true},
    {"beatsdisablenewout", true, true, false},
};
constexpr LoopOutKind kLoopOutPlain{"", false, false, true};

const LoopOutKind& loopOutKind(const std::string& spec) {
    for (const LoopOutKind& k : kLoopOut)
        if (spec == k.specifier) return k;
    return kLoopOutPlain;
}

// Lit while a loop runs; "beatsdisablenewout" blinks then.
bool loopSetOutFlag(VellmixPlayer* deck, const tValueCall& c) {
    if (!deck->loopIsStarted()) return false;
    if (c.spec() != "beatsdisablenewout") return true;
    return std::fmod(std::trunc(timeGetExactTime()), kBlinkPeriodMs) > kBlinkPeriodMs / 2;
}

void loopSetOutPress(VellmixPlayer* deck, const tValueClick& c) {
    const LoopOutKind& k = loopOutKind(c.spec());
    deck->loopSetOut(k.snap, k.exit, k.needIn);
}

void reloopPress(VellmixPlayer* deck, const tValueClick& c) { deck->loopReloop(c.spec() != "noexit"); }

// ---- track repeat and the application switches ----

bool loopTrackFlag(VellmixPlayer* deck, const tValueCall&) { return deck->getParam(PLAYERPARAM_REPEAT) > 0.5; }

void loopTrackPress(VellmixPlayer* deck, const tValueClick&) {
    deck->setParam(PLAYERPARAM_REPEAT, 1.0 - deck->getParam(PLAYERPARAM_REPEAT), 0);
}

// The synchronized-loop flag (not kept in the settings) and LOOPSETSTART.
template <bool Vellmix::*Switch>
bool switchFlag(VellmixSkinInterface& ui, const tValueCall&, bool* out) {
    if (!ui.app) return false;
    *out = ui.app->*Switch;
    return true;
}

template <bool Vellmix::*Switch>
void switchPress(VellmixSkinInterface& ui, const tValueClick&) {
    if (ui.app) ui.app->*Switch = !(ui.app->*Switch);
}

bool synchronizedLoopText(VellmixSkinInterface& ui, const tValueCall&, std::string* out) {
    if (!ui.app) return false;
    *out = ui.app->shortLoops ? "Yes" : "No";
    return true;
}

// ---- stored loops ----

bool storedLoopFlag(VellmixPlayer* deck, const tValueCall& c) { return storedLoop(deck, strToInt(c.spec())) != nullptr; }

// Lit while the running loop is the stored one.
bool storedLoopActiveFlag(VellmixPlayer* deck, const tValueCall& c) {
    const tCuePoint* entry = storedLoop(deck, strToInt(c.spec()));
    return entry && deck->loopIsStarted() &&
           std::fabs(framesToMs(deck, deck->getParam(PLAYERPARAM_LOOP_START)) - entry->position) < kActiveLoopMs &&
           std::fabs(framesToMs(deck, deck->getParam(PLAYERPARAM_LOOP_END)) - entry->end) < kActiveLoopMs;
}

// Store (store mode, or "loop_store"), delete (delete mode), else recall.
void storedLoopPress(VellmixPlayer* deck, const tValueClick& c) {
    const int n = strToInt(c.spec());
    if (n < 1 || n > kStoredLoopsMax) return;
    if (deck->storeMode || c.object->value == kLoopStore) {
        deck->storeLoop(n);
        deck->storeMode = false;
        return;
    }
    if (deck->deleteMode) {
        if (n <= int(deck->loops.size())) deck->loops[size_t(n - 1)].valid = false;
        deck->deleteMode = false;
        return;
    }
    deck->retrieveLoop(n, true);
}

} // namespace

void registerLoopValues(VellmixValueRegistry& registry) {
    registry.at(kLoop).getBool = deckGetter<loopFlag>;
    registry.at(kLoop).press = deckPress<loopPress>;

    tValueHandlers& move = registry.at(kLoopMove);
    move.getDbl = deckGetter<loopStartMs>;
    move.setDbl = deckSetter<loopMoveSet>;
    move.press = deckPress<loopMovePress>;
    move.release = loopMoveRelease;
    move.jog = loopMoveJog;
    registry.at(kLoopMoveBeats).press = deckPress<loopMoveBeatsPress>;
    for (int code : {kLoopMove, kLoopMoveBeats, kLoopMoveMultiply, kLoopStore, kLoopRetrieve, kLoopRetrieveActive})
        registry.at(code).getStr = storedLoopText<false>;

    registry.at(kLengthMultiply).press = deckPress<lengthMultiplyPress>;
    registry.at(kLengthMultiply).jog = lengthMultiplyJog;
    registry.at(kLengthMove).press = deckPress<lengthMovePress<false>>;
    registry.at(kLengthMoveBeats).press = deckPress<lengthMovePress<true>>;
    registry.at(kLengthMultiply).getStr = storedLoopText<true>;
    registry.at(kLengthMove).getStr = storedLoopText<true>;
    registry.at(kLengthMoveBeats).getStr = deckGetter<lengthBeatsText>;

    registry.at(kLoopSetIn).getBool = deckGetter<loopInFlag>;
    registry.at(kLoopSetIn).press = deckPress<loopSetInPress>;
    registry.at(kLoopSetOut).getBool = deckGetter<loopSetOutFlag>;
    registry.at(kLoopSetOut).press = deckPress<loopSetOutPress>;
    registry.at(kReloop).getBool = deckGetter<loopInFlag>;
    registry.at(kReloop).press = deckPress<reloopPress>;

    registry.at(kLoopTrack).getBool = deckGetter<loopTrackFlag>;
    registry.at(kLoopTrack).press = deckPress<loopTrackPress>;
    registry.at(kSynchronizedLoop).getBool = switchFlag<&Vellmix::shortLoops>;
    registry.at(kSynchronizedLoop).getStr = synchronizedLoopText;
    registry.at(kSynchronizedLoop).press = switchPress<&Vellmix::shortLoops>;
    registry.at(kLoopSetStart).getBool = switchFlag<&Vellmix::LOOPSETSTART>;
    registry.at(kLoopSetStart).press = switchPress<&Vellmix::LOOPSETSTART>;

    for (int code : {kLoopStore, kLoopRetrieve}) registry.at(code).getBool = deckGetter<storedLoopFlag>;
    registry.at(kLoopRetrieveActive).getBool = deckGetter<storedLoopActiveFlag>;
    for (int code : {kLoopStore, kLoopRetrieve, kLoopRetrieveActive})
        registry.at(code).press = deckPress<storedLoopPress>;
}
