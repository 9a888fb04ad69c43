// The sound device on Linux: a `VellmixAudioDevice` opened through the
// platform's audio layer (PortAudio's ALSA and JACK devices, or a null
// device). It finds a device by id (0: the system's default of the
// direction), lists devices for the preferences, connects with a preferred
// buffer size, copies the hardware inputs into the input rings, runs the
// mixing pass, writes the outputs, keeps a load figure, feeds the watchdog and
// follows a new device rate reported by the layer.
//
// A lost device: the stream of a device of a sound server (JACK, or an ALSA
// device that a server such as PipeWire provides) is kept by the audio
// layer: when the server ends, stops answering or is not there at start,
// the mixing pass goes on on the layer's clock (the decks keep playing,
// unheard) and the device plays again as soon as it is back, without the
// main thread. What happened is kept as news for the application, which
// tells the performer; the watchdog reopens a device that stopped calling
// back for 5 s.
//
// Threads: the static lists, connect, disconnect and checkConnection run on
// the main thread. `process` runs on the stream's callback thread; it only
// tries the device lock and writes silence when the main thread holds it.
// `rateChanged` runs on the thread that learned the rate, under the devices
// lock of the application. Hardware samples are floats of full scale 1.0:
// ×32768 on the way into the mixer, ×1/32768 on the way out.
#pragma once

#include "AudioDeviceHost.h"
#include "AudioLayer.h"
#include "VellmixAudioDevice.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The format of one direction, as the device reports it.
struct DeviceStreamFormat {
    double rate = 0;
    int channels = 0;        // channels per frame
    int bitsPerChannel = 0;  // 32: float samples
    int bytesPerFrame = 0;   // bytes of one frame of one (non-interleaved) channel buffer; 0 when none
    int flags = 0;           // 1 float, 32 non-interleaved
};

class LinuxAudioDevice : public VellmixAudioDevice, private AudioStreamClient {
public:
    LinuxAudioDevice(AudioDeviceHost* host, unsigned long id, bool input, int preferredBufferSize,
                     Vellmix* app = nullptr);
    ~LinuxAudioDevice() override;

    bool connect() override;
    void disconnect() override;
    int checkConnection() override;
    bool isDevice(const std::string& text) override;
    virtual bool isDevice(unsigned long id, bool input);

    using VellmixAudioDevice::getDeviceName;

    // Device lists for the preferences and the skin command layer.
    static unsigned long getDeviceID(unsigned long id, bool input);
    static int getNbChannels(unsigned long id, bool input);
    static bool getDeviceName(int n, char* name, unsigned long size, bool input, unsigned long* id);
    static std::string getDeviceNameByID(unsigned long id, bool input);

    // One callback's work: inputs into the rings, the pass, the outputs.
    void processBuffer(const float* const* in, int inChannels, float* const* out, int outChannels, int frames);
    void fillBufferFromInput(const float* const* in, int inChannels, int count, float** pair, int left, int right,
                             int input);
    static void fillOutputFromBuffer(float* const* out, int outChannels, int count, float* const* pair, int left,
                                     int right);
    static void fillOutputFromBufferAccumulate(float* const* out, int outChannels, int count, float* const* pair,
                                               int left, int right);
    // The device now runs at `rate` (the layer or a test hook reported it).
    void propertyChanged(double rate);

    // What the watchdog saw since the last call (main thread): a device lost
    // (`tell`: the performer must know at once) or back (`tell` false: for
    // the log; `jackBack`: a JACK server's device plays again).
    struct ConnectionNews {
        bool tell = false;
        std::string text;
        bool jackBack = false;
        std::string backName;  // a device back: its name as shown ("system (JACK Audio Connection Kit)")
    };
    std::vector<ConnectionNews> takeConnectionNews();
    // True while the device is lost or missing and the pass runs on the
    // layer's clock (nothing is heard).
    bool standingIn() const;
    // True from a loss's news until the news that the device is back (or
    // until it is disconnected): it plays nowhere meanwhile. Main thread.
    bool lost() const;
    // Opened as the system's default device while that was only a null
    // device (no sound server, no card): nothing is heard, and the device is
    // connected again once a real default is there (the application asks
    // when a sound server's device comes back).
    bool onNullDefault() const { return configuredId == 0 && onNullDevice_ && connected; }

    AudioDeviceHost* host;  // what the device asks of the application (rates, the devices lock)
    uint32_t configuredId;
    uint32_t deviceId;
    std::atomic<bool> hasInput;
    std::atomic<bool> hasOutput;
    DeviceStreamFormat outputFormat;
    DeviceStreamFormat inputFormat;
    unsigned outputBufferBytes = 0;  // one channel buffer of one callback
    unsigned inputBufferBytes = 0;
    std::atomic<long long> lockMisses{0};  // callbacks that found the device lock taken

private:
    void process(const float* const* in, int inChannels, float* const* out, int outChannels, int frames) override;
    void rateChanged(double rate) override;
    void periodsLost(int periods) override { VellmixAudioDevice::periodsLost(periods); }
    void cycleFrame(uint32_t frameTime) override { VellmixAudioDevice::cycleFrame(frameTime); }
    bool resting() override { return atRest; }
    void silence(float* const* out, int outChannels, int frames);

    std::string lossText(const std::string& why) const;  // the performer's message of a loss
    void tellLoss(const std::string& why);               // news of a loss (told once for all devices)
    std::string shownName() const;  // "name (host)"

    std::unique_ptr<AudioStream> stream_;
    std::string hostApi_;        // of the open device
    bool onNullDevice_ = false;  // the open device is a null device (nothing is heard)
    std::vector<ConnectionNews> news_;
};
