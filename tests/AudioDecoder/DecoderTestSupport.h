// Shared helpers of the decoder tests: fixture files made by the reference
// tools, whole-file decodes through AudioDecoder and through the reference
// decoders, and a small writer for hand-made WAV and AIFF headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AudioDecoder.h"

namespace dectest {

using Samples = std::vector<int16_t>;

// Reads until the decoder reports the end. Every read must be whole frames
// and fit the room; a test failure is added when one does not.
Samples decodeAll(AudioDecoder& decoder, unsigned int room = AudioDecoder::maxReadBytes);
// Opens `path` with openFile and decodes it all; empty when the open fails.
Samples decodeFile(const std::string& path, bool exact = false, int* format = nullptr);

// Signed 16-bit little-endian bytes as samples.
Samples fromBytes(const std::string& bytes);
// Standard output of a reference decoder run (test failure when it fails).
std::string runOutput(const std::vector<std::string>& argv);
// `ffmpeg -i path -f s16le -` as samples.
Samples ffmpegS16(const std::string& path);
// `ffmpeg -i path -f f32le -` as floats (the stored values of float files).
std::vector<float> ffmpegF32(const std::string& path);

// Makes `path` with argv (sox, ffmpeg, flac, lame ...); false and a test
// failure when the tool fails.
bool make(const std::vector<std::string>& argv);
// A few seconds of music-like test sound: a sweep plus pink noise, `channels`
// channels at `rate`, as a 16-bit WAV file made by sox.
bool makeSource(const std::string& path, int rate, int channels, double seconds);

// Makes `out` from a fresh music-like source of `seconds` seconds (44.1 kHz
// stereo, written to `src`) with `tool`, in which "SRC" and "OUT" stand for
// the two paths. False and a test failure when a tool fails.
bool makeFromSource(const std::vector<std::string>& tool, const std::string& src, const std::string& out,
                    double seconds);

// The process's open file descriptors (entries of /proc/self/fd).
int openFileCount();

// Largest absolute difference between two sample runs of equal length.
int maxDifference(const Samples& a, const Samples& b, size_t* where = nullptr);

// Little helpers to hand-build RIFF and FORM files.
struct ByteWriter {
    std::vector<uint8_t> bytes;
    ByteWriter& text(const char* fourCC);
    ByteWriter& le16(uint32_t v);
    ByteWriter& le32(uint32_t v);
    ByteWriter& be16(uint32_t v);
    ByteWriter& be32(uint32_t v);
    ByteWriter& raw(const std::vector<uint8_t>& data);
    ByteWriter& zeros(size_t n);
};
// A canonical WAV file: "fmt " (16 bytes) and "data" holding `data`.
std::vector<uint8_t> wavFile(unsigned tag, unsigned channels, unsigned rate, unsigned bits,
                             const std::vector<uint8_t>& data);
// An AIFF (or AIFC with `compression`) file with COMM and SSND.
std::vector<uint8_t> aiffFile(unsigned channels, unsigned rate, unsigned bits, const std::vector<uint8_t>& data,
                              const char* compression = nullptr);

}  // namespace dectest
