// The mixer's sound device: buffers, routing members, lock and watchdog (see
// VellmixAudioDevice.h).
#include "VellmixAudioDevice.h"

#include "PlatformIndependent.h"

#include <algorithm>
#include <utility>

namespace {
constexpr double kWatchdogWindowMs = 5000.0;
constexpr int kWatchdogMinFrames = 44100;
}  // namespace

// Only stores the pointer; no buffer exists until initBuffers runs.
VellmixAudioDevice::VellmixAudioDevice(Vellmix* app) : app(app) {}

// Taking the lock waits for a mixing pass that still holds it, so the buffers are not freed under
// that pass.
VellmixAudioDevice::~VellmixAudioDevice() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    releaseBuffers();
}

// Each pointer becomes null as it is freed, so a repeated call is harmless. The zero allocatedSize
// makes the next initBuffers allocate again.
void VellmixAudioDevice::releaseBuffers() {
    for (auto& pair : deckBuffers)
        for (float*& b : pair) delete[] std::exchange(b, nullptr);
    for (auto& pair : busBuffers)
        for (float*& b : pair) delete[] std::exchange(b, nullptr);
    for (auto& pair : inputRings)
        for (float*& b : pair) delete[] std::exchange(b, nullptr);
    for (float*& b : cueBuffers) delete[] std::exchange(b, nullptr);
    allocatedSize = 0;
}

// Takes no lock itself, so the caller must keep the mixing pass out while the buffers are
// replaced. A size of zero or less changes nothing.
void VellmixAudioDevice::initBuffers(int frames) {
    if (frames <= 0) return;
    // After 1024 frames, a request for 512 only lowers bufferSize; the rings keep their 4096
    // frames and their positions.
    if (allocatedSize >= frames) {
        bufferSize = frames;
        return;
    }
    releaseBuffers();
    inputRingSize = 4 * frames;
    for (int i = 0; i < 4; ++i) {
        inputRead[i] = 0;
        inputWrite[i] = 0;
    }
    // The trailing parentheses zero the samples, so new buffers start silent.
    for (auto& pair : deckBuffers)
        for (float*& b : pair) b = new float[size_t(frames)]();
    for (auto& pair : inputRings)
        for (float*& b : pair) b = new float[size_t(inputRingSize)]();
    for (auto& pair : busBuffers)
        for (float*& b : pair) b = new float[size_t(frames)]();
    for (float*& b : cueBuffers) b = new float[size_t(frames)]();
    bufferSize = allocatedSize = frames;
}

// Decks on {0, 1} and {2, 3} with nothing else routed give 3 + 1 = 4. Input channels do not count.
int VellmixAudioDevice::getNbRequiredChannels() {
    int highest = -1;
    for (const auto& pair : deckOutputChannels) highest = std::max({highest, pair[0], pair[1]});
    for (const auto& pair : busChannels) highest = std::max({highest, pair[0], pair[1]});
    highest = std::max({highest, cueChannels[0], cueChannels[1]});
    return highest + 1;
}

bool VellmixAudioDevice::connect() {
    // The cue ring belongs to the mixing pass; nothing to empty until it exists.
    return connected;
}

void VellmixAudioDevice::noteCallback(int frames) {
    double now = timeGetExactTime();
    // The reset comes before the add, so the callback that opens a window is counted in it.
    if (now - windowStart >= kWatchdogWindowMs) {
        windowStart = now;
        windowSamples.store(0, std::memory_order_relaxed);
    }
    windowSamples.fetch_add(frames, std::memory_order_relaxed);
    lastCallbackTime = now;
}

int VellmixAudioDevice::checkConnection() {
    double last = lastCallbackTime;
    if (!connected || last <= 0) return -1;
    // A requested reconnect skips the silence test and leaves both counters alone.
    if (reconnectRequested) {
        disconnect();
        connect();
        reconnectRequested = false;
        return -2;
    }
    double now = timeGetExactTime();
    // Frames of the current window; a window that ended without a callback
    // starting the next one holds none.
    int frames = now - windowStart < kWatchdogWindowMs
                     ? windowSamples.load(std::memory_order_relaxed)
                     : 0;
    if (now - last > kWatchdogWindowMs && frames < kWatchdogMinFrames) {
        ++timeouts;
        ++reconnects;
        disconnect();
        connect();
        return -3;
    }
    return 0;
}
