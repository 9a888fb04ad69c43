// The transport operations that the deck's speed operations call: the play
// position, an unsnapped seek, the deck BPM, the nearest beat and the
// running loop. The deck transport (cue points, loops, BPM and beats)
// provides them; until it is wired in they read and write the player's
// parameters directly, and answer neutrally where only the transport knows
// (the BPM is the stored `bpm`, there is no beat grid).
//
// Same threads as the speed operations: the main thread or the MIDI thread,
// holding the controls lock. Units: ms of song time; BPM.
#include "VellmixPlayer.h"

#include "PlatformIndependent.h"
#include "Player.h"

#include <algorithm>

// getPosition()
double VellmixPlayer::transportPosition() {
    if (!player) return 0.0;
    return player->getParameter(PLAYERPARAM_POSITION) / (getSamplerate() / 1000.0);
}

// setPosition(ms, false)
void VellmixPlayer::transportSetPosition(double ms) {
    if (!player || liveInput) return;
    player->setParameter(PLAYERPARAM_POSITION, ms * getSamplerate() / 1000.0);
    lastSeekTime = timeGetExactTime();
}

// getBPM(withPitch, true, false, pitchOverride)
double VellmixPlayer::transportBPM(bool withPitch, double pitchOverride) {
    if (!player) return 10.0;
    double a = bpm;
    // The deck's pitch is the speed the player glides to (its parameter 5 reads the glide under way).
    if (withPitch && !liveInput) a *= pitchOverride != 0.0 ? pitchOverride : pitch.get();
    return std::max(10.0, a);
}

// getClosestBeat(-1, beatNumber)
double VellmixPlayer::transportClosestBeat(int* beatNumber) {
    if (beatNumber) *beatNumber = 1;
    return 0.0;
}

// loopIsStarted() with the loop's start and end (player parameters 13, 15)
bool VellmixPlayer::transportLoop(double* startMs, double* endMs) {
    if (!player || player->getParameter(PLAYERPARAM_LOOP_ON) <= 0.5) return false;
    const double perMs = getSamplerate() / 1000.0;
    *startMs = player->getParameter(PLAYERPARAM_LOOP_START) / perMs;
    *endMs = player->getParameter(PLAYERPARAM_LOOP_END) / perMs;
    return *endMs > *startMs;
}
