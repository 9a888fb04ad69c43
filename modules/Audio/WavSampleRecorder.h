// A 16-bit PCM WAV file writer for the sampler's sample export: frames are
// collected in memory and the file is written whole when the recorder is
// deleted, through a temporary file in the same folder that is synced and
// renamed over the path. Main thread only.
#pragma once

#include "SamplerHost.h"

#include <cstdint>
#include <string>
#include <vector>

class WavSampleRecorder : public SampleRecorder {
public:
    WavSampleRecorder(int sampleRate, const std::string& path, int channels);
    ~WavSampleRecorder() override;
    void processNow(int16_t left, int16_t right) override;

    // Writes the file now; false on any failure (the old file stays). Called
    // by the destructor when not called before.
    bool finish() override;

    // The factory the sampler uses by default: format 1 only, else a recorder
    // that writes nothing.
    static SampleRecorder* create(int format, float quality, int sampleRate, const std::string& path,
                                  int channels);

    static constexpr uint32_t kMaxDataBytes = 0xFFFFFFFFu - 36u;   // what a RIFF size field holds

private:
    int rate;
    std::string path;
    int channels;
    std::vector<int16_t> samples;
    bool finished = false;
    bool failed = false;
};
