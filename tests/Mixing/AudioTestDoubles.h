// Doubles for the sound-device tests: an application host that records what
// the devices ask of it, and a device whose mixing pass writes a known
// signal into its buses (a stand-in for the real pass).
#pragma once

#include "LinuxAudioDevice.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

namespace vxtest {

// The device list of one direction as the preferences show it.
inline std::vector<std::string> deviceNames(bool input) {
    std::vector<std::string> list;
    char name[256];
    unsigned long id;
    for (int n = 0; LinuxAudioDevice::getDeviceName(n, name, sizeof name, input, &id); ++n) list.push_back(name);
    return list;
}

class HostDouble : public AudioDeviceHost {
public:
    void setSamplerate(double rate, VellmixAudioDevice* device) override {
        std::lock_guard<std::mutex> guard(lock);
        rates.push_back(rate);
        lastDevice = device;
    }
    void enterAudioDevicesCS() override {
        for (VellmixAudioDevice* d : devices) d->enterCS();
        ++entered;
    }
    void leaveAudioDevicesCS() override {
        for (VellmixAudioDevice* d : devices) d->leaveCS();
    }
    void setTimecodeSamplerate(VellmixPlayer* deck, double rate) override {
        std::lock_guard<std::mutex> guard(lock);
        timecodeRates.push_back(rate);
    }
    std::vector<double> ratesSeen() {
        std::lock_guard<std::mutex> guard(lock);
        return rates;
    }

    std::mutex lock;
    std::vector<double> rates;
    std::vector<double> timecodeRates;
    VellmixAudioDevice* lastDevice = nullptr;
    std::vector<VellmixAudioDevice*> devices;  // locked by enterAudioDevicesCS
    std::atomic<int> entered{0};
};

// The pass writes a sine of `frequency` Hz at `amplitude` (mixer scale) into
// the master bus and a slower one into the cue bus, and counts the passes.
// The signal is a pure function of the frame index, so a test can compute
// every sample the device must have played.
class ToneDevice : public LinuxAudioDevice {
public:
    using LinuxAudioDevice::LinuxAudioDevice;
    // The stream stops before this class's part goes: no callback reaches a
    // half-destroyed device.
    ~ToneDevice() override { disconnect(); }
    static float sample(long long frame, double frequency, double rate, double amplitude) {
        return float(amplitude * std::sin(2.0 * M_PI * frequency * double(frame) / rate));
    }
    bool calculateBuffers() override {
        // Two threads in the pass at once (the layer's clock and the device
        // taking over from it) are counted.
        if (inPass.fetch_add(1) > 0) overlaps.fetch_add(1);
        double rate = samplerate.load();
        for (int k = 0; k < bufferSize; ++k) {
            busPair(0)[0][k] = sample(frame + k, frequency, rate, amplitude);
            busPair(0)[1][k] = busPair(0)[0][k];
            cuePair()[0][k] = sample(frame + k, frequency / 2, rate, amplitude);
            cuePair()[1][k] = -cuePair()[0][k];
        }
        for (int i = 0; i < 4; ++i) {  // what arrived on each input ring, kept for the test
            if (inputChannels[i][0] < 0 || !keepInputs) continue;
            inputSeen[i][0].insert(inputSeen[i][0].end(), inputPair(i)[0], inputPair(i)[0] + bufferSize);
            inputSeen[i][1].insert(inputSeen[i][1].end(), inputPair(i)[1], inputPair(i)[1] + bufferSize);
        }
        frame += bufferSize;
        passes.fetch_add(1);
        inPass.fetch_sub(1);
        return true;
    }
    double frequency = 1000.0;
    double amplitude = 16384.0;
    long long frame = 0;
    bool keepInputs = false;
    std::vector<float> inputSeen[4][2];
    std::atomic<int> passes{0};
    std::atomic<int> inPass{0}, overlaps{0};
};

}  // namespace vxtest
