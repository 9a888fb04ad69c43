// Video mixing values: the video crossfader and its glide target, the decks
// and the mix that show video, the lock of the video crossfader to the audio
// one, each deck's video effect and strength, the transition and the aspect
// ratio of a video output window.
//
// The effect and transition names are chosen, stored and shown here; nothing
// else reads them yet. The menus list the ".ps" files of the program's
// "support/effects" and "support/transitions" folders.
//
// Threads: main thread (clicks, setters); getters also on a controller's
// thread (they read plain members that only the main thread writes).
#include "Skin.h"
#include "SkinObject.h"
#include "SkinWindow.h"
#include "TagCacheDirectory.h"
#include "Vellmix.h"
#include "VellmixBrowser.h"
#include "VellmixChoiceMenu.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"
#include "VellmixValueGroups.h"
#include "modTools.h"

namespace {
// A name of its own: the unity build compiles several value files as one.
namespace videovalues {

constexpr int kVideoCrossfader = 165, kVideoCrossfaderTo = 166, kPlayerVideo = 167, kVideoMix = 168,
              kCrossfadersLock = 169, kVideoEffect = 170, kVideoTransition = 171, kVideoEffectStrength = 172,
              kVideoAspect = 173;
constexpr int kKindVideo = 3, kKindCdg = 4;

bool showsVideo(const VellmixPlayer* deck) { return deck && (deck->kind == kKindVideo || deck->kind == kKindCdg); }

bool isEffectFile(const std::string& name) { return isRightCI(name, ".ps"); }

// ---- 165 "videocrossfader", 166 "videocrossfaderto" ----

template <bool Target>
bool crossfaderNumber(VellmixSkinInterface& ui, const tValueCall&, double* out) {
    if (!ui.app) return false;
    *out = ui.app->getCrossfaderVideo(Target);
    return true;
}

template <bool Target>
bool crossfaderSet(VellmixSkinInterface& ui, const tValueCall&, double v) {
    if (!ui.app) return false;
    if (!Target) ui.app->setCrossfaderVideo(v, false); // the position too: nothing glides
    ui.app->setCrossfaderVideo(v, true);
    return true;
}

bool crossfaderReset(VellmixSkinInterface& ui, const tValueCall& c) {
    ui.setValueDbl(c.value, c.specifier, c.player, 0.5);
    return true;
}

// ---- 167 "playervideo", 168 "videomix", 169 "crossfaderslock" ----

bool playerVideoFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    *out = showsVideo(deck);
    return true;
}

bool videoMixFlag(VellmixSkinInterface& ui, const tValueCall&, bool* out) {
    if (!ui.app) return false;
    *out = false;
    for (VellmixPlayer* deck : ui.app->decks) *out = *out || showsVideo(deck);
    return true;
}

bool lockFlag(VellmixSkinInterface& ui, const tValueCall&, bool* out) {
    if (!ui.app) return false;
    *out = ui.app->crossfadersLinked;
    return true;
}

void lockPress(VellmixSkinInterface& ui, const tValueClick&) {
    if (ui.app) ui.app->crossfadersLinked = !ui.app->crossfadersLinked;
}

// ---- 170 "videoeffect", 171 "videotransition" ----

// The stored name the value works on: the deck's effect or the transition.
std::string* effectName(VellmixSkinInterface& ui, int value, int player) {
    if (value == kVideoTransition) return ui.app ? &ui.app->videoTransition : nullptr;
    VellmixPlayer* deck = valueDeck(ui, player);
    return deck ? &deck->videoEffect : nullptr;
}

bool effectFlag(VellmixSkinInterface& ui, const tValueCall& c, bool* out) {
    const std::string* name = effectName(ui, c.value, c.player);
    if (!name) return false;
    *out = !c.spec().empty() && c.spec() == *name;
    return true;
}

bool effectText(VellmixSkinInterface& ui, const tValueCall& c, std::string* out) {
    const std::string* name = effectName(ui, c.value, c.player);
    if (!name) return false;
    *out = !name->empty() ? *name : c.value == kVideoTransition ? "Default" : "None";
    return true;
}

// The ".ps" menu: "None" first, then every file of the folder in its order.
void effectMenu(VellmixSkinInterface& ui, const tValueClick& c, const std::string& current) {
    const bool transition = c.object->value == kVideoTransition;
    const std::string valueName = transition ? "VideoTransition" : "VideoEffect";
    std::vector<tChoice> rows;
    rows.push_back({"None", valueName, "None", c.player});
    int selected = current.empty() ? 0 : -1;
    BrowserFolderSource* source = ui.app->folderSource();
    const std::string path = SkinInterface::getCurDir() + "/support/" + (transition ? "transitions" : "effects") + "/";
    if (TagCacheDirectory* folder = source ? source->getFolder(path, false, true, false, 0) : nullptr) {
        const unsigned count = folder->getNbFiles();
        for (unsigned i = 0; i < count; ++i) {
            const std::string file = folder->getFile(i);
            if (selected < 0 && strtolower(file) == strtolower(current)) selected = int(rows.size());
            rows.push_back({file, valueName, file, c.player});
        }
    }
    showChoiceMenu(ui, c, rows, selected);
}

void effectPress(VellmixSkinInterface& ui, const tValueClick& c) {
    std::string* name = effectName(ui, c.object->value, c.player);
    if (!name) return;
    if (c.spec() == "None")
        name->clear();
    else if (isEffectFile(c.spec()))
        *name = c.spec();
    else
        effectMenu(ui, c, *name);
}

// ---- 172 "videoeffectstrength" ----

bool strengthNumber(VellmixSkinInterface& ui, const tValueCall& c, double* out) {
    return deckGetter<[](VellmixPlayer* d, const tValueCall&) { return d->videoEffectStrength; }>(ui, c, out);
}

bool strengthSet(VellmixSkinInterface& ui, const tValueCall& c, double v) {
    return deckSetter<[](VellmixPlayer* d, const tValueCall&, double n) { d->videoEffectStrength = n; }>(ui, c, v);
}

// ---- 173 "videooutputaspectratio" ----

std::vector<std::string> splitAtColons(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1)
        parts.push_back(text.substr(start, colon - start));
    parts.push_back(text.substr(start));
    return parts;
}

void aspectPress(VellmixSkinInterface& ui, const tValueClick& c) {
    if (c.spec().empty()) {
        // The menu's rows name the clicked window; a click made without
        // one (a script, a menu or a controller) has nothing to name.
        if (!c.window) return;
        const std::string& w = c.window->name;
        const std::string valueName = "VideoOutputAspectRatio";
        showChoiceMenu(ui, c,
                       {{"Auto", valueName, w + ":0:1", c.player},
                        {"4:3", valueName, w + ":4:3", c.player},
                        {"16:9", valueName, w + ":16:9", c.player}},
                       -1);
        return;
    }
    const std::vector<std::string> parts = splitAtColons(c.spec());
    SkinWindow* window = c.window;
    size_t first = 0;
    if (parts.size() == 3) {
        window = ui.skin ? ui.skin->getWindow(parts[0]) : nullptr;
        first = 1;
    }
    if (!window || parts.size() < 2 || c.player < 0 || c.player >= 4) return;
    const double width = strToDbl(parts[first]), height = strToDbl(parts[first + 1]);
    if (!(height > 0)) return;
    window->states[c.player].aspectRatio = width / height;
}

} // namespace videovalues
} // namespace

void registerVideoValues(VellmixValueRegistry& registry) {
    using namespace videovalues;
    for (int code : {kVideoCrossfader, kVideoCrossfaderTo}) {
        tValueHandlers& h = registry.at(code);
        h.getDbl = code == kVideoCrossfader ? crossfaderNumber<false> : crossfaderNumber<true>;
        h.setDbl = code == kVideoCrossfader ? crossfaderSet<false> : crossfaderSet<true>;
        h.reset = crossfaderReset;
    }
    registry.at(kPlayerVideo).getBool = playerVideoFlag;
    registry.at(kVideoMix).getBool = videoMixFlag;
    registry.at(kCrossfadersLock).getBool = lockFlag;
    registry.at(kCrossfadersLock).press = lockPress;
    for (int code : {kVideoEffect, kVideoTransition}) {
        tValueHandlers& h = registry.at(code);
        h.getBool = effectFlag;
        h.getStr = effectText;
        h.press = effectPress;
    }
    registry.at(kVideoEffectStrength).getDbl = strengthNumber;
    registry.at(kVideoEffectStrength).setDbl = strengthSet;
    registry.at(kVideoAspect).press = aspectPress;
}
