// Construction, name lookups and the dispatch frame of the getters and
// setters of the skin command layer (see VellmixSkinInterface.h).
//
// Dispatch frame: a code whose handler answers is answered by it; a code
// without a handler, a handler that declines, and a player outside the
// value's slots go to the skin engine's same operation with the arguments
// unchanged. For codes the skin engine does not know either, its defaults
// are built from this class's virtual operations (text = number with one
// decimal, flag = number above 0, bounds 0 and 1, relative from number and
// bounds, set relative and reset through setValueDbl), so a value that only
// gives a number gets the rest for free.
#include "VellmixSkinInterface.h"

#include "KeyCodes.h"

#include "ID3v2Tag.h"
#include "Sampler.h"
#include "SkinObject.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "VellmixValueGroups.h"
#include "modTools.h"

namespace {

// The number of player slots of a value: eight for the sampler values and
// the drop box, four (the decks) for every other value.
inline int slotsOf(int value) {
    switch (value) {
    case 150: // waveformcomplete_sampler
    case 161: // sampler
    case 162: // samplercc
    case 163: // samplertext
    case 226: // dropbox
        return 8;
    default:
        return 4;
    }
}

// The players setValueDbl accepts: the decks, and the sampler slots for the
// sampler values 161 to 163 (not for 150 and 226, which only show).
inline bool settablePlayer(int value, int player) {
    return player >= 0 && player < (value >= 161 && value <= 163 ? 8 : 4);
}

int findWord(std::span<const tSkinWord> table, const std::string& lower) {
    for (const tSkinWord& word : table)
        if (lower == word.name) return word.code;
    return 0;
}

// A specifier copied for a call queued to the main thread; a null
// specifier stays null.
struct tQueuedSpecifier {
    std::string text;
    bool present = false;
    explicit tQueuedSpecifier(const std::string* specifier)
        : text(specifier ? *specifier : std::string()), present(specifier != nullptr) {}
    const std::string* get() const { return present ? &text : nullptr; }
};

const std::string kEmpty;

} // namespace

const std::string& tValueCall::spec() const { return specifier ? *specifier : kEmpty; }
const std::string& tValueClick::spec() const { return object->specifier; }

VellmixSkinInterface::VellmixSkinInterface(Vellmix* application) : app(application) {
    registerValueParts(values);
}

VellmixSkinInterface::~VellmixSkinInterface() = default;

// ---- lookups ----

std::string VellmixSkinInterface::lowerAZ(const std::string& name) {
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return lower;
}

int VellmixSkinInterface::getMaxPlayer(int value) { return slotsOf(value); }

int VellmixSkinInterface::getType(const std::string& name) {
    if (lowerAZ(name) == "playlist") return SKINTYPE_PLAYLIST;
    return SkinInterface::getType(name);
}

int VellmixSkinInterface::getValue(const std::string& name) {
    const int code = findWord(valueWords(), lowerAZ(name));
    return code ? code : SkinInterface::getValue(name);
}

int VellmixSkinInterface::getAction(const std::string& name) {
    const int code = findWord(actionWords(), lowerAZ(name));
    return code ? code : SkinInterface::getAction(name);
}

double VellmixSkinInterface::getDblFromValSpec(const std::string* specifier, double fallback) {
    if (!specifier || specifier->empty()) return fallback;
    return strToDbl(*specifier); // the leading number; 0 when there is none
}

// ---- the dispatch frame ----

const tValueHandlers* VellmixSkinInterface::handlersFor(int value, int player) {
    if (player < 0 || player >= slotsOf(value)) return nullptr;
    return values.find(value);
}

template <class Out>
bool VellmixSkinInterface::ask(bool (*tValueHandlers::*getter)(VellmixSkinInterface&, const tValueCall&, Out*),
                               const tValueCall& call, Out* out) {
    const tValueHandlers* h = handlersFor(call.value, call.player);
    return h && h->*getter && (h->*getter)(*this, call, out);
}

std::string VellmixSkinInterface::getValueStr(int value, const std::string* specifier, int player) {
    std::string text;
    return ask(&tValueHandlers::getStr, {value, specifier, player, nullptr}, &text)
               ? text
               : SkinInterface::getValueStr(value, specifier, player);
}

bool VellmixSkinInterface::getValueBool(int value, const std::string* specifier, int player, SkinWindow* window) {
    bool on = false;
    return ask(&tValueHandlers::getBool, {value, specifier, player, window}, &on)
               ? on
               : SkinInterface::getValueBool(value, specifier, player, window);
}

double VellmixSkinInterface::getValueDbl(int value, const std::string* specifier, int player) {
    double number = 0;
    return ask(&tValueHandlers::getDbl, {value, specifier, player, nullptr}, &number)
               ? number
               : SkinInterface::getValueDbl(value, specifier, player);
}

double VellmixSkinInterface::getValueDblMin(int value, const std::string* specifier, int player) {
    double number = 0;
    return ask(&tValueHandlers::getMin, {value, specifier, player, nullptr}, &number)
               ? number
               : SkinInterface::getValueDblMin(value, specifier, player);
}

double VellmixSkinInterface::getValueDblMax(int value, const std::string* specifier, int player) {
    double number = 0;
    return ask(&tValueHandlers::getMax, {value, specifier, player, nullptr}, &number)
               ? number
               : SkinInterface::getValueDblMax(value, specifier, player);
}

double VellmixSkinInterface::getValueDblRelative(int value, const std::string* specifier, int player) {
    double position = 0;
    return ask(&tValueHandlers::getRelative, {value, specifier, player, nullptr}, &position)
               ? position
               : SkinInterface::getValueDblRelative(value, specifier, player);
}

void VellmixSkinInterface::setValueDbl(int value, const std::string* specifier, int player, double number) {
    if (!onMainThread()) {
        tQueuedSpecifier s(specifier);
        queueForMainThread([=, this] { setValueDbl(value, s.get(), player, number); });
        return;
    }
    if (refusedForLink(value, specifier)) return;
    if (!settablePlayer(value, player)) return;
    if (const tValueHandlers* h = values.find(value); h && h->setDbl)
        if (h->setDbl(*this, {value, specifier, player, nullptr}, number)) return;
    SkinInterface::setValueDbl(value, specifier, player, number);
}

void VellmixSkinInterface::setValueDblRelative(int value, const std::string* specifier, int player,
                                               double position) {
    if (!onMainThread()) {
        tQueuedSpecifier s(specifier);
        queueForMainThread([=, this] { setValueDblRelative(value, s.get(), player, position); });
        return;
    }
    if (refusedForLink(value, specifier)) return;
    if (const tValueHandlers* h = handlersFor(value, player); h && h->setRelative)
        if (h->setRelative(*this, {value, specifier, player, nullptr}, position)) return;
    SkinInterface::setValueDblRelative(value, specifier, player, position);
}

void VellmixSkinInterface::setValueStr(int value, const std::string* specifier, int player,
                                       const std::string& text) {
    if (!onMainThread()) {
        tQueuedSpecifier s(specifier);
        queueForMainThread([=, this] { setValueStr(value, s.get(), player, text); });
        return;
    }
    if (refusedForLink(value, specifier)) return;
    if (const tValueHandlers* h = handlersFor(value, player); h && h->setStr)
        if (h->setStr(*this, {value, specifier, player, nullptr}, text)) return;
    SkinInterface::setValueStr(value, specifier, player, text);
}

void VellmixSkinInterface::resetValue(int value, const std::string* specifier, int player) {
    if (!onMainThread()) {
        tQueuedSpecifier s(specifier);
        queueForMainThread([=, this] { resetValue(value, s.get(), player); });
        return;
    }
    if (refusedForLink(value, specifier)) return;
    if (const tValueHandlers* h = handlersFor(value, player); h && h->reset)
        if (h->reset(*this, {value, specifier, player, nullptr})) return;
    SkinInterface::resetValue(value, specifier, player);
}

// ---- objects and input ----

void VellmixSkinInterface::handleJogWheel(int value, const std::string* specifier, int player, double delta,
                                          double factor, double time) {
    if (!onMainThread()) {
        tQueuedSpecifier s(specifier);
        queueForMainThread([=, this] { handleJogWheel(value, s.get(), player, delta, factor, time); });
        return;
    }
    if (refusedForLink(value, specifier)) return;
    if (const tValueHandlers* h = handlersFor(value, player); h && h->jog)
        if (h->jog(*this, {value, specifier, player, nullptr}, delta, factor, time)) return;
    SkinInterface::handleJogWheel(value, specifier, player, delta, factor, time);
}

void VellmixSkinInterface::handleSliderRelative(int value, const std::string* specifier, int player, double delta) {
    if (!onMainThread()) {
        tQueuedSpecifier s(specifier);
        queueForMainThread([=, this] { handleSliderRelative(value, s.get(), player, delta); });
        return;
    }
    if (refusedForLink(value, specifier)) return;
    if (const tValueHandlers* h = handlersFor(value, player); h && h->slide)
        if (h->slide(*this, {value, specifier, player, nullptr}, delta)) return;
    SkinInterface::handleSliderRelative(value, specifier, player, delta);
}

namespace {
constexpr int kKeyTagEditorField = 204;
} // namespace

bool VellmixSkinInterface::handleKeyPress(SkinObject* object, int keyCode, const std::string& characters, bool up,
                                          int player) {
    if (object && object->player >= 0 && object->player < 4) player = object->player;
    // The text before the key, to tell on its release whether it changed it.
    if (object && !up && player >= 0 && player < 4 && object->states[player])
        object->states[player]->previousSpecifier = object->specifier;
    // The skin engine keeps the modifier keys' state and serves list and
    // text boxes.
    bool used = SkinInterface::handleKeyPress(object, keyCode, characters, up, player);
    if (object) {
        if (const tValueHandlers* h = values.find(object->value); h && h->key)
            if (h->key(*this, object, keyCode, characters, up, player, &used)) return true;
        // A text box keeps its keys, also their releases (the tag editor's
        // fields every key); other objects pass on what they did not use.
        if (object->type == SKINTYPE_TEXTBOX && (up || object->value == kKeyTagEditorField)) return false;
        if (used) return false;
    }
    forwardKeyToController(keyCode, characters, up);
    return false;
}

// The keyboard controller gets the key by its name, else by its lower-case text.
void VellmixSkinInterface::forwardKeyToController(int keyCode, const std::string& characters, bool up) {
    if (!app || !app->keyboardController) return;
    std::string name = getKeyCodeString(keyCode);
    if (name.empty()) {
        if (keyCode <= 0 && characters.empty()) return;
        name = strtolower(characters);
    }
    app->handleControllerKey(name, !up);
}

void VellmixSkinInterface::handleFileDrop(SkinObject* object, int player, const std::vector<std::string>& paths,
                                          float x, float y) {
    // A mapping or timecode table is installed whatever it was dropped on.
    if (object && installDroppedFiles(paths)) {
        SkinInterface::handleFileDrop(object, player, paths, x, y);
        return;
    }
    if (object) {
        if (const tValueHandlers* h = values.find(object->value); h && h->drop)
            if (h->drop(*this, object, player, paths, x, y)) return;
    }
    SkinInterface::handleFileDrop(object, player, paths, x, y);
}

void VellmixSkinInterface::handleMouseMove(SkinObject* object, float x, float y, float previousX, float previousY,
                                           int action, int button, int modifiers, SkinWindow* window, int player) {
    if (object) {
        const int p = valuePlayerOf(object, player);
        if (const tValueHandlers* h = handlersFor(object->value, p); h && h->move) {
            const tValueClick click{object, x, y, action, button, modifiers, window, player, p, false};
            if (h->move(*this, click, previousX, previousY)) return;
        }
    }
    SkinInterface::handleMouseMove(object, x, y, previousX, previousY, action, button, modifiers, window, player);
}

SkinListBox* VellmixSkinInterface::getListBox(SkinObject* object) {
    if (!object) return nullptr;
    SkinListBox* list = applicationListBox(object);
    switch (object->value) {
    case SKINVALUE_PLAYLIST:
    case SKINVALUE_FOLDERSANDCASES:
    case SKINVALUE_FOLDERS:
    case SKINVALUE_FILES:
        return list; // the browser's lists have no other source
    default:
        return list ? list : skinEngineListBox(object);
    }
}

void VellmixSkinInterface::handleInputBox(const std::string& answer) {
    const bool outer = dialogAnswerClick_;
    dialogAnswerClick_ = true;
    SkinInterface::handleInputBox(answer);
    dialogAnswerClick_ = outer;
}

void VellmixSkinInterface::handleCommandLine(const std::string& commandLine) {
    commandLineToApplication(commandLine);
}

bool VellmixSkinInterface::canGetDirty(SkinObject* object) {
    if (object && object->value == 226) return false; // a drop box is never redrawn as dirty
    return SkinInterface::canGetDirty(object);
}

void VellmixSkinInterface::log(const std::string& text) {
    if (app) app->log(text);
}

bool VellmixSkinInterface::logsEverything() const { return app && app->logAll.get(); }

// ---- the calls of the value groups into the decks, the sampler, the
// browser's list boxes and the command line ----
// The deck of a skin call, or null for a number outside the four decks.
static VellmixPlayer* skinDeck(Vellmix* app, int deck) {
    return app && deck >= 0 && deck < Vellmix::kNbDecks ? app->decks[deck] : nullptr;
}

// The deck operations of the transport and cue values.
void VellmixSkinInterface::deckPlayPause(int deck) {
    if (VellmixPlayer* d = skinDeck(app, deck)) d->playPause();
}
void VellmixSkinInterface::deckCueSong(int deck) {
    if (VellmixPlayer* d = skinDeck(app, deck)) d->cueSong();
}
void VellmixSkinInterface::deckCueSongUp(int deck) {
    if (VellmixPlayer* d = skinDeck(app, deck)) d->cueSong_Up();
}
double VellmixSkinInterface::deckGetPosition(int deck) {
    VellmixPlayer* d = skinDeck(app, deck);
    return d ? d->getPosition() : 0.0;
}
void VellmixSkinInterface::deckSetPosition(int deck, double ms, bool snap) {
    if (VellmixPlayer* d = skinDeck(app, deck)) d->setPosition(ms, snap);
}
void VellmixSkinInterface::deckRetrieveCuePoint(int deck, int n, bool aligned) {
    if (VellmixPlayer* d = skinDeck(app, deck)) d->retrieveCuePoint(n, aligned);
}

// The deck's pitch operations.
void VellmixSkinInterface::deckSetPitchModeWith(int deck, int mode, double a, double b, double c) {
    if (VellmixPlayer* d = skinDeck(app, deck)) d->setPitchMode(mode, a, b, c);
}
void VellmixSkinInterface::deckSetPitchMode(int deck, int mode) { deckSetPitchModeWith(deck, mode, 0, 0, 0); }
void VellmixSkinInterface::deckSetPitchTo(int deck, double factor) {
    if (VellmixPlayer* d = skinDeck(app, deck)) d->setPitchTo(factor);
}
void VellmixSkinInterface::deckMatchBPM(int deck, int targetDeck) {
    VellmixPlayer* d = skinDeck(app, deck);
    VellmixPlayer* target = skinDeck(app, targetDeck);
    if (d && target) d->matchBPM(target, true, false, 4);
}
void VellmixSkinInterface::deckSwitchPitchRangeDown(int deck) {
    if (VellmixPlayer* d = skinDeck(app, deck)) d->switchPitchRange(true, "");
}

std::string VellmixSkinInterface::deckTrackPath(int deck) {
    VellmixPlayer* d = skinDeck(app, deck);
    if (!d || !d->player || !d->tag) return std::string();
    return d->tag->path;
}

// The file a sampler slot plays ("" for an empty slot or a sample made in memory).
std::string VellmixSkinInterface::samplerSlotPath(int slot) {
    Sampler* sampler = app ? app->sampler : nullptr;
    return sampler && slot >= 0 && slot < sampler->getNbSlots() ? sampler->getSampleData(slot).sourceName
                                                                : std::string();
}

// The browser's list boxes (null for values it has none for).
SkinListBox* VellmixSkinInterface::applicationListBox(SkinObject* object) {
    return app && object ? app->getListBox(object, object->rect, object->player) : nullptr;
}

SkinListBox* VellmixSkinInterface::skinEngineListBox(SkinObject* object) { return SkinInterface::getListBox(object); }

// The whole command line goes to the application.
void VellmixSkinInterface::commandLineToApplication(const std::string& commandLine) {
    if (app) app->handleCommandLine(commandLine);
}
