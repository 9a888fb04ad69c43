// The deck values of audio inputs and timecode vinyl: playing an input live
// (174 "lineinput"), recording one into the deck (175 "recordinput"),
// switching timecode control (178), its absolute or relative mode (179), the
// signal quality (180), the calibration (181), the super-relative mode (182)
// and the speed multiplier (183). The decoding and the switching belong to
// the deck (VellmixTimecode.cpp, VellmixLiveInput.cpp); these handlers decide
// which deck operation a click calls and how the state reads.
// 176 "overdubinput" and 177 "overdubmonitor" are names only: the skin
// engine answers them.
//
// Threads: presses and setters on the main thread; texts, flags and numbers
// also on a controller's thread (they read the deck's plain members, which
// only the main thread writes).
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"
#include "modTools.h"

#include <algorithm>
#include <cstdio>

namespace {
// A name of its own: the unity build compiles several value files as one.
namespace inputvalues {

constexpr int kLineInput = 174, kRecordInput = 175, kVinylControl = 178, kVinylMode = 179, kQuality = 180,
              kCalibrate = 181, kSuperRelative = 182, kSpeedMultiplier = 183;
// Decoder parameters.
constexpr int kDecoderMode = 14, kDecoderType = 20;
constexpr double kSpeedMultiplierMax = 2.0;

// Label of a timecode type for the input text; "" for a type without one.
const char* typeLabel(int type) {
    static const char* const kLabels[] = {"FS ", "VDJ ", "SSL ", "MSP ", "VLX ", "MV ", "TS "};
    return type >= 0 && type < int(std::size(kLabels)) ? kLabels[type] : "";
}

bool decoderRelative(VellmixPlayer* d) { return d->vinylControl && d->getVCParam(kDecoderMode) > 0.5; }

// The text of 174 and 178: the live input, else the timecode type and mode.
std::string inputText(VellmixPlayer* d) {
    if (d->liveInput) return "LINE IN";
    if (!d->vinylControlOn) return std::string();
    return std::string(typeLabel(int(d->getVCParam(kDecoderType)))) + (decoderRelative(d) ? "REL" : "ABS");
}

bool inputTextGetter(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    return deckGetter<[](VellmixPlayer* d, const tValueCall&) { return inputText(d); }>(ui, c, out);
}

// ---- 174 "lineinput" ----

bool lineInputFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    return deckGetter<[](VellmixPlayer* d, const tValueCall&) { return d->liveInput && d->vinylControlInput >= 0; }>(
        ui, c, out);
}

// Specifier: empty (the object's deck and its own input), a deck number 1 to
// 4 (that deck with its own input), or "from" and an input digit (the
// object's deck with that input, counted from 0). A deck number outside 1
// to 4 does nothing.
void lineInputPress(VellmixSkinInterface& ui, const tValueClick& c) {
    const std::string& spec = c.spec();
    const bool from = isLeft(spec, "from");
    const int deck = !spec.empty() && !from ? strToInt(spec) - 1 : c.player;
    const int input = from && spec.size() >= 5 ? strToInt(spec.substr(4, 1)) : deck;
    if (VellmixPlayer* d = valueDeck(ui, deck)) d->loadInputPassthrough(input);
}

// ---- 175 "recordinput" ----

bool recordInputFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    return deckGetter<[](VellmixPlayer* d, const tValueCall&) {
        return d->liveInputRecording && d->vinylControlInput >= 0;
    }>(ui, c, out);
}

// Specifier: empty or "from...": the input of the object's deck number;
// otherwise an input number from 1. Recording closes the deck's song, so a
// number below 1, which names no input, leaves the deck as it is.
void recordInputPress(VellmixSkinInterface& ui, const tValueClick& c) {
    VellmixPlayer* d = valueDeck(ui, c.player);
    if (!d) return;
    const std::string& spec = c.spec();
    const int input = spec.empty() || isLeft(spec, "from") ? c.player : strToInt(spec) - 1;
    if (input >= 0) d->loadRecordInput(input);
}

// ---- 178 "vinylcontrol", "finalscratch", "mspinky", "vinyl_modeinfo" ----

bool vinylFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    return deckGetter<[](VellmixPlayer* d, const tValueCall&) { return d->vinylControlOn; }>(ui, c, out);
}
void vinylPress(VellmixSkinInterface& ui, const tValueClick& c) {
    deckPress<[](VellmixPlayer* d, const tValueClick& k) { d->setVinylControl(!d->vinylControlOn, k.player); }>(ui, c);
}

// ---- 179 "vinyl_mode": relative (lit) or absolute; nothing without a decoder ----

bool modeFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    return deckGetter<[](VellmixPlayer* d, const tValueCall&) { return decoderRelative(d); }>(ui, c, out);
}
void modePress(VellmixSkinInterface& ui, const tValueClick& c) {
    deckPress<[](VellmixPlayer* d, const tValueClick&) {
        if (d->vinylControl) d->setVCParam(kDecoderMode, decoderRelative(d) ? 0.0 : 1.0);
    }>(ui, c);
}

// ---- 180 "vinylcontrol_quality": codes per second against the type's rate ----

bool qualityNumber(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    return deckGetter<[](VellmixPlayer* d, const tValueCall&) { return double(d->codesPerSecond); }>(ui, c, out);
}
bool qualityMax(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    return deckGetter<[](VellmixPlayer* d, const tValueCall&) { return double(d->expectedCodeRate); }>(ui, c, out);
}
bool qualityText(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    VellmixPlayer* d = valueDeck(ui, c.player);
    if (!d) return false;
    if (!d->vinylControlOn) {
        *out = "-Enable VC-";
        return true;
    }
    const double reference = d->expectedCodeRate;
    const double relative = reference > 0 ? std::clamp(double(d->codesPerSecond) / reference, 0.0, 1.0) : 0.0;
    char text[16];
    std::snprintf(text, sizeof text, "%.0f%%", relative * 100.0);
    *out = text;
    return true;
}

// ---- 181 "vinylcontrol_callibrate" ----

bool calibrateFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    return deckGetter<[](VellmixPlayer* d, const tValueCall&) { return d->vcCalibrating; }>(ui, c, out);
}
bool calibrateText(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    return deckGetter<[](VellmixPlayer* d, const tValueCall&) {
        return std::string(d->vcCalibrating ? "Callibrating..." : "Callibrate...");
    }>(ui, c, out);
}
void calibratePress(VellmixSkinInterface& ui, const tValueClick& c) {
    deckPress<[](VellmixPlayer* d, const tValueClick&) { d->vcCallibrate(); }>(ui, c);
}

// ---- 182 "vinylcontrol_superrelativemode": the deck's own setting ----

bool superRelativeFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    return deckGetter<[](VellmixPlayer* d, const tValueCall&) { return d->app->VC_SUPERRELATIVE[d->index]; }>(
        ui, c, out);
}
bool superRelativeText(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    return deckGetter<[](VellmixPlayer* d, const tValueCall&) {
        return std::string(d->app->VC_SUPERRELATIVE[d->index] ? "Super Relative Mode Enabled"
                                                              : "Super Relative Mode Disabled");
    }>(ui, c, out);
}
void superRelativePress(VellmixSkinInterface& ui, const tValueClick& c) {
    deckPress<[](VellmixPlayer* d, const tValueClick&) {
        bool& mode = d->app->VC_SUPERRELATIVE[d->index];
        mode = !mode;
    }>(ui, c);
}

// ---- 183 "vinylcontrol_speedmultiplier", "vinyl_speedmultiplier" ----

// With a specifier: lit while the multiplier is exactly that number; without
// one the skin engine answers.
bool multiplierFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    VellmixPlayer* d = valueDeck(ui, c.player);
    if (!d || c.spec().empty()) return false;
    *out = d->vcSpeedMultiplier == strToDbl(c.spec());
    return true;
}
bool multiplierNumber(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    return deckGetter<[](VellmixPlayer* d, const tValueCall&) { return d->vcSpeedMultiplier; }>(ui, c, out);
}
bool multiplierMax(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    if (!valueDeck(ui, c.player)) return false;
    *out = kSpeedMultiplierMax;
    return true;
}
bool multiplierSet(VellmixSkinInterface& ui, const tValueCall& c, double v) {
    return deckSetter<[](VellmixPlayer* d, const tValueCall&, double n) { d->setVCSpeedMultiplier(n); }>(ui, c, v);
}
void multiplierPress(VellmixSkinInterface& ui, const tValueClick& c) {
    deckPress<[](VellmixPlayer* d, const tValueClick& k) { d->setVCSpeedMultiplier(strToDbl(k.spec())); }>(ui, c);
}

} // namespace inputvalues
} // namespace

void registerInputValues(VellmixValueRegistry& registry) {
    using namespace inputvalues;
    tValueHandlers& line = registry.at(kLineInput);
    line.getBool = lineInputFlag;
    line.getStr = inputTextGetter;
    line.press = lineInputPress;
    tValueHandlers& record = registry.at(kRecordInput);
    record.getBool = recordInputFlag;
    record.press = recordInputPress;
    tValueHandlers& vinyl = registry.at(kVinylControl);
    vinyl.getBool = vinylFlag;
    vinyl.getStr = inputTextGetter;
    vinyl.press = vinylPress;
    registry.at(kVinylMode).getBool = modeFlag;
    registry.at(kVinylMode).press = modePress;
    tValueHandlers& quality = registry.at(kQuality);
    quality.getDbl = qualityNumber;
    quality.getMax = qualityMax;
    quality.getStr = qualityText;
    tValueHandlers& calibrate = registry.at(kCalibrate);
    calibrate.getBool = calibrateFlag;
    calibrate.getStr = calibrateText;
    calibrate.press = calibratePress;
    tValueHandlers& superRelative = registry.at(kSuperRelative);
    superRelative.getBool = superRelativeFlag;
    superRelative.getStr = superRelativeText;
    superRelative.press = superRelativePress;
    tValueHandlers& multiplier = registry.at(kSpeedMultiplier);
    multiplier.getBool = multiplierFlag;
    multiplier.getDbl = multiplierNumber;
    multiplier.getMax = multiplierMax;
    multiplier.setDbl = multiplierSet;
    multiplier.press = multiplierPress;
}
