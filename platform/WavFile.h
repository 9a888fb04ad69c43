// Float WAV files for the null sound device: a streaming writer of 32-bit
// IEEE float frames (format 3) and a reader of 16-bit PCM and 32-bit float
// files into floats of full scale 1.0. The reader treats the file as outside
// data: every chunk size is checked against the file, a missing or odd format
// is a failure, and a file is read at most to `maxFrames` frames.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class FloatWavWriter {
public:
    FloatWavWriter() = default;
    ~FloatWavWriter();  // finishes the file
    FloatWavWriter(const FloatWavWriter&) = delete;
    FloatWavWriter& operator=(const FloatWavWriter&) = delete;

    bool open(const std::string& path, int channels, int rate);
    // Appends `frames` interleaved frames of `channels` floats.
    bool write(const float* interleaved, int frames);
    // Writes the sizes into the header and closes; false when any write failed.
    bool close();
    bool isOpen() const { return file_ != nullptr; }

private:
    FILE* file_ = nullptr;
    int channels_ = 0;
    int header_rate_ = 0;
    uint64_t dataBytes_ = 0;
    bool failed_ = false;
};

struct WavData {
    int channels = 0;
    int rate = 0;
    std::vector<float> samples;  // interleaved, full scale 1.0
    size_t frames() const { return channels > 0 ? samples.size() / size_t(channels) : 0; }
};

// Parses a whole WAV file held in memory. False on anything it cannot read.
bool parseWav(const uint8_t* data, size_t size, WavData* out, size_t maxFrames = size_t(1) << 26);
bool readWavFile(const std::string& path, WavData* out);
