// Hand movements turned into deck speed and position: controller jog wheels
// (plain encoders, absolute platter readings, touch-sensitive and motorized
// platters), relative pitch sliders, the on-screen disc dragged with the
// mouse, the jog touch button, the jog mode, the motorized platter's outputs
// and the touchpad whose two axes show and set any two values.
//
// State lives in the deck (the jog window, the last platter reading, the
// platter position, the touchpad bindings); this file keeps none.
//
// Threads: main thread only. Jog and slider calls from the MIDI thread are
// queued for the main thread by the interface, so the deck's jog fields have
// one writer.
// Units: jog movements in controller ticks; platter readings 0..1 of a turn;
// pitch as speed factors in the deck and percent in value 71; times in ms of
// the program clock; disc drags in skin pixels.
#include <algorithm>
#include <cmath>
#include <string>

#include "PlatformIndependent.h"
#include "Player.h"
#include "SkinImageRef.h"
#include "SkinRect.h"
#include "SkinObject.h"
#include "SkinWindow.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"
#include "modTools.h"

// Named so that its helpers never meet another value group's in a unity batch.
namespace vx_jog_values {
namespace {

enum {
    kTitleBar = 38,
    kPitch = 71,
    kPitchBend = 76,
    kPitchBendUp = 80,
    kPitchBendDown = 81,
    kDisc = 84,
    kJogTouch = 85,
    kDiscMode = 86,
    kMotorized = 87,
    kTouchpad = 88,
    kTouchpadX = 89,
    kTouchpadY = 90,
};

constexpr int kBendAction = 3;                     // the disc's bend action
constexpr double kJogWindowMs = 400.0;             // the jog accumulator's window
constexpr double kJogThreshold = 10.0;             // movement that must add up within a window
constexpr double kNs7Scale = 127 * 0.49999999999999994;  // ticks per turn of an absolute platter
constexpr double kCdjScale = 256 * 8.6666 * 5.4;
constexpr double kNs7TicksPerSecond = 1980.0;
constexpr double kDenonTicksPerSecond = 814.0000000000001;
constexpr double kNudgeFadeMs = 150.0;
constexpr double kFourteenBitHalf = 0.49993896484375;  // 8191 / 16384

// ---- helpers ----

bool beginsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The common start of every jog message: a factor of 0 counts as 1, and the
// accumulator starts afresh once its window has passed.
double jogStart(VellmixPlayer* deck, double factor) {
    const double now = timeGetExactTime();
    if (now - deck->jogAccumulatorCleared > kJogWindowMs) {
        deck->jogAccumulator = 0.0;
        deck->jogAccumulatorCleared = now;
    }
    return factor == 0.0 ? 1.0 : factor;
}

// Adds a movement to the window; true once the window holds enough to act.
bool jogAccumulate(VellmixPlayer* deck, double movement) {
    deck->jogAccumulator += movement;
    return std::fabs(deck->jogAccumulator) >= kJogThreshold;
}

// The movement of an absolute platter reading since the last one, in turns,
// across the wrap from 1 to 0 either way; the reading is kept.
double platterTurn(VellmixPlayer* deck, double reading) {
    const double r = deck->jogLastReading;
    double d;
    if (reading > 0.75 && r < 0.25)
        d = reading - r - 1.0;
    else if (reading < 0.25 && r > 0.75)
        d = 1.0 - r + reading;
    else
        d = reading - r;
    deck->jogLastReading = reading;
    return d;
}

bool stopped(VellmixPlayer* deck) { return deck->getParam(PLAYERPARAM_PLAYING) < 0.5; }

double scratchSensitivity(VellmixSkinInterface& ui) { return ui.app->HIDJOGWHEELSCRATCHSENSITIVITY; }
double bendSensitivity(VellmixSkinInterface& ui) { return ui.app->HIDJOGWHEELBENDSENSITIVITY; }

void pitchMode(VellmixSkinInterface& ui, int deck, int mode, double a, double b, double c) {
    ui.deckSetPitchModeWith(deck, mode, a, b, c);
}

// ---- jog messages ----

// Values 76, 80 and 81: bend on a playing deck, scratch or nudge a stopped one.
bool bendJog(VellmixSkinInterface& ui, const tValueCall& c, double m, double f, double) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    f = jogStart(deck, f);
    const std::string& s = c.spec();
    const bool noTouch = endsWith(s, "notouch");
    if (noTouch && (deck->jogTouched || deck->pitchMode > PITCHMODE_BEND)) return true;
    double movement = m;
    if (beginsWith(s, "ns7"))
        movement = platterTurn(deck, m) * kNs7Scale;
    else if (beginsWith(s, "cdj"))
        movement = platterTurn(deck, m) * kCdjScale;
    movement *= f;
    if (!jogAccumulate(deck, movement)) return true;
    if (stopped(deck)) {
        const int cueMode = ui.app->CUEMODE;
        if (cueMode == 2 || cueMode == 3 || noTouch)
            pitchMode(ui, c.player, PITCHMODE_BEND, movement * bendSensitivity(ui), kNudgeFadeMs, 0);
        else
            pitchMode(ui, c.player, PITCHMODE_JOG_HOLD, movement * scratchSensitivity(ui), 1.0, 1.0);
    } else if (deck->pitchMode == PITCHMODE_JOG_HOLD) {
        pitchMode(ui, c.player, PITCHMODE_JOG_HOLD, movement * scratchSensitivity(ui), deck->pitchModeB,
                  deck->pitchModeC);
    } else {
        const double speed = deck->updateJogWheelSpeed(movement * bendSensitivity(ui));
        pitchMode(ui, c.player, PITCHMODE_BEND, 2.0 * speed, kNudgeFadeMs, 0);
    }
    return true;
}

// Value 71: the pitch itself, absolute platters, touch platters and scratching.
bool pitchJog(VellmixSkinInterface& ui, const tValueCall& c, double m, double f, double t) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    f = jogStart(deck, f);
    const std::string& s = c.spec();
    if (s == "pitch") {
        const double range = deck->pitchRange;
        const double percent = std::clamp((deck->getPitch(true) + f * m - 1.0) * 100.0, -range, range);
        deck->setPitch(1.0 + percent / 100.0, true);
        return true;
    }
    if (s == "ns7" || s == "cdj") {
        if (s == "cdj" && !deck->jogTouched && deck->pitchMode != PITCHMODE_JOG_HOLD) return true;
        const double d = platterTurn(deck, m);
        if (s == "ns7") {
            deck->updateJogWheelSpeed_AddMeasurement(d * 127.0, kNs7TicksPerSecond, t);
            if (deck->pitchMode == PITCHMODE_NORMAL) {
                deck->platterThreshold = 0.05;
                pitchMode(ui, c.player, PITCHMODE_PLATTER, 0, kNudgeFadeMs, 0);
            }
            return true;
        }
        const double movement = d * kCdjScale * f * scratchSensitivity(ui);
        if (!stopped(deck))
            pitchMode(ui, c.player, PITCHMODE_JOG_HOLD, movement, 0, 0);
        else if (deck->pitchMode == PITCHMODE_JOG_HOLD)
            pitchMode(ui, c.player, PITCHMODE_JOG_HOLD, movement, 0, 1.0);
        return true;
    }
    const double movement = f * m;
    if (s == "denon") {
        deck->jogAccumulator += movement;
        deck->updateJogWheelSpeed_AddMeasurement(m, kDenonTicksPerSecond, t);
        if (deck->pitchMode == PITCHMODE_NORMAL) {
            deck->platterThreshold = 0.15;
            pitchMode(ui, c.player, PITCHMODE_PLATTER, 0, kNudgeFadeMs, 0);
        }
        return true;
    }
    if (!jogAccumulate(deck, movement)) return true;
    const double hold = s == "touch" ? 0.0 : 1.0;
    const double a = movement * scratchSensitivity(ui);
    if (stopped(deck)) {
        if (hold == 1.0 || deck->pitchMode == PITCHMODE_JOG_HOLD) pitchMode(ui, c.player, PITCHMODE_JOG_HOLD, a, hold, 1.0);
    } else {
        pitchMode(ui, c.player, PITCHMODE_JOG_HOLD, a, hold, 0);
    }
    return true;
}

// A relative slider on value 71 moves the pitch by its share of the range span.
bool pitchSlide(VellmixSkinInterface& ui, const tValueCall& c, double delta) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    const double span = 2.0 * deck->pitchRange;  // percent, lower to upper bound
    deck->setPitch(deck->getPitch(true) + span * delta / 100.0, true);
    return true;
}

// Value 87 on a jog: the motorized platter's position, counting whole turns.
bool platterJog(VellmixSkinInterface& ui, const tValueCall& c, double m, double f, double) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    f = jogStart(deck, f);
    deck->platterPositionCurrent = m * 0.25 * 16384.0 / f;
    if (deck->platterPositionCurrent < deck->platterPositionLast) deck->platterRevolutionOffset += 4096.0 / f;
    deck->platterPositionLast = deck->platterPositionCurrent;
    return true;
}

// ---- 84 "disc" ----

void splitTime(double ms, const std::string& s, double* out) {
    if (s == "mm")
        *out = std::floor(ms / 60000.0);
    else if (s == "ss")
        *out = std::fmod(std::fmod(std::floor(ms / 1000.0), 60.0) + 60.0, 60.0);
    else if (s == "ff")
        *out = std::fmod(std::fmod(std::floor(ms / 10.0), 100.0) + 100.0, 100.0);
    else
        *out = ms;
}

bool discNumber(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    if (!valueDeck(ui, c.player)) return false;
    splitTime(ui.deckGetPosition(c.player), c.spec(), out);
    return true;
}

void discClick(VellmixSkinInterface& ui, const tValueClick& c) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return;
    if (c.action == SKINACTION_DEFAULT) {
        deck->jogTouched = !c.up;
        if (!c.up) pitchMode(ui, c.player, PITCHMODE_JOG_HOLD, 0, 0, 0);
    } else if (c.action == kBendAction) {
        pitchMode(ui, c.player, c.up ? PITCHMODE_NORMAL : PITCHMODE_BEND, 0, 0, 0);
    }
}

bool discMove(VellmixSkinInterface& ui, const tValueClick& c, float, float previousY) {
    if (c.object->type != SKINTYPE_SPECIAL) return false;
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return true;
    const double dy = double(previousY) - double(c.y);  // upward positive
    if (c.action == SKINACTION_DEFAULT) {
        pitchMode(ui, c.player, PITCHMODE_JOG_HOLD, dy, 0, 0);
    } else if (c.action == kBendAction) {
        const double bend = deck->pitchMode == PITCHMODE_BEND ? deck->pitchModeA : 0.0;
        pitchMode(ui, c.player, PITCHMODE_BEND, dy / 10.0 + bend, 0, 0);
    }
    return true;
}

// ---- 38 "titlebar" dragged as a special object: it moves its window from now on ----

bool titleBarMove(VellmixSkinInterface& ui, const tValueClick& c, float previousX, float previousY) {
    if (c.object->type != SKINTYPE_SPECIAL) return false;
    c.object->type = SKINTYPE_MOVEWINDOW;
    ui.handleMouseMove(c.object, c.x, c.y, previousX, previousY, c.action, c.button, c.modifiers, c.window,
                       c.eventPlayer);
    return true;
}

// ---- 85 "jogwheeltouch" ----

bool jogTouched(VellmixPlayer* deck, const tValueCall&) { return deck->jogTouched; }

void jogTouchPress(VellmixPlayer* deck, const tValueClick&) { deck->touchJogWheel(false); }

bool jogTouchRelease(VellmixSkinInterface& ui, const tValueClick& c) {
    if (VellmixPlayer* deck = valueDeck(ui, c.player)) deck->touchJogWheel(true);
    return true;
}

// ---- 86 "discmode" ----

const char* const kDiscModeNames[] = {"bend", "scratch", "browse", "search"};

std::string discModeText(VellmixPlayer* deck, const tValueCall&) {
    const int m = deck->discMode;
    return m >= 0 && m < 4 ? kDiscModeNames[m] : "";
}

bool discModeFlag(VellmixPlayer* deck, const tValueCall&) {
    const long long now = static_cast<long long>(timeGetExactTime());
    switch (deck->discMode) {
    case DISCMODE_BEND:
        return false;
    case 1:
        return true;
    case 2:
        return now % 700 > 350;
    case 3:
        return now % 1000 > 400;
    default:
        return false;
    }
}

void discModePress(VellmixPlayer* deck, const tValueClick& c) {
    std::string& s = c.object->specifier;
    s = strtolower(s);
    for (int m = 0; m < 4; ++m) {
        if (s == kDiscModeNames[m]) {
            deck->setDiscMode(m);
            return;
        }
    }
    const int now = deck->discMode;
    deck->setDiscMode(now == 0 ? 1 : now == 1 ? 2 : 0);
}

// ---- 87 "motorizedjogwheel" ----

double pitchAbs001(VellmixPlayer* deck) {
    const double p = deck->getPitch(true);
    return p > 0.0 ? (p - 1.0) * 100.0 / 0.01 : (-1.0 - p) * 100.0 / 0.01;
}

void reportPitch(VellmixPlayer* deck, double p) {
    if (p != deck->reportedPitch) {
        deck->reportedPitch = p;
        deck->reportedPitchTime = timeGetExactTime();
    }
}

bool motorFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    const std::string& s = c.spec();
    if (s == "motoronoff") {
        const bool playing = deck->isPlaying();
        if (playing != deck->motorOn) {
            deck->motorOn = playing;
            deck->motorOnChangeTime = timeGetExactTime();
        }
        *out = playing;
        return true;
    }
    if (s == "direction") {
        *out = deck->getPitch(true) >= 0.0;
        return true;
    }
    return false;
}

double motorNumber(VellmixPlayer* deck, const tValueCall& c) { return c.spec() == "pitchabs001" ? pitchAbs001(deck) : 0.0; }

bool motorRelative(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    const std::string& s = c.spec();
    const double p = deck->getPitch(true);
    if (beginsWith(s, "pitchabs")) {
        const double v = s == "pitchabs001" ? pitchAbs001(deck) : 0.0;
        reportPitch(deck, s == "pitchabs001" ? std::round(p * 1000.0) / 1000.0 : p);
        if (v >= 0.0)
            *out = std::min(v / 16384.0, kFourteenBitHalf);
        else
            *out = std::max(1.0 + v / 16384.0, 1.0 - kFourteenBitHalf);
        return true;
    }
    const double d = (std::fabs(p) - 1.0) * 100.0;
    if (s == "pitchdenonplus") {
        if (d >= 0.0) reportPitch(deck, std::trunc(d) / 100.0 + 1.0);
        *out = d <= 0.0 ? 0.0 : d < 100.0 ? d / 127.0 : 100.0 / 127.0;
        return true;
    }
    if (s == "pitchdenonmin") {
        if (d <= 0.0) reportPitch(deck, std::trunc(d) / 100.0 + 1.0);
        *out = d <= -70.0 ? 70.0 / 127.0 : d >= 0.0 ? 0.0 : d / -127.0;
        return true;
    }
    return false;
}

// ---- 88 "touchpad" ----

// Half the handle picture's width, or a small square scaled with the window.
int touchpadMargin(const SkinObject* object, const SkinWindow* window) {
    const SkinImageRef* handle = object->additionalPics[0];
    if (handle && handle->picture) return int(handle->rect->width * 0.5);
    if (!window) window = object->window;
    const double scale = window ? window->objectScale : 1.0;
    return int(scale * 2 + 0.5);
}

void touchpadClick(VellmixSkinInterface& ui, const tValueClick& c) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return;
    if (c.action == SKINACTION_RESET) {
        ui.resetValue(deck->touchpadXValue, &deck->touchpadXSpecifier, c.player);
        ui.resetValue(deck->touchpadYValue, &deck->touchpadYSpecifier, c.player);
        return;
    }
    if (c.action != SKINACTION_DEFAULT || c.up) return;
    const SkinRect& r = *c.object->rect;
    const double w = touchpadMargin(c.object, c.window);
    const double rx = (c.x - r.x1 - w) / (r.width - 2 * w);
    const double ry = (c.y - r.y1 - w) / (r.height - 2 * w);
    // Copies: setting one value may rebind nothing, but keep the calls independent of the deck's strings.
    const int xValue = deck->touchpadXValue, yValue = deck->touchpadYValue;
    const std::string xSpec = deck->touchpadXSpecifier, ySpec = deck->touchpadYSpecifier;
    ui.setValueDblRelative(xValue, &xSpec, c.player, rx);
    ui.setValueDblRelative(yValue, &ySpec, c.player, 1.0 - ry);
}

bool touchpadMove(VellmixSkinInterface& ui, const tValueClick& c, float, float) {
    if (c.object->type != SKINTYPE_SPECIAL) return false;
    ui.handleMouseClick(c.object, c.x, c.y, c.action, c.button, c.modifiers, c.window, c.eventPlayer, false);
    return true;
}

// ---- 89 "touchpadx" and 90 "touchpady" ----

// The two trimmed fields of "value|specifier"; false for any other form.
bool bindingFields(const std::string& s, std::string* name, std::string* specifier) {
    const size_t bar = s.find('|');
    if (bar == std::string::npos || s.find('|', bar + 1) != std::string::npos) return false;
    *name = strtrim(s.substr(0, bar));
    *specifier = strtrim(s.substr(bar + 1));
    return true;
}

template <bool Y>
int& boundValue(VellmixPlayer* deck) {
    return Y ? deck->touchpadYValue : deck->touchpadXValue;
}
template <bool Y>
std::string& boundSpecifier(VellmixPlayer* deck) {
    return Y ? deck->touchpadYSpecifier : deck->touchpadXSpecifier;
}

template <bool Y>
void bindPress(VellmixSkinInterface& ui, const tValueClick& c) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    std::string name, specifier;
    if (!deck || !bindingFields(c.spec(), &name, &specifier)) return;
    boundValue<Y>(deck) = ui.getValue(name);
    boundSpecifier<Y>(deck) = specifier;
}

template <bool Y>
bool bindFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    std::string name, specifier;
    if (!deck || !bindingFields(c.spec(), &name, &specifier)) return false;
    *out = boundValue<Y>(deck) == ui.getValue(name) && boundSpecifier<Y>(deck) == specifier;
    return true;
}

template <bool Y>
bool bindNumber(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    const std::string specifier = boundSpecifier<Y>(deck);
    *out = ui.getValueDblRelative(boundValue<Y>(deck), &specifier, c.player);
    return true;
}

template <bool Y>
bool bindSet(VellmixSkinInterface& ui, const tValueCall& c, double v) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    const std::string specifier = boundSpecifier<Y>(deck);
    ui.setValueDblRelative(boundValue<Y>(deck), &specifier, c.player, std::clamp(v, 0.0, 1.0));
    return true;
}

template <bool Y>
void registerBinding(tValueHandlers& h) {
    h.press = bindPress<Y>;
    h.getBool = bindFlag<Y>;
    h.getDbl = bindNumber<Y>;
    h.setDbl = bindSet<Y>;
}

}  // namespace
}  // namespace vx_jog_values

void registerJogValues(VellmixValueRegistry& registry) {
    using namespace vx_jog_values;
    for (int code : {kPitchBend, kPitchBendUp, kPitchBendDown}) registry.at(code).jog = bendJog;
    registry.at(kPitch).jog = pitchJog;
    registry.at(kPitch).slide = pitchSlide;
    registry.at(kTitleBar).move = titleBarMove;

    tValueHandlers& disc = registry.at(kDisc);
    disc.getDbl = discNumber;
    disc.specialClick = discClick;
    disc.move = discMove;

    tValueHandlers& touch = registry.at(kJogTouch);
    touch.getBool = deckGetter<jogTouched>;
    touch.press = deckPress<jogTouchPress>;
    touch.release = jogTouchRelease;

    tValueHandlers& mode = registry.at(kDiscMode);
    mode.getStr = deckGetter<discModeText>;
    mode.getBool = deckGetter<discModeFlag>;
    mode.press = deckPress<discModePress>;

    tValueHandlers& motor = registry.at(kMotorized);
    motor.getBool = motorFlag;
    motor.getDbl = deckGetter<motorNumber>;
    motor.getRelative = motorRelative;
    motor.jog = platterJog;

    tValueHandlers& pad = registry.at(kTouchpad);
    pad.specialClick = touchpadClick;
    pad.move = touchpadMove;

    registerBinding<false>(registry.at(kTouchpadX));
    registerBinding<true>(registry.at(kTouchpadY));
}
