// Calls of the skin command layer into other classes: the controller classes
// (HIDObject, HIDDevice) and the deck's pitch operations (wired), and, wired
// in later, the sampler's slot paths, the browser's list-box factory and the command
// line. Each stays empty (or answers "nothing there") until its class is
// wired in; the click frame already calls them in their fixed places.
#include "HIDDevice.h"
#include "HIDObject.h"
#include "ID3v2Tag.h"
#include "Vellmix.h"
#include "VellmixCommandLineSongs.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"

// HIDObject's player mode (0 fixed number, 1 skin variable, 2 active deck).
int VellmixSkinInterface::learnControlPlayerMode(HIDObject* control) {
    return control ? control->playerKind : 0;
}

// HIDObject: value code, type code and value specifier; the player number
// when setPlayer is true.
void VellmixSkinInterface::learnControlStore(HIDObject* control, int value, int type, const std::string& specifier,
                                             bool setPlayer, int player) {
    if (!control) return;
    control->value = value;
    control->type = type;
    control->specifier = specifier;
    if (setPlayer) control->player = player;
}

// device->selectTabTemporary(tab, player, back, timeout)
void VellmixSkinInterface::controllerSelectTabTemporary(HIDDevice* device, const std::string& tab, int player,
                                                        bool back, double timeout) {
    if (device) device->selectTabTemporary(tab, player, back, timeout);
}

// The deck of a skin call, or null for a number outside the four decks.
static VellmixPlayer* skinDeck(Vellmix* app, int deck) {
    return app && deck >= 0 && deck < Vellmix::kNbDecks ? app->decks[deck] : nullptr;
}

void VellmixSkinInterface::deckSetPitchMode(int deck, int mode) {
    if (VellmixPlayer* d = skinDeck(app, deck)) d->setPitchMode(mode, 0, 0, 0);
}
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

// The sampler slot's file path (the sampler keeps none yet).
std::string VellmixSkinInterface::samplerSlotPath(int slot) { return std::string(); }

// app->getListBox(object, object->rect, object->player)
SkinListBox* VellmixSkinInterface::applicationListBox(SkinObject* object) { return nullptr; }

SkinListBox* VellmixSkinInterface::skinEngineListBox(SkinObject* object) { return SkinInterface::getListBox(object); }

// app->handleCommandLine(commandLine); until the full command line is
// wired in, the song arguments are loaded and deck 0 plays.
void VellmixSkinInterface::commandLineToApplication(const std::string& commandLine) {
    loadAndPlayCommandLineSongs(app, commandLine);
}
