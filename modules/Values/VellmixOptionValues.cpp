// Value 21 "option": the frame that finds a settings key for each operation
// and hands it to the key's row (VellmixOptionKeys.h), and the choice menus'
// popup list. Keys that an operation does not know get the skin engine's
// answer, except where the engine would do something for a key nobody
// handles: an unknown key's press and release do nothing, and setting an
// unknown number changes nothing.
//
// Threads: as VellmixOptionKeys.h.
#include <cstring>

#include "SkinListBox.h"
#include "SkinObject.h"
#include "Vellmix.h"
#include "VellmixChoiceMenu.h"
#include "VellmixOptionKeys.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"

namespace {
namespace optionframe {

using tKeyTable = std::span<const tOptionKey> (*)();

// Every group's keys; a later group adds its table here.
constexpr tKeyTable kOptionKeyTables[] = {
    deviceOptionKeys,
    deckOptionKeys,
    browserOptionKeys,
    vinylOptionKeys,
};

char lowerByte(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool sameIgnoringCase(const std::string& a, const char* b) {
    const size_t n = strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (lowerByte(a[i]) != lowerByte(b[i])) return false;
    return true;
}

const tOptionKey* exactKey(const std::string& spec) {
    for (tKeyTable table : kOptionKeyTables)
        for (const tOptionKey& k : table())
            if (spec == k.key) return &k;
    return nullptr;
}

const tOptionKey* anyCaseKey(const std::string& spec) {
    for (tKeyTable table : kOptionKeyTables)
        for (const tOptionKey& k : table())
            if (sameIgnoringCase(spec, k.key)) return &k;
    return nullptr;
}

// The press: the exact key; "applyaudiosettings" in any letter case; a
// setting specifier by its leading key (keys ending in ':'; the longest
// wins, so a key that extends another one's text is found first).
const tOptionKey* pressKey(const std::string& spec) {
    if (const tOptionKey* k = exactKey(spec)) return k;
    if (sameIgnoringCase(spec, "applyaudiosettings")) return exactKey("applyaudiosettings");
    const tOptionKey* best = nullptr;
    size_t bestLength = 0;
    for (tKeyTable table : kOptionKeyTables)
        for (const tOptionKey& k : table()) {
            const size_t n = strlen(k.key);
            if (n > bestLength && n > 0 && k.key[n - 1] == ':' && spec.compare(0, n, k.key) == 0) {
                best = &k;
                bestLength = n;
            }
        }
    return best;
}

Vellmix* appOf(VellmixSkinInterface& ui, const tValueCall& c) { return c.specifier ? ui.app : nullptr; }

tOptionCall callOf(VellmixSkinInterface& ui, const tValueCall& c) {
    return tOptionCall{ui, *ui.app, c.player, *c.specifier, nullptr};
}

bool optionText(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    if (!appOf(ui, c)) return false;
    const tOptionKey* k = exactKey(*c.specifier);
    return k && k->text && k->text(callOf(ui, c), out);
}

bool optionFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    if (!appOf(ui, c)) return false;
    const tOptionKey* k = anyCaseKey(*c.specifier);
    if (!k || !k->flag) return false;
    *out = k->flag(callOf(ui, c));
    return true;
}

const tOptionNumber* numberOf(VellmixSkinInterface& ui, const tValueCall& c) {
    if (!appOf(ui, c)) return nullptr;
    const tOptionKey* k = exactKey(*c.specifier);
    return k ? k->number : nullptr;
}

bool optionNumber(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    if (!appOf(ui, c)) return false;
    const tOptionNumber* n = numberOf(ui, c);
    *out = n ? n->get(callOf(ui, c)) : 0.0;
    return true;
}

bool optionLower(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    if (!appOf(ui, c)) return false;
    const tOptionNumber* n = numberOf(ui, c);
    *out = n ? n->lower : 0.0;
    return true;
}

bool optionUpper(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    if (!appOf(ui, c)) return false;
    const tOptionNumber* n = numberOf(ui, c);
    *out = n ? n->upper : 1.0;
    return true;
}

bool optionRelative(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    const tOptionNumber* n = numberOf(ui, c);
    if (!n || !n->relative) return false;
    *out = n->relative(callOf(ui, c));
    return true;
}

// An unknown number is not passed on: setting it does nothing.
bool optionSet(VellmixSkinInterface& ui, const tValueCall& c, double number) {
    if (!appOf(ui, c)) return false;
    if (const tOptionNumber* n = numberOf(ui, c)) n->set(callOf(ui, c), number);
    return true;
}

bool optionSetRelative(VellmixSkinInterface& ui, const tValueCall& c, double position) {
    const tOptionNumber* n = numberOf(ui, c);
    if (!n || !n->setRelative) return false;
    n->setRelative(callOf(ui, c), position);
    return true;
}

bool optionReset(VellmixSkinInterface& ui, const tValueCall& c) {
    const tOptionNumber* n = numberOf(ui, c);
    if (!n || !n->reset) return false;
    n->reset(callOf(ui, c));
    return true;
}

// The press of value 21 ends the click (VellmixSkinClick.cpp): a key
// without a press does nothing.
void optionPress(VellmixSkinInterface& ui, const tValueClick& c) {
    if (!ui.app) return;
    const tOptionKey* k = pressKey(c.spec());
    if (k && k->press) k->press(tOptionCall{ui, *ui.app, c.player, c.spec(), &c});
}

bool optionRelease(VellmixSkinInterface& ui, const tValueClick& c) {
    if (!ui.app) return false;
    const tOptionKey* k = anyCaseKey(c.spec());
    if (k && k->release) k->release(tOptionCall{ui, *ui.app, c.player, c.spec(), &c});
    return true;
}

} // namespace optionframe
} // namespace

void showOptionMenu(const tOptionCall& c, const std::vector<tOptionRow>& rows, int boldRow) {
    if (!c.click) return;
    std::vector<tChoice> choices;
    choices.reserve(rows.size());
    for (const tOptionRow& r : rows) choices.push_back({r.text, r.value, r.specifier, c.player, r.colored, r.color});
    showChoiceMenu(c.ui, *c.click, choices, boldRow);
}

void registerOptionValues(VellmixValueRegistry& registry) {
    using namespace optionframe;
    tValueHandlers& h = registry.at(SKINVALUE_OPTION);
    h.getStr = optionText;
    h.getBool = optionFlag;
    h.getDbl = optionNumber;
    h.getMin = optionLower;
    h.getMax = optionUpper;
    h.getRelative = optionRelative;
    h.setDbl = optionSet;
    h.setRelative = optionSetRelative;
    h.reset = optionReset;
    h.press = optionPress;
    h.release = optionRelease;
}
