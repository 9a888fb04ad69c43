// Spectrum analyser (see fft.h).
#include "fft.h"

#include "RealFFT.h"
#include "bpm_detection.h"

#include <cmath>
#include <cstring>

namespace {

// FFT bins per band, the bands following one another from bin 1 (the DC
// bin is skipped). At 44.1 kHz and N = 1024 the 16 bands run from 43 Hz to
// 13.35 kHz (bins 1 to 309), the 32 bands over bins 1 to 287.
constexpr int kBins16[16] = {2, 2, 3, 4, 5, 7, 9, 11, 14, 17, 21, 30, 35, 40, 50, 59};
constexpr int kBins32[32] = {1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                             6, 8, 8, 9, 10, 11, 12, 14, 15, 17, 18, 20, 21, 24, 25, 26};

constexpr long long kCounterWrap = 2147483645;   // the sample counter restarts at 0 past this
constexpr double kPeakDecay = 0.9995;            // per block
constexpr double kPeakCeiling = 65000.0;         // a decayed peak above this ...
constexpr double kPeakReset = 64000.0;           // ... drops to this

// A power of two has a single bit set, so clearing the lowest one leaves 0: 1024 & 1023 is 0,
// while 1000 & 999 is not.
bool isPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

} // namespace

fft::fft(double samplerate) : sampleRate(samplerate) {
    detector = std::make_unique<bpm_detection>(samplerate, 5, 105, 80.0f, 190.0f, 0.9f, true, false, true);
    // The snapshot atomics get explicit zeros, because before C++20 a default-constructed
    // std::atomic holds no defined value.
    for (auto& s : snap16)
        for (auto& v : s) v.store(0.0f, std::memory_order_relaxed);
    for (auto& s : snap32)
        for (auto& v : s) v.store(0.0f, std::memory_order_relaxed);
    for (auto& t : snapTime) t.store(0.0, std::memory_order_relaxed);
    setWindowParams(2, 1024, 1);
}

fft::~fft() = default;

void fft::computeWindow(int type) {
    // Dividing by 32767 builds the scaling from 16-bit range to about -1..1 into the window, so
    // one multiplication does both jobs. In type 0 the terms add up to 1 at i = N / 2, giving 1 /
    // 32767 there. N must already hold the new size when this runs.
    const double n = N;
    for (int i = 0; i < N; ++i) {
        double w;
        if (type == 1)
            w = (0.53836 - 0.46164 * std::cos(2.0 * M_PI * i / (n - 1.0))) / 32767.0;
        else if (type == 0)
            w = (0.355768 - 0.487396 * std::cos(2.0 * M_PI * i / n) + 0.144232 * std::cos(4.0 * M_PI * i / n)
                 - 0.012604 * std::cos(6.0 * M_PI * i / n)) / 32767.0;
        else
            return;   // other types keep the previous window
        window[i] = static_cast<float>(w);
    }
}

bool fft::setWindowParams(int count, int n, int type) {
    // Unusable values are refused before the lock is taken, and the current setup carries on
    // unchanged.
    if (count < 1 || count > kMaxWindows || n < kMinSize || n > kMaxSize || !isPowerOfTwo(n))
        return false;
    std::lock_guard<std::mutex> guard(lock);
    if (n != N) {
        // The new transform is planned before the old one is replaced, so a failed plan leaves the
        // analyser working at its previous size.
        auto t = std::make_unique<RealFFT>(n);
        if (!t->valid())
            return false;
        transform = std::move(t);
        window.assign(static_cast<size_t>(n), 0.0);
        power.assign(static_cast<size_t>(n), 0.0f);
    }
    if (count != nWindows || n != N) {
        buffers.assign(static_cast<size_t>(count), WindowBuffer{});
        for (int i = 0; i < count; ++i) {
            buffers[i].data.assign(static_cast<size_t>(n), 0.0);
            // Staggered starting positions spread the windows evenly in time. Two windows of 1024
            // start at 0 and 512, so after the first fill one of them completes every 512 samples.
            buffers[i].pos = i * n / count;
        }
    }
    // This has to be decided before N is overwritten, otherwise a change of size would go
    // unnoticed and the window table would keep its zeros.
    const bool recompute = (n != N || type != windowType);
    nWindows = count;
    N = n;
    if (recompute)
        computeWindow(type);
    windowType = type;
    return true;
}

void fft::setParameter(int id, double value) {
    switch (id) {
    case 0: setWindowParams(nWindows, static_cast<int>(value), windowType); break;
    case 1: setWindowParams(static_cast<int>(value), N, windowType); break;
    case 2: setWindowParams(nWindows, N, static_cast<int>(value)); break;
    case 3:
        if (!(value > 0.0) || !std::isfinite(value))
            break;   // a rate of 0 would make every block time infinite
        sampleRate.store(value, std::memory_order_relaxed);
        detector->setParameter(9, value);
        break;
    case 4: bpmOn.store(value > 0.5, std::memory_order_relaxed); break;
    default: break;
    }
}

double fft::getParameter(int id) {
    switch (id) {
    case 0: return N;
    case 1: return nWindows;
    case 2: return windowType;
    case 3: return sampleRate.load(std::memory_order_relaxed);
    default: return 0.0;
    }
}

int fft::addSample(double sample, int windowed, long long frame) {
    // Feeding never waits: if another thread holds the lock, the sample is dropped and -1 tells
    // the caller so.
    std::unique_lock<std::mutex> guard(lock, std::try_to_lock);
    if (!guard.owns_lock())
        return -1;
    int taken = 0;
    return feed(&sample, 1, windowed, true, frame, &taken);
}

int fft::addSample(double x, int windowed) {
    std::unique_lock<std::mutex> guard(lock, std::try_to_lock);
    if (!guard.owns_lock())
        return -1;
    int taken = 0;
    return feed(&x, 1, windowed, false, 0, &taken);
}

int fft::addSamples(const float* samples, int count, int windowed, long long firstFrame, int* taken) {
    *taken = 0;
    std::unique_lock<std::mutex> guard(lock, std::try_to_lock);
    if (!guard.owns_lock())
        return -1;
    // A negative firstFrame means the samples carry no frame numbers. The call stops at the first
    // completed block and returns 1, so the caller has to pass the samples after *taken in a
    // further call.
    return feed(samples, count, windowed, firstFrame >= 0, firstFrame, taken);
}

void fft::advanceCounter(bool framed, long long lastFrame, int count) {
    if (framed) {
        // With frame numbers the counter is the last sample's frame.
        sampleCounter = lastFrame > kCounterWrap || lastFrame < 0 ? 0 : lastFrame;
        return;
    }
    // The quick path is used only if the whole run fits below the wrap point. Otherwise the loop
    // counts singly: from 2147483644, three samples lead to 2147483645, 0 and 1.
    if (sampleCounter >= 0 && sampleCounter <= kCounterWrap - count) {
        sampleCounter += count;
        return;
    }
    for (int i = 0; i < count; ++i) {
        sampleCounter += 1;
        if (sampleCounter > kCounterWrap || sampleCounter < 0)
            sampleCounter = 0;
    }
}

// The samples go in runs that end where a window fills up (or after
// kRun samples): within a run every sample is only copied into the windows
// and handed to the tempo detector, in the order one by one would take them.
template <typename Sample>
int fft::feed(const Sample* samples, int count, int windowed, bool framed, long long firstFrame, int* taken) {
    constexpr int kRun = 512;
    double run[kRun];
    int k = 0;
    while (k < count) {
        int n = count - k;
        if (n > kRun)
            n = kRun;
        // The run is cut to the nearest window end, so no copy passes the end of a buffer. Every
        // position is below N here, because completeBlocks sets filled windows back to 0, so n is
        // at least 1 and the loop advances.
        for (const WindowBuffer& b : buffers)
            if (N - b.pos < n)
                n = N - b.pos;
        for (int i = 0; i < n; ++i) {
            const double x = samples[k + i];
            run[i] = std::isfinite(x) ? x : 0.0;   // one bad sample must not poison every later block
        }
        // The switch is read once per run, so the detector gets samples and the spectrum of the
        // block they complete under the same setting.
        const bool bpm = bpmOn.load(std::memory_order_relaxed);
        if (bpm)
            detector->processBlock(run, n);
        bool full = false;
        for (WindowBuffer& b : buffers) {
            std::memcpy(b.data.data() + b.pos, run, sizeof(double) * static_cast<size_t>(n));
            b.pos += n;
            full |= b.pos == N;
        }
        // The counter must move before completeBlocks, which turns it into the time stamp of the
        // block.
        advanceCounter(framed, firstFrame + k + n - 1, n);
        k += n;
        if (full) {
            completeBlocks(windowed, bpm);
            *taken = k;
            return 1;
        }
    }
    *taken = count;
    return 0;
}

void fft::completeBlocks(int windowed, bool bpm) {
    const int half = N / 2;
    for (auto& b : buffers) {
        if (b.pos < N)
            continue;
        b.pos = 0;
        double* a = b.data.data();
        // Without windowing the samples also keep their 16-bit scale, as the division by 32767 is
        // part of the window table.
        if (windowed == 1)
            for (int i = 0; i < N; ++i) a[i] *= window[i];
        transform->forward(a);
        // Each bin's power is the sum of its squared cosine and sine terms. Entry 0 mixes the DC
        // term with the one at half the sample rate, because the packed layout stores them side by
        // side; the bands start at bin 1 and leave it out.
        for (int j = 0; j < half; ++j)
            power[j] = static_cast<float>(a[2 * j] * a[2 * j] + a[2 * j + 1] * a[2 * j + 1]);

        const int w = writeIndex.load(std::memory_order_relaxed);
        float bands32[32];
        float bands16[16];
        simplifySpectrum(power.data(), bands32, 32);
        simplifySpectrum(power.data(), bands16, 16);
        for (int j = 0; j < 32; ++j) snap32[w][j].store(bands32[j], std::memory_order_relaxed);
        for (int j = 0; j < 16; ++j) snap16[w][j].store(bands16[j], std::memory_order_relaxed);
        // The time is in milliseconds: a counter of 44100 at 44100 Hz gives 1000.
        const double t = static_cast<double>(sampleCounter) / (sampleRate.load(std::memory_order_relaxed) / 1000.0);
        snapTime[w].store(t, std::memory_order_relaxed);
        if (bpm)
            detector->calculateBPM(power.data(), t, bands16, 16);
        // The index moves on only after the slot is filled. The release store pairs with the
        // acquire load in getFFT_Data, so a reader that sees the new index also sees the values
        // written before it.
        writeIndex.store((w + 1) % kSnapshots, std::memory_order_release);
    }
}

void fft::simplifySpectrum(const float* p, float* out, int count) {
    const int* bins;
    double* peak;
    if (count >= 32) {
        count = 32;
        bins = kBins32;
        peak = peaks32.data();
    } else if (count >= 16) {
        count = 16;
        bins = kBins16;
        peak = peaks16.data();
    } else {
        return;
    }
    const int half = N / 2;   // bins past the spectrum read as silence
    int bin = 1;
    for (int j = 0; j < count; ++j) {
        // Each band is scaled by its own slowly falling peak, which keeps the output between 0 and
        // 1. A peak of 100 falls to 99.95, so a level of 50 gives about 0.5, while a level of 120
        // becomes the new peak and gives 1.
        peak[j] *= kPeakDecay;
        if (peak[j] > kPeakCeiling)
            peak[j] = kPeakReset;
        double s = 0.0;
        // bin runs on from one band to the next, so the table entries are widths and not start
        // positions.
        for (int k = 0; k < bins[j]; ++k, ++bin)
            if (bin < half) s += p[bin];
        // A silent band skips the division, since its peak may still be 0.
        if (s > 0.0) {
            const double a = std::sqrt(s);
            if (a > peak[j]) peak[j] = a;
            out[j] = static_cast<float>(a / peak[j]);
        } else {
            out[j] = 0.0f;
        }
    }
}

double fft::getFFT_Data(float* out, float* out2, double delay, int n) {
    // Only the latest snapshot is ever asked for (delay 0 or 6 ms).
    (void)delay;
    // writeIndex names the slot to be written next, so the newest finished snapshot is the one
    // before it, wrapping from slot 0 to the last.
    const int w = (writeIndex.load(std::memory_order_acquire) + kSnapshots - 1) % kSnapshots;
    const double t = snapTime[w].load(std::memory_order_relaxed);
    // The time stamp identifies a snapshot, so asking again before a new block is finished gives
    // -1 and leaves the outputs untouched.
    if (t == lastHandedOut.load(std::memory_order_relaxed))
        return -1.0;
    // n picks the layout: below 32 up to 16 bands, from 32 to 47 the 32 bands, and from 48 both
    // sets, where out needs room for 16 floats and out2 for 32.
    if (n < 32) {
        if (out)
            for (int j = 0; j < n && j < 16; ++j) out[j] = snap16[w][j].load(std::memory_order_relaxed);
    } else if (n < 48) {
        if (out)
            for (int j = 0; j < n && j < 32; ++j) out[j] = snap32[w][j].load(std::memory_order_relaxed);
    } else {
        if (out)
            for (int j = 0; j < 16; ++j) out[j] = snap16[w][j].load(std::memory_order_relaxed);
        if (out2)
            for (int j = 0; j < 32; ++j) out2[j] = snap32[w][j].load(std::memory_order_relaxed);
    }
    lastHandedOut.store(t, std::memory_order_relaxed);
    return t;
}

void fft::getMostRecentData(float* out) {
    if (!out)
        return;
    std::lock_guard<std::mutex> guard(lock);
    // The caller's buffer must hold 512 floats. Transforms shorter than 1024 have fewer bins, and
    // the rest is filled with zeros.
    const int have = N / 2 < 512 ? N / 2 : 512;
    for (int j = 0; j < 512; ++j) out[j] = j < have ? power[j] : 0.0f;
}

void fft::resetBPM() {
    std::lock_guard<std::mutex> guard(lock);
    detector->reset();
    sampleCounter = 0;
    peaks16.fill(0.0);
    peaks32.fill(0.0);
    for (int i = 0; i < nWindows; ++i) {
        std::fill(buffers[i].data.begin(), buffers[i].data.end(), 0.0);
        // Restores the staggered starts of setWindowParams; with all positions at 0 the windows
        // would complete together and give identical blocks.
        buffers[i].pos = i * N / nWindows;
    }
}

float fft::getBPM() { return boundedTempo(detector->getTempo()); }

// The cast drops any fraction of the confidence value.
int fft::getNrOfBeats() { return static_cast<int>(detector->getConfidence()); }

int fft::getSpectrumCount(int band, int bandCount) {
    if (bandCount == 16 && band >= 0 && band < 16)
        return kBins16[band];
    if (bandCount == 32 && band >= 0 && band < 32)
        return kBins32[band];
    // A band count other than 16 or 32, or a band outside the table, gives 0.
    return 0;
}
