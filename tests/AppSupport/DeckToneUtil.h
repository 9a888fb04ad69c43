// A song on a deck for the tests that play sound: a sox-made tone decoded
// whole by the player's own load calls (no loading thread), put onto a deck
// stopped, with its fader up.
#pragma once

#include "Player.h"
#include "TestSupport.h"
#include "VellmixPlayer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vellmixtest {

// A stereo 16-bit sine made by sox at `rate`.
inline void makeTone(const std::string& path, double hz, double peak, double seconds, double rate = 48000) {
    ASSERT_TRUE(vxtest::runOk({"sox", "-n", "-r", std::to_string(int(rate)), "-c", "2", "-b", "16", path, "synth",
                               std::to_string(seconds), "sine", std::to_string(hz), "vol", std::to_string(peak)}));
}

// Puts a decoded song onto a deck, stopped, with the deck's fader up (the
// ramps take the mixer's gains). `buffer` holds the samples for the deck's life.
inline void putSongOnDeck(VellmixPlayer* deck, const std::string& song, std::vector<int16_t>* buffer) {
    Player* player = new Player();
    deck->memoryPlayer = player; // the deck deletes it
    const double bytes = player->init(song, 13, 0, 0);
    ASSERT_GT(bytes, 0);
    buffer->assign(size_t(bytes / 2), 0);
    player->updateBuffer(buffer->data(), unsigned(bytes));
    vxtest::stepUntil([&] { return player->getParameter(PLAYERPARAM_FULLY_LOADED) >= 0.5; },
                      [&] { return player->getParameter(PLAYERPARAM_LOAD_NOW); });
    ASSERT_GT(player->getParameter(PLAYERPARAM_FULLY_LOADED), 0.5);
    deck->kind = 1;
    deck->player = player;
    deck->songLoaded = true;
    deck->setVolume(1.0, 0);
}

}  // namespace vellmixtest
