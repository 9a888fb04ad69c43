// Calls of the deck's transport and loops into deck operations that are
// wired in later: the pitch modes (brake and start ramps) and the timecode
// set-up. Each does the least the transport needs until its part lands.
#include "PlatformIndependent.h"
#include "VellmixPlayer.h"

// setPitchMode(mode, lengthMs, 0, 0) of the pitch operations: modes 5
// (brake, stops the player when it ends) and 6 (start ramp). Until they are
// wired in, the deck only records the mode and its start.
void VellmixPlayer::enterPitchMode(int mode, double lengthMs) {
    pitchMode = mode;
    pitchModeA = lengthMs;
    pitchModeStartTime = timeGetExactTime();
}

// setVinylControl(false, vinylControlInput) of the timecode set-up: loop
// behaviour 2 leaves timecode control for a loop.
void VellmixPlayer::switchVinylControlOff() { vinylControlOn = false; }
