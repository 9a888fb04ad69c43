// What a sound device asks of the application that owns it: the devices lock
// around a rate change and the re-rating of decks, effect chains, sampler and
// timecode decoders. The application object implements it (through its audio
// set-up, AudioSetup.h); tests use doubles.
//
// Threads: `setSamplerate` runs on the main thread inside a device's
// `connect`, and on the thread that reports a new rate (under the devices
// lock). Everything else runs on the main thread.
#pragma once

class VellmixAudioDevice;
class VellmixPlayer;

class AudioDeviceHost {
public:
    virtual ~AudioDeviceHost() = default;
    // The device learned its rate (connect, or a rate change).
    virtual void setSamplerate(double rate, VellmixAudioDevice* device) = 0;
    // Take (release) the lock of every device, in list order.
    virtual void enterAudioDevicesCS() = 0;
    virtual void leaveAudioDevicesCS() = 0;
    // The timecode decoder of `deck` (when it has one) decodes at `rate`.
    virtual void setTimecodeSamplerate(VellmixPlayer* deck, double rate) = 0;
};
