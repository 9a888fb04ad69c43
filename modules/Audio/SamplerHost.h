// What the sampler needs of the application around it: the decks' volumes
// that following slots take over, the external-mixer flag, and a recorder to
// write a slot's sample as a WAV file. The application implements these on its
// decks and recorder; tests use small doubles.
//
// SamplerHost is read once per user-interface frame on the main thread
// (Sampler::update); SampleRecorder runs on the main thread too.
#pragma once

#include <cstdint>
#include <string>

class SamplerHost {
public:
    virtual ~SamplerHost() = default;
    // True when every deck has its own output instead of the program's master and cue mix.
    virtual bool isExternalMixer() = 0;
    // Deck 0..3: own volume x master volume x crossfader gain of its side.
    virtual double getDeckFinalVolume(int deck) = 0;
    // Deck 0..3: cue (headphone) volume, 0 when not on the cue bus.
    virtual double getDeckVolumeCue(int deck) = 0;
    // Deck 0..3: the amplification of the deck chain's limiter (effect 4, parameter 0).
    virtual double getDeckLimiterGain(int deck) = 0;
};

// Encodes one stereo frame at a time on the caller's thread. finish()
// completes the file and tells whether it was written whole (false: the
// folder is gone, the disk is full, ...); deleting the recorder finishes it
// too when finish was not called.
class SampleRecorder {
public:
    virtual ~SampleRecorder() = default;
    virtual void processNow(int16_t left, int16_t right) = 0;
    virtual bool finish() = 0;
};

// Opens a recorder (format 1 = WAV file) for the sampler; never null (a
// recorder that cannot open writes nothing and its finish() is false).
using SampleRecorderFactory = SampleRecorder* (*)(int format, float quality, int sampleRate,
                                                  const std::string& path, int channels);
