// The sound hardware layer: device lists, opening a device, the callback
// thread, the device's rate and stopping. Three backends sit behind it, all
// with float non-interleaved buffers: JACK on libjack (JackAudio.cpp),
// PortAudio's ALSA host API, and our null device (NullAudio.h), which runs
// the callback on a timer thread.
//
// Device ids are stable 32-bit numbers made from the host API's name and the
// device's name (PortAudio's indexes change between boots and servers); 0 is
// never a device's id: callers use it for "the system's default device".
//
// Threads: the lists, `openAudioStream` and a stream's start and stop run on
// the main thread (they are serialised by the layer's own lock). A stream's
// `process` runs on its callback thread; `rateChanged` on the thread that
// learned the new rate (a null device's test hook, the caller of
// `NullAudio::setRate`). Samples are floats of full scale 1.0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using AudioDeviceId = uint32_t;

struct AudioDeviceInfo {
    AudioDeviceId id = 0;
    std::string hostApi;      // "ALSA", "JACK Audio Connection Kit", "Null"
    std::string name;         // the device's own name, e.g. "system"
    int inputChannels = 0;    // channels the device can deliver
    int outputChannels = 0;   // channels the device can play
    double defaultRate = 0;   // frames per second the device runs at
    int periodFrames = 0;     // the host's own buffer size in frames (0: unknown)
    int minFrames = 0;        // buffer-size limits of the host (0: none given)
    int maxFrames = 0;
};

// What a stream calls. Channel buffers are separate (non-interleaved); a
// direction the stream was not opened for has 0 channels and no buffers.
class AudioStreamClient {
public:
    virtual ~AudioStreamClient() = default;
    // The callback thread: `frames` frames to read from `in` and write to `out`.
    virtual void process(const float* const* in, int inChannels, float* const* out, int outChannels,
                         int frames) = 0;
    // The device now runs at `rate` (it learned a new rate after opening).
    virtual void rateChanged(double rate) {}
};

class AudioStream {
public:
    virtual ~AudioStream() = default;  // stops and closes
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual double rate() const = 0;          // frames per second
    virtual int framesPerBuffer() const = 0;  // frames of every callback
    virtual int inputChannels() const = 0;
    virtual int outputChannels() const = 0;
    // True once the host has ended the stream for good (its sound server
    // went away); any thread may ask.
    virtual bool failed() const { return false; }
};

// One host API behind the layer.
class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    virtual std::vector<AudioDeviceInfo> devices() = 0;
    // The backend's default device of the direction, 0 when it has none.
    virtual AudioDeviceId defaultDevice(bool input) = 0;
    // Opens `info` with the given channel counts (0 leaves a direction out) at
    // its own rate; `frames` 0 takes the host's period. Null with *error set
    // when the device cannot be opened.
    virtual std::unique_ptr<AudioStream> open(const AudioDeviceInfo& info, int inputChannels,
                                              int outputChannels, int frames, AudioStreamClient* client,
                                              std::string* error) = 0;
    // Reads the host's device list again (a sound server came or went).
    virtual void rescan() {}
};

// The id of a device: FNV-1a over "hostApi\nname", never 0.
AudioDeviceId audioDeviceIdFor(const std::string& hostApi, const std::string& name);

// Every device of every backend: JACK's (when a server runs), then ALSA's in
// PortAudio's order, then the null devices.
std::vector<AudioDeviceInfo> audioDevices();
bool findAudioDevice(AudioDeviceId id, AudioDeviceInfo* info);
// The system's default device of the direction: the one set by
// `setDefaultAudioDevice`, else JACK's first device when a server runs, else
// ALSA's default, else the first null device with channels in that direction.
AudioDeviceId defaultAudioDevice(bool input);
// Makes `id` the default of the direction (0 goes back to the host's choice).
void setDefaultAudioDevice(bool input, AudioDeviceId id);
// Opens device `id` (0: the default of the output direction when
// outputChannels > 0, else of the input direction).
std::unique_ptr<AudioStream> openAudioStream(AudioDeviceId id, int inputChannels, int outputChannels,
                                             int frames, AudioStreamClient* client, std::string* error);
// Reads PortAudio's device list again when none of its streams is open
// (false when a stream kept the old list). JACK's list is read every time.
bool rescanAudioDevices();
