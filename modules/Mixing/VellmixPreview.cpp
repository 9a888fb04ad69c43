// Pre-listening: a file from the browser plays on sampler slot 7 before it
// is loaded onto a deck: on the headphone (cue) bus, or, with an external
// mixer, on the output of the highest deck that has an output and is idle.
// The slot keeps its file after stopping, so starting the same file again
// plays on from where it stands without reloading.
//
// Main thread (the skin command layer calls these). Loading the file changes
// what the mixing passes read, so it runs under the devices lock.
// Positions are source frames of the slot's player.
#include "Vellmix.h"

#include "Player.h"
#include "Sampler.h"
#include "VellmixPlayer.h"

#include <algorithm>
#include <cmath>

void Vellmix::previewTrackStart(const std::string& path) {
    if (!sampler) return;
    const bool holdsPath = sampler->getPlayer(kPreviewSlot) && sampler->getSampleData(kPreviewSlot).sourceName == path;
    if (holdsPath && sampler->getSampleParam(kPreviewSlot, PLAYERPARAM_PLAYING) > 0.5) {
        sampler->setSampleParam(kPreviewSlot, PLAYERPARAM_PLAYING, 0.0);
        return;
    }
    sampler->setSampleParam(kPreviewSlot, PLAYERPARAM_PLAYING, 0.0);
    if (!holdsPath) {
        enterAudioDevicesCS();
        sampler->loadSample(kPreviewSlot, path);
        leaveAudioDevicesCS();
    }
    sampler->setSampleParam(kPreviewSlot, PLAYERPARAM_PLAYING, 1.0);
    if (!USEEXTERNALMIXER) {
        sampler->setMainVolume(kPreviewSlot, 0.0);
        sampler->setCueVolume(kPreviewSlot, 1.0);
        return;
    }
    sampler->setCueVolume(kPreviewSlot, 0.0);
    sampler->setMainVolume(kPreviewSlot, 0.0);
    for (int d = kNbDecks - 1; d >= 0; --d) {
        if (OUTPUTCHANNELS[d][0] < 0 || !decks[d]) continue;
        if (decks[d]->getParam(PLAYERPARAM_PLAYING) >= 0.5) continue;
        sampler->setMainVolume(kPreviewSlot, d, 1.0);
        return;
    }
}

void Vellmix::previewTrackStop() {
    if (sampler) sampler->setSampleParam(kPreviewSlot, PLAYERPARAM_PLAYING, 0.0);
}

void Vellmix::previewTrackSeek(double seconds) {
    if (!sampler || !sampler->getPlayer(kPreviewSlot) || sampler->getSampleData(kPreviewSlot).sourceName.empty()) return;
    const double rate = sampler->getSampleParam(kPreviewSlot, PLAYERPARAM_SAMPLERATE);
    const double length = sampler->getSampleParam(kPreviewSlot, PLAYERPARAM_LENGTH);
    double p = sampler->getSampleParam(kPreviewSlot, PLAYERPARAM_POSITION) + rate * seconds;
    if (p >= length) p = length - std::fabs(seconds) * rate;
    sampler->setSampleParam(kPreviewSlot, PLAYERPARAM_POSITION, std::max(0.0, p));
}
