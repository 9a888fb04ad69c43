// Deck operations whose work comes with the deck's pitch, tempo and frame
// work; minimal until those are wired in.
#include "VellmixPlayer.h"

void VellmixPlayer::update() {}                             // the deck's frame work
double VellmixPlayer::getPitch(bool effective) { return pitch; }
void VellmixPlayer::setTempoControl(bool on) { tempoControl = on; }
