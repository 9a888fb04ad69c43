// Streaming player: ring mapping, seek requests, urgency-driven loading into
// the ring and playback through the ring without clicks at its end.
#include "FModPlayer.h"

#include "AudioDecoder.h"
#include "GainAnalysis.h"
#include "TrackLoading.h"
#include "Resample.h"
#include "VolumeRamp.h"
#include "WaveForm.h"
#include "fft.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <sched.h>
#include <thread>

namespace {

constexpr int kCloseWaitSteps = 1000;     // close waits for a running read ...
constexpr int kCloseWaitUs = 4000;        // ... in steps of 4 ms
constexpr int kWaveformRetries = 10000;   // a busy waveform is retried this often, then the frame is dropped

// Loading urgency (meaning of the shared track-loading thread).
enum enUrgency {
    URGENCY_NONE = 0,
    URGENCY_ANALYSIS = 1,
    URGENCY_BEHIND = 2,
    URGENCY_CRITICAL_STOPPED = 3,
    URGENCY_CRITICAL_PLAYING = 4,
};

// Spectrum budget per step by distance of the analysis position ahead of play.
struct tAnalysisBudget {
    double ahead;   // analysis position below position + ahead ...
    int frames;     // ... gets this many frames
};
const tAnalysisBudget kSpectrumBudget[] = {{88200, 2560}, {841000, 1024}, {std::numeric_limits<double>::max(), 512}};
constexpr int kReplayGainBudget = 32;

double truncMod(double x, double m) { return x - std::trunc(x / m) * m; }

int framePart(double x) {
    if (!(x > -2147483648.0)) return std::numeric_limits<int>::min();
    if (x >= 2147483647.0) return std::numeric_limits<int>::max();
    return static_cast<int>(x);
}

} // namespace

FModPlayer::FModPlayer() {
    streamsFromRing = true;
    for (auto& r : wrapReaders)
        r = new Resample();
    init(nullptr, 0, 0, std::string(), 0, 0);
}

FModPlayer::~FModPlayer() {
    // Out of the loading thread's reach before this part goes: the thread
    // must not call into a half-destroyed player.
    withdrawFromLoading();
    close();
    for (auto* r : wrapReaders)
        delete r;
}

double FModPlayer::init(const std::string& path, int n, int option, int exactLength) {
    return init(ring.load(), static_cast<int>(ringCapacity.load()), n, path, option, exactLength);
}

int FModPlayer::init(int16_t* newRing, int newCapacity, int n, const std::string& path, int option,
                     int exactLength) {
    lockProcess();
    close();
    lockLoading();
    ring = newCapacity > 0 ? newRing : nullptr;
    ringCapacity = ring ? static_cast<unsigned int>(newCapacity) : 0u;
    // The base resets the per-track state and opens the file.
    double opened = Player::init(path, n, option, exactLength);
    // Streaming keeps every channel of a stereo file: the buffer is mono
    // exactly when the source is.
    monoBuffer = monoSource.get();
    bufferChannels = monoSource ? 1 : 2;
    sampleBuffer = ring.load();
    bufferBytes = ringCapacity * 2u * static_cast<unsigned int>(bufferChannels.load());
    capacity = ringCapacity.load();
    loaded.store(0, std::memory_order_release);
    windowStart = 0;
    windowEnd = 0;
    ringOffset = 0;
    endReached = false;
    seekRequest = -1;
    analysisPosition = 0;
    replayGainPosition = 0;
    spectrum->resetBPM();
    for (int i = 0; i < 3; ++i)
        wrapReaders[i]->init(resamplers[i]->getFilterLength());
    updateResampler();
    needValue = 1.0;
    unlockLoading();
    unlockProcess();
    return opened < 0 ? static_cast<int>(opened) : 0;
}

void FModPlayer::close() { closeSong(kCloseWaitUs, kCloseWaitSteps); }

void FModPlayer::updateResampler() {
    for (auto* r : resamplers)
        r->setFormat(ring, ringCapacity, ringCapacity, bufferChannels.load());
    activeResampler = resamplers[0];
}

// ---------------------------------------------------------------------------
// Ring mapping
// ---------------------------------------------------------------------------

unsigned int FModPlayer::ringFrame(long long f) const {
    const long long cap = ringCapacity.load();
    if (cap == 0)
        return 0;
    long long r = (f + ringOffset.load(std::memory_order_acquire)) % cap;
    if (r < 0)
        r += cap;
    return static_cast<unsigned int>(r);
}

double FModPlayer::getBufferPosition(double f) {
    const double start = static_cast<double>(windowStart.load(std::memory_order_acquire));
    const double end = static_cast<double>(windowEnd.load(std::memory_order_acquire));
    if (ringCapacity == 0)
        return -1.0;
    // 1. Inside the window.
    if (f >= start && f < end) {
        const double offset = static_cast<double>(ringOffset.load(std::memory_order_acquire));
        double r = truncMod(f + offset, static_cast<double>(ringCapacity));
        if (r < 0.0)
            r += ringCapacity;
        return r;
    }
    // 2. Just after the window: decoding reaches it. The silence until then
    // ends with a fade-in too, so the sound does not start with a click.
    if (f >= end && f <= end + kNearAfterWindow) {
        fadeInCounter = kFadeFrames;
        return -1.0;
    }
    // 3. Far away: ask the loading step to seek.
    double target;
    if (rate >= 0.0) {
        target = f - kSeekLead;
    } else {
        if (seekRequest.load() >= 0 || !(f - end >= kBackwardLead || f <= start))
            return -1.0;
        target = f - kBackwardLead;
    }
    // 4.
    long long seekFrame = target < kSeekToStart ? 0 : static_cast<long long>(target);
    if (seekFrame != windowStart.load())
        seekRequest = seekFrame;
    fadeInCounter = kFadeFrames;
    return -1.0;
}

int FModPlayer::getBufferPositionNoAction(int f) {
    const long long start = windowStart.load(std::memory_order_acquire);
    const long long end = windowEnd.load(std::memory_order_acquire);
    if (ringCapacity == 0 || f < start || f < end - static_cast<long long>(ringCapacity) || f > end - 1)
        return -1;
    return static_cast<int>(ringFrame(f));
}

int FModPlayer::getSample(unsigned int frame, int channel) {
    if (!ring || frame >= length.load())
        return 0;
    const long long f = frame;
    // The keylock's searches read here inside the audio thread's pass: the
    // start is read as readHeld reads it. A reader outside a pass (no
    // process lock) is not waited for by the loading step.
    if (f < windowStart.load(std::memory_order_seq_cst) || f >= windowEnd.load(std::memory_order_acquire))
        return 0;
    const unsigned int r = ringFrame(f);
    if (monoBuffer)
        return ring[r];
    return ring[static_cast<size_t>(r) * 2 + (channel == 1 ? 1 : 0)];
}

// ---------------------------------------------------------------------------
// Playback
// ---------------------------------------------------------------------------

void FModPlayer::readMapped(int readerIndex, double songPos, float* left, float* right) {
    const double b = getBufferPosition(songPos);
    if (b < 0.0) {
        *left = *right = 0.0f;
        return;
    }
    readHeld(readerIndex, songPos, b, left, right);
}

void FModPlayer::readHeld(int readerIndex, double songPos, double b, float* left, float* right) {
    Resample* reader = resamplers[readerIndex];
    // Only frames of the window are read: the loading thread writes the ring
    // outside it. The window's end is published (release) after the frames
    // it covers are written, so the frames read here are complete; frames
    // that leave the window at its start are overwritten only after this
    // pass has ended (releaseOldest), so none changes while it is read.
    const long long start = windowStart.load(std::memory_order_seq_cst);
    const long long end = windowEnd.load(std::memory_order_acquire);
    const long long f = static_cast<long long>(std::floor(songPos));
    const int reach = reader->getFilterLength() + 3;   // the taps of either interpolation
    const double cap = static_cast<double>(ringCapacity);
    if (f - reach >= start && f + reach < end && b > reach + 1 && b + reach + 1 < cap) {
        readFrame(reader, b, left, right);
        return;
    }
    // Near the ring's end or the window's edges: copy the frames around the
    // read, in song order, silence for frames outside the window, and read
    // the copy the same way.
    const int ch = monoBuffer ? 1 : 2;
    for (int k = -kWrapMargin; k <= kWrapMargin + 1; ++k) {
        const long long g = f + k;
        const size_t dst = static_cast<size_t>(k + kWrapMargin) * ch;
        if (g < start || g >= end) {
            for (int c = 0; c < ch; ++c)
                wrapScratch[dst + c] = 0;
            continue;
        }
        const size_t r = ringFrame(g);
        for (int c = 0; c < ch; ++c)
            wrapScratch[dst + c] = ring[r * ch + c];
    }
    Resample* copy = wrapReaders[readerIndex];
    const long long frames = 2 * kWrapMargin + 2;
    copy->setFormat(wrapScratch, frames, frames, ch);
    copy->init(reader->getFilterLength());   // same filter, fresh caches for the new copy
    const double x = kWrapMargin + (songPos - static_cast<double>(f));
    readFrame(copy, x, left, right);
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

void FModPlayer::seekData(int frame, bool force) {
    if (!seeking.load() && songReady.load() && !closing.load() && (force || !reading.load())) {
        seeking = true;
        lockProcess();
        lockLoading();
        if (songReady.load() && !closing.load()) {
            const long long f = frame < 0 ? 0 : frame;
            decoder->seek(static_cast<unsigned int>(f));
            seekRequest = -1;
            needValue = 1.0;
            const long long wi = loaded.load();
            ringOffset.store(ringCapacity ? (wi - f % static_cast<long long>(ringCapacity) +
                                             static_cast<long long>(ringCapacity)) %
                                                static_cast<long long>(ringCapacity)
                                          : 0,
                             std::memory_order_release);
            windowEnd.store(f, std::memory_order_release);
            windowStart.store(f, std::memory_order_release);
            waveform->setRestartMark();
            endReached = false;
            framesPlayed = 0.0;
            framesRead = 0.0;
            analysisPosition = static_cast<unsigned int>(f + 1);
        }
        unlockLoading();
        unlockProcess();
        seeking = false;
    } else if (seekRequest.load() < 0) {
        seekRequest = frame;
    }
}

double FModPlayer::calculateNeedMoreData() {
    const long long cap = ringCapacity.load();
    if (cap == 0) {
        needValue = 0.0;
        return 0.0;
    }
    const double pos = position;
    const int r = getBufferPositionNoAction(pos < 0.0 ? 0 : framePart(pos));
    const bool openFile = fileOpened.load();
    double need = needValue;
    if (r < 0) {
        need = (endReached.load() && openFile) ? 0.0 : 1.0;
        needValue = need;
        return need;
    }
    const long long ahead = ((static_cast<long long>(loaded.load()) - r) % cap + cap) % cap;
    const double limit = kAheadShare * static_cast<double>(cap);
    if (ahead > limit) {
        need = 0.0;
    } else if (ahead < limit) {
        if (windowEnd.load() >= static_cast<long long>(length.load()))
            need = 0.0;
        else if (ahead >= kAheadFrames)
            need = 0.9 * (1.0 - static_cast<double>(ahead) / limit);
        else
            need = 1.0;
    }
    if (playState != 1 && need > 0.5 && need < 0.99)
        need = 0.5;
    if (need > 1.0)
        need = 1.0;
    if (endReached.load() && openFile)
        need = 0.0;
    needValue = need;
    return need;
}

void FModPlayer::feedWaveform(long long firstFrame, const int16_t* samples, int channels, unsigned int frames) {
    // In blocks: the waveform's lock is tried once per block. Inside the
    // audio callback a busy waveform drops the block at once.
    constexpr unsigned int kRun = 512;
    float left[kRun], right[kRun];
    const int tries = trackLoading_InAudioCallback() ? 1 : kWaveformRetries;
    for (unsigned int at = 0; at < frames; at += kRun) {
        const unsigned int n = std::min(kRun, frames - at);
        for (unsigned int i = 0; i < n; ++i) {
            const int16_t* src = samples + static_cast<size_t>(at + i) * channels;
            left[i] = src[0];
            right[i] = src[channels - 1];
        }
        for (int t = 0; t < tries; ++t) {
            if (waveform->processBlock(static_cast<double>(firstFrame + at), left, right, n, true))
                break;
            sched_yield();
        }
    }
}

void FModPlayer::releaseOldest(unsigned int frames) {
    // Frames about to be overwritten leave the window first, so that later
    // reads leave them alone; a pass of the audio thread that may have read
    // the old start before is waited for (the reads of one pass check the
    // window and then read the ring).
    const long long front = windowEnd.load() + static_cast<long long>(frames) - static_cast<long long>(ringCapacity);
    if (front > windowStart.load()) {
        windowStart.store(front, std::memory_order_seq_cst);
        if (analysisPosition.load() <= static_cast<unsigned long long>(front))
            analysisPosition = static_cast<unsigned int>(front + 1);
        waitForPass();
    }
}

void FModPlayer::waitForPass() {
    // Inline loading runs inside this player's own pass, under its process
    // lock: no other pass can run, and the audio thread never waits.
    if (trackLoading_InAudioCallback())
        return;
    const unsigned int seen = ringPass.load(std::memory_order_seq_cst);
    if ((seen & 1u) == 0)
        return;
    // A pass is one block of the audio thread: spin briefly, then sleep.
    for (int spins = 0; ringPass.load(std::memory_order_acquire) == seen; ++spins) {
        if (spins < 64)
            sched_yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void FModPlayer::appendFrames(const int16_t* samples, unsigned int frames) {
    releaseOldest(frames);
    const int ch = monoBuffer ? 1 : 2;
    unsigned int wi = loaded.load();
    long long end = windowEnd.load();
    if (waveformFlag)
        feedWaveform(end, samples, ch, frames);
    for (unsigned int i = 0; i < frames; ++i) {
        const int16_t* src = samples + static_cast<size_t>(i) * ch;
        int16_t* dst = ring + static_cast<size_t>(wi) * ch;
        for (int c = 0; c < ch; ++c)
            dst[c] = src[c];
        ++end;
        if (++wi >= ringCapacity)
            wi = 0;
    }
    loaded.store(wi, std::memory_order_release);
    windowEnd.store(end, std::memory_order_release);
}

void FModPlayer::callback(void*, int16_t* samples, unsigned int frames, int) {
    if (!ring || !samples || ringCapacity == 0)
        return;
    appendFrames(samples, frames);
    const long long start = std::max(windowStart.load(), windowEnd.load() - static_cast<long long>(ringCapacity));
    windowStart.store(start, std::memory_order_release);
}

void FModPlayer::endOfStream() {
    const long long end = windowEnd.load();
    if (end != static_cast<long long>(length.load())) {
        if (end <= 0) {
            length = 1;
            windowEnd = 1;
            songReady = false;
        } else {
            length = static_cast<unsigned int>(end);
        }
    }
    if (replayGainPosition.load() == length.load())
        replayGainDone.store(true, std::memory_order_release);
    tellWaveformLength(length.load());
    endReached = true;
}

int FModPlayer::getSomeDataNow(int u) {
    // 1.
    if (!songReady.load() || closing.load() || !ring)
        return URGENCY_NONE;
    if (reading.load() || seeking.load())
        return URGENCY_BEHIND;
    // 2.
    const long long request = seekRequest.load();
    if (request >= 0) {
        // Inside the audio callback this thread already holds the process
        // lock; a busy loading lock leaves the request for a later step.
        const bool inCallback = trackLoading_InAudioCallback();
        if (inCallback && !TryEnterCriticalSection(&loadingLock))
            return URGENCY_NONE;
        seekData(static_cast<int>(std::min<long long>(request, std::numeric_limits<int>::max())), true);
        if (inCallback)
            unlockLoading();
    }
    // 3. With inline loading this runs on the audio thread, which must not
    // wait: a busy loading lock (init, close or a seek) skips this step.
    double need = calculateNeedMoreData();
    if (!TryEnterCriticalSection(&loadingLock))
        return URGENCY_NONE;
    flushWaveformLength();
    int result = URGENCY_NONE;
    // 4. Decoding.
    if (fileOpened.load() && (need > 0.9 || (need > 0.002 && u < 3)) && songReady.load() && ring) {
        reading = true;
        const int ch = monoBuffer ? 1 : 2;
        const unsigned int wi = loaded.load();
        int bytes;
        if (wi + kMaxReadFrames < ringCapacity && ch == 2) {
            // Straight into the ring. One read delivers at most 2304 frames,
            // so the frames around the play position are never overwritten.
            releaseOldest(kMaxReadFrames);
            bytes = readData(ring + static_cast<size_t>(wi) * 2, kMaxReadFrames * 4);
            if (bytes > 0) {
                const unsigned int frames = static_cast<unsigned int>(bytes) / 4u;
                const long long first = windowEnd.load();
                if (waveformFlag)
                    feedWaveform(first, ring + static_cast<size_t>(wi) * 2, 2, frames);
                unsigned int next = wi + frames;
                if (next >= ringCapacity)
                    next -= ringCapacity;
                loaded.store(next, std::memory_order_release);
                windowEnd.store(first + frames, std::memory_order_release);
            }
        } else {
            bytes = readData(scratch, kScratchBytes / 2);
            if (bytes > 0)
                appendFrames(scratch, static_cast<unsigned int>(bytes) / (2u * ch));
        }
        if (bytes <= 0) {
            endOfStream();
        } else {
            const long long front = windowEnd.load() - static_cast<long long>(ringCapacity);
            if (front > windowStart.load()) {
                windowStart.store(front, std::memory_order_release);
                if (analysisPosition.load() <= static_cast<unsigned long long>(front))
                    analysisPosition = static_cast<unsigned int>(front + 1);
            }
        }
        need = calculateNeedMoreData();
        // 5.
        reading = false;
    }
    // 6. Analysis over the window.
    if (u < 3) {
        const double pos = position;
        const unsigned int len = length.load();
        if (spectrumFlag || bandFlags[0] || bandFlags[1]) {
            int budget = kSpectrumBudget[2].frames;
            for (const tAnalysisBudget& b : kSpectrumBudget) {
                if (analysisPosition.load() < pos + b.ahead) {
                    budget = b.frames;
                    break;
                }
            }
            // Runs of held frames go to the spectrum as blocks (its lock taken
            // once per run, up to each completed transform).
            constexpr int kRun = 256;
            float x[kRun];
            float bands[16];
            for (int left = budget; left > 0;) {
                const unsigned int a = analysisPosition.load();
                const long long end = windowEnd.load();
                if (a >= len || static_cast<long long>(a) < windowStart.load() || static_cast<long long>(a) >= end)
                    break;
                const int n = static_cast<int>(std::min<long long>({left, kRun, static_cast<long long>(len) - a,
                                                                    end - static_cast<long long>(a)}));
                for (int i = 0; i < n; ++i) x[i] = static_cast<float>(getSample(a + static_cast<unsigned int>(i), 0));
                int taken = 0;
                const int done = spectrum->addSamples(x, n, 1, a, &taken);
                if (done < 0) taken = 1;   // busy: this frame is lost, as when fed one by one
                if (done > 0 && (bandFlags[0] || bandFlags[1]) && spectrum->getFFT_Data(bands, nullptr, 0, 16) >= 0)
                    waveform->processSpectrum(a + static_cast<unsigned int>(taken - 1), bands[0] + bands[1] + bands[2] + bands[3],
                                              bands[4] + bands[5] + bands[6] + bands[7] + bands[8] + bands[9],
                                              bands[10] + bands[11] + bands[12] + bands[13] + bands[14] + bands[15]);
                analysisPosition = a + static_cast<unsigned int>(taken);
                left -= taken;
                result = URGENCY_ANALYSIS;
            }
        }
        if (replayGainFlag && gainAnalysis) {
            for (int i = 0; i < kReplayGainBudget; ++i) {
                const unsigned int g = replayGainPosition.load();
                if (g >= len || static_cast<long long>(g) < windowStart.load() ||
                    static_cast<long long>(g) >= windowEnd.load())
                    break;
                const float l = static_cast<float>(getSample(g, 0));
                const float r = static_cast<float>(getSample(g, 1));
                gainAnalysis->AnalyzeSamples(&l, &r, 1, 2);
                if (g + 1 >= len)
                    replayGainDone.store(true, std::memory_order_release);
                replayGainPosition = g + 1;
                result = URGENCY_ANALYSIS;
            }
        }
    }
    // 7.
    unlockLoading();
    if (need > 0.95)
        return playState.get() > 0 ? URGENCY_CRITICAL_PLAYING : URGENCY_CRITICAL_STOPPED;
    if (need > 0.002)
        return URGENCY_BEHIND;
    return result;
}

double FModPlayer::getParameter(int id, int index) {
    switch (id) {
    case PLAYERPARAM_LOADED:
        if (endReached.load() && fileOpened.load())
            return length.load();
        return static_cast<double>(windowEnd.load());
    case PLAYERPARAM_FULLY_LOADED:
        return needValue;
    case 33:
        return 1.0;
    default:
        return Player::getParameter(id, index);
    }
}
