// The mixing pass of a sound device and its set-up: buffers, the input and
// cue hand-overs between devices, the interleaved hardware writers and the
// watchdog. See VellmixAudioDevice.h for the threads and locks.
//
// The pass, in order: inputs (timecode, live feed, hand-over, input
// recorder), decks (live ring, player, silence), the pre-effects cue, deck
// effects, the internal mix (master, cue, rear, fourth, sampler, master
// chain, recorder), direct-output volumes, the external-mixer pass (sampler
// per output, shared pairs summed into the lowest deck, limiters, cue ring),
// and the cue hand-over to a separate cue device.
#include "VellmixAudioDevice.h"

#include "EffectGroup.h"
#include "FinalScratch.h"
#include "NullAudio.h"
#include "PlatformIndependent.h"
#include "Player.h"
#include "Sampler.h"
#include "Vellmix.h"
#include "VellmixPlayer.h"
#include "VolumeRamp.h"
#include "WaveForm.h"
#include "agc_limiter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// v truncated toward zero and held inside [lo, hi]; NaN gives 0.
inline int64_t truncSaturate(double v, int64_t lo, int64_t hi) {
    if (!(v == v)) return 0;
    if (v <= static_cast<double>(lo)) return lo;
    if (v >= static_cast<double>(hi)) return hi;
    return static_cast<int64_t>(v);
}

inline int16_t toInt16(double v) { return static_cast<int16_t>(truncSaturate(v, -32768, 32767)); }

void clearPair(float** pair, int n) {
    std::memset(pair[0], 0, sizeof(float) * n);
    std::memset(pair[1], 0, sizeof(float) * n);
}

}  // namespace

VellmixAudioDevice::VellmixAudioDevice(Vellmix* app) : app(app) {
    // A deck or slot that starts ends the rest of a resting null device.
    Player::startedHook.store(&NullAudio::wake);
}

VellmixAudioDevice::~VellmixAudioDevice() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (cueRingSize > 0) {
        // What the headphones' side of the cue ring did (the soak and the
        // program tests lay it beside the breaks they hear).
        std::printf("Cue ring: %d underruns, %d lag steps, %d blocks dropped, %d periods lost, ratio %.6f\n",
                    int(cueUnderruns), int(cueLagSteps), int(droppedCueBlocks), passesLost.load(),
                    double(cueRatio));
        std::fflush(stdout);
    }
    for (agc_limiter*& l : limiters) {
        delete l;
        l = nullptr;
    }
    storage.clear();
    handOverStorage.clear();
    cueRingStorage.clear();
}

bool VellmixAudioDevice::connect() {
    // The ring's producer may be running: the consumer drops what waits at
    // its next pass and refills.
    cueRestart = true;
    return connected;
}

int VellmixAudioDevice::RateConverter::convert(float* const* in, int count, double sourceRate, double targetRate,
                                               float* const* out, int at, int ringSize, int capacity) {
    if (count <= 0 || sourceRate <= 0.0 || targetRate <= 0.0) return 0;
    const double step = sourceRate / targetRate;  // source frames per output frame
    // Every output frame whose position lies within this block; frames beyond
    // `capacity` are skipped (not written later), so the position stays true.
    int k = 0;
    for (double t = phase; t <= count - 1; t = phase + (++k) * step) {
        if (k >= capacity) continue;
        const int j = static_cast<int>(std::floor(t));  // -1: the previous block's last frame
        const double f = t - j;
        const int w = ringSize > 0 ? (at + k) % ringSize : at + k;
        for (int side = 0; side < 2; ++side) {
            const float a = j < 0 ? last[side] : in[side][j];
            const float b = in[side][std::min(j + 1, count - 1)];
            out[side][w] = static_cast<float>(a * (1.0 - f) + b * f);
        }
    }
    phase = phase + k * step - count;  // in (-1, step - 1]
    last[0] = in[0][count - 1];
    last[1] = in[1][count - 1];
    return std::min(k, capacity);
}

// ---------------------------------------------------------------------------
// Set-up (main thread)
// ---------------------------------------------------------------------------

void VellmixAudioDevice::initBuffers(int frames) {
    if (frames <= 0) return;
    // Under the lock: a mixing device may be handing its cue bus to this one.
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (allocatedSize >= frames) {
        bufferSize = frames;
        return;
    }
    const size_t n = static_cast<size_t>(frames);
    const size_t ring = 4 * n;
    // decks 8n, buses 6n, cue 2n, input rings 8 x 4n; all cleared, so a
    // buffer that a pass never writes holds silence rather than old memory.
    storage.assign(8 * n + 6 * n + 2 * n + 8 * ring, 0.0f);
    float* p = storage.data();
    for (auto& pair : deckBuffers)
        for (float*& b : pair) b = p, p += n;
    for (auto& pair : busBuffers)
        for (float*& b : pair) b = p, p += n;
    for (float*& b : cueBuffers) b = p, p += n;
    for (auto& pair : inputRings)
        for (float*& b : pair) b = p, p += ring;
    inputRingSize = static_cast<int>(ring);
    for (int i = 0; i < kNbInputs; ++i) {
        inputRead[i].store(0);
        inputWrite[i].store(0);
    }
    handOverFrames = kHandOverRatio * frames;
    handOverStorage.assign(2 * static_cast<size_t>(handOverFrames), 0.0f);
    handOver[0] = handOverStorage.data();
    handOver[1] = handOver[0] + handOverFrames;
    for (RateConverter& c : handOverRate) c.reset();
    bufferSize = allocatedSize = frames;
}

void VellmixAudioDevice::prepareRouting() {
    for (int d = 0; d < kNbDecks; ++d) {
        if (!deckOnDevice[d] || mixesInternally) continue;
        if (!limiters[d]) {
            limiters[d] = new agc_limiter(samplerate);
            limiters[d]->setForceNoClip(true);
        } else {
            limiters[d]->setSamplerate(samplerate);
        }
    }
}

void VellmixAudioDevice::prepareCrossDevice() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    const double rate = samplerate;
    if (rate <= 0.0 || bufferSize <= 0) return;
    int need = handOverFrames;
    for (VellmixAudioDevice* target : inputTargets)
        if (target) need = std::max(need, static_cast<int>(bufferSize * target->samplerate / rate) + 2);
    if (need > handOverFrames) {
        handOverStorage.assign(2 * static_cast<size_t>(need), 0.0f);
        handOver[0] = handOverStorage.data();
        handOver[1] = handOver[0] + need;
        handOverFrames = need;
    }
    if (VellmixAudioDevice* cue = cueOutDevice) {
        // The ring holds kCueRingBlocks of the larger of this device's block
        // and what the cue device's buffer takes of it.
        const double takes = cue->samplerate > 0.0 ? cue->bufferSize * rate / cue->samplerate : 0.0;
        const double chunk = std::max(static_cast<double>(bufferSize), takes);
        cue->growCueRing(static_cast<int>(std::ceil(kCueRingBlocks * chunk)) + 2);
    }
}

void VellmixAudioDevice::growCueRing(int frames) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (frames <= cueRingSize) return;
    cueRingStorage.assign(2 * static_cast<size_t>(frames), 0.0f);
    cueRing[0] = cueRingStorage.data();
    cueRing[1] = cueRing[0] + frames;
    // (Neither side of the ring runs: the consumer starts afresh here.)
    cueWritten.store(0);
    cueTaken.store(0);
    cueBlocks.store(0);
    cueRingWaiting = true;
    cuePosition = 0.0;
    cueExtra = 0;
    cueRingSize = frames;
}

int VellmixAudioDevice::getNbRequiredChannels() {
    int highest = -1;
    for (const auto& pair : deckOutputChannels) highest = std::max({highest, pair[0], pair[1]});
    for (const auto& pair : busChannels) highest = std::max({highest, pair[0], pair[1]});
    highest = std::max({highest, cueChannels[0], cueChannels[1]});
    return highest + 1;
}

// ---------------------------------------------------------------------------
// Watchdog (main thread; noteCallback on the audio thread)
// ---------------------------------------------------------------------------

void VellmixAudioDevice::noteCallback(int frames) {
    windowSamples.fetch_add(frames, std::memory_order_relaxed);
    lastCallbackTime = timeGetExactTime();
}

int VellmixAudioDevice::checkConnection() {
    // A cue ring its producer found too small grows while the producer's
    // lock is held too: neither side of the ring runs meanwhile.
    if (VellmixAudioDevice* cue = cueOutDevice)
        if (cue->cueRingWanted > 0) {
            std::lock_guard<std::recursive_mutex> guard(lock);
            cue->growCueRing(cue->cueRingWanted.exchange(0));
        }
    // A deck routed here in external-mixer mode without its limiter (the
    // routing was changed without prepareRouting) gets it under the lock.
    for (int d = 0; d < kNbDecks; ++d) {
        if (deckOnDevice[d] && !mixesInternally && !limiters[d]) {
            std::lock_guard<std::recursive_mutex> guard(lock);
            prepareRouting();
            break;
        }
    }
    if (!connected || lastCallbackTime <= 0.0) return -1;
    if (reconnectRequested) {
        disconnect();
        connect();
        reconnectRequested = false;
        return -2;
    }
    const double now = timeGetExactTime();
    if (now - lastCallbackTime > kWatchdogSilenceMs && windowSamples.load() < kWatchdogMinSamples) {
        ++timeouts;
        ++reconnects;
        disconnect();
        connect();
        // The reconnected device gets a whole silence period before the
        // next attempt, rather than being reopened on every frame.
        lastCallbackTime = now;
        windowStart = now;
        windowSamples.store(0);
        return -3;
    }
    if (now - windowStart >= kWatchdogSilenceMs) {
        windowStart = now;
        windowSamples.store(0);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Interleaved writers (audio thread)
// ---------------------------------------------------------------------------

void VellmixAudioDevice::fillOutputFromBuffer(void* interleaved, int count, float** pair, int left, int right) {
    writeInterleaved(interleaved, count, pair, left, right, false);
}

void VellmixAudioDevice::fillOutputFromBufferAccumulate(void* interleaved, int count, float** pair, int left,
                                                        int right) {
    writeInterleaved(interleaved, count, pair, left, right, true);
}

// One writer for both: `add` starts from the value present instead of 0
// (the 24-bit format has no accumulating form and writes nothing then).
void VellmixAudioDevice::writeInterleaved(void* interleaved, int count, float** pair, int left, int right, bool add) {
    const int c = channelCount;
    if (!interleaved || count <= 0 || left < 0 || right < 0 || left >= c || right >= c) return;
    const int channel[2] = {left, right};
    for (int side = 0; side < 2; ++side) {
        const float* v = pair[side];
        const int ch = channel[side];
        if (sampleFloat && sampleBits == 32) {
            float* out = static_cast<float*>(interleaved);
            for (int k = 0; k < count; ++k) {
                float& o = out[k * c + ch];
                o = (add ? o : 0.0f) + v[k] / 32768.0f;
            }
        } else if (!sampleFloat && sampleBits == 16) {
            int16_t* out = static_cast<int16_t*>(interleaved);
            for (int k = 0; k < count; ++k) {
                int16_t& o = out[k * c + ch];
                o = toInt16((add ? o : 0) + truncSaturate(v[k], -32768, 32767));
            }
        } else if (!sampleFloat && sampleBits == 24 && !add) {
            uint8_t* out = static_cast<uint8_t*>(interleaved);
            for (int k = 0; k < count; ++k) {
                const int32_t t = static_cast<int32_t>(truncSaturate(v[k] * 256.0, -8388608, 8388607));
                uint8_t* b = out + 3 * (static_cast<size_t>(k) * c + ch);
                b[0] = static_cast<uint8_t>(t & 0xff);
                b[1] = static_cast<uint8_t>((t >> 8) & 0xff);
                b[2] = static_cast<uint8_t>((t >> 16) & 0xff);
            }
        } else if (!sampleFloat && sampleBits == 32) {
            int32_t* out = static_cast<int32_t*>(interleaved);
            for (int k = 0; k < count; ++k) {
                int32_t& o = out[k * c + ch];
                const int64_t sum = (add ? o : 0) + truncSaturate(v[k] * 32768.0, INT32_MIN, INT32_MAX);
                o = static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Hand-overs between devices (audio thread)
// ---------------------------------------------------------------------------

void VellmixAudioDevice::fillInputBuffer(float** pair, int count, int input) {
    if (input < 0 || input >= kNbInputs || inputRingSize <= 0 || count <= 0) return;
    const int size = inputRingSize;
    count = std::min(count, size);
    const int w = inputWrite[input].load(std::memory_order_relaxed);  // this producer's own position
    const int r = inputRead[input].load(std::memory_order_acquire);
    int fill = w - r;
    if (fill < 0) fill += size;
    if (count >= size - fill) {
        ++droppedInputBlocks;
        return;
    }
    const int first = std::min(count, size - w);
    for (int side = 0; side < 2; ++side) {
        std::memcpy(inputRings[input][side] + w, pair[side], sizeof(float) * first);
        if (count > first) std::memcpy(inputRings[input][side], pair[side] + first, sizeof(float) * (count - first));
    }
    inputWrite[input].store((w + count) % size, std::memory_order_release);
}

void VellmixAudioDevice::fillCueOutBuffer(float** pair, int count, double sourceRate, bool cycleKnown,
                                          uint32_t cycle) {
    if (count <= 0 || sourceRate <= 0.0) return;
    cueBlocksIn.fetch_add(1, std::memory_order_relaxed);
    const int size = cueRingSize;
    if (size < 4 * count) {
        // Too small for this block (or no ring yet): grown by the main
        // thread; this block is lost.
        cueRingWanted = kCueRingBlocks * count + 2;
        ++droppedCueBlocks;
        return;
    }
    const long long written = cueWritten.load(std::memory_order_relaxed);  // this producer's own position
    const long long taken = cueTaken.load(std::memory_order_acquire);
    if (written + count - taken > size) {
        // The cue device stopped taking (its stream is held up or gone):
        // the block is dropped whole, and the consumer starts afresh from
        // the newest frames when it comes back.
        ++droppedCueBlocks;
        cueOverflowed = true;
        return;
    }
    const int at = static_cast<int>(written % size);
    const int first = std::min(count, size - at);
    for (int side = 0; side < 2; ++side) {
        std::memcpy(cueRing[side] + at, pair[side], sizeof(float) * first);
        if (count > first) std::memcpy(cueRing[side], pair[side] + first, sizeof(float) * (count - first));
    }
    cueRingBlock = count;
    cueSourceRate = sourceRate;
    const long long block = cueBlocks.load(std::memory_order_relaxed);  // this producer's own count
    CueTag& tag = cueTags[block % kCueTags];
    tag.start.store(written, std::memory_order_relaxed);
    tag.cycle.store(cycle, std::memory_order_relaxed);
    tag.known.store(cycleKnown, std::memory_order_relaxed);
    cueBlocks.store(block + 1, std::memory_order_release);
    cueWritten.store(written + count, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// The mixing pass (audio thread)
// ---------------------------------------------------------------------------

// A pass that could not mix still hands a cue block (of silence), so that
// the headphones stay in step with the master, silent in the same buffer.
// (cueOutDevice is set before the device runs.) This device's lock is held
// elsewhere, perhaps by the main thread replacing the cue ring: the cue
// device's lock, held for that too, is tried; a block it cannot hand is
// lost as a late one would be.
void VellmixAudioDevice::handSilentCue() {
    beginPassCycle();
    VellmixAudioDevice* cue = cueOutDevice;
    if (!cue || !cue->tryEnterCS()) return;
    handCueSilence(1, true);
    cue->leaveCS();
}

// `blocks` blocks of silence to the cue device (the caller holds a lock the
// ring's replacement takes): the current pass's (`tagged`: with its cycle),
// or periods that had no pass.
void VellmixAudioDevice::handCueSilence(int blocks, bool tagged) {
    static float zeros[2][kSilentFrames];  // never written
    const int n = bufferSize;
    if (!cueOutDevice || n <= 0 || n > kSilentFrames) return;
    float* pair[2] = {zeros[0], zeros[1]};
    for (int b = 0; b < blocks; ++b)
        cueOutDevice->fillCueOutBuffer(pair, n, samplerate, tagged && passCycleKnown, passCycle);
}

void VellmixAudioDevice::periodsLost(int periods) {
    if (periods <= 0) return;
    passesLost.fetch_add(periods, std::memory_order_relaxed);
    // (Under this device's lock, as every hand-over is: the main thread may
    // be replacing the ring.)
    if (!cueOutDevice || !tryEnterCS()) return;
    handCueSilence(std::min(periods, kCueRingBlocks / 2), false);
    leaveCS();
}

// The server's cycle the platform told for this pass, if any (a pass told
// none has none, also when the one before had one).
void VellmixAudioDevice::beginPassCycle() {
    passCycleKnown = nextCycleKnown.exchange(false);
    passCycle = nextCycle;
}

void VellmixAudioDevice::writeSilence() {
    const int n = bufferSize;
    if (allocatedSize <= 0 || n <= 0) return;
    for (auto& pair : deckBuffers) clearPair(pair, n);
    for (auto& pair : busBuffers) clearPair(pair, n);
    clearPair(cueBuffers, n);
}

bool VellmixAudioDevice::calculateBuffers() {
    // Every pass is timed, a skipped one too.
    struct Timed {
        VellmixAudioDevice* device;
        CallbackTiming::Stamp begun = device->callbackTiming.start();
        ~Timed() { device->callbackTiming.note(begun, device->bufferSize, device->samplerate); }
    } timed{this};
    CallbackTiming& timing = callbackTiming;
    if (!tryEnterCS()) {
        timing.step(CallbackTiming::kLock);
        ++skippedPasses;
        passesLost.fetch_add(1, std::memory_order_relaxed);
        writeSilence();
        handSilentCue();
        return false;
    }
    beginPassCycle();
    const int n = bufferSize;
    const unsigned cueBlocks = cueBlocksIn.load(std::memory_order_relaxed);
    cueFed = cueBlocks != cueBlocksSeen;
    cueBlocksSeen = cueBlocks;
    if (atRest) {
        if (nothingCanSound()) {
            writeSilence();
            leaveCS();
            return true;
        }
        atRest = false;
        quietFrames = 0;
    }
    // Each step's end is marked for the pass timing (a long pass says where its time went).
    timing.step(CallbackTiming::kLock);
    if (app && allocatedSize > 0 && n > 0) {
        processInputs(n);
        timing.step(CallbackTiming::kInputs);
        processDecks(n);
        if (mixesInternally) clearPair(cueBuffers, n);
        if (mixesInternally && app->CUEPREFX) {
            for (int d = 0; d < kNbDecks; ++d) {
                VellmixPlayer* deck = app->decks[d];
                if (deckOnDevice[d] && deck && deck->songLoaded) cueStep(d, n);
            }
            timing.step(CallbackTiming::kCue);
        }
        for (int d = 0; d < kNbDecks; ++d) {
            VellmixPlayer* deck = app->decks[d];
            if (!deckOnDevice[d] || !deck || !deck->effects || !deck->songLoaded) continue;
            deck->effects->processBlock(deckBuffers[d][0], deckBuffers[d][1], n);
            timing.step(CallbackTiming::Step(CallbackTiming::kEffects1 + d));
        }
        if (mixesInternally) mixInternally(n);
        for (int d = 0; d < kNbDecks; ++d) {
            VellmixPlayer* deck = app->decks[d];
            if (!deckOnDevice[d] || !deck || deckOutputChannels[d][0] < 0) continue;
            if (VolumeRamp* ramp = deck->ramps[VellmixPlayer::RAMP_MAIN])
                ramp->processSamples(deckBuffers[d][0], deckBuffers[d][1], n);
        }
        timing.step(CallbackTiming::kRamps);
        if (!mixesInternally) {
            mixExternally(n);
            timing.step(CallbackTiming::kExternalMix);
        }
        if (cueOutDevice) {
            cueOutDevice->fillCueOutBuffer(cueBuffers, n, samplerate, passCycleKnown, passCycle);
            timing.step(CallbackTiming::kCueOut);
        }
        quietFrames = outputsSilent(n) && nothingCanSound() ? quietFrames + n : 0;
        if (quietFrames >= kRestAfterSeconds * samplerate) atRest = true;
    }
    leaveCS();
    return true;
}

bool VellmixAudioDevice::nothingCanSound() {
    if (!app || recorder || !Player::sml_separateLoadingThread.load(std::memory_order_relaxed)) return false;
    for (int i = 0; i < kNbInputs; ++i) {
        if (timecodeDecks[i] || liveFeedDecks[i] || inputTargets[i]) return false;
        if (inputRead[i].load(std::memory_order_relaxed) != inputWrite[i].load(std::memory_order_relaxed))
            return false;
    }
    // (Frames the ring keeps while it waits for a refill play only once
    // more come.)
    if (cueFed || (!cueRingWaiting && cueRingFill() > 0)) return false;
    for (int d = 0; d < kNbDecks; ++d) {
        VellmixPlayer* deck = app->decks[d];
        if (!deckOnDevice[d] || !deck) continue;
        if (deck->liveInput || (deck->player && deck->player->isPlaying())) return false;
    }
    return !(app->sampler && app->sampler->anySlotPlaying());
}

// Below half a step of 16-bit sound in every buffer the device plays from.
bool VellmixAudioDevice::outputsSilent(int n) const {
    auto silent = [n](float* const* pair) {
        for (int side = 0; side < 2; ++side)
            for (int s = 0; s < n; ++s)
                if (std::fabs(pair[side][s]) >= 0.5f) return false;
        return true;
    };
    for (float* const* pair : busBuffers)
        if (!silent(pair)) return false;
    for (float* const* pair : deckBuffers)
        if (!silent(pair)) return false;
    return silent(cueBuffers);
}

void VellmixAudioDevice::processInputs(int n) {
    const double rate = samplerate;
    for (int i = 0; i < kNbInputs; ++i) {
        float* left = inputRings[i][0];
        float* right = inputRings[i][1];
        VellmixPlayer* timecode = timecodeDecks[i];
        VellmixPlayer* live = liveFeedDecks[i];
        if (timecode && timecode->vinylControl) {
            FinalScratch* decoder = timecode->vinylControl;
            Player* player = timecode->player;
            for (int s = 0; s < n; ++s) {
                decoder->calculate(left[s], right[s]);
                if (player) player->updateFromFinalScratch(*decoder);
            }
        } else if (live && live->player) {
            Player* player = live->player;
            if (player->getParameter(PLAYERPARAM_SAMPLERATE) != rate) player->setParameter(PLAYERPARAM_SAMPLERATE, rate);
            constexpr int kRun = 256;
            int16_t frames[2 * kRun];
            for (int at = 0; at < n; at += kRun) {
                const int m = std::min(kRun, n - at);
                for (int s = 0; s < m; ++s) {
                    frames[2 * s] = toInt16(left[at + s]);
                    frames[2 * s + 1] = toInt16(right[at + s]);
                }
                player->callback(frames, frames, static_cast<unsigned int>(m), 0);
            }
        } else if (inputTargets[i]) {
            handOverInput(i, n);
        }
        if (recorder && recordInput == i) recorder->processBlock(left, right, n);
    }
}

void VellmixAudioDevice::handOverInput(int i, int n) {
    VellmixAudioDevice* target = inputTargets[i];
    const double rate = samplerate;
    const double targetRate = target->samplerate;
    if (targetRate == rate) {
        target->fillInputBuffer(inputRings[i], n, i);
        return;
    }
    if (rate <= 0.0 || targetRate <= 0.0) return;
    if (n * targetRate / rate + 1.0 > handOverFrames) {
        ++droppedInputBlocks;
        return;
    }
    const int m = handOverRate[i].convert(inputRings[i], n, rate, targetRate, handOver, 0, 0, handOverFrames);
    target->fillInputBuffer(handOver, m, i);
}

void VellmixAudioDevice::processDecks(int n) {
    for (int d = 0; d < kNbDecks; ++d) {
        VellmixPlayer* deck = app->decks[d];
        if (!deckOnDevice[d] || !deck) continue;
        float** pair = deckBuffers[d];
        const int c = deck->vinylControlInput;
        if (deck->liveInput && c >= 0 && c < kNbInputs) {
            const int size = inputRingSize;
            const int w = inputWrite[c].load(std::memory_order_acquire);
            const int r = inputRead[c].load(std::memory_order_relaxed);
            int fill = w - r;
            if (fill < 0) fill += size;
            if (liveWaiting && fill >= liveLatency) liveWaiting = false;
            if (liveWaiting) {
                clearPair(pair, n);
            } else if (fill < n) {
                liveLatency += n / 16;
                liveLatency = std::max(liveLatency, n);
                liveLatency = std::min(liveLatency, size - n);
                liveWaiting = true;
                clearPair(pair, n);
            } else {
                const int first = std::min(n, size - r);
                for (int side = 0; side < 2; ++side) {
                    std::memcpy(pair[side], inputRings[c][side] + r, sizeof(float) * first);
                    if (n > first) std::memcpy(pair[side] + first, inputRings[c][side], sizeof(float) * (n - first));
                }
                inputRead[c].store((r + n) % size, std::memory_order_release);
            }
            if (WaveForm* wave = deck->liveWaveform) {
                wave->processBlock(static_cast<double>(deck->liveRecordedFrames), pair[0], pair[1], static_cast<unsigned>(n), true);
                deck->liveRecordedFrames += n;
            }
        } else if (Player* player = deck->player) {
            player->processBlock(pair[0], pair[1], n);
        } else if (deckOutputChannels[d][0] >= 0 || deck->songLoaded) {
            clearPair(pair, n);
        }
        callbackTiming.step(CallbackTiming::Step(CallbackTiming::kDeck1 + d));
    }
}

// The cue bus hears a deck: `hyperdrive` ms ahead through the player's cue
// read head, else the deck pair itself; both through the deck's cue ramp.
void VellmixAudioDevice::cueStep(int d, int n) {
    VellmixPlayer* deck = app->decks[d];
    VolumeRamp* ramp = deck->ramps[VellmixPlayer::RAMP_CUE];
    if (!ramp) return;
    const double ahead = app->hyperdrive;
    Player* player = deck->player;
    if (ahead > 0.0 && player) {
        tPlayPointer* pointer = &player->playPointer;
        pointer->speed = -1000.0;
        pointer->position = player->getParameter(PLAYERPARAM_POSITION) +
                            player->getParameter(PLAYERPARAM_SAMPLERATE) / 1000.0 * ahead * deck->getParam(PLAYERPARAM_SPEED);
        constexpr int kRun = 256;
        float heard[2][kRun];
        for (int at = 0; at < n; at += kRun) {
            const int m = std::min(kRun, n - at);
            player->processFromPlayPointerBlock(pointer, heard[0], heard[1], m);
            for (int s = 0; s < m; ++s) {
                ramp->process(&heard[0][s], &heard[1][s]);
                cueBuffers[0][at + s] += heard[0][s];
                cueBuffers[1][at + s] += heard[1][s];
            }
        }
    } else {
        ramp->processAndMix(deckBuffers[d], cueBuffers, 2, n);
    }
}

void VellmixAudioDevice::mixInternally(int n) {
    const bool rear = busChannels[BUS_REAR][0] >= 0 && busChannels[BUS_REAR][1] >= 0;
    const bool fourth = busChannels[BUS_FOURTH][0] >= 0 && busChannels[BUS_FOURTH][1] >= 0;
    // Rear and fourth are cleared also when unrouted: a four- or six-channel
    // recording reads them.
    for (auto& pair : busBuffers) clearPair(pair, n);
    const bool preFx = app->CUEPREFX;
    for (int d = 0; d < kNbDecks; ++d) {
        VellmixPlayer* deck = app->decks[d];
        if (!deckOnDevice[d] || !deck || !deck->songLoaded) continue;
        float** pair = deckBuffers[d];
        if (VolumeRamp* ramp = deck->ramps[VellmixPlayer::RAMP_MAIN]) ramp->processAndMix(pair, busBuffers[BUS_MASTER], 2, n);
        if (!preFx) cueStep(d, n);
        if (rear) {
            if (EffectGroup* chain = deck->effects2) chain->processBlock(pair[0], pair[1], n);
            if (VolumeRamp* ramp = deck->ramps[VellmixPlayer::RAMP_REAR]) ramp->processAndMix(pair, busBuffers[BUS_REAR], 2, n);
        }
        if (fourth)
            if (VolumeRamp* ramp = deck->ramps[VellmixPlayer::RAMP_FOURTH])
                ramp->processAndMix(pair, busBuffers[BUS_FOURTH], 2, n);
    }
    callbackTiming.step(CallbackTiming::kMix);
    if (app->sampler) {
        app->sampler->processAndMixMaster(busBuffers[BUS_MASTER], cueBuffers, n);
        callbackTiming.step(CallbackTiming::kSampler);
    }
    if (EffectGroup* chain = app->effects) {
        chain->processBlock(busBuffers[BUS_MASTER][0], busBuffers[BUS_MASTER][1], n);
        callbackTiming.step(CallbackTiming::kMasterEffects);
    }
    if (recorder) {
        recordMaster(n);
        callbackTiming.step(CallbackTiming::kRecorder);
    }
}

// The recorder's layouts: 2 channels master; 4 master and rear; 6 master,
// rear and fourth (4 and 6 only without an external mixer).
void VellmixAudioDevice::recordMaster(int n) {
    const int channels = static_cast<int>(recorder->getParameter(DeviceRecorder::kParamChannels));
    float** m = busBuffers[BUS_MASTER];
    float** r = busBuffers[BUS_REAR];
    float** f = busBuffers[BUS_FOURTH];
    if (channels == 2) {
        recorder->processBlock(m[0], m[1], n);
        return;
    }
    if ((channels != 4 && channels != 6) || app->USEEXTERNALMIXER) return;
    for (int s = 0; s < n; ++s) {
        const float frame[6] = {m[0][s], m[1][s], r[0][s], r[1][s], f[0][s], f[1][s]};
        recorder->processInterleaved(frame, 1);
    }
}

void VellmixAudioDevice::mixExternally(int n) {
    for (int d = 0; d < kNbDecks; ++d) {
        if (!deckOnDevice[d]) continue;
        float** pair = deckBuffers[d];
        if (app->sampler) app->sampler->processAndMixOutput(pair, d, n);
        for (int e = 0; e < d; ++e) {
            if (!deckOnDevice[e]) continue;
            for (int side = 0; side < 2; ++side) {
                const int ch = deckOutputChannels[d][side];
                if (ch < 0 || deckOutputChannels[e][side] != ch) continue;
                float* into = deckBuffers[e][side];
                const float* from = pair[side];
                for (int s = 0; s < n; ++s) into[s] += from[s];
            }
        }
    }
    for (int d = 0; d < kNbDecks; ++d) {
        agc_limiter* limiter = limiters[d];
        if (!deckOnDevice[d] || !limiter) continue;
        float** pair = deckBuffers[d];
        for (int s = 0; s < n; ++s) limiter->process(&pair[0][s], &pair[1][s]);
    }
    takeCueRing(n);
}

// The cue device's side of the ring: one buffer of n frames at this
// device's rate, or silence.
//
// On one server's cycles (takeOnOneClock) each buffer is the block made two
// cycles before it. Otherwise it is read at `step` source frames a frame
// (the rates' ratio times the drift correction) with linear interpolation.
// It plays once the ring holds what a buffer takes plus three of the larger
// of the two blocks (the producer's, the buffer's share): the passes of the
// two devices come in no fixed order, and the mixing device's pass may come
// as late as its own device's buffer allows (a sound server plug-in's holds
// three periods), without the ring running dry. (With two blocks a mixing
// pass 55 ms late on busy cores, which the master's own buffer took, left
// the headphones silent for a moment.) Frames beyond that
// are dropped at the start (after a refill or a hold-up the newest are
// played). A pass that finds less than a buffer plays silence and waits for
// the ring to fill again, while blocks still come to half a block more than
// before (at most four blocks more).
void VellmixAudioDevice::takeCueRing(int n) {
    if (cueChannels[0] < 0 || cueChannels[1] < 0) return;
    const int size = cueRingSize;
    const double rate = samplerate, sourceRate = cueSourceRate;
    const long long written = cueWritten.load(std::memory_order_acquire);
    const long long blocks = cueBlocks.load(std::memory_order_acquire);  // (counted before `written` moved)
    long long taken = cueTaken.load(std::memory_order_relaxed);
    auto silence = [&] {
        clearPair(cueBuffers, n);
        cueTaken.store(taken, std::memory_order_release);
    };
    if (cueRestart.exchange(false)) {
        taken = written;
        cueRingWaiting = true;
        cueExtra = 0;
    }
    if (size <= 0 || rate <= 0.0 || sourceRate <= 0.0) {
        silence();
        return;
    }
    const double base = sourceRate / rate;
    const int chunk = std::max(static_cast<int>(cueRingBlock), static_cast<int>(std::ceil(n * base)));
    // Source frames this buffer reads at `step` from the current position.
    auto needed = [&](double step) {
        const double last = cuePosition + (n - 1) * step;
        const double whole = std::floor(last);
        return static_cast<int>(whole) + (last > whole ? 2 : 1);
    };
    int fill = static_cast<int>(written - taken);
    cueSinceBlock = cueFed ? 0 : cueSinceBlock + n;
    // Buffers this device played as silence while its lock was held, or
    // that its stream never ran: their frames are passed over, so that the
    // headphones stay as far behind the master as before.
    const int lost = passesLost.load(std::memory_order_relaxed);
    const int passedOver = lost - cueLostSeen;
    cueLostSeen = lost;
    if (passedOver > 0 && !cueRingWaiting && !cueOneClock) {  // (on one clock the cycles tell)
        const double end = cuePosition + double(passedOver) * n * base * cueRatio;
        const long long over = std::min(static_cast<long long>(std::floor(end)), static_cast<long long>(fill));
        taken += over;
        fill -= static_cast<int>(over);
        cuePosition = end - std::floor(end);
    }
    // (On one clock the cycles say which block plays, and a full ring's
    // oldest frames are never played.)
    const bool overflowed = cueOverflowed.exchange(false);
    if (takeOnOneClock(n, written, blocks, taken)) {
        cueTaken.store(taken, std::memory_order_release);
        cueLatencyFrames = static_cast<int>(written - taken);
        return;
    }
    // The ring ran full while this device was held up (its stream stopped,
    // its server paused): what waits is as old as the ring is long, and the
    // blocks dropped since leave a jump after it. It is dropped, and the
    // headphones refill from the blocks to come, as at a start: the usual
    // lag behind the master, the drift learnt afresh. Played on from the
    // oldest frames, the headphones stayed the whole ring behind, and the
    // drift correction pulled them back at its largest step for a minute,
    // half a percent off pitch.
    if (overflowed) {
        taken = written;
        fill = 0;
        cueRingWaiting = true;
        cueExtra = 0;
    }
    if (cueRingWaiting) {
        const int target = std::min(needed(base) + kCueSpareBlocks * chunk + cueExtra, size - chunk);
        if (fill < target) {
            silence();
            return;
        }
        taken = written - target;
        fill = target;
        cuePosition = 0.0;
        cueRingWaiting = false;
        cueSpareSum = 0.0;
        cueWindowPasses = cueWindowFrames = cueWindows = 0;
        cueOutside = 0;
        cueSteer = 0;
        cueRatio = 1.0;
    }
    const int need = needed(base * cueRatio);
    if (fill < need) {
        // Blocks still came (the two passes' timing varied more than the
        // ring allowed for): the next refill waits for more. None came for
        // a while (the mixing device rests or is gone): only silence until
        // they come.
        if (cueSinceBlock <= 2 * n + static_cast<int>(chunk / base)) {
            ++cueUnderruns;
            cueExtra = std::min(cueExtra + chunk / 2, 4 * chunk);
        }
        cueRingWaiting = true;
        silence();
        return;
    }
    const double ratio = cueRatio;
    steerCueRing(fill - need, chunk, n);
    // (A ratio that has just grown may want a frame more than waits: this
    // buffer is read at the ratio before.)
    double step = base * cueRatio;
    if (needed(step) > fill) step = base * ratio;
    readCueRing(n, taken, step);
    const double end = cuePosition + n * step;
    const double advance = std::floor(end);
    cuePosition = end - advance;
    taken += static_cast<long long>(advance);
    cueTaken.store(taken, std::memory_order_release);
    cueLatencyFrames = static_cast<int>((written - taken) / base);
}

// The buffer from the ring at `taken` + cuePosition, `step` source frames a
// frame, linearly interpolated (the caller made sure the frames are there).
void VellmixAudioDevice::readCueRing(int n, long long taken, double step) {
    const int size = cueRingSize;
    for (int k = 0; k < n; ++k) {
        const double x = cuePosition + k * step;
        const double whole = std::floor(x);
        const float f = static_cast<float>(x - whole);
        const int i = static_cast<int>((taken + static_cast<long long>(whole)) % size);
        const int next = i + 1 == size ? 0 : i + 1;
        for (int side = 0; side < 2; ++side) {
            const float a = cueRing[side][i];
            cueBuffers[side][k] = f > 0.0f ? a + (cueRing[side][next] - a) * f : a;
        }
    }
}

// Both devices are clients of one JACK server: each block carries the
// server's cycle (its frame time) that its pass played, and this pass has
// its own. The buffer played is the block made kCueLagCycles cycles before
// this pass, whatever order the two passes come in, every frame as it came
// (ratio exactly 1). The cycles alone say which block that is, so nothing
// lost on either side moves the lag, told or not: blocks of cycles this
// device never played (its stream skipped them) are passed over, a cycle
// the mixing device never played (no block of it) plays the block before
// again, as the server played the master's, and blocks without a cycle (the silence handed for
// the master's lost periods) are passed over. A second call in one cycle
// (the call before began after its own cycle had ended and read this
// cycle's frame time; its sound was never heard) plays the block of the
// cycle again; of two blocks of one cycle (the same on the master's side)
// the later one, which the master played, is taken. Blocks of a server that
// has gone (a restart) are dropped. False, and nothing done, when the two
// are not on one server's cycles: the rates or block sizes differ, this pass
// has no cycle (another kind of device, a stream's stand-in clock), or the
// newest block's cycle is not on this pass's grid (two servers, or two
// drivers of one). `taken` is the read position.
bool VellmixAudioDevice::takeOnOneClock(int n, long long written, long long blocks, long long& taken) {
    struct Tag {
        long long start = 0, end = 0;
        uint32_t cycle = 0;
        bool known = false;
    };
    // (Slots the producer may be writing again are left alone.)
    const long long oldest = std::max(0LL, blocks - (kCueTags - 8));
    auto tagOf = [&](long long b) {
        Tag t;
        const CueTag& slot = cueTags[b % kCueTags];
        t.start = slot.start.load(std::memory_order_relaxed);
        t.cycle = slot.cycle.load(std::memory_order_relaxed);
        t.known = slot.known.load(std::memory_order_relaxed);
        t.end = b + 1 < blocks ? cueTags[(b + 1) % kCueTags].start.load(std::memory_order_relaxed) : written;
        return t;
    };
    bool one = passCycleKnown && cueSourceRate == samplerate && cueRingBlock == n && blocks > 0;
    if (one) {
        one = false;
        for (long long b = blocks - 1; b >= std::max(oldest, blocks - 8); --b) {
            const Tag t = tagOf(b);
            if (!t.known) continue;
            const int32_t behind = static_cast<int32_t>(passCycle - t.cycle);
            one = behind % n == 0 && behind >= -n && behind <= cueRingSize;
            break;
        }
    }
    if (!one) {
        if (cueOneClock) {
            // The drift correction starts afresh from the fill it finds.
            cueOneClock = false;
            cueSpareSum = 0.0;
            cueWindowPasses = cueWindowFrames = cueWindows = 0;
            cueOutside = 0;
            cueSteer = 0;
        }
        return false;
    }
    if (!cueOneClock) {
        cueOneClock = true;
        cueRatio = 1.0;
        cueSteer = 0;
        cuePlayedCycle = passCycle - static_cast<uint32_t>(n);  // (none played yet on these cycles)
        cuePlayedStart = -1;
        cuePosition = 0.0;
    }
    // A second call in the cycle just played: the block of the cycle again.
    if (passCycle == cuePlayedCycle && cuePlayedStart >= 0 && cuePlayedStart >= written - cueRingSize + n)
        taken = std::min(taken, cuePlayedStart);
    cuePlayedCycle = passCycle;
    const long long before = cuePlayedStart;  // the block the pass before played
    cuePlayedStart = -1;
    const uint32_t want = passCycle - static_cast<uint32_t>(kCueLagCycles) * static_cast<uint32_t>(n);
    auto from = [&](uint32_t cycle) { return static_cast<int32_t>(cycle - want); };  // < 0: older
    // The first block not wholly read, then the first block of a cycle from
    // this pass's on.
    long long at = -1;
    for (long long b = blocks - 1; b >= oldest; --b) {
        if (tagOf(b).end <= taken) break;
        at = b;
    }
    long long play = -1, newer = -1;
    bool passedOver = false;
    for (long long b = at; at >= 0 && b < blocks; ++b) {
        const Tag t = tagOf(b);
        if (!t.known) continue;
        const int32_t d = from(t.cycle);
        if (d < 0 || d > kCueRingBlocks * n) {  // (later than the ring can hold: a gone server's)
            passedOver = true;
            continue;
        }
        if (d > 0) {
            newer = b;
            break;
        }
        play = b;  // (and a later block of the same cycle, if one follows)
    }
    // No block of this cycle, and the next one is the very next cycle's:
    // the server ran this cycle without the mixing device's client, whose
    // next block goes on with the sound where the one before ended. It plays
    // now, one cycle behind instead of two (when the pass before played:
    // not after a restart), until a cycle this device's stream skips, or a
    // block not there yet, puts the lag back.
    if (play < 0 && newer >= 0 && before >= 0 && from(tagOf(newer).cycle) == n) {
        play = newer;
        passedOver = true;
    }
    if (play >= 0) {
        const Tag t = tagOf(play);
        if (passedOver) ++cueLagSteps;
        cuePosition = 0.0;
        readCueRing(n, t.start, 1.0);
        cuePlayedStart = t.start;
        taken = t.start + n;
        cueRingWaiting = false;
        return true;
    }
    if (newer >= 0) {
        // No block of this cycle: the server ran it without the mixing
        // device's client and played that client's last period again. So
        // do the headphones (silence when there is none); the next block
        // waits for its own cycle.
        if (before >= 0 && before >= written - cueRingSize + n) readCueRing(n, before, 1.0);
        else clearPair(cueBuffers, n);
        taken = tagOf(newer).start;
        if (!cueRingWaiting) ++cueLagSteps;
    } else {
        clearPair(cueBuffers, n);
        // Nothing of this cycle yet (the mixing device's pass is late or
        // gone): what waits is older than any pass to come, and dropped.
        if (!cueRingWaiting && cueSinceBlock <= 2 * n) ++cueUnderruns;
        taken = written;
    }
    return true;
}

// The drift correction. `spare` is what the ring holds beyond this buffer's
// frames, before it reads them; its average over each window of
// kCueWindowSeconds is compared with the average of the first full window
// after the start (the baseline). On one clock (two clients of one JACK
// server) the average stays within a block of it whatever order the two
// passes come in, a late period moves it for one pass only and a pass lost
// to a held lock is passed over: the ratio stays exactly 1 and each frame
// is played as it came. When it stays more
// than 1.25 blocks away for two windows in a row (one card's clock faster
// than the other's), the ratio moves, by 0.2 % a block away from the
// baseline (at least 0.02 %, at most kCueMaxCorrection), until the average
// is back within a quarter of a block; then it is 1 again.
void VellmixAudioDevice::steerCueRing(int spare, int chunk, int n) {
    cueSpareSum += spare;
    ++cueWindowPasses;
    cueWindowFrames += n;
    if (cueWindowFrames < kCueWindowSeconds * samplerate) return;
    const double average = cueSpareSum / cueWindowPasses;
    cueSpareSum = 0.0;
    cueWindowPasses = cueWindowFrames = 0;
    if (++cueWindows == 2) cueBaseline = average;  // (the first window holds the start)
    if (cueWindows < 2) return;
    const double away = (average - cueBaseline) / chunk;
    if (cueSteer == 0) {
        cueOutside = std::fabs(away) > 1.25 ? cueOutside + 1 : 0;
        if (cueOutside < 2) return;
        cueSteer = away > 0 ? 1 : -1;
    } else if (std::fabs(away) < 0.25 || (away > 0) != (cueSteer > 0)) {
        cueSteer = 0;
        cueOutside = 0;
        cueRatio = 1.0;
        return;
    }
    const double correction = std::min(std::max(std::fabs(away) * 0.002, 0.0002), kCueMaxCorrection);
    cueRatio = 1.0 + cueSteer * correction;
}
