// Shared by the tests that play a real song on a deck through the mixing
// pass: loading into memory and waiting until it is decoded, and plain
// effect chains with only the main ramp open.
#pragma once

#include "EffectGroup.h"
#include "Player.h"
#include "TrackLoading.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "VellmixTestUtil.h"
#include "VolumeRamp.h"

#include <chrono>
#include <string>
#include <thread>

namespace vellmixtest {

// Loads the file onto the deck as a memory player at `rate` (no replay
// gain) and waits, at most 30 s, until it is wholly decoded.
inline bool loadDecoded(Vellmix* app, VellmixPlayer* deck, const std::string& path, double rate) {
    app->STREAMINGMODE = 0;
    app->REPLAYGAIN = false;
    for (auto& r : app->deckSamplerate) r = rate;
    return loadSongDecoded(deck, path) && deck->kind == 1;
}

// Empty deck and master chains, the main ramp settled at 1 and the others at 0.
inline void plainChains(Vellmix* app, VellmixPlayer* deck, double rate) {
    delete deck->effects;
    deck->effects = new EffectGroup(rate);
    delete deck->effects2;
    deck->effects2 = new EffectGroup(rate);
    delete app->effects;
    app->effects = new EffectGroup(rate);
    static float scratchL[8192], scratchR[8192];
    for (int r = 0; r < VellmixPlayer::NB_RAMPS; ++r) {
        deck->ramps[r]->setVolume(r == VellmixPlayer::RAMP_MAIN ? 1.0 : 0.0);
        deck->ramps[r]->processSamples(scratchL, scratchR, 8192);
    }
}

}  // namespace vellmixtest
