// Calls of the deck's transport and loops into other deck operations: the
// pitch modes (brake and start ramps) and the timecode set-up (wired in
// later; it does the least the transport needs until its part lands).
#include "PlatformIndependent.h"
#include "VellmixPlayer.h"

// Modes 5 (brake, stops the player when it ends) and 6 (start ramp).
void VellmixPlayer::enterPitchMode(int mode, double lengthMs) { setPitchMode(mode, lengthMs, 0, 0); }

// setVinylControl(false, vinylControlInput) of the timecode set-up: loop
// behaviour 2 leaves timecode control for a loop.
void VellmixPlayer::switchVinylControlOff() { vinylControlOn = false; }
