// The deck LFO's values: on and off, the value it drives (by name and
// specifier, with menus from the shipped object lists), its wave shape, its
// speed in beats and the range it sweeps. The oscillator itself runs in the
// deck's frame update (VellmixPlayerUpdate.cpp).
//
// Threads: main thread (clicks, setters, and the lists that the texts and
// menus load); getters of numbers also on a controller's thread.
#include "SkinInterface.h"
#include "Vellmix.h"
#include "VellmixChoiceMenu.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"
#include "modTools.h"

#include <cmath>

namespace {
// A name of its own: the unity build compiles several value files as one.
namespace lfovalues {

// Connects value codes 197 to 203 to the LFO fields of one deck. registerLfoValues puts the
// handlers into the registry, and a handler then gets its deck from the call's player and reads or
// writes the field directly. The driven value is kept as a code and its specifier as text, so the
// handlers that show or choose them load the object lists before they turn names into codes or
// back. A press with a specifier stores a choice, and a press without one opens the menu whose
// rows press the same value again.
constexpr int kEnabled = 197, kControlValue = 198, kControlSpecifier = 199, kShape = 200, kSpeed = 201,
              kMinValue = 202, kMaxValue = 203;
// The lower bound is 1/32 of a beat. Both bounds are only reported, through speedMin and speedMax;
// speedSet does not clamp to them.
constexpr double kSpeedMin = 0.03125, kSpeedMax = 16.0;
// Indexed by the result of shapeOf, so the order must stay in step with the 0, 1 and 2 that
// shapeSet stores.
constexpr const char* kShapeNames[] = {"Sine", "Triangle", "Square"};

// The object lists of the program's settings folder, read once.
void loadLists(VellmixSkinInterface& ui) { ui.readLists(SkinInterface::getCurDir() + "/settings"); }

// ---- 197 "lfo_enabled" ----

bool enabledNumber(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    // The lambda is a template argument, so it cannot capture anything; whatever it needs has to
    // come in through its parameters.
    return deckGetter<[](VellmixPlayer* d, const tValueCall&) { return d->lfoOn ? 1.0 : 0.0; }>(ui, c, out);
}
bool enabledSet(VellmixSkinInterface& ui, const tValueCall& c, double v) {
    // Exactly 0.5 counts as off. The 1.0 and 0.0 that enabledNumber gives set the same state
    // again.
    return deckSetter<[](VellmixPlayer* d, const tValueCall&, double n) { d->lfoOn = (n > 0.5); }>(ui, c, v);
}
void enabledPress(VellmixSkinInterface& ui, const tValueClick& c) {
    deckPress<[](VellmixPlayer* d, const tValueClick&) { d->lfoOn = !d->lfoOn; }>(ui, c);
}

// ---- 198 "lfo_controlvalue", 199 "lfo_controlvaluespecifier" ----

bool controlValueText(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    // The lists are loaded before the name is looked up. Without a deck the method has already
    // returned false and left the output as it was.
    loadLists(ui);
    *out = ui.objGetValueName(deck->lfoValue);
    return true;
}

bool controlSpecifierText(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    return deckGetter<[](VellmixPlayer* d, const tValueCall&) { return d->lfoSpecifier; }>(ui, c, out);
}

// The rows of a list whose filter words hold `key`, clicking `valueName`.
std::vector<tChoice> listRows(const std::vector<tObjectListItem>& list, const std::string& key,
                              const std::string& valueName, int player) {
    std::vector<tChoice> rows;
    // The key carries a space on both sides, so it matches whole words: " slider " is found in "
    // deck slider " but not in " sliders ". The item's name serves as caption and as specifier,
    // which brings the click back to the press handler with a specifier to store.
    for (const tObjectListItem& item : list)
        if (item.filterWords.find(key) != std::string::npos) rows.push_back({item.name, valueName, item.name, player});
    return rows;
}

void controlValuePress(VellmixSkinInterface& ui, const tValueClick& c) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return;
    loadLists(ui);
    if (!c.spec().empty())
        deck->lfoValue = ui.getValue(c.spec());
    else
        showChoiceMenu(ui, c, listRows(ui.objectValues, " slider ", "LFO_ControlValue", c.player), -1);
}

void controlSpecifierPress(VellmixSkinInterface& ui, const tValueClick& c) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return;
    loadLists(ui);
    if (!c.spec().empty()) {
        deck->lfoSpecifier = c.spec();
        return;
    }
    // The specifiers offered depend on the value chosen before. A value named "Volume" gives the
    // key " volume ", in lower case because the search in the filter words is exact.
    const std::string key = " " + strtolower(ui.objGetValueName(deck->lfoValue)) + " ";
    showChoiceMenu(ui, c, listRows(ui.valueSpecifiers, key, "LFO_ControlValueSpecifier", c.player), -1);
}

// ---- 200 "lfo_shape" ----

int shapeOf(const VellmixPlayer* deck) { return deck->lfoShape >= 0 && deck->lfoShape <= 2 ? deck->lfoShape : 0; }

bool shapeNumber(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    // Shapes 0, 1 and 2 read as 0.0, 0.5 and 1.0. shapeOf turns a stored number outside that range
    // into 0, which also keeps the index into kShapeNames valid.
    return deckGetter<[](VellmixPlayer* d, const tValueCall&) { return shapeOf(d) * 0.5; }>(ui, c, out);
}
bool shapeText(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    return deckGetter<[](VellmixPlayer* d, const tValueCall&) { return std::string(kShapeNames[shapeOf(d)]); }>(
        ui, c, out);
}
bool shapeSet(VellmixSkinInterface& ui, const tValueCall& c, double v) {
    return deckSetter<[](VellmixPlayer* d, const tValueCall&, double n) {
        // The limits lie between the numbers that shapeNumber gives, so each reads back as itself:
        // 0.0 becomes 0, 0.5 becomes 1 and 1.0 becomes 2.
        d->lfoShape = n < 0.3 ? 0 : n < 0.6 ? 1 : 2;
    }>(ui, c, v);
}

// ---- 201 "lfo_speed" ----

bool speedNumber(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    return deckGetter<[](VellmixPlayer* d, const tValueCall&) { return d->lfoSpeed; }>(ui, c, out);
}
bool speedMin(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    if (!valueDeck(ui, c.player)) return false;
    *out = kSpeedMin;
    return true;
}
bool speedMax(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    if (!valueDeck(ui, c.player)) return false;
    *out = kSpeedMax;
    return true;
}
// Without a specifier the skin engine answers (lit while the speed is above 0).
bool speedFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    // Returning false leaves the question unanswered, whatever the speed is. With the specifier
    // "4", a speed of 3.95 is on and 4.2 is off.
    if (!deck || c.spec().empty()) return false;
    *out = std::fabs(deck->lfoSpeed - strToDbl(c.spec())) < 0.1;
    return true;
}
bool speedSet(VellmixSkinInterface& ui, const tValueCall& c, double v) {
    return deckSetter<[](VellmixPlayer* d, const tValueCall&, double n) { d->lfoSpeed = n; }>(ui, c, v);
}
void speedPress(VellmixSkinInterface& ui, const tValueClick& c) {
    // Goes through the general setter instead of writing the deck here. A press without a
    // specifier asks for speed 0, which lies below kSpeedMin.
    ui.setValueDbl(kSpeed, nullptr, c.player, c.spec().empty() ? 0.0 : strToDbl(c.spec()));
}

// ---- 202 "lfo_minvalue", 203 "lfo_maxvalue" ----

template <bool Max>
bool rangeNumber(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    return deckGetter<[](VellmixPlayer* d, const tValueCall&) { return Max ? d->lfoMax : d->lfoMin; }>(ui, c, out);
}
template <bool Max>
bool rangeSet(VellmixSkinInterface& ui, const tValueCall& c, double v) {
    // The parentheses are needed: without them the assignment would belong to the lfoMin branch
    // alone, and the setter for the maximum would store nothing.
    return deckSetter<[](VellmixPlayer* d, const tValueCall&, double n) { (Max ? d->lfoMax : d->lfoMin) = n; }>(
        ui, c, v);
}

} // namespace lfovalues
} // namespace

void registerLfoValues(VellmixValueRegistry& registry) {
    using namespace lfovalues;
    // Each reference is used up before the next call of at(), so this code does not rely on
    // earlier references staying valid.
    tValueHandlers& enabled = registry.at(kEnabled);
    enabled.getDbl = enabledNumber;
    enabled.setDbl = enabledSet;
    enabled.press = enabledPress;
    registry.at(kControlValue).getStr = controlValueText;
    registry.at(kControlValue).press = controlValuePress;
    registry.at(kControlSpecifier).getStr = controlSpecifierText;
    registry.at(kControlSpecifier).press = controlSpecifierPress;
    tValueHandlers& shape = registry.at(kShape);
    shape.getDbl = shapeNumber;
    shape.getStr = shapeText;
    shape.setDbl = shapeSet;
    tValueHandlers& speed = registry.at(kSpeed);
    speed.getDbl = speedNumber;
    speed.getMin = speedMin;
    speed.getMax = speedMax;
    speed.getBool = speedFlag;
    speed.setDbl = speedSet;
    speed.press = speedPress;
    registry.at(kMinValue).getDbl = rangeNumber<false>;
    registry.at(kMinValue).setDbl = rangeSet<false>;
    registry.at(kMaxValue).getDbl = rangeNumber<true>;
    registry.at(kMaxValue).setDbl = rangeSet<true>;
}
