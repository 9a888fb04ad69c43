// The mixer values of a skin: master and headphone volumes, each deck's
// volumes, cue switch and pans, the crossfader with its glide target, glide
// speed, curve and type, and each deck's side of the audio and the video
// crossfader. Values 56-58, 61-64, 67 and 68 belong to the application and
// ignore the player; 59, 60, 65, 66, 69 and 70 are per deck (players 0 to 3).
// Every number goes through the application's or the deck's own mixer
// operation, which stores it and recomputes the deck volume ramps; numbers
// out of range are passed on as they are (the bounds only shape sliders).
//
// Specifier keywords ("rear", "left", "right", "none", "left_exclusive",
// "right_exclusive") are compared exactly.
//
// Threads: setters and presses on the main thread; getters also on a
// controller's thread (the mixer state they read is atomic).
#include <cmath>
#include <string>

#include "SkinObject.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"
#include "modTools.h"

namespace {

enum {
    kVolumeMaster = 56,
    kVolumeCueMaster = 57,
    kVolumeMasterTo = 58,
    kVolumePlayer = 59,
    kVolumeCue = 60,
    kVolumeCueAllChannels = 61,
    kCrossfader = 62,
    kCrossfaderTo = 63,
    kCrossfaderSpeed = 64,
    kCrossfaderSelection = 65,
    kVideoCrossfaderSelection = 66,
    kCrossfaderType = 67,
    kCrossfaderCurve = 68,
    kPanLR = 69,
    kPanFR = 70,
};

// A reset that sets the value to a number of its own through the interface.
template <int Value, int Thousandths>
bool resetTo(VellmixSkinInterface& ui, const tValueCall& c) {
    ui.setValueDbl(Value, c.specifier, c.player, Thousandths / 1000.0);
    return true;
}

// ---- application values ----

// A number the application object keeps, read and set through its own calls.
template <double (Vellmix::*Get)() const>
bool appNumber(VellmixSkinInterface& ui, const tValueCall&, double* out) {
    if (!ui.app) return false;
    *out = (ui.app->*Get)();
    return true;
}
template <void (Vellmix::*Set)(double)>
bool appSet(VellmixSkinInterface& ui, const tValueCall&, double v) {
    if (!ui.app) return false;
    (ui.app->*Set)(v);
    return true;
}

// The crossfader: the position (62) or the glide target (63).
template <bool Target>
bool crossfaderNumber(VellmixSkinInterface& ui, const tValueCall&, double* out) {
    if (!ui.app) return false;
    *out = ui.app->getCrossfader(Target);
    return true;
}
// Setting the position also moves the target, so nothing glides.
bool crossfaderSet(VellmixSkinInterface& ui, const tValueCall&, double v) {
    if (!ui.app) return false;
    ui.app->setCrossfader(v, false);
    ui.app->setCrossfader(v, true);
    return true;
}
bool crossfaderToSet(VellmixSkinInterface& ui, const tValueCall&, double v) {
    if (!ui.app) return false;
    ui.app->setCrossfader(v, true);
    return true;
}
// A button sets the number its specifier names.
void setFromSpecifierPress(VellmixSkinInterface& ui, const tValueClick& c) {
    const std::string& s = c.spec();
    ui.setValueDbl(c.object->value, &s, c.player, VellmixSkinInterface::getDblFromValSpec(&s, 0.0));
}

bool speedNumber(VellmixSkinInterface& ui, const tValueCall&, double* out) {
    if (!ui.app) return false;
    *out = ui.app->CROSSFADERSPEED;
    return true;
}
bool speedMin(VellmixSkinInterface&, const tValueCall&, double* out) {
    *out = -5.0;
    return true;
}
bool speedMax(VellmixSkinInterface&, const tValueCall&, double* out) {
    *out = 30.0;
    return true;
}
bool speedSet(VellmixSkinInterface& ui, const tValueCall&, double v) {
    if (!ui.app) return false;
    ui.app->CROSSFADERSPEED = v;
    return true;
}
// Preset buttons light at their own speed.
bool speedFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    if (!ui.app) return false;
    *out = ui.app->CROSSFADERSPEED == VellmixSkinInterface::getDblFromValSpec(c.specifier, 0.0);
    return true;
}
void speedPress(VellmixSkinInterface& ui, const tValueClick& c) {
    if (ui.app) ui.app->CROSSFADERSPEED = VellmixSkinInterface::getDblFromValSpec(&c.spec(), 0.0);
}

// Re-applies the position so that every deck follows a new curve.
void reapplyCrossfader(Vellmix* app) { app->setCrossfader(app->getCrossfader(false), false); }

// A press of the type picture (any action), or a release with another
// action than the default: a specifier that reads as a type 0 or more.
void typeClick(VellmixSkinInterface& ui, const tValueClick& c) {
    if (!ui.app || (c.up && c.action == SKINACTION_DEFAULT) || c.spec().empty()) return;
    const int type = strToInt(c.spec());
    if (type < 0) return;
    ui.app->CROSSFADERTYPE = type;
    reapplyCrossfader(ui.app);
}

bool curveNumber(VellmixSkinInterface& ui, const tValueCall&, double* out) {
    if (!ui.app) return false;
    *out = ui.app->CROSSFADERCURVE;
    return true;
}
bool curveSet(VellmixSkinInterface& ui, const tValueCall&, double v) {
    if (!ui.app) return false;
    ui.app->CROSSFADERCURVE = v;
    reapplyCrossfader(ui.app);
    return true;
}

// ---- deck values ----

int volumeChannel(const tValueCall& c) { return c.spec() == "rear" ? 1 : 0; }

bool deckVolumeNumber(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    *out = deck->getVolume(volumeChannel(c));
    return true;
}
bool deckVolumeSet(VellmixSkinInterface& ui, const tValueCall& c, double v) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    deck->setVolume(v, volumeChannel(c));
    return true;
}

// A number a deck keeps, read and set through its own calls.
template <double (VellmixPlayer::*Get)() const>
bool deckNumber(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    *out = (deck->*Get)();
    return true;
}
template <void (VellmixPlayer::*Set)(double)>
bool deckSet(VellmixSkinInterface& ui, const tValueCall& c, double v) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    (deck->*Set)(v);
    return true;
}

// A negative cue volume toggles the cue.
void deckCuePress(VellmixSkinInterface& ui, const tValueClick& c) {
    if (VellmixPlayer* deck = valueDeck(ui, c.player)) deck->setVolumeCue(-1.0);
}

// The deck's side of the audio (Video false) or the video crossfader.
template <bool Video>
int sideOf(VellmixPlayer* deck) {
    return Video ? deck->getVideoCrossfaderSide() : deck->getCrossfaderSide();
}
template <bool Video>
void setSide(VellmixPlayer* deck, int side) {
    if (Video)
        deck->setVideoCrossfaderSide(side);
    else
        deck->setCrossfaderSide(side);
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

template <bool Video>
bool sideFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    const std::string& s = c.spec();
    const int side = sideOf<Video>(deck);
    *out = (startsWith(s, "left") && side == CROSSFADER_SIDE1) || (startsWith(s, "right") && side == CROSSFADER_SIDE2) ||
           (startsWith(s, "none") && side == CROSSFADER_OFF);
    return true;
}
template <bool Video>
bool sideText(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    const int side = sideOf<Video>(deck);
    *out = side == CROSSFADER_SIDE1 ? "Left" : side == CROSSFADER_SIDE2 ? "Right" : "None";
    return true;
}
template <bool Video>
bool sideNumber(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    *out = sideOf<Video>(deck);
    return true;
}
bool sideMax(VellmixSkinInterface&, const tValueCall&, double* out) {
    *out = 2.0;
    return true;
}
template <bool Video>
bool sideSet(VellmixSkinInterface& ui, const tValueCall& c, double v) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    setSide<Video>(deck, int(std::trunc(v)));
    return true;
}

// By specifier; an exclusive choice first takes every deck off that side, so
// that the clicked deck is alone on it.
template <bool Video>
void sidePress(VellmixSkinInterface& ui, const tValueClick& c) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return;
    struct Choice {
        const char* specifier;
        int side;
        bool exclusive;
    };
    static constexpr Choice kChoices[] = {
        {"left", CROSSFADER_SIDE1, false},          {"right", CROSSFADER_SIDE2, false},
        {"none", CROSSFADER_OFF, false},          {"left_exclusive", CROSSFADER_SIDE1, true},
        {"right_exclusive", CROSSFADER_SIDE2, true},
    };
    for (const Choice& choice : kChoices) {
        if (c.spec() != choice.specifier) continue;
        if (choice.exclusive)
            for (VellmixPlayer* other : ui.app->decks)
                if (other && sideOf<Video>(other) == choice.side) setSide<Video>(other, CROSSFADER_OFF);
        setSide<Video>(deck, choice.side);
        return;
    }
}

template <bool Video>
void registerSide(tValueHandlers& h) {
    h.getBool = sideFlag<Video>;
    h.getStr = sideText<Video>;
    h.getDbl = sideNumber<Video>;
    h.getMax = sideMax;
    h.setDbl = sideSet<Video>;
    h.press = sidePress<Video>;
}

} // namespace

void registerMixerValues(VellmixValueRegistry& registry) {
    tValueHandlers& master = registry.at(kVolumeMaster);
    master.getDbl = appNumber<&Vellmix::getVolumeMaster>;
    master.setDbl = appSet<&Vellmix::setVolumeMaster>;
    master.reset = resetTo<kVolumeMaster, 1000>;

    registry.at(kVolumeCueMaster).getDbl = appNumber<&Vellmix::getVolumeCueMaster>;
    registry.at(kVolumeCueMaster).setDbl = appSet<&Vellmix::setVolumeCueMaster>;

    // No setter: a reset of 58 has no effect anywhere.
    registry.at(kVolumeMasterTo).reset = resetTo<kVolumeMasterTo, 1000>;

    tValueHandlers& deckVolume = registry.at(kVolumePlayer);
    deckVolume.getDbl = deckVolumeNumber;
    deckVolume.setDbl = deckVolumeSet;
    deckVolume.reset = resetTo<kVolumePlayer, 990>;

    tValueHandlers& deckCue = registry.at(kVolumeCue);
    deckCue.getDbl = deckNumber<&VellmixPlayer::getVolumeCue>;
    deckCue.setDbl = deckSet<&VellmixPlayer::setVolumeCue>;
    deckCue.press = deckCuePress;

    registry.at(kVolumeCueAllChannels).getDbl = appNumber<&Vellmix::getVolumeCue>;
    registry.at(kVolumeCueAllChannels).setDbl = appSet<&Vellmix::setVolumeCue>;

    tValueHandlers& crossfader = registry.at(kCrossfader);
    crossfader.getDbl = crossfaderNumber<false>;
    crossfader.setDbl = crossfaderSet;
    crossfader.reset = resetTo<kCrossfader, 500>;
    crossfader.press = setFromSpecifierPress;

    tValueHandlers& crossfaderTo = registry.at(kCrossfaderTo);
    crossfaderTo.getDbl = crossfaderNumber<true>;
    crossfaderTo.setDbl = crossfaderToSet;
    crossfaderTo.reset = resetTo<kCrossfaderTo, 500>;
    crossfaderTo.press = setFromSpecifierPress;

    tValueHandlers& speed = registry.at(kCrossfaderSpeed);
    speed.getDbl = speedNumber;
    speed.getMin = speedMin;
    speed.getMax = speedMax;
    speed.setDbl = speedSet;
    speed.getBool = speedFlag;
    speed.press = speedPress;

    registerSide<false>(registry.at(kCrossfaderSelection));
    registerSide<true>(registry.at(kVideoCrossfaderSelection));

    registry.at(kCrossfaderType).specialClick = typeClick;

    registry.at(kCrossfaderCurve).getDbl = curveNumber;
    registry.at(kCrossfaderCurve).setDbl = curveSet;

    registry.at(kPanLR).getDbl = deckNumber<&VellmixPlayer::getPanLR>;
    registry.at(kPanLR).setDbl = deckSet<&VellmixPlayer::setPanLR>;
    registry.at(kPanLR).reset = resetTo<kPanLR, 500>;
    registry.at(kPanFR).getDbl = deckNumber<&VellmixPlayer::getPanFR>;
    registry.at(kPanFR).setDbl = deckSet<&VellmixPlayer::setPanFR>;
    registry.at(kPanFR).reset = resetTo<kPanFR, 500>;
}
