// The value groups of the skin command layer and what they share: each group
// lives in a file of its own with one registration function, listed in
// VellmixValueParts.cpp.
//
// Threads: as VellmixValueRegistry.h (setters and clicks on the main thread,
// getters also on a controller's thread).
#pragma once

#include "VellmixValueRegistry.h"

class Vellmix;
class VellmixPlayer;
class SkinListItem;

// Play, pause, cue, cue points, seeking, loading (VellmixTransportValues.cpp).
void registerTransportValues(VellmixValueRegistry& registry);
// Volumes, cue switches, crossfader and pans (VellmixMixerValues.cpp).
void registerMixerValues(VellmixValueRegistry& registry);
// The main menu and the deck menu (VellmixChoiceMenu.cpp).
void registerMenuValues(VellmixValueRegistry& registry);

// Pitch, range, ramp times, nudges, bends, reverse, dump (VellmixPitchValues.cpp).
void registerPitchValues(VellmixValueRegistry& registry);
// Beat loops, loop in and out, moves, lengths, stored loops (VellmixLoopValues.cpp).
void registerLoopValues(VellmixValueRegistry& registry);
// Effect parameters, lengths in beats, switches, surround chain (VellmixEffectValues.cpp).
void registerEffectValues(VellmixValueRegistry& registry);
// Plug-in effect slots: parameters, menus, panel, presets (VellmixEffectSlotValues.cpp).
void registerEffectSlotValues(VellmixValueRegistry& registry);
// BPM texts, matching and sync, beat phase, beat marks, taps, musical key (VellmixTempoValues.cpp).
void registerTempoValues(VellmixValueRegistry& registry);
// Seek bars, waveform zooms, spectrum bands, beat lights, automatic gain, load (VellmixMeterValues.cpp).
void registerMeterValues(VellmixValueRegistry& registry);

// Tab selection with the controllers' tabs, quit, window toggles and the tag
// editor (VellmixWindowValues.cpp).
void registerWindowValues(VellmixValueRegistry& registry);
// The browser: search field, lists, menus, auto-mix switch and volume
// events (VellmixBrowserValues.cpp).
void registerBrowserValues(VellmixValueRegistry& registry);
// Value 21 "option": the settings keys (VellmixOptionValues.cpp and its key tables).
void registerOptionValues(VellmixValueRegistry& registry);
void registerKeyboardValues(VellmixValueRegistry& registry); // VellmixKeyboardCommands.cpp
void registerFileCommandValues(VellmixValueRegistry& registry); // VellmixFileCommands.cpp
void registerFileDropValues(VellmixValueRegistry& registry);    // drops on lists and drop boxes (VellmixFileDrops.cpp)
void registerControllerLearnValues(VellmixValueRegistry& registry); // VellmixControllerLearn.cpp
// The drawing step of a browser list object (playlist or file list): a list
// shown busy follows its folder's loading and is refilled once when the
// folder is complete. Called before the skin engine draws the list.
bool followBrowserListLoading(VellmixSkinInterface& ui, SkinObject* object);
// The browser (0 to 3) a list object belongs to: its player, else 0.
int browserOfListObject(const SkinObject* object);
// A song row's path: its cell of the loaded column whose id is "FileName".
std::string songPathOfRow(Vellmix* app, SkinListItem* row);
// The path of the list that feeds auto-mix, "" when none
// (VellmixBrowserValues.cpp).
std::string autoPlayFolderPath(Vellmix* app);
// Video crossfader, lock, video effects, transition, output aspect (VellmixVideoValues.cpp).
void registerVideoValues(VellmixValueRegistry& registry);
// Auto-play, karaoke mode and singers, slide-show folder (VellmixAutoPlayValues.cpp).
void registerAutoPlayValues(VellmixValueRegistry& registry);
// Live and recorded inputs and timecode vinyl control of the decks (VellmixInputValues.cpp).
void registerInputValues(VellmixValueRegistry& registry);
// The deck LFO (VellmixLfoValues.cpp).
void registerLfoValues(VellmixValueRegistry& registry);

// The eight sampler slots: buttons, continuous controls and texts (VellmixSamplerValues.cpp).
void registerSamplerValues(VellmixValueRegistry& registry);
// The record button and the recording displays (VellmixRecordingValues.cpp).
void registerRecordingValues(VellmixValueRegistry& registry);

// Conversions, analyses, tag-database builds and their progress
// (VellmixTaskValues.cpp).
void registerTaskValues(VellmixValueRegistry& registry);
// The broadcast panel: settings, connect, status and level (VellmixBroadcastValues.cpp).
void registerBroadcastValues(VellmixValueRegistry& registry);
// The store purchase: pending item, buying, the form, its country menu and
// output folder (VellmixPurchaseValues.cpp).
void registerPurchaseValues(VellmixValueRegistry& registry);
// The real text of a secret field (209 "password", 228 "creditcardnumber"
// and "ccv"); false for any other value (VellmixSecretValues.cpp).
bool secretFieldText(VellmixSkinInterface& ui, int value, const std::string& specifier, std::string* out);

// Jog wheels, relative pitch sliders, the disc, jog touch and mode, motorized
// platters and the touchpad (VellmixJogValues.cpp).
void registerJogValues(VellmixValueRegistry& registry);
// Level meters, limiter and clip readings, time displays and track
// information (VellmixDeckDisplayValues.cpp).
void registerDeckDisplayValues(VellmixValueRegistry& registry);

// The deck of a player 0 to 3, null for any other player or without an
// application object.
VellmixPlayer* valueDeck(VellmixSkinInterface& ui, int player);

// A getter that reads Read(deck, call) for decks 0 to 3 and declines for any
// other player (Read: a captureless lambda).
template <auto Read, class T>
bool deckGetter(VellmixSkinInterface& ui, const tValueCall& c, T* out) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    *out = Read(deck, c);
    return true;
}

// A number setter that runs Write(deck, call, number) for decks 0 to 3 and
// declines for any other player.
template <auto Write>
bool deckSetter(VellmixSkinInterface& ui, const tValueCall& c, double number) {
    VellmixPlayer* deck = valueDeck(ui, c.player);
    if (!deck) return false;
    Write(deck, c, number);
    return true;
}

// A press that runs Act(deck, click) for decks 0 to 3.
template <auto Act>
void deckPress(VellmixSkinInterface& ui, const tValueClick& c) {
    if (VellmixPlayer* deck = valueDeck(ui, c.player)) Act(deck, c);
}
