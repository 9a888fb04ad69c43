// Live inputs of a deck: playing a sound-card input live (line input), or
// recording an input into an empty memory player so that it plays, loops
// and scratches like a loaded song afterwards. These prepare the deck; the
// mixing pass carries the samples and Vellmix::updateAudioInputs connects
// the sound-card input to the deck.
//
// Main thread (the skin command layer). The player is exchanged inside the
// application's devices lock, as the audio thread reads it without one.
// Units: frames and 16-bit samples at the application's sample rate.
#include "EffectGroup.h"
#include "ID3v2Tag.h"
#include "PlatformIndependent.h"
#include "Player.h"
#include "TagCache.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "WaveForm.h"

#include <new>

namespace {
constexpr double kLiveWaveformSeconds = 3599.0;   // just under one hour
constexpr long long kRecordSeconds = 900;          // stereo, so half of it plays as 450 s
constexpr int kRecordFilterLength = 13;
int16_t* newSamples(long long samples) { return new (std::nothrow) int16_t[static_cast<size_t>(samples)]; }
}  // namespace

int16_t* (*VellmixPlayer::allocateRecordBuffer)(long long samples) = newSamples;

CID3v2Tag* VellmixPlayer::inputTag(const std::string& name) {
    const std::string path = app->appFolder + "/" + name;
    if (app->tagCache) return app->tagCache->getTagByFilename(path);
    // Without a tag database: one tag object per name for the run.
    for (CID3v2Tag* t : app->loadedTags)
        if (t && t->path == path) return t;
    CID3v2Tag* t = new CID3v2Tag();
    t->path = path;
    t->modified = false;
    app->loadedTags.push_back(t);
    app->editedTags.push_back(t);  // freed at the quit; unchanged, so never written
    return t;
}

void VellmixPlayer::useMemoryPlayer() {
    Player* next = memoryPlayer ? memoryPlayer : new Player();
    app->enterAudioDevicesCS();
    memoryPlayer = next;
    player = next;
    app->leaveAudioDevicesCS();
    kind = 1;
}

void VellmixPlayer::loadInputPassthrough(int input) {
    if (input == vinylControlInput && liveInput) {
        // The same input again: back to no live input, nothing loaded.
        liveInput = false;
        songLoaded = false;
    } else {
        if (tag) closeSong();
        tag = nullptr;
        vinylControlInput = input;
        liveInput = true;
        liveInputRecording = false;
        // A deck that holds a player of another kind keeps it (closed).
        if (!player) useMemoryPlayer();
        if (!liveWaveform) {
            const double rate = app->getSamplerate();
            liveWaveform = new WaveForm(rate, rate * kLiveWaveformSeconds);
        }
        liveRecordedFrames = 0;
        cuePoint = 0;
        cuePoints.clear();
        loops.clear();
        beatMarks.clear();
        tag = inputTag("input" + std::to_string(input + 1) + ".ogg");
        bpmConfidence = 0;
        effects->prepareBuffers();
        songLoaded = true;
    }
    app->updateAudioInputs();
}

void VellmixPlayer::loadRecordInput(int input) {
    if (tag) closeSong();
    tag = nullptr;
    if (player) player->updateBuffer(nullptr, 0);

    // The buffer first: a deck whose buffer cannot be had stays empty rather
    // than holding a player that points to no buffer.
    const long long needed = 2 * kRecordSeconds * static_cast<long long>(app->getSamplerate());
    if (!sharedBuffer || sharedBufferSize < needed) {
        delete[] sharedBuffer;
        sharedBuffer = allocateRecordBuffer(needed);
        sharedBufferSize = sharedBuffer ? static_cast<int>(needed) : 0;
        if (!sharedBuffer) {
            app->enterAudioDevicesCS();
            player = nullptr;
            app->leaveAudioDevicesCS();
            songLoaded = false;
            liveInput = false;
            liveInputRecording = false;
            app->log("Error: Unable to allocate memory for recording input " + std::to_string(input + 1) + "!");
            app->updateAudioInputs();
            return;
        }
    }

    useMemoryPlayer();
    player->init("", kRecordFilterLength, 0, 0);
    player->updateBuffer(sharedBuffer, 2u * static_cast<unsigned>(sharedBufferSize));
    player->setParameter(PLAYERPARAM_LENGTH, sharedBufferSize / 4);
    player->setParameter(PLAYERPARAM_LOADED, 0.0);
    player->setParameter(PLAYERPARAM_OUTPUT_SAMPLERATE, app->getSamplerate());
    player->setParameter(PLAYERPARAM_BANDS_OVERVIEW, app->WAVEFORMOVERVIEWCOLORED ? 1.0 : 0.0);
    player->setParameter(PLAYERPARAM_BANDS_DETAILED, app->WAVEFORMCOLORED ? 1.0 : 0.0);
    if (app->waveformStripes > 0) player->setParameter(PLAYERPARAM_NB_STRIPES, app->waveformStripes);

    cuePoint = 0;
    cuePoints.clear();
    loops.clear();
    beatMarks.clear();
    autoCueDone = false;
    autoEndDone = false;

    tag = inputTag("record" + std::to_string(input + 1) + ".ogg");
    bpmConfidence = 0;
    vinylControlInput = input;
    liveInput = false;
    liveInputRecording = true;
    app->updateAudioInputs();
    effects->prepareBuffers();
    songLoaded = true;
}
