// Background song analyser: one decoder read per step, every frame fed to the
// waveform, the spectrum analyser (tempo), the ReplayGain analysis and the peak.
#include "FModAnalyser.h"

#include "AudioDecoder.h"
#include "GainAnalysis.h"
#include "PlatformIndependent.h"
#include "WaveForm.h"
#include "fft.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <unistd.h>

namespace {

// Parameter ids of getParameter / setParameter.
enum enAnalyserParam {
    AP_TEMPO = 1,
    AP_CONFIDENCE = 2,
    AP_TITLEGAIN = 3,
    AP_PEAK = 4,
    AP_LENGTH = 5,
    AP_FRAMESDONE = 6,
    AP_SAMPLERATE = 7,
    AP_STRIPE = 9,
    AP_STRIPEMAX = 11,
    AP_NBSTRIPES = 12,
};

constexpr int kMaxStripeIndex = 300;      // id 9 serves the first 300 stripes only
constexpr int kSpectrumWindows = 3;
constexpr int kStopPollMs = 10;

struct LockGuard {
    explicit LockGuard(pthread_mutex_t* m) : m(m) { pthread_mutex_lock(m); }
    ~LockGuard() { pthread_mutex_unlock(m); }
    pthread_mutex_t* m;
};

} // namespace

FModAnalyser::FModAnalyser() {
    InitializeCriticalSection(&lock);
    decoder = new AudioDecoder();
    spectrum = new fft(44100.0);
    spectrum->setParameter(1, kSpectrumWindows);
}

FModAnalyser::~FModAnalyser() {
    close();
    delete decoder;
    pthread_mutex_destroy(&lock);
    delete spectrum;
    delete gainAnalysis;
    delete waveForm;
    delete[] block;
}

int FModAnalyser::init(const std::string& newPath) {
    close();
    spectrum->resetBPM();
    delete gainAnalysis;
    gainAnalysis = nullptr;
    framesDone.store(0, std::memory_order_relaxed);
    endReached.store(false, std::memory_order_relaxed);
    tempo.store(0.0, std::memory_order_relaxed);
    confidence.store(0, std::memory_order_relaxed);
    titleGainCached = false;
    cachedTitleGain = 0.0;
    peak.store(0.0f, std::memory_order_relaxed);
    path = newPath;

    if (newPath.empty()) {
        sampleRate = 44100.0f;
        length.store(1, std::memory_order_relaxed);
        return -1;
    }
    if (!block) {
        block = new (std::nothrow) int16_t[kBlockSamples];
        if (!block)
            return -1;
    }
    int result = decoder->openFile(newPath, 1, 0);
    if (result != 0)
        return result;

    sampleRate = static_cast<float>(decoder->getSamplerate());
    channels = decoder->getNbChannels();
    length.store(decoder->getLength(), std::memory_order_relaxed);
    fileOpen = true;
    gainAnalysis = new GainAnalysis(static_cast<int>(sampleRate));
    delete waveForm;
    waveForm = new WaveForm(sampleRate, length.load(std::memory_order_relaxed), nullptr);
    waveForm->setNbStripes(nbStripes);
    spectrum->setParameter(3, sampleRate);
    stopFlag.store(false, std::memory_order_relaxed);

    threadRunning.store(true, std::memory_order_release);
    threadHandle = createThread(&FModAnalyser::analyserThread, this, 0, "analyser_thread");
    if (!threadHandle) {
        // Reported to the caller; close() then finds no thread to wait for.
        threadRunning.store(false, std::memory_order_release);
        close();
        return -1;
    }
    return 0;
}

void FModAnalyser::setParameter(int id, double value, double /*value2*/) {
    if (id != AP_NBSTRIPES || !(value > 10.0))
        return;
    nbStripes = static_cast<int>(value);
    LockGuard guard(&lock);
    if (fileOpen && waveForm)
        waveForm->setNbStripes(nbStripes);
}

double FModAnalyser::getParameter(int id, int index) {
    switch (id) {
    case AP_TEMPO:
        return tempo.load(std::memory_order_relaxed);
    case AP_CONFIDENCE:
        return confidence.load(std::memory_order_relaxed);
    case AP_TITLEGAIN: {
        LockGuard guard(&lock);
        if (!gainAnalysis)
            return 0.0;
        if (titleGainCached)
            return cachedTitleGain;
        // The title gain is final only once the whole file went through the
        // analysis; earlier requests read 0 and do not fix the cache.
        if (!endReached.load(std::memory_order_acquire))
            return 0.0;
        cachedTitleGain = gainAnalysis->GetTitleGain();
        titleGainCached = true;
        return cachedTitleGain;
    }
    case AP_PEAK:
        return peak.load(std::memory_order_relaxed);
    case AP_LENGTH:
        return length.load(std::memory_order_relaxed);
    case AP_FRAMESDONE: {
        // Progress (frames done / length) reaches 1 only once the end of the
        // file is seen: until then frames done stays below the length, which
        // the decoder may have announced exactly or too short. The end step
        // fixes the length under the lock, and the title gain is read under
        // it too, so a reader that sees progress 1 also sees the final gain.
        const bool end = endReached.load(std::memory_order_acquire);
        int done = framesDone.load(std::memory_order_relaxed);
        if (!end) {
            const int len = length.load(std::memory_order_relaxed);
            if (done >= len)
                done = len > 0 ? len - 1 : 0;
        }
        return done;
    }
    case AP_SAMPLERATE:
        return sampleRate;
    case AP_STRIPE: {
        if (!waveForm || index < 0 || index >= kMaxStripeIndex)
            return 0.0;
        float max = waveForm->getStripeMax();
        if (!(max > 0.0f))
            return 0.0;
        return waveForm->getStripe(index) / max;
    }
    case AP_STRIPEMAX:
        return waveForm ? waveForm->getStripeMax() : 0.0;
    case AP_NBSTRIPES:
        return waveForm ? waveForm->getNbStripes() : 0.0;
    default:
        return 0.0;
    }
}

int FModAnalyser::process() {
    LockGuard guard(&lock);
    if (!fileOpen || !block)
        return -1;
    int bytes = decoder->readData(block, kBlockBytes);
    int done = framesDone.load(std::memory_order_relaxed);
    if (bytes <= 0) {
        // End of the file or a read error: the length is what was decoded,
        // so the progress reaches exactly 1.
        length.store(done, std::memory_order_relaxed);
        publishResults();
        endReached.store(true, std::memory_order_release);
        return -1;
    }
    const int ch = channels < 1 ? 1 : channels;
    const int frames = bytes / (ch * 2);
    float framePeak = peak.load(std::memory_order_relaxed);
    float bands[16];
    // The block goes through in chunks of floats, each analysis taking its
    // lock once per chunk (the spectrum once per completed transform).
    constexpr int kChunk = 1024;
    float left[kChunk], right[kChunk];
    for (int start = 0; start < frames; start += kChunk) {
        const int n = std::min(kChunk, frames - start);
        for (int i = 0; i < n; ++i) {
            const int16_t* frame = block + static_cast<size_t>(start + i) * ch;
            left[i] = frame[0];
            right[i] = ch > 1 ? frame[1] : frame[0];   // mono: both channels carry the one sample
            framePeak = std::max(framePeak, std::max(std::fabs(left[i]), std::fabs(right[i])));
        }
        waveForm->processBlock(done, left, right, static_cast<unsigned>(n), false);
        for (int i = 0; i < n;) {
            int taken = 0;
            const int r = spectrum->addSamples(left + i, n - i, 1, -1, &taken);
            if (r < 0) {
                ++i;   // busy: this sample is lost, as with addSample
                continue;
            }
            i += taken;
            if (r == 1 && spectrum->getFFT_Data(bands, nullptr, 0, 16) >= 0) {
                waveForm->processSpectrum(done + i - 1,
                                          bands[0] + bands[1] + bands[2] + bands[3],
                                          bands[4] + bands[5] + bands[6] + bands[7] + bands[8] + bands[9],
                                          bands[10] + bands[11] + bands[12] + bands[13] + bands[14] + bands[15]);
            }
        }
        gainAnalysis->AnalyzeSamples(left, right, static_cast<size_t>(n), 2);
        done += n;
    }
    peak.store(framePeak, std::memory_order_relaxed);
    framesDone.store(done, std::memory_order_relaxed);
    publishResults();
    return 0;
}

void FModAnalyser::publishResults() {
    tempo.store(spectrum->getBPM(), std::memory_order_relaxed);
    confidence.store(spectrum->getNrOfBeats(), std::memory_order_relaxed);
}

void* FModAnalyser::analyserThread(void* arg) {
    FModAnalyser* self = static_cast<FModAnalyser*>(arg);
    while (!self->stopFlag.load(std::memory_order_relaxed)) {
        if (self->process() < 0)
            break;
    }
    self->threadRunning.store(false, std::memory_order_release);
    return nullptr;
}

void FModAnalyser::stopThread() {
    while (threadRunning.load(std::memory_order_acquire)) {
        stopFlag.store(true, std::memory_order_relaxed);
        usleep(kStopPollMs * 1000);
    }
    if (threadHandle) {
        pthread_join(*threadHandle, nullptr);
        delete threadHandle;
        threadHandle = nullptr;
    }
}

void FModAnalyser::close() {
    stopThread();
    if (!fileOpen)
        return;
    LockGuard guard(&lock);
    decoder->close();
    fileOpen = false;
    delete waveForm;
    waveForm = nullptr;
}
