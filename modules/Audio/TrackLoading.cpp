// Track loading: the player's loading step (decoding ahead into the sample
// buffer, spectrum/BPM, ReplayGain and waveform passes), the frame-tail
// statistics and inline loading, and the shared "trackLoading" thread.
//
// Threads: getSomeDataNow() runs on the loading thread (or, with the separate
// thread off, inside the audio callback, and through parameter 28 on the main
// thread) and only tries the player's loading lock. Inside the audio callback
// nothing here sleeps: a busy waveform drops that band update instead of
// retrying. Positions are source frames.
#include "TrackLoading.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "AudioDecoder.h"
#include "GainAnalysis.h"
#include "Player.h"
#include "WaveForm.h"
#include "fft.h"

std::atomic<THREAD_HANDLE> trackLoading_ThreadHandle{nullptr};
std::atomic<int> trackLoading_StopThread{0};
std::atomic<bool> trackLoading_Wake{false};
const double trackLoading_cpuUse = 0.5;

namespace {

// The slot table: a player and whether the thread may call it yet. Written
// on the main thread, copied by the thread at every slice start, both under
// g_tableLock. An empty slot has no player.
struct tLoadingSlot {
    Player* player = nullptr;
    bool published = false;
};
std::vector<tLoadingSlot> g_slots;
pthread_mutex_t g_tableLock = PTHREAD_MUTEX_INITIALIZER;

struct TableGuard {
    TableGuard() { pthread_mutex_lock(&g_tableLock); }
    ~TableGuard() { pthread_mutex_unlock(&g_tableLock); }
};

// True while this thread runs the loading steps of an audio callback: the
// steps must then neither sleep nor wait.
thread_local bool tl_inAudioCallback = false;

// Start and stop come from the main thread; the lock keeps two of them from
// overlapping should another thread ever call them.
pthread_mutex_t g_startStopLock = PTHREAD_MUTEX_INITIALIZER;

// The thread's pause waits here, so that new work or a stop ends it at once.
// Never destroyed: the thread may still pause while the process ends.
std::mutex& pauseLock() {
    static std::mutex* const lock = new std::mutex();
    return *lock;
}
std::condition_variable& pauseEnd() {
    static std::condition_variable* const signal = new std::condition_variable();
    return *signal;
}

void endPause() {
    // Taken once, so that a thread between its check and its wait sees the
    // notification.
    { std::lock_guard<std::mutex> hold(pauseLock()); }
    pauseEnd().notify_all();
}

// The loading thread's slices and pauses share out processor time, so they
// are measured in real time, never on the program clock: tests replace that
// clock and may hold it still, and a pause measured on a clock that stands
// still would never end (on two cores and fewer, where the thread pauses
// after every slice, the song then stopped decoding about 5 s ahead).
double realMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

bool trackLoading_InAudioCallback() { return tl_inAudioCallback; }

// ---------------------------------------------------------------------------
// Reads and appends
// ---------------------------------------------------------------------------

int Player::readData(int16_t* destination, int bytes) {
    int got = decoder->readData(destination, bytes > 0 ? static_cast<unsigned int>(bytes) : 0u);
    if (got < 0) got = 0;
    int fileChannels = monoSource ? 1 : 2;
    if (monoBuffer && fileChannels == 2) {
        // Keep the left sample of every frame, packed to the front.
        int frames = got / 4;
        for (int i = 0; i < frames; ++i) destination[i] = destination[2 * i];
        got = frames * 2;
    }
    int frameBytes = monoBuffer ? 2 : 4;
    framesRead += static_cast<double>(got / frameBytes);
    dataRead = true;
    return got;
}

void Player::callback(void* pointer, int16_t* samples, unsigned int frames, int flag) {
    int16_t* buffer = sampleBuffer.load();
    unsigned int cap = capacity.load();
    if (!buffer || frames > cap || closing.load() || !songReady.load()) return;
    unsigned int have = loaded.load(std::memory_order_relaxed);
    unsigned int len = length.load();
    unsigned int count = frames;
    if (static_cast<uint64_t>(have) + frames > len) count = have >= len ? 0 : len - have;
    // Never past the adopted buffer, whatever the length says.
    if (have >= cap) count = 0;
    else count = std::min(count, cap - have);
    unsigned int channels = static_cast<unsigned int>(bufferChannels.load());
    if (count > 0)
        std::memcpy(buffer + static_cast<size_t>(have) * channels, samples,
                    static_cast<size_t>(count) * channels * sizeof(int16_t));
    if (static_cast<uint64_t>(have) + frames > len)
        loaded.store(std::max(have, std::min(len, cap)), std::memory_order_release);
    else
        loaded.store(have + count, std::memory_order_release);
    requestResamplerUpdate();
}

// ---------------------------------------------------------------------------
// The loading step
// ---------------------------------------------------------------------------

void Player::endOfDecoding(bool deliveredData) {
    unsigned int have = loaded.load(std::memory_order_relaxed);
    if (!deliveredData) {
        if (have != length.load()) {
            if (have == 0) {
                // Nothing decoded: one silent frame, so the song has length 1.
                int16_t* buffer = sampleBuffer.load();
                if (buffer && capacity.load() >= 1)
                    for (int c = 0; c < bufferChannels.load(); ++c) buffer[c] = 0;
                have = 1;
                loaded.store(1, std::memory_order_release);
                requestResamplerUpdate();
            }
            length = have;
            tellWaveformLength(have);
        }
        decoder->close();
    } else if (have >= length.load()) {
        decoder->close();
    }
}

void Player::tellWaveformLength(unsigned int frames) {
    pendingWaveformLength.store(frames, std::memory_order_relaxed);
    flushWaveformLength();
}

void Player::flushWaveformLength() {
    unsigned int frames = pendingWaveformLength.load(std::memory_order_relaxed);
    if (frames != 0 && waveform->trySetLength(static_cast<double>(frames)))
        pendingWaveformLength.compare_exchange_strong(frames, 0, std::memory_order_relaxed);
}

int Player::getSomeDataNow(int urgency) {
    if (!TryEnterCriticalSection(&loadingLock)) return 0;
    if (!songReady.load() || closing.load() || reading.load()) {
        unlockLoading();
        return 0;
    }
    flushWaveformLength();
    int result = loadingStep(urgency);
    unlockLoading();

    // 6. How urgently this player needs data.
    if (capacity.load() > 0 && fileOpened.load()) {
        unsigned int have = loaded.load(std::memory_order_acquire);
        unsigned int len = length.load();
        if (have < len) {
            if (static_cast<double>(have) - position > kAheadFrames)
                result = 2;
            else
                result = playState > 0 ? 4 : 3;
        } else if (have > len && TryEnterCriticalSection(&loadingLock)) {
            // Only tried, as everywhere in the step: it may run inside the
            // audio callback. A busy lock leaves this to the next step.
            decoder->close();
            length = loaded.load(std::memory_order_relaxed);
            unlockLoading();
        }
    }
    return result;
}

int Player::loadingStep(int u) {
    int result = 0;
    int16_t* buffer = sampleBuffer.load();
    unsigned int cap = capacity.load();
    unsigned int channels = static_cast<unsigned int>(bufferChannels.load());

    // 2. Decoding.
    unsigned int have = loaded.load(std::memory_order_relaxed);
    if (fileOpened.load() && buffer && have < length.load() && have < cap &&
        (static_cast<double>(have) - position < kAheadFrames || u < 3)) {
        reading = true;
        int got;
        if (have + kScratchBytes / (2 * channels) < cap && channels == 2) {
            // Straight into the sample buffer: at least 9216 bytes of room.
            size_t room = static_cast<size_t>(cap - have) * channels * 2;
            if (room > 0x7fffffff) room = 0x7ffffffc;
            got = readData(buffer + static_cast<size_t>(have) * channels, static_cast<int>(room));
            unsigned int frames = static_cast<unsigned int>(got) / (2 * channels);
            loaded.store(std::min(have + frames, cap), std::memory_order_release);
            requestResamplerUpdate();
        } else {
            got = readData(scratch, kScratchBytes / 2);
            callback(nullptr, scratch, static_cast<unsigned int>(got) / (2 * channels), 0);
        }
        endOfDecoding(got > 0);
        reading = false;
    }

    // 3. Spectrum and ReplayGain.
    bool spectrumOn = spectrumFlag;
    bool gainOn = replayGainFlag;
    unsigned int pos = analysisPosition.load(std::memory_order_relaxed);
    have = loaded.load(std::memory_order_relaxed);
    unsigned int len = length.load();
    if (u < 4 && (spectrumOn || gainOn) && pos < len && pos < have) {
        int budget = static_cast<double>(pos) < position ? 32 : 16;
        if (u < 3) budget *= 2;
        if (u < 2) budget *= 2;
        bool bands = bandFlags[0] || bandFlags[1];
        // The frames of this step go to the analyses as one block: the
        // spectrum takes its lock once for them (it hands back the frames up
        // to each completed transform, whose bands go to the waveform).
        constexpr int kMostFrames = 128;
        float left[kMostFrames], right[kMostFrames];
        const unsigned int end = std::min({len, have, pos + static_cast<unsigned int>(std::min(budget, kMostFrames))});
        const int n = static_cast<int>(end - pos);
        for (int i = 0; i < n; ++i) {
            left[i] = static_cast<float>(getSample(pos + static_cast<unsigned int>(i), 0));
            if (gainOn) right[i] = static_cast<float>(getSample(pos + static_cast<unsigned int>(i), 1));
        }
        for (int done = 0; done < n;) {
            int step = n - done;
            if (spectrumOn) {
                int taken = 0;
                const int r = spectrum->addSamples(left + done, step, 1, static_cast<long long>(pos + done), &taken);
                if (r < 0) break;
                step = taken;
                if (r > 0 && bands) {
                    const unsigned int at = pos + static_cast<unsigned int>(done + taken - 1);
                    float values[16];
                    if (spectrum->getFFT_Data(values, nullptr, 0.0, 16) >= 0) {
                        float low = values[0] + values[1] + values[2] + values[3];
                        float mid = 0.0f, high = 0.0f;
                        for (int b = 4; b <= 9; ++b) mid += values[b];
                        for (int b = 10; b <= 15; ++b) high += values[b];
                        // The waveform's lock is only tried: retry after short
                        // sleeps, except inside the audio callback, which
                        // drops this band update instead of waiting.
                        while (!waveform->processSpectrum(at, low, mid, high)) {
                            if (tl_inAudioCallback || closing.load()) break;
                            usleep(1000);
                        }
                    }
                }
            }
            if (gainOn) {
                gainAnalysis->AnalyzeSamples(left + done, right + done, static_cast<size_t>(step), 2);
                if (static_cast<double>(pos + static_cast<unsigned int>(done + step - 1)) >= static_cast<double>(len) - 1.0)
                    replayGainDone.store(true, std::memory_order_release);
            }
            done += step;
            analysisPosition.store(pos + static_cast<unsigned int>(done), std::memory_order_relaxed);
        }
        result = 1;
    }

    // 4. Waveform.
    unsigned int wpos = waveformPosition.load(std::memory_order_relaxed);
    if (u < 3 && waveformFlag && wpos < have && !isStreaming()) {
        int budget = static_cast<double>(wpos) < position + 900000.0 ? 64 : 32;
        if (u < 2) budget *= 2;
        // As one block: the waveform's lock is tried once for it.
        constexpr int kMostFrames = 256;
        float left[kMostFrames], right[kMostFrames];
        const unsigned int n = std::min({static_cast<unsigned int>(std::min(budget, kMostFrames)), have - wpos});
        for (unsigned int i = 0; i < n; ++i) {
            left[i] = static_cast<float>(getSample(wpos + i, 0));
            right[i] = static_cast<float>(getSample(wpos + i, 1));
        }
        if (waveform->processBlock(wpos, left, right, n, false))
            waveformPosition.store(wpos + n, std::memory_order_relaxed);
        result = 1;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Frame tail: statistics and inline loading (audio thread)
// ---------------------------------------------------------------------------

void Player::inlineLoading() {
    framesPlayed += 1.0;
    if (loaded.load(std::memory_order_acquire) >= length.load() && !isStreaming() &&
        pendingWaveformLength.load(std::memory_order_relaxed) == 0)
        return;
    bool separate = sml_separateLoadingThread.load(std::memory_order_relaxed);

    if (++statisticsCounter >= kStatisticsPeriod) {
        statisticsCounter = 0;
        if (dataRead) {
            framesPlayed *= 0.9;
            framesRead *= 0.9;
            if (!separate) {
                // Adapt the number of steps per period toward the load target.
                const double L = kLoadFigure;
                const double T = loadTarget;
                const bool work = hadWork;
                double steps = inlineStepCount;
                if (L < T - 10 && work) steps *= 1.06;
                else if (L < T - 1 && work) steps *= 1.003;
                else if (L < T && work) steps *= 1.0003;
                else if (L > T + 10) steps *= 0.9;
                else if (L > T + 1) steps *= 0.99;
                else if (L > T) steps *= 0.9994;
                inlineStepCount = std::clamp(steps, 1.0, 1000.0);
            }
        }
    }

    if (!separate && ++inlineCounter >= kInlinePeriod) {
        inlineCounter = 0;
        dataRead = true;
        hadWork = true;
        tl_inAudioCallback = true;
        double steps = inlineStepCount;
        for (int i = 0; i < steps; ++i) {
            if (getSomeDataNow(0) == 0) {
                // Busy or nothing to do: give up until the next period.
                hadWork = false;
                if (i == 0) dataRead = false;
                break;
            }
        }
        tl_inAudioCallback = false;
    }
}

// ---------------------------------------------------------------------------
// The shared thread
// ---------------------------------------------------------------------------

void trackLoading_register(Player* player) {
    TableGuard guard;
    for (auto& slot : g_slots) {
        if (!slot.player) {
            slot = {player, false};
            return;
        }
    }
    g_slots.push_back({player, false});
}

int trackLoading_slotOf(const Player* player) {
    TableGuard guard;
    for (size_t i = 0; i < g_slots.size(); ++i)
        if (g_slots[i].player == player) return static_cast<int>(i);
    return -1;
}

int trackLoading_slotCount() {
    TableGuard guard;
    return static_cast<int>(g_slots.size());
}

void trackLoading_publish(Player* player) {
    {
        TableGuard guard;
        for (auto& slot : g_slots)
            if (slot.player == player) slot.published = true;
    }
    trackLoading_wakeUp();
}

void trackLoading_wakeUp() {
    trackLoading_Wake = true;
    endPause();
}

void trackLoading_withdraw(Player* player) {
    if (trackLoading_slotOf(player) < 0) return;
    // The thread may be inside this player's step or hold it in its copy of
    // the table: it stops before the slot is emptied.
    bool wasRunning = trackLoading_Stop();
    {
        TableGuard guard;
        for (auto& slot : g_slots)
            if (slot.player == player) slot = {};
        // Empty slots at the end go, so the table shrinks back.
        while (!g_slots.empty() && !g_slots.back().player) g_slots.pop_back();
    }
    // Restart for the other players (this one still counts as live).
    if (wasRunning && Player::sml_separateLoadingThread.load() && Player::objectCount.load() > 1)
        trackLoading_Start();
}

bool trackLoading_Start() {
    pthread_mutex_lock(&g_startStopLock);
    bool started = false;
    if (!trackLoading_ThreadHandle.load()) {
        trackLoading_StopThread.store(0);
        THREAD_HANDLE handle = createThread(trackLoading_Proc, nullptr, 5, "trackLoading");
        trackLoading_ThreadHandle.store(handle);
        started = handle != nullptr;
    }
    pthread_mutex_unlock(&g_startStopLock);
    return started;
}

bool trackLoading_Stop() {
    pthread_mutex_lock(&g_startStopLock);
    THREAD_HANDLE handle = trackLoading_ThreadHandle.load();
    if (!handle) {
        pthread_mutex_unlock(&g_startStopLock);
        return false;
    }
    trackLoading_StopThread.store(1);
    endPause();
    // Wait at most 10 s for the thread to see the request (polled in 5 ms
    // steps, so a quick end is not held up).
    for (int i = 0; i < 2000 && trackLoading_StopThread.load() == 1; ++i) usleep(5000);
    if (trackLoading_StopThread.load() == 0)
        pthread_join(*handle, nullptr);  // the body has ended: this returns at once
    else
        pthread_detach(*handle);         // gave up waiting; let it end on its own
    delete handle;
    trackLoading_ThreadHandle.store(nullptr);
    pthread_mutex_unlock(&g_startStopLock);
    return true;
}

void* trackLoading_Proc(void*) {
    // The slice's copy of the table: slot numbers stay those of the table.
    struct tServed {
        Player* player;
        double maxRatio;  // A: above it a streaming player has read enough
        double minRatio;  // B: below it a behind player is urgent
        bool done;
    };
    std::vector<tServed> served;

    while (trackLoading_StopThread.load() != 1) {
        // 1. Targets per slot from each player's speed.
        const double start = realMs();
        served.clear();
        {
            TableGuard guard;
            for (const auto& slot : g_slots)
                if (slot.player && slot.published) served.push_back({slot.player, 0.0, 0.0, false});
        }
        for (tServed& e : served) {
            double s = e.player->getParameter(PLAYERPARAM_SPEED, 0);
            e.minRatio = std::max(1.2, 1.2 * s);
            e.maxRatio = std::min(5.0, 1.8 * s);
            if (e.maxRatio < 1.2 * e.minRatio) e.maxRatio = 1.2 * e.minRatio;
        }
        // 2.
        int u = 0;
        int worked = 0;
        bool urgent = false;
        // 3. Passes until the slice is used up.
        for (int pass = 0; pass < 200; ++pass) {
            urgent = false;
            worked = 0;
            for (tServed& e : served) {
                if (e.done) continue;
                Player* p = e.player;
                int r = p->getSomeDataNow(u);
                u = std::max(u, r);
                if (r > 0) {
                    ++worked;
                    if (!Player::speedLoading.load()) {
                        double played = p->framesPlayed;
                        double ratio = played != 0.0 ? p->framesRead / played : 1.0;
                        if (ratio > e.maxRatio && p->isStreaming() && r < 3) e.done = true;
                        if ((r > 1 && ratio < e.minRatio) || r > 2) urgent = true;
                    }
                }
            }
            // 4.
            if (worked == 0) break;
            if (realMs() - start > (urgent ? 6.0 : 3.0)) break;
            if (trackLoading_StopThread.load() == 1) break;
        }
        // 5. Pause about as long as the slice worked.
        double pause;
        if (worked == 0) {
            pause = 150.0;
        } else {
            pause = (realMs() - start) / trackLoading_cpuUse * (1.0 - trackLoading_cpuUse);
            if (urgent) pause *= 0.4;
        }
        if (!(Player::speedLoading.load() && worked > 0)) {
            pause = std::clamp(pause, 1.0, 150.0);
            // A stop request or new work ends the pause at once: a song
            // loaded while the thread pauses is decoded before the deck
            // plays its first block (polled in 10 ms steps before, the
            // first block of a new song often came a device period late).
            const auto until = std::chrono::steady_clock::now() +
                               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double, std::milli>(pause));
            std::unique_lock<std::mutex> hold(pauseLock());
            pauseEnd().wait_until(hold, until, [] {
                return trackLoading_StopThread.load() == 1 || trackLoading_Wake.exchange(false);
            });
        }
    }
    // 6.
    trackLoading_StopThread.store(0);
    return nullptr;
}
