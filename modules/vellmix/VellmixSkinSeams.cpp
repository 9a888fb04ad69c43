// Calls of the skin command layer into other classes: the controller classes
// (HIDObject, HIDDevice), the deck's pitch operations, the browser's
// list-box factory, the command line and the sampler's slot paths; the
// click frame calls them in their fixed places.
#include "HIDDevice.h"
#include "HIDObject.h"
#include "ID3v2Tag.h"
#include "Sampler.h"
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
