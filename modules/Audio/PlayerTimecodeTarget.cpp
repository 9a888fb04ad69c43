// Timecode following on a Player, through its parameters and transport.
#include "PlayerTimecodeTarget.h"

#include "Player.h"

// Forwards each timecode-following call straight to the Player and keeps no state of its own
// beyond the reference. Length, rate, speed and playing state are read as parameters, while speed
// changes and jumps go through the player's dedicated methods instead of setParameter.
double PlayerTimecodeTarget::tcPosition() { return player.getPlayPosition(); }
double PlayerTimecodeTarget::tcLength() { return player.getParameter(PLAYERPARAM_LENGTH); }
double PlayerTimecodeTarget::tcFileRate() { return player.getParameter(PLAYERPARAM_SAMPLERATE); }
double PlayerTimecodeTarget::tcSpeed() { return player.getParameter(PLAYERPARAM_SPEED); }
double PlayerTimecodeTarget::tcPlaying() { return player.getParameter(PLAYERPARAM_PLAYING); }
void PlayerTimecodeTarget::tcSetPlaying(int state) { player.setParameter(PLAYERPARAM_PLAYING, state); }
void PlayerTimecodeTarget::tcSetSpeed(double speed, int steps) { player.setSpeed(speed, steps); }
void PlayerTimecodeTarget::tcChangePosition(double frame) { player.changePosition(frame); }
