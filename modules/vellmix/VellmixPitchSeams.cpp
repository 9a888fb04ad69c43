// The transport operations that the deck's speed operations call: the play
// position, an unsnapped seek, the deck BPM, the nearest beat and the
// running loop. Virtual so that the speed tests can stand in a transport of
// their own; here they are the deck's transport.
//
// Same threads as the speed operations: the main thread or the MIDI thread,
// holding the controls lock. Units: ms of song time; BPM.
#include "VellmixPlayer.h"

#include "PlatformIndependent.h"
#include "Player.h"

#include <algorithm>

double VellmixPlayer::transportPosition() { return getPosition(); }

// Sets lastSeekTime too, which the platter mode reads.
void VellmixPlayer::transportSetPosition(double ms) { setPosition(ms, false); }

double VellmixPlayer::transportBPM(bool withPitch, double pitchOverride) {
    return getBPM(withPitch, true, false, pitchOverride);
}

double VellmixPlayer::transportClosestBeat(int* beatNumber) { return getClosestBeat(-1, beatNumber); }

// A running loop with its start and end (player parameters 13, 15).
bool VellmixPlayer::transportLoop(double* startMs, double* endMs) {
    if (!player || !loopIsStarted()) return false;
    const double perMs = getSamplerate() / 1000.0;
    *startMs = player->getParameter(PLAYERPARAM_LOOP_START) / perMs;
    *endMs = player->getParameter(PLAYERPARAM_LOOP_END) / perMs;
    return *endMs > *startMs;
}
