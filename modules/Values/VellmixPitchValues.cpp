// The pitch and tempo values of a deck: the pitch slider and its glide
// target with their texts, the pitch range and its switch, the brake and
// start-up ramp times, the reset, nudge and bend buttons, reverse play and
// the dump (reverse play that jumps back to where the track would be had it
// played forward all along).
//
// The skin sees speeds as percent of deviation, the deck as factors:
// percent = (factor - 1) x 100. Temporary changes (bends, reverse, dump)
// are the deck's pitch modes; leaving a mode returns the deck to the pitch
// it stored when the mode began. Specifier keywords ("+00.00",
// "coarse_only", "fine_only", "reverse", "temporary", the ending "fixed")
// are compared exactly; a ramp-time specifier beginning with "temp" in any
// letter case makes the time a one-shot.
//
// Threads: setters, presses and releases on the main thread; getters also
// on a controller's thread. Units: percent, ms.
#include <cmath>
#include <cstdio>
#include <string>

#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"
#include "modTools.h"

namespace {

enum {
    kPitch = 71,
    kPitchTo = 72,
    kPitchRange = 73,
    kBrakeSpeed = 74,
    kStartupSpeed = 75,
    kPitchReset = 77,
    kPitchUp = 78,
    kPitchDown = 79,
    kBendUp = 80,
    kBendDown = 81,
    kReverse = 82,
    kDump = 83,
};

constexpr double kDefaultNudge = 0.1;  // percent, "pitch_up"/"pitch_down" without a specifier
constexpr double kDefaultBend = 1.5;   // percent, a bend whose specifier reads 0
constexpr double kRampTimeMax = 10000.0; // ms
constexpr double kPitchRangeMax = 100.0; // percent

double percent(double factor) { return (factor - 1.0) * 100.0; }
double factor(double percent) { return percent / 100.0 + 1.0; }

bool endsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// ---- the slider and its target ----

// The pitch texts: "1.25%", "+01.25", the whole percent "1" and the
// hundredths "25".
std::string pitchText(double p, const std::string& spec) {
    // A pitch that shows as zero has no sign: a nudge up and one down leave
    // a rounding remainder that would read "-0.00%".
    if (std::fabs(p) < 0.005) p = 0.0;
    char buf[64];
    if (spec == "+00.00") {
        std::snprintf(buf, sizeof buf, "%c%05.2f", p >= 0 ? '+' : '-', std::fabs(p));
    } else if (spec == "coarse_only") {
        const int whole = p >= 0 ? int(p + 0.01) : int(p - 0.01);
        if (p < 0 && whole == 0) return "-0";
        std::snprintf(buf, sizeof buf, "%d", whole);
    } else if (spec == "fine_only") {
        std::snprintf(buf, sizeof buf, "%.2f", p - std::trunc(p));
        const std::string s = buf;
        return s.substr(s.size() - 2);
    } else {
        std::snprintf(buf, sizeof buf, "%.2f%%", p);
    }
    return buf;
}

double pitchPercent(VellmixPlayer* deck, const tValueCall&) { return percent(deck->getPitch(false)); }
double pitchToPercent(VellmixPlayer* deck, const tValueCall&) { return percent(deck->getPitchTo()); }
std::string pitchStr(VellmixPlayer* deck, const tValueCall& c) { return pitchText(percent(deck->getPitch(false)), c.spec()); }

// The slider spans the pitch range either side of 0.
template <int Sign>
double rangeBound(VellmixPlayer* deck, const tValueCall&) {
    return Sign * deck->pitchRange;
}

void pitchSet(VellmixPlayer* deck, const tValueCall&, double v) { deck->setPitch(factor(v), true); }
void pitchToSet(VellmixPlayer* deck, const tValueCall&, double v) { deck->setPitchTo(factor(v)); }

// ---- the range ----

bool rangeMax(VellmixSkinInterface&, const tValueCall&, double* out) {
    *out = kPitchRangeMax;
    return true;
}

std::string rangeText(VellmixPlayer* deck, const tValueCall&) { return std::to_string(int(deck->pitchRange)) + "%"; }

// A range preset button is lit at its range.
bool rangeFlag(VellmixPlayer* deck, const tValueCall& c) { return std::fabs(deck->pitchRange - strToInt(c.spec())) < 0.1; }

void rangeSet(VellmixPlayer* deck, const tValueCall&, double v) { deck->pitchRange = v; }

void rangePress(VellmixPlayer* deck, const tValueClick& c) {
    if (c.spec() == "reverse")
        deck->switchPitchRange(true, "");
    else
        deck->switchPitchRange(false, c.spec());
}

// ---- brake and start-up ramp times ----

// The time in use and the time it returns to after a ramp has run.
struct RampTimes {
    double VellmixPlayer::*now;
    double VellmixPlayer::*lasting;
};
constexpr RampTimes kBrake{&VellmixPlayer::brakeTime, &VellmixPlayer::brakeTimeDefault};
constexpr RampTimes kStartup{&VellmixPlayer::startTime, &VellmixPlayer::startTimeDefault};

template <const RampTimes& T>
double rampMs(VellmixPlayer* deck, const tValueCall&) {
    return deck->*T.now;
}

template <const RampTimes& T>
std::string rampText(VellmixPlayer* deck, const tValueCall&) {
    return dblToStr(deck->*T.now / 1000.0, 1);
}

bool rampMax(VellmixSkinInterface&, const tValueCall&, double* out) {
    *out = kRampTimeMax;
    return true;
}

// Lit while the deck brakes or ramps up.
bool rampFlag(VellmixPlayer* deck, const tValueCall&) {
    return deck->pitchMode == PITCHMODE_BRAKE || deck->pitchMode == PITCHMODE_START_RAMP;
}

// "temp..." in any case: the next ramp takes v once, later ones none.
template <const RampTimes& T>
void rampSet(VellmixPlayer* deck, const tValueCall& c, double v) {
    const bool once = VellmixSkinInterface::lowerAZ(c.spec()).rfind("temp", 0) == 0;
    deck->*T.now = v;
    deck->*T.lasting = once ? 0.0 : v;
}

// ---- reset, nudges and bends ----

bool resetFlag(VellmixPlayer* deck, const tValueCall&) { return std::fabs(deck->getPitchTo() - 1.0) < 0.001; }
void resetPress(VellmixPlayer* deck, const tValueClick&) { deck->setPitch(1.0, true); }

// Nudges the slider pitch (the stored one while a mode runs).
template <int Sign>
void nudgePress(VellmixPlayer* deck, const tValueClick& c) {
    const double step = c.spec().empty() ? kDefaultNudge : strToDbl(c.spec());
    deck->setPitch(deck->getPitch(true) + Sign * step / 100.0, true);
}

// A fixed bend ("...fixed") or one that grows while held.
template <int Sign>
void bendPress(VellmixPlayer* deck, const tValueClick& c) {
    double amount = strToDbl(c.spec());
    if (amount == 0) amount = kDefaultBend;
    const int mode = endsWith(c.spec(), "fixed") ? PITCHMODE_BEND : PITCHMODE_BEND_GROWING;
    deck->setPitchMode(mode, Sign * amount, 0, 0);
}

bool bendRelease(VellmixSkinInterface& ui, const tValueClick& c) {
    if (VellmixPlayer* deck = valueDeck(ui, c.player)) deck->setPitchMode(PITCHMODE_NORMAL, 0, 0, 0);
    return true;
}

// ---- reverse and dump ----

bool reversing(VellmixPlayer* deck) { return deck->pitchMode == PITCHMODE_REVERSE; }

bool reverseFlag(VellmixPlayer* deck, const tValueCall&) { return reversing(deck); }

// Leaves reverse play; after a dump the track goes on where it would be:
// the dump start plus the time spent in reverse.
void endReverse(VellmixPlayer* deck) {
    deck->setPitchMode(PITCHMODE_NORMAL, 0, 0, 0);
    if (deck->dumpStartPosition >= 0) {
        deck->setPosition(2.0 * deck->dumpStartPosition - deck->getPosition(), false);
        deck->dumpStartPosition = -1.0;
    }
}

void reversePress(VellmixPlayer* deck, const tValueClick&) {
    if (reversing(deck))
        endReverse(deck);
    else
        deck->setPitchMode(PITCHMODE_REVERSE, 0, 0, 0);
}

bool dumpFlag(VellmixPlayer* deck, const tValueCall&) { return reversing(deck) && deck->dumpStartPosition >= 0; }

void dumpPress(VellmixPlayer* deck, const tValueClick&) {
    if (reversing(deck)) {
        endReverse(deck);
        return;
    }
    deck->dumpStartPosition = deck->getPosition();
    deck->setPitchMode(PITCHMODE_REVERSE, 0, 0, 0);
}

// "temporary": the dump lasts while held.
bool dumpRelease(VellmixSkinInterface& ui, const tValueClick& c) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (deck && c.spec() == "temporary" && reversing(deck)) endReverse(deck);
    return true;
}

} // namespace

void registerPitchValues(VellmixValueRegistry& registry) {
    tValueHandlers& pitch = registry.at(kPitch);
    pitch.getDbl = deckGetter<pitchPercent>;
    pitch.getStr = deckGetter<pitchStr>;
    pitch.setDbl = deckSetter<pitchSet>;
    tValueHandlers& pitchTo = registry.at(kPitchTo);
    pitchTo.getDbl = deckGetter<pitchToPercent>;
    pitchTo.setDbl = deckSetter<pitchToSet>;
    for (tValueHandlers* h : {&pitch, &pitchTo}) {
        h->getMin = deckGetter<rangeBound<-1>>;
        h->getMax = deckGetter<rangeBound<1>>;
    }

    tValueHandlers& range = registry.at(kPitchRange);
    range.getDbl = deckGetter<rangeBound<1>>;
    range.getMax = rangeMax;
    range.getStr = deckGetter<rangeText>;
    range.getBool = deckGetter<rangeFlag>;
    range.setDbl = deckSetter<rangeSet>;
    range.press = deckPress<rangePress>;

    tValueHandlers& brake = registry.at(kBrakeSpeed);
    brake.getDbl = deckGetter<rampMs<kBrake>>;
    brake.getStr = deckGetter<rampText<kBrake>>;
    brake.setDbl = deckSetter<rampSet<kBrake>>;
    tValueHandlers& startup = registry.at(kStartupSpeed);
    startup.getDbl = deckGetter<rampMs<kStartup>>;
    startup.getStr = deckGetter<rampText<kStartup>>;
    startup.setDbl = deckSetter<rampSet<kStartup>>;
    for (tValueHandlers* h : {&brake, &startup}) {
        h->getMax = rampMax;
        h->getBool = deckGetter<rampFlag>;
    }

    registry.at(kPitchReset).getBool = deckGetter<resetFlag>;
    registry.at(kPitchReset).press = deckPress<resetPress>;
    registry.at(kPitchUp).press = deckPress<nudgePress<1>>;
    registry.at(kPitchDown).press = deckPress<nudgePress<-1>>;
    registry.at(kBendUp).press = deckPress<bendPress<1>>;
    registry.at(kBendDown).press = deckPress<bendPress<-1>>;
    registry.at(kBendUp).release = bendRelease;
    registry.at(kBendDown).release = bendRelease;

    registry.at(kReverse).getBool = deckGetter<reverseFlag>;
    registry.at(kReverse).press = deckPress<reversePress>;
    registry.at(kDump).getBool = deckGetter<dumpFlag>;
    registry.at(kDump).press = deckPress<dumpPress>;
    registry.at(kDump).release = dumpRelease;
}
