// The value groups of the skin command layer and what they share: each group
// lives in a file of its own with one registration function, listed in
// VellmixValueParts.cpp.
//
// Threads: as VellmixValueRegistry.h (setters and clicks on the main thread,
// getters also on a controller's thread).
#pragma once

#include "VellmixValueRegistry.h"

class VellmixPlayer;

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

// The deck of a player 0 to 3, null for any other player or without an
// application object.
VellmixPlayer* valueDeck(VellmixSkinInterface& ui, int player);
