// One sound device as the mixer sees it: its buffers, its routing of decks,
// inputs and buses to device channels, its recorder slot, its lock and the
// watchdog. The platform subclass (LinuxAudioDevice) opens the hardware and
// calls `calculateBuffers` from its audio callback.
//
// This holds the members and set-up the device class and the audio set-up
// need; the mixing pass itself (`calculateBuffers` and the hand-overs between
// devices) is filled in with the mixer. Until then `calculateBuffers` leaves
// the buffers as they are, and tests override it.
//
// Threads: construction, routing, `initBuffers`, `connect`, `disconnect` and
// `checkConnection` run on the main thread; `calculateBuffers` on the device's
// audio thread under the device lock. Audio is float at 16-bit scale (full
// scale 32767); every buffer holds one channel of `bufferSize` frames.
#pragma once

#include "AudioDeviceHost.h"
#include "SignalMath.h"

#include <atomic>
#include <mutex>
#include <string>

class DeviceRecorder;
class Vellmix;
class VellmixPlayer;

class VellmixAudioDevice {
public:
    explicit VellmixAudioDevice(Vellmix* app);
    virtual ~VellmixAudioDevice();
    VellmixAudioDevice(const VellmixAudioDevice&) = delete;
    VellmixAudioDevice& operator=(const VellmixAudioDevice&) = delete;

    virtual bool isConnected() { return connected; }
    // Opens the device and starts its callbacks; true when it runs. The base
    // only empties the cue ring.
    virtual bool connect();
    virtual void disconnect() {}
    // The watchdog, called by the frame tick: −1 not connected or never called
    // back, −2 reconnected on request, −3 reconnected after a silence, 0 healthy.
    virtual int checkConnection();
    virtual int getCurrentBufferSize() { return bufferSize; }
    virtual void setPreferedBufferSize(int frames) { preferredBufferSize = frames; }
    virtual void setPreferedSamplerate(int rate) { preferredSamplerate = rate; }
    virtual bool isDevice(const std::string& text) { return true; }
    virtual std::string getDeviceName() { return deviceName; }
    virtual std::string getDeviceType() { return std::string(); }
    // The mixing pass over one buffer of `bufferSize` frames (audio thread);
    // false when the device lock was held elsewhere.
    virtual bool calculateBuffers() { return true; }

    // Sizes every buffer for `frames` frames; buffers only grow.
    void initBuffers(int frames);
    // After routing changes: makes what the pass needs for it (deck limiters).
    void prepareRouting() {}
    // After both devices of a hand-over know their rate and buffer size:
    // sizes the hand-over scratch and the cue device's ring.
    void prepareCrossDevice() {}
    // The highest routed output channel plus one (0 when nothing is routed).
    int getNbRequiredChannels();

    void enterCS() { lock.lock(); }
    void leaveCS() { lock.unlock(); }
    bool tryEnterCS() { return lock.try_lock(); }

    // The audio thread reports a callback of `frames` frames.
    void noteCallback(int frames);

    // Pairs of the current pass (valid after initBuffers).
    float** deckPair(int deck) { return deckBuffers[deck]; }
    float** busPair(int bus) { return busBuffers[bus]; }
    float** cuePair() { return cueBuffers; }
    float** inputPair(int input) { return inputRings[input]; }

    // Identity and state
    Vellmix* app;  // the application object; its decks are read by the pass
    Relaxed<bool> connected{false};
    std::string deviceName;
    std::string errorText;
    int preferredBufferSize = 0;
    int preferredSamplerate = 0;
    Relaxed<double> samplerate{44100.0};
    int sampleBits = 0;
    bool sampleFloat = false;
    int channelCount = 0;
    Relaxed<double> load{0.0};  // smoothed share of the buffer period spent in one callback

    // Buffers (allocated by initBuffers)
    int inputRingSize = 0;
    std::atomic<int> inputWrite[4] = {};
    std::atomic<int> inputRead[4] = {};
    int bufferSize = 0;
    int allocatedSize = 0;

    // Routing (a channel number is a 0-based device channel, −1 none)
    bool mixesInternally = false;
    bool deckOnDevice[4] = {};
    int deckOutputChannels[4][2] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
    int busChannels[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    int cueChannels[2] = {-1, -1};
    int inputChannels[4][2] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
    VellmixPlayer* timecodeDecks[4] = {};
    VellmixPlayer* liveFeedDecks[4] = {};
    VellmixAudioDevice* inputTargets[4] = {};
    VellmixAudioDevice* cueOutDevice = nullptr;
    DeviceRecorder* recorder = nullptr;
    int recordInput = -1;

    // Watchdog: the audio thread writes the time of its latest callback and
    // the frames of the current 5 s window; the main thread reads them.
    Relaxed<double> lastCallbackTime{0.0};
    Relaxed<double> windowStart{0.0};
    std::atomic<int> windowSamples{0};
    int timeouts = 0;
    int reconnects = 0;
    Relaxed<bool> reconnectRequested{false};

protected:
    void releaseBuffers();

    std::recursive_mutex lock;  // held for the whole mixing pass

private:
    float* deckBuffers[4][2] = {};
    float* busBuffers[3][2] = {};
    float* cueBuffers[2] = {};
    float* inputRings[4][2] = {};
};
