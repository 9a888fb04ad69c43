// Calls of the deck's transport and loops into other deck operations: the
// pitch modes (brake and start ramps); the timecode switch-off is in
// VellmixTimecode.cpp.
#include "PlatformIndependent.h"
#include "VellmixPlayer.h"

// Modes 5 (brake, stops the player when it ends) and 6 (start ramp).
void VellmixPlayer::enterPitchMode(int mode, double lengthMs) { setPitchMode(mode, lengthMs, 0, 0); }
