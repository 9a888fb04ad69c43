// One sound device as the mixer sees it. This is the part of the device
// class that the application object itself uses: its connection, its load
// figure, its lock and its self-check. The mixing pass, the buffers and the
// routing members are added by the sound-device work; the platform device
// class derives from this one.
//
// Threads: connect, disconnect and checkConnection run on the main thread;
// the platform's callback thread runs the mixing pass while holding the
// device lock (a recursive mutex), which the main thread takes through
// Vellmix::enterAudioDevicesCS around every change a pass reads. After
// disconnect returns, no callback runs any more.
#pragma once

#include "SignalMath.h"

#include <mutex>
#include <string>

class Vellmix;

class VellmixAudioDevice {
public:
    explicit VellmixAudioDevice(Vellmix* app) : app(app) {}
    virtual ~VellmixAudioDevice() = default;
    VellmixAudioDevice(const VellmixAudioDevice&) = delete;
    VellmixAudioDevice& operator=(const VellmixAudioDevice&) = delete;

    virtual bool isConnected() { return connected; }
    virtual bool connect() { return false; }
    // Stops the device: when it returns, its callback has ended.
    virtual void disconnect() { connected = false; }
    // Once per frame: notices a device that stopped calling back.
    virtual void checkConnection() {}
    virtual std::string getDeviceName() { return deviceName; }

    void enterCS() { lock.lock(); }
    void leaveCS() { lock.unlock(); }
    bool tryEnterCS() { return lock.try_lock(); }

    Vellmix* app;                       // the application object; its decks are read by the pass
    Relaxed<bool> connected{false};     // the device runs
    std::string deviceName;
    std::string errorText;              // last set-up error
    Relaxed<double> samplerate{44100.0};
    Relaxed<double> load{0.0};          // smoothed share of the buffer period spent in one callback

protected:
    std::recursive_mutex lock;          // held for the whole mixing pass
};
