// Lets timecode following steer a Player through the player's own public
// operations (speed, play parameter, jump). Audio thread, like the following.
// Units: positions in source frames.
#pragma once

#include "TimecodeFollowing.h"

class Player;

class PlayerTimecodeTarget : public TimecodeFollowing::Target {
public:
    explicit PlayerTimecodeTarget(Player& player) : player(player) {}

    // The play position itself (not parameter 1, which reads a pending jump
    // or the keylock read pointer when there is one).
    double tcPosition() override;
    double tcLength() override;
    double tcFileRate() override;
    double tcSpeed() override;
    double tcPlaying() override;
    void tcSetPlaying(int state) override;
    void tcSetSpeed(double speed, int steps) override;
    void tcChangePosition(double frame) override;

private:
    Player& player;
};
