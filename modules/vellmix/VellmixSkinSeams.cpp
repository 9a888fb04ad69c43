// Calls of the skin command layer into other classes: the controller classes
// (HIDObject, HIDDevice, wired), and, wired in later, the deck's pitch operations,
// the sampler's slot paths, and the command
// line. Each stays empty (or answers "nothing there") until its class is
// wired in; the click frame already calls them in their fixed places.
#include "HIDDevice.h"
#include "HIDObject.h"
#include "ID3v2Tag.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "SkinObject.h"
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

// app->decks[deck]->setPitchMode(mode, 0, 0, 0)
void VellmixSkinInterface::deckSetPitchMode(int deck, int mode) {}
// app->decks[deck]->setPitchTo(factor)
void VellmixSkinInterface::deckSetPitchTo(int deck, double factor) {}
// app->decks[deck]->matchBPM(app->decks[targetDeck], true, false, 4)
void VellmixSkinInterface::deckMatchBPM(int deck, int targetDeck) {}
// app->decks[deck]->switchPitchRange(true, "")
void VellmixSkinInterface::deckSwitchPitchRangeDown(int deck) {}

std::string VellmixSkinInterface::deckTrackPath(int deck) {
    VellmixPlayer* d = app && deck >= 0 && deck < Vellmix::kNbDecks ? app->decks[deck] : nullptr;
    if (!d || !d->player || !d->tag) return std::string();
    return d->tag->path;
}

// The sampler slot's file path (the sampler keeps none yet).
std::string VellmixSkinInterface::samplerSlotPath(int slot) { return std::string(); }

// The browser's list boxes (null for values it has none for).
SkinListBox* VellmixSkinInterface::applicationListBox(SkinObject* object) {
    return app && object ? app->getListBox(object, object->rect, object->player) : nullptr;
}

SkinListBox* VellmixSkinInterface::skinEngineListBox(SkinObject* object) { return SkinInterface::getListBox(object); }

// app->handleCommandLine(commandLine)
void VellmixSkinInterface::commandLineToApplication(const std::string& commandLine) {}
