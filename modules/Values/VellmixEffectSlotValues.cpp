// The plug-in slot values of the effect chains: a slot's parameters, names
// and display texts (124, 125), the slot menu (126), the file panel that
// picks a plug-in (132), unload (133), the enable switch (134), the editor
// switch (135), the slot's name (136) and the preset menu and choice (137).
// Slot NN of a chain is its effect number 100 + NN; every deck's main chain
// and the application's master chain have slots.
//
// The chains host no plug-in: they answer every slot with an empty name,
// no presets, state 0 and parameter 0, and ignore writes. The values keep
// working with those answers: a slot menu offers only "Load...", and the
// file the panel picks is not loaded (the answer changes nothing).
//
// Specifier forms (numbers are leading digits, 0 when there are none):
//   parameter form "NN_MM" (124, 125): at least five characters, NN from
//     characters 1-2, MM from 4-5; the master chain when it ends with "main"
//     exactly as written;
//   slot form "NN" (132 to 136): the master chain when it ends with "main"
//     in any letter case, NN read without those four characters;
//   preset slot form "NN" (137): at least two characters, NN from 1-2; the
//     master chain when it ends with "main" exactly as written;
//   menu form (126): "D|S" (deck D, slot S), "S" (this deck), or empty (the
//     master chain's slot 0).
//
// Threads: presses on the main thread; getters also on a controller's thread.
#include <string>
#include <vector>

#include "EffectGroup.h"
#include "Vellmix.h"
#include "VellmixChoiceMenu.h"
#include "VellmixEffectValues.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"
#include "modTools.h"

namespace {
namespace effectslotvalues { // a name of its own: unity builds join files

enum {
    kSlotParam = 124,
    kSlotParamName = 125,
    kSlotMenu = 126,
    kSlotLoad = 132,
    kSlotUnload = 133,
    kSlotEnable = 134,
    kSlotShow = 135,
    kSlotName = 136,
    kSlotPreset = 137,
};

constexpr int kFirstSlot = 100;           // slot 0's effect number
constexpr uint32_t kGreyText = 0x7F7F7F;  // menu rows that only inform

// ---- the chain calls (replaceable by tests) ----

const tEffectSlotCalls kChainCalls = {
    [](EffectGroup* g, int e, int p) { return g->getParameter(e, p, 0); },
    [](EffectGroup* g, int e, int p, double v) { g->setParameter(e, p, v, 0); },
    [](EffectGroup* g, int e, int p) { return g->getParamDisplay(e, p); },
    [](EffectGroup* g, int e, int p) { return g->getParamLabel(e, p); },
    [](EffectGroup* g, int e, int p) { return g->getParamName(e, p); },
    [](EffectGroup* g, int e) { return g->getEffectName(e); },
    [](EffectGroup* g, int e) { return g->getEffectState(e); },
    [](EffectGroup* g, int e, int s) { g->setEffectState(e, s); },
    [](EffectGroup* g, int e) { return g->getNbPresets(e); },
    [](EffectGroup* g, int e) { return g->getCurrentPreset(e); },
    [](EffectGroup* g, int e, int i) { return g->getPresetName(e, i); },
    [](EffectGroup* g, int e, int i) { g->setPreset(e, i); },
};

tEffectSlotCalls gSlotCalls = kChainCalls;

// ---- specifier forms ----

// A chain and one of its effect numbers (and a parameter); chain null when
// the specifier names none.
struct tSlot {
    EffectGroup* chain = nullptr;
    int effect = 0;
    int param = 0;
};

EffectGroup* masterChain(VellmixSkinInterface& ui) { return ui.app ? ui.app->effects : nullptr; }
EffectGroup* deckChain(VellmixSkinInterface& ui, int player) {
    VellmixPlayer* deck = valueDeck(ui, player);
    return deck ? deck->effects : nullptr;
}

tSlot parameterForm(VellmixSkinInterface& ui, const tValueCall& c) {
    const std::string& s = c.spec();
    if (s.size() < 5) return {};
    return {isRight(s, "main") ? masterChain(ui) : deckChain(ui, c.player), kFirstSlot + strToInt(s.substr(0, 2)),
            strToInt(s.substr(3, 2))};
}

tSlot slotForm(VellmixSkinInterface& ui, const std::string& s, int player) {
    if (isRightCI(s, "main")) return {masterChain(ui), kFirstSlot + strToInt(s.substr(0, s.size() - 4))};
    return {deckChain(ui, player), kFirstSlot + strToInt(s)};
}

tSlot presetSlotForm(VellmixSkinInterface& ui, const std::string& s, int player) {
    if (s.size() < 2) return {};
    return {isRight(s, "main") ? masterChain(ui) : deckChain(ui, player), kFirstSlot + strToInt(s.substr(0, 2))};
}

// ---- 124 "effectvst", 125 "effectvstparamname" ----

bool slotParamNumber(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    const tSlot slot = parameterForm(ui, c);
    *out = slot.chain ? gSlotCalls.getParameter(slot.chain, slot.effect, slot.param) : 0.0;
    return true;
}

bool slotParamSet(VellmixSkinInterface& ui, const tValueCall& c, double v) {
    const tSlot slot = parameterForm(ui, c);
    if (slot.chain) gSlotCalls.setParameter(slot.chain, slot.effect, slot.param, v);
    return true;
}

// The parameter's value as the plug-in words it, then its unit.
bool slotParamText(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    const tSlot slot = parameterForm(ui, c);
    *out = slot.chain ? gSlotCalls.getParamDisplay(slot.chain, slot.effect, slot.param) + " " +
                            gSlotCalls.getParamLabel(slot.chain, slot.effect, slot.param)
                      : std::string();
    return true;
}

bool slotParamNameText(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    const tSlot slot = parameterForm(ui, c);
    *out = slot.chain ? gSlotCalls.getParamName(slot.chain, slot.effect, slot.param) : std::string();
    return true;
}

// ---- 126: the slot menu ----

// The rows act on player P's chain (or the master chain), whatever deck the
// specifier names; the named deck's chain decides which rows there are.
void slotMenuPress(VellmixSkinInterface& ui, const tValueClick& c) {
    const std::string& s = c.spec();
    EffectGroup* chain = nullptr;
    int slot = 0;
    std::string suffix;
    const std::vector<std::string> parts = strsplit(s, "|");
    if (parts.size() >= 2) {
        const int deck = strToInt(parts[0]);
        if (deck < 0 || deck >= Vellmix::kNbDecks) return; // names no deck: no menu
        chain = deckChain(ui, deck);
        slot = strToInt(parts[1]);
    } else if (!s.empty()) {
        chain = deckChain(ui, c.player);
        slot = strToInt(s);
    } else {
        chain = masterChain(ui);
        suffix = " main";
    }
    if (!chain) return;
    const int effect = kFirstSlot + slot;
    const std::string row = prePad(intToStr(slot), 2, "0") + suffix;
    const int p = c.player;

    std::vector<tChoice> rows;
    const std::string name = gSlotCalls.getEffectName(chain, effect);
    rows.push_back({name.empty() ? "VST Slot #" + intToStr(slot + 1) : name, "", "", p, true, kGreyText});
    rows.push_back({"Load...", "EffectVSTLoad", row, p});
    if (!name.empty()) {
        rows.push_back({"Unload", "EffectVSTUnLoad", row, p});
        rows.push_back({gSlotCalls.getEffectState(chain, effect) == 1 ? "Disable VST effect" : "Enable VST effect",
                        "EffectVSTEnable", row, p});
        rows.push_back({"Select Preset...", "EffectVSTPreset", row, p});
        const std::string preset = gSlotCalls.getPresetName(chain, effect, gSlotCalls.getCurrentPreset(chain, effect));
        if (!preset.empty()) rows.push_back({preset, "EffectVSTPreset", row, p, true, kGreyText});
    }
    showChoiceMenu(ui, c, rows, -1);
}

// ---- 132 "effectvstload", 133 "effectvstunload" ----

// Without an answer: the open panel, whose answer presses this value again
// with "++" and the chosen path. The chains host no plug-in, so the answer
// (and an unload) changes nothing.
void slotLoadPress(VellmixSkinInterface& ui, const tValueClick& c) {
    if (!ui.app || c.spec().find("++") != std::string::npos) return;
    const std::string pending = c.spec() + "++%value%";
    ui.showFileDialog(kSlotLoad, &pending, c.player, "Select VST effect", "", ui.app->VSTFOLDER, 1,
                      "VST Plugins (*.dll)|*.dll");
}

// ---- 134 "effectvstenable", 135 "effectvstshow", 136 "effectvstname" ----

bool slotEnabled(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    const tSlot slot = slotForm(ui, c.spec(), c.player);
    *out = !c.spec().empty() && slot.chain && gSlotCalls.getEffectState(slot.chain, slot.effect) > 0;
    return true;
}

void slotEnablePress(VellmixSkinInterface& ui, const tValueClick& c) {
    const tSlot slot = slotForm(ui, c.spec(), c.player);
    if (slot.chain)
        gSlotCalls.setEffectState(slot.chain, slot.effect, 1 - gSlotCalls.getEffectState(slot.chain, slot.effect));
}

bool alwaysOff(VellmixSkinInterface&, const tValueCall&, bool* out) {
    *out = false;
    return true;
}

// No plug-in, no name: empty with a specifier, the default text without one.
bool emptyWithSpecifier(VellmixSkinInterface&, const tValueCall& c, std::string* out) {
    if (c.spec().empty()) return false;
    out->clear();
    return true;
}

// ---- 137 "effectvstpreset": the preset menu and the preset choice ----

void presetPress(VellmixSkinInterface& ui, const tValueClick& c) {
    const std::string& s = c.spec();
    if (s.find("++") != std::string::npos) {
        const std::vector<std::string> parts = strsplit(s, "++");
        if (parts.size() < 2 || parts[0].size() < 2) return;
        const tSlot slot = presetSlotForm(ui, parts[0], c.player);
        if (slot.chain) gSlotCalls.setPreset(slot.chain, slot.effect, strToInt(parts[1]));
        return;
    }
    const tSlot slot = presetSlotForm(ui, s, c.player);
    if (!slot.chain) return;
    std::vector<tChoice> rows;
    const int count = gSlotCalls.getNbPresets(slot.chain, slot.effect);
    for (int i = 0; i < count; ++i) {
        const std::string name = gSlotCalls.getPresetName(slot.chain, slot.effect, i);
        if (name.empty()) break;
        rows.push_back({name, "EffectVSTPreset", s + "++" + intToStr(i), c.player});
    }
    showChoiceMenu(ui, c, rows, gSlotCalls.getCurrentPreset(slot.chain, slot.effect));
}

void registerHandlers(VellmixValueRegistry& registry) {
    tValueHandlers& param = registry.at(kSlotParam);
    param.getDbl = slotParamNumber;
    param.setDbl = slotParamSet;
    param.getStr = slotParamText;
    registry.at(kSlotParamName).getStr = slotParamNameText;
    registry.at(kSlotMenu).press = slotMenuPress;
    registry.at(kSlotLoad).press = slotLoadPress;
    // kSlotUnload keeps the defaults: there is nothing to unload.
    registry.at(kSlotEnable).getBool = slotEnabled;
    registry.at(kSlotEnable).press = slotEnablePress;
    registry.at(kSlotShow).getBool = alwaysOff;
    registry.at(kSlotName).getStr = emptyWithSpecifier;
    registry.at(kSlotPreset).getStr = emptyWithSpecifier;
    registry.at(kSlotPreset).press = presetPress;
}

} // namespace effectslotvalues
} // namespace

tEffectSlotCalls& effectSlotCalls() { return effectslotvalues::gSlotCalls; }
const tEffectSlotCalls& chainSlotCalls() { return effectslotvalues::kChainCalls; }

void registerEffectSlotValues(VellmixValueRegistry& registry) { effectslotvalues::registerHandlers(registry); }
