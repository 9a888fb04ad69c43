// Our null sound device: no hardware, the callback runs on a timer thread of
// its own at the pace of its buffers (or as fast as a test asks). It opens at
// any rate, may exist several times (each named device is one entry of the
// layer's lists, host API "Null"), writes what it plays to a 32-bit float WAV
// file and plays a WAV file (16-bit or float) into its inputs.
//
// The settings of a null device are read when a stream opens; the test hooks
// (`setRate`, `setStalled`) act on the streams already open. All functions
// here run on the main (test) thread; the timer thread only reads the copy a
// stream took when it opened.
#pragma once

#include "AudioLayer.h"

#include <chrono>
#include <string>

struct NullAudioDevice {
    std::string name = "Null Device";
    int inputChannels = 2;
    int outputChannels = 2;
    double rate = 48000.0;
    int periodFrames = 512;
    int minFrames = 0;          // buffer-size limits the device reports (0: none)
    int maxFrames = 0;
    double pace = 1.0;          // 1 real time, 2 twice as fast ..., 0 as fast as possible
    long long stopAfterFrames = 0;  // the timer stops calling back after this many frames (0: never)
    std::string writeWav;       // what the device plays goes to this float WAV file ("" none)
    std::string playWav;        // this WAV file feeds the inputs, then silence ("" none)
};

namespace NullAudio {

// Adds a null device (or replaces the one of the same name); returns its id.
AudioDeviceId add(const NullAudioDevice& device);
void remove(AudioDeviceId id);
// Back to the one built-in device "Null Device" (2 in, 2 out, 48000, 512;
// writing to the file the environment's VELLMIX_NULL_DEVICE_WAV names, if any).
void reset();
bool get(AudioDeviceId id, NullAudioDevice* device);
// The id of the built-in "Null Device".
AudioDeviceId builtInId();

// Test hooks on the open streams of a device:
// the device now runs at `rate`; every open stream reports it (rateChanged).
void setRate(AudioDeviceId id, double rate);
// Stalled streams make no callbacks until released.
void setStalled(AudioDeviceId id, bool stalled);
// Frames called back so far by the streams of `id` opened since the last
// reset (also counts streams already closed).
long long framesDone(AudioDeviceId id);
// Waits (at most timeoutMs) until framesDone(id) >= frames.
bool waitFrames(AudioDeviceId id, long long frames, int timeoutMs);

// Watches what the streams of `id` play from now on; soundStarted then gives
// the time of the first frame with a sample above `threshold` in magnitude
// (the time its block was played plus the frame's offset in it), or false
// while there was none. A stopped deck's filters may ring on far below any
// audible level: a threshold of 1e-4 (-80 dBFS) tells sound from that.
void watchForSound(AudioDeviceId id, float threshold = 0.0f);
bool soundStarted(AudioDeviceId id, std::chrono::steady_clock::time_point* when);

// A stream whose client rests (AudioStreamClient::resting) calls back only
// every kRestSeconds; the silence of the blocks in between still goes to its
// WAV file and its frame count, as if played. wake() (any thread; takes no
// lock, never blocks) ends every rest at once, so a deck that starts is heard
// in the block of its start.
constexpr double kRestSeconds = 0.25;
void wake();

// The backend the layer lists and opens null devices through.
AudioBackend& backend();

}  // namespace NullAudio
