// Recorder core: opening, the rings, the drain and the shared record thread.
// See Recorder.h for the threads and units.
#include "Recorder.h"

#include "PlatformIndependent.h"
#include "RecordFile.h"
#include "modTools.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace {

// The registry that the record thread drains. Slots are reserved and freed,
// and the thread is started and stopped, under registryMutex; the thread
// itself reads the slots without it.
std::atomic<Recorder*> gRecorders[Recorder::kMaxRecorders];
bool gReserved[Recorder::kMaxRecorders];
std::recursive_mutex gRegistryMutex;

THREAD_HANDLE gThreadHandle = nullptr;   // the running record thread, null when none runs
std::atomic<int> gStopThread{0};         // 1 asks the record thread to stop
std::atomic<bool> gWake{false};          // a waiting producer asks for a drain now
std::mutex gSleepMutex;                  // with gSleepCv: the thread's 100 ms pause
std::condition_variable gSleepCv;

constexpr int kDrainPeriodMs = 100;
constexpr int kFullRingPauseMs = 5;   // the conversion's pause while the ring is full

// A float sample on the 16-bit scale to a 16-bit value: limited to
// -32767..32767 and rounded half a step below the half (0.6 -> 1, 0.5 -> 0).
int16_t floatToShort(float v) {
    double x = v;
    if (!(x == x))
        x = 0.0;   // not a number: silence
    if (x > 32767.0)
        x = 32767.0;
    if (x < -32767.0)
        x = -32767.0;
    x = x > 0.0 ? x + 0.499 : x - 0.499;
    return static_cast<int16_t>(static_cast<int>(x));
}

// The largest of n > 0 values, taken in sixteen lanes so that the compiler
// makes it a vector loop.
int16_t largestValue(const int16_t* v, int n) {
    constexpr int kLanes = 16;
    int16_t lanes[kLanes];
    for (int k = 0; k < kLanes; ++k) lanes[k] = v[0];
    int i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (int k = 0; k < kLanes; ++k) lanes[k] = v[i + k] > lanes[k] ? v[i + k] : lanes[k];
    int16_t largest = v[0];
    for (int k = 0; k < kLanes; ++k) largest = std::max(largest, lanes[k]);
    for (; i < n; ++i) largest = std::max(largest, v[i]);
    return largest;
}

// Free values of a ring with one producer and one consumer (one stays empty).
inline int32_t ringFree(int32_t write, int32_t read) {
    int32_t free = read - write - 1;
    if (free < 0)
        free += Recorder::kRingValues;
    return free;
}

// Appends one stereo frame to a ring (its producer side); false when the
// ring has no room for it. seenRead is the producer's copy of the read
// position: the shared one is loaded again only when the copy shows no room
// (the consumer only ever makes more room), so the producer does not touch
// the consumer's cache line for every frame.
template <typename T>
bool pushStereo(T* ring, std::atomic<int32_t>& write, const std::atomic<int32_t>& read, int32_t& seenRead, T left,
                T right) {
    const int32_t w = write.load(std::memory_order_relaxed);
    if (ringFree(w, seenRead) < 2) {
        seenRead = read.load(std::memory_order_acquire);
        if (ringFree(w, seenRead) < 2)
            return false;
    }
    ring[w] = left;
    ring[w + 1] = right;
    int32_t next = w + 2;
    if (next > Recorder::kRingValues - 1)
        next = 0;
    write.store(next, std::memory_order_release);
    return true;
}

// The file-name endings that choose a format, in the order they are tested.
struct tExtension {
    const char* ending;
    int format;
};
constexpr tExtension kExtensions[] = {
    {".wav", Recorder::FORMAT_WAV},   {".wave", Recorder::FORMAT_WAV},  {".mp3", Recorder::FORMAT_MP3},
    {".ogg", Recorder::FORMAT_OGG},   {".aif", Recorder::FORMAT_AIFF},  {".aiff", Recorder::FORMAT_AIFF},
    {".flac", Recorder::FORMAT_FLAC}, {".shoutcast", Recorder::FORMAT_BROADCAST},
};

} // namespace

// Open, per-frame and close operation of each format. A format may also
// take interleaved stereo frames as a block (block, null when it does not):
// the same as its frame operation for each of them, and it returns how many
// it took (all, or those up to the one whose write failed).
struct Recorder::tFormatOps {
    int format;
    bool (Recorder::*open)();
    void (Recorder::*frame)(int16_t, int16_t);
    int (Recorder::*block)(const int16_t*, int);
    void (Recorder::*close)();
    const char* defaultName;   // file name when none is given
    bool stereoOnly;           // only two channels can be recorded
};

const Recorder::tFormatOps* Recorder::findFormat(int number) {
    static const tFormatOps kFormats[] = {
        {FORMAT_WAV, &Recorder::WavInit, &Recorder::WavProcess, nullptr, &Recorder::WavDestroy, "working00.wav", false},
        {FORMAT_MP3, &Recorder::MP3InitFromQuality, &Recorder::MP3Process, &Recorder::MP3ProcessBlock,
         &Recorder::MP3Destroy, "working00.mp3", true},
        {FORMAT_OGG, &Recorder::OggInit, &Recorder::OggProcessShort, nullptr, &Recorder::OggDestroy, "working00.ogg",
         true},
        {FORMAT_BROADCAST, &Recorder::ShoutCastInit, &Recorder::ShoutCastProcess, &Recorder::ShoutCastProcessBlock,
         &Recorder::ShoutCastDestroy, "working00.mp3", true},
        {FORMAT_AIFF, &Recorder::AIFFInit, &Recorder::AIFFProcess, nullptr, &Recorder::AIFFDestroy, "working00.aiff",
         true},
        {FORMAT_FLAC, &Recorder::FlacInit, &Recorder::FlacProcess, nullptr, &Recorder::FlacDestroy, "working00.flac",
         true},
    };
    for (const tFormatOps& f : kFormats)
        if (f.format == number)
            return &f;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Opening and closing
// ---------------------------------------------------------------------------

Recorder::Recorder(int fmt, float q, int rate, const std::string& name, int ch) {
    internalConstructor(fmt, q, rate, name, ch);
}

Recorder::Recorder(const std::string& name, int rate, float q, int ch) {
    int fmt = FORMAT_FAILED;
    for (const tExtension& e : kExtensions)
        if (isRightCI(name, e.ending)) {
            fmt = e.format;
            break;
        }
    switch (fmt) {
    case FORMAT_MP3:
        if (q < 32.0f)
            q = 192.0f;
        break;
    case FORMAT_OGG:
        if (q < 0.0f)
            q = 0.5f;
        break;
    case FORMAT_BROADCAST:
        break;
    default:
        q = 1.0f;
        break;
    }
    internalConstructor(fmt, q, rate, name, ch);
}

void Recorder::internalConstructor(int fmt, float q, int rate, const std::string& name, int ch) {
    failed = false;
    sampleRate = rate;
    format = fmt;
    channels = ch;
    bitsPerSample = 16;
    quality = q;
    waitForSound.store(false);
    peakLevel.store(0.0);
    const tFormatOps* found = findFormat(fmt);
    fileName = !name.empty() ? name : (found ? found->defaultName : "working00.mp3");
    floatRing = new float[kRingValues];
    shortRing = new int16_t[kRingValues];
    floatWrite = floatRead = shortWrite = shortRead = 0;
    framesRecorded = 0;

    const bool channelsOk = found && (found->stereoOnly ? ch == 2 : (ch == 2 || ch == 4 || ch == 6));
    if (!found || !channelsOk || rate <= 0) {
        openFailure = !found      ? "no such recording format"
                      : rate <= 0 ? "no sample rate"
                      : found->stereoOnly
                          ? "this format records two channels only"
                          : "only two, four or six channels can be recorded";
        failed = true;
        format = FORMAT_FAILED;
        return;
    }
    // A slot first: a recorder that could never be drained opens failed and
    // creates no file.
    {
        std::lock_guard<std::recursive_mutex> g(gRegistryMutex);
        for (int i = 0; i < kMaxRecorders && slot < 0; ++i)
            if (!gReserved[i]) {
                gReserved[i] = true;
                slot = i;
            }
    }
    openErrno = 0;
    if (slot < 0 || !(this->*found->open)()) {
        if (slot < 0)
            openFailure = std::to_string(kMaxRecorders) + " recordings run already";
        else if (openErrno != 0)
            openFailure = std::strerror(openErrno);
        else
            openFailure = "its encoder could not be started";
        if (slot >= 0) {
            std::lock_guard<std::recursive_mutex> g(gRegistryMutex);
            gReserved[slot] = false;
            slot = -1;
        }
        failed = true;
        format = FORMAT_FAILED;
        return;
    }
    ops = found;
    std::lock_guard<std::recursive_mutex> g(gRegistryMutex);
    gRecorders[slot].store(this, std::memory_order_release);
    recordThread_Start();
    if (!gThreadHandle) {
        // Without the record thread nothing would ever be drained: the open
        // fails, and the file it made goes again.
        gRecorders[slot].store(nullptr, std::memory_order_release);
        gReserved[slot] = false;
        slot = -1;
        (this->*ops->close)();
        if (file) {
            file->discard();
            delete file;
            file = nullptr;
        }
        ops = nullptr;
        openFailure = "the recording thread could not be started";
        failed = true;
        format = FORMAT_FAILED;
    }
}

bool Recorder::finish() {
    if (closed)
        return closedOk;
    closed = true;
    bool restart = false;
    {
        std::lock_guard<std::recursive_mutex> g(gRegistryMutex);
        if (slot >= 0) {
            gRecorders[slot].store(nullptr, std::memory_order_release);
            gReserved[slot] = false;
            slot = -1;
            restart = countLiveRecorders() > 0;
            recordThread_Stop();
        }
    }
    drain(true);
    closeOutput();
    if (restart) {
        std::lock_guard<std::recursive_mutex> g(gRegistryMutex);
        if (countLiveRecorders() > 0)
            recordThread_Start();
    }
    closedOk = !failed && !hasWriteError();
    return closedOk;
}

Recorder::~Recorder() {
    finish();
    delete[] floatRing;
    delete[] shortRing;
}

void Recorder::closeOutput() {
    if (failed)
        return;
    std::lock_guard<std::recursive_mutex> g(lock);
    if (ops)
        (this->*ops->close)();
    if (file) {
        fileBytes.store(file->size(), std::memory_order_relaxed);
        if (!file->close())
            markWriteError();
        delete file;
        file = nullptr;
    }
}

std::string Recorder::getWritingPath() const {
    return file ? file->writingPath() : fileName;
}

SampleRecorder* Recorder::createSampleRecorder(int fmt, float q, int rate, const std::string& path, int ch) {
    return new Recorder(fmt, q, rate, path, ch);
}

// ---------------------------------------------------------------------------
// Producers
// ---------------------------------------------------------------------------

void Recorder::process(float left, float right) {
    if (!pushStereo(floatRing, floatWrite, floatRead, floatReadSeen, left, right))
        droppedFrames.fetch_add(1, std::memory_order_relaxed);
}

void Recorder::processBlock(const float* left, const float* right, int count) {
    // The room is looked up once for the block (the drain only ever makes
    // more); the frames that do not fit are dropped and counted, as one by one.
    int32_t w = floatWrite.load(std::memory_order_relaxed);
    int32_t room = ringFree(w, floatReadSeen) / 2;
    if (room < count) {
        floatReadSeen = floatRead.load(std::memory_order_acquire);
        room = ringFree(w, floatReadSeen) / 2;
    }
    const int fit = count < room ? count : room;
    for (int i = 0; i < fit; ++i) {
        floatRing[w] = left[i];
        floatRing[w + 1] = right[i];
        w += 2;
        if (w > kRingValues - 1)
            w = 0;
    }
    floatWrite.store(w, std::memory_order_release);
    if (fit < count)
        droppedFrames.fetch_add(static_cast<uint32_t>(count - fit), std::memory_order_relaxed);
}

void Recorder::processInterleaved(const float* frames, int count) {
    for (int f = 0; f < count; ++f) {
        int32_t w = floatWrite.load(std::memory_order_relaxed);
        if (ringFree(w, floatRead.load(std::memory_order_acquire)) < channels) {
            droppedFrames.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        for (int c = 0; c < channels; ++c) {
            floatRing[w] = frames[f * channels + c];
            if (++w >= kRingValues)
                w = 0;
        }
        floatWrite.store(w, std::memory_order_release);
    }
}

void Recorder::process(int16_t left, int16_t right) {
    const int16_t frame[2] = {left, right};
    processFrames(frame, 1);
}

void Recorder::processFrames(const int16_t* frames, int count) {
    // The conversion decodes faster than real time: it waits for the drain
    // (and wakes it) rather than overwrite what was not encoded yet. A
    // recorder that nobody drains takes nothing more once its ring is full.
    // The ring holds seconds of sound, so the pauses may be a few
    // milliseconds long: the drain never runs dry meanwhile, and the waiting
    // thread wakes less often. The frames go in as runs copied whole, the
    // room looked up once per run (the drain only ever makes more).
    while (count > 0) {
        const int32_t w = shortWrite.load(std::memory_order_relaxed);
        int32_t room = ringFree(w, shortReadSeen) / 2;
        if (room < count) {
            shortReadSeen = shortRead.load(std::memory_order_acquire);
            room = ringFree(w, shortReadSeen) / 2;
        }
        if (room == 0) {
            if (failed || closed)
                return;
            gWake.store(true);
            gSleepCv.notify_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(kFullRingPauseMs));
            continue;
        }
        const int n = std::min(count, room);
        const int toEnd = std::min(n, (kRingValues - w) / 2);
        std::memcpy(shortRing + w, frames, sizeof(int16_t) * 2 * static_cast<size_t>(toEnd));
        std::memcpy(shortRing, frames + 2 * toEnd, sizeof(int16_t) * 2 * static_cast<size_t>(n - toEnd));
        const int32_t next = toEnd < n ? 2 * (n - toEnd) : (w + 2 * n > kRingValues - 1 ? 0 : w + 2 * n);
        shortWrite.store(next, std::memory_order_release);
        frames += 2 * n;
        count -= n;
    }
}

void Recorder::processNow(int16_t left, int16_t right) {
    if (closed)
        return;
    // The lock is free unless a drain runs; it keeps the record thread's
    // header refresh from interleaving with this frame.
    std::lock_guard<std::recursive_mutex> g(lock);
    processInternal(left, right);
    peakLevel.store(peakWork, std::memory_order_relaxed);
    if (file)
        fileBytes.store(file->size(), std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

void Recorder::setParameter(int id, double value) {
    if (id == 8)
        waitForSound.store(value > 0.5);
}

double Recorder::getParameter(int id) const {
    switch (id) {
    case 2:
        return sampleRate;
    case 3:
        return format;
    case 4:
        return sampleRate > 0 ? framesRecorded.load() * (1000.0 / sampleRate) : 0.0;
    case 5:
        return static_cast<double>(fileBytes.load(std::memory_order_relaxed));
    case 6:
        return channels;
    case 7:
        return peakLevel.load(std::memory_order_relaxed);
    case 8:
        return waitForSound.load() ? 1.0 : 0.0;
    default:
        return 0.0;
    }
}

void Recorder::updateTitle(const std::string& title) {
    // Only a broadcast sends titles.
    if (format == FORMAT_BROADCAST && !failed)
        ShoutCastUpdateTitle(title);
}

// ---------------------------------------------------------------------------
// Draining
// ---------------------------------------------------------------------------

void Recorder::processBuffer() { drain(false); }

void Recorder::drain(bool wait) {
    std::unique_lock<std::recursive_mutex> g(lock, std::defer_lock);
    if (wait)
        g.lock();
    else if (!g.try_lock())
        return;
    peakWork = peakLevel.load(std::memory_order_relaxed) * 0.99;

    int32_t fr = floatRead.load(std::memory_order_relaxed);
    const int32_t fw = floatWrite.load(std::memory_order_acquire);
    int32_t sr = shortRead.load(std::memory_order_relaxed);
    const int32_t sw = shortWrite.load(std::memory_order_acquire);
    const int32_t frStart = fr, srStart = sr;

    // Leading digital silence is dropped while waiting for sound; the first
    // frame that holds any non-zero value is kept whole.
    if (waitForSound.load()) {
        while (fr != fw) {
            bool silent = true;
            for (int c = 0; c < channels; ++c)
                if (floatRing[(fr + c) % kRingValues] != 0.0f)
                    silent = false;
            if (!silent) {
                waitForSound.store(false);
                break;
            }
            fr += channels;
            if (fr >= kRingValues)
                fr = 0;
        }
        while (waitForSound.load() && sr != sw) {
            if (shortRing[sr] != 0 || shortRing[sr + 1] != 0) {
                waitForSound.store(false);
                break;
            }
            sr += 2;
            if (sr > kRingValues - 1)
                sr = 0;
        }
    }

    if (channels == 2) {
        // Each ring's frames in runs up to its end or the write position, at
        // most kDrainRun values at a time; the read position is published
        // after each, so a producer that waits for room can go on meanwhile.
        constexpr int32_t kDrainRun = 65536;
        while (fr != fw) {
            const int32_t end = std::min(fw > fr ? fw : kRingValues, fr + kDrainRun);
            processInternalBlock(floatRing + fr, (end - fr) / 2);
            fr = end > kRingValues - 1 ? 0 : end;
            floatRead.store(fr, std::memory_order_release);
        }
        while (sr != sw) {
            const int32_t end = std::min(sw > sr ? sw : kRingValues, sr + kDrainRun);
            processInternalBlock(shortRing + sr, (end - sr) / 2);
            sr = end > kRingValues - 1 ? 0 : end;
            shortRead.store(sr, std::memory_order_release);
        }
    } else {
        while (fr != fw) {
            processInternalInterleaved(floatRing + fr, 1);
            fr += channels;
            if (fr >= kRingValues)
                fr = 0;
        }
    }
    const bool took = fr != frStart || sr != srStart;
    floatRead.store(fr, std::memory_order_release);
    shortRead.store(sr, std::memory_order_release);
    peakLevel.store(peakWork, std::memory_order_relaxed);
    if (took || wait)
        afterDrain();
}

void Recorder::raisePeak(double value) {
    if (value > peakWork)
        peakWork = value;
}

void Recorder::processInternal(float left, float right) {
    raisePeak(left);
    raisePeak(right);
    if (format == FORMAT_OGG) {
        if (hasWriteError())
            return;
        OggProcess(left, right);
        framesRecorded.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    processInternal(floatToShort(left), floatToShort(right));
}

void Recorder::processInternal(int16_t left, int16_t right) {
    raisePeak(left);
    raisePeak(right);
    if (hasWriteError())
        return;
    if (ops)
        (this->*ops->frame)(left, right);
    framesRecorded.fetch_add(1, std::memory_order_relaxed);
}

void Recorder::processInternalBlock(const float* frames, int count) {
    if (format == FORMAT_OGG) {
        for (int f = 0; f < count; ++f)
            processInternal(frames[2 * f], frames[2 * f + 1]);
        return;
    }
    constexpr int kChunk = 1024;
    int16_t converted[2 * kChunk];
    for (int at = 0; at < count; at += kChunk) {
        const int n = count - at < kChunk ? count - at : kChunk;
        const float* in = frames + 2 * at;
        float peak = in[0];
        for (int i = 0; i < 2 * n; ++i) {
            if (in[i] > peak) peak = in[i];
            converted[i] = floatToShort(in[i]);
        }
        raisePeak(peak);
        processInternalBlock(converted, n);
    }
}

void Recorder::processInternalBlock(const int16_t* frames, int count) {
    if (count <= 0)
        return;
    raisePeak(largestValue(frames, 2 * count));
    if (hasWriteError())
        return;
    int taken = 0;
    if (ops && ops->block) {
        taken = (this->*ops->block)(frames, count);
    } else {
        for (; taken < count && !hasWriteError(); ++taken)
            if (ops)
                (this->*ops->frame)(frames[2 * taken], frames[2 * taken + 1]);
    }
    framesRecorded.fetch_add(static_cast<uint32_t>(taken), std::memory_order_relaxed);
}

void Recorder::processInternalInterleaved(const float* values, int count) {
    if (format == FORMAT_WAV) {
        if (hasWriteError())
            return;
        int16_t frame[8];
        for (int f = 0; f < count; ++f) {
            for (int c = 0; c < channels; ++c) {
                const float v = values[f * channels + c];
                raisePeak(v);
                frame[c] = floatToShort(v);
            }
            WavProcessInterleaved(frame, 1);
        }
        framesRecorded.fetch_add(static_cast<uint32_t>(count), std::memory_order_relaxed);
    } else if (channels == 2) {
        for (int f = 0; f < count; ++f)
            processInternal(values[2 * f], values[2 * f + 1]);
    }
}

void Recorder::markWriteError(int error) {
    // The file's own errno when a write failed; EIO for an encoder that
    // stopped without one.
    if (error == 0)
        error = file && file->errorNumber() != 0 ? file->errorNumber() : EIO;
    int none = 0;
    writeErrno.compare_exchange_strong(none, error, std::memory_order_acq_rel);
    writeError.store(true, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// The record thread
// ---------------------------------------------------------------------------

int Recorder::countLiveRecorders() {
    std::lock_guard<std::recursive_mutex> g(gRegistryMutex);
    int n = 0;
    for (auto& r : gRecorders)
        if (r.load(std::memory_order_acquire))
            ++n;
    return n;
}

bool Recorder::isRecordThreadRunning() {
    std::lock_guard<std::recursive_mutex> g(gRegistryMutex);
    return gThreadHandle != nullptr;
}

int Recorder::recordThread_Start() {
    std::lock_guard<std::recursive_mutex> g(gRegistryMutex);
    if (gThreadHandle)
        return 0;
    gStopThread.store(0);
    gThreadHandle = createThread(&Recorder::recordThread_Proc, nullptr, 0, "Recorder");
    return gThreadHandle ? 1 : 0;
}

int Recorder::recordThread_Stop() {
    std::lock_guard<std::recursive_mutex> g(gRegistryMutex);
    if (!gThreadHandle)
        return 0;
    {
        std::lock_guard<std::mutex> s(gSleepMutex);
        gStopThread.store(1);
    }
    gSleepCv.notify_all();
    pthread_join(*gThreadHandle, nullptr);
    delete gThreadHandle;
    gThreadHandle = nullptr;
    return 1;
}

void* Recorder::recordThread_Proc(void*) {
    while (gStopThread.load() != 1) {
        for (auto& slotPtr : gRecorders)
            if (Recorder* r = slotPtr.load(std::memory_order_acquire))
                r->processBuffer();
        std::unique_lock<std::mutex> s(gSleepMutex);
        gSleepCv.wait_for(s, std::chrono::milliseconds(kDrainPeriodMs), [] { return gStopThread.load() == 1 || gWake.exchange(false); });
    }
    gStopThread.store(0);
    return nullptr;
}
