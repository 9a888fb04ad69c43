// Deck operations whose work comes with the deck's frame work; minimal until those are wired in.
#include "VellmixPlayer.h"

void VellmixPlayer::update() {}                             // the deck's frame work
