// The sound hardware layer: device lists, opening a device, the callback
// thread, the device's rate and stopping. Three backends sit behind it, all
// with float non-interleaved buffers: JACK on libjack (JackAudio.cpp),
// ALSA, listed through PortAudio's ALSA host API and played through it for a
// card, by ALSA directly on a thread of ours for a plug-in's device (a sound
// server's, such as "pipewire", which PortAudio's thread cannot outlive),
// and our null device (NullAudio.h), which runs the callback on a timer
// thread.
//
// Device ids are stable 32-bit numbers made from the host API's name and the
// device's name (PortAudio's indexes change between boots and servers); 0 is
// never a device's id: callers use it for "the system's default device".
//
// Threads: the lists, `openAudioStream` and a stream's start and stop run on
// the main thread and on the threads of kept streams (PortAudio's calls are
// serialised by the layer's own lock). A stream's `process` runs on its
// callback thread (a kept stream's also on its clock thread); `rateChanged`
// on the thread that learned the new rate (a null device's test hook, the
// caller of `NullAudio::setRate`, a kept stream's thread). Samples are
// floats of full scale 1.0.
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
    // The callback thread, before process: `periods` periods of the device
    // went by as silence without a call (the client was still busy with an
    // earlier one when they were due), so their frames were never asked for.
    virtual void periodsLost(int periods) {}
    // The callback thread, before process: the sound server's frame time of
    // the cycle whose period process plays (a JACK stream's), so that a
    // client can line up the periods of two streams of one server. Streams
    // without such a clock never call it.
    virtual void cycleFrame(uint32_t frameTime) {}
    // The callback thread, after process: true while nothing the client
    // plays can sound. A device without a clock of its own (the null device)
    // may then call back less often until NullAudio::wake.
    virtual bool resting() { return false; }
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
    // A stream that stops calling back may start again by itself (a sound
    // server that was stopped and goes on): it is kept while it is silent,
    // once it has called back since its opening.
    virtual bool waitsWhenSilent() const { return false; }
    // The ports each channel is linked to (outputs first, then inputs), so
    // that a stream opened again links the same; empty where a host has no
    // such links. Asked while the stream runs; given to a new one before it
    // starts.
    virtual std::vector<std::vector<std::string>> links() const { return {}; }
    virtual void setLinks(const std::vector<std::vector<std::string>>&) {}
    // Links the channels that have no link yet as at the start (the ports
    // of a server's device may come a moment after the server).
    virtual void linkAgain() {}
    // The name the host gave the stream's client (JACK's "Vellmix-01"), ""
    // where a host has none. A kept stream opened again asks for the same
    // name, so that what was linked by name finds the same output.
    virtual std::string clientName() const { return {}; }

    // What happened to the device of a kept stream (openKeptAudioStream).
    struct Event {
        bool lost = false;  // true: the device is gone or silent; false: it plays again
        std::string why;    // for a loss: "its sound server ended", ...
        std::string name, hostApi;  // the device, when it was first seen with this event
    };
    // The events since the last call (main thread), oldest first.
    virtual std::vector<Event> takeEvents() { return {}; }
    // True while a kept stream runs on its own clock: nothing is heard.
    virtual bool standingIn() const { return false; }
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
    // when the device cannot be opened. `clientName`, when given, is the
    // client name the stream had before (AudioStream::clientName), taken
    // again when it is free.
    virtual std::unique_ptr<AudioStream> open(const AudioDeviceInfo& info, int inputChannels,
                                              int outputChannels, int frames, AudioStreamClient* client,
                                              std::string* error, const std::string& clientName) = 0;
    // Reads the host's device list again (a sound server came or went).
    virtual void rescan() {}
};

// The id of a device: FNV-1a over "hostApi\nname", never 0.
AudioDeviceId audioDeviceIdFor(const std::string& hostApi, const std::string& name);

// Every device of every backend: JACK's (when a server runs), then ALSA's in
// PortAudio's order, then the null devices.
std::vector<AudioDeviceInfo> audioDevices();
bool findAudioDevice(AudioDeviceId id, AudioDeviceInfo* info);
// True when two output devices play to one output: the same id, or two
// ALSA devices of a sound server's plug-in that ALSA's configuration sends to
// one sink (ALSA's "default" and "pipewire" with PipeWire's plug-in both
// play to PipeWire's default sink). Asks no JACK server.
bool sameOutputDevice(AudioDeviceId a, AudioDeviceId b);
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
// Opens device `id` kept for good. While the device plays, the stream is
// the device's own. When its host ends it (the sound server went away), when
// it stops calling back (the clock takes over after 0.5 s; after 1 s the
// server is taken as not answering), or when the device is not there at all,
// the stream calls `client` on a clock of its own at the same rate and
// buffer size, with silent inputs and outputs that go nowhere, so the decks
// go on; a thread of its own opens the device again as soon as it is there
// (looked for four times a second) and links its ports as before. A device
// found with another rate is reported through `rateChanged`; callbacks of
// more than `frames` frames are cut into blocks of `frames`. Channel counts
// of -1 take all the device's channels (at most 64). The first opening runs
// on the stream's thread while the caller waits at most 1.5 s for it (a
// server that does not answer keeps it longer); until then, and until the
// device is first seen, the clock runs at `standInRate` with blocks of
// `frames` (512 when 0). Closing waits at most about a second for a server
// that does not answer: its stream is then let go, never closed on the
// calling thread. `why`, when given, takes the reason the first opening
// failed ("" when the device plays).
std::unique_ptr<AudioStream> openKeptAudioStream(AudioDeviceId id, int inputChannels, int outputChannels,
                                                 int frames, double standInRate, AudioStreamClient* client,
                                                 std::string* why = nullptr);
// Reads PortAudio's device list again when none of its streams is open
// (false when a stream kept the old list). JACK's list is read every time.
bool rescanAudioDevices();
// Reads the sound cards' device list now (PortAudio's start, which loads
// ALSA's configuration and plug-ins: the slow part of the first question
// about devices), so that a start can have it read on a thread of its own
// while it does other work. Asks no JACK server anything. Any thread.
void prepareAudioDevices();
