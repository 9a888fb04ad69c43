// Echo and loop recorder (see AdvancedEcho.h).
#include "AdvancedEcho.h"

#include <sys/mman.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr long long kSamples = 2LL * AdvancedEcho::kFrames;

// Index into the ring; the division is only needed for lengths and offsets
// beyond the ring.
long long wrapInto(long long i, long long n)
{
    if (i >= 0) return i < n ? i : i % n;
    if (i >= -n) return i + n;
    i %= n;
    return i < 0 ? i + n : i;
}

long long wrapSamples(long long i) { return wrapInto(i, kSamples); }
long long wrapFrames(long long i) { return wrapInto(i, AdvancedEcho::kFrames); }

constexpr size_t kRingBytes = static_cast<size_t>(kSamples) * sizeof(float);

// The ring as zero pages of the system (nothing written or resident until
// used), or null.
float* mapRing()
{
    void* p = mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<float*>(p);
}

} // namespace

AdvancedEcho::AdvancedEcho(double samplerate)
    : buffer(mapRing()),
      echoAmount(samplerate), sourceAmount(samplerate), feedAmount(samplerate),
      lowCut(samplerate, FILTER_LOWSHELF), highCut(samplerate, FILTER_HIGHSHELF),
      limiter(samplerate)
{
    mapped = buffer != nullptr;
    if (!mapped) {
        buffer = new float[static_cast<size_t>(kSamples)]();
        prepared = true;
    }
    length = 4410;
    echoAmount.setVolume(0.0);
    sourceAmount.setVolume(1.0);
    feedAmount.setVolume(0.0);
    lowCut.setFrequency(5.0f);
    lowCut.setGain(-24.0f);
    highCut.setFrequency(20000.0f);
    highCut.setGain(-24.0f);
    stereoOffset = 0;
    cross = false;
    crossWritten = 0.0;
    locked = false;
    lockWritten = 0.0;
    speed = 1.0;
}

AdvancedEcho::~AdvancedEcho()
{
    if (mapped)
        munmap(buffer, kRingBytes);
    else
        delete[] buffer;
}

void AdvancedEcho::prepare()
{
    if (prepared.load() || prepared.exchange(true)) return;
    // Faults every page in writable without changing what it holds (the
    // audio thread may be writing); kernels before 5.14 lack it, and a page
    // is then faulted in where it is first written.
    madvise(buffer, kRingBytes, MADV_POPULATE_WRITE);
#if defined(__SANITIZE_ADDRESS__)
    // In the AddressSanitizer build the ring's shadow (an eighth of its size,
    // which every write of the audio thread reads first) is faulted in here
    // too. Left to the audio thread, each 32 kB of the ring it first wrote to
    // took a page fault, and a fault waits for the process's memory-map lock,
    // which another thread mapping memory (a library being opened) may hold
    // while it waits for a processor: a mixing pass of 104 ms, a gap in the
    // sound, in a test run on busy cores.
    __asan_region_is_poisoned(buffer, kRingBytes);
#endif
}

namespace {

// Whether every page from `from` for `bytes` is mapped in.
bool pagesResident(uintptr_t from, size_t bytes)
{
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = from & ~(page - 1);
    const size_t length = static_cast<size_t>(from + bytes - first);
    std::vector<unsigned char> pages((length + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(first), length, pages.data()) != 0) return false;
    for (unsigned char p : pages)
        if (!(p & 1)) return false;
    return true;
}

} // namespace

bool AdvancedEcho::ringResident() const
{
    if (!mapped) return true;
    if (!pagesResident(reinterpret_cast<uintptr_t>(buffer), kRingBytes)) return false;
#if defined(__SANITIZE_ADDRESS__)
    // And the shadow the audio thread's writes read first (see prepare).
    size_t scale = 0, offset = 0;
    __asan_get_shadow_mapping(&scale, &offset);
    const uintptr_t at = reinterpret_cast<uintptr_t>(buffer);
    return pagesResident((at >> scale) + offset, (kRingBytes >> scale) + 1);
#else
    return true;
#endif
}

void AdvancedEcho::setSamplerate(double rate)
{
    if (!(rate > 0) || !std::isfinite(rate)) return;
    limiter.setSamplerate(rate);
    lowCut.setSamplerate(rate);
    highCut.setSamplerate(rate);
    sourceAmount.setSamplerate(rate);
    echoAmount.setSamplerate(rate);
}

void AdvancedEcho::setParameter(int id, double value)
{
    if (!std::isfinite(value)) return;
    switch (id) {
    case 0: speed = value; break;
    case 1: length = saturatingInt(value); break;
    case 2: echoAmount.setVolume(value); break;
    case 3: sourceAmount.setVolume(value); break;
    case 4: highCut.setFrequency(clampToFloat(value)); break;
    case 5: lowCut.setFrequency(clampToFloat(value)); break;
    case 6: lockWritten = value; locked = value > 0.5; break;
    case 7: stereoOffset = saturatingInt(value); break;
    case 8: crossWritten = value; cross = value > 0.5; break;
    case 9: feedAmount.setVolume(value); break;
    default: break;
    }
}

double AdvancedEcho::getParameter(int id)
{
    switch (id) {
    case 0: return reverseCount.exchange(0.0, std::memory_order_relaxed);
    case 1: return length;
    case 2: return echoAmount.getVolume();
    case 3: return sourceAmount.getVolume();
    case 4: return highCut.getFrequency();
    case 5: return lowCut.getFrequency();
    case 6: return lockWritten;
    case 7: return stereoOffset;
    case 8: return crossWritten;
    case 9: return feedAmount.getVolume();
    default: return 0.0;
    }
}

// Length and speed changes written by other threads take effect here, on
// the audio thread, which alone moves the positions.
void AdvancedEcho::applyPendingChanges()
{
    const int n = length;
    if (n != appliedLength) {
        // A shorter echo moves the write position back so that the read
        // point stays put; a longer one leaves it, so the read point jumps.
        if (n < appliedLength)
            writePos = wrapSamples(writePos - 2 * (static_cast<long long>(appliedLength) - n));
        appliedLength = n;
    }
    const double s = speed;
    if (s != appliedSpeed) {
        if (appliedSpeed > 0) reversePos = static_cast<double>(writePos / 2);
        appliedSpeed = s;
    }
}

// 4-point, 4th-order polynomial for 2x-oversampled input, z-form.
float AdvancedEcho::interpolate(double pos, int ch)
{
    const double fl = std::floor(pos);
    const long long i = static_cast<long long>(fl);
    Cache& k = cache[ch];
    if (k.frame != i) {
        const double ym1 = buffer[wrapFrames(i - 1) * 2 + ch];
        const double y0 = buffer[wrapFrames(i) * 2 + ch];
        const double y1 = buffer[wrapFrames(i + 1) * 2 + ch];
        const double y2 = buffer[wrapFrames(i + 2) * 2 + ch];
        const double even1 = y1 + y0, odd1 = y1 - y0, even2 = y2 + ym1, odd2 = y2 - ym1;
        k.c[0] = 0.46567255120778489 * even1 + 0.03432729708429672 * even2;
        k.c[1] = 0.53743830753560162 * odd1 + 0.15429462557307461 * odd2;
        k.c[2] = -0.25194210134021744 * even1 + 0.25194744935939062 * even2;
        k.c[3] = -0.46896069955075126 * odd1 + 0.15578800670302476 * odd2;
        k.c[4] = 0.00986988334359864 * even1 - 0.00989340017126506 * even2;
        k.frame = i;
    }
    const double z = pos - fl - 0.5;
    return static_cast<float>((((k.c[4] * z + k.c[3]) * z + k.c[2]) * z + k.c[1]) * z + k.c[0]);
}

void AdvancedEcho::process(float* left, float* right)
{
    applyPendingChanges();
    float L = *left, R = *right;
    float dryL = L, dryR = R;
    sourceAmount.process(&L, &R);

    const bool lock = locked;
    float rawL = 0.0f, rawR = 0.0f;
    if (echoAmount.getCurrentVolume() > 0 || lock) {
        const long long n = appliedLength;
        const long long k = stereoOffset;
        rawL = buffer[wrapSamples(writePos - 2 * n - 2 * k)];
        rawR = buffer[wrapSamples(writePos - 2 * n + 1)];
        float eL = rawL, eR = rawR;
        if (lowCut.getFrequency() > 5.0f) lowCut.process(&eL, &eR);
        if (highCut.getFrequency() < 20000.0f) highCut.process(&eL, &eR);
        echoAmount.process(&eL, &eR);
        if (cross) {
            L += eR;
            R += eL;
        } else {
            L += eL;
            R += eR;
        }
    } else {
        echoAmount.doRamp();
    }

    L = flushDenormal(L);
    R = flushDenormal(R);
    limiter.process(&L, &R);

    float* w = buffer + writePos;
    if (lock) {
        w[0] = flushDenormal(rawL);
        w[1] = flushDenormal(rawR);
    } else if (feedAmount.getCurrentVolume() > 0) {
        feedAmount.process(&dryL, &dryR);
        w[0] = L + dryL;
        w[1] = R + dryR;
    } else {
        feedAmount.doRamp();
        w[0] = L;
        w[1] = R;
    }
    writePos += 2;
    if (writePos >= kSamples) writePos = 0;

    if (appliedSpeed < 0) {
        reversePos += appliedSpeed;
        reverseCount.fetch_add(-appliedSpeed, std::memory_order_relaxed);
        if (reversePos < 0) reversePos += kFrames;
        if (!(reversePos >= 0 && reversePos < kFrames)) {   // speeds beyond the ring
            reversePos = std::fmod(reversePos, static_cast<double>(kFrames));
            if (reversePos < 0) reversePos += kFrames;
        }
        L = interpolate(reversePos, 0);
        R = interpolate(reversePos, 1);
    }
    *left = L;
    *right = R;
}
